/*
 * Compares two versions of one line and yields, for each side, the stretches that differ, as
 * UTF-16 positions flagged important or not. inline_spans cuts both lines into tokens, diffs them
 * by id, hands each changed stretch to Spans::region and lets finish_side turn the collected byte
 * ranges into merged spans. Work in between is in UTF-8 byte offsets, and the tables of Line tie
 * each byte to its UTF-16 position and to whether it counts. Lines that are too long, too unlike
 * or too fragmented fall back to whole_middle, one span between the common ends. mark_replacements
 * takes spans already made and adds to them.
 */
#include "engine/text/inline.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "engine/text/align.h"
#include "engine/text/internal/align_chars.h"
#include "engine/text/internal/inline_myers.h"
#include "engine/text/internal/inline_units.h"

namespace tarvel_core::text::inline_diff {

namespace {

// Decides how characters group into tokens: neighbours of class space or word join into one token,
// while each character of class other is a token alone.
enum class CharClass : std::uint8_t { space, word, other };

// CJK characters count as word characters for chars::is_word but are classed as other here, so a
// run of them is compared character by character and not as one long word.
CharClass class_of(char32_t c) {
  if (chars::is_space(c)) return CharClass::space;
  if (chars::is_word(c) && !chars::is_cjk(c)) return CharClass::word;
  return CharClass::other;
}

// The same test as for CharClass::word, without the check for white space; trim_common uses it to
// avoid cutting a word in two.
bool is_plain_word(char32_t c) { return chars::is_word(c) && !chars::is_cjk(c); }

// True for a UTF-8 byte of the form 10xxxxxx, which is inside a character. An index at or past the
// end gives false, so callers may ask about the end of the text.
bool continuation(std::string_view text, std::size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Reads the bytes on both sides of `pos`, so it needs 0 < pos < text.size(); snap checks this
// before each call.
bool non_ascii_around(std::string_view text, std::uint32_t pos) {
  return static_cast<unsigned char>(text[pos - 1]) >= 0x80 ||
         static_cast<unsigned char>(text[pos]) >= 0x80;
}

// Extended grapheme cluster boundaries of one line, through ICU's character
// break iterator over the UTF-8 text itself (its indexes are byte offsets).
// Opened only when a span edge touches a non-ASCII byte.
class Graphemes {
 public:
  // ICU calls do nothing once `status` holds a failure, so one status serves the whole chain and
  // is judged at the end. The iterator reads the bytes of `text` in place, so they must outlive
  // this object.
  explicit Graphemes(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    text_ = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    iter_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(iter_, text_, &status);
    ok_ = U_SUCCESS(status);
  }
  // Either handle may be null when opening failed part of the way, hence the two checks.
  ~Graphemes() {
    if (iter_ != nullptr) ubrk_close(iter_);
    if (text_ != nullptr) utext_close(text_);
  }
  // The destructor closes both handles, so a copy would close them a second time.
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;

  // The boundary at or before `pos` (0 when none).
  std::uint32_t floor(std::uint32_t pos) {
    // Without a working iterator the position is returned as it is: the span is then not widened,
    // but it is still usable.
    if (!ok_ || ubrk_isBoundary(iter_, static_cast<std::int32_t>(pos)) != 0) return pos;
    const std::int32_t b = ubrk_preceding(iter_, static_cast<std::int32_t>(pos));
    return b == UBRK_DONE ? 0 : static_cast<std::uint32_t>(b);
  }
  // The boundary at or after `pos` (`end` when none).
  std::uint32_t ceil(std::uint32_t pos, std::uint32_t end) {
    if (!ok_ || ubrk_isBoundary(iter_, static_cast<std::int32_t>(pos)) != 0) return pos;
    const std::int32_t b = ubrk_following(iter_, static_cast<std::int32_t>(pos));
    return b == UBRK_DONE ? end : static_cast<std::uint32_t>(b);
  }

 private:
  UText* text_ = nullptr;
  UBreakIterator* iter_ = nullptr;
  bool ok_ = false;
};

// Widens [start, end) of `text` to grapheme cluster boundaries where an edge
// touches a non-ASCII byte; `graphemes` is opened on first need.
void snap(std::string_view text, std::uint32_t& start, std::uint32_t& end,
          std::unique_ptr<Graphemes>& graphemes) {
  const auto len = static_cast<std::uint32_t>(text.size());
  // The caller owns the pointer and passes the same one for each span of a line, so the iterator
  // is built at most once per line, and not at all for plain ASCII edges.
  const auto open = [&]() -> Graphemes& {
    if (!graphemes) graphemes = std::make_unique<Graphemes>(text);
    return *graphemes;
  };
  // The two ends of the line need no widening, and the range checks also keep non_ascii_around
  // inside the text. For "e" followed by a combining accent (3 bytes), an edge at 1 touches the
  // accent: a start there moves to 0, an end there to 3.
  if (start > 0 && start < len && non_ascii_around(text, start)) start = open().floor(start);
  if (end > 0 && end < len && non_ascii_around(text, end)) end = open().ceil(end, len);
}

// Two parallel lists: offsets[i] is the byte at which chars[i] begins.
struct CharList {
  std::vector<std::uint32_t> offsets;
  std::vector<char32_t> chars;
};

// Offsets count from the start of `text`, not of `range`, so refine can use them as span edges
// directly. The range must begin and end between characters.
CharList char_list(std::string_view text, ByteRange range) {
  CharList out;
  std::size_t i = range.start;
  while (i < range.end) {
    out.offsets.push_back(static_cast<std::uint32_t>(i));
    out.chars.push_back(chars::next(text, i));
  }
  return out;
}

// True for an empty list too, which refine rules out beforehand.
bool all_space(std::span<const char32_t> cs) {
  return std::all_of(cs.begin(), cs.end(), [](char32_t c) { return chars::is_space(c); });
}

}  // namespace

// Splits a line into tokens that cover it without gaps: "ab  c+=" gives "ab", "  ", "c", "+" and
// "=". No value means the line is over a limit, and inline_spans then uses whole_middle.
std::optional<std::vector<Token>> tokens(std::string_view line) {
  if (line.size() > kMaxBytes) return std::nullopt;
  // Counting units walks the line, so it is left out for lines up to kMeasureBytes. UTF-8 text has
  // at least as many bytes as UTF-16 units, so the byte length is an upper bound.
  if (line.size() > kMeasureBytes && utf16_units(line, 0, line.size()) > kMaxUnits) {
    return std::nullopt;
  }
  std::vector<Token> out;
  CharClass prev = CharClass::other;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto start = static_cast<std::uint32_t>(i);
    const CharClass cls = class_of(chars::next(line, i));
    if (!out.empty() && cls == prev && cls != CharClass::other) {
      out.back().end = static_cast<std::uint32_t>(i);
    } else {
      // The limit is tested only when a new token is due: a line with exactly kMaxTokens tokens
      // passes, however long its last one grows.
      if (out.size() == kMaxTokens) return std::nullopt;
      out.push_back({start, static_cast<std::uint32_t>(i)});
    }
    prev = cls;
  }
  return out;
}

// Counts characters, not bytes or UTF-16 units, so that the resemblance gate weighs text in any
// script alike.
std::uint32_t non_space(std::string_view text) {
  std::uint32_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) n += chars::is_space(chars::next(text, i)) ? 0 : 1;
  return n;
}

