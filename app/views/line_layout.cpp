#include "app/views/line_layout.h"

#include "app/views/grid_text.h"
#include "app/views/line_release.h"
#include "app/views/long_line.h"

#include <unicode/uchar.h>

#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvel::views {
namespace {

// Wide enough for the longest line laid out whole (tabs and wide
// characters included) and far inside the layout engine's fixed-point range.
constexpr double kUnboundedLineWidth = 4.0e6;
// Units walked at most to find where a visual line of a wrapped line ends
// from where it starts; further apart, the end is looked for afresh.
constexpr std::int64_t kWalkedAtMost = 4096;
// Dropped lines handed over for freeing at once: about a page of new lines.
constexpr std::size_t kReleaseBatch = 64;

bool isLong(const QString& text) noexcept { return text.size() > LaidOutLine::windowThreshold; }
bool isLong(const LineKey& key) noexcept { return key.length() > LaidOutLine::windowThreshold; }

// The cells of the unit at `index` of a line of `length` units that
// `unit(i)` gives, tabs aside.
template <class UnitAt>
int cellsOfUnit(const UnitAt& unit, std::int64_t length, std::int64_t index) {
  const char16_t u = unit(index);
  if (u < 0x80) return 1;
  char32_t cp = u;
  if (QChar::isHighSurrogate(u) && index + 1 < length && QChar::isLowSurrogate(unit(index + 1))) {
    cp = QChar::surrogateToUcs4(u, unit(index + 1));
  } else if (QChar::isLowSurrogate(u) && index > 0 && QChar::isHighSurrogate(unit(index - 1))) {
    return 0;  // counted with its high half
  }
  const int cells = codePointCells(cp);
  // A zero-cell code point after a long run of them is a piece of its own.
  return cells > 0 ? cells : clusterRunBefore(unit, index).piece() ? 1 : 0;
}

int unitCells(QStringView text, std::int64_t index) {
  return cellsOfUnit([text](std::int64_t i) { return text[i].unicode(); }, text.size(), index);
}

QList<QTextLayout::FormatRange> formatsFor(const LineKey& key, const LineLook& look,
                                           std::int64_t from, std::int64_t to,
                                           const std::vector<int>* shift) {
  QList<QTextLayout::FormatRange> formats;
  const auto mapped = [&](std::int64_t i) {
    const std::int64_t local = i - from;
    return shift ? (*shift)[static_cast<std::size_t>(local)] : static_cast<int>(local);
  };
  QTextLayout::FormatRange whole;
  whole.start = 0;
  whole.length = mapped(to);
  whole.format.setForeground(look.styleColors[std::min<std::size_t>(key.style, 4)]);
  formats.push_back(whole);
  // The highlighter gives tokens in text order: a window of a long line
  // visits only those that meet it.
  const bool window = shift != nullptr;
  const auto first =
      !window ? key.tokens.begin()
              : std::partition_point(key.tokens.begin(), key.tokens.end(),
                                     [&](auto& t) { return t.start + t.length <= from; });
  for (auto it = first; it != key.tokens.end() && !(window && it->start >= to); ++it) {
    const models::SyntaxToken& token = *it;
    if (token.kind >= look.syntaxColors.size() || !look.syntaxColors[token.kind]) continue;
    const std::int64_t a = std::max(token.start, from);
    const std::int64_t b = std::min(token.start + token.length, to);
    if (a >= b) continue;
    QTextLayout::FormatRange range;
    range.start = mapped(a);
    range.length = mapped(b) - range.start;
    range.format.setForeground(*look.syntaxColors[token.kind]);
    formats.push_back(range);
  }
  return formats;
}

// Whether two keys are equal; runs read one by one to tell are added to
// `tokensCompared`.
bool equalKeys(const LineKey& a, const LineKey& b, LayoutCounters& counters) noexcept {
  if (a.style != b.style || a.tokens.size() != b.tokens.size() || a.text.size() != b.text.size()) {
    return false;
  }
  // A long text read by pieces is told by what it is, never read.
  if ((a.longText || b.longText) && a.longText != b.longText) return false;
  // The same converted text (a long line is converted once per version and
  // shared) is equal without reading it, and so are the same runs (the
  // highlight state hands a line's runs out shared).
  if (a.text.constData() != b.text.constData()) {
    if (isLong(a.text)) ++counters.longTextsCompared;
    if (a.text != b.text) return false;
  }
  if (a.tokens.sameAs(b.tokens)) return true;
  const auto [x, y] = std::mismatch(a.tokens.begin(), a.tokens.end(), b.tokens.begin());
  counters.tokensCompared += (x - a.tokens.begin()) + (x != a.tokens.end() ? 1 : 0);
  return x == a.tokens.end();
}

}  // namespace

std::int64_t LineKey::length() const noexcept {
  return longText ? longText->size() : text.size();
}

bool operator==(const LineKey& a, const LineKey& b) noexcept {
  LayoutCounters counters;
  return equalKeys(a, b, counters);
}

bool LineCache::KeyRefEqual::operator()(std::reference_wrapper<const LineKey> a,
                                        std::reference_wrapper<const LineKey> b) const noexcept {
  return equalKeys(a.get(), b.get(), *counters);
}

