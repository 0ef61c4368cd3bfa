#include "engine/text/wrap.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "engine/text/internal/wrap_width.h"

namespace tarvel_core::text::wrap {
namespace {

using internal::cluster_width;
using internal::is_no_start;
using internal::is_white_space;

// A position in a line: UTF-8 bytes and UTF-16 units from its start.
struct Offset {
  std::uint64_t byte = 0;
  std::uint64_t unit = 0;
};

// The per-call state of the row-breaking walk. Columns are 64-bit because a
// large tab width could otherwise overflow the running column. Breaks are
// compared by UTF-16 offset; their UTF-8 offsets ride along.
class RowBreaker {
 public:
  RowBreaker(std::uint32_t columns, std::uint32_t tab_width, RowStart from,
             const std::function<bool(const RowStart&)>& on_row)
      : read_{from.byte, from.unit},
        columns_(columns == 0 ? 1 : columns),
        tab_width_(tab_width == 0 ? 1 : tab_width),
        column_(from.column),
        row_start_(from.column),
        last_break_(from.unit),
        on_row_(on_row) {}

  // One cluster: its start and end, first character, and its own display
  // width (ignored for a tab, whose width depends on the column). False
  // once the receiver of the rows wants no more.
  bool add(Offset s, Offset e, char32_t c, std::uint32_t own_width) {
    read_ = e;
    std::uint64_t w = 0;
    if (c == U'\t') {
      w = tab_width_ - column_ % tab_width_;
    } else {
      w = own_width < 1 ? 1 : own_width;
    }

    bool more = true;
    if (is_white_space(c)) {
      // Whitespace never breaks, so it may hang past the edge, and a row can
      // end right after it.
      hold(e, column_ + w);
    } else {
      const bool no_start = is_no_start(c);
      if (w == 2 && !no_start && s.unit > last_break_) hold(s, column_);
      if (!no_start && column_ + w - row_start_ > columns_ && s.unit > last_break_) {
        RowStart row;
        if (has_candidate_ && candidate_.unit > last_break_) {
          row = candidate_;
        } else {
          row = RowStart{s.byte, s.unit, column_};
        }
        last_break_ = row.unit;
        row_start_ = row.column;
        has_candidate_ = false;
        more = on_row_(row);
        // The run from the candidate to here is wider than a row: cut the
        // word right before this cluster as well.
        if (more && column_ + w - row_start_ > columns_ && s.unit > last_break_) {
          last_break_ = s.unit;
          row_start_ = column_;
          more = on_row_(RowStart{s.byte, s.unit, column_});
        }
      }
      if (w == 2) hold(e, column_ + w);
    }
    column_ += w;
    return more;
  }

  // The end of the last cluster added, and the column there.
  RowStart read() const { return {read_.byte, read_.unit, column_}; }

  // `count` printable ASCII characters other than a space from `s` on, each
  // a cluster of one column that neither holds a break nor refuses to start
  // a row: while no break is held, the next row starts where the column
  // runs past the width, so the run is crossed a row at a time rather than
  // a character at a time (the bulk of minified text). False once the
  // receiver of the rows wants no more.
  bool add_run(Offset s, std::uint64_t count) {
    while (count > 0) {
      std::uint64_t skip = 0;
      if (!has_candidate_) {
        // Characters that still fit the row.
        const std::uint64_t end = row_start_ + columns_;
        skip = std::min(count - 1, end > column_ ? end - column_ : 0);
      }
      column_ += skip;
      s.byte += skip;
      s.unit += skip;
      count -= skip;
      if (!add(s, {s.byte + 1, s.unit + 1}, static_cast<char32_t>('x'), 1)) return false;
      ++s.byte;
      ++s.unit;
      --count;
    }
    return true;
  }

 private:
  void hold(Offset offset, std::uint64_t column) {
    has_candidate_ = true;
    candidate_ = RowStart{offset.byte, offset.unit, column};
  }

