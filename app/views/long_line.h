// The converted text of a line longer than a layout window, kept by a pane
// for one version of its text, and what is known of its columns.
//
// A line of megabytes is held as a `LongText`: its UTF-16 text in pieces,
// each converted from the line's UTF-8 bytes when first read. Opening such
// a line, placing a caret on it and drawing what the view shows convert the
// pieces they read, never the whole line, and an edit replaces the piece it
// falls in while the other pieces are shared with the version before: a key
// typed at the start of a line of 100 MB moves no more than a piece. A pane
// hands the same LongText to the line cache for a version of the line, so a
// paint or a caret placement neither converts nor compares it; the column
// checkpoints before an edit and, for a line without tabs, its cells in all
// carry over to the new version.
//
// What each piece holds, its UTF-16 units and its cells, is counted off the
// main thread from the bytes (or units) nobody changes, and lands in the
// line's `LongText::Index`, which every version read from those bytes
// shares with their pieces: once it has landed, a unit or a column far into
// the line is found from the pieces' counts, counting within one piece only.
// Before, the line is counted here as far as it is read.
//
// Main thread only, like the cache it works with: the pieces convert
// themselves as they are read. `LongText::countPieces` alone runs on any
// thread.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/views/grid_cells.h"
#include "engine-interface/api/progress.h"

namespace tarvel::views {

class LaidOutLine;
class LineCache;

class LongText {
 public:
  // What the pieces of a line and of its later versions converted: tests
  // and benchmarks read that a key or a paint converted a piece, not the
  // line.
  struct Tally {
    std::int64_t unitsConverted = 0;  // UTF-16 units made from UTF-8 bytes
    std::int64_t wholeCopies = 0;     // texts made of the whole line
    std::int64_t unitsRebuilt = 0;    // units of pieces edits made anew
    // Bytes whose UTF-16 units were counted here to find a place in the
    // line (the pieces' counts had not landed).
    std::int64_t bytesCounted = 0;
  };
  // Pieces are cut at about this many bytes, and split again when an edit
  // makes one twice as long.
  static constexpr std::int64_t pieceBytes = 64 * 1024;

  // A piece's count marks the units and cells before a character every
  // this many bytes (units, for a text made of units) up to its first tab:
  // a place far into a piece is then counted from the mark before it.
  static constexpr std::int64_t markBytes = 4096;
  struct Mark {
    std::int64_t units = 0;  // from the piece's start
    std::int64_t cells = 0;
  };
  // What one piece holds, counted as if it started the line: whatever the
  // pieces around it, its count holds for every text sharing it. Only the
  // first zero-cell code points of a piece may count otherwise after the
  // piece before it (see ClusterRun): a fold through the pieces adds them.
  struct PieceCount {
    std::int64_t bytes = 0;  // of UTF-8 (none for a text made of units)
    std::int64_t units = 0;
    std::int64_t cells = 0;  // before its first tab, or all without one
    // With a tab: the cells from its first tab on, counted from a tab stop.
    std::int64_t fromTab = -1;
    std::vector<Mark> marks;  // in order, none at its start
    // Zero-cell code points at its start and at its end (each up to
    // `clusterPiece`), and whether it holds no other.
    int head = 0;
    int tail = 0;
    bool allZero = false;
  };
  struct Counts {
    int tabWidth = 1;
    std::vector<PieceCount> pieces;  // in the line's order
    // The cells of the line in all, and whether it holds a tab.
    std::int64_t cells() const noexcept;
    bool tabs() const noexcept;
  };
  // The cells after a piece of `count` that starts `cells` in, after `run`,
  // which goes on past the piece.
  static std::int64_t cellsAfter(std::int64_t cells, ClusterRun& run, const PieceCount& count,
                                 int tabWidth) noexcept;
  // The counts of the pieces a text made of `utf8` cuts it into, tabs at
  // `tabWidth`; none when `cancel` is set first. Any thread: reads
  // nothing but the bytes. With `atLeast`, only the first pieces that hold
  // that many bytes: the rest, from where they end, is cut and counted the
  // same way.
  static std::optional<Counts> countPieces(std::string_view utf8, int tabWidth,
                                           const api::CancelToken* cancel = nullptr,
                                           std::size_t atLeast = std::string_view::npos);
  // The same for a text made of units, given its pieces' units
  // (`pieceUnits`).
  static std::optional<Counts> countPieces(const std::vector<QString>& pieces, int tabWidth,
                                           const api::CancelToken* cancel = nullptr);
  // Where the counts of a line's pieces land: made with the line's first
  // text, before or after they are counted, and shared with every text and
  // piece read from the same bytes. Main thread only.
  class Index {
   public:
    bool landed() const noexcept { return counts_.has_value(); }
    // Counts of other bytes (another line, cut otherwise) are never matched:
    // a text takes a piece's count only where its length agrees.
    void land(Counts counts) { counts_ = std::move(counts); }
    const Counts* counts() const noexcept { return counts_ ? &*counts_ : nullptr; }

   private:
    std::optional<Counts> counts_;
  };

