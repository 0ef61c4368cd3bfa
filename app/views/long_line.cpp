#include "app/views/long_line.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "app/views/line_layout.h"

namespace tarvel::views {
namespace {

// UTF-16 units of well-formed UTF-8: one a character, two for one of four
// bytes. Eight bytes at a time, in a loop the compiler vectorises.
std::int64_t utf16Units(std::string_view bytes) {
  constexpr std::uint64_t kTops = 0x8080808080808080ull;
  std::int64_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    // Continuation bytes are 10xxxxxx: top bit set, next clear.
    const std::uint64_t continuation = w & ~(w << 1) & kTops;
    // Leads of four bytes are 11110xxx.
    const std::uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & ~(w << 4) & kTops;
    // One bit a byte: the byte sums gather in the top byte.
    constexpr std::uint64_t kBytes = 0x0101010101010101ull;
    units += 8 - static_cast<std::int64_t>(((continuation >> 7) * kBytes) >> 56) +
             static_cast<std::int64_t>(((four >> 7) * kBytes) >> 56);
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return units;
}

bool splitsPair(QStringView text, qsizetype at) {
  return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() &&
         text[at].isLowSurrogate();
}

// The bytes of the next piece cut off `rest`: about a piece's worth, never
// within a character.
std::size_t cutLength(std::string_view rest) {
  std::size_t n = std::min<std::size_t>(rest.size(), LongText::pieceBytes);
  while (n < rest.size() && n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The zero-cell code points at the start and at the end of a text whose
// code points `next` and `previous` read (each none at the text's end), up
// to `clusterPiece` each, and whether it holds no other.
template <class Next, class Previous>
void zeroEnds(LongText::PieceCount& count, Next next, Previous previous) {
  const auto zero = [](char32_t cp) { return cp != U'\t' && codePointCells(cp) == 0; };
  std::optional<char32_t> cp;
  while (count.head < clusterPiece && (cp = next()) && zero(*cp)) ++count.head;
  count.allZero = !cp;
  if (count.allZero) {
    count.tail = count.head;
    return;
  }
  while (count.tail < clusterPiece && (cp = previous()) && zero(*cp)) ++count.tail;
}

void zeroEnds(LongText::PieceCount& count, QStringView units) {
  qsizetype front = 0;
  qsizetype back = units.size();
  const auto next = [&]() -> std::optional<char32_t> {
    if (front >= units.size()) return std::nullopt;
    const char32_t u = units[front++].unicode();
    if (QChar::isHighSurrogate(u) && front < units.size() && units[front].isLowSurrogate()) {
      return QChar::surrogateToUcs4(static_cast<char16_t>(u), units[front++].unicode());
    }
    return u;
  };
  const auto previous = [&]() -> std::optional<char32_t> {
    if (back <= 0) return std::nullopt;
    const char32_t u = units[--back].unicode();
    if (QChar::isLowSurrogate(u) && back > 0 && units[back - 1].isHighSurrogate()) {
      return QChar::surrogateToUcs4(units[--back].unicode(), static_cast<char16_t>(u));
    }
    return u;
  };
  zeroEnds(count, next, previous);
}

// A code point of well-formed UTF-8 (as a buffer keeps it) read forwards
// from `at` or backwards from `end`.
char32_t decodeAt(std::string_view bytes, std::size_t& at) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  const char32_t lead = b(at);
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  n = std::min(n, bytes.size() - at);
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(at + k) & 0x3F);
  at += n;
  return cp;
}

char32_t decodeBefore(std::string_view bytes, std::size_t& end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t at = start;
  const char32_t cp = decodeAt(bytes.substr(0, end), at);
  end = start;
  return cp;
}

void zeroEnds(LongText::PieceCount& count, std::string_view bytes) {
  std::size_t front = 0;
  std::size_t back = bytes.size();
  zeroEnds(
      count,
      [&]() -> std::optional<char32_t> {
        if (front >= bytes.size()) return std::nullopt;
        return decodeAt(bytes, front);
      },
      [&]() -> std::optional<char32_t> {
        if (back == 0) return std::nullopt;
        return decodeBefore(bytes, back);
      });
}

// The cells of units from a tab stop on, tabs at `tab`, after `run`.
std::int64_t cellsFromStop(QStringView units, std::int64_t tab, ClusterRun run) {
  std::int64_t cells = 0;
  for (qsizetype i = 0; i < units.size(); ++i) {
    const char16_t u = units[i].unicode();
    if (u == u'\t') {
      cells = (cells / tab + 1) * tab;
      run.reset();
    } else if (QChar::isHighSurrogate(u) && i + 1 < units.size() && units[i + 1].isLowSurrogate()) {
      cells += run.take(QChar::surrogateToUcs4(u, units[i + 1].unicode()));
      ++i;
    } else {
      cells += run.take(u);
    }
  }
  return cells;
}

LongText::PieceCount countUnits(QStringView units, int tab) {
  LongText::PieceCount count;
  count.units = units.size();
  const qsizetype firstTab = units.indexOf(u'\t');
  const qsizetype plain = firstTab < 0 ? units.size() : firstTab;
  // Marked at characters' starts: never between the halves of a pair.
  for (qsizetype at = 0; at < plain;) {
    qsizetype end = std::min<qsizetype>(plain, at + LongText::markBytes);
    if (splitsPair(units, end)) --end;
    if (at > 0) count.marks.push_back({at, count.cells});
    count.cells += cellsWithin(units, at, end);
    at = end;
  }
  if (firstTab >= 0) {
    const ClusterRun run = clusterRunBefore(
        [units](std::int64_t i) { return units[i].unicode(); }, firstTab);
    count.fromTab = cellsFromStop(units.sliced(firstTab), tab, run);
  }
  zeroEnds(count, units);
  return count;
}

}  // namespace

struct LongText::Piece {
  std::int64_t length = 0;
  std::string_view bytes;  // until converted
  // Keeps the bytes until converted: a line joined to another holds pieces
  // of both.
  std::shared_ptr<const void> owner;
  QString units;
  bool converted = false;
  // Where its count lands, and its place in that count; none for a piece an
  // edit made, which is counted from its units when asked (`own`, tabs at
  // `ownTab`).
  std::shared_ptr<Index> index;
  std::size_t ordinal = 0;
  std::optional<PieceCount> own;
  int ownTab = 0;
};

std::int64_t LongText::cellsAfter(std::int64_t cells, ClusterRun& run, const PieceCount& count,
                                  int tabWidth) noexcept {
  const std::int64_t tab = std::max(tabWidth, 1);
  // The piece was counted as if it started the line: its first zero-cell
  // code points may be pieces of their own after the run before it.
  const std::int64_t at = cells + count.cells + run.piecesAmong(count.head);
  run = run.after(count.allZero, count.head, count.tail);
  // A tab goes to the next stop, and what follows counts from there.
  return count.fromTab < 0 ? at : at / tab * tab + count.fromTab;
}

std::int64_t LongText::Counts::cells() const noexcept {
  std::int64_t cells = 0;
  ClusterRun run;
  for (const PieceCount& count : pieces) cells = cellsAfter(cells, run, count, tabWidth);
  return cells;
}

bool LongText::Counts::tabs() const noexcept {
  return std::ranges::any_of(pieces, [](const PieceCount& count) { return count.fromTab >= 0; });
}

std::optional<LongText::Counts> LongText::countPieces(std::string_view utf8, int tabWidth,
                                                      const api::CancelToken* cancel,
                                                      std::size_t atLeast) {
  Counts counts;
  counts.tabWidth = std::max(tabWidth, 1);
  const std::size_t size = utf8.size();
  while (!utf8.empty() && size - utf8.size() < atLeast) {
    if (cancel && cancel->isCancelled()) return std::nullopt;
    const std::string_view bytes = utf8.substr(0, cutLength(utf8));
    utf8.remove_prefix(bytes.size());
    PieceCount count;
    count.bytes = static_cast<std::int64_t>(bytes.size());
    // Units and cells in one pass over the bytes, marked at characters'
    // starts, as if the piece started the line.
    const std::size_t firstTab = bytes.find('\t');
    const std::string_view plain = bytes.substr(0, firstTab);
    ClusterRun run;
    for (std::string_view rest = plain; !rest.empty();) {
      std::size_t n = std::min<std::size_t>(rest.size(), LongText::markBytes);
      while (n < rest.size() && n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
      if (rest.size() < plain.size()) count.marks.push_back({count.units, count.cells});
      count.cells += utf8Cells(rest.substr(0, n), counts.tabWidth, &count.units, &run);
      rest.remove_prefix(n);
    }
    if (firstTab != std::string_view::npos) {
      count.fromTab = utf8Cells(bytes.substr(firstTab), counts.tabWidth, &count.units, &run);
    }
    zeroEnds(count, bytes);
    counts.pieces.push_back(count);
  }
  return counts;
}

std::optional<LongText::Counts> LongText::countPieces(const std::vector<QString>& pieces,
                                                      int tabWidth,
                                                      const api::CancelToken* cancel) {
  Counts counts;
  counts.tabWidth = std::max(tabWidth, 1);
  for (const QString& units : pieces) {
    if (cancel && cancel->isCancelled()) return std::nullopt;
    counts.pieces.push_back(countUnits(units, counts.tabWidth));
  }
  return counts;
}

LongText::LongText(std::shared_ptr<const void> owner, std::string_view utf8, std::int64_t length,
                   std::shared_ptr<Tally> tally, std::shared_ptr<Index> index)
    : length_(length),
      owner_(std::move(owner)),
      tally_(std::move(tally)),
      rest_(utf8),
      index_(std::move(index)) {
  if (!tally_) tally_ = std::make_shared<Tally>();
  if (!index_) index_ = std::make_shared<Index>();
}

LongText::LongText(QStringView units, std::shared_ptr<Tally> tally, std::shared_ptr<Index> index)
    : length_(units.size()), tally_(std::move(tally)), index_(std::move(index)) {
  if (!tally_) tally_ = std::make_shared<Tally>();
  if (!index_) index_ = std::make_shared<Index>();
  addPieces(units, pieces_);
  for (const auto& piece : pieces_) {
    piece->index = index_;
    piece->ordinal = restOrdinal_++;
    starts_.push_back(starts_.back() + piece->length);
  }
}

std::vector<QString> LongText::pieceUnits() const {
  std::vector<QString> out;
  out.reserve(pieces_.size());
  for (const auto& piece : pieces_) out.push_back(piece->converted ? piece->units : QString());
  return out;
}

LongText::~LongText() = default;

void LongText::addPieces(QStringView units, std::vector<std::shared_ptr<Piece>>& into) const {
  while (!units.empty()) {
    qsizetype n = std::min<qsizetype>(units.size(), pieceBytes);
    if (splitsPair(units, n)) --n;
    auto piece = std::make_shared<Piece>();
    piece->length = n;
    piece->units = units.first(n).toString();
    piece->converted = true;
    into.push_back(std::move(piece));
    units = units.sliced(n);
  }
}

void LongText::countTo(std::int64_t index) const {
  const Counts* counts = index_ ? index_->counts() : nullptr;
  while (starts_.back() <= index && !rest_.empty()) {
    const std::size_t n = cutLength(rest_);
    auto piece = std::make_shared<Piece>();
    piece->bytes = rest_.substr(0, n);
    piece->owner = owner_;
    piece->index = index_;
    piece->ordinal = restOrdinal_++;
    // The units of a piece counted off the main thread are not counted again.
    if (counts && piece->ordinal < counts->pieces.size() &&
        counts->pieces[piece->ordinal].bytes == static_cast<std::int64_t>(n)) {
      piece->length = counts->pieces[piece->ordinal].units;
    } else {
      piece->length = utf16Units(piece->bytes);
      tally_->bytesCounted += static_cast<std::int64_t>(n);
    }
    rest_.remove_prefix(n);
    starts_.push_back(starts_.back() + piece->length);
    pieces_.push_back(std::move(piece));
  }
}

std::size_t LongText::pieceAt(std::int64_t index) const {
  index = std::clamp<std::int64_t>(index, 0, std::max<std::int64_t>(length_ - 1, 0));
  countTo(index);
  if (last_ + 1 < starts_.size() && starts_[last_] <= index && index < starts_[last_ + 1]) {
    return last_;
  }
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
  last_ = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - starts_.begin() - 1, 0)),
                                pieces_.empty() ? 0 : pieces_.size() - 1);
  return last_;
}