  Offset read_;
  const std::uint64_t columns_;
  const std::uint64_t tab_width_;
  std::uint64_t column_;
  std::uint64_t row_start_;
  std::uint64_t last_break_;  // UTF-16 offset of the last row start
  bool has_candidate_ = false;
  RowStart candidate_;
  const std::function<bool(const RowStart&)>& on_row_;
};

// Creating a break iterator loads rules and costs far more than wrapping a
// typical line, and wrap counts are asked for whole files line by line, so
// each thread keeps one. Null when ICU cannot provide it.
icu::BreakIterator* cluster_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

// A cluster longer than this many code points (a letter under a million
// accents, a run of joiners) is wrapped in pieces: its first this many code
// points, then each code point of it that continues a run of this many
// non-breaking pairs alone, or else the next this many again. No script
// needs as many (normalisation's stream-safe limit is 30 marks), and a row
// then holds what it shows, however long the cluster.
constexpr std::uint64_t kClusterPiece = 32;
// Bytes of text the break iterator is given at once: far more than a piece
// of the longest code points, so a boundary before its end is one the whole
// text has.
constexpr std::uint64_t kWindowBytes = 4096;

// Whether no cluster boundary can fall between `a` and `b` whatever stands
// around them: the pairs the segmentation rules join by their properties
// alone (marks and joiners after anything but a control, anything but a
// control after a prepended mark, Hangul syllable sequences).
bool joined(char32_t a, char32_t b) {
  const auto kind = [](char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
  };
  const auto ka = kind(a);
  const auto kb = kind(b);
  const auto control = [](std::int32_t k) {
    return k == U_GCB_CONTROL || k == U_GCB_CR || k == U_GCB_LF;
  };
  if (control(ka) || control(kb)) return false;
  if (kb == U_GCB_EXTEND || kb == U_GCB_ZWJ || kb == U_GCB_SPACING_MARK) return true;
  if (ka == U_GCB_PREPEND) return true;
  switch (ka) {
    case U_GCB_L:
      return kb == U_GCB_L || kb == U_GCB_V || kb == U_GCB_LV || kb == U_GCB_LVT;
    case U_GCB_LV:
    case U_GCB_V:
      return kb == U_GCB_V || kb == U_GCB_T;
    case U_GCB_LVT:
    case U_GCB_T:
      return kb == U_GCB_T;
    default:
      return false;
  }
}

// The pieces a line is wrapped by: its extended grapheme clusters (Unicode
// Standard Annex 29), those of more than `kClusterPiece` code points cut as
// that constant says. Which piece starts at a place depends only on the
// text from there on and the `kClusterPiece` code points before it, never
// on where a walk began, so a walk from any row start gives the rows of the
// whole line. The break iterator reads a window of the text from a piece's
// start: it never runs over a whole long cluster, and a walk from the
// middle of a line does not make it go back to the cluster's start.
// Without segmentation data every code point is a cluster of its own.
class ClusterSource {
 public:
  explicit ClusterSource(std::string_view text) : text_(text) {}
  ~ClusterSource() {
    if (iterator_ != nullptr) {
      // The iterator keeps a reference to its text; point it at something
      // that outlives this call.
      static const icu::UnicodeString kNoText;
      iterator_->setText(kNoText);
    }
    if (utext_ != nullptr) utext_close(utext_);
  }
  ClusterSource(const ClusterSource&) = delete;
  ClusterSource& operator=(const ClusterSource&) = delete;