  // The line `utf8` (well-formed, as a buffer keeps it) of `length` UTF-16
  // units, whose bytes `owner` keeps unchanged; nothing is read yet. The
  // counts of its pieces land in `index` (a new one when none is given).
  LongText(std::shared_ptr<const void> owner, std::string_view utf8, std::int64_t length,
           std::shared_ptr<Tally> tally = nullptr, std::shared_ptr<Index> index = nullptr);
  // UTF-16 units, copied into pieces at once.
  explicit LongText(QStringView units, std::shared_ptr<Tally> tally = nullptr,
                    std::shared_ptr<Index> index = nullptr);
  ~LongText();
  LongText(const LongText&) = delete;
  LongText& operator=(const LongText&) = delete;

  std::int64_t size() const noexcept { return length_; }
  // The unit at a valid index.
  char16_t at(std::int64_t index) const;
  // The units [from, to) (clamped): a view of the piece holding them all,
  // else of `scratch`, which they are copied into.
  QStringView view(std::int64_t from, std::int64_t to, QString& scratch) const;
  QString mid(std::int64_t from, std::int64_t to) const;
  // Whether the units [from, to) are ASCII without a tab: those of pieces
  // not yet converted are told from their bytes when the piece is all ASCII
  // (a byte a unit), so measuring them converts nothing; false for those of
  // other pieces not yet converted.
  bool isPlainAscii(std::int64_t from, std::int64_t to) const;
  // A walk over the bytes of pieces not yet converted, a character at a
  // time, carried from one call of cellsFromBytes to the next.
  struct BytesWalk {
    std::int64_t unit = -1;
    std::size_t piece = 0;
    std::size_t byte = 0;
    ClusterRun run;  // before `unit`
  };
  // The cells of the units [from, to), counted as cellsWithin counts them,
  // read from the bytes of pieces not yet converted: measuring them so
  // converts nothing. A walk starts at a piece's start or goes on where the
  // last one ended; none where a piece on the way is converted or holds a
  // tab (the walk is then dropped).
  std::optional<std::int64_t> cellsFromBytes(BytesWalk& walk, std::int64_t from,
                                             std::int64_t to) const;
  // The whole line as one text (counted as a whole copy).
  QString toString() const;
  // The version with the units [from, to) (clamped) replaced by `inserted`:
  // the pieces the edit falls in are made anew, the others shared.
  std::shared_ptr<const LongText> replaced(std::int64_t from, std::int64_t to,
                                           QStringView inserted) const;
  // The text of the units before `from` (clamped), then `inserted`, then
  // the units of `after` from `afterFrom` on: a line split off (`after`
  // empty, or this one's start dropped) or two lines joined. The pieces the
  // ends fall in are made anew, the others shared with both texts.
  std::shared_ptr<const LongText> joined(std::int64_t from, QStringView inserted,
                                         const LongText& after, std::int64_t afterFrom) const;
  const std::shared_ptr<Tally>& tally() const noexcept { return tally_; }
  // The index this text was made with, for a count of its pieces.
  const std::shared_ptr<Index>& index() const noexcept { return index_; }
  // The units of the pieces a text made of units was cut into (shared, never
  // changed), for `countPieces`.
  std::vector<QString> pieceUnits() const;

  // The run of zero-cell code points before `index` (clamped), read
  // backwards from there without converting a piece, but the one holding
  // `index` when it starts inside it.
  ClusterRun runBefore(std::int64_t index) const;

  // Whether the unit at `index` is found without counting more than a few
  // pieces of the line here.
  bool reaches(std::int64_t index) const;
  // Where the pieces' counts tell it, counting nothing beyond a piece an
  // edit made: the stretch of a piece between two of its marks (or its
  // ends) holding a unit (or a cell, tabs at `tabWidth`), its units
  // [start, end) and the cells before it. None where that would mean
  // counting the line here.
  struct Place {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t cells = 0;
  };
  std::optional<Place> placeOfUnit(std::int64_t index, int tabWidth) const;
  std::optional<Place> placeOfCell(std::int64_t cell, int tabWidth) const;
  // The cells of the whole line, likewise.
  std::optional<std::int64_t> countedCells(int tabWidth) const;

 private:
  struct Piece;
  LongText() = default;
  // The count of a piece, where its index has landed, or counted from its
  // units for a piece an edit made; none otherwise.
  const PieceCount* countOf(Piece& piece, int tabWidth) const;
  // Cuts every piece left, from the landed counts; false where they have
  // not landed.
  bool cutFromCounts() const;
  // The cells before every piece up to the `k`-th (the end for the piece
  // count); false where a count is missing.
  bool foldTo(std::size_t k, int tabWidth) const;
  // Cuts and counts pieces off the bytes not yet cut until one holds
  // `index` or none are left.
  void countTo(std::int64_t index) const;
  // The place of piece `k` (folded), narrowed to the stretch between its
  // marks that holds what the marks `before` it precede.
  Place within(std::size_t k, int tabWidth, const std::function<bool(const Mark&)>& before) const;
  // The piece holding a valid index (the last one for the end).
  std::size_t pieceAt(std::int64_t index) const;
  const QString& units(std::size_t piece) const;
  void addPieces(QStringView units, std::vector<std::shared_ptr<Piece>>& into) const;