const QString& LongText::units(std::size_t k) const {
  Piece& piece = *pieces_[k];
  if (!piece.converted) {
    piece.units = QString::fromUtf8(piece.bytes.data(), static_cast<qsizetype>(piece.bytes.size()));
    piece.converted = true;
    piece.bytes = {};
    piece.owner = nullptr;
    tally_->unitsConverted += piece.units.size();
  }
  return piece.units;
}

char16_t LongText::at(std::int64_t index) const {
  const std::size_t k = pieceAt(index);
  return units(k).at(index - starts_[k]).unicode();
}

QStringView LongText::view(std::int64_t from, std::int64_t to, QString& scratch) const {
  from = std::clamp<std::int64_t>(from, 0, length_);
  to = std::clamp<std::int64_t>(to, from, length_);
  if (from == to) return {};
  const std::size_t k = pieceAt(from);
  if (to <= starts_[k + 1]) return QStringView(units(k)).sliced(from - starts_[k], to - from);
  scratch = mid(from, to);
  return scratch;
}

bool LongText::isPlainAscii(std::int64_t from, std::int64_t to) const {
  if (from < 0 || to > length_ || to <= from) return false;
  while (from < to) {
    const std::size_t k = pieceAt(from);
    const Piece& piece = *pieces_[k];
    const std::int64_t end = std::min(to, starts_[k + 1]);
    const auto at = static_cast<std::size_t>(from - starts_[k]);
    const auto n = static_cast<std::size_t>(end - from);
    if (piece.converted) {
      // Units already converted are read as they are (a stretch crossing
      // into a piece not yet converted converts nothing more).
      for (const QChar c : QStringView(piece.units).sliced(at, n)) {
        if (c.unicode() >= 0x80 || c == u'\t') return false;
      }
    } else {
      // As many units as bytes: no character of several bytes.
      if (static_cast<std::int64_t>(piece.bytes.size()) != piece.length) return false;
      if (piece.bytes.substr(at, n).find('\t') != std::string_view::npos) return false;
    }
    from = end;
  }
  return true;
}