// Builds the per-byte tables that later steps look up in place of decoding the line again. The
// Line keeps a view of `text`, which must therefore outlive it.
Line Line::make(std::string_view text, std::span<const ByteRange> masks,
                const Normalizer& normalizer) {
  Line line;
  line.text = text;
  const std::size_t n = text.size();
  // One entry more than there are bytes, so that a span ending at the end of the line can be
  // looked up like any other.
  line.utf16.assign(n + 1, 0);
  std::uint32_t units = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    const char32_t c = chars::next(text, i);
    // Each byte of a character gets the number of units before that character. A 2-byte letter
    // followed by a 4-byte emoji gives 0, 0, 1, 1, 1, 1 and, at the end, 3, because a character
    // above U+FFFF takes two units.
    for (std::size_t b = start; b < i; ++b) line.utf16[b] = units;
    units += c > 0xFFFF ? 2 : 1;
  }
  line.utf16[n] = units;

  line.ignorable.assign(n, 0);
  normalizer.unimportant_ranges_masked(text, masks, line.unimportant);
  // These marks must be set before the white space is handled: `leading` and `trailing` read them
  // to step over ignored text at the edges.
  for (const ByteRange& r : line.unimportant) {
    for (std::uint32_t b = r.start; b < r.end && b < n; ++b) line.ignorable[b] = 1;
  }

  const auto mark = [&](std::size_t from, std::size_t to) {
    for (std::size_t b = from; b < to; ++b) line.ignorable[b] = 1;
  };
  // Goes on through white space and ignored text until the first character that counts. With an
  // ignored comment at the start of the line, the blanks after it are thus treated as leading too.
  const auto leading = [&] {
    std::size_t p = 0;
    while (p < n) {
      std::size_t q = p;
      const char32_t c = chars::next(text, q);
      if (chars::is_space(c)) {
        mark(p, q);
      } else if (line.ignorable[p] == 0) {
        break;
      }
      p = q;
    }
  };
  // The mirror of `leading`: chars::prev moves `q` back to the first byte of the character, so the
  // mark to test is at `q`, not at `p`.
  const auto trailing = [&] {
    std::size_t p = n;
    while (p > 0) {
      std::size_t q = p;
      const char32_t c = chars::prev(text, q);
      if (chars::is_space(c)) {
        mark(q, p);
      } else if (line.ignorable[q] == 0) {
        break;
      }
      p = q;
    }
  };
  switch (normalizer.whitespace()) {
    case Whitespace::exact:
      break;
    case Whitespace::ignoreLeading:
      leading();
      break;
    case Whitespace::ignoreTrailing:
      trailing();
      break;
    case Whitespace::ignoreLeadingTrailing:
    // Only the edges are dropped here for ignoreAmount. The inner runs still count as one blank
    // each, which `key` takes care of.
    case Whitespace::ignoreAmount:
      leading();
      trailing();
      break;
    case Whitespace::ignoreAll: {
      std::size_t p = 0;
      while (p < n) {
        std::size_t q = p;
        if (chars::is_space(chars::next(text, q))) mark(p, q);
        p = q;
      }
      break;
    }
  }
  return line;
}

