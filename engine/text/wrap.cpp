#include "engine/text/wrap.h"

#include <unicode/brkiter.h>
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

// The break iterator over a UTF-8 text in place, its positions in bytes; set
// up on the first cluster that needs it, since ASCII needs none. Without
// segmentation data (or for a text beyond the iterator's 32-bit positions)
// every code point is a cluster of its own.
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

  // The end of the cluster that starts at byte `at`.
  std::uint64_t end(std::uint64_t at) {
    if (!ready_) open();
    if (iterator_ == nullptr) {
      std::int64_t i = static_cast<std::int64_t>(at);
      UChar32 c = 0;
      U8_NEXT_OR_FFFD(text_.data(), i, static_cast<std::int64_t>(text_.size()), c);
      (void)c;
      return static_cast<std::uint64_t>(i);
    }
    const std::int32_t e = static_cast<std::uint64_t>(position_) == at
                               ? iterator_->next()
                               : iterator_->following(static_cast<std::int32_t>(at));
    position_ = e;
    if (e == icu::BreakIterator::DONE) return text_.size();
    return static_cast<std::uint64_t>(e);
  }

 private:
  void open() {
    ready_ = true;
    if (text_.size() >= static_cast<std::size_t>(INT32_MAX)) return;
    icu::BreakIterator* it = cluster_iterator();
    if (it == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_ =
        utext_openUTF8(nullptr, text_.data(), static_cast<std::int64_t>(text_.size()), &status);
    if (U_FAILURE(status)) return;
    it->setText(utext_, status);
    if (U_FAILURE(status)) return;
    iterator_ = it;
  }

  std::string_view text_;
  bool ready_ = false;
  UText* utext_ = nullptr;
  icu::BreakIterator* iterator_ = nullptr;
  std::int32_t position_ = -1;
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