std::optional<std::int64_t> LongText::cellsFromBytes(BytesWalk& walk, std::int64_t from,
                                                     std::int64_t to) const {
  if (from < 0 || to > length_ || to < from) return std::nullopt;
  // Going on where the last walk ended, or past the low half of a pair
  // whose high half it counted.
  if (walk.unit != from && walk.unit != from + 1) {
    const std::size_t k = pieceAt(from);
    if (starts_[k] != from && !pieces_[k]->converted) {
      walk = {};
      return std::nullopt;
    }
    walk = {from, k, 0, runBefore(from)};
  }
  const auto fail = [&walk] {
    walk = {};
    return std::nullopt;
  };
  std::int64_t cells = 0;
  while (walk.unit < to) {
    if (walk.piece >= pieces_.size()) countTo(walk.unit);
    if (walk.piece >= pieces_.size()) return fail();
    const Piece& piece = *pieces_[walk.piece];
    if (piece.converted) {
      // Units converted already are read as they are.
      const std::int64_t start = starts_[walk.piece];
      const std::int64_t end = std::min(to, start + piece.length);
      const QStringView units(piece.units);
      for (std::int64_t i = walk.unit - start; i < end - start; ++i) {
        const QChar c = units[i];
        if (c == u'\t') return fail();
        if (c.isHighSurrogate()) {
          if (i + 1 >= units.size() || !units[i + 1].isLowSurrogate()) return fail();
          cells += walk.run.take(QChar::surrogateToUcs4(c, units[i + 1]));
        } else if (c.isLowSurrogate()) {
          if (i == 0 || !units[i - 1].isHighSurrogate()) return fail();
        } else {
          cells += walk.run.take(c.unicode());
        }
      }
      walk.unit = end;
      if (end == start + piece.length) {
        ++walk.piece;
        walk.byte = 0;
      }
      continue;
    }
    const std::string_view bytes = piece.bytes;
    if (walk.byte >= bytes.size()) {
      ++walk.piece;
      walk.byte = 0;
      continue;
    }
    std::size_t next = walk.byte;
    const char32_t cp = decodeAt(bytes, next);
    if (cp == U'\t') return fail();
    // A pair's cells are its high half's.
    cells += walk.run.take(cp);
    walk.unit += cp > 0xFFFF ? 2 : 1;
    walk.byte = next;
  }
  return cells;
}