// The text of [start, end) reduced to what counts under the rules; two stretches with equal keys
// differ only in what is ignored. Under ignoreAmount a blank, a tab and another blank between "a"
// and "b" give "a b".
std::string Line::key(std::uint32_t start, std::uint32_t end, bool ignore_case,
                      Whitespace whitespace) const {
  std::string out;
  bool last_space = false;
  std::size_t i = start;
  while (i < end) {
    const std::size_t first = i;
    const char32_t c = chars::next(text, i);
    if (ignorable[first] != 0) continue;
    if (whitespace == Whitespace::ignoreAmount && chars::is_space(c)) {
      if (!last_space) out.push_back(' ');
      last_space = true;
      continue;
    }
    last_space = false;
    if (ignore_case) {
      chars::append_lower(out, c);
    } else {
      out.append(text.substr(first, i - first));
    }
  }
  return out;
}

// Splits white space off both ends of a changed stretch before judging it, so that a mere change
// of blanks is not marked together with a change of words. For " a " against "  b  " the leading
// blanks, the words and the trailing blanks are judged as three pairs.
void Spans::region(const Line& l, const Line& r, ByteRange left_range, ByteRange right_range,
                   bool ignore_case, Whitespace whitespace) {
  std::uint32_t ls = left_range.start;
  std::uint32_t le = left_range.end;
  std::uint32_t rs = right_range.start;
  std::uint32_t re = right_range.end;
  const auto skip_forward = [](std::string_view text, std::uint32_t from, std::uint32_t to) {
    std::size_t i = from;
    while (i < to) {
      std::size_t q = i;
      if (!chars::is_space(chars::next(text, q))) break;
      i = q;
    }
    return static_cast<std::uint32_t>(i);
  };
  const auto skip_backward = [](std::string_view text, std::uint32_t from, std::uint32_t to) {
    std::size_t i = to;
    while (i > from) {
      std::size_t q = i;
      if (!chars::is_space(chars::prev(text, q))) break;
      i = q;
    }
    return static_cast<std::uint32_t>(i);
  };
  for (;;) {
    const std::uint32_t lc = skip_forward(l.text, ls, le);
    const std::uint32_t rc = skip_forward(r.text, rs, re);
    // Split only when both sides begin with blanks and at least one has something after them.
    // Without the last condition a pair made of blanks alone would call itself with the same
    // ranges for ever.
    if (ls < lc && rs < rc && !(lc == le && rc == re)) {
      region(l, r, {ls, lc}, {rs, rc}, ignore_case, whitespace);
      ls = lc;
      rs = rc;
      continue;
    }
    const std::uint32_t le2 = skip_backward(l.text, ls, le);
    const std::uint32_t re2 = skip_backward(r.text, rs, re);
    if (le2 < le && re2 < re && !(le2 == ls && re2 == rs)) {
      // The part before the trailing blanks is handled first, so spans are added from left to
      // right. The blanks become the rest, which the next round cannot split further and which is
      // judged after the loop.
      region(l, r, {ls, le2}, {rs, re2}, ignore_case, whitespace);
      ls = le2;
      rs = re2;
      continue;
    }
    break;
  }
  // Nothing that counts has changed, so the stretches are reported as not important. A side with
  // an empty stretch gets no span.
  if (l.key(ls, le, ignore_case, whitespace) == r.key(rs, re, ignore_case, whitespace)) {
    if (ls < le) left.push_back({ls, le, false});
    if (rs < re) right.push_back({rs, re, false});
    return;
  }
  refine(l.text, r.text, {ls, le}, {rs, re});
}

// Brings segments into the form the later steps rely on: no empty ones, no two equal ones in a
// row, and between equal ones at most one delete followed by one insert. Insert 2, delete 1,
// insert 3 becomes delete 1, insert 5.
std::vector<Segment> normalize_segs(std::span<const Segment> segs) {
  std::vector<Segment> out;
  std::uint32_t del = 0;
  std::uint32_t ins = 0;
  const auto flush = [&] {
    if (del > 0) out.push_back({del, SegKind::del});
    if (ins > 0) out.push_back({ins, SegKind::insert});
    del = ins = 0;
  };
  for (const Segment& s : segs) {
    if (s.len == 0) continue;
    switch (s.kind) {
      case SegKind::del:
        del += s.len;
        break;
      case SegKind::insert:
        ins += s.len;
        break;
      case SegKind::equal:
        flush();
        if (!out.empty() && out.back().kind == SegKind::equal) {
          out.back().len += s.len;
        } else {
          out.push_back(s);
        }
        break;
    }
  }
  flush();
  return out;
}

