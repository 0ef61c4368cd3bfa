// The matches of one line, left to right and never overlapping, found in
// steps that each look for match starts in a bounded number of the line's
// bytes and go on where the step before ended. A line of megabytes is so
// searched a piece at a time: on the main thread within a budget, or in the
// background between checks for cancellation. The matches are those of the
// whole line searched at once, whatever the steps: one straddling the end
// of a step is found once, by the step in which it starts.
//
// Keeps views of the needle and the line: both must outlive it (or the next
// start()). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/text/index_range.h"

namespace tarvel::models::TextSearch {
class Needle;
}

namespace tarvel::models::internal {

class LineScan {
 public:
  // The smallest step that can take a whole character (a step of fewer
  // bytes still takes one).
  static constexpr std::int64_t kMinStep = 4;

  // Without a needle it finds nothing; start() needs one.
  explicit LineScan(const TextSearch::Needle* needle) noexcept : needle_(needle) {}

  // Starts on a line: well-formed UTF-8 and its length in UTF-16 units.
  void start(std::string_view line, std::int64_t utf16);

  // The next match that starts within `budget` bytes of where the last
  // step ended, as UTF-16 columns of the line; none when there is none
  // there (then done() may tell that the line holds no more). `looked` gets
  // the number of bytes whose match starts were looked at: at most
  // `budget`, or one character when that is longer.
  std::optional<IndexRange> step(std::int64_t budget, std::int64_t& looked);

  bool done() const noexcept { return done_; }

 private:
  enum class Way : std::uint8_t { bytes, folded };

  std::optional<IndexRange> byteStep(std::int64_t budget, std::int64_t& looked);
  std::optional<IndexRange> foldedStep(std::int64_t budget, std::int64_t& looked);
  // Folds the characters from p_ on: those starting within `budget` bytes,
  // then as many more as a match starting among them can reach.
  void fold(std::int64_t budget);
  // Brings column_ to byte `to` (not before counted_).
  void countTo(std::size_t to) noexcept;

  const TextSearch::Needle* needle_;
  // The needle whose bytes are searched in the byte way: the needle itself,
  // or in unicode mode the folded query for an ASCII line.
  const TextSearch::Needle* bytes_ = nullptr;
  Way way_ = Way::bytes;
  std::string_view line_;
  std::size_t p_ = 0;          // the next possible match start (a byte)
  std::size_t counted_ = 0;    // bytes measured into column_
  std::int64_t column_ = 0;    // UTF-16 column of byte counted_
  bool done_ = false;

  // The folded way: a window of the line folded character by character,
  // kept until the scan passes it. Per character of the window: its byte
  // offset in the line, its UTF-16 column from the window's start and its
  // first unit in `folded_`; each with one more entry for the window's end.
  std::u32string folded_;
  std::vector<std::uint32_t> origin_;  // per unit: its character
  std::vector<std::size_t> offsets_;
  std::vector<std::int64_t> columns_;
  std::vector<std::size_t> units_;
  std::size_t windowCharacters_ = 0;  // those the window looks for starts in
  std::int64_t windowColumn_ = 0;     // column of the window's first character
  // The window's character at p_, or none when p_ is past the window.
  std::size_t nextCharacter_ = 0;
  bool hasWindow_ = false;
};

}  // namespace tarvel::models::internal