std::size_t LineKeyHash::operator()(const LineKey& key) const noexcept {
  // A paint hashes the key of every line it draws: a long line and a long
  // list of tokens are hashed by their size and a bounded sample (both
  // ends and evenly spaced pieces between). Equality reads them whole only
  // on a sample's match, and runs not at all when they are the same.
  constexpr qsizetype kWhole = 4096;
  constexpr qsizetype kEnd = 512;
  constexpr qsizetype kPieces = 32;
  constexpr qsizetype kPiece = 16;
  const QStringView text(key.text);
  std::size_t h = 0;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  if (key.longText) {
    mix(std::hash<const LongText*>{}(key.longText.get()));
  } else if (text.size() <= kWhole) {
    h = qHash(text);
  } else {
    mix(static_cast<std::size_t>(text.size()));
    mix(qHash(text.first(kEnd)));
    mix(qHash(text.last(kEnd)));
    const qsizetype step = (text.size() - 2 * kEnd) / kPieces;
    for (qsizetype i = 0; i < kPieces; ++i) mix(qHash(text.sliced(kEnd + i * step, kPiece)));
  }
  mix(key.style);
  const std::size_t count = key.tokens.size();
  mix(count);
  const auto token = [&](std::size_t i) {
    const auto& t = key.tokens[i];
    mix(static_cast<std::size_t>(t.start));
    mix(static_cast<std::size_t>(t.length));
    mix(t.kind);
  };
  if (count <= 256) {
    for (std::size_t i = 0; i < count; ++i) token(i);
  } else {
    for (std::size_t i = 0; i < 64; ++i) token(i);
    for (std::size_t i = count - 64; i < count; ++i) token(i);
    for (std::size_t i = 1; i <= 64; ++i) token(64 + i * (count - 128) / 66);
  }
  return h;
}

struct LongTextWalk {
  LongText::BytesWalk walk;
};

struct LaidOutLine::Window {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t cellsBefore = 0;
  std::vector<GridPiece> pieces;
};

LaidOutLine::LaidOutLine(const LineKey& key, const LineLook& look, LayoutCounters& counters,
                         Seed seed)
    : key_(key), look_(look), length_(key.length()), cells_(seed.cells) {
  windowed_ = length_ > windowThreshold;
  natural_ = key.style >= 3 && !windowed_;
  if (natural_) {
    layout_ = naturalLayout();
    ascent_ = layout_->lineAt(0).ascent();
    ++counters.layoutsBuilt;
    counters.charactersLaidOut += length_;
    return;
  }
  if (!look_.advances) look_.advances = std::make_shared<GridAdvances>(look_.editorFont);
  ascent_ = key.style >= 3 ? QFontMetricsF(look.separatorFont).ascent() : look_.advances->ascent();
  // Checkpoints are counted when first needed, as far as needed: a line of
  // megabytes edited near its start is not measured to its end.
  auto& known = seed.checkpoints;
  if (!known.empty() && known.front() == 0 &&
      static_cast<std::int64_t>(known.size()) <= length_ / checkpointStride + 1) {
    checkpoints_ = std::move(known);
  } else {
    checkpoints_.push_back(0);
  }
}

std::vector<std::int64_t> LaidOutLine::checkpointsUpTo(std::int64_t index) const {
  if (!windowed_) return {};
  const auto count = std::min<std::size_t>(
      checkpoints_.size(), static_cast<std::size_t>(std::max<std::int64_t>(index, 0) / checkpointStride) + 1);
  return {checkpoints_.begin(), checkpoints_.begin() + static_cast<std::ptrdiff_t>(count)};
}

void LaidOutLine::countCheckpoints(std::int64_t k) const {
  const std::int64_t last = length_ / checkpointStride;
  k = std::min(k, last);
  if (key_.longText && !walk_) walk_ = std::make_unique<LongTextWalk>();
  while (static_cast<std::int64_t>(checkpoints_.size()) <= k) {
    const std::int64_t i = (static_cast<std::int64_t>(checkpoints_.size()) - 1) * checkpointStride;
    const std::int64_t end = std::min(length_, i + checkpointStride);
    checkpoints_.push_back(countStride(i, end, checkpoints_.back(), walk_.get()));
  }
}

std::int64_t LaidOutLine::nextCount() const noexcept {
  const auto counted = static_cast<std::int64_t>(checkpoints_.size());
  return counted + std::min(counted, countedAtOnce);
}

std::int64_t LaidOutLine::countStride(std::int64_t i, std::int64_t end, std::int64_t cells,
                                      LongTextWalk* walk) const {
  unitsCounted_ += end - i;
  // ASCII not yet converted is measured in its bytes.
  if (key_.longText && key_.longText->isPlainAscii(i, end)) return cells + (end - i);
  // Other text not yet converted likewise, a character at a time.
  if (key_.longText && walk) {
    if (const auto counted = key_.longText->cellsFromBytes(walk->walk, i, end)) {
      return cells + *counted;
    }
  }
  // The stride's units, from its start (a long text's piece, or a copy
  // where the stride crosses pieces). A stretch of ASCII without tabs is
  // one cell a unit: such stretches (most of a minified file) are counted
  // at once, in a loop the compiler vectorises.
  QString scratch;
  const char16_t* units =
      key_.longText
          ? reinterpret_cast<const char16_t*>(key_.longText->view(i, end, scratch).data())
          : reinterpret_cast<const char16_t*>(key_.text.constData()) + i;
  const std::int64_t n = end - i;
  // Four units a word: none above ASCII, none a tab.
  constexpr std::uint64_t kOnes = 0x0001000100010001ull;
  std::uint64_t flags = 0;
  std::int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    std::uint64_t w;
    std::memcpy(&w, units + j, 8);
    const std::uint64_t tabs = w ^ (kOnes * u'\t');
    flags |= (w & 0xFF80FF80FF80FF80ull) | ((tabs - kOnes) & ~tabs & 0x8000800080008000ull);
  }
  for (; j < n; ++j) flags |= (units[j] >= 0x80) | (units[j] == u'\t');
  if (flags == 0) return cells + n;
  // From the units at hand, carrying the run of zero-cell code points from
  // the one before the stride; a tab and a surrogate with their neighbours.
  ClusterRun run = runBefore(i);
  for (j = 0; j < n; ++j) {
    const char16_t u = units[j];
    if (u < 0x80 && u != u'\t') {
      ++cells;
      run.reset();
    } else if (u >= 0x80 && !QChar::isSurrogate(u)) {
      cells += run.take(u);
    } else if (QChar::isHighSurrogate(u) && j + 1 < n && QChar::isLowSurrogate(units[j + 1])) {
      cells += run.take(QChar::surrogateToUcs4(u, units[j + 1]));
      ++j;
    } else {
      const std::int64_t w = cellWidth(i + j, cells);
      cells += w;
      if (w > 0) run.reset();
    }
  }
  return cells;
}

