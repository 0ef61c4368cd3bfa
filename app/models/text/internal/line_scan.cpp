#include "app/models/text/internal/line_scan.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "app/models/text/internal/unicode_fold.h"
#include "app/models/text/text_search.h"
#include "app/models/text/utf16.h"

namespace tarvel::models::internal {

namespace {

using TextSearch::Needle;

char foldAscii(char b) noexcept { return b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b; }

// The first start in [p, end) of the needle's bytes (exact mode).
std::optional<std::size_t> exactStart(const char* data, std::size_t p, std::size_t end,
                                      std::string_view needle, std::size_t anchor, int anchorByte) {
  const std::size_t m = needle.size();
  // Most stretches lack the query's rarest byte: one memchr rejects them
  // before the substring search with its setup cost.
  if (std::memchr(data + p + anchor, anchorByte, end - p) == nullptr) return std::nullopt;
  const void* hit = memmem(data + p, end - p + m - 1, needle.data(), m);
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - data);
}

// The first start in [p, end) of the needle's bytes with ASCII letters
// folded: candidates come from the anchor byte (in either case) and are
// checked byte by byte.
std::optional<std::size_t> foldedStart(const char* data, std::size_t p, std::size_t end,
                                       std::string_view needle, std::size_t anchor, int lower,
                                       int upper) {
  const std::size_t m = needle.size();
  while (p < end) {
    const char* window = data + p + anchor;
    const std::size_t width = end - p;
    const char* hit = static_cast<const char*>(std::memchr(window, lower, width));
    if (upper != lower) {
      const std::size_t before = hit == nullptr ? width : static_cast<std::size_t>(hit - window);
      if (const void* other = std::memchr(window, upper, before); other != nullptr)
        hit = static_cast<const char*>(other);
    }
    if (hit == nullptr) return std::nullopt;
    const std::size_t s = static_cast<std::size_t>(hit - data) - anchor;
    std::size_t k = 0;
    while (k < m && foldAscii(data[s + k]) == needle[k]) ++k;
    if (k == m) return s;
    p = s + 1;
  }
  return std::nullopt;
}

std::size_t characterLength(unsigned char lead) noexcept {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

constexpr std::size_t kNoCharacter = static_cast<std::size_t>(-1);

}  // namespace

void LineScan::start(std::string_view line, std::int64_t utf16) {
  line_ = line;
  p_ = 0;
  counted_ = 0;
  column_ = 0;
  done_ = false;
  hasWindow_ = false;
  nextCharacter_ = kNoCharacter;
  way_ = Way::bytes;
  bytes_ = needle_;
  if (needle_->mode_ != Needle::Mode::unicode) return;
  // A line of ASCII characters only is searched for the folded query
  // byte-wise; it cannot hold a folded query that is not ASCII.
  if (static_cast<std::int64_t>(line.size()) == utf16) {
    bytes_ = needle_->asciiLines_.get();
    done_ = needle_->requiresNonASCII_ || bytes_ == nullptr;
    return;
  }
  way_ = Way::folded;
}

std::optional<IndexRange> LineScan::step(std::int64_t budget, std::int64_t& looked) {
  looked = 0;
  if (done_) return std::nullopt;
  budget = std::max(budget, std::int64_t{1});
  return way_ == Way::bytes ? byteStep(budget, looked) : foldedStep(budget, looked);
}

void LineScan::countTo(std::size_t to) noexcept {
  column_ += utf16Count(line_.data() + counted_, static_cast<std::int64_t>(to - counted_));
  counted_ = to;
}

std::optional<IndexRange> LineScan::byteStep(std::int64_t budget, std::int64_t& looked) {
  const Needle& n = *bytes_;
  const std::size_t size = line_.size();
  const std::size_t m = n.bytes_.size();
  if (size < m || p_ > size - m) {
    done_ = true;
    return std::nullopt;
  }
  const std::size_t lastStart = size - m;
  const std::size_t end = std::min(lastStart + 1, p_ + static_cast<std::size_t>(budget));
  const char* data = line_.data();
  const auto anchor = static_cast<std::size_t>(n.anchor_);
  const std::optional<std::size_t> s =
      n.mode_ == Needle::Mode::exact
          ? exactStart(data, p_, end, n.bytes_, anchor, n.anchorLower_)
          : foldedStart(data, p_, end, n.bytes_, anchor, n.anchorLower_, n.anchorUpper_);
  if (!s) {
    looked = static_cast<std::int64_t>(end - p_);
    p_ = end;
    done_ = p_ > lastStart;
    return std::nullopt;
  }
  looked = static_cast<std::int64_t>(*s + 1 - p_);
  countTo(*s);
  p_ = *s + m;
  done_ = p_ > lastStart;
  return IndexRange{column_, column_ + n.matchUTF16_};
}

void LineScan::fold(std::int64_t budget) {
  folded_.clear();
  origin_.clear();
  offsets_.clear();
  columns_.clear();
  units_.clear();
  const std::size_t size = line_.size();
  const std::size_t end = std::min(size, p_ + static_cast<std::size_t>(budget));
  // Each character folds to one unit or more, so a match starting in the
  // window reaches at most this many characters past it.
  const std::size_t reach = needle_->folded_.size();
  std::size_t i = p_;
  std::int64_t column = 0;
  std::size_t beyond = 0;
  windowCharacters_ = 0;
  while (i < size) {
    const std::size_t length = characterLength(static_cast<unsigned char>(line_[i]));
    if (i + length <= end || windowCharacters_ == 0) {
      ++windowCharacters_;
    } else if (beyond++ == reach) {
      break;
    }
    UChar32 c = 0;
    std::int32_t k = 0;
    U8_NEXT_UNSAFE(line_.data() + i, k, c);
    const auto index = static_cast<std::uint32_t>(offsets_.size());
    offsets_.push_back(i);
    columns_.push_back(column);
    units_.push_back(folded_.size());
    column += c > 0xFFFF ? 2 : 1;
    appendFolded(static_cast<char32_t>(c), folded_);
    origin_.resize(folded_.size(), index);
    i += length;
  }
  offsets_.push_back(i);
  columns_.push_back(column);
  units_.push_back(folded_.size());
  countTo(p_);
  windowColumn_ = column_;
  hasWindow_ = true;
  nextCharacter_ = 0;
}

std::optional<IndexRange> LineScan::foldedStep(std::int64_t budget, std::int64_t& looked) {
  const std::size_t size = line_.size();
  if (p_ >= size) {
    done_ = true;
    return std::nullopt;
  }
  // The window in hand serves while the scan is at one of its characters.
  if (!hasWindow_ || nextCharacter_ == kNoCharacter) fold(budget);
  const std::size_t first = nextCharacter_;
  // Starts looked for: the window's characters that end within the budget,
  // at least one.
  const auto windowEnd = offsets_.begin() + static_cast<std::ptrdiff_t>(windowCharacters_) + 1;
  const auto bound = std::upper_bound(offsets_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                      windowEnd, p_ + static_cast<std::size_t>(budget));
  const std::size_t stop =
      std::max(first + 1, static_cast<std::size_t>(bound - offsets_.begin()) - 1);
  const std::u32string_view hay(folded_);
  const std::u32string_view query(needle_->folded_);
  std::size_t from = units_[first];
  while (from + query.size() <= hay.size()) {
    const std::size_t at = hay.find(query, from);
    if (at == std::u32string_view::npos || origin_[at] >= stop) break;
    const std::size_t last = at + query.size() - 1;
    // A match begins with the first unit of a character's folded form and
    // ends with the last unit of one. The window ends after a whole
    // character, so its last unit ends one.
    const bool startsWhole = at == 0 || origin_[at - 1] != origin_[at];
    const bool endsWhole = last + 1 == hay.size() || origin_[last + 1] != origin_[last];
    if (!startsWhole || !endsWhole) {
      from = at + 1;
      continue;
    }
    const std::uint32_t begin = origin_[at];
    const std::uint32_t after = origin_[last] + 1;
    looked = static_cast<std::int64_t>(offsets_[begin + 1] - p_);
    const IndexRange match{windowColumn_ + columns_[begin], windowColumn_ + columns_[after]};
    p_ = offsets_[after];
    counted_ = p_;
    column_ = windowColumn_ + columns_[after];
    nextCharacter_ = after < windowCharacters_ ? after : kNoCharacter;
    done_ = p_ >= size;
    return match;
  }
  looked = static_cast<std::int64_t>(offsets_[stop] - p_);
  p_ = offsets_[stop];
  nextCharacter_ = stop < windowCharacters_ ? stop : kNoCharacter;
  done_ = p_ >= size;
  return std::nullopt;
}

}  // namespace tarvel::models::internal
