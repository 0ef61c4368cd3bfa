#include "app/models/text/text_search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>

#include "app/models/text/internal/line_scan.h"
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

std::vector<IndexRange> matches(std::string_view line, const Needle& needle) {
  std::string repaired;
  if (!isValidUTF8(line)) {
    repaired = repairedUTF8(line);
    line = repaired;
  }
  internal::LineScan scan(&needle);
  scan.start(line, utf16Count(line));
  std::vector<IndexRange> out;
  std::int64_t looked = 0;
  while (!scan.done()) {
    if (auto r = scan.step(std::numeric_limits<std::int64_t>::max() / 2, looked)) out.push_back(*r);
  }
  return out;
}

std::vector<IndexRange> matches(std::string_view line, const SearchQuery& query) {
  const auto needle = Needle::make(query);
  if (needle == nullptr) return {};
  return matches(line, *needle);
}

namespace {

// What a search or a count shares: the lines and the needle, and the
// bookkeeping of steps between questions to the stop predicate.
struct Walk {
  Walk(const SearchQuery& query, TextLines snapshot, std::int64_t stepBytes)
      : needle(Needle::make(query)),
        lines(std::move(snapshot)),
        cursor(lines),
        n(lines.count()),
        step(std::max(stepBytes, internal::LineScan::kMinStep)) {}

  // Asks `shouldStop` when a question is due: `step` bytes looked at since
  // the last one (or too few left for a whole character), or `due` set.
  bool stopNow(const StopPredicate& shouldStop) {
    if (!due && sinceAsked + internal::LineScan::kMinStep <= step) return false;
    due = false;
    sinceAsked = 0;
    return shouldStop && shouldStop();
  }
  // One step of `scan`, within what is left before the next question.
  std::optional<IndexRange> advance(internal::LineScan& scan) {
    std::int64_t bytes = 0;
    std::optional<IndexRange> r = scan.step(step - sinceAsked, bytes);
    sinceAsked += bytes;
    looked += bytes;
    return r;
  }
  void startLine(internal::LineScan& scan, std::int64_t line) {
    scan.start(cursor.line(line), cursor.utf16Length(line));
  }

  std::shared_ptr<const Needle> needle;
  TextLines lines;
  TextLines::Cursor cursor;
  std::int64_t n;
  std::int64_t step;
  std::int64_t sinceAsked = 0;
  bool due = false;
  std::int64_t looked = 0;
};

Outcome found(std::int64_t line, IndexRange r, bool wrapped) {
  return Outcome::found(Match{{{line, r.lower}, {line, r.upper}}, wrapped});
}

}  // namespace

// The start line first, then the other lines onward from it, then those
// before it (wrapped), then the start line's far side of the column.
struct Search::State {
  State(const SearchQuery& query, TextLines lines, TextPosition from, bool forward,
        std::int64_t stepBytes)
      : walk(query, std::move(lines), stepBytes),
        forward(forward),
        startScan(walk.needle.get()),
        scan(walk.needle.get()) {
    if (walk.needle == nullptr || walk.n == 0) {
      result = Outcome::notFound();
      return;
    }
    L = std::clamp<std::int64_t>(from.line, 0, walk.n - 1);
    C = from.column;
    walk.startLine(startScan, L);
  }

  enum class Phase : std::uint8_t { startLine, onward, wrapped, startLineAgain };

  Outcome run(const StopPredicate& shouldStop) {
    while (!result) {
      if (walk.stopNow(shouldStop)) return Outcome::stopped();
      forward ? stepForward() : stepBackward();
    }
    return *result;
  }

  // Moves to line l of a pass over the other lines; every 1024th of them
  // is preceded by a question to the stop predicate.
  void enter(std::int64_t l) {
    line = l;
    kept.reset();
    walk.startLine(scan, line);
    if (++scanned % 1024 == 0) walk.due = true;
  }
  // The last line of the current pass, plus one in the search's direction.
  std::int64_t passEnd() const {
    if (phase == Phase::onward) return forward ? walk.n : -1;
    return L;
  }
  // The next line of the current pass; false at its end.
  bool nextLine() {
    const std::int64_t l = forward ? line + 1 : line - 1;
    if (l == passEnd()) return false;
    enter(l);
    return true;
  }
  // Starts a pass over the lines after the start line in the search's
  // direction (onward) or before it (wrapped); a pass without lines gives
  // way to the next phase.
  void beginPass(Phase next) {
    phase = next;
    if (phase == Phase::onward) {
      const std::int64_t l = forward ? L + 1 : L - 1;
      if (l != passEnd()) return enter(l);
      phase = Phase::wrapped;
    }
    if (phase == Phase::wrapped) {
      const std::int64_t l = forward ? 0 : walk.n - 1;
      if (l != passEnd()) return enter(l);
      phase = Phase::startLineAgain;
    }
  }
  void endPass() { beginPass(phase == Phase::onward ? Phase::wrapped : Phase::startLineAgain); }