const LaidOutLine::PieceMarks& LaidOutLine::marksOf(const LongText::Place& place,
                                                    std::int64_t index,
                                                    std::optional<std::int64_t> cell) const {
  const auto found = std::find_if(marks_.begin(), marks_.end(), [&](const PieceMarks& m) {
    return m.start == place.start && m.end == place.end;
  });
  if (found != marks_.end()) {
    std::rotate(marks_.begin(), found, found + 1);
  } else {
    if (marks_.size() >= keptMarks) marks_.pop_back();
    marks_.insert(marks_.begin(), PieceMarks{place.start, place.end, {place.cells},
                                             std::make_unique<LongTextWalk>()});
  }
  // Counted only as far as asked for: a view far into a piece of a view
  // full of long lines counts what lies before it in that piece, once.
  PieceMarks& marks = marks_.front();
  const auto markedTo = [&] {
    return marks.start + static_cast<std::int64_t>(marks.cells.size() - 1) * checkpointStride;
  };
  const auto reached = [&] {
    if (markedTo() >= marks.end) return true;
    return cell ? marks.cells.back() > *cell : markedTo() + checkpointStride > index;
  };
  while (!reached()) {
    const std::int64_t i = markedTo();
    marks.cells.push_back(
        countStride(i, std::min(marks.end, i + checkpointStride), marks.cells.back(), marks.walk.get()));
  }
  return marks;
}

std::optional<std::int64_t> LaidOutLine::cellsByPieces(std::int64_t index) const {
  if (!key_.longText) return std::nullopt;
  const auto place = key_.longText->placeOfUnit(index, tabWidth());
  if (!place) return std::nullopt;
  const PieceMarks& marks = marksOf(*place, index);
  const std::int64_t k = (index - marks.start) / checkpointStride;
  std::int64_t cells = marks.cells[static_cast<std::size_t>(k)];
  for (std::int64_t i = marks.start + k * checkpointStride; i < index; ++i) {
    cells += cellWidth(i, cells);
  }
  return cells;
}

int LaidOutLine::tabWidth() const noexcept { return std::max(look_.tabWidth, 1); }

bool LaidOutLine::counted(std::int64_t index) const noexcept {
  return index / checkpointStride < static_cast<std::int64_t>(checkpoints_.size());
}

std::int64_t LaidOutLine::totalCells() const {
  if (cells_) return *cells_;
  if (key_.longText) {
    if (const auto counted = key_.longText->countedCells(tabWidth())) return *counted;
  }
  const std::int64_t last = length_ / checkpointStride;
  countCheckpoints(last);
  std::int64_t cells = checkpoints_[static_cast<std::size_t>(last)];
  for (std::int64_t i = last * checkpointStride; i < length_; ++i) cells += cellWidth(i, cells);
  return cells;
}

LaidOutLine::~LaidOutLine() = default;

char16_t LaidOutLine::unit(std::int64_t index) const {
  return key_.longText ? key_.longText->at(index) : key_.text.at(index).unicode();
}

int LaidOutLine::unitCells(std::int64_t index) const {
  if (!key_.longText) return views::unitCells(key_.text, index);
  return cellsOfUnit([this](std::int64_t i) { return unit(i); }, length_, index);
}

ClusterRun LaidOutLine::runBefore(std::int64_t index) const {
  // A long text's pieces before are read from their bytes, not converted.
  if (key_.longText) return key_.longText->runBefore(index);
  // Inside a pair: the run its low half goes on from takes the pair in.
  if (index > 0 && index < length_ && QChar::isLowSurrogate(unit(index)) &&
      QChar::isHighSurrogate(unit(index - 1))) {
    ++index;
  }
  return clusterRunBefore([this](std::int64_t i) { return unit(i); }, index);
}

std::int64_t LaidOutLine::cellWidth(std::int64_t index, std::int64_t cellsBefore) const {
  ++unitsMeasured_;
  const char16_t u = unit(index);
  if (u < 0x80) {
    if (u != u'\t') return 1;
    const std::int64_t tab = std::max(look_.tabWidth, 1);
    return tab - cellsBefore % tab;
  }
  return unitCells(index);
}

std::optional<std::int64_t> LaidOutLine::knownCells() const {
  if (cells_) return cells_;
  if (key_.longText) {
    if (const auto counted = key_.longText->countedCells(tabWidth())) return counted;
  }
  if (!windowed_ || static_cast<std::int64_t>(checkpoints_.size()) <= length_ / checkpointStride) {
    return std::nullopt;
  }
  return totalCells();
}

