// Soft wrap of one line of text into visual rows for a pane of a given width.
//
// Lines are walked by extended grapheme cluster and measured in
// terminal-style columns (East Asian wide characters take two). Whitespace
// and a set of closing CJK punctuation may hang past the right edge; a row
// prefers to end after whitespace or around wide characters and cuts inside
// a word only when the word alone does not fit.
//
// Both functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tarvel_core::text::wrap {

// Where `text` (one line, UTF-8, without its line ending) wraps when a row
// holds `columns` columns and tab stops lie every `tab_width` columns counted
// from the start of the line. A `columns` or `tab_width` of 0 counts as 1.
//
// The result holds the start of every visual row after the first, in UTF-16
// code units from the start of the line: strictly increasing, each > 0 and on
// a grapheme cluster boundary. Invalid UTF-8 counts as U+FFFD per maximal
// ill-formed subsequence, as the usual UTF-8 to UTF-16 conversions do.
std::vector<std::uint32_t> breaks(std::string_view text, std::uint32_t columns,
                                  std::uint32_t tab_width);

// The number of visual rows of `text` under the same rules: breaks + 1.
std::uint32_t count(std::string_view text, std::uint32_t columns, std::uint32_t tab_width);

// Where a visual row begins: its offset from the start of the line in UTF-8
// bytes and in UTF-16 units, and the column there, counted from the start of
// the line as tab stops are.
struct RowStart {
  std::uint64_t byte = 0;
  std::uint64_t unit = 0;
  std::uint64_t column = 0;
  friend bool operator==(const RowStart&, const RowStart&) = default;
};

// Walks `text` under the rules of `breaks` from `from`, the start of one of
// its rows as the walk of the whole line places it (the default value is the
// line's start), and hands every later row start to `on_row` in order until
// it returns false or the text ends. The rows it gives are those of the whole
// line: the walk carries nothing across a row start but the column, so a
// line edited after `from` needs walking only from there. Invalid UTF-8 is
// read as by `breaks`. Returns how far the walk read: the end of the text,
// or the end of the cluster at which `on_row` asked to stop (a row's start
// is decided up to a row after it), with the column there.
RowStart walk_rows(std::string_view text, std::uint32_t columns, std::uint32_t tab_width,
                   RowStart from, const std::function<bool(const RowStart&)>& on_row);

}  // namespace tarvel_core::text::wrap