  void stepForward() {
    switch (phase) {
      case Phase::startLine:
        if (auto r = walk.advance(startScan)) {
          if (!first) first = r;
          if (r->lower >= C) result = found(L, *r, false);
        } else if (startScan.done()) {
          beginPass(Phase::onward);
        }
        return;
      case Phase::onward:
      case Phase::wrapped:
        if (auto r = walk.advance(scan)) {
          result = found(line, *r, phase == Phase::wrapped);
        } else if (scan.done() && !nextLine()) {
          endPass();
        }
        return;
      case Phase::startLineAgain:
        // The start line's first match lies before the column, or there is
        // none.
        result = first ? found(L, *first, true) : Outcome::notFound();
        return;
    }
  }

  void stepBackward() {
    switch (phase) {
      case Phase::startLine:
        if (auto r = walk.advance(startScan)) {
          if (r->lower < C) {
            kept = r;
          } else {
            // The first match at or past the column: the one before it is
            // the answer, else the search goes on past the start line.
            last = r;
            if (kept) {
              result = found(L, *kept, false);
            } else {
              beginPass(Phase::onward);
            }
          }
        } else if (startScan.done()) {
          if (kept) {
            result = found(L, *kept, false);
          } else {
            beginPass(Phase::onward);
          }
        }
        return;
      case Phase::onward:
      case Phase::wrapped:
        if (auto r = walk.advance(scan)) kept = r;
        if (!scan.done()) return;
        if (kept) {
          result = found(line, *kept, phase == Phase::wrapped);
        } else if (!nextLine()) {
          endPass();
        }
        return;
      case Phase::startLineAgain:
        // The start line's last match, at or past the column.
        if (!last) {
          result = Outcome::notFound();
          return;
        }
        if (auto r = walk.advance(startScan)) last = r;
        if (startScan.done()) result = found(L, *last, true);
        return;
    }
  }

  Walk walk;
  bool forward;
  std::int64_t L = 0;
  std::int64_t C = 0;
  Phase phase = Phase::startLine;
  internal::LineScan startScan;
  internal::LineScan scan;
  std::int64_t line = 0;
  std::uint32_t scanned = 0;  // lines entered after the start line
  // Forward: the start line's first match. Backward: the start line's last
  // match before the column, then the last match of the line being scanned.
  std::optional<IndexRange> first;
  std::optional<IndexRange> kept;
  // Backward: the start line's last match seen at or past the column.
  std::optional<IndexRange> last;
  std::optional<Outcome> result;
};

Search::Search(const SearchQuery& query, TextLines lines, TextPosition from, bool forward,
               std::int64_t stepBytes)
    : state_(std::make_unique<State>(query, std::move(lines), from, forward, stepBytes)) {}
Search::~Search() = default;
Search::Search(Search&&) noexcept = default;
Search& Search::operator=(Search&&) noexcept = default;

Outcome Search::run(const StopPredicate& shouldStop) { return state_->run(shouldStop); }

std::int64_t Search::looked() const noexcept { return state_->walk.looked; }

struct Count::State {
  State(const SearchQuery& query, TextLines lines, std::int64_t limit, std::int64_t stepBytes)
      : walk(query, std::move(lines), stepBytes),
        limit(limit),
        scan(walk.needle.get()) {
    finished = walk.needle == nullptr || walk.n == 0;
  }

  std::optional<Collected> run(const StopPredicate& shouldStop) {
    while (!finished) {
      if (walk.stopNow(shouldStop)) return std::nullopt;
      if (!lineStarted) {
        lineStarted = true;
        walk.startLine(scan, line);
        if (line % 1024 == 0) {
          walk.due = true;
          continue;
        }
      }
      if (auto r = walk.advance(scan)) {
        ++out.total;
        if (static_cast<std::int64_t>(out.starts.size()) < limit) out.starts.push_back({line, r->lower});
      }
      if (scan.done()) {
        lineStarted = false;
        finished = ++line == walk.n;
      }
    }
    return std::move(out);
  }

  Walk walk;
  std::int64_t limit;
  internal::LineScan scan;
  std::int64_t line = 0;
  bool lineStarted = false;
  bool finished = false;
  Collected out;
};

Count::Count(const SearchQuery& query, TextLines lines, std::int64_t limit, std::int64_t stepBytes)
    : state_(std::make_unique<State>(query, std::move(lines), limit, stepBytes)) {}
Count::~Count() = default;
Count::Count(Count&&) noexcept = default;
Count& Count::operator=(Count&&) noexcept = default;

std::optional<Collected> Count::run(const StopPredicate& shouldStop) {
  return state_->run(shouldStop);
}

std::int64_t Count::looked() const noexcept { return state_->walk.looked; }

Outcome search(const SearchQuery& query, const TextLines& lines, TextPosition from, bool forward,
               const StopPredicate& shouldStop) {
  return Search(query, lines, from, forward).run(shouldStop);
}

std::optional<Match> find(const SearchQuery& query, const TextLines& lines, TextPosition from,
                          bool forward) {
  return search(query, lines, from, forward, nullptr).match;
}

std::optional<Collected> collect(const SearchQuery& query, const TextLines& lines,
                                 std::int64_t limit, const StopPredicate& shouldStop) {
  return Count(query, lines, limit).run(shouldStop);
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
