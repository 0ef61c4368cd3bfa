// The number of visual lines each line of one side takes under soft wrap.
// Sparse: only lines that wrap (two or more visual lines) are listed, so the
// usual document of short lines costs nothing. Filled from the engine's
// packed wrap counts and patched after each edit.
//
// Copy: a plain value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/models/text/index_range.h"
#include "app/models/text/text_lines.h"
#include "app/models/text/wrapped_line.h"

namespace tarvel::models {

class WrapCounts {
 public:
  // Every line one visual line.
  WrapCounts() = default;
  // From packed counts: 8-byte records of two u32 little-endian words, line
  // then count, ascending by line. Counts below 2 are skipped, and trailing
  // bytes short of a record ignored.
  explicit WrapCounts(std::span<const std::uint8_t> packed);

  // The visual lines of a line: 1 unless listed.
  std::int64_t countOfLine(std::int64_t line) const noexcept;
  // Sets one line's count; a count below 2 unlists it.
  void setCount(std::int64_t count, std::int64_t line);
  // After an edit replaced `removed` lines at `start` by `inserted` lines:
  // the replaced lines' entries give way to the records of `fresh` (packed,
  // numbered after the edit) that fall on the inserted lines, and the lines
  // after them move by inserted - removed.
  void replace(std::int64_t start, std::int64_t removed, std::int64_t inserted,
               std::span<const std::uint8_t> fresh);

  // Ascending lines that wrap, and their counts (each 2 or more).
  const std::vector<std::int64_t>& lines() const noexcept { return lines_; }
  const std::vector<std::int64_t>& counts() const noexcept { return counts_; }

  friend bool operator==(const WrapCounts&, const WrapCounts&) = default;

 private:
  std::vector<std::int64_t> lines_;
  std::vector<std::int64_t> counts_;
};

// The kept rows of the long lines of one side, by line.
using WrappedLines = std::map<std::int64_t, std::shared_ptr<WrappedLine>>;

// After an edit replaced `removed` lines at `start` by `inserted`: the rows
// of the replaced lines go, those of the lines after them move.
void moveWrappedLines(WrappedLines& rows, std::int64_t start, std::int64_t removed,
                      std::int64_t inserted);

// Packed counts (the records `WrapCounts` reads) of lines [start, start +
// count) of `lines` (clipped) at `columns` columns and `tabWidth`: only lines
// of two or more visual lines are listed. A line no longer in bytes than the
// columns and without a TAB fits unmeasured. `shouldStop`, when given, is
// asked before every 1024th line and during a long line; true gives none.
// With `kept`, a line of `WrappedLine::kKeptBytes` or more is counted from
// its rows there when they were measured at these columns and tab width and
// for a text of its length, and is measured into it otherwise. Any thread.
std::optional<std::vector<std::uint8_t>> measureWrapCounts(
    const TextLines& lines, std::int64_t start, std::int64_t count, std::int64_t columns,
    int tabWidth, const std::function<bool()>& shouldStop = {}, WrappedLines* kept = nullptr);

// The edits of one side made after its wrap counts were measured from a
// snapshot, so that counts measured in the background still serve once they
// arrive: `apply` moves the measured entries as the edits moved their lines
// and measures again only the lines the edits brought. Copy: a plain value.
class WrapEditLog {
 public:
  // `removed` lines at `start` became `inserted` lines (numbered in the text
  // after the previous edits).
  void note(std::int64_t start, std::int64_t removed, std::int64_t inserted);
  bool empty() const noexcept { return edits_.empty(); }
  // The lines of the text after every edit that an edit brought, ascending
  // and apart.
  const std::vector<IndexRange>& touched() const noexcept { return touched_; }
  // Brings `counts` (and the rows `kept`, when given) of the text before the
  // edits to the text after them; `measure(start, count)` gives packed
  // counts of lines of the text after them, numbered in it. The rows of a
  // line only ever edited within itself go to `rebase(line, was, rows)`
  // (its number after the edits and before them) to be brought to its text
  // now, and are kept when it answers true; other edited lines lose theirs.
  void apply(WrapCounts& counts,
             const std::function<std::vector<std::uint8_t>(std::int64_t start, std::int64_t count)>&
                 measure,
             WrappedLines* kept = nullptr,
             const std::function<bool(std::int64_t line, std::int64_t was, WrappedLine& rows)>&
                 rebase = {}) const;

 private:
  struct Edit {
    std::int64_t start = 0;
    std::int64_t removed = 0;
    std::int64_t inserted = 0;
  };
  std::vector<Edit> edits_;
  std::vector<IndexRange> touched_;
};

}  // namespace tarvel::models
