#include "engine/text/diff.h"

#include <algorithm>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <xxhash.h>

#include "engine/memory.h"
#include "engine/text/align.h"
#include "engine/text/inline.h"
#include "engine/text/internal/diff_builder.h"
#include "engine/text/internal/diff_keys.h"
#include "engine/text/internal/diff_plan.h"
#include "engine/text/internal/distinct.h"
#include "engine/text/internal/line_text.h"
#include "linediff/diff.h"
#include "linediff/intern.h"
#include "linediff/postprocess.h"

namespace tarvel_core::text::diff {

DiffStats stats_of(std::span<const DiffBlock> blocks) {
  DiffStats st;
  bool in_section = false;
  bool section_important = false;
  for (const DiffBlock& b : blocks) {
    if (b.kind == BlockKind::same) {
      in_section = false;
    } else {
      if (!in_section) {
        ++st.sections;
        in_section = true;
        section_important = false;
      }
      if (b.important && !section_important) {
        ++st.importantSections;
        section_important = true;
      }
    }
    switch (b.kind) {
      case BlockKind::same:
        st.totalRows += b.leftLen;
        break;
      case BlockKind::unimportant:
        st.unimportantRows += b.leftLen;
        st.totalRows += b.leftLen;
        break;
      case BlockKind::changed:
        for (const RowPair& row : b.rows) {
          if (row.left && row.right) {
            ++st.changedRows;
          } else if (row.left) {
            ++st.leftOnlyRows;
          } else {
            ++st.rightOnlyRows;
          }
        }
        st.totalRows += static_cast<std::uint32_t>(b.rows.size());
        break;
      case BlockKind::leftOnly:
        st.leftOnlyRows += b.leftLen;
        st.totalRows += b.leftLen;
        break;
      case BlockKind::rightOnly:
        st.rightOnlyRows += b.rightLen;
        st.totalRows += b.rightLen;
        break;
    }
  }
  return st;
}

namespace {

// The hash of a line key in the interner: every key of both sides is hashed
// once, and on files of mostly short lines the byte-wise standard hash was a
// fifth of a whole comparison. Where a key sits in the table never decides
// its token.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const {
    return static_cast<std::size_t>(XXH3_64bits(key.data(), key.size()));
  }
};

// Reads a kept list with the past-the-end rule: an index at or past the end
// reads as the side's line count; no list maps positions to themselves.
std::uint32_t kept_at(const std::vector<std::uint32_t>* kept, std::uint32_t index,
                      std::uint32_t line_count) {
  if (kept == nullptr) return index;
  return index < kept->size() ? (*kept)[index] : line_count;
}

LineHunk to_lines(const linediff::Hunk& h, const std::vector<std::uint32_t>* lk,
                  const std::vector<std::uint32_t>* rk, std::uint32_t nl, std::uint32_t nr) {
  const auto side = [](const linediff::Range& r, const std::vector<std::uint32_t>* kept,
                       std::uint32_t n) -> std::pair<std::uint32_t, std::uint32_t> {
    if (kept == nullptr) return {r.start, r.len()};
    const std::uint32_t start = kept_at(kept, r.start, n);
    const std::uint32_t len = r.empty() ? 0 : (*kept)[r.end - 1] - start + 1;
    return {start, len};
  };
  const auto [ls, llen] = side(h.before, lk, nl);
  const auto [rs, rlen] = side(h.after, rk, nr);
  return {ls, llen, rs, rlen};
}

}  // namespace

std::vector<linediff::Hunk> join_hunks(std::span<const linediff::Hunk> hunks, lines::LineSeq left,
                                       const LineText* text_of) {
  TextReader read(text_of);
  std::vector<linediff::Hunk> joined;
  joined.reserve(hunks.size());
  for (const linediff::Hunk& h : hunks) {
    if (!joined.empty()) {
      linediff::Hunk& last = joined.back();
      bool blank = true;
      for (std::uint32_t i = last.before.end; i < h.before.start && blank; ++i) {
        blank = is_blank(read(left[i]));
      }
      const std::uint64_t cells =
          std::uint64_t{h.before.end - last.before.start} * (h.after.end - last.after.start);
      if (blank && cells <= align::kMaxSimilarityCells) {
        last.before.end = h.before.end;
        last.after.end = h.after.end;
        continue;
      }
    }
    joined.push_back(h);
  }
  return joined;
}