  // The end of the piece that starts at byte `at`.
  std::uint64_t end(std::uint64_t at) {
    // Where the iterator stopped no run goes on: it never breaks inside a
    // joined pair.
    if (at != position_ && continues_run(at)) return next_code_point(at);
    const std::uint64_t e = boundary_after(at);
    // A cluster of more code points than a piece (so of more bytes): its
    // first piece.
    if (e - at <= kClusterPiece) return e;
    std::uint64_t cut = at;
    for (std::uint64_t k = 0; k < kClusterPiece && cut < e; ++k) cut = next_code_point(cut);
    if (cut < e) {
      position_ = kNone;
      return cut;
    }
    return e;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  std::uint64_t next_code_point(std::uint64_t at) const {
    auto i = static_cast<std::int64_t>(at);
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(text_.data(), i, static_cast<std::int64_t>(text_.size()), c);
    (void)c;
    return static_cast<std::uint64_t>(i);
  }

  // Whether the code point at `at` ends a run of `kClusterPiece` joined
  // pairs: it is a piece of its own. A walk through such a run asks for
  // each code point in turn: the run is carried on from the one before.
  bool continues_run(std::uint64_t at) {
    if (at == 0 || at >= text_.size()) return false;
    if (after_ascii(at)) return false;
    // The bytes the run can take, each of its code points at most four.
    const std::uint64_t base = at - std::min<std::uint64_t>(at, 4 * (kClusterPiece + 1));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data() + base);
    const auto length = static_cast<std::int32_t>(
        std::min<std::uint64_t>(text_.size() - base, 4 * (kClusterPiece + 2)));
    auto i = static_cast<std::int32_t>(at - base);
    UChar32 b = 0;
    U8_GET_OR_FFFD(bytes, 0, i, length, b);
    std::uint64_t pairs = 0;
    const std::uint64_t known = at == run_at_ ? run_pairs_ : 0;
    for (; pairs < kClusterPiece && i > 0; ++pairs) {
      UChar32 a = 0;
      U8_PREV_OR_FFFD(bytes, 0, i, a);
      if (!joined(static_cast<char32_t>(a), static_cast<char32_t>(b))) break;
      b = a;
      if (pairs == 0 && at == run_at_) {
        pairs = std::min(known + 1, kClusterPiece);
        break;
      }
    }
    run_at_ = next_code_point(at);
    run_pairs_ = pairs;
    return pairs >= kClusterPiece;
  }

  // The first cluster boundary after `at`, a piece's start, from the break
  // iterator going on where it stopped or given a window from there; the
  // window's end when the cluster goes on past it.
  std::uint64_t boundary_after(std::uint64_t at) {
    if (!ready_) open();
    if (iterator_ == nullptr) return next_code_point(at);
    std::uint64_t e = 0;
    if (at == position_) {
      e = next_boundary();
    } else if (window_ < at && at < window_end_ && after_ascii(at)) {
      // A boundary whatever comes before it (two ASCII characters but CR LF
      // are apart): the iterator seeks it in the window it has, as walking
      // past ASCII text leaves it.
      const std::int32_t next = iterator_->following(static_cast<std::int32_t>(at - window_));
      e = next == icu::BreakIterator::DONE ? window_end_
                                           : window_ + static_cast<std::uint64_t>(next);
    } else {
      if (!read_from(at)) return next_code_point(at);
      e = next_boundary();
    }
    // The end of a window that began before this piece may be the window's
    // only: the piece is looked at again from its start.
    if (e == window_end_ && window_end_ < text_.size() && window_ != at) {
      if (!read_from(at)) return next_code_point(at);
      e = next_boundary();
    }
    position_ = e < window_end_ ? e : kNone;
    return std::max(e, next_code_point(at));
  }

  // Whether an ASCII character at `at` follows another, but LF after CR.
  bool after_ascii(std::uint64_t at) const {
    const auto c = static_cast<unsigned char>(text_[at]);
    const auto b = static_cast<unsigned char>(text_[at - 1]);
    return c < 0x80 && b < 0x80 && !(b == '\r' && c == '\n');
  }

  // Gives the iterator the window of the text from `at`; false when it
  // cannot read it.
  bool read_from(std::uint64_t at) {
    window_ = at;
    window_end_ = std::min<std::uint64_t>(text_.size(), at + kWindowBytes);
    // Not inside a character: back to the start of the one that is cut.
    for (int k = 0; k < 3 && window_end_ < text_.size() &&
                    (static_cast<unsigned char>(text_[window_end_]) & 0xC0) == 0x80;
         ++k) {
      --window_end_;
    }
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(utext_, text_.data() + window_,
                            static_cast<std::int64_t>(window_end_ - window_), &status);
    if (U_SUCCESS(status)) iterator_->setText(utext_, status);
    if (U_FAILURE(status)) iterator_ = nullptr;
    return iterator_ != nullptr;
  }

