// How one line of a comparison's text becomes pixels, and the cache of
// laid-out lines the text panes and the merge window's columns and output
// draw and measure with.
//
// A line is laid out once per distinct content: its text, its style (font
// and colour) and its syntax tokens. The key holds no line number and no
// colour value, so scrolling and edits elsewhere reuse entries, and the
// cache is emptied whenever the colours or the font change. A full cache
// drops its least recently used entries one at a time, never all at once:
// emptying thousands of layouts in one frame is a hitch the user sees while
// paging. The entries' texts together are held to a budget as well: each
// version of a line of megabytes being typed into is a key of its own, and a
// count alone would keep gigabytes of them. What is dropped is freed a batch
// at a time between events (see line_release.h for why not on another
// thread); a long line is handed over at once rather than waiting for a
// batch.
//
// File text lies on the editor's grid, whatever its length: x offsets come
// from column arithmetic in character cells (tabs to the next stop, wide
// characters two cells), and drawing lays out only the stretch that meets
// the visible band, with every character placed at its cells (grid_text.h):
// a glyph narrower or wider than its cells (a CJK fallback font's, an
// emoji's) is drawn where the caret, clicks, selection and wrap measure it,
// and a line that grows past the window threshold does not move. A line of
// up to `LaidOutLine::wholeWindow` units is laid out in one stretch; longer
// lines (a minified file, a log line of megabytes) are laid out by windows
// around what is shown. Labels in the separator font are not file text:
// each is one QTextLayout at its font's natural widths.
//
// Main thread only (fonts). A LaidOutLine is immutable once built, apart
// from the windows drawn last and the column checkpoints that a line counts
// as far as it is measured.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/models/merge/syntax_highlight_state.h"
#include "app/views/grid_cells.h"
#include "app/views/long_line.h"

class QPainter;
class QTextLayout;

namespace tarvel::views {

class GridAdvances;
class LineReleaseQueue;
class LongText;
struct LongTextWalk;

struct LineKey {
  QString text;
  std::uint8_t style = 0;
  // Shared with the highlight state: a key costs no copy of a line's runs,
  // and the same runs compare equal without being read.
  models::SyntaxRuns tokens;
  // A long line read by pieces, in place of `text` (left empty): two such
  // keys are equal when they hold the same one.
  std::shared_ptr<const LongText> longText;

  // UTF-16 units of the line.
  std::int64_t length() const noexcept;

  friend bool operator==(const LineKey& a, const LineKey& b) noexcept;
};

struct LineKeyHash {
  std::size_t operator()(const LineKey& key) const noexcept;
};

// The fonts and colours lines are built with, resolved from the pane's
// palette and metrics when the cache is (re)configured.
struct LineLook {
  QFont editorFont;
  QFont separatorFont;
  std::array<QColor, 5> styleColors;                   // by style byte
  std::array<std::optional<QColor>, 16> syntaxColors;  // by token kind; none: the style's
  double charWidth = 7;
  int tabWidth = 4;
  // The editor font's advances, measured as lines are drawn; made for the
  // font by the cache (or by a line given a look without them).
  std::shared_ptr<GridAdvances> advances;
};

// Layouts built and the UTF-16 units they held; a long line's windows count
// as they are built.
struct LayoutCounters {
  std::int64_t layoutsBuilt = 0;
  std::int64_t charactersLaidOut = 0;
  // Stretches of grid text laid out (a short line whole, a tile of a long
  // line, a visual line of a wrapped one): each of one layout or more.
  std::int64_t windowsBuilt = 0;
  // UTF-16 units of the laid-out stretches drawn (each drawn whole, what
  // lies outside the clip too).
  std::int64_t unitsDrawn = 0;
  // Runs read one by one to tell two keys apart (not the same runs).
  std::int64_t tokensCompared = 0;
  // Texts of lines longer than a layout window read to tell two keys apart
  // (of equal length, not the same data).
  std::int64_t longTextsCompared = 0;
};

class LaidOutLine {
 public:
  // Above this length a line is long: its columns are counted from
  // checkpoints an edit carries over, and a cache keeps only a few.
  static constexpr std::int64_t windowThreshold = 8192;
  // Up to this length a line is laid out in one stretch when drawn; longer
  // ones by windows around what is shown.
  static constexpr std::int64_t wholeWindow = 1024;

  // What is known of a long line's columns before it is measured: the
  // checkpoints of an earlier version still true of this one and its cells
  // in all (see LineCache::seed).
  struct Seed {
    std::vector<std::int64_t> checkpoints;
    // Only for a line without tabs: what lies near its end is then measured
    // back from it.
    std::optional<std::int64_t> cells;
  };
  LaidOutLine(const LineKey& key, const LineLook& look, LayoutCounters& counters, Seed seed = {});
  ~LaidOutLine();
  LaidOutLine(const LaidOutLine&) = delete;
  LaidOutLine& operator=(const LaidOutLine&) = delete;