bool LaidOutLine::nearerTheEnd(std::int64_t index) const noexcept {
  const std::int64_t counted = (static_cast<std::int64_t>(checkpoints_.size()) - 1) * checkpointStride;
  return cells_.has_value() && index > counted && length_ - index <= backwardLimit &&
         length_ - index < index - counted;
}

std::optional<std::int64_t> LaidOutLine::cellsFromEnd(std::int64_t index) const {
  if (!nearerTheEnd(index)) return std::nullopt;
  // Without tabs a character's cells depend on no more than the run of
  // zero-cell code points before it; the low half of a pair counts
  // nothing, its high half the whole character.
  std::int64_t cells = *cells_;
  ClusterRun run = runBefore(index);
  for (std::int64_t i = index; i < length_; ++i) {
    ++unitsMeasured_;
    const char16_t u = unit(i);
    char32_t cp = u;
    if (QChar::isHighSurrogate(u) && i + 1 < length_ && QChar::isLowSurrogate(unit(i + 1))) {
      cp = QChar::surrogateToUcs4(u, unit(i + 1));
    } else if (QChar::isLowSurrogate(u) && i > 0 && QChar::isHighSurrogate(unit(i - 1))) {
      continue;  // the index fell inside a pair
    }
    cells -= run.take(cp);
  }
  return cells;
}

std::optional<std::int64_t> LaidOutLine::indexFromEnd(double target) const {
  if (!cells_) return std::nullopt;
  std::int64_t cells = *cells_;
  if (target >= static_cast<double>(cells)) return length_;
  std::int64_t i = length_;
  while (i > 0 && length_ - i <= backwardLimit) {
    std::int64_t j = i - 1;
    if (j > 0 && QChar::isLowSurrogate(unit(j)) && QChar::isHighSurrogate(unit(j - 1))) {
      --j;
    }
    const std::int64_t w = cellWidth(j, 0);
    if (w > 0) {
      // As counted forward: a character is hit up to its middle, and a
      // position never lies before a combining mark.
      if (target >= static_cast<double>(cells - w) + static_cast<double>(w) / 2) {
        while (i < length_ && cellWidth(i, 0) == 0) ++i;
        return i;
      }
      cells -= w;
    }
    i = j;
  }
  return std::nullopt;
}

std::int64_t LaidOutLine::cellsAt(std::int64_t index) const {
  index = std::clamp<std::int64_t>(index, 0, length_);
  if (index == length_) return totalCells();
  // The visual lines of a wrapped line are drawn one after another, each
  // asking for its start (twice): counted on from the place asked for last
  // where that is nearer than a checkpoint.
  const auto [lastIndex, lastCells] = lastCellsAt_;
  if (lastIndex <= index && index - lastIndex <= index % checkpointStride) {
    std::int64_t cells = lastCells;
    for (std::int64_t i = lastIndex; i < index; ++i) cells += cellWidth(i, cells);
    lastCellsAt_ = {index, cells};
    return cells;
  }
  const auto found = [&]() -> std::int64_t {
    // Far into a long line whose pieces are counted, only the piece holding
    // the index is.
    if (!counted(index)) {
      if (const auto byPieces = cellsByPieces(index)) return *byPieces;
    }
    if (const auto fromEnd = cellsFromEnd(index)) return *fromEnd;
    const std::int64_t k = index / checkpointStride;
    countCheckpoints(k);
    std::int64_t cells = checkpoints_[static_cast<std::size_t>(k)];
    for (std::int64_t i = k * checkpointStride; i < index; ++i) cells += cellWidth(i, cells);
    return cells;
  }();
  lastCellsAt_ = {index, found};
  return found;
}

std::optional<std::int64_t> LaidOutLine::knownCellsBefore(std::int64_t index) const {
  index = std::clamp<std::int64_t>(index, 0, length_);
  if (!windowed_) return cellsAt(index);
  const std::int64_t counted =
      (static_cast<std::int64_t>(checkpoints_.size()) - 1) * checkpointStride;
  if (index < counted + checkpointStride) return cellsAt(index);
  if (cells_ && length_ - index <= backwardLimit) return cellsAt(index);
  if (index == length_) return knownCells();
  return cellsByPieces(index);
}

double LaidOutLine::x(std::int64_t index) const {
  if (natural_) {
    return layout_->lineAt(0).cursorToX(
        static_cast<int>(std::clamp<std::int64_t>(index, 0, length_)));
  }
  return look_.charWidth * static_cast<double>(cellsAt(index));
}

double LaidOutLine::xUpTo(std::int64_t index, double limit) const {
  if (!windowed_ || !std::isfinite(limit)) return x(index);
  index = std::clamp<std::int64_t>(index, 0, length_);
  if (cells_ && (index == length_ || nearerTheEnd(index))) return x(index);
  // Counted by pieces, the index costs no count up to it.
  if (!counted(index) && key_.longText &&
      (index == length_ ? key_.longText->countedCells(tabWidth()).has_value()
                        : key_.longText->placeOfUnit(index, tabWidth()).has_value())) {
    return x(index);
  }
  const std::int64_t k = index / checkpointStride;
  const double cells = limit / look_.charWidth;
  // Checkpoints only grow: once one lies at or beyond the limit, so does
  // every index after it.
  while (static_cast<std::int64_t>(checkpoints_.size()) <= k &&
         static_cast<double>(checkpoints_.back()) < cells) {
    countCheckpoints(std::min(k, nextCount()));
  }
  if (static_cast<std::int64_t>(checkpoints_.size()) <= k) {
    return look_.charWidth * static_cast<double>(checkpoints_.back());
  }
  return x(index);
}