  std::uint64_t next_boundary() {
    const std::int32_t next = iterator_->next();
    return next == icu::BreakIterator::DONE ? window_end_
                                            : window_ + static_cast<std::uint64_t>(next);
  }

  void open() {
    ready_ = true;
    iterator_ = cluster_iterator();
  }

  std::string_view text_;
  bool ready_ = false;
  UText* utext_ = nullptr;
  icu::BreakIterator* iterator_ = nullptr;
  // The window the iterator reads, and the boundary it stopped at (none
  // when the next piece needs a window of its own).
  std::uint64_t window_ = 0;
  std::uint64_t window_end_ = 0;
  std::uint64_t position_ = kNone;
  // The joined pairs (up to a piece's worth) ending at the code point
  // before `run_at_`.
  std::uint64_t run_at_ = kNone;
  std::uint64_t run_pairs_ = 0;
};

// The most of a run of printable ASCII looked at before it is crossed.
constexpr std::uint64_t kRunStretch = 4096;

void walk(std::string_view text, RowBreaker& breaker, RowStart from) {
  const std::uint64_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  ClusterSource clusters(text);
  std::u16string units;
  std::uint64_t i = std::min<std::uint64_t>(from.byte, n);
  std::uint64_t u = from.unit;
  while (i < n) {
    // An ASCII character followed by another (or by nothing) is a cluster of
    // its own, CR LF excepted: only characters above ASCII extend or join a
    // cluster.
    if (bytes[i] < 0x80 && (i + 1 == n || bytes[i + 1] < 0x80)) {
      // A run of printable characters other than a space, less its last
      // when something above ASCII follows (it may extend that one). Taken
      // a stretch at a time, which breaks as the whole run does: a walk
      // stopped after a few rows of a line of megabytes without a space
      // reads no further than those rows.
      const std::uint64_t limit = std::min(n, i + kRunStretch);
      std::uint64_t j = i;
      while (j < limit && bytes[j] > 0x20 && bytes[j] < 0x7F) ++j;
      if (j < n && bytes[j] >= 0x80) --j;
      if (j > i + 1) {
        if (!breaker.add_run({i, u}, j - i)) return;
        u += j - i;
        i = j;
        continue;
      }
      const std::uint64_t len = (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      if (!breaker.add({i, u}, {i + len, u + len}, static_cast<char32_t>(bytes[i]), 1)) return;
      i += len;
      u += len;
      continue;
    }
    const std::uint64_t e = std::max(clusters.end(i), i + 1);
    units.clear();
    char32_t first = 0;
    for (std::int64_t k = static_cast<std::int64_t>(i); k < static_cast<std::int64_t>(e);) {
      UChar32 c = 0;
      U8_NEXT_OR_FFFD(text.data(), k, static_cast<std::int64_t>(e), c);
      if (units.empty()) first = static_cast<char32_t>(c);
      if (U_IS_BMP(c)) {
        units.push_back(static_cast<char16_t>(c));
      } else {
        units.push_back(U16_LEAD(c));
        units.push_back(U16_TRAIL(c));
      }
    }
    const std::uint64_t ue = u + units.size();
    if (!breaker.add({i, u}, {e, ue}, first, cluster_width(units))) return;
    i = e;
    u = ue;
  }
}

}  // namespace

std::vector<std::uint32_t> breaks(std::string_view text, std::uint32_t columns,
                                  std::uint32_t tab_width) {
  std::vector<std::uint32_t> out;
  walk_rows(text, columns, tab_width, {}, [&out](const RowStart& row) {
    out.push_back(static_cast<std::uint32_t>(row.unit));
    return true;
  });
  return out;
}

std::uint32_t count(std::string_view text, std::uint32_t columns, std::uint32_t tab_width) {
  return static_cast<std::uint32_t>(breaks(text, columns, tab_width).size()) + 1;
}

RowStart walk_rows(std::string_view text, std::uint32_t columns, std::uint32_t tab_width,
                   RowStart from, const std::function<bool(const RowStart&)>& on_row) {
  RowBreaker breaker(columns, tab_width, from, on_row);
  walk(text, breaker, from);
  return breaker.read();
}

}  // namespace tarvel_core::text::wrap
