/*
 * Turns matched and unmatched line ranges of two sides into an ordered list of diff blocks.
 * Matched runs arrive in compressed line numbers, are mapped back to real ones, and the lines
 * skipped in between are filled in as gaps; unmatched ranges are aligned into rows, may have their
 * trailing one-sided run slid down, and are then grouped by class. Both paths end in the same
 * append step, which joins neighbouring blocks. The positions reached on each side are shared
 * state that only moves forward, so matched runs must come in ascending order on both sides.
 */
#include "engine/text/internal/diff_builder.h"

#include <utility>

#include "engine/text/internal/line_text.h"

namespace tarvel_core::text::diff {

namespace {

// Weights of the indent heuristic that places a slid run: blank lines around
// a split make a good place, a split against an outdent or dedent a poor one.
constexpr int kMaxBlanks = 20;
constexpr int kStartOfFilePenalty = 1;
constexpr int kEndOfFilePenalty = 21;
// Penalties add up and the lower total wins, so a negative weight is a reward: a blank line before
// the split takes off 30, one at or after it only 24, because the next weight adds 6 back.
constexpr int kTotalBlankWeight = -30;
constexpr int kPostBlankWeight = 6;
constexpr int kRelativeIndentPenalty = -4;
constexpr int kRelativeIndentWithBlankPenalty = 10;
constexpr int kRelativeOutdentPenalty = 24;
constexpr int kRelativeOutdentWithBlankPenalty = 17;
constexpr int kRelativeDedentPenalty = 23;
constexpr int kRelativeDedentWithBlankPenalty = 17;
// Multiplied by the sign of the indent difference alone, so being less indented outweighs any
// penalty difference below 60, however small the difference in indent.
constexpr int kIndentWeight = 60;

// Holds the sum over both ends of a run, since each candidate place is scored by two splits.
struct Score {
  int effective_indent = 0;
  int penalty = 0;
};

// Adds the score of a split before line `s` of `lines` to `score`.
void score_split(lines::LineSeq lines, std::uint32_t s, TextReader& read, Score& score) {
  const auto nrec = static_cast<std::int64_t>(lines.size());
  const bool end_of_file = s >= nrec;
  // An indent of -1 stands for a blank line here, and the end of the file is treated the same way.
  const int ind = end_of_file ? -1 : align::indent(read(lines[s]));

  int pre_blank = 0;
  int pre_indent = -1;
  for (std::int64_t i = std::int64_t{s} - 1; i >= 0; --i) {
    pre_indent = align::indent(read(lines[static_cast<std::size_t>(i)]));
    if (pre_indent != -1) break;
    // The cap bounds the work in long blank stretches; the indent then counts as 0, as if an
    // unindented line had been found.
    if (++pre_blank == kMaxBlanks) {
      pre_indent = 0;
      break;
    }
  }
  int post_blank = 0;
  int post_indent = -1;
  for (std::int64_t i = std::int64_t{s} + 1; i < nrec; ++i) {
    post_indent = align::indent(read(lines[static_cast<std::size_t>(i)]));
    if (post_indent != -1) break;
    if (++post_blank == kMaxBlanks) {
      post_indent = 0;
      break;
    }
  }

  if (pre_indent == -1 && pre_blank == 0) score.penalty += kStartOfFilePenalty;
  if (end_of_file) score.penalty += kEndOfFilePenalty;
  // The line at the split counts as blank too. At the end of a file whose last line is not blank,
  // post and total are both 1, so the penalty is 21 - 30 + 6 = -3.
  const int post = ind == -1 ? 1 + post_blank : 0;
  const int total = pre_blank + post;
  score.penalty += kTotalBlankWeight * total + kPostBlankWeight * post;
  const int eff = ind != -1 ? ind : post_indent;
  score.effective_indent += eff;
  // Without a line of text on both sides of the split there is no indent change to judge.
  if (eff == -1 || pre_indent == -1) return;
  if (eff > pre_indent) {
    score.penalty += total > 0 ? kRelativeIndentWithBlankPenalty : kRelativeIndentPenalty;
  } else if (eff < pre_indent) {
    // A line less indented than the one before but followed by a deeper one opens a new block, as
    // "else" does; otherwise it merely closes one.
    if (post_indent != -1 && post_indent > eff) {
      score.penalty += total > 0 ? kRelativeOutdentWithBlankPenalty : kRelativeOutdentPenalty;
    } else {
      score.penalty += total > 0 ? kRelativeDedentWithBlankPenalty : kRelativeDedentPenalty;
    }
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

Builder::Builder(Side left, Side right, std::optional<EolArrays> eols,
                 const Normalizer& normalizer, bool raw, const LineText* text_of)
    : left_(left),
      right_(right),
      eols_(eols),
      normalizer_(normalizer),
      raw_(raw),
      text_of_(text_of) {}

void Builder::push(BlockKind kind, std::uint32_t ls, std::uint32_t ll, std::uint32_t rs,
                   std::uint32_t rl, bool important, std::vector<RowPair> rows) {
  if (ll == 0 && rl == 0) return;
  if (!blocks_.empty()) {
    DiffBlock& last = blocks_.back();
    // Changed blocks are never joined, as each carries its own row pairs; the others join only
    // when they touch on both sides.
    if (last.kind == kind && kind != BlockKind::changed && last.important == important &&
        last.leftStart + last.leftLen == ls && last.rightStart + last.rightLen == rs) {
      last.leftLen += ll;
      last.rightLen += rl;
      return;
    }
  }
  blocks_.push_back(DiffBlock{kind, ls, ll, rs, rl, important, std::move(rows)});
}

bool Builder::raw_equal(std::uint32_t l, std::uint32_t r) const {
  if (eols_ && eols_->left[l] != eols_->right[r]) return false;
  if (left_.lines[l] != right_.lines[r]) return false;
  // Equal texts may stand for different bytes where decoding replaced them.
  const auto digest = [](const Side& s, std::uint32_t n) {
    return s.lossy != nullptr ? s.lossy->find(n) : nullptr;
  };
  return same_bytes(digest(left_, l), digest(right_, r));
}

bool Builder::ignorable(bool is_left, std::uint32_t n) {
  // Lines given by identity come with exact rules, under which no line is
  // ignorable and the test reads nothing of it.
  const Side& s = side(is_left);
  return normalizer_.ignorable(s.lines[n], s.masks.at(n), buffer_);
}

void Builder::equal_run(std::uint32_t l, std::uint32_t r, std::uint32_t n) {
  // In raw mode the run is taken as the same without comparing the lines again.
  if (raw_) {
    push(BlockKind::same, l, n, r, n, false);
    return;
  }
  std::uint32_t i = 0;
  while (i < n) {
    const bool eq = raw_equal(l + i, r + i);
    std::uint32_t j = i + 1;
    while (j < n && raw_equal(l + j, r + j) == eq) ++j;
    // The rule keys match throughout the run, so a raw difference here can only be an unimportant
    // one.
    push(eq ? BlockKind::same : BlockKind::unimportant, l + i, j - i, r + i, j - i, false);
    i = j;
  }
}

std::uint32_t Builder::map(const Side& s, std::uint32_t compressed) const {
  if (s.kept == nullptr) return compressed;
  // A position past the last kept line maps to the end of the file, so the lines dropped at the
  // tail can still be reached.
  if (compressed >= s.kept->size()) return static_cast<std::uint32_t>(s.lines.size());
  return (*s.kept)[compressed];
}

void Builder::equal(std::uint32_t cl, std::uint32_t cr, std::uint32_t n) {
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint32_t ol = map(left_, cl + i);
    const std::uint32_t orr = map(right_, cr + i);
    gap(ol, orr);
    std::uint32_t g = n - i;
    if (left_.kept != nullptr) {
      g = 1;
      // A stretch grows only while both sides stay contiguous; a dropped line on either side ends
      // it so that the next round can fill the gap.
      while (g < n - i && map(left_, cl + i + g) == ol + g && map(right_, cr + i + g) == orr + g) {
        ++g;
      }
    }
    equal_run(ol, orr, g);
    pos_l_ = ol + g;
    pos_r_ = orr + g;
    i += g;
  }
}

void Builder::gap(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t pl = pos_l_;
  const std::uint32_t pr = pos_r_;
  // The subtractions are unsigned, so neither target may lie before the position already reached.
  const std::uint32_t m = std::min(a - pl, b - pr);
  for (std::uint32_t t = 0; t < m; ++t) {
    if (left_.keys[pl + t] == right_.keys[pr + t]) {
      equal_run(pl + t, pr + t, 1);
    } else {
      hunk(pl + t, 1, pr + t, 1, 0, std::nullopt);
    }
  }
  // At most one side has lines left here, so this gives one-sided blocks or nothing.
  hunk(pl + m, a - pl - m, pr + m, b - pr - m, 0, std::nullopt);
  pos_l_ = a;
  pos_r_ = b;
}

// Moves the trailing one-sided run down over the `look_ahead` lines after the hunk and returns by
// how many lines. Those lines must exist and be matched on both sides, because the ones passed
// over become pairs in `rows`.
std::uint32_t Builder::slide(std::uint32_t ls, std::uint32_t ll, std::uint32_t rs,
                             std::uint32_t rl, std::uint32_t look_ahead,
                             std::vector<align::Row>& rows) {
  const auto trailing = [&](align::RowKind kind) {
    std::uint32_t k = 0;
    for (auto it = rows.rbegin(); it != rows.rend() && it->kind == kind; ++it) ++k;
    return k;
  };
  bool run_left = true;
  std::uint32_t k = trailing(align::RowKind::leftOnly);
  if (k == 0) {
    run_left = false;
    k = trailing(align::RowKind::rightOnly);
  }
  if (k == 0) return 0;

  const Side& s = side(run_left);
  const std::uint32_t end = run_left ? ls + ll : rs + rl;
  const std::uint32_t top = end - k;
  std::uint32_t u = 0;
  while (u < look_ahead && s.keys[top + u] == s.keys[end + u]) ++u;
  // Sliding by one needs the run's first line to have the same key as the line just after the run;
  // each further step needs the next such match.
  if (u == 0) return 0;

  std::uint32_t best = 0;
  Score best_score;
  TextReader read(text_of_);
  for (std::uint32_t l = 0; l <= u; ++l) {
    Score score;
    score_split(s.lines, top + l, read, score);
    score_split(s.lines, end + l, read, score);
    // The comparison accepts ties, so among equally good places the lowest one in the file wins.
    if (l == 0 ||
        kIndentWeight * sign(score.effective_indent - best_score.effective_indent) +
                (score.penalty - best_score.penalty) <=
            0) {
      best = l;
      best_score = score;
    }
  }
  if (best == 0) return 0;

  rows.resize(rows.size() - k);
  const std::uint32_t left_base = ll - (run_left ? k : 0);
  const std::uint32_t right_base = rl - (run_left ? 0 : k);
  // With ll = 3, rl = 1, two trailing left-only rows and best = 1, the new rows are the pair (1,
  // 1), then left-only 2 and 3. Offsets 1 on the right and 3 on the left already lie past the
  // hunk.
  for (std::uint32_t t = 0; t < best; ++t) rows.push_back(align::Row::pair(left_base + t, right_base + t));
  const std::uint32_t run_base = (run_left ? ll : rl) - k + best;
  for (std::uint32_t t = 0; t < k; ++t) {
    rows.push_back(run_left ? align::Row::left_only(run_base + t)
                            : align::Row::right_only(run_base + t));
  }
  return best;
}

// Returns how many line pairs after the hunk its blocks now cover; the equal run that follows must
// start that much later on both sides, or those lines would appear twice.
std::uint32_t Builder::hunk(std::uint32_t ls, std::uint32_t ll, std::uint32_t rs,
                            std::uint32_t rl, std::uint32_t look_ahead,
                            std::optional<std::vector<align::Row>> alignment) {
  if (ll == 0 && rl == 0) return 0;
  if (ll == 0 || rl == 0) {
    const bool is_left = rl == 0;
    const std::uint32_t start = is_left ? ls : rs;
    const std::uint32_t n = is_left ? ll : rl;
    std::uint32_t i = 0;
    while (i < n) {
      // Ignorable and other lines go into separate blocks, so blank or comment lines do not make a
      // whole insertion important.
      const bool ign = ignorable(is_left, start + i);
      std::uint32_t j = i + 1;
      while (j < n && ignorable(is_left, start + j) == ign) ++j;
      if (is_left) {
        push(BlockKind::leftOnly, start + i, j - i, rs, 0, !ign);
      } else {
        push(BlockKind::rightOnly, ls, 0, start + i, j - i, !ign);
      }
      i = j;
    }
    return 0;
  }

  std::vector<align::Row> rows;
  if (alignment) {
    rows = std::move(*alignment);
  } else {
    // Texts only where the aligner reads them: past its cell cap it pairs in
    // order, reading nothing of a line under the exact rules of identities.
    const LineText* texts =
        std::uint64_t{ll} * rl <= align::kMaxSimilarityCells ? text_of_ : nullptr;
    TextStore left_texts;
    TextStore right_texts;
    rows = align::align(left_texts.texts(left_.lines.subspan(ls, ll), texts),
                        right_texts.texts(right_.lines.subspan(rs, rl), texts),
                        left_.masks.from_line(ls), right_.masks.from_line(rs), normalizer_, true);
  }
  std::uint32_t shift = 0;
  if (look_ahead > 0 && !rows.empty()) shift = slide(ls, ll, rs, rl, look_ahead, rows);

  enum class Class : std::uint8_t { same, unimportant, changed, ignorableLeft, ignorableRight };
  const auto classify = [&](const align::Row& row) {
    switch (row.kind) {
      case align::RowKind::pair:
        // Equal bytes are not enough: where a comment opened or closed
        // earlier, the same line keeps other text as code on each side.
        if (left_.keys[ls + row.left] != right_.keys[rs + row.right]) return Class::changed;
        return raw_equal(ls + row.left, rs + row.right) ? Class::same : Class::unimportant;
      case align::RowKind::leftOnly:
        return ignorable(true, ls + row.left) ? Class::ignorableLeft : Class::changed;
      case align::RowKind::rightOnly:
        return ignorable(false, rs + row.right) ? Class::ignorableRight : Class::changed;
    }
    return Class::changed;
  };

  std::vector<Class> classes(rows.size());
  for (std::size_t t = 0; t < rows.size(); ++t) classes[t] = classify(rows[t]);

  // Blocks start at running totals, not at row offsets, so a one-sided block still gets its place
  // on the side where it has no lines.
  std::uint32_t big_l = ls;
  std::uint32_t big_r = rs;
  std::size_t i = 0;
  while (i < rows.size()) {
    const Class c = classes[i];
    std::size_t j = i + 1;
    while (j < rows.size() && classes[j] == c) ++j;
    std::uint32_t u = 0;
    std::uint32_t v = 0;
    for (std::size_t t = i; t < j; ++t) {
      u += rows[t].has_left() ? 1 : 0;
      v += rows[t].has_right() ? 1 : 0;
    }
    switch (c) {
      case Class::same:
        push(BlockKind::same, big_l, u, big_r, v, false);
        break;
      case Class::unimportant:
        push(BlockKind::unimportant, big_l, u, big_r, v, false);
        break;
      case Class::ignorableLeft:
        push(BlockKind::leftOnly, big_l, u, big_r, 0, false);
        break;
      case Class::ignorableRight:
        push(BlockKind::rightOnly, big_l, 0, big_r, v, false);
        break;
      // One-sided rows share this class with differing pairs, so a run may lack one side
      // altogether; it then becomes a plain one-sided block without row pairs.
      case Class::changed:
        if (v == 0) {
          push(BlockKind::leftOnly, big_l, u, big_r, 0, true);
        } else if (u == 0) {
          push(BlockKind::rightOnly, big_l, 0, big_r, v, true);
        } else {
          std::vector<RowPair> out;
          out.reserve(j - i);
          for (std::size_t t = i; t < j; ++t) {
            RowPair rp;
            // Row offsets are relative to the hunk, while the stored pairs hold line numbers of
            // the whole file.
            if (rows[t].has_left()) rp.left = ls + rows[t].left;
            if (rows[t].has_right()) rp.right = rs + rows[t].right;
            out.push_back(std::move(rp));
          }
          push(BlockKind::changed, big_l, u, big_r, v, true, std::move(out));
        }
        break;
    }
    big_l += u;
    big_r += v;
    i = j;
  }
  return shift;
}

}  // namespace tarvel_core::text::diff
