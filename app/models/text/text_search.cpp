#include "app/models/text/text_search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>

#include "app/models/text/internal/unicode_fold.h"
#include "app/models/text/utf16.h"

namespace tarvel::models {

namespace TextSearch {

namespace {

// How common a byte is taken to be in text; the scan looks for the query's
// rarest byte. Letters by English frequency, white space most common, UTF-8
// continuation bytes least (a non-ASCII character is rarer than any letter).
constexpr std::array<std::uint8_t, 256> kByteWeights = [] {
  std::array<std::uint8_t, 256> w{};
  for (auto& x : w) x = 20;
  w['\t'] = 100;
  w[' '] = 100;
  constexpr std::string_view order = "etaoinsrhldcumfpgwybvkxjqz";
  for (std::size_t j = 0; j < order.size(); ++j) {
    const auto weight = static_cast<std::uint8_t>(90 - 3 * j);
    w[static_cast<unsigned char>(order[j])] = weight;
    w[static_cast<unsigned char>(order[j] - 32)] = weight;
  }
  for (unsigned b = 0x80; b <= 0xBF; ++b) w[b] = 10;
  for (unsigned b = 0xC0; b <= 0xFF; ++b) w[b] = 15;
  return w;
}();

constexpr std::uint32_t kStopEvery = 1024;

bool isAsciiLine(std::string_view line, std::int64_t utf16) noexcept {
  return static_cast<std::int64_t>(line.size()) == utf16;
}

char foldAscii(char b) noexcept { return b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b; }

// Calls f(code point) for each scalar of well-formed UTF-8.
template <class F>
void forEachScalar(std::string_view text, F f) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      f(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    const std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    UChar32 c = 0;
    std::int32_t k = 0;
    U8_NEXT_UNSAFE(text.data() + i, k, c);
    f(static_cast<char32_t>(c));
    i += len;
  }
}

}  // namespace

std::shared_ptr<const Needle> Needle::make(const SearchQuery& query) {
  if (query.text.empty()) return nullptr;
  std::shared_ptr<Needle> needle(new Needle());
  needle->query_ = query;
  needle->bytes_ = isValidUTF8(query.text) ? query.text : repairedUTF8(query.text);
  needle->matchUTF16_ = utf16Count(needle->bytes_);

  if (query.caseSensitive) {
    needle->mode_ = Mode::exact;
  } else {
    needle->mode_ = Mode::asciiFold;
    forEachScalar(needle->bytes_, [&](char32_t c) {
      if (c > 127 && needle->mode_ == Mode::asciiFold) {
        const auto u = static_cast<UChar32>(c);
        if (u_hasBinaryProperty(u, UCHAR_CASED) || u_hasBinaryProperty(u, UCHAR_CHANGES_WHEN_CASEMAPPED) ||
            u_hasBinaryProperty(u, UCHAR_CHANGES_WHEN_CASEFOLDED))
          needle->mode_ = Mode::unicode;
      }
    });
    if (needle->mode_ == Mode::asciiFold) {
      for (char& b : needle->bytes_) b = foldAscii(b);
    }
  }

  if (needle->mode_ == Mode::unicode) {
    forEachScalar(needle->bytes_, [&](char32_t c) { internal::appendFolded(c, needle->folded_); });
    bool allAscii = true;
    for (const char32_t c : needle->folded_) allAscii = allAscii && c < 0x80;
    // An ASCII line folds to ASCII, so it can match only an all-ASCII folded
    // query. (Judged on the folded form rather than on the characters' case
    // mappings: "ẞ" maps to itself and "ß" in lower and upper case, yet
    // folds to "ss", which ASCII lines do hold.)
    needle->requiresNonASCII_ = !allAscii;
    if (allAscii) {
      // ASCII lines are then searched byte-wise for the folded query.
      std::shared_ptr<Needle> sub(new Needle());
      sub->mode_ = Mode::asciiFold;
      sub->query_ = SearchQuery{std::string(), false};
      for (const char32_t c : needle->folded_) sub->bytes_.push_back(static_cast<char>(c));
      sub->query_.text = sub->bytes_;
      sub->matchUTF16_ = static_cast<std::int64_t>(sub->bytes_.size());
      std::size_t best = 0;
      for (std::size_t i = 1; i < sub->bytes_.size(); ++i)
        if (kByteWeights[static_cast<unsigned char>(sub->bytes_[i])] <
            kByteWeights[static_cast<unsigned char>(sub->bytes_[best])])
          best = i;
      sub->anchor_ = static_cast<std::int64_t>(best);
      sub->anchorLower_ = static_cast<unsigned char>(sub->bytes_[best]);
      sub->anchorUpper_ = sub->anchorLower_ >= 'a' && sub->anchorLower_ <= 'z' ? sub->anchorLower_ & ~0x20
                                                                                : sub->anchorLower_;
      needle->asciiLines_ = std::move(sub);
    }
  }

  std::size_t best = 0;
  for (std::size_t i = 1; i < needle->bytes_.size(); ++i)
    if (kByteWeights[static_cast<unsigned char>(needle->bytes_[i])] <
        kByteWeights[static_cast<unsigned char>(needle->bytes_[best])])
      best = i;
  needle->anchor_ = static_cast<std::int64_t>(best);
  needle->anchorLower_ = static_cast<unsigned char>(needle->bytes_[best]);
  needle->anchorUpper_ = needle->anchorLower_;
  if (needle->mode_ == Mode::asciiFold && needle->anchorLower_ >= 'a' && needle->anchorLower_ <= 'z')
    needle->anchorUpper_ = needle->anchorLower_ & ~0x20;
  return needle;
}

// Finds the matches of one needle line after line, reusing its buffers.
class Matcher {
 public:
  explicit Matcher(const Needle& needle) : needle_(needle) {}