// Rates how natural it looks to cut before cs[i]; higher is better. The ends of the text rate
// best, then white space, then punctuation, then a change from lower to upper case or between
// digit and letter: "fooBar" cut at 3 gives 1, cut at 2 gives 0.
int boundary_score(std::span<const char32_t> cs, std::size_t i) {
  if (i == 0 || i >= cs.size()) return 6;
  const char32_t a = cs[i - 1];
  const char32_t b = cs[i];
  if (chars::is_space(a) || chars::is_space(b)) return 3;
  if (!chars::is_alnum(a) || !chars::is_alnum(b)) return 2;
  if (chars::is_lower(a) && chars::is_upper(b)) return 1;
  if (chars::is_numeric(a) != chars::is_numeric(b)) return 1;
  return 0;
}

namespace {

// Slides every lone edit (a delete or insert between two equal segments) to
// the best-scoring place between them; ties go to the rightmost place.
void slide_lone_edits(std::vector<Segment>& segs, std::span<const char32_t> ca,
                      std::span<const char32_t> cb) {
  // `pa` and `pb` are the character positions in `ca` and `cb` at which the current segment
  // begins.
  std::int64_t pa = 0;
  std::int64_t pb = 0;
  for (std::size_t idx = 0; idx < segs.size(); ++idx) {
    // Copied anew in each round, because sliding the edit before it may have changed the length of
    // this segment.
    const Segment s = segs[idx];
    if (s.kind == SegKind::equal) {
      pa += s.len;
      pb += s.len;
      continue;
    }
    const bool is_del = s.kind == SegKind::del;
    const bool lone = idx > 0 && idx + 1 < segs.size() && segs[idx - 1].kind == SegKind::equal &&
                      segs[idx + 1].kind == SegKind::equal;
    if (lone) {
      const std::int64_t a = segs[idx - 1].len;
      const std::int64_t b = segs[idx + 1].len;
      const std::int64_t n = s.len;
      std::span<const char32_t> edited = is_del ? ca : cb;
      std::span<const char32_t> other = is_del ? cb : ca;
      // The window spans both equal neighbours: a + n + b characters in the edited text, a + b in
      // the other. `shift` is the number of equal characters left before the edit, so shift == a
      // is the present place.
      const std::int64_t we = (is_del ? pa : pb) - a;  // window starts
      const std::int64_t wo = (is_del ? pb : pa) - a;
      const auto score = [&](std::int64_t shift) {
        return boundary_score(edited, static_cast<std::size_t>(we + shift)) +
               boundary_score(edited, static_cast<std::size_t>(we + shift + n));
      };
      // Starting from the present place means the edit moves only for a better score, or for an
      // equal one further right.
      std::int64_t best = a;
      int best_score = score(a);
      for (std::int64_t shift = 0; shift <= a + b; ++shift) {
        if (shift == a) continue;
        bool valid = true;
        // A place is valid if removing the n characters there leaves exactly the other text. For
        // "a b" against "a a b" with "a " inserted at 2, shift 0 is valid and scores 6 + 3 = 9
        // against 3 + 3 = 6, so the first "a " is marked.
        for (std::int64_t t = 0; t < shift && valid; ++t) {
          valid = edited[static_cast<std::size_t>(we + t)] == other[static_cast<std::size_t>(wo + t)];
        }
        for (std::int64_t t = 0; t < a + b - shift && valid; ++t) {
          valid = edited[static_cast<std::size_t>(we + shift + n + t)] ==
                  other[static_cast<std::size_t>(wo + shift + t)];
        }
        if (!valid) continue;
        const int sc = score(shift);
        if (sc > best_score || (sc == best_score && shift > best)) {
          best = shift;
          best_score = sc;
        }
      }
      // The two lengths still add up to a + b, so both texts stay fully covered.
      segs[idx - 1].len = static_cast<std::uint32_t>(best);
      segs[idx + 1].len = static_cast<std::uint32_t>(a + b - best);
      // Both positions were already past the equal segment before the edit, so they move by the
      // same amount as its end.
      pa += best - a;
      pb += best - a;
    }
    (is_del ? pa : pb) += s.len;
  }
}

// Replaces the first inner equal segment that is no longer than the changes
// on both sides of it by a change; true when one was absorbed.
bool absorb_once(std::vector<Segment>& segs) {
  // Takes the larger of the deleted and inserted lengths of one run, not their sum. The counter is
  // signed so that a walk to the left can end below 0.
  const auto run_max = [&](std::size_t from, int step) {
    std::uint32_t del = 0;
    std::uint32_t ins = 0;
    for (auto k = static_cast<std::int64_t>(from);
         k >= 0 && k < static_cast<std::int64_t>(segs.size()); k += step) {
      const Segment& s = segs[static_cast<std::size_t>(k)];
      if (s.kind == SegKind::equal) break;
      (s.kind == SegKind::del ? del : ins) += s.len;
    }
    return std::max(del, ins);
  };
  // The first and last segments are left out, since an equal stretch at an end has changes on one
  // side at most.
  for (std::size_t idx = 1; idx + 1 < segs.size(); ++idx) {
    if (segs[idx].kind != SegKind::equal) continue;
    const std::uint32_t e = segs[idx].len;
    // An equal stretch this short between changes is more likely chance than meaning. Delete 3,
    // equal 1, insert 2 passes with 3 >= 1 and 2 >= 1 and becomes delete 4, insert 3.
    if (run_max(idx - 1, -1) >= e && run_max(idx + 1, 1) >= e) {
      std::vector<Segment> next(segs.begin(), segs.begin() + static_cast<std::ptrdiff_t>(idx));
      // The absorbed text exists on both sides, so it has to be added as a delete and as an insert
      // for the lengths of both sides to stay right.
      next.push_back({e, SegKind::del});
      next.push_back({e, SegKind::insert});
      next.insert(next.end(), segs.begin() + static_cast<std::ptrdiff_t>(idx) + 1, segs.end());
      segs = normalize_segs(next);
      return true;
    }
  }
  return false;
}

}  // namespace

