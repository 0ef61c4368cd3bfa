// The working state of one highlighting run: consumes the highlighter's
// events over the joined source and produces tokens per line and comment
// masks. Exposed for the tests, which feed it events directly.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/syntax/highlight.h"
#include "engine/syntax/highlighter.h"
#include "engine/text/masks.h"

namespace tarvel_core::syntax::internal {

class Builder final : public HighlightSink {
 public:
  // `source` is every line followed by one line feed; `byte_starts` holds
  // each line's offset in it plus a final entry equal to its length.
  Builder(std::string_view source, std::vector<std::uint32_t> byte_starts);

  void highlight_start(std::uint32_t highlight) override;
  void source(std::uint32_t start, std::uint32_t end) override;
  void highlight_end() override;

  // UTF-16 offset within the current line of a byte offset within it (on a
  // character boundary). Offsets asked within a line mostly ascend, so the
  // count resumes from the previous answer.
  std::uint32_t utf16(std::uint32_t byte);

  // Closes the current line's pending comment ranges into the masks: merged
  // in arrival order, and a trailing comment widened over the white space
  // before and after it.
  void flush_comments();

  // The result, after the last event.
  Highlights finish() &&;

 private:
  std::uint32_t line_count() const { return static_cast<std::uint32_t>(byte_starts_.size() - 1); }
  std::string_view line_text(std::uint32_t line) const {
    return source_.substr(byte_starts_[line], byte_starts_[line + 1] - 1 - byte_starts_[line]);
  }
  void enter_line(std::uint32_t line);
  void add_token(std::uint32_t a, std::uint32_t b, std::uint8_t kind);

  std::string_view source_;
  std::vector<std::uint32_t> byte_starts_;
  std::vector<std::uint32_t> line_starts_{0};
  std::vector<HighlightToken> tokens_;
  std::vector<text::ByteRange> pending_comments_;
  text::LineMasksBuilder masks_;

  std::uint32_t line_ = 0;
  std::uint32_t cache_byte_ = 0;  // last utf16() conversion in the current line
  std::uint32_t cache_utf16_ = 0;
  std::uint32_t line_first_token_ = 0;
  bool ascii_ = true;    // the current line's text is all below 0x80
  bool capped_ = false;  // the current line overflowed MAX_LINE_TOKENS

  std::vector<std::uint8_t> kinds_;  // kind of each open highlight
  std::uint32_t comment_depth_ = 0;  // open highlights of kind 1
};

}  // namespace tarvel_core::syntax::internal