ClusterRun LongText::runBefore(std::int64_t index) const {
  index = std::clamp<std::int64_t>(index, 0, length_);
  if (index == 0) return {};
  std::size_t k = pieceAt(index - 1);
  // Inside a pair (pieces never split one, so inside this piece): the run
  // takes the pair in.
  if (index < starts_[k + 1] && QChar::isLowSurrogate(units(k)[index - starts_[k]].unicode()) &&
      QChar::isHighSurrogate(units(k)[index - 1 - starts_[k]].unicode())) {
    ++index;
  }
  // Within the piece holding the unit before: its units from there, or its
  // bytes from its end.
  std::int64_t at = index - starts_[k];
  if (at < pieces_[k]->length) units(k);
  ClusterRun run;
  for (;;) {
    const Piece& piece = *pieces_[k];
    if (piece.converted) {
      const QStringView text(piece.units);
      run = clusterRunBefore([text](std::int64_t i) { return text[i].unicode(); }, at, run);
    } else {
      for (std::size_t end = piece.bytes.size(); end > 0 && !run.lead;) {
        run.takeBefore(decodeBefore(piece.bytes, end));
      }
    }
    if (run.lead || k == 0) return run;
    --k;
    at = pieces_[k]->length;
  }
}

QString LongText::mid(std::int64_t from, std::int64_t to) const {
  from = std::clamp<std::int64_t>(from, 0, length_);
  to = std::clamp<std::int64_t>(to, from, length_);
  QString out;
  out.reserve(to - from);
  while (from < to) {
    const std::size_t k = pieceAt(from);
    const std::int64_t end = std::min(to, starts_[k + 1]);
    out.append(QStringView(units(k)).sliced(from - starts_[k], end - from));
    from = end;
  }
  return out;
}