// Compares a changed stretch character by character and marks only what differs, or both stretches
// whole when that would be noise. It only adds important spans, as region has already settled the
// pairs that differ in ignored text.
void Spans::refine(std::string_view left_text, std::string_view right_text, ByteRange lr,
                   ByteRange rr) {
  const auto whole = [&] {
    if (lr.start < lr.end) left.push_back({lr.start, lr.end, true});
    if (rr.start < rr.end) right.push_back({rr.start, rr.end, true});
  };
  const CharList la = char_list(left_text, lr);
  const CharList lb = char_list(right_text, rr);
  // An empty side has nothing to compare with, very long stretches would cost too much, and blanks
  // matched against text would give accidental hits.
  if (la.chars.empty() || lb.chars.empty() || la.chars.size() > kMaxRefineChars ||
      lb.chars.size() > kMaxRefineChars || all_space(la.chars) || all_space(lb.chars)) {
    whole();
    return;
  }

  std::vector<std::uint32_t> ia(la.chars.begin(), la.chars.end());
  std::vector<std::uint32_t> ib(lb.chars.begin(), lb.chars.end());
  std::vector<Segment> segs;
  for (const Op& op : diff_ops(ia, ib)) {
    switch (op.kind) {
      case OpKind::equal:
        segs.push_back({op.a_len, SegKind::equal});
        break;
      case OpKind::del:
        segs.push_back({op.a_len, SegKind::del});
        break;
      case OpKind::insert:
        segs.push_back({op.b_len, SegKind::insert});
        break;
      case OpKind::replace:
        segs.push_back({op.a_len, SegKind::del});
        segs.push_back({op.b_len, SegKind::insert});
        break;
    }
  }
  segs = normalize_segs(segs);
  // Each absorption removes one equal segment and may make the changes around the next one large
  // enough, so it is repeated until nothing qualifies.
  while (segs.size() >= 3 && absorb_once(segs)) {
  }
  // Empty equal segments at both ends let an edit at the edge of the stretch count as lone, so it
  // can slide as well. The normalizing after it drops those that are still empty.
  segs.insert(segs.begin(), Segment{0, SegKind::equal});
  segs.push_back({0, SegKind::equal});
  slide_lone_edits(segs, la.chars, lb.chars);
  segs = normalize_segs(segs);

  std::uint32_t common = 0;
  for (const Segment& s : segs) common += s.kind == SegKind::equal ? s.len : 0;
  // Less than half of the longer side in common means scattered marks would be harder to read than
  // one. With 10 and 4 characters at most 4 can match, 8 < 10, so such a pair is marked whole.
  if (2 * std::size_t{common} < std::max(la.chars.size(), lb.chars.size())) {
    whole();
    return;
  }
  // An index just past the last character has no offset of its own and stands for the end of the
  // range.
  const auto byte_at = [](const CharList& list, std::uint32_t index, std::uint32_t end) {
    return index < list.offsets.size() ? list.offsets[index] : end;
  };
  std::uint32_t pa = 0;
  std::uint32_t pb = 0;
  for (const Segment& s : segs) {
    switch (s.kind) {
      case SegKind::equal:
        pa += s.len;
        pb += s.len;
        break;
      case SegKind::del:
        left.push_back({byte_at(la, pa, lr.end), byte_at(la, pa + s.len, lr.end), true});
        pa += s.len;
        break;
      case SegKind::insert:
        right.push_back({byte_at(lb, pb, rr.end), byte_at(lb, pb + s.len, rr.end), true});
        pb += s.len;
        break;
    }
  }
}

