// The visual rows of one long line under soft wrap, kept so that an edit
// measures again only the rows it reaches instead of the whole line.
//
// Wrapping is greedy from left to right and carries nothing across a row
// start but the column, so after an edit the walk starts a little before the
// edit (two rows: the break that starts a row is decided at a cluster that
// may lie in the next row) and stops at the first row start that falls on an
// old one shifted by the edit's length with the column shifted by a whole
// number of tab stops (or with no tab left after it): from there on the old
// rows, shifted, are the new ones. An edit typed into a line of megabytes
// walks a few rows.
//
// Offsets are UTF-16 units (the panes' columns) and UTF-8 bytes from the
// start of the line; columns count from the start of the line as tab stops
// do. Copy: a plain value; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvel::models {

class WrappedLine {
 public:
  // Lines of at least this many bytes keep their rows: shorter ones are
  // measured whole in well under a frame whenever they are needed.
  static constexpr std::int64_t kKeptBytes = 16 * 1024;

  // The rows of `text` (one line, well-formed UTF-8) at `columns` columns
  // and `tabWidth`; none when `shouldStop` (asked every few thousand rows)
  // answers true.
  static std::optional<WrappedLine> measure(std::string_view text, std::int64_t columns,
                                            int tabWidth,
                                            const std::function<bool()>& shouldStop = {});

  // A line that an edit across lines made: `text`'s first `from` units are
  // those of `head`'s line (none when null), and its text from unit `end` on
  // is `tail`'s line from unit `to` on (none when null). Both must have been
  // measured at the same columns and tab width as this is asked for.
  static WrappedLine joined(std::string_view text, const WrappedLine* head, std::int64_t from,
                            const WrappedLine* tail, std::int64_t to, std::int64_t end,
                            std::int64_t columns, int tabWidth);

  // After an edit within this line: its units [from, to) became the units
  // [from, end) of `text`, the line now. In place; the rows after the last
  // one the edit reaches only move.
  void replace(std::string_view text, std::int64_t from, std::int64_t to, std::int64_t end);

  // The start of every visual row in UTF-16 units, beginning with 0.
  const std::vector<std::int64_t>& starts() const noexcept { return units_; }
  std::int64_t rowCount() const noexcept { return static_cast<std::int64_t>(units_.size()); }
  std::int64_t columns() const noexcept { return columns_; }
  int tabWidth() const noexcept { return tabWidth_; }
  std::int64_t byteLength() const noexcept { return byteLength_; }

  // The same rows for the same columns, tab width and length (whether the
  // line is known to be free of tabs is a hint, and not compared).
  friend bool operator==(const WrappedLine& a, const WrappedLine& b) {
    return a.columns_ == b.columns_ && a.tabWidth_ == b.tabWidth_ &&
           a.byteLength_ == b.byteLength_ && a.units_ == b.units_ && a.bytes_ == b.bytes_ &&
           a.columnsAt_ == b.columnsAt_;
  }

 private:
  WrappedLine(std::int64_t columns, int tabWidth);
  // Rebuilds `out` for `text` from `head` and `tail` as `joined` says; `out`
  // may be both of them (an edit within one line).
  static void rewrap(std::string_view text, const WrappedLine* head, std::int64_t from,
                     const WrappedLine* tail, std::int64_t to, std::int64_t end, WrappedLine& out);

  std::int64_t columns_ = 1;
  int tabWidth_ = 1;
  std::int64_t byteLength_ = 0;
  // No tab anywhere in the line (false when not known): an edit then need
  // not look for one after the row where it falls in step.
  bool tabFree_ = false;
  // Per row start, parallel: UTF-16 units, UTF-8 bytes, column.
  std::vector<std::int64_t> units_{0};
  std::vector<std::int64_t> bytes_{0};
  std::vector<std::int64_t> columnsAt_{0};
};

}  // namespace tarvel::models