  // The first match of a line.
  std::optional<IndexRange> first(std::string_view line, std::int64_t utf16) {
    found_.clear();
    run(line, utf16, true);
    if (found_.empty()) return std::nullopt;
    return found_.front();
  }
  // Every match of a line; valid until the next call.
  const std::vector<IndexRange>& all(std::string_view line, std::int64_t utf16) {
    found_.clear();
    run(line, utf16, false);
    return found_;
  }

 private:
  void run(std::string_view line, std::int64_t utf16, bool onlyFirst) {
    switch (needle_.mode_) {
      case Needle::Mode::exact:
      case Needle::Mode::asciiFold:
        scanBytes(needle_, line, onlyFirst);
        return;
      case Needle::Mode::unicode:
        if (isAsciiLine(line, utf16)) {
          if (needle_.requiresNonASCII_) return;
          scanBytes(*needle_.asciiLines_, line, onlyFirst);
          return;
        }
        scanFolded(line, onlyFirst);
        return;
    }
  }

  // Byte modes: candidates from a substring search (exact) or the anchor
  // byte (asciiFold), columns counted only for the matches found.
  void scanBytes(const Needle& n, std::string_view line, bool onlyFirst) {
    const std::size_t N = line.size();
    const std::size_t M = n.bytes_.size();
    if (N < M) return;
    const char* data = line.data();
    // Most lines lack the query's rarest byte: one memchr rejects them
    // before the substring search with its setup cost.
    if (n.mode_ == Needle::Mode::exact &&
        std::memchr(data + n.anchor_, n.anchorLower_, N - M + 1) == nullptr)
      return;
    std::size_t p = 0;
    std::size_t counted = 0;      // bytes measured so far
    std::int64_t column = 0;      // their UTF-16 length
    while (N - p >= M) {
      std::size_t s;
      if (n.mode_ == Needle::Mode::exact) {
        const void* hit = memmem(data + p, N - p, n.bytes_.data(), M);
        if (hit == nullptr) return;
        s = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      } else {
        const auto anchor = static_cast<std::size_t>(n.anchor_);
        bool matched = false;
        s = 0;
        while (N - p >= M) {
          const char* window = data + p + anchor;
          const std::size_t width = N - M - p + 1;
          const void* lower = std::memchr(window, n.anchorLower_, width);
          const char* hit = static_cast<const char*>(lower);
          if (n.anchorUpper_ != n.anchorLower_) {
            const std::size_t before = lower == nullptr ? width : static_cast<std::size_t>(hit - window);
            if (const void* upper = std::memchr(window, n.anchorUpper_, before); upper != nullptr)
              hit = static_cast<const char*>(upper);
          }
          if (hit == nullptr) return;
          s = static_cast<std::size_t>(hit - data) - anchor;
          std::size_t k = 0;
          while (k < M && foldAscii(data[s + k]) == n.bytes_[k]) ++k;
          if (k == M) {
            matched = true;
            break;
          }
          p = s + 1;
        }
        if (!matched) return;
      }
      column += utf16Count(data + counted, static_cast<std::int64_t>(s - counted));
      counted = s;
      found_.push_back({column, column + n.matchUTF16_});
      if (onlyFirst) return;
      p = s + M;
    }
  }