// Turns the byte ranges of one side into sorted, disjoint spans in UTF-16 units. Edges are widened
// first, since that can move a start or make neighbours overlap, which the sorting and merging
// then have to see.
std::vector<Span> finish_side(std::vector<RawSpan> raw, const Line& line) {
  std::unique_ptr<Graphemes> graphemes;
  for (RawSpan& s : raw) snap(line.text, s.start, s.end, graphemes);
  std::stable_sort(raw.begin(), raw.end(),
                   [](const RawSpan& a, const RawSpan& b) { return a.start < b.start; });

  // The gap between two spans of one importance that may be bridged: white
  // space, and for spans that are not important also ignored text.
  const auto bridgeable = [&](std::uint32_t from, std::uint32_t to, bool important) {
    std::size_t i = from;
    while (i < to) {
      const std::size_t first = i;
      const char32_t c = chars::next(line.text, i);
      if (chars::is_space(c)) continue;
      if (!important && line.ignorable[first] != 0) continue;
      return false;
    }
    return true;
  };
  std::vector<RawSpan> merged;
  for (const RawSpan& s : raw) {
    if (!merged.empty()) {
      RawSpan& last = merged.back();
      // Overlapping spans are merged whatever their importance, and the result is important if
      // either was. Others merge only when alike: important [0,3) and [4,7) with a blank at 3
      // become [0,7), and spans that touch have an empty gap, which is bridgeable.
      const bool overlaps = s.start < last.end;
      if (overlaps || (s.important == last.important && bridgeable(last.end, s.start, s.important))) {
        last.end = std::max(last.end, s.end);
        last.important = last.important || s.important;
        continue;
      }
    }
    merged.push_back(s);
  }
  std::vector<Span> out;
  out.reserve(merged.size());
  for (const RawSpan& s : merged) {
    out.push_back({line.utf16[s.start], line.utf16[s.end] - line.utf16[s.start], s.important});
  }
  return out;
}

// Returns the byte lengths of the common start and the common end. Together they are no longer
// than the shorter line, and neither cuts through a UTF-8 character.
std::pair<std::uint32_t, std::uint32_t> trim_common(std::string_view left,
                                                    std::string_view right) {
  // Lines of megabytes are compared a block at a time first.
  constexpr std::size_t kBlock = 64;
  std::size_t p = 0;
  const std::size_t shorter = std::min(left.size(), right.size());
  while (p + kBlock <= shorter && std::memcmp(left.data() + p, right.data() + p, kBlock) == 0) {
    p += kBlock;
  }
  while (p < shorter && left[p] == right[p]) ++p;
  // The first differing character is not common: back to its first byte.
  while (p > 0 && (continuation(left, p) || continuation(right, p))) --p;

  const auto plain_word_at = [](std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return false;
    std::size_t i = pos;
    return is_plain_word(chars::next(text, i));
  };
  // Moves the edge back to the start of a word that goes on after it on either side, for at most
  // kMaxBackOff characters. "foobar" and "foobaz" share 5 bytes but would be shown as "ba|r", so
  // the edge goes towards 0; for "foo(" and "foo)" it stays at 3. Looking back in `left` is
  // enough, as both sides are equal there.
  for (int steps = 0; p > 0 && steps < kMaxBackOff; ++steps) {
    std::size_t q = p;
    const char32_t c = chars::prev(left, q);
    if (!is_plain_word(c)) break;
    if (!plain_word_at(left, p) && !plain_word_at(right, p)) break;
    p = q;
  }

  std::size_t s = 0;
  // The common end may not reach into the common start. For "--" and "---" the start takes 2 bytes
  // and leaves no room, so exactly one dash remains as the difference.
  const std::size_t room = shorter - p;
  while (s + kBlock <= room && std::memcmp(left.data() + left.size() - s - kBlock,
                                           right.data() + right.size() - s - kBlock, kBlock) == 0) {
    s += kBlock;
  }
  while (s < room && left[left.size() - 1 - s] == right[right.size() - 1 - s]) ++s;
  while (s > 0 && (continuation(left, left.size() - s) || continuation(right, right.size() - s))) {
    --s;
  }
  // Looks no further back than `p`: what lies before it belongs to the common start, not to the
  // changed middle.
  const auto plain_word_before = [p](std::string_view text, std::size_t pos) {
    if (pos <= p) return false;
    std::size_t i = pos;
    return is_plain_word(chars::prev(text, i));
  };
  // The mirror of the step above: gives up characters from the front of the common end while they
  // continue a word of the middle on either side.
  for (int steps = 0; s > 0 && steps < kMaxBackOff; ++steps) {
    std::size_t i = left.size() - s;
    const std::size_t first = i;
    const char32_t c = chars::next(left, i);
    if (!is_plain_word(c)) break;
    if (!plain_word_before(left, left.size() - s) && !plain_word_before(right, right.size() - s)) {
      break;
    }
    s -= i - first;
  }
  return {static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(s)};
}

// The cheap answer that needs neither tokens nor a Line: one important span per side between the
// common ends. "foo x" against "foo x y" gives no span on the left and one from 5 of length 2 on
// the right.
SpanLists whole_middle(std::string_view left, std::string_view right) {
  const auto [p, s] = trim_common(left, right);
  const auto side = [p = p, s = s](std::string_view text) {
    std::vector<Span> out;
    const auto len = static_cast<std::uint32_t>(text.size());
    // The common end fits behind `p` on both sides, so the subtraction cannot wrap, and equality
    // means this side has nothing of its own.
    if (p >= len - s) return out;
    std::uint32_t start = p;
    std::uint32_t end = len - s;
    std::unique_ptr<Graphemes> graphemes;
    snap(text, start, end, graphemes);
    const auto before = static_cast<std::uint32_t>(utf16_units(text, 0, start));
    out.push_back({before, static_cast<std::uint32_t>(utf16_units(text, start, end)), true});
    return out;
  };
  return {side(left), side(right)};
}