std::int64_t LaidOutLine::index(double x) const {
  if (!std::isfinite(x) || x <= 0) return 0;
  if (natural_) {
    return layout_->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
  }
  const double target = x / look_.charWidth;
  const auto cell = static_cast<std::int64_t>(std::floor(target));
  // Far into a long line whose pieces are counted, the piece holding the
  // cell is walked from its nearest mark.
  std::optional<std::pair<std::int64_t, std::int64_t>> from;  // index, cells before it
  if (cell > checkpoints_.back() && key_.longText) {
    if (const auto place = key_.longText->placeOfCell(cell, tabWidth())) {
      const PieceMarks& marks = marksOf(*place, place->end, cell);
      const auto it = std::upper_bound(marks.cells.begin(), marks.cells.end(), cell);
      const std::int64_t k = std::max<std::int64_t>(0, (it - marks.cells.begin()) - 1);
      from = {std::min(marks.start + k * checkpointStride, length_),
              marks.cells[static_cast<std::size_t>(k)]};
    }
  }
  // A point near the end of a line whose cells are known is found from the
  // end.
  if (!from && cells_ && cell > checkpoints_.back() && *cells_ - cell <= backwardLimit &&
      *cells_ - cell < cell - checkpoints_.back()) {
    if (const auto fromEnd = indexFromEnd(target)) return *fromEnd;
  }
  // Checkpoints are counted until one lies right of the target (or the
  // line ends), then the last one not right of it is taken and the rest
  // walked character by character; a character is hit up to its middle.
  if (!from) {
    const std::int64_t last = length_ / checkpointStride;
    while (checkpoints_.back() <= cell && static_cast<std::int64_t>(checkpoints_.size()) <= last) {
      countCheckpoints(nextCount());
    }
    const auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), cell);
    const std::int64_t k = std::max<std::int64_t>(0, (it - checkpoints_.begin()) - 1);
    from = {k * checkpointStride, checkpoints_[static_cast<std::size_t>(k)]};
  }
  auto [i, cells] = *from;
  while (i < length_) {
    const std::int64_t w = cellWidth(i, cells);
    if (w > 0 && target < static_cast<double>(cells) + static_cast<double>(w) / 2) {
      return i;
    }
    cells += w;
    ++i;
    // Never stop inside a surrogate pair or before a combining mark.
    while (i < length_ && cellWidth(i, cells) == 0) ++i;
  }
  return length_;
}

double LaidOutLine::width() const {
  if (natural_) return layout_->lineAt(0).naturalTextWidth();
  return look_.charWidth * static_cast<double>(totalCells());
}

std::unique_ptr<QTextLayout> LaidOutLine::naturalLayout() const {
  auto layout = std::make_unique<QTextLayout>(key_.text, look_.separatorFont);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->setFormats(formatsFor(key_, look_, 0, length_, nullptr));
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) line.setLineWidth(kUnboundedLineWidth);
  layout->endLayout();
  return layout;
}

std::unique_ptr<LaidOutLine::Window> LaidOutLine::windowOf(std::int64_t from, std::int64_t to,
                                                           LayoutCounters& counters) const {
  auto window = std::make_unique<Window>();
  window->from = from;
  window->to = to;
  window->cellsBefore = cellsAt(from);
  // A window starts at an arbitrary cell, so a layout's own tab stops
  // would be wrong there: tabs become the spaces they stand for, each a
  // unit of one cell.
  QString text;
  std::vector<int> shift;  // index in `text` of each source index
  std::vector<GridUnit> units;
  shift.reserve(static_cast<std::size_t>(to - from + 1));
  units.reserve(static_cast<std::size_t>(to - from));
  std::int64_t cells = window->cellsBefore;
  for (std::int64_t i = from; i < to; ++i) {
    const auto at = static_cast<int>(text.size());
    shift.push_back(at);
    const QChar c(unit(i));
    const std::int64_t w = cellWidth(i, cells);
    if (c == u'\t') {
      for (std::int64_t k = 0; k < w; ++k) units.push_back({at + static_cast<int>(k), 1});
      text.append(QString(static_cast<qsizetype>(w), u' '));
    } else {
      // A unit without cells (a mark, the low half of a pair) belongs to
      // the character before it.
      if (w > 0 || units.empty()) units.push_back({at, static_cast<int>(w)});
      text.append(c);
    }
    cells += w;
  }
  shift.push_back(static_cast<int>(text.size()));
  GridLayout laid = layOutOnGrid(text, units, formatsFor(key_, look_, from, to, &shift),
                                 look_.charWidth, *look_.advances);
  window->pieces = std::move(laid.pieces);
  counters.layoutsBuilt += laid.layoutsBuilt;
  ++counters.windowsBuilt;
  counters.charactersLaidOut += to - from;
  return window;
}

double LaidOutLine::xAfter(std::int64_t from, double fromX, std::int64_t to) const {
  from = std::clamp<std::int64_t>(from, 0, length_);
  to = std::clamp<std::int64_t>(to, 0, length_);
  if (natural_ || to < from || to - from > kWalkedAtMost) return x(to);
  std::int64_t cells = std::llround(fromX / look_.charWidth);
  for (std::int64_t i = from; i < to; ++i) cells += cellWidth(i, cells);
  return look_.charWidth * static_cast<double>(cells);
}