  // Unicode mode: fold the line character by character, remembering which
  // character each folded unit came from; a match must begin with the first
  // unit of a character's folded form and end with the last unit of one.
  void scanFolded(std::string_view line, bool onlyFirst) {
    folded_.clear();
    origin_.clear();
    starts_.clear();
    std::int64_t column = 0;
    forEachScalar(line, [&](char32_t c) {
      const auto index = static_cast<std::uint32_t>(starts_.size());
      starts_.push_back(column);
      column += c > 0xFFFF ? 2 : 1;
      internal::appendFolded(c, folded_);
      origin_.resize(folded_.size(), index);
    });
    starts_.push_back(column);

    const std::u32string_view hay(folded_);
    const std::u32string_view query(needle_.folded_);
    if (query.empty()) return;
    std::size_t from = 0;
    while (from + query.size() <= hay.size()) {
      const std::size_t at = hay.find(query, from);
      if (at == std::u32string_view::npos) return;
      const std::size_t last = at + query.size() - 1;
      const bool startsWhole = at == 0 || origin_[at - 1] != origin_[at];
      const bool endsWhole = last + 1 == hay.size() || origin_[last + 1] != origin_[last];
      if (!startsWhole || !endsWhole) {
        from = at + 1;
        continue;
      }
      found_.push_back({starts_[origin_[at]], starts_[origin_[last] + 1]});
      if (onlyFirst) return;
      from = last + 1;
    }
  }