namespace {

// A token's key: its text and the unimportant bytes inside it, one bit per
// byte offset modulo 64, so a token partly covered by an unimportant range
// differs from the same text uncovered.
struct TokenKey {
  // A view into the line, so keys are valid only as long as the text they were cut from.
  std::string_view text;
  std::uint64_t mask = 0;
  friend bool operator==(const TokenKey&, const TokenKey&) = default;
};

struct TokenKeyHash {
  std::size_t operator()(const TokenKey& k) const {
    // The multiplication spreads the few low bits of a typical mask over the whole word; overflow
    // simply wraps. With no mask the hash is that of the text alone.
    return std::hash<std::string_view>{}(k.text) ^ (k.mask * 0x9E3779B97F4A7C15ULL);
  }
};

// Marks a free slot of the table; real ids count up from 0 and stay far below it.
constexpr std::uint32_t kNoId = ~std::uint32_t{0};

// Walks tokens and unimportant ranges side by side, which relies on both being in ascending order.
std::vector<TokenKey> token_keys(const Line& line, std::span<const Token> toks) {
  std::vector<TokenKey> keys;
  keys.reserve(toks.size());
  auto range = line.unimportant.begin();
  for (const Token& t : toks) {
    TokenKey k{line.text.substr(t.start, t.end - t.start), 0};
    while (range != line.unimportant.end() && range->end <= t.start) ++range;
    // A second iterator is used because one range may reach into the following tokens too, so
    // `range` must not move past it yet. For a token "abc" at 10 and a range [11,13), bits 1 and 2
    // are set and the mask is 6.
    for (auto r = range; r != line.unimportant.end() && r->start < t.end; ++r) {
      const std::uint32_t from = std::max(r->start, t.start);
      const std::uint32_t to = std::min(r->end, t.end);
      for (std::uint32_t b = from; b < to; ++b) k.mask |= std::uint64_t{1} << ((b - t.start) % 64);
    }
    keys.push_back(k);
  }
  return keys;
}

// Two equal texts differ only in what the rules set aside on each side, as
// when a comment opened on an earlier line of one side only: the stretches
// one side counts and the other does not are marked on both.
SpanLists counted_on_one_side(std::string_view left, std::string_view right,
                              std::span<const ByteRange> left_masks,
                              std::span<const ByteRange> right_masks,
                              const Normalizer& normalizer) {
  // The texts are equal, so one byte offset means the same character in both lines and the marks
  // can be compared index by index.
  const Line l = Line::make(left, left_masks, normalizer);
  const Line r = Line::make(right, right_masks, normalizer);
  std::vector<RawSpan> spans;
  for (std::uint32_t b = 0; b < l.ignorable.size(); ++b) {
    if (l.ignorable[b] == r.ignorable[b]) continue;
    if (!spans.empty() && spans.back().end == b) {
      spans.back().end = b + 1;
    } else {
      spans.push_back({b, b + 1, true});
    }
  }
  // Members in braces are initialized from left to right, so the left side has its copy before the
  // list is moved away.
  SpanLists out{finish_side(spans, l), finish_side(std::move(spans), r)};
  // Testing one side is enough: the spans are all important, so merging does not look at the
  // ignored text, and the same text gives the same list on both sides.
  if (out.left.size() > kMaxSpans) {
    const Span& last = out.left.back();
    const Span whole{out.left.front().start, last.start + last.len - out.left.front().start, true};
    out.left.assign(1, whole);
    out.right.assign(1, whole);
  }
  return out;
}

}  // namespace