void LaidOutLine::draw(QPainter& painter, double originX, double baselineY, double clipLeft,
                       double clipRight, LayoutCounters& counters,
                       std::optional<std::pair<std::int64_t, std::int64_t>> units) const {
  if (natural_) {
    layout_->draw(&painter, QPointF(originX, baselineY - ascent_));
    return;
  }
  if (!(clipRight > clipLeft) || length_ == 0) return;
  const double cw = look_.charWidth;
  std::int64_t lo = 0;
  std::int64_t hi = length_;
  if (length_ > wholeWindow && units) {
    // Two units on each side, as two cells are below.
    lo = std::clamp<std::int64_t>(units->first - 2, 0, length_);
    hi = std::clamp<std::int64_t>(units->second + 2, 0, length_);
    if (hi <= lo) return;
  } else if (length_ > wholeWindow) {
    lo = index(clipLeft - originX - 2 * cw);
    hi = std::min(length_, index(clipRight - originX + 2 * cw) + 1);
    if (hi <= lo) return;
  }
  const auto drawWindow = [&](const Window& window) {
    counters.unitsDrawn += window.to - window.from;
    for (const GridPiece& piece : window.pieces) {
      piece.draw(painter, originX + cw * static_cast<double>(window.cellsBefore + piece.cells),
                 baselineY);
    }
  };
  if (length_ > wholeWindow && !units) {
    // A long line on one visual line is drawn from tiles of a fixed place
    // in it, only those the clip meets: every glyph of a layout drawn is
    // rendered, the clip aside, and a view full of long lines far from
    // their start rendered mostly glyphs it did not show. Tiles meet
    // without overlapping (a glyph drawn twice would be darker), and small
    // scrolls reuse them.
    std::int64_t k = lo / tileUnits;
    std::int64_t from = tileStart(k);
    while (from < hi) {
      const std::int64_t to = tileStart(++k);
      if (to <= from) continue;
      auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& window) {
        return window->from == from && window->to == to;
      });
      if (found == windows_.end()) {
        if (windows_.size() >= keptWindows) windows_.pop_back();
        windows_.insert(windows_.begin(), windowOf(from, to, counters));
      } else if (found != windows_.begin()) {
        std::rotate(windows_.begin(), found, found + 1);
      }
      drawWindow(*windows_.front());
      from = to;
    }
    return;
  }
  auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& window) {
    return window->from <= lo && hi <= window->to;
  });
  if (found == windows_.end()) {
    std::int64_t from = 0;
    std::int64_t to = length_;
    if (length_ > wholeWindow) {
      // A visual line of a wrapped line is a window of its own: one with
      // room around it would be drawn whole for each visual line it holds
      // (the clip hides the rest, but every glyph is still drawn).
      from = characterStart(lo);
      // End after a character: its marks and the low half of its pair go
      // with it.
      to = hi;
      while (to < length_ && unit(to) != u'\t' && cellWidth(to, 0) == 0) ++to;
    }
    if (windows_.size() >= keptWindows) windows_.pop_back();
    windows_.insert(windows_.begin(), windowOf(from, to, counters));
  } else if (found != windows_.begin()) {
    std::rotate(windows_.begin(), found, found + 1);
  }
  drawWindow(*windows_.front());
}

std::int64_t LaidOutLine::characterStart(std::int64_t index) const {
  index = std::clamp<std::int64_t>(index, 0, length_);
  while (index > 0 && index < length_ && unit(index) != u'\t' && cellWidth(index, 0) == 0) {
    --index;
  }
  return index;
}

std::int64_t LaidOutLine::tileStart(std::int64_t k) const {
  const std::int64_t at = k * tileUnits;
  if (at >= length_) return length_;
  if (at <= 0) return 0;
  // Between two characters the layout engine shapes each on its own (no
  // joining, conjunct or sequence forming one glyph across): a tile then
  // looks as the line laid out whole. Looked for within the tile, so that
  // tiles keep their order.
  const auto startsCharacter = [&](std::int64_t i) {
    return unit(i) == u'\t' || cellWidth(i, 0) > 0;
  };
  const auto alone = [&](std::int64_t i, bool before) {
    char32_t cp = unit(before ? i - 1 : i);
    if (before && QChar::isLowSurrogate(cp) && i >= 2 && QChar::isHighSurrogate(unit(i - 2))) {
      cp = QChar::surrogateToUcs4(unit(i - 2), static_cast<char16_t>(cp));
    } else if (!before && QChar::isHighSurrogate(cp) && i + 1 < length_ &&
               QChar::isLowSurrogate(unit(i + 1))) {
      cp = QChar::surrogateToUcs4(static_cast<char16_t>(cp), unit(i + 1));
    }
    return cp == U'\t' || keepsItsAdvance(cp);
  };
  for (std::int64_t i = at; i > at - tileUnits; --i) {
    if (startsCharacter(i) && alone(i, true) && alone(i, false)) return i;
  }
  // Else on a character of its own, unless its marks fill a tile.
  const std::int64_t start = characterStart(at);
  return start > at - tileUnits ? start : at;
}

int ClusterRun::take(char32_t cp) noexcept {
  const int cells = codePointCells(cp);
  if (cells > 0) {
    reset();
    return cells;
  }
  const bool own = piece();
  zeros = std::min(zeros + 1, clusterPiece);
  return own ? 1 : 0;
}

int ClusterRun::piecesAmong(int head) const noexcept {
  // The k-th of them (from 1) follows zeros + k − 1 zero-cell code points.
  head = std::clamp(head, 0, clusterPiece);
  const int first = std::max(zeros, lead ? clusterPiece - 1 : clusterPiece);
  return std::max(0, zeros + head - first);
}