std::vector<AlignRequest> plan_alignment(std::span<const LineHunk> hunks) {
  std::vector<AlignRequest> requests;
  std::uint64_t budget = kComparisonCells;
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    const LineHunk& h = hunks[i];
    if (h.llen == 0 || h.rlen == 0) continue;
    const std::uint64_t p = std::uint64_t{h.llen} * h.rlen;
    const bool use = p >= 2 && p <= align::kMaxSimilarityCells && p <= budget;
    if (use) budget -= p;
    requests.push_back({i, use});
  }
  return requests;
}

namespace {

// The comparison; with `text_of` the lines are identities whose texts it
// gives (see diff_identities).
Result<DiffOutput> compare_lines(lines::LineSeq left, lines::LineSeq right,
                                 std::optional<EolArrays> eols, const LineMasks* left_masks,
                                 const LineMasks* right_masks, const TextRules& rules,
                                 bool with_inline, const LineText* text_of, LossyPair lossy,
                                 std::uint64_t memory_limit) {
  auto made = Normalizer::create(rules);
  if (!made) return std::unexpected(std::move(made.error()));
  const Normalizer& normalizer = *made;

  const auto nl = static_cast<std::uint32_t>(left.size());
  const auto nr = static_cast<std::uint32_t>(right.size());
  const bool compare_eols = eols.has_value() && rules.compareEol;
  // Endings are read by line number; an array of another length would be
  // read past its end.
  if (compare_eols) {
    if (eols->left.size() != left.size()) {
      return std::unexpected(EngineError::mismatch(nl, static_cast<std::uint32_t>(eols->left.size())));
    }
    if (eols->right.size() != right.size()) {
      return std::unexpected(
          EngineError::mismatch(nr, static_cast<std::uint32_t>(eols->right.size())));
    }
  }

  // A side without lossy lines passes none: the steps below then cost nothing.
  const auto listed = [](const LossyLines* lines) {
    return lines != nullptr && !lines->empty() ? lines : nullptr;
  };
  lossy = {listed(lossy.left), listed(lossy.right)};
  const auto entries = [](const LossyLines* lines) {
    return lines != nullptr ? lines->entries() : std::span<const LossyLines::Entry>{};
  };
  DiffOutput out;
  // Identical sides: one byte comparison per line, before any normalisation.
  if (nl == nr && std::equal(left.begin(), left.end(), right.begin()) &&
      (!compare_eols || std::ranges::equal(eols->left, eols->right)) &&
      std::ranges::equal(entries(lossy.left), entries(lossy.right))) {
    if (nl > 0) out.blocks.push_back(DiffBlock{BlockKind::same, 0, nl, 0, nr, false, {}});
    out.stats = stats_of(out.blocks);
    return out;
  }

  MaskView lmv;
  MaskView rmv;
  if (rules.ignoreComments && left_masks != nullptr) {
    lmv = MaskView(left_masks);
    rmv = MaskView(right_masks);
  }
  const bool raw = normalizer.is_exact() && !lmv.has_masks() && !rmv.has_masks();
  const std::optional<EolArrays> used_eols = compare_eols ? eols : std::nullopt;

  const SideKeys lkeys = normalized_keys(left, compare_eols ? eols->left : std::span<const Eol>{},
                                         compare_eols, lmv, normalizer, raw, lossy.left);
  const SideKeys rkeys =
      normalized_keys(right, compare_eols ? eols->right : std::span<const Eol>{}, compare_eols,
                      rmv, normalizer, raw, lossy.right);

  std::optional<std::vector<std::uint32_t>> lkept;
  std::optional<std::vector<std::uint32_t>> rkept;
  if (rules.ignoreBlankLines || lmv.has_masks() || normalizer.has_patterns()) {
    lkept = kept(left, lmv, normalizer);
  }
  if (rules.ignoreBlankLines || rmv.has_masks() || normalizer.has_patterns()) {
    rkept = kept(right, rmv, normalizer);
  }
  const bool use_kept = lkept || rkept || rules.ignoreBlankLines;
  if (use_kept) {
    const auto all = [](std::uint32_t n) {
      std::vector<std::uint32_t> v(n);
      for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
      return v;
    };
    if (!lkept) lkept = all(nl);
    if (!rkept) rkept = all(nr);
  }
  const std::vector<std::uint32_t>* lk = use_kept ? &*lkept : nullptr;
  const std::vector<std::uint32_t>* rk = use_kept ? &*rkept : nullptr;

  std::vector<linediff::Hunk> hunks;
  std::uint32_t compressed_left = 0;
  {
    std::vector<std::string_view> lstore;
    std::vector<std::string_view> rstore;
    const lines::LineSeq lc = compressed(lkeys.keys, lk, lstore);
    const lines::LineSeq rc = compressed(rkeys.keys, rk, rstore);
    compressed_left = static_cast<std::uint32_t>(lc.size());
    linediff::InternedInput<std::string_view, KeyHash> input;
    // The token lists take every key; the table is sized for the distinct
    // keys the longer side seems to hold, since most keys of a comparison
    // occur on both (it grows past that when they do not).
    input.before.reserve(lc.size());
    input.after.reserve(rc.size());
    input.interner.reserve(lc.size() >= rc.size() ? internal::expected_distinct(lc)
                                                  : internal::expected_distinct(rc));
    input.interner.intern_all(lc.begin(), lc.end(), input.before);
    input.interner.intern_all(rc.begin(), rc.end(), input.after);
    linediff::Diff d;
    d.compute_with(linediff::DiffAlgorithm::histogram, input.before, input.after,
                   input.token_count());
    TextReader measured(text_of);
    linediff::IndentHeuristic heuristic(
        [&input, &measured](linediff::Token t) { return measured(input.interner[t]); });
    linediff::postprocess(d, input.before, input.after, &heuristic);
    linediff::HunkIter it = d.hunks();
    while (auto h = it.next()) hunks.push_back(*h);
  }

  // Join hunks that only blank lines separate, so the aligner sees both
  // parts together; only without kept lists (nothing was dropped).
  if (!use_kept) hunks = join_hunks(hunks, left, text_of);

  std::vector<LineHunk> line_hunks;
  line_hunks.reserve(hunks.size());
  for (const linediff::Hunk& h : hunks) line_hunks.push_back(to_lines(h, lk, rk, nl, nr));

  const std::vector<AlignRequest> requests = plan_alignment(line_hunks);

  // The rows of changed blocks cost far more than lines (an aligned row and
  // a row of the result each): once the hunks are known, what the whole
  // comparison takes is known too, and one over the limit stops here.
  std::uint64_t rows = 0;
  for (const AlignRequest& req : requests) {
    rows += std::uint64_t{line_hunks[req.hunk].llen} + line_hunks[req.hunk].rlen;
  }
  const std::uint64_t needed = kLineMemory * (std::uint64_t{nl} + nr) + kRowMemory * rows;
  const std::uint64_t limit = memory_limit != 0 ? memory_limit : memory::comparison_limit();
  if (auto room = memory::fits(needed, limit); !room) return std::unexpected(room.error());

  // Pass 1: align the hunks, in parallel when there is enough work to share;
  // each task writes its own slot.
  std::vector<std::optional<std::vector<align::Row>>> slots(line_hunks.size());
  std::uint64_t align_work = 0;
  for (const AlignRequest& req : requests) {
    const LineHunk& h = line_hunks[req.hunk];
    align_work += req.use_similarity ? std::uint64_t{h.llen} * h.rlen : h.llen + h.rlen;
  }
  const auto align_one = [&](std::size_t r, align::Scratch& scratch) {
    const AlignRequest& req = requests[r];
    const LineHunk& h = line_hunks[req.hunk];
    // Without similarity the aligner reads no more of a line than whether
    // it is ignorable, which under exact rules none is: identities do, and a
    // huge hunk is not spelled out.
    const LineText* texts = req.use_similarity ? text_of : nullptr;
    TextStore left_texts;
    TextStore right_texts;
    slots[req.hunk] = align::align(left_texts.texts(left.subspan(h.ls, h.llen), texts),
                                   right_texts.texts(right.subspan(h.rs, h.rlen), texts),
                                   lmv.from_line(h.ls), rmv.from_line(h.rs), normalizer,
                                   req.use_similarity, scratch);
  };
  if (align_work < kSerialWork) {
    align::Scratch scratch;
    for (std::size_t r = 0; r < requests.size(); ++r) align_one(r, scratch);
  } else {
    tbb::enumerable_thread_specific<align::Scratch> scratches;
    tbb::parallel_for(std::size_t{0}, requests.size(),
                      [&](std::size_t r) { align_one(r, scratches.local()); });
  }

  Builder builder(Builder::Side{left, lkeys.keys, lk, lmv, lossy.left},
                  Builder::Side{right, rkeys.keys, rk, rmv, lossy.right}, used_eols, normalizer,
                  raw, text_of);
  std::uint32_t cl = 0;
  std::uint32_t cr = 0;
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    const linediff::Hunk& h = hunks[i];
    const LineHunk& lh = line_hunks[i];
    builder.equal(cl, cr, h.before.start - cl);
    builder.gap(kept_at(lk, h.before.start, nl), kept_at(rk, h.after.start, nr));
    const std::uint32_t next = i + 1 < hunks.size() ? hunks[i + 1].before.start : compressed_left;
    const std::uint32_t room = next - h.before.end;
    const std::uint32_t limit = std::min(room, kMaxSlide);
    std::uint32_t look_ahead = limit;
    if (use_kept) {
      look_ahead = 0;
      while (look_ahead < limit &&
             kept_at(lk, h.before.end + look_ahead, nl) == lh.ls + lh.llen + look_ahead &&
             kept_at(rk, h.after.end + look_ahead, nr) == lh.rs + lh.rlen + look_ahead) {
        ++look_ahead;
      }
    }
    const std::uint32_t shift =
        builder.hunk(lh.ls, lh.llen, lh.rs, lh.rlen, look_ahead, std::move(slots[i]));
    builder.set_pos(lh.ls + lh.llen + shift, lh.rs + lh.rlen + shift);
    cl = h.before.end + shift;
    cr = h.after.end + shift;
  }
  builder.equal(cl, cr, compressed_left - cl);
  builder.gap(nl, nr);
  out.blocks = std::move(builder).take();

