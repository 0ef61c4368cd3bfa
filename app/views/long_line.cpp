#include "app/views/long_line.h"

#include <algorithm>
#include <cstring>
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

}  // namespace

struct LongText::Piece {
  std::int64_t length = 0;
  std::string_view bytes;  // until converted
  QString units;
  bool converted = false;
};

LongText::LongText(std::shared_ptr<const void> owner, std::string_view utf8, std::int64_t length,
                   std::shared_ptr<Tally> tally)
    : length_(length), owner_(std::move(owner)), tally_(std::move(tally)), rest_(utf8) {
  if (!tally_) tally_ = std::make_shared<Tally>();
}

LongText::LongText(QStringView units, std::shared_ptr<Tally> tally)
    : length_(units.size()), tally_(std::move(tally)) {
  if (!tally_) tally_ = std::make_shared<Tally>();
  addPieces(units, pieces_);
  for (const auto& piece : pieces_) starts_.push_back(starts_.back() + piece->length);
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
  while (starts_.back() <= index && !rest_.empty()) {
    std::size_t n = std::min<std::size_t>(rest_.size(), pieceBytes);
    // Never within a character.
    while (n < rest_.size() && n > 0 && (static_cast<unsigned char>(rest_[n]) & 0xC0) == 0x80) --n;
    auto piece = std::make_shared<Piece>();
    piece->bytes = rest_.substr(0, n);
    piece->length = utf16Units(piece->bytes);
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
  std::shared_ptr<LongText> next(new LongText());
  next->owner_ = owner_;
  next->tally_ = tally_;
  next->length_ = length_ - (to - from) + inserted.size();
  if (length_ == 0) {
    addPieces(inserted, next->pieces_);
  } else {
    // The pieces the edit touches: the one holding its start and the one
    // holding its last unit, counted up to there.
    const std::size_t a = pieceAt(from);
    const std::size_t b = to > from ? pieceAt(to - 1) : a;
    const std::int64_t startA = starts_[a];
    const std::int64_t startB = starts_[b];
    QString merged;
    const QStringView head = QStringView(units(a)).first(from - startA);
    const QStringView tail = QStringView(units(b)).sliced(std::min<std::int64_t>(
        to - startB, pieces_[b]->length));
    merged.reserve(head.size() + inserted.size() + tail.size());
    merged.append(head).append(inserted).append(tail);
    tally_->unitsRebuilt += merged.size();
    next->pieces_.reserve(pieces_.size() + 2);
    next->pieces_.assign(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(a));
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
    next->pieces_.insert(next->pieces_.end(),
                         pieces_.begin() + static_cast<std::ptrdiff_t>(b) + 1, pieces_.end());
    next->rest_ = rest_;
  }
  next->starts_.reserve(next->pieces_.size() + 1);
  for (const auto& piece : next->pieces_) next->starts_.push_back(next->starts_.back() + piece->length);
  return next;
}

namespace {

// The cells of the units [from, to) of a long line without tabs, each
// counted with its neighbours as cellsWithin counts it.
std::int64_t cellsOf(const LongText& text, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, text.size());
  if (to <= from) return 0;
  const std::int64_t lo = std::max<std::int64_t>(from - 1, 0);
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
  // Without tabs a unit's cells depend on its neighbours only: the count
  // changes over the edit and one unit on either side.
  const std::int64_t before = std::max<std::int64_t>(from - 1, 0);
  if (cells && !tabs) *cells -= cellsOf(old, before, to + 1);
  std::shared_ptr<const LongText> next = old.replaced(from, to, inserted);
  if (cells && !tabs) *cells += cellsOf(*next, before, from + inserted.size() + 1);
  line.text = std::move(next);
  line.tabs = tabs;
  line.cells = tabs ? std::nullopt : cells;
  cache.seed(line.text, {std::move(checkpoints), line.cells});
}

}  // namespace tarvel::views
