// The one output path of the HTML reports: a writer that collects the
// document in a fixed 8 KiB buffer and hands full buffers to a sink (the
// temporary file of a report, or the command line tool's output), so that a
// report of any size is streamed and never held in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/error.h"

namespace tarvel_core::report {

// Bytes collected before they are handed to the sink.
inline constexpr std::size_t kWriterBufferSize = 8192;

// A text that a `Writer` writes HTML-escaped, without an intermediate string:
// `writer << escape(text)`. It only views `text`.
struct Escaped {
  std::string_view text;
  bool keepSpaces = false;
};

// "&", "<", ">", the double quote and the apostrophe become entities; every
// other byte (line breaks and tabs included) is written unchanged, the runs
// between special characters in one piece.
inline Escaped escape(std::string_view text) { return Escaped{text}; }
// The same for a name in its shown form, whose every space must stay
// visible where a page collapses white space: a space after a space, or at
// either end of the text, is written "&nbsp;".
inline Escaped escape_name(std::string_view shown) { return Escaped{shown, true}; }

// An unsigned number written in decimal: `writer << decimal(n)`.
struct Decimal {
  std::uint64_t value;
};
inline Decimal decimal(std::uint64_t value) { return Decimal{value}; }

// Buffered output to a sink. The first failing sink call ends all output:
// the error is kept, later writes do nothing, and `status()` reports it, so
// renderers may write freely and test the status once per row.
// Not copyable or movable (renderers hold references); one thread at a time.
class Writer {
 public:
  // Receives the buffered bytes in order; an error stops the writer.
  using Sink = std::function<Result<void>(std::string_view bytes)>;

  explicit Writer(Sink sink);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Does not flush: a document that was not finished is not completed.
  ~Writer() = default;

  Writer& operator<<(std::string_view bytes) {
    if (bytes.size() <= buffer_.size() - used_) {
      bytes.copy(buffer_.data() + used_, bytes.size());
      used_ += bytes.size();
    } else {
      put_slow(bytes);
    }
    return *this;
  }
  Writer& operator<<(const char* bytes) { return *this << std::string_view(bytes); }
  Writer& operator<<(char c) {
    if (used_ == buffer_.size()) drain();
    if (used_ < buffer_.size()) buffer_[used_++] = c;
    return *this;
  }
  Writer& operator<<(Escaped text);
  Writer& operator<<(Decimal number);

  // Hands what is buffered to the sink; the status afterwards.
  Result<void> flush();
  // Nothing, or the first error of the sink.
  Result<void> status() const;
  bool ok() const { return !error_.has_value(); }

 private:
  void put_slow(std::string_view bytes);
  // Hands the buffer to the sink and empties it (also after an error, so
  // later writes find room and are dropped cheaply).
  void drain();

  Sink sink_;
  std::array<char, kWriterBufferSize> buffer_;
  std::size_t used_ = 0;
  std::optional<EngineError> error_;
};

}  // namespace tarvel_core::report