  std::int64_t length() const noexcept { return length_; }
  bool isWindowed() const noexcept { return windowed_; }
  // The x offset of a string index from the line's start (clamped into the
  // line).
  double x(std::int64_t index) const;
  // The same, or any x at or beyond `limit` when the index lies there: a
  // long line measures no further than the limit (a difference far right
  // of the view is not counted up to).
  double xUpTo(std::int64_t index, double limit) const;
  // The cursor position nearest to x (a grapheme boundary); 0 left of the
  // text, the length past its end.
  std::int64_t index(double x) const;
  // The typographic width of the whole line.
  double width() const;
  // Ascent of the line's font, for placing the baseline.
  double ascent() const noexcept { return ascent_; }
  // A long line's column checkpoints counted so far that lie at or before
  // `index`: they hold for any version of the line that differs only after
  // it.
  std::vector<std::int64_t> checkpointsUpTo(std::int64_t index) const;
  // The cells before a string index (clamped) where what is counted reaches
  // it (or the line's cells in all are known and its end is near); none
  // where that would mean counting on.
  std::optional<std::int64_t> knownCellsBefore(std::int64_t index) const;
  // UTF-16 units a long line has measured its columns over so far.
  std::int64_t unitsCounted() const noexcept { return unitsCounted_; }
  // Units whose cells were looked at one by one so far (walks from a mark
  // or the end to a column, an index or an x).
  std::int64_t unitsMeasured() const noexcept { return unitsMeasured_; }
  // A long line's cells in all, when given or counted to its end already;
  // none otherwise (nothing is counted for it).
  std::optional<std::int64_t> knownCells() const;

  // Draws the line with its start at `originX` and its baseline at
  // `baselineY`; only what lies between `clipLeft` and `clipRight` (same
  // coordinates) needs to appear. The painter's clip is left to the caller.
  // `units`, when the caller knows them, are the units [first, second) the
  // clip shows (a visual line of a wrapped line): they are then not looked
  // for from the clip's x, which walks a long line from a mark.
  void draw(QPainter& painter, double originX, double baselineY, double clipLeft, double clipRight,
            LayoutCounters& counters,
            std::optional<std::pair<std::int64_t, std::int64_t>> units = std::nullopt) const;
  // x(to) for `to` at or after `from`, given x(from) (visual lines of a
  // wrapped line one after the other): the units between are walked rather
  // than `to` looked for afresh.
  double xAfter(std::int64_t from, double fromX, std::int64_t to) const;

 private:
  struct Window;
  // Cells before a string index (grid lines).
  std::int64_t cellsAt(std::int64_t index) const;
  std::int64_t cellWidth(std::int64_t index, std::int64_t cellsBefore) const;
  // The unit at a valid index, of the text or the long text.
  char16_t unit(std::int64_t index) const;
  // The cells of the unit at `index`, tabs aside (see cellsWithin).
  int unitCells(std::int64_t index) const;
  // The run of zero-cell code points before a valid index.
  ClusterRun runBefore(std::int64_t index) const;
  std::unique_ptr<QTextLayout> naturalLayout() const;
  std::unique_ptr<Window> windowOf(std::int64_t from, std::int64_t to,
                                   LayoutCounters& counters) const;