ClusterRun ClusterRun::after(bool allZero, int head, int tail) const noexcept {
  if (allZero) return {std::min(zeros + head, clusterPiece), lead};
  return {std::min(tail, clusterPiece), true};
}

bool startsClusterPiece(QStringView text, std::int64_t index) {
  if (index <= 0 || index >= text.size() || text[index].unicode() < 0x300) return false;
  char32_t cp = text[index].unicode();
  if (QChar::isLowSurrogate(cp)) return false;
  if (QChar::isHighSurrogate(cp) && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
    cp = QChar::surrogateToUcs4(text[index].unicode(), text[index + 1].unicode());
  }
  return codePointCells(cp) == 0 &&
         clusterRunBefore([text](std::int64_t i) { return text[i].unicode(); }, index).piece();
}

std::int64_t cellsWithin(QStringView text, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, text.size());
  if (from >= to) return 0;
  std::int64_t cells = 0;
  // A low half counts nothing after its high half; the run of zero-cell
  // code points is looked for once, then carried on.
  std::int64_t i = from;
  if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) ++i;
  ClusterRun run = clusterRunBefore([text](std::int64_t k) { return text[k].unicode(); }, i);
  for (; i < to; ++i) {
    const char16_t u = text[i].unicode();
    if (u < 0x80) {
      ++cells;
      run.reset();
      continue;
    }
    char32_t cp = u;
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(u, text[i + 1].unicode());
      cells += run.take(cp);
      ++i;  // the low half counts nothing, even past `to`
      continue;
    }
    cells += run.take(cp);
  }
  return cells;
}

namespace {

// Decodes one UTF-8 sequence at `i`; ill-formed bytes read as U+FFFD, one
// byte each.
char32_t decode(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(extra) > s.size()) {
    i = s.size();
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::int64_t utf8Cells(std::string_view utf8, int tabWidth, std::int64_t* units,
                       ClusterRun* carried) noexcept {
  const std::int64_t tab = std::max(tabWidth, 1);
  ClusterRun run = carried ? *carried : ClusterRun{};
  std::int64_t columns = 0;
  // Characters, and those outside the first plane (two units each).
  std::int64_t characters = 0;
  std::int64_t astral = 0;
  std::size_t i = 0;
  // A block without a tab or a byte above ASCII is measured at once, in a
  // loop the compiler vectorises (a line of megabytes is measured on every
  // edit of it); other blocks character by character.
  constexpr std::size_t kBlock = 64;
  std::size_t slowUntil = 0;
  while (i < utf8.size()) {
    if (i >= slowUntil && utf8.size() - i >= kBlock) {
      // Eight bytes a word: none with its top bit set, none a tab.
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kTops = 0x8080808080808080ull;
      std::uint64_t flags = 0;
      for (std::size_t j = i; j < i + kBlock; j += 8) {
        std::uint64_t w;
        std::memcpy(&w, utf8.data() + j, 8);
        const std::uint64_t tabs = w ^ (kOnes * '\t');
        flags |= (w | ((tabs - kOnes) & ~tabs)) & kTops;
      }
      if (flags == 0) {
        columns += kBlock;
        characters += kBlock;
        i += kBlock;
        run.reset();
        continue;
      }
      slowUntil = i + kBlock;
    }
    // ASCII runs are the common case: one column a byte.
    const auto b = static_cast<unsigned char>(utf8[i]);
    ++characters;
    if (b < 0x80) {
      ++i;
      columns = b == '\t' ? (columns / tab + 1) * tab : columns + 1;
      run.reset();
      continue;
    }
    // CJK ideographs (U+4E00 to U+9FFF), the bulk of Chinese text, are two
    // columns each; other characters as the line is drawn.
    if (b >= 0xE4 && b <= 0xE9 && i + 2 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) & 0xC0) == 0x80) {
      const auto cp = static_cast<char32_t>(((b & 0x0F) << 12) |
                                            ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3F));
      if (cp >= 0x4E00) {
        columns += 2;
        i += 3;
        run.reset();
        continue;
      }
    }
    const char32_t cp = decode(utf8, i);
    astral += cp > 0xFFFF;
    columns += run.take(cp);
  }
  if (units) *units += characters + astral;
  if (carried) *carried = run;
  return columns;
}

int codePointCells(char32_t cp) noexcept {
  if (cp < 0x300) return 1;
  // CJK ideographs and Hangul syllables, the bulk of wide text: wide and
  // never marks, without asking for their properties.
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3)) return 2;
  if (cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0xFEFF) return 0;
  const auto category = u_charType(static_cast<UChar32>(cp));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) return 0;
  if (cp < 0x1100) return 1;
  const auto width = static_cast<UEastAsianWidth>(
      u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH));
  return (width == U_EA_WIDE || width == U_EA_FULLWIDTH) ? 2 : 1;
}

LineCache::LineCache(LineLook look) : look_(std::move(look)) {
  keepAdvances(std::exchange(look_.advances, nullptr));
  releaser_ = [this](std::vector<std::shared_ptr<const LaidOutLine>> lines) {
    if (queue_ == nullptr) queue_ = new LineReleaseQueue();
    queue_->add(std::move(lines));
  };
}

LineCache::~LineCache() {
  clear();
  if (queue_ != nullptr) queue_->orphan();
}

void LineCache::setLook(LineLook look) {
  std::shared_ptr<GridAdvances> measured = std::move(look_.advances);
  look_ = std::move(look);
  keepAdvances(std::move(measured));
  clear();
}