  // Pass 2: inline spans of every row holding both lines, in parallel.
  if (with_inline) {
    std::vector<RowPair*> tasks;
    for (DiffBlock& b : out.blocks) {
      if (b.kind != BlockKind::changed) continue;
      for (RowPair& row : b.rows) {
        if (row.left && row.right) tasks.push_back(&row);
      }
    }
    const auto spans_of = [&](std::size_t t) {
      RowPair& row = *tasks[t];
      inline_diff::SpanLists spans =
          inline_diff::inline_spans(left[*row.left], right[*row.right], lmv.at(*row.left),
                                    rmv.at(*row.right), normalizer);
      if ((lossy.left != nullptr && lossy.left->find(*row.left) != nullptr) ||
          (lossy.right != nullptr && lossy.right->find(*row.right) != nullptr)) {
        inline_diff::mark_replacements(left[*row.left], right[*row.right], spans);
      }
      row.leftSpans = std::move(spans.left);
      row.rightSpans = std::move(spans.right);
    };
    if (tasks.size() < kSerialRows) {
      for (std::size_t t = 0; t < tasks.size(); ++t) spans_of(t);
    } else {
      tbb::parallel_for(std::size_t{0}, tasks.size(), spans_of);
    }
  }

  out.stats = stats_of(out.blocks);
  return out;
}

}  // namespace

Result<DiffOutput> diff_impl(lines::LineSeq left, lines::LineSeq right,
                             std::optional<EolArrays> eols, const LineMasks* left_masks,
                             const LineMasks* right_masks, const TextRules& rules,
                             bool with_inline, LossyPair lossy, std::uint64_t memory_limit) {
  return compare_lines(left, right, eols, left_masks, right_masks, rules, with_inline, nullptr,
                       lossy, memory_limit);
}

Result<DiffOutput> diff_identities(std::span<const std::string_view> left,
                                   std::span<const std::string_view> right,
                                   const LineText& text_of, std::uint64_t memory_limit) {
  return compare_lines(left, right, std::nullopt, nullptr, nullptr, TextRules{}, false, &text_of,
                       {}, memory_limit);
}

}  // namespace tarvel_core::text::diff
