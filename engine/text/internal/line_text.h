// The text of a line for the steps of the two-way driver that read more of a
// line than its identity: the line itself, or, for lines given by identity,
// what the caller's `LineText` gives for it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/diff.h"

namespace tarvel_core::text::diff {

// Reads one line at a time. One per thread; a text read stays valid until
// the next read.
class TextReader {
 public:
  explicit TextReader(const LineText* text_of) : text_of_(text_of) {}

  std::string_view operator()(std::string_view line) {
    if (text_of_ == nullptr) return line;
    buffer_.clear();
    (*text_of_)(line, buffer_);
    return buffer_;
  }

 private:
  const LineText* text_of_;
  std::string buffer_;
};

// The texts of a run of lines at once, for the aligner: the lines
// themselves, or their texts kept in `arena` for as long as the store lives.
struct TextStore {
  std::string arena;
  std::vector<std::size_t> ends;
  std::vector<std::string_view> views;

  lines::LineSeq texts(lines::LineSeq lines, const LineText* text_of) {
    if (text_of == nullptr) return lines;
    arena.clear();
    ends.clear();
    views.clear();
    for (const std::string_view line : lines) {
      (*text_of)(line, arena);
      ends.push_back(arena.size());
    }
    // Views only once the arena is complete: appending may move it.
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      views.emplace_back(arena.data() + start, end - start);
      start = end;
    }
    return views;
  }
};

}  // namespace tarvel_core::text::diff