void LineCache::keepAdvances(std::shared_ptr<GridAdvances> measured) {
  // A new palette keeps the font: what was measured of it still holds.
  look_.advances = measured && measured->measures(look_.editorFont)
                       ? std::move(measured)
                       : std::make_shared<GridAdvances>(look_.editorFont);
}

void LineCache::setLimit(std::size_t limit) {
  limit_ = limit;
  evictDownTo(limit_);
  flushRetired();
}

void LineCache::clear() {
  seeds_ = {};
  lines_.clear();
  units_ = 0;
  longLines_ = 0;
  for (Entry& entry : order_) retired_.push_back(std::move(entry.line));
  order_.clear();
  flushRetired();
}

std::shared_ptr<const LaidOutLine> LineCache::line(LineKey key) {
  if (auto it = lines_.find(std::cref(key)); it != lines_.end()) {
    order_.splice(order_.begin(), order_, it->second);
    return it->second->line;
  }
  // Room for one more: the least recently used go, one at a time.
  evictDownTo(limit_ > 0 ? limit_ - 1 : 0);
  const auto units = static_cast<std::size_t>(key.length());
  if (isLong(key)) {
    const std::size_t kept = std::max(keptLongLines, shownLongLines_);
    for (auto it = order_.end();
         it != order_.begin() && longLines_ >= kept && units_ + units > unitBudget;) {
      --it;
      if (isLong(it->key)) it = drop(it);
    }
    ++longLines_;
  }
  LaidOutLine::Seed seed;
  for (const Seeded& seeded : seeds_) {
    if (key.longText ? key.longText == seeded.longText
                     : !seeded.text.isEmpty() && key.text.isSharedWith(seeded.text)) {
      seed = seeded.seed;
    }
  }
  auto laid = std::make_shared<const LaidOutLine>(key, look_, counters_, std::move(seed));
  units_ += units;
  order_.push_front(Entry{std::move(key), laid});
  lines_.emplace(std::cref(order_.front().key), order_.begin());
  return laid;
}

void LineCache::evictDownTo(std::size_t count) {
  while (lines_.size() > count && !order_.empty()) drop(std::prev(order_.end()));
}

void LineCache::seed(const QString& text, LaidOutLine::Seed seed) {
  if (isLong(text)) addSeed(Seeded{text, nullptr, std::move(seed)});
}

void LineCache::seed(std::shared_ptr<const LongText> text, LaidOutLine::Seed seed) {
  if (text) addSeed(Seeded{QString(), std::move(text), std::move(seed)});
}

void LineCache::addSeed(Seeded seeded) {
  for (Seeded& old : seeds_) {
    if (seeded.longText ? old.longText == seeded.longText : old.text.isSharedWith(seeded.text)) {
      old = {};
    }
  }
  std::ranges::rotate(seeds_, seeds_.end() - 1);
  seeds_.front() = std::move(seeded);
}

void LineCache::forget(const LongText& text) {
  for (Seeded& seeded : seeds_) {
    if (seeded.longText.get() == &text) seeded = {};
  }
  for (auto it = order_.begin(); it != order_.end();) {
    it = it->key.longText.get() == &text ? drop(it) : std::next(it);
  }
}

void LineCache::forget(const QString& text) {
  if (text.isEmpty()) return;
  for (Seeded& seeded : seeds_) {
    if (text.isSharedWith(seeded.text)) seeded = {};
  }
  for (auto it = order_.begin(); it != order_.end();) {
    it = it->key.text.isSharedWith(text) ? drop(it) : std::next(it);
  }
}

LineCache::Order::iterator LineCache::drop(Order::iterator entry) {
  lines_.erase(std::cref(entry->key));
  units_ -= static_cast<std::size_t>(entry->key.length());
  const bool wasLong = isLong(entry->key);
  if (wasLong) --longLines_;
  std::shared_ptr<const LaidOutLine> line = std::move(entry->line);
  const auto next = order_.erase(entry);
  retired_.push_back(std::move(line));
  // A long line may hold megabytes: it does not wait for a batch to fill.
  if (wasLong || retired_.size() >= kReleaseBatch) flushRetired();
  return next;
}

void LineCache::flushRetired() {
  if (retired_.empty()) return;
  std::vector<std::shared_ptr<const LaidOutLine>> batch;
  batch.swap(retired_);
  if (releaser_) releaser_(std::move(batch));
}

std::shared_ptr<const LaidOutLine> LineCache::glyph(QChar c, std::uint8_t style) {
  // The ten digits are used on every paint, so they stay among the most
  // recently used and are laid out once.
  return line(LineKey{QString(c), style, {}});
}

void LineCache::drawNumber(QPainter& painter, std::int64_t number, std::uint8_t style,
                           double right, double baselineY, double clipLeft, double clipRight) {
  std::vector<std::shared_ptr<const LaidOutLine>> glyphs;
  double x = right;
  for (const QChar c : QString::number(number)) {
    glyphs.push_back(glyph(c, style));
    x -= glyphs.back()->width();
  }
  for (const auto& g : glyphs) {
    g->draw(painter, x, baselineY, clipLeft, clipRight, counters_);
    x += g->width();
  }
}

double gutterWidth(std::int64_t lineCount, double charWidth) noexcept {
  int digits = 1;
  for (std::int64_t n = std::max<std::int64_t>(lineCount, 0); n >= 10; n /= 10) ++digits;
  return std::ceil(charWidth * std::max(3, digits) + 14);
}

}  // namespace tarvel::views
