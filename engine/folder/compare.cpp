/*
 * Reaches a verdict for each pair of folder entries and writes it back to the tree. Metadata is
 * tried first; a pair it leaves open is read byte by byte, and under text rules a pair with
 * unequal bytes goes on to a line diff. compare_jobs runs the pairs on TBB workers, then the large
 * rules pairs one at a time, and keeps the order of its input. ContentJob works on entries and
 * paths copied from the tree, so the tree may change while it runs; apply_content later finds the
 * nodes its results still fit.
 */
#include "engine/folder/compare.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include <fcntl.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/folder/tree.h"
#include "engine/memory.h"
#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"
#include "engine/text/diff.h"
#include "engine/text/file.h"
#include "engine/text/rules.h"
#include "engine/text/write.h"

namespace tarvel_core::folder::compare {

using model::CompareTree;
using model::EntryKind;
using model::Node;

namespace {

// The distance two stamps of the same file can show when one side was written under summer time.
constexpr std::uint64_t kOneHourNs = 3'600'000'000'000ULL;

// Equal stamps name no side, so a pair can be different with neither side newer.
std::optional<Side> newer_side(const Entry& left, const Entry& right) {
  if (left.mtimeNs > right.mtimeNs) return Side::left;
  if (right.mtimeNs > left.mtimeNs) return Side::right;
  return std::nullopt;
}

Verdict different_by_time(const Entry& left, const Entry& right) {
  return Verdict{Status::different, newer_side(left, right)};
}

// The casts come before the subtraction because the signed difference of two far-apart stamps can
// overflow. Unsigned arithmetic wraps to the true distance: for 5 and -3 it gives 8.
std::uint64_t abs_diff(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The right side is charged only for an I/O error that names the right path; every other error
// goes to the left.
SideError side_error(const EngineError& e, const std::string& rightPath) {
  const bool right = e.kind == ErrorCase::Io && e.path == rightPath;
  return SideError{right ? Side::right : Side::left, EntryError::engine(e)};
}

// Byte buffers of one worker thread, kept across jobs.
struct CompareBuffers {
  std::vector<char> left;
  std::vector<char> right;
};
thread_local CompareBuffers t_buffers;

// The verdict of two loaded texts under the rules: the two-way line diff of
// their lines with both line-ending lists and comment masks. Important
// sections make the pair different (by time); anything else is unimportant.
// The texts are only compared when the bytes differ, so texts the rules see
// no difference in (other line endings, a byte-order mark, another encoding,
// a missing last line ending) are still not the same files.
Result<Verdict> diff_verdict(const text::file::TextFile& left, const text::LineMasks* leftMasks,
                             const text::file::TextFile& right, const text::LineMasks* rightMasks,
                             const text::TextRules& rules, std::optional<Side> newer,
                             std::uint64_t memory_limit) {
  auto out = text::diff::diff_impl(
      left.lines, right.lines, text::diff::EolArrays{left.eols, right.eols}, leftMasks,
      rightMasks, rules, true, text::diff::LossyPair{&left.lossyLines, &right.lossyLines},
      memory_limit);
  if (!out) return std::unexpected(std::move(out.error()));
  // One important section is enough. The newer side comes from the caller because the loaded texts
  // carry no times.
  if (out->stats.importantSections > 0) return Verdict{Status::different, newer};
  return Verdict{Status::unimportant, std::nullopt};
}

// The comment ranges of a loaded text, for the ignore-comments rule: none
// when its language is unknown or has no highlighting; with a reason when
// the text could not be highlighted (too large, too costly, failed).
syntax::SideComments comment_masks(const std::string& path, const text::file::TextFile& file) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. For
  // "a/b.c" the slash is at 1 and the name starts at 2.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  std::string head;
  // Up to 40 lines, joined by line feeds, go to language detection along with the name; a shorter
  // text gives all it has.
  const std::size_t head_lines = std::min<std::size_t>(file.lines.size(), 40);
  for (std::size_t i = 0; i < head_lines; ++i) {
    if (i > 0) head.push_back('\n');
    head += file.lines[i];
  }
  const syntax::Language* language = syntax::languages::detect(to_utf8_lossy(name), head);
  // The run waits at the process-wide highlighting gate for these bytes.
  syntax::WorkBudget budget;
  return syntax::side_comments(language, file.lines, budget);
}

std::variant<Verdict, SideError> compare_texts(const std::string& leftPath, const Entry& left,
                                               const std::string& rightPath, const Entry& right,
                                               const model::RulesCriteria& criteria) {
  const text::TextRules& rules = criteria.rules;
  // A side too large to load, or binary (and not byte-equal to its partner,
  // which the caller tested), differs; so does a pair whose comparison would
  // take more memory than it may.
  text::file::TextFile files[2];
  const std::string* paths[2] = {&leftPath, &rightPath};
  for (int s = 0; s < 2; ++s) {
    // The left text is loaded first, and a left side that settles the pair returns before the
    // right one is read.
    auto loaded = text::file::load_text(*paths[s]);
    if (!loaded) {
      const ErrorCase kind = loaded.error().kind;
      if (kind == ErrorCase::TooLarge || kind == ErrorCase::OutOfMemory) {
        return different_by_time(left, right);
      }
      return side_error(loaded.error(), rightPath);
    }
    if (loaded->isBinary) return different_by_time(left, right);
    files[s] = std::move(*loaded);
  }
  // An estimate from line counts and byte sizes, taken before the diff allocates anything. Both
  // sides count together, and a sum equal to the limit still passes.
  const std::uint64_t needed =
      text::diff::side_memory(files[0].lines.size(), files[0].lines.byte_size()) +
      text::diff::side_memory(files[1].lines.size(), files[1].lines.byte_size());
  // A memoryLimit of 0 means the criteria set none, and the process-wide limit applies.
  const std::uint64_t limit =
      criteria.memoryLimit != 0 ? criteria.memoryLimit : memory::comparison_limit();
  if (needed > limit) return different_by_time(left, right);
  syntax::SideComments comments[2];
  const text::LineMasks no_masks;
  // The masks are pointers, at first to no_masks, so what they point to has to live until
  // diff_verdict returns.
  syntax::RuleMasks masks{&no_masks, &no_masks};
  if (rules.ignoreComments) {
    comments[0] = comment_masks(leftPath, files[0]);
    comments[1] = comment_masks(rightPath, files[1]);
    masks = syntax::rule_masks(comments[0], comments[1], no_masks);
  }
  auto verdict =
      diff_verdict(files[0], masks.left, files[1], masks.right, rules, newer_side(left, right), limit);
  // Too many rows to hold is a pair too large to compare; any other failure
  // of the diff (a pattern that does not compile) is the pair's error, on
  // the left side.
  if (!verdict && verdict.error().kind == ErrorCase::OutOfMemory) {
    return different_by_time(left, right);
  }
  if (!verdict) return SideError{Side::left, EntryError::engine(verdict.error())};
  return *verdict;
}

// The exception is caught here, per pair, because one that leaves a parallel_for body ends the
// whole loop and is thrown again in compare_jobs.
std::variant<Verdict, SideError> text_verdict(const std::string& leftPath, const Entry& left,
                                              const std::string& rightPath, const Entry& right,
                                              const model::RulesCriteria& criteria) {
  try {
    return compare_texts(leftPath, left, rightPath, right, criteria);
  } catch (const std::bad_alloc&) {
    // Memory ran out for this pair alone (others may be compared at once):
    // it is told apart as a pair too large to load, and the rest go on.
    return different_by_time(left, right);
  }
}

}  // namespace

// Settles a pair without opening a file; nullopt means its bytes must be read. An error on either
// side comes before all other tests, and entries of unlike kinds differ whatever their sizes.
// Quick criteria settle every pair here.
std::optional<Verdict> compare_meta(const Entry& left, const Entry& right,
                                    const Criteria& criteria) {
  if (left.error || right.error) return Verdict{Status::error, std::nullopt};
  if (left.kind != right.kind) return different_by_time(left, right);
  switch (left.kind) {
    // Two folders cannot be judged by their own entries, so they stay pending.
    case EntryKind::dir: return Verdict{Status::pending, std::nullopt};
    case EntryKind::symlink:
      // Links are compared by the target they store; what the target holds plays no part.
      if (left.linkTarget == right.linkTarget) return Verdict{Status::same, std::nullopt};
      return different_by_time(left, right);
    case EntryKind::other: return Verdict{Status::same, std::nullopt};
    case EntryKind::file: break;
  }
  if (const auto* quick = std::get_if<model::QuickCriteria>(&criteria)) {
    // Widened to 64 bits before the product: 5 seconds are already 5,000,000,000 ns, more than 32
    // bits hold.
    const std::uint64_t tolerance = std::uint64_t{quick->toleranceSecs} * 1'000'000'000ULL;
    const std::uint64_t d = abs_diff(left.mtimeNs, right.mtimeNs);
    // Within the tolerance, bounds included, the times count as equal and size alone decides, so a
    // difference here names no newer side. With a tolerance of 2 s, stamps 1.5 s apart and sizes
    // 10 and 12 give different.
    if (d <= tolerance) {
      return Verdict{left.size == right.size ? Status::same : Status::different, std::nullopt};
    }
    // How far the gap is from exactly one hour; the two branches keep the unsigned subtraction
    // from wrapping. With a tolerance of 2 s, a gap of 3601 s is 1 s off and passes as the same
    // when the sizes match; 3590 s is 10 s off and differs.
    const std::uint64_t from_hour = d >= kOneHourNs ? d - kOneHourNs : kOneHourNs - d;
    if (quick->ignoreDstShift && left.size == right.size && from_hour <= tolerance) {
      return Verdict{Status::same, std::nullopt};
    }
    return different_by_time(left, right);
  }
  if (std::holds_alternative<model::ContentCriteria>(criteria)) {
    // Files of unequal size cannot have equal bytes, so they are not read.
    if (left.size != right.size) return different_by_time(left, right);
    return std::nullopt;
  }
  return std::nullopt;  // rules: sizes say nothing about text equality
}

Result<bool> files_equal(const std::string& left, const std::string& right,
                         const progress::CancelToken& cancel) {
  // Buffers stay with the thread: content comparison runs many pairs per
  // worker, and a fresh 1 MiB pair per file would dominate small files.
  CompareBuffers& buffers = t_buffers;
  // The buffers only grow, so after a thread's first call this normally allocates nothing.
  if (buffers.left.size() < kCompareStepBytes) buffers.left.resize(kCompareStepBytes);
  if (buffers.right.size() < kCompareStepBytes) buffers.right.resize(kCompareStepBytes);
  return text::files_equal(left, right, buffers.left, buffers.right,
                           [&cancel] { return cancel.is_cancelled(); });
}

// The full path for one pair: metadata, then bytes, then text. Failures come back as a SideError
// in the result, so one unreadable pair does not stop the others.
std::variant<Verdict, SideError> rules_compare(const std::string& leftPath, const Entry& left,
                                               const std::string& rightPath, const Entry& right,
                                               const Criteria& criteria,
                                               const progress::CancelToken& cancel) {
  if (auto meta = compare_meta(left, right, criteria)) return *meta;
  const auto* rules = std::get_if<model::RulesCriteria>(&criteria);
  // Under rules, unequal sizes already prove unequal bytes, so the byte pass is skipped and the
  // text diff decides: "a" ended by LF is 2 bytes, by CR LF 3, and the rules may see no important
  // difference. Equal bytes are the same without loading any text. Past compare_meta, a null rules
  // pointer means content criteria, which stop at the byte result.
  if (rules == nullptr || left.size == right.size) {
    auto equal = files_equal(leftPath, rightPath, cancel);
    if (!equal) return side_error(equal.error(), rightPath);
    if (*equal) return Verdict{Status::same, std::nullopt};
    if (rules == nullptr) return different_by_time(left, right);
  }
  return text_verdict(leftPath, left, rightPath, right, *rules);
}

namespace {

// The per-job step: a result, or Cancelled.
Result<JobResult> run_job(const Job& job, const Criteria& criteria, std::atomic<std::uint64_t>& finished,
                          std::uint64_t total, progress::Throttle& throttle,
                          const progress::CancelToken& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(EngineError::cancelled());
  auto outcome = rules_compare(job.leftPath, job.left, job.rightPath, job.right, criteria, cancel);
  // Checked again because a cancel can cut the comparison short; whatever outcome it left is
  // dropped instead of being recorded as a verdict or an error.
  if (cancel.is_cancelled()) return std::unexpected(EngineError::cancelled());
  JobResult r;
  r.id = job.id;
  if (auto* v = std::get_if<Verdict>(&outcome)) {
    r.status = v->status;
    r.newer = v->newer;
  } else {
    r.status = Status::error;
    r.error = std::move(std::get<SideError>(outcome));
  }
  // fetch_add returns the count before this job, hence the + 1. Relaxed order is enough, as the
  // count guards no other data; workers may still report their counts out of order.
  const std::uint64_t done = finished.fetch_add(1, std::memory_order_relaxed) + 1;
  throttle.report(done, total, job.left.disk_name());
  return r;
}

}  // namespace

// Gives one result per job, in job order, or an error and no results at all. The only error
// run_job returns is cancellation.
Result<std::vector<JobResult>> compare_jobs(const std::vector<Job>& jobs, const Criteria& criteria,
                                            progress::Throttle& throttle,
                                            const progress::CancelToken& cancel) {
  if (jobs.empty()) return std::vector<JobResult>{};
  const bool rules = std::holds_alternative<model::RulesCriteria>(criteria);
  // Both lists hold indexes into jobs, and each index lands in exactly one. Rules pairs whose
  // larger side is over the threshold go to the serial list, so several large texts are not loaded
  // at once.
  std::vector<std::size_t> parallel, serial;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::uint64_t larger = std::max(jobs[i].left.size, jobs[i].right.size);
    (rules && larger > kSerialRulesBytes ? serial : parallel).push_back(i);
  }
  const std::uint64_t total = jobs.size();
  std::atomic<std::uint64_t> finished{0};
  // One slot per job: workers write to different elements and need no lock, and job order survives
  // any order of completion.
  std::vector<std::optional<JobResult>> results(jobs.size());

  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<EngineError> first_error;
  // A grain of 1 lets the range split down to single pairs, so a slow pair need not hold back its
  // neighbours.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parallel.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        // Only a hint to stop early: the other workers finish the pair in hand,
                        // then leave. The error itself is guarded by the mutex.
                        if (stop.load(std::memory_order_relaxed)) return;
                        const std::size_t i = parallel[k];
                        auto r = run_job(jobs[i], criteria, finished, total, throttle, cancel);
                        if (!r) {
                          std::lock_guard lock(error_mutex);
                          if (!first_error) first_error = std::move(r.error());
                          stop.store(true, std::memory_order_relaxed);
                          return;
                        }
                        results[i] = std::move(*r);
                      }
                    });
  // Read without the mutex, since parallel_for returns only after its workers are done with the
  // body.
  if (first_error) return std::unexpected(std::move(*first_error));
  for (const std::size_t i : serial) {
    auto r = run_job(jobs[i], criteria, finished, total, throttle, cancel);
    if (!r) return std::unexpected(std::move(r.error()));
    results[i] = std::move(*r);
  }
  if (cancel.is_cancelled()) return std::unexpected(EngineError::cancelled());
  // Goes to the receiver directly, past the throttle, so the final count arrives whatever the
  // throttle held back.
  if (progress::Progress* receiver = throttle.receiver()) receiver->report(total, total, "");
  std::vector<JobResult> out;
  out.reserve(results.size());
  // Each slot is filled by now, because every path that leaves one empty has returned above.
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