  LineKey key_;
  LineLook look_;
  std::int64_t length_ = 0;
  bool windowed_ = false;
  // A label in the separator font: one layout at natural widths.
  bool natural_ = false;
  double ascent_ = 0;
  std::unique_ptr<QTextLayout> layout_;  // natural lines
  // Grid lines: cells before every `checkpointStride`-th index, counted as
  // far as asked for.
  static constexpr std::int64_t checkpointStride = 256;
  mutable std::vector<std::int64_t> checkpoints_;
  mutable std::int64_t unitsCounted_ = 0;
  mutable std::int64_t unitsMeasured_ = 0;
  // The index cellsAt was last asked for and its cells.
  mutable std::pair<std::int64_t, std::int64_t> lastCellsAt_{0, 0};
  // Where counting a long text's bytes stopped (see LongText::cellsFromBytes).
  mutable std::unique_ptr<LongTextWalk> walk_;
  std::optional<std::int64_t> cells_;  // in all, when known beforehand
  // Counts checkpoints up to the `k`-th (cut to the line).
  void countCheckpoints(std::int64_t k) const;
  // How far to count while looking for a column or a cell not known to lie
  // before a given checkpoint: twice as far as counted, but at most
  // `countedAtOnce` checkpoints more, so that a line whose checkpoints an
  // edit carried over to its middle is not counted on to its end.
  static constexpr std::int64_t countedAtOnce = 64;
  std::int64_t nextCount() const noexcept;
  // The cells after the units [i, end), `cells` before them; `walk` goes on
  // over a long text's bytes from where it stopped.
  std::int64_t countStride(std::int64_t i, std::int64_t end, std::int64_t cells,
                           LongTextWalk* walk) const;
  bool counted(std::int64_t index) const noexcept;
  int tabWidth() const noexcept;
  // A long line whose pieces are counted (see LongText::placeOfUnit) is
  // measured within the piece asked for only: the cells at every stride
  // from its start, counted as far into it as asked for, for the few
  // pieces measured last.
  struct PieceMarks {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::int64_t> cells;  // before start + k × checkpointStride
    // Where counting the piece's bytes stopped.
    std::unique_ptr<LongTextWalk> walk;
  };
  static constexpr std::size_t keptMarks = 8;
  mutable std::vector<PieceMarks> marks_;
  // The marks of the piece at `place`, counted on until they reach the
  // unit `index` or, with `cell`, a mark right of that cell (or the
  // piece's end).
  const PieceMarks& marksOf(const LongText::Place& place, std::int64_t index,
                            std::optional<std::int64_t> cell = std::nullopt) const;
  // The cells before an index so measured; none where the pieces are not
  // counted.
  std::optional<std::int64_t> cellsByPieces(std::int64_t index) const;
  // With its cells known (a line without tabs): the cells before an index
  // near the end, or the index a cell near the end hits, walked back from
  // the end; none where counting forward is as short.
  static constexpr std::int64_t backwardLimit = 65536;
  bool nearerTheEnd(std::int64_t index) const noexcept;
  std::optional<std::int64_t> cellsFromEnd(std::int64_t index) const;
  std::optional<std::int64_t> indexFromEnd(double target) const;
  std::int64_t totalCells() const;
  // A long line on one visual line is drawn from tiles of about this many
  // units: the `k`-th starts at most this many units before unit
  // k × tileUnits, on a character the layout engine shapes apart from the
  // one before it where there is one (the line's end past it).
  static constexpr std::int64_t tileUnits = 16;
  std::int64_t tileStart(std::int64_t k) const;
  // The start of the character holding a unit (clamped into the line): the
  // unit itself, or the one before a mark or the low half of a pair.
  std::int64_t characterStart(std::int64_t index) const;
  // The windows drawn last, most recent first: a wrapped line draws one
  // for each visual line shown (as many as a tall pane shows), a line on
  // one visual line one for each tile shown.
  static constexpr std::size_t keptWindows = 160;
  mutable std::vector<std::unique_ptr<Window>> windows_;
};

// The cells of the units [from, to) of a line without tabs, each counted as
// drawing counts it within the whole `text`: the high half of a pair takes
// the character's cells, its low half none, and a zero-cell code point
// after a long run of them one (see clusterPiece). A unit's count depends on
// the `cellsContext` units before it and the one after it only, so an edit
// changes the count of the units it replaced, of the one before and of
// those that many after.
std::int64_t cellsWithin(QStringView text, std::int64_t from, std::int64_t to);
// Whether the unit at `index` of `text` is a zero-cell code point that is a
// piece of its own (see clusterPiece): a cluster is stepped through, and
// split across visual lines, there too.
bool startsClusterPiece(QStringView text, std::int64_t index);

// The cells of a line of UTF-8 text laid out from column 0, tabs advancing
// to the next multiple of `tabWidth`, other characters counted as
// cellsWithin counts them; ill-formed bytes count as U+FFFD, one a byte.
// Its UTF-16 units are added to `units` when given. With `run`, the text
// goes on from it (its columns still counted from 0), and `run` is left as
// the text leaves it.
std::int64_t utf8Cells(std::string_view utf8, int tabWidth, std::int64_t* units = nullptr,
                       ClusterRun* run = nullptr) noexcept;

// The width of a line-number gutter for `lineCount` lines: room for at
// least three digits and the margins around them.
double gutterWidth(std::int64_t lineCount, double charWidth) noexcept;

class LineCache {
 public:
  explicit LineCache(LineLook look);
  ~LineCache();
  LineCache(const LineCache&) = delete;
  LineCache& operator=(const LineCache&) = delete;

