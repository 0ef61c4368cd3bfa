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
// In a line without break opportunities (no space, no wide character) every
// row is cut at the width, so after an insertion the rows never fall in step
// again and the walk would go to the line's end. An edit may therefore be
// given a `Reach`: once the walk has gone that far, the rows after it are
// the old ones, shifted, standing in for the rows a walk would give there.
// Such a line is pending: its leading `exactRows()` rows are where a walk of
// the whole line puts them, the rest are stand-ins (on character
// boundaries, ascending, but perhaps cut elsewhere) until `extend` walks
// further or the rest walked elsewhere (`walkRest`) is put in (`finish`).
//
// Offsets are UTF-16 units (the panes' columns) and UTF-8 bytes from the
// start of the line; columns count from the start of the line as tab stops
// do. Copy: a plain value; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-interface/api/functions.h"

namespace tarvel::models {

// How far an edit walks before it may leave the rest of a line pending (see
// `WrappedLine`): `ahead` rows starting past the edit's end, and at least up
// to row `through` (numbered after the edit); and how many units it may walk
// from the last exact row to reach an edit among the stand-ins (beyond that
// the rows around the edit are walked from a stand-in and stay stand-ins).
// The default walks until the rows fall in step or the line ends.
struct WrapReach {
  static constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
  std::int64_t through = 0;
  std::int64_t ahead = kUnbounded;
  std::int64_t catchUp = kUnbounded;
};

class WrappedLine {
 public:
  // Lines of at least this many bytes keep their rows: shorter ones are
  // measured whole in well under a frame whenever they are needed.
  static constexpr std::int64_t kKeptBytes = 16 * 1024;
  static constexpr std::int64_t kUnbounded = WrapReach::kUnbounded;

  using Reach = WrapReach;

  // The rest of a pending line from its last exact row, walked elsewhere.
  struct Rest {
    api::WrapRow from;
    std::vector<std::int64_t> units;
    std::vector<std::int64_t> bytes;
    std::vector<std::int64_t> columns;
  };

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
                            std::int64_t columns, int tabWidth, Reach reach = {});

  // The UTF-8 of a line from `unit` units in (a row start) for at least
  // `count` units, or up to its end.
  using Reader = std::function<std::string(std::int64_t unit, std::int64_t count)>;

  // As `joined` with this line for head and tail, for a line (`bytes` long
  // now) that is read only by `read`, from a row before the edit up to where
  // the walk stops: a line of megabytes with a text put in for a moment
  // (what the input method composes) is never read whole.
  WrappedLine edited(std::int64_t bytes, const Reader& read, std::int64_t from, std::int64_t to,
                     std::int64_t end, Reach reach) const;

  // As `joined` with this line for head, in place: its rows before the edit
  // stay where they are, and only the tail's (if any) are copied. For the
  // first line of an edit whose other lines do not take this line's rows.
  void joinInPlace(std::string_view text, std::int64_t from, const WrappedLine* tail,
                   std::int64_t to, std::int64_t end, Reach reach = {});

  // After an edit within this line: its units [from, to) became the units
  // [from, end) of `text`, the line now. In place; the rows after the last
  // one the edit reaches only move.
  void replace(std::string_view text, std::int64_t from, std::int64_t to, std::int64_t end,
               Reach reach = {});

  // After edits that this line did not follow: its rows were measured for
  // `before` (`beforeUnits` long in UTF-16) and the line is now `after`
  // (`afterUnits` long). Taken as one edit of the part between their common
  // start and end; false, changing nothing, when that part holds more than
  // `reach.catchUp` units (edits far apart: the rows between them are not
  // known).
  bool rebase(std::string_view before, std::int64_t beforeUnits, std::string_view after,
              std::int64_t afterUnits, Reach reach = {});

  // Rows after the reach of an edit stand in for the walked ones (see
  // above); the leading `exactRows()` are exact.
  bool pending() const noexcept { return pending_; }
  std::int64_t exactRows() const noexcept { return static_cast<std::int64_t>(exact_); }
  // Walks on in `text` (this line now) from the last exact row until row
  // `through` is exact, unless that would walk more than `budget` units (as
  // far as the stand-ins tell).
  void extend(std::string_view text, std::int64_t through, std::int64_t budget = kUnbounded);
  // The last exact row start, from which the rest is walked.
  api::WrapRow resumePoint() const noexcept;
  // The rows of `text` after `from` (a row start of it); none when
  // `shouldStop` (asked every few thousand rows) answers true.
  static std::optional<Rest> walkRest(std::string_view text, std::int64_t columns, int tabWidth,
                                      api::WrapRow from,
                                      const std::function<bool()>& shouldStop = {});
  // Puts `rest` in place of the rows after its start, which must be an exact
  // row start of this line (its text unchanged since); false, changing
  // nothing, otherwise.
  bool finish(Rest&& rest);

  // UTF-16 units the last edit or extension walked.
  std::int64_t walked() const noexcept { return walked_; }

  // The start of every visual row in UTF-16 units, beginning with 0.
  const std::vector<std::int64_t>& starts() const noexcept { return units_; }
  std::int64_t rowCount() const noexcept { return static_cast<std::int64_t>(units_.size()); }
  std::int64_t columns() const noexcept { return columns_; }
  int tabWidth() const noexcept { return tabWidth_; }
  std::int64_t byteLength() const noexcept { return byteLength_; }

  // The same rows for the same columns, tab width and length, equally
  // exact (whether the line is known to be free of tabs is a hint, and not
  // compared).
  friend bool operator==(const WrappedLine& a, const WrappedLine& b) {
    return a.columns_ == b.columns_ && a.tabWidth_ == b.tabWidth_ &&
           a.byteLength_ == b.byteLength_ && a.pending_ == b.pending_ && a.exact_ == b.exact_ &&
           a.units_ == b.units_ && a.bytes_ == b.bytes_ && a.columnsAt_ == b.columnsAt_;
  }

 private:
  WrappedLine(std::int64_t columns, int tabWidth);
  // Rebuilds `out` for `text` from `head` and `tail` as `joined` says; `out`
  // may be both of them (an edit within one line). `tailByte`, when known,
  // is where the tail's text begins in `text`. With `read`, `text` is not
  // given: the line (`bytes` long) is read from where the walk starts, in
  // windows grown until the walk stops inside one.
  static void rewrap(std::string_view text, const WrappedLine* head, std::int64_t from,
                     const WrappedLine* tail, std::int64_t to, std::int64_t end, WrappedLine& out,
                     Reach reach, std::optional<std::int64_t> tailByte = std::nullopt,
                     const Reader* read = nullptr, std::int64_t bytes = 0);
  api::WrapRow row(std::size_t i) const noexcept;

  std::int64_t columns_ = 1;
  int tabWidth_ = 1;
  std::int64_t byteLength_ = 0;
  // No tab anywhere in the line (false when not known): an edit then need
  // not look for one after the row where it falls in step.
  bool tabFree_ = false;
  // Rows from `exact_` on stand in for walked ones; while not pending every
  // row is exact (`exact_` is the row count).
  bool pending_ = false;
  std::size_t exact_ = 1;
  std::int64_t walked_ = 0;
  // Per row start, parallel: UTF-16 units, UTF-8 bytes, column.
  std::vector<std::int64_t> units_{0};
  std::vector<std::int64_t> bytes_{0};
  std::vector<std::int64_t> columnsAt_{0};
};

}  // namespace tarvel::models