// Nodes present on one side only keep their status and are appended after the compared ones, so
// the order can differ from ids: for 1, 2, 3 with 2 one-sided, the results are 1, 3, 2. Match them
// by id.
Result<std::vector<JobResult>> compare_nodes(const CompareTree& tree, const std::vector<NodeId>& ids,
                                             const Criteria& criteria, progress::Throttle& throttle,
                                             const progress::CancelToken& cancel) {
  std::vector<Job> jobs;
  std::vector<JobResult> kept;
  for (const NodeId id : ids) {
    const Node& n = tree.node(id);
    if (!n.left || !n.right) {
      kept.push_back(JobResult{.id = id, .status = n.status, .newer = n.newer});
      continue;
    }
    jobs.push_back(Job{model::path(tree, id, Side::left), model::path(tree, id, Side::right),
                       *n.left, *n.right, id});
  }
  auto results = compare_jobs(jobs, criteria, throttle, cancel);
  if (!results) return results;
  results->insert(results->end(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
  return results;
}

Result<std::vector<JobResult>> ContentJob::run(progress::Progress* progress,
                                               const progress::CancelToken& cancel) const {
  progress::Throttle throttle(progress);
  return compare_jobs(jobs, model::ContentCriteria{}, throttle, cancel);
}

// Takes the chosen nodes and everything below them, but keeps only pairs of error-free files. Ids
// not in the tree are ignored. The roots and generation are recorded for apply_content.
ContentJob content_job(const CompareTree& tree, const std::vector<NodeId>& ids) {
  ContentJob job;
  job.left = tree.left;
  job.right = tree.right;
  job.generation = tree.generation;
  std::unordered_set<NodeId> visited;
  const auto plain_file = [](const std::optional<Entry>& e) {
    return e && e->kind == EntryKind::file && !e->error;
  };
  const auto visit = [&](NodeId id) {
    const Node& n = tree.node(id);
    // The set keeps a file from being queued twice when both it and a folder above it were chosen.
    if (n.isDir || !visited.insert(id).second) return;
    if (!plain_file(n.left) || !plain_file(n.right)) return;
    job.jobs.push_back(Job{model::path(tree, id, Side::left), model::path(tree, id, Side::right),
                           *n.left, *n.right, id});
  };
  for (const NodeId id : ids) {
    if (!tree.contains(id)) continue;
    visit(id);
    for (const NodeId d : model::descendants(tree, id)) visit(d);
  }
  return job;
}

// Sets the nodes themselves and leaves their parents alone; apply_content follows it with
// reaggregate. An error is stored only if the node has an entry on that side.
void apply(CompareTree& tree, const std::vector<JobResult>& results) {
  for (const JobResult& r : results) {
    Node& n = tree.node(r.id);
    n.status = r.status;
    n.newer = r.newer;
    if (r.error) {
      if (auto& entry = n.entry(r.error->side)) entry->error = r.error->error;
    }
  }
}

namespace {

// The job's left path relative to the left root, components joined by "/".
std::optional<std::string> relative_to(const std::string& root, const std::string& full) {
  // Empty and "." components are dropped, so "/a//b/./" splits into a and b. The views point into
  // the argument, which must outlive them.
  const auto split = [](std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
      const std::size_t j = std::min(p.find('/', i), p.size());
      if (j > i && p.substr(i, j - i) != ".") out.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  const auto r = split(root);
  const auto f = split(full);
  // Comparing whole components keeps "/a/bc" from passing as a path under "/a/b". With root
  // "/a/b/", the path "/a/b/c//d" gives "c/d".
  if (f.size() < r.size() || !std::equal(r.begin(), r.end(), f.begin())) return std::nullopt;
  std::string out;
  for (std::size_t i = r.size(); i < f.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += f[i];
  }
  return out;
}

}  // namespace

// While the generation is unchanged, the job's ids still name the same nodes and are used
// directly. After a change with the same roots, each result is matched again by path and file
// state. With other roots, no result is applied.
void apply_content(CompareTree& tree, const ContentJob& job, const std::vector<JobResult>& results) {
  std::vector<NodeId> touched;
  if (tree.generation == job.generation) {
    apply(tree, results);
    for (const JobResult& r : results) touched.push_back(r.id);
  } else if (tree.left == job.left && tree.right == job.right) {
    // A file whose recorded state has changed since the job was made gets no verdict, as the
    // result speaks of its earlier contents.
    const auto same_file = [](const std::optional<Entry>& now, const Entry& then) {
      return now && now->kind == EntryKind::file && !now->error &&
             model::FileState::of(*now) == model::FileState::of(then);
    };
    // results[i] belongs to jobs[i] because compare_jobs keeps job order; reordering either list
    // would put verdicts on the wrong files.
    for (std::size_t i = 0; i < results.size() && i < job.jobs.size(); ++i) {
      const Job& j = job.jobs[i];
      const auto rel = relative_to(tree.left, j.leftPath);
      if (!rel) continue;
      const auto found = tree::find(tree, *rel);
      if (!found) continue;
      const Node& n = tree.node(*found);
      if (n.isDir || !same_file(n.left, j.left) || !same_file(n.right, j.right)) continue;
      // The lookup used a path taken from the left side alone, so the node's full paths on both
      // sides must match the files that were read.
      if (model::path(tree, *found, Side::left) != j.leftPath ||
          model::path(tree, *found, Side::right) != j.rightPath) {
        continue;
      }
      // The id in the result belongs to the earlier generation, so a copy carries the id of the
      // node found now.
      JobResult r = results[i];
      r.id = *found;
      apply(tree, {r});
      touched.push_back(*found);
    }
  }
  // Runs once, after all verdicts are in place. The generation then moves on even if nothing was
  // touched, so jobs made before this call have to match by path.
  tree::reaggregate(tree, touched);
  tree.generation = tree::next_generation();
}

// Builds a normalizer only to learn whether the rules are valid, then drops it. Other criteria
// have nothing to check and pass.
Result<void> rules_normalizer(const Criteria& criteria) {
  if (const auto* rules = std::get_if<model::RulesCriteria>(&criteria)) {
    auto n = text::Normalizer::create(rules->rules);
    if (!n) return std::unexpected(std::move(n.error()));
  }
  return {};
}

}  // namespace tarvel_core::folder::compare