  const LineLook& look() const noexcept { return look_; }
  // Replaces the look and empties the cache.
  void setLook(LineLook look);
  std::shared_ptr<const LaidOutLine> line(LineKey key);
  // At most `limit` entries are kept; a new one beyond it pushes out the
  // least recently used.
  void setLimit(std::size_t limit);
  std::size_t limit() const noexcept { return limit_; }
  // UTF-16 units of key text the entries may hold together. A new line
  // longer than a layout window makes room by pushing out the least recently
  // used long lines, except the `keptLongLines` most recent: a pane shows
  // only a few at once, it holds their text anyway, and pushing out one it
  // draws would lay it out again on every paint. Short lines are bounded by
  // the count.
  static constexpr std::size_t unitBudget = 8 * 1024 * 1024;
  static constexpr std::size_t keptLongLines = 8;
  // A view may show more long lines than that at once (one full of them):
  // it says how many, and that many stay whatever their text. Each holds
  // what is counted of its columns, which its next paint would count again.
  void setShownLongLines(std::size_t count) noexcept { shownLongLines_ = count; }
  std::size_t units() const noexcept { return units_; }
  void clear();
  // Drops the entries whose key text shares `text`'s data: that version of a
  // line is about to be edited, and nothing will ask for it again.
  void forget(const QString& text);
  void forget(const LongText& text);
  std::size_t size() const noexcept { return lines_.size(); }
  LayoutCounters& counters() noexcept { return counters_; }
  const LayoutCounters& counters() const noexcept { return counters_; }
  // Lines laid out from now on whose text is `text` (the same data, not an
  // equal copy) start from what `seed` knows (the column checkpoints of its
  // previous version, its cells in all as the owner counted them): a key
  // typed into a line of megabytes then measures only what follows the
  // edit, and its end costs nothing. The seeds of the last two texts are
  // kept (a line split in two leaves two), sharing the texts; forgetting a
  // text (before editing it) or changing the look drops its seed.
  void seed(const QString& text, LaidOutLine::Seed seed);
  void seed(std::shared_ptr<const LongText> text, LaidOutLine::Seed seed);

  // Draws `number` in decimal with its right edge at `right`, digit by digit
  // from one laid-out line per digit in `style`: every row of a new page has
  // a new line number, but the digits are always the same ten, so the
  // gutter lays nothing out while scrolling. Monospaced digits make this
  // look exactly like the number laid out whole.
  void drawNumber(QPainter& painter, std::int64_t number, std::uint8_t style, double right,
                  double baselineY, double clipLeft, double clipRight);

  // Where dropped entries go to be freed; by default the cache's release
  // queue, which frees them on later turns of the event loop and outlives
  // the cache until it has. Tests replace it to see what is released and
  // when.
  using Releaser = std::function<void(std::vector<std::shared_ptr<const LaidOutLine>>)>;
  void setReleaser(Releaser releaser) { releaser_ = std::move(releaser); }

 private:
  struct Entry {
    LineKey key;
    std::shared_ptr<const LaidOutLine> line;
  };
  using Order = std::list<Entry>;
  struct KeyRefHash {
    std::size_t operator()(std::reference_wrapper<const LineKey> key) const noexcept {
      return LineKeyHash{}(key.get());
    }
  };
  struct KeyRefEqual {
    LayoutCounters* counters = nullptr;
    bool operator()(std::reference_wrapper<const LineKey> a,
                    std::reference_wrapper<const LineKey> b) const noexcept;
  };

  // Takes `measured` as the look's advances when they are of its font.
  void keepAdvances(std::shared_ptr<GridAdvances> measured);
  void evictDownTo(std::size_t count);
  // Takes an entry out and hands its line over for freeing; the entry after.
  Order::iterator drop(Order::iterator entry);
  void flushRetired();
  std::shared_ptr<const LaidOutLine> glyph(QChar c, std::uint8_t style);

  LineLook look_;
  struct Seeded {
    QString text;  // shares the seeded text's data: no other text matches
    std::shared_ptr<const LongText> longText;  // or that long text
    LaidOutLine::Seed seed;
  };
  std::array<Seeded, 2> seeds_;  // the newest first
  void addSeed(Seeded seeded);
  std::size_t limit_ = 6000;
  std::size_t units_ = 0;      // of the keys' texts
  std::size_t longLines_ = 0;  // entries longer than a layout window
  std::size_t shownLongLines_ = 0;
  LayoutCounters counters_;
  // Most recently used first; the map's keys refer to the keys held here.
  Order order_;
  std::unordered_map<std::reference_wrapper<const LineKey>, Order::iterator, KeyRefHash,
                     KeyRefEqual>
      lines_{0, KeyRefHash{}, KeyRefEqual{&counters_}};
  // Dropped entries waiting to be handed to the releaser in one batch.
  std::vector<std::shared_ptr<const LaidOutLine>> retired_;
  Releaser releaser_;
  // Made with the first default release; handed its own life when the
  // cache goes.
  LineReleaseQueue* queue_ = nullptr;
};

}  // namespace tarvel::views