SpanLists inline_spans(std::string_view left, std::string_view right,
                       std::span<const ByteRange> left_masks,
                       std::span<const ByteRange> right_masks, const Normalizer& normalizer) {
  // A token diff can still find differing masks, but only this way compares the marks byte by
  // byte.
  if (left == right) return counted_on_one_side(left, right, left_masks, right_masks, normalizer);
  const std::optional<std::vector<Token>> lt = tokens(left);
  const std::optional<std::vector<Token>> rt = tokens(right);
  if (!lt || !rt) return whole_middle(left, right);

  const Line l = Line::make(left, left_masks, normalizer);
  const Line r = Line::make(right, right_masks, normalizer);
  const std::vector<TokenKey> lk = token_keys(l, *lt);
  const std::vector<TokenKey> rk = token_keys(r, *rt);
  // Dense ids for the keys of both sides, in order of first appearance: a
  // flat table of first occurrences, probed linearly (at most 2,000 keys).
  std::size_t size = 64;
  while (size < 2 * (lk.size() + rk.size())) size *= 2;
  // The size is a power of two, so masking with size - 1 replaces a division, and at least twice
  // the number of keys, so a free slot exists and each probe ends.
  std::vector<std::uint32_t> table(size, kNoId);
  std::vector<const TokenKey*> firsts;
  firsts.reserve(lk.size() + rk.size());
  const auto id_of = [&](const TokenKey& k) {
    for (std::size_t slot = TokenKeyHash{}(k) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      if (table[slot] == kNoId) {
        table[slot] = static_cast<std::uint32_t>(firsts.size());
        // Only the address is kept, so `lk` and `rk` must not change while ids are being given
        // out.
        firsts.push_back(&k);
        return table[slot];
      }
      if (*firsts[table[slot]] == k) return table[slot];
    }
  };
  std::vector<std::uint32_t> la;
  std::vector<std::uint32_t> ra;
  la.reserve(lk.size());
  ra.reserve(rk.size());
  // Both sides go through the same table, so equal ids mean equal text and equal mask, and the
  // diff can compare plain numbers.
  for (const TokenKey& k : lk) la.push_back(id_of(k));
  for (const TokenKey& k : rk) ra.push_back(id_of(k));
  const std::vector<Op> ops = diff_ops(la, ra);

  // Resemblance gate: lines with less than 30 per cent of their non-space
  // characters in common are marked whole unless their bigram profiles are
  // similar at all.
  std::uint64_t common = 0;
  for (const Op& op : ops) {
    if (op.kind != OpKind::equal) continue;
    for (std::uint32_t t = op.a_start; t < op.a_start + op.a_len; ++t) {
      common += non_space(lk[t].text);
    }
  }
  const std::uint64_t most = std::max(non_space(left), non_space(right));
  // Kept in whole numbers to avoid rounding: with 20 characters on the longer side, 5 in common
  // give 500 < 600 and fall under the gate, 6 do not. Two lines of blanks alone give 0 < 0 and
  // pass.
  if (100 * common < 30 * most) {
    const std::uint32_t similarity =
        align::key_similarity(align::similarity_key(left, left_masks, normalizer),
                              align::similarity_key(right, right_masks, normalizer));
    if (similarity == 0) return whole_middle(left, right);
  }

  // For an operation without tokens on this side, gives the empty range at the place where the
  // other side's text would go, or at the end of the line when no token follows.
  const auto range_of = [](std::span<const Token> toks, std::uint32_t start, std::uint32_t len,
                           std::uint32_t line_len) -> ByteRange {
    if (len > 0) return {toks[start].start, toks[start + len - 1].end};
    const std::uint32_t at = start < toks.size() ? toks[start].start : line_len;
    return {at, at};
  };
  Spans spans;
  const bool ignore_case = normalizer.ignore_case();
  const Whitespace ws = normalizer.whitespace();
  for (const Op& op : ops) {
    if (op.kind == OpKind::equal) continue;
    spans.region(l, r, range_of(*lt, op.a_start, op.a_len, static_cast<std::uint32_t>(left.size())),
                 range_of(*rt, op.b_start, op.b_len, static_cast<std::uint32_t>(right.size())),
                 ignore_case, ws);
  }
  SpanLists out{finish_side(std::move(spans.left), l), finish_side(std::move(spans.right), r)};
  // Past the limit on either side both are replaced, so the two lists stay a matching pair.
  if (out.left.size() > kMaxSpans || out.right.size() > kMaxSpans) return whole_middle(left, right);
  return out;
}

namespace {

// Adds an important span over every run of replacement characters of `line`
// to `spans` (sorted, disjoint), merging what overlaps or touches alike.
void mark_replacements_of(std::string_view line, std::vector<Span>& spans) {
  std::vector<Span> all;
  std::uint32_t unit = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const char32_t c = chars::next(line, i);
    if (c == 0xFFFD) {
      // U+FFFD takes one UTF-16 unit, so a run directly after the last span just lengthens it by
      // one.
      if (!all.empty() && all.back().start + all.back().len == unit) {
        ++all.back().len;
      } else {
        all.push_back({unit, 1, true});
      }
    }
    unit += c > 0xFFFF ? 2 : 1;
  }
  // Without a replacement character the spans are left exactly as they came in.
  if (all.empty()) return;
  all.insert(all.end(), spans.begin(), spans.end());
  std::ranges::stable_sort(all, {}, &Span::start);
  std::vector<Span> merged;
  for (const Span& s : all) {
    if (!merged.empty()) {
      Span& last = merged.back();
      const std::uint32_t end = last.start + last.len;
      // Spans that only touch stay apart when their importance differs. On overlap the whole
      // result takes the higher one: a span [0,5) that is not important becomes important
      // throughout with a U+FFFD at 2.
      if (s.start < end || (s.start == end && s.important == last.important)) {
        last.len = std::max(end, s.start + s.len) - last.start;
        last.important = last.important || s.important;
        continue;
      }
    }
    merged.push_back(s);
  }
  // The same limit as for inline_spans, kept here by one important span from the first start to
  // the last end.
  if (merged.size() > kMaxSpans) {
    const std::uint32_t first = merged.front().start;
    const std::uint32_t end = merged.back().start + merged.back().len;
    merged.assign(1, Span{first, end - first, true});
  }
  spans = std::move(merged);
}

}  // namespace

// Acts only when neither side has an important span yet, so a pair that already shows a real
// change keeps its spans as they are. Both sides are tested before either is changed.
void mark_replacements(std::string_view left, std::string_view right, SpanLists& spans) {
  const auto important = [](const Span& s) { return s.important; };
  if (std::ranges::any_of(spans.left, important) || std::ranges::any_of(spans.right, important)) {
    return;
  }
  mark_replacements_of(left, spans.left);
  mark_replacements_of(right, spans.right);
}

}  // namespace tarvel_core::text::inline_diff