QString LongText::toString() const {
  ++tally_->wholeCopies;
  return mid(0, length_);
}

std::shared_ptr<const LongText> LongText::replaced(std::int64_t from, std::int64_t to,
                                                   QStringView inserted) const {
  from = std::clamp<std::int64_t>(from, 0, length_);
  to = std::clamp<std::int64_t>(to, from, length_);
  return joined(from, inserted, *this, to);
}

std::shared_ptr<const LongText> LongText::joined(std::int64_t from, QStringView inserted,
                                                 const LongText& after,
                                                 std::int64_t afterFrom) const {
  from = std::clamp<std::int64_t>(from, 0, length_);
  afterFrom = std::clamp<std::int64_t>(afterFrom, 0, after.length_);
  std::shared_ptr<LongText> next(new LongText());
  next->tally_ = tally_;
  next->length_ = from + inserted.size() + (after.length_ - afterFrom);
  // The piece this text's part ends in and the one the other's starts in
  // are made anew around the inserted units; the pieces before and after
  // them are shared.
  QStringView head;
  if (length_ > 0) {
    const std::size_t a = pieceAt(from);
    head = QStringView(units(a)).first(from - starts_[a]);
    next->pieces_.assign(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(a));
  }
  QStringView tail;
  std::size_t b = 0;
  if (after.length_ > 0) {
    // The piece holding the unit before: an end at a piece's end makes the
    // next piece anew for nothing.
    b = after.pieceAt(std::max<std::int64_t>(afterFrom - 1, 0));
    tail = QStringView(after.units(b))
               .sliced(std::min<std::int64_t>(afterFrom - after.starts_[b], after.pieces_[b]->length));
  }
  QString merged;
  merged.reserve(head.size() + inserted.size() + tail.size());
  merged.append(head).append(inserted).append(tail);
  tally_->unitsRebuilt += merged.size();
  if (merged.size() <= 2 * pieceBytes) {
    if (!merged.isEmpty()) {
      auto piece = std::make_shared<Piece>();
      piece->length = merged.size();
      piece->units = std::move(merged);
      piece->converted = true;
      next->pieces_.push_back(std::move(piece));
    }
  } else {
    addPieces(merged, next->pieces_);
  }
  if (after.length_ > 0) {
    next->pieces_.insert(next->pieces_.end(),
                         after.pieces_.begin() + static_cast<std::ptrdiff_t>(b) + 1,
                         after.pieces_.end());
    // What the other text has not cut into pieces yet stays its bytes.
    next->rest_ = after.rest_;
    next->owner_ = after.owner_;
    next->index_ = after.index_;
    next->restOrdinal_ = after.restOrdinal_;
  }
  next->starts_.reserve(next->pieces_.size() + 1);
  for (const auto& piece : next->pieces_) next->starts_.push_back(next->starts_.back() + piece->length);
  return next;
}