  std::int64_t length_ = 0;
  std::shared_ptr<const void> owner_;  // keeps the bytes not yet converted
  std::shared_ptr<Tally> tally_;
  mutable std::vector<std::shared_ptr<Piece>> pieces_;
  // starts_[k]: the first unit of piece k; the last entry ends the pieces
  // counted so far.
  mutable std::vector<std::int64_t> starts_{0};
  mutable std::string_view rest_;  // bytes not yet cut into pieces
  mutable std::size_t last_ = 0;   // the piece read last
  // Where the counts of the pieces cut from `rest_` land, and the place of
  // the next one cut in that count.
  std::shared_ptr<Index> index_;
  mutable std::size_t restOrdinal_ = 0;
  // The cells before each piece (tabs at `foldTab_`) and the run of
  // zero-cell code points there, as far as folded.
  mutable std::vector<std::int64_t> cellStarts_{0};
  mutable std::vector<ClusterRun> runStarts_{ClusterRun{}};
  mutable int foldTab_ = 0;
};

struct LongLineText {
  std::shared_ptr<const LongText> text;
  // The layout last taken for the text, if any: its counted checkpoints
  // carry over an edit. Let go of whenever the cache's look changes.
  std::shared_ptr<const LaidOutLine> laid;
  // Cells in all of this version, when known; an edit carries them over
  // for a line without tabs only.
  std::optional<std::int64_t> cells;
  bool tabs = true;  // the line may hold a tab
};

// Replaces the units [from, to) of `line.text` by `inserted`, `cache`
// letting go of every key of the old version first (nothing will ask for it
// again). Layouts of the new text taken from `cache` start from the
// checkpoints before the edit and the cells carried over. Offsets are
// clamped into the text.
void editLongLine(LongLineText& line, LineCache& cache, std::int64_t from, std::int64_t to,
                  QStringView inserted);

// An edit that may split or join lines: from unit `from` of the first line
// it touches to unit `to` of the last (the same line or a later one), its
// text of `lines` lines whose first is `first` and last is `last` (the same
// view when `lines` is 1).
struct LongLinesEdit {
  std::int64_t from = 0;
  std::int64_t to = 0;
  QStringView first;
  QStringView last;
  std::int64_t lines = 1;
};

// The texts of the first and last lines an edit leaves, where they follow
// from those known before it; none for a line to be read anew (or no
// longer long: the caller checks).
struct EditedLongLines {
  std::optional<LongLineText> first;
  std::optional<LongLineText> last;  // only when the edit leaves two lines or more
};

// Units [from, to) (`to` clamped to its end) of the one line a join leaves,
// as the owner has it after the edit: the part of a line joined on that no
// known text holds.
using NewLineUnits = std::function<std::shared_ptr<const LongText>(std::int64_t from,
                                                                    std::int64_t to)>;

// Applies `edit` to the texts of the line it starts in (`head`) and the
// line it ends in (`tail`; the same object when both are one line, null
// where none is known), taking them apart: the lines it leaves share the
// pieces of both but those the edit's ends fall in, so Return at the end of
// a line of megabytes, its undo and a join of such a line with another
// convert and copy no more than those pieces. Their checkpoints before the
// edit, and without tabs their cells in all where what was counted of the
// old lines tells them, carry over. The old texts are let go of the cache.
EditedLongLines editLongLines(LongLineText* head, LongLineText* tail, LineCache& cache,
                              const LongLinesEdit& edit, const NewLineUnits& newLine);

// Lets `cache` go of what it holds of a view's long line that goes.
void letGoOfLongLine(LongLineText& line, LineCache& cache);

// The long lines a view holds (each with a `line` number and its
// `converted` text) as an edit that replaced lines [first, last] by `count`
// lines leaves them: those `current` does not take as of the version before
// the edit go, those above the edit stay and those below it move by the
// lines added or taken, both `renew`ed for the new version; those it
// replaced whole go. The lines it starts and ends in are taken out, to be
// edited (editLongLines), the last only when it is another line.
template <class Line, class Current, class Renew>
std::pair<std::optional<Line>, std::optional<Line>> takeEditedLongLines(
    std::vector<Line>& lines, LineCache& cache, std::int64_t first, std::int64_t last,
    std::int64_t count, Current current, Renew renew) {
  std::optional<Line> head;
  std::optional<Line> tail;
  std::vector<Line> kept;
  for (Line& known : lines) {
    if (!current(known)) {
      letGoOfLongLine(known.converted, cache);
    } else if (known.line < first || known.line > last) {
      if (known.line > last) known.line += count - (last - first + 1);
      renew(known);
      kept.push_back(std::move(known));
    } else if (known.line == first) {
      head = std::move(known);
    } else if (known.line == last) {
      tail = std::move(known);
    } else {
      letGoOfLongLine(known.converted, cache);
    }
  }
  lines = std::move(kept);
  return {std::move(head), std::move(tail)};
}

}  // namespace tarvel::views
