/*
 * Scans two folders into one comparison tree, refines it by comparing contents, and answers
 * questions about it in interface records. Until scan has stored a tree, lookups come back empty
 * and compareContents reports NotScanned. settings_mutex covers the paths, options and generation;
 * tree_mutex covers the tree, its criteria and the scan figures, shared for reading and exclusive
 * for changes. The long work runs with neither held, and where both are needed tree_mutex is taken
 * first.
 */
#include "engine-interface/api/folder_comparison.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <utility>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/folder_state.h"
#include "engine/error.h"
#include "engine/folder/compare.h"
#include "engine/folder/scan.h"

namespace tarvel::api {

namespace fcompare = tarvel_core::folder::compare;
namespace fscan = tarvel_core::folder::scan;
using internal::comparison_call;
namespace fmodel = tarvel_core::folder::model;
namespace ftree = tarvel_core::folder::tree;

namespace internal {

// ---------------------------------------------------------------------------
// Conversions

FolderCounts counts_record(const fmodel::Counts& c) {
  return FolderCounts{c.same,      c.unimportant, c.different, c.leftOnly,
                      c.rightOnly, c.pending,     c.errors};
}

FolderSummary summary_record(const fmodel::Counts& counts, const ScanFigures& figures) {
  // The counts are passed apart from the figures because comparing contents can change them after
  // a scan, while excluded, scanned and micros stay those of the scan.
  return FolderSummary{counts_record(counts), figures.excluded, figures.scanned, figures.micros};
}

fmodel::FolderOptions to_core(const FolderOptions& options, const char* op) {
  fmodel::FolderOptions core;
  core.exclude = options.exclude;
  core.include = options.include;
  core.showHidden = options.showHidden;
  core.followDirSymlinks = options.followDirSymlinks;
  const auto& criteria = options.criteria.value;
  if (const auto* quick = std::get_if<Criteria::Quick>(&criteria)) {
    core.criteria = fmodel::QuickCriteria{quick->toleranceSecs, quick->ignoreDstShift};
  } else if (std::holds_alternative<Criteria::Content>(criteria)) {
    core.criteria = fmodel::ContentCriteria{};
  } else if (const auto* rules = std::get_if<Criteria::Rules>(&criteria)) {
    core.criteria = fmodel::RulesCriteria{tarvel::api::to_core(rules->rules, op)};
  } else {
    // Reached when the variant holds none of the three, as one left valueless by a throwing
    // assignment does; get_if and holds_alternative simply answer no for it.
    throw InternalFailure(op, "argument options.criteria holds no case of Criteria");
  }
  return core;
}

fmodel::Side to_core(Side side, const char* op, const char* argument) {
  // Without this check a number outside the enum would quietly count as right in the line below.
  require_case(op, argument, "Side", side);
  return side == Side::left ? fmodel::Side::left : fmodel::Side::right;
}

ftree::DisplayFilter to_core(DisplayFilter filter, const char* op) {
  require_case(op, "filter", "DisplayFilter", filter);
  // The cast relies on both DisplayFilter enums numbering their cases alike.
  return static_cast<ftree::DisplayFilter>(filter);
}

std::vector<fmodel::NodeId> node_ids(std::span<const std::uint32_t> ids) {
  return std::vector<fmodel::NodeId>(ids.begin(), ids.end());
}

FolderOptions options_record(const fmodel::FolderOptions& options) {
  // Criteria has no default value, so the record is built whole.
  const auto criteria = [&]() -> Criteria {
    if (const auto* quick = std::get_if<fmodel::QuickCriteria>(&options.criteria)) {
      return Criteria::quick(quick->toleranceSecs, quick->ignoreDstShift);
    }
    if (std::holds_alternative<fmodel::ContentCriteria>(options.criteria)) {
      return Criteria::content();
    }
    const auto& core = std::get<fmodel::RulesCriteria>(options.criteria).rules;
    TextRules rules;
    rules.ignoreCase = core.ignoreCase;
    rules.whitespace = static_cast<Whitespace>(core.whitespace);
    rules.unimportantRegexes = core.unimportantRegexes;
    rules.ignoreBlankLines = core.ignoreBlankLines;
    rules.compareEol = core.compareEol;
    rules.ignoreComments = core.ignoreComments;
    return Criteria::rules(std::move(rules));
  };
  return FolderOptions{options.exclude, options.include, options.showHidden,
                       options.followDirSymlinks, criteria()};
}

namespace {

std::optional<FolderEntry> entry_record(const std::optional<fmodel::Entry>& entry) {
  if (!entry) return std::nullopt;
  FolderEntry out;
  out.name = entry->name;
  out.rawName = entry->rawName.to_optional();
  out.kind = static_cast<EntryKind>(entry->kind);
  out.size = entry->size;
  out.mtimeNs = entry->mtimeNs;
  out.isSymlink = entry->isSymlink;
  out.linkTarget = entry->linkTarget.to_optional();
  if (entry->error) {
    out.error = entry->error->message;
    out.errorKind = static_cast<EntryErrorKind>(entry->error->kind);
  }
  return out;
}

}  // namespace

// The caller must hold tree_mutex and have checked that id is in the tree. The filter does not
// hide the node itself; it only decides hasChildren.
FolderNode node_record(const fmodel::CompareTree& tree, fmodel::NodeId id,
                       ftree::DisplayFilter filter) {
  const fmodel::Node& n = tree.node(id);
  FolderNode out;
  out.id = id;
  out.parent = n.parent;
  out.isDir = n.isDir;
  out.left = entry_record(n.left);
  out.right = entry_record(n.right);
  out.status = static_cast<ItemStatus>(n.status);
  if (n.newer) out.newer = *n.newer == fmodel::Side::left ? Side::left : Side::right;
  out.counts = counts_record(n.counts);
  out.hasChildren = ftree::has_children(tree, id, filter);
  out.relPath = fmodel::rel_path(tree, id);
  return out;
}

FolderPlan plan_record(const fsync::FolderPlan& plan) {
  FolderPlan out;
  out.id = plan.id;
  out.items.reserve(plan.items.size());
  for (const fsync::PlanItem& item : plan.items) {
    out.items.push_back(PlanItem{
        item.id, static_cast<ActionKind>(item.kind),
        item.side == fmodel::Side::left ? Side::left : Side::right, item.relPath, item.bytes,
        item.overwrite, static_cast<ActionReason>(item.reason), item.newName, item.dependsOn});
  }
  out.skipped.reserve(plan.skipped.size());
  for (const fsync::PlanSkip& skip : plan.skipped) {
    out.skipped.push_back(PlanSkip{skip.relPath, static_cast<SkipReason>(skip.reason)});
  }
  out.totalBytes = plan.totalBytes;
  return out;
}

// ---------------------------------------------------------------------------
// Progress

GuardedSink::GuardedSink(std::shared_ptr<ProgressSink> sink)
    : adapter_(sink ? std::make_unique<SinkAdapter>(std::move(sink)) : nullptr) {}

// Keeps an exception from the caller's sink out of the core's work: it is recorded here and raised
// later by rethrow. adapter_ is used unchecked, so this must only be reached when there is a sink.
void GuardedSink::report(std::uint64_t done, std::uint64_t total, std::string_view current) {
  {
    std::lock_guard lock(mutex_);
    // After a failure further reports are dropped, but nothing here stops the work itself.
    if (failed_) return;
  }
  try {
    adapter_->report(done, total, current);
  } catch (...) {
    std::string what;
    try {
      // Throwing again inside the handler recovers the exception's type: a std::exception supplies
      // its text, and anything else leaves what empty.
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    if (!failed_) {
      failed_ = true;
      fault_ = fmt::format("the progress sink failed: {}", what);
    }
  }
}

// To be called once the core has returned and before its result is used; it does nothing if the
// sink did not fail.
void GuardedSink::rethrow(const char* op) {
  std::lock_guard lock(mutex_);
  if (failed_) throw InternalFailure(op, fault_);
}

// The reference is valid only while the caller's shared_ptr keeps the token alive.
const CancelToken& require_token(const std::shared_ptr<CancelToken>& cancel, const char* op) {
  if (!cancel) throw InternalFailure(op, "argument cancel: no token");
  return *cancel;
}

}  // namespace internal

// ---------------------------------------------------------------------------
// FolderComparison

namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  // c_str() ends at an embedded zero byte, so "/a", a zero byte and "b" would be tested as "/a";
  // such paths are refused first. stat follows symbolic links, so a link to a folder passes, and
  // any failure of stat counts as not a folder.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

FolderComparison::FolderComparison() : impl_(std::make_unique<Impl>()) {}
FolderComparison::~FolderComparison() = default;

Result<std::shared_ptr<FolderComparison>> FolderComparison::create(const std::string& left,
                                                                   const std::string& right,
                                                                   const FolderOptions& options) {
  constexpr const char* op = "FolderComparison.init";
  return internal::guarded(op, [&]() -> Result<std::shared_ptr<FolderComparison>> {
    // Converted before the folders are looked at, so bad options throw even when a path is wrong
    // too. Left is tested before right, so if neither is a folder the error names left.
    fmodel::FolderOptions core = internal::to_core(options, op);
    if (!is_folder(left)) {
      return fail(EngineError::NotADirectory{left});
    }
    if (!is_folder(right)) {
      return fail(EngineError::NotADirectory{right});
    }
    std::shared_ptr<FolderComparison> comparison(new FolderComparison());
    comparison->impl_->left = left;
    comparison->impl_->right = right;
    comparison->impl_->options = std::move(core);
    return comparison;
  });
}

void FolderComparison::setOptions(const FolderOptions& options) {
  constexpr const char* op = "FolderComparison.setOptions";
  comparison_call(*this, op, [&] {
    // Converted before the lock is taken, so options that fail to convert leave the old ones in
    // place. The existing tree is not touched; new options count from the next scan.
    fmodel::FolderOptions core = internal::to_core(options, op);
    std::lock_guard lock(impl_->settings_mutex);
    impl_->options = std::move(core);
  });
}

FolderOptions FolderComparison::options() {
  return comparison_call(*this, "FolderComparison.options", [&] {
    fmodel::FolderOptions options;
    {
      std::lock_guard lock(impl_->settings_mutex);
      options = impl_->options;
    }
    return internal::options_record(options);
  });
}

Result<FolderSummary> FolderComparison::scan(std::shared_ptr<ProgressSink> progress,
                                             std::shared_ptr<CancelToken> cancel) {
  constexpr const char* op = "FolderComparison.scan";
  return comparison_call(*this, op, [&]() -> Result<FolderSummary> {
    const CancelToken& token = internal::require_token(cancel, op);
    std::uint64_t mine = 0;
    std::string left;
    std::string right;
    fmodel::FolderOptions options;
    {
      std::lock_guard lock(impl_->settings_mutex);
      // Each scan takes the next number, and a later one outdates it: if scan 1 is still running
      // when scan 2 starts, generation is 2 and scan 1 ends as Cancelled without storing its tree.
      // Paths and options are copied in the same step, so setOptions cannot change a running scan.
      mine = ++impl_->generation;
      left = impl_->left;
      right = impl_->right;
      options = impl_->options;
    }
    // Results of unchanged file pairs outlive the tree they were made in
    // (content comparisons asked for by hand above all), unless the
    // criteria that decided them changed.
    std::optional<ftree::ResultCache> cache;
    {
      std::shared_lock lock(impl_->tree_mutex);
      if (impl_->tree && impl_->tree_criteria == options.criteria) {
        cache = ftree::result_cache(*impl_->tree, fmodel::kRoot);
      }
    }
    fscan::ScanContext context;
    // The context holds a plain pointer into cache, so cache must live until the scan returns. It
    // is null on a first scan or after the criteria changed.
    context.cache = cache ? &*cache : nullptr;
    internal::GuardedSink sink(std::move(progress));
    auto scanned = fscan::scan(left, right, options, sink.receiver(), token.flag(), context);
    // A failing sink takes precedence over the scan's own outcome, and throwing here leaves the
    // old tree, figures and plans as they were.
    sink.rethrow(op);
    cache.reset();
    if (!scanned) return std::unexpected(from_core(scanned.error()));

    std::unique_lock lock(impl_->tree_mutex);
    {
      std::lock_guard settings(impl_->settings_mutex);
      // Tested while tree_mutex is held exclusively, so a newer scan cannot store its tree between
      // this check and the assignments below.
      if (impl_->generation != mine) return fail(EngineError::Cancelled{});
    }
    const fscan::ScanSummary& s = scanned->summary;
    impl_->figures = internal::ScanFigures{s.counts, s.excluded, s.scanned, s.micros};
    impl_->tree = std::move(scanned->tree);
    // Kept beside the tree for the next scan, which reuses results only if its criteria equal
    // these. They are the ones this scan started with, not any set since.
    impl_->tree_criteria = std::move(options.criteria);
    // Dropped under the same lock that replaces the tree, so a holder of tree_mutex does not meet
    // old plans beside a new tree.
    impl_->drop_plans();
    return internal::summary_record(s.counts, impl_->figures);
  });
}

Result<FolderSummary> FolderComparison::compareContents(std::span<const std::uint32_t> nodes,
                                                        std::shared_ptr<ProgressSink> progress,
                                                        std::shared_ptr<CancelToken> cancel) {
  constexpr const char* op = "FolderComparison.compareContents";
  return comparison_call(*this, op, [&]() -> Result<FolderSummary> {
    const CancelToken& token = internal::require_token(cancel, op);
    fcompare::ContentJob job;
    {
      std::shared_lock lock(impl_->tree_mutex);
      if (!impl_->tree) return fail(EngineError::NotScanned{});
      // The job is prepared under the shared lock but run after its release, so the tree stays
      // open to others during a long comparison.
      job = fcompare::content_job(*impl_->tree, internal::node_ids(nodes));
    }
    internal::GuardedSink sink(std::move(progress));
    auto results = job.run(sink.receiver(), token.flag());
    sink.rethrow(op);
    if (!results) return std::unexpected(from_core(results.error()));

    std::unique_lock lock(impl_->tree_mutex);
    fcompare::apply_content(*impl_->tree, job, *results);
    impl_->drop_plans();
    return internal::summary_record(impl_->tree->node(fmodel::kRoot).counts, impl_->figures);
  });
}

FolderSummary FolderComparison::summary() {
  return comparison_call(*this, "FolderComparison.summary", [&] {
    std::shared_lock lock(impl_->tree_mutex);
    // Before the first scan there is no root, so the figures' own counts are used. The lock is
    // kept until the record is built because counts may refer into the tree.
    const fmodel::Counts& counts =
        impl_->tree ? impl_->tree->node(fmodel::kRoot).counts : impl_->figures.counts;
    return internal::summary_record(counts, impl_->figures);
  });
}

std::optional<std::uint32_t> FolderComparison::find(std::string_view relPath) {
  return comparison_call(*this, "FolderComparison.find", [&]() -> std::optional<std::uint32_t> {
    std::shared_lock lock(impl_->tree_mutex);
    if (!impl_->tree) return std::nullopt;
    return ftree::find(*impl_->tree, relPath);
  });
}

std::optional<FolderNode> FolderComparison::node(std::uint32_t id, DisplayFilter filter) {
  constexpr const char* op = "FolderComparison.node";
  return comparison_call(*this, op, [&]() -> std::optional<FolderNode> {
    const ftree::DisplayFilter f = internal::to_core(filter, op);
    std::shared_lock lock(impl_->tree_mutex);
    // Ids belong to the tree they were read from; after a new scan an old one may be unknown,
    // which gives nullopt instead of an error.
    if (!impl_->tree || !impl_->tree->contains(id)) return std::nullopt;
    return internal::node_record(*impl_->tree, id, f);
  });
}

std::vector<FolderNode> FolderComparison::children(std::uint32_t node, DisplayFilter filter) {
  constexpr const char* op = "FolderComparison.children";
  return comparison_call(*this, op, [&] {
    const ftree::DisplayFilter f = internal::to_core(filter, op);
    std::vector<FolderNode> out;
    std::shared_lock lock(impl_->tree_mutex);
    // An empty list can mean no tree, an unknown node or no child that passes the filter.
    if (!impl_->tree || !impl_->tree->contains(node)) return out;
    const std::vector<fmodel::NodeId> ids = ftree::children_filtered(*impl_->tree, node, f);
    out.reserve(ids.size());
    // Built under the same shared lock as the list of ids, so all records come from one tree, and
    // the same filter decides their hasChildren.
    for (const fmodel::NodeId id : ids) out.push_back(internal::node_record(*impl_->tree, id, f));
    return out;
  });
}

std::optional<std::string> FolderComparison::path(std::uint32_t node, Side side) {
  constexpr const char* op = "FolderComparison.path";
  return comparison_call(*this, op, [&]() -> std::optional<std::string> {
    const fmodel::Side s = internal::to_core(side, op, "side");
    std::shared_lock lock(impl_->tree_mutex);
    if (!impl_->tree || !impl_->tree->contains(node)) return std::nullopt;
    return fmodel::path(*impl_->tree, node, s);
  });
}

// Converts the core's own defaults, so the interface keeps no second list that could drift from
// them.
FolderOptions defaultFolderOptions() {
  return internal::guarded("defaultFolderOptions", [] {
    return internal::options_record(fmodel::FolderOptions::defaults());
  });
}

}  // namespace tarvel::api