bool LongText::reaches(std::int64_t index) const {
  if (index < starts_.back() || rest_.empty() || (index_ && index_->landed())) return true;
  // A unit takes at most three bytes.
  return index - starts_.back() < 4 * pieceBytes ||
         static_cast<std::int64_t>(rest_.size()) < 12 * pieceBytes;
}

const LongText::PieceCount* LongText::countOf(Piece& piece, int tabWidth) const {
  if (piece.index) {
    const Counts* counts = piece.index->counts();
    if (!counts || piece.ordinal >= counts->pieces.size()) return nullptr;
    const PieceCount& count = counts->pieces[piece.ordinal];
    if (count.units != piece.length || (count.fromTab >= 0 && counts->tabWidth != tabWidth)) {
      return nullptr;
    }
    return &count;
  }
  if (!piece.converted) return nullptr;
  // A piece an edit made, of a piece or two: counted here once.
  if (!piece.own || piece.ownTab != tabWidth) {
    piece.own = countUnits(piece.units, tabWidth);
    piece.ownTab = tabWidth;
  }
  return &*piece.own;
}

bool LongText::cutFromCounts() const {
  if (rest_.empty()) return true;
  if (!index_ || !index_->landed()) return false;
  countTo(length_);
  return true;
}

bool LongText::foldTo(std::size_t k, int tabWidth) const {
  if (foldTab_ != tabWidth) {
    cellStarts_.assign(1, 0);
    runStarts_.assign(1, ClusterRun{});
    foldTab_ = tabWidth;
  }
  while (cellStarts_.size() <= k) {
    const std::size_t j = cellStarts_.size() - 1;
    if (j >= pieces_.size()) return false;
    const PieceCount* count = countOf(*pieces_[j], tabWidth);
    if (!count) return false;
    ClusterRun run = runStarts_.back();
    cellStarts_.push_back(cellsAfter(cellStarts_.back(), run, *count, tabWidth));
    runStarts_.push_back(run);
  }
  return true;
}

std::optional<LongText::Place> LongText::placeOfUnit(std::int64_t index, int tabWidth) const {
  tabWidth = std::max(tabWidth, 1);
  if (length_ == 0) return std::nullopt;
  index = std::clamp<std::int64_t>(index, 0, length_ - 1);
  if (index >= starts_.back() && !rest_.empty() && !(index_ && index_->landed())) {
    return std::nullopt;
  }
  const std::size_t k = pieceAt(index);
  if (!foldTo(k, tabWidth)) return std::nullopt;
  return within(k, tabWidth, [&](const Mark& mark) { return starts_[k] + mark.units <= index; });
}

std::optional<LongText::Place> LongText::placeOfCell(std::int64_t cell, int tabWidth) const {
  tabWidth = std::max(tabWidth, 1);
  if (length_ == 0 || !cutFromCounts() || !foldTo(pieces_.size(), tabWidth)) return std::nullopt;
  const auto pieces = cellStarts_.begin() + static_cast<std::ptrdiff_t>(pieces_.size());
  const auto after = std::upper_bound(cellStarts_.begin(), pieces, cell);
  const auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - cellStarts_.begin() - 1, 0));
  return within(k, tabWidth, [&](const Mark& mark) { return cellStarts_[k] + mark.cells <= cell; });
}