  const Needle& needle_;
  std::vector<IndexRange> found_;
  std::u32string folded_;
  std::vector<std::uint32_t> origin_;
  std::vector<std::int64_t> starts_;
};

std::vector<IndexRange> matches(std::string_view line, const Needle& needle) {
  Matcher matcher(needle);
  if (!isValidUTF8(line)) {
    const std::string repaired = repairedUTF8(line);
    return matcher.all(repaired, utf16Count(repaired));
  }
  return matcher.all(line, utf16Count(line));
}

std::vector<IndexRange> matches(std::string_view line, const SearchQuery& query) {
  const auto needle = Needle::make(query);
  if (needle == nullptr) return {};
  return matches(line, *needle);
}

Outcome search(const SearchQuery& query, const TextLines& lines, TextPosition from, bool forward,
               const StopPredicate& shouldStop) {
  const auto needle = Needle::make(query);
  if (needle == nullptr || lines.empty()) return Outcome::notFound();
  Matcher matcher(*needle);
  TextLines::Cursor cursor(lines);
  const std::int64_t n = lines.count();
  const std::int64_t L = std::clamp<std::int64_t>(from.line, 0, n - 1);
  const std::int64_t C = from.column;
  const std::vector<IndexRange> candidates = matcher.all(cursor.line(L), cursor.utf16Length(L));

  auto found = [](std::int64_t line, IndexRange r, bool wrapped) {
    return Outcome::found(Match{{{line, r.lower}, {line, r.upper}}, wrapped});
  };
  // Lines scanned after the start line, counted across both passes.
  std::uint32_t scanned = 0;
  auto stop = [&] { return ++scanned % kStopEvery == 0 && shouldStop && shouldStop(); };

  if (forward) {
    for (const IndexRange& r : candidates)
      if (r.lower >= C) return found(L, r, false);
    for (std::int64_t l = L + 1; l < n; ++l) {
      if (stop()) return Outcome::stopped();
      if (auto r = matcher.first(cursor.line(l), cursor.utf16Length(l))) return found(l, *r, false);
    }
    for (std::int64_t l = 0; l < L; ++l) {
      if (stop()) return Outcome::stopped();
      if (auto r = matcher.first(cursor.line(l), cursor.utf16Length(l))) return found(l, *r, true);
    }
    if (!candidates.empty() && candidates.front().lower < C) return found(L, candidates.front(), true);
    return Outcome::notFound();
  }

  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    if (it->lower < C) return found(L, *it, false);
  // One pass gives a line's last match; a line without one costs the same
  // scan as a first-match test.
  auto lastOf = [&](std::int64_t l) -> std::optional<IndexRange> {
    const std::vector<IndexRange>& all = matcher.all(cursor.line(l), cursor.utf16Length(l));
    if (all.empty()) return std::nullopt;
    return all.back();
  };
  for (std::int64_t l = L - 1; l >= 0; --l) {
    if (stop()) return Outcome::stopped();
    if (auto r = lastOf(l)) return found(l, *r, false);
  }
  for (std::int64_t l = n - 1; l > L; --l) {
    if (stop()) return Outcome::stopped();
    if (auto r = lastOf(l)) return found(l, *r, true);
  }
  if (!candidates.empty() && candidates.back().lower >= C) return found(L, candidates.back(), true);
  return Outcome::notFound();
}

std::optional<Match> find(const SearchQuery& query, const TextLines& lines, TextPosition from,
                          bool forward) {
  return search(query, lines, from, forward, nullptr).match;
}

std::optional<Collected> collect(const SearchQuery& query, const TextLines& lines,
                                 std::int64_t limit, const StopPredicate& shouldStop) {
  Collected out;
  const auto needle = Needle::make(query);
  if (needle == nullptr || lines.empty()) return out;
  Matcher matcher(*needle);
  TextLines::Cursor cursor(lines);
  const std::int64_t n = lines.count();
  for (std::int64_t l = 0; l < n; ++l) {
    if (l % kStopEvery == 0 && shouldStop && shouldStop()) return std::nullopt;
    for (const IndexRange& r : matcher.all(cursor.line(l), cursor.utf16Length(l))) {
      ++out.total;
      if (static_cast<std::int64_t>(out.starts.size()) < limit) out.starts.push_back({l, r.lower});
    }
  }
  return out;
}

}  // namespace TextSearch

std::vector<std::string> regexLines(std::string_view text) {
  std::vector<std::string> out;
  auto keep = [&](std::string_view piece) {
    if (piece.empty()) return;
    bool blank = true;
    const char* s = piece.data();
    const auto n = static_cast<std::int32_t>(piece.size());
    for (std::int32_t i = 0; i < n && blank;) {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      blank = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    }
    if (!blank) out.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t breakLength = 0;
    if (b == '\n' || b == 0x0B || b == 0x0C) {
      breakLength = 1;
    } else if (b == '\r') {
      breakLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      breakLength = 2;  // NEL
    } else if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      breakLength = 3;  // U+2028, U+2029
    }
    if (breakLength == 0) {
      ++i;
      continue;
    }
    keep(text.substr(start, i - start));
    i += breakLength;
    start = i;
  }
  keep(text.substr(start));
  return out;
}

}  // namespace tarvel::models