LongText::Place LongText::within(std::size_t k, int tabWidth,
                                 const std::function<bool(const Mark&)>& before) const {
  Place place{starts_[k], starts_[k + 1], cellStarts_[k]};
  const PieceCount* count = countOf(*pieces_[k], tabWidth);
  if (!count || count->marks.empty()) return place;
  const auto& marks = count->marks;
  const auto after = std::partition_point(marks.begin(), marks.end(), before);
  if (after != marks.begin()) {
    // Past the piece's first zero-cell code points, which may count
    // otherwise than the piece's count has them (see cellsAfter).
    place.start = starts_[k] + std::prev(after)->units;
    place.cells = cellStarts_[k] + std::prev(after)->cells + runStarts_[k].piecesAmong(count->head);
  }
  if (after != marks.end()) place.end = starts_[k] + after->units;
  return place;
}

std::optional<std::int64_t> LongText::countedCells(int tabWidth) const {
  tabWidth = std::max(tabWidth, 1);
  if (!cutFromCounts() || !foldTo(pieces_.size(), tabWidth)) return std::nullopt;
  return cellStarts_[pieces_.size()];
}

namespace {

// The cells of the units [from, to) of a long line without tabs, each
// counted with the units it depends on as cellsWithin counts it.
std::int64_t cellsOf(const LongText& text, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, text.size());
  if (to <= from) return 0;
  const std::int64_t lo = std::max<std::int64_t>(from - cellsContext, 0);
  const std::int64_t hi = std::min(to + 1, text.size());
  QString scratch;
  const QStringView around = text.view(lo, hi, scratch);
  return cellsWithin(around, from - lo, to - lo);
}

}  // namespace

void editLongLine(LongLineText& line, LineCache& cache, std::int64_t from, std::int64_t to,
                  QStringView inserted) {
  const LongText& old = *line.text;
  const std::int64_t length = old.size();
  from = std::clamp<std::int64_t>(from, 0, length);
  to = std::clamp<std::int64_t>(to, from, length);
  // The cells before a checkpoint depend on the unit after it too (the
  // high half of a pair counts the pair): those before the unit ahead of
  // the edit hold for the new text.
  std::vector<std::int64_t> checkpoints;
  std::optional<std::int64_t> cells = line.cells;
  if (line.laid) {
    checkpoints = line.laid->checkpointsUpTo(from - 1);
    if (!cells && !line.tabs) cells = line.laid->knownCells();
  }
  line.laid = nullptr;
  cache.forget(old);
  const bool tabs = line.tabs || inserted.contains(u'\t');
  // Without tabs a unit's cells depend on the unit after it and the few
  // before it only: the count changes over the edit, the unit before it and
  // those it may end or start a run of zero-cell code points for.
  const std::int64_t before = std::max<std::int64_t>(from - 1, 0);
  if (cells && !tabs) *cells -= cellsOf(old, before, to + cellsContext + 1);
  std::shared_ptr<const LongText> next = old.replaced(from, to, inserted);
  if (cells && !tabs) *cells += cellsOf(*next, before, from + inserted.size() + cellsContext + 1);
  line.text = std::move(next);
  line.tabs = tabs;
  line.cells = tabs ? std::nullopt : cells;
  cache.seed(line.text, {std::move(checkpoints), line.cells});
}

void letGoOfLongLine(LongLineText& line, LineCache& cache) {
  line.laid = nullptr;
  if (line.text) cache.forget(*line.text);
}

namespace {

// A line this short is counted whole where its cells are asked for.
constexpr std::int64_t kCountedWhole = LongText::pieceBytes;

// The cells before `index` of a line without tabs, where what was counted
// of it tells them (or it is short enough to count); none otherwise.
std::optional<std::int64_t> cellsBefore(const LongLineText& line, std::int64_t index) {
  if (line.tabs) return std::nullopt;
  index = std::clamp<std::int64_t>(index, 0, line.text->size());
  if (index == 0) return 0;
  if (index == line.text->size() && line.cells) return line.cells;
  if (line.laid) return line.laid->knownCellsBefore(index);
  if (line.text->size() <= kCountedWhole) return cellsOf(*line.text, 0, index);
  return std::nullopt;
}

// A part of the line a join leaves that no known text held, with its cells
// when it is short enough to read.
LongLineText partOf(std::shared_ptr<const LongText> text) {
  LongLineText part{std::move(text), nullptr, std::nullopt, true};
  if (part.text->size() <= kCountedWhole) {
    const QString units = part.text->mid(0, part.text->size());
    part.tabs = units.contains(u'\t');
    if (!part.tabs) part.cells = cellsWithin(units, 0, units.size());
  }
  return part;
}

// The line `text`, which is the units of `a` before `from`, `inserted`, and
// the units of `b` from `to` on (either line none: nothing of it), with
// what is known of its columns: the checkpoints of `a` before the edit and,
// without tabs, its cells in all from those of both lines around the edit
// (a unit's cells depend on the unit after it and a few before it only).
LongLineText carried(const LongLineText* a, std::int64_t from, QStringView inserted,
                     const LongLineText* b, std::int64_t to, std::shared_ptr<const LongText> text,
                     LineCache& cache) {
  LongLineText out{std::move(text), nullptr, std::nullopt,
                   (a && a->tabs) || (b && b->tabs) || inserted.contains(u'\t')};
  if (!a) from = 0;
  if (!b) to = 0;
  std::vector<std::int64_t> checkpoints;
  if (a && a->laid) checkpoints = a->laid->checkpointsUpTo(from - 1);
  if (!out.tabs) {
    const std::int64_t p = std::max<std::int64_t>(from - 1, 0);
    const std::int64_t q = b ? std::min(to + cellsContext + 1, b->text->size()) : 0;
    const std::optional<std::int64_t> before = a ? cellsBefore(*a, p) : 0;
    std::optional<std::int64_t> after = 0;
    if (b) {
      const std::optional<std::int64_t> all = cellsBefore(*b, b->text->size());
      // Counted as far as the unit after the edit, the rest read here.
      const std::int64_t next = std::min(to + 1, b->text->size());
      const std::optional<std::int64_t> upTo = cellsBefore(*b, next);
      after = all && upTo ? std::optional(*all - *upTo - cellsOf(*b->text, next, q)) : std::nullopt;
    }
    if (before && after) {
      out.cells = *before + cellsOf(*out.text, p, from + inserted.size() + (q - to)) + *after;
    }
  }
  if (!checkpoints.empty() || out.cells) cache.seed(out.text, {std::move(checkpoints), out.cells});
  return out;
}

}  // namespace

EditedLongLines editLongLines(LongLineText* head, LongLineText* tail, LineCache& cache,
                              const LongLinesEdit& edit, const NewLineUnits& newLine) {
  EditedLongLines out;
  if (!head && !tail) return out;
  const bool oneLine = head == tail;
  const std::int64_t from =
      head ? std::clamp<std::int64_t>(edit.from, 0, head->text->size()) : edit.from;
  const std::int64_t to =
      tail ? std::clamp<std::int64_t>(edit.to, oneLine ? from : 0, tail->text->size()) : edit.to;
  if (edit.lines <= 1 && oneLine) {
    editLongLine(*head, cache, from, to, edit.first);
    out.first = std::move(*head);
    return out;
  }
  if (edit.lines <= 1) {
    // A join: the head's start, the text, the tail's end; a side no known
    // text holds is read from the new line.
    std::optional<LongLineText> part;
    const LongLineText* a = head;
    const LongLineText* b = tail;
    std::int64_t bFrom = to;
    if (!head) {
      part = partOf(newLine(0, from));
      a = &*part;
    } else if (!tail) {
      part = partOf(newLine(from + edit.first.size(), std::numeric_limits<std::int64_t>::max()));
      b = &*part;
      bFrom = 0;
    }
    out.first = carried(a, from, edit.first, b, bFrom,
                        a->text->joined(from, edit.first, *b->text, bFrom), cache);
  } else {
    // A split, or lines put between two lines' parts: the head's start and
    // the text's first line, the text's last line and the tail's end.
    if (head) {
      out.first = carried(head, from, edit.first, nullptr, 0,
                          head->text->replaced(from, head->text->size(), edit.first), cache);
    }
    if (tail) {
      out.last = carried(nullptr, 0, edit.last, tail, to, tail->text->replaced(0, to, edit.last),
                         cache);
    }
  }
  if (head) letGoOfLongLine(*head, cache);
  if (tail && !oneLine) letGoOfLongLine(*tail, cache);
  return out;
}

}  // namespace tarvel::views
