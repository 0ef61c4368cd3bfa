/*
 * Reads chosen nodes of a comparison tree again from the disk and puts the result into the tree.
 * The given ids are first cut down to attached nodes, none below another. For each one, read_node
 * gathers both sides, the items whose kind changed and, for a folder, its new listing; reread_one
 * then writes this into the tree. read_for_refresh does only the gathering, on a const tree, and
 * refresh picks up those results by id. Once the nodes are in, refresh sorts their siblings,
 * compares the queued pairs, recomputes the counts and sets a new generation. A root among the ids
 * takes a full scan instead.
 */
#include "engine/folder/refresh.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>

#include "engine/folder/compare.h"
#include "engine/folder/filter.h"
#include "engine/folder/order.h"
#include "engine/folder/progress.h"
#include "engine/folder/reread.h"
#include "engine/folder/scan.h"
#include "engine/folder/tree.h"

namespace tarvel_core::folder::tree {

using model::EntryKind;
using model::Node;
using model::NodeId;
using model::Side;

namespace {

constexpr std::array<Side, 2> kSides{Side::left, Side::right};

// An item found on disk whose kind (folder or not) no longer matches its node.
struct Extra {
  // The side of the pair on which the item was found; its partner on the other side, if there is
  // one, is looked up in reread_one.
  Side side = Side::left;
  scan::Listed listed;
  // The kind the item has on disk now, so the opposite of the isDir of the node it was read for.
  bool isDir = false;
};

// Walker::list_side leaves out names by the same length and prefix test. The two have to agree, or
// a refresh would put items into the tree that a scan leaves out.
bool is_temp_name(std::string_view name) {
  return name.size() >= 13 &&
         (name.starts_with(scan::kSaveTempPrefix) || name.starts_with(scan::kCopyTempPrefix));
}

// The last component of a path, as it is on disk.
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b/" loses its trailing slash above and gives "b". "/" is kept by the size check, leaves an
  // empty name after its slash and gives nullopt.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return std::string(name);
}

// One node as read from the disk ahead of the refresh: both sides, the
// items whose kind changed, and the folder listed again when it is one.
struct ReadNode {
  // Index 0 is the left side and 1 the right. Both are empty when the item is gone, or when it
  // changed its kind on each side where it still exists.
  std::array<Fresh, 2> fresh;
  std::vector<Extra> extras;
  // Stays empty for a file, and for a folder node that no side holds as a folder any more.
  std::optional<Listing> listing;
};

}  // namespace

// Keyed by the node ids that outer_roots returned, not by the ids the caller passed in.
struct RefreshReading::Nodes {
  std::unordered_map<NodeId, ReadNode> read;
};

// These members are defaulted here and not in the header, because destroying the unique_ptr needs
// the complete Nodes type, which the header only declares.
RefreshReading::RefreshReading() = default;
RefreshReading::~RefreshReading() = default;
RefreshReading::RefreshReading(RefreshReading&&) noexcept = default;
RefreshReading& RefreshReading::operator=(RefreshReading&&) noexcept = default;

namespace {

// What the steps of one run share. It holds references, so the options, filter, walker and vectors
// must outlive it; both callers keep them as locals or parameters beside it.
struct Context {
  const model::FolderOptions& options;
  const filter::Filter& filter;
  scan::Walker& walker;
  bool fold = false;
  std::vector<NodeId>& queue;
  std::vector<NodeId>& touched;
  const scan::VolumeTopProbe& volumeTop;
  RefreshReading::Nodes* reading = nullptr;  // what was read ahead; none to read here
};

// One side of a node as the disk holds it now: its fresh value for the node,
// or an extra when its kind changed. Gone when it does not exist, is a
// temporary item or is no longer admitted.
void read_side(const model::CompareTree& tree, NodeId id, Side side, const Context& ctx,
               Fresh& fresh, std::vector<Extra>& extras) {
  // Every early return below leaves the side empty, which the callers take as gone.
  fresh.reset();
  const std::string path = model::path(tree, id, side);
  struct stat st {};
  int err = 0;
  // A path with a NUL byte would be cut short by c_str() and lstat would examine another item, so
  // it is turned into an error without asking the disk.
  if (path.find('\0') != std::string::npos) {
    err = EINVAL;
  } else if (::lstat(path.c_str(), &st) != 0) {
    err = errno;
    // Only a missing item counts as gone. With any other error it goes on, and stat_with puts that
    // error on the entry, so the item stays visible.
    if (err == ENOENT) return;
  }
  scan::Chain chain;
  // The identities cost a stat per ancestor and serve only to recognise link cycles, so they are
  // collected only when links to folders are followed.
  if (ctx.options.followDirSymlinks) chain = ancestor_identities(tree, id, side);
  const std::string rel = model::side_rel_path(tree, id, side);
  const auto raw = last_component(path);
  if (!raw) return;
  const std::string name = escape_invalid_utf8(*raw);
  // An escaped name differs from its bytes on disk; in that case stat_with below also gets the raw
  // name, which later path building needs.
  const bool valid = name == *raw;
  if (is_temp_name(name)) return;
  if (err == 0 && scan::volume_trash(*raw, st)) {
    const std::string folder = model::path(tree, tree.node(id).parent.value_or(model::kRoot), side);
    if (ctx.volumeTop ? ctx.volumeTop(folder) : scan::volume_top(folder)) return;
  }
  scan::Listed listed =
      scan::stat_with(AT_FDCWD, path.c_str(), name, valid ? std::string() : *raw,
                      ctx.options.followDirSymlinks, chain, scan::KindHint::none, st, err);
  const bool is_dir = listed.entry.kind == EntryKind::dir;
  if (!ctx.filter.admits(listed.entry.name, rel, is_dir)) return;
  // The key is made from the bytes on disk with the run's folding, as list_side does it, so that
  // reread_one can match it against the keys of existing siblings.
  listed.key = scan::align_key(*raw, ctx.fold);
  // A node never changes its kind. When a file "x" was replaced by a folder "x", the file node's
  // side stays empty and the folder is handed on as an extra, to be placed in a folder node beside
  // it.
  if (is_dir == tree.node(id).isDir) {
    fresh = FreshSide{std::move(listed.entry), listed.descend};
  } else {
    extras.push_back(Extra{side, std::move(listed), is_dir});
  }
}

// Both sides of a node as the disk holds them now, and the node listed
// again when it is a folder whose kind did not change.
Result<ReadNode> read_node(const model::CompareTree& tree, NodeId id, const Context& ctx) {
  ReadNode read;
  for (const Side side : kSides) {
    read_side(tree, id, side, ctx, read.fresh[side == Side::left ? 0 : 1], read.extras);
  }
  // One side that is still a folder is enough to list the node again; list_folder leaves the other
  // side out.
  if (tree.node(id).isDir && (read.fresh[0] || read.fresh[1])) {
    auto listing = list_folder(tree, id, read.fresh[0], read.fresh[1], ctx.walker, ctx.options);
    if (!listing) return std::unexpected(std::move(listing.error()));
    read.listing = std::move(*listing);
  }
  return read;
}

Result<void> reread_one(model::CompareTree& tree, NodeId id, Context& ctx) {
  const NodeId parent = tree.node(id).parent.value_or(model::kRoot);
  ReadNode read;
  // Without a reading the iterator is only a placeholder. The test below checks ctx.reading first,
  // so the placeholder is never compared.
  const auto found = ctx.reading ? ctx.reading->read.find(id)
                                 : std::unordered_map<NodeId, ReadNode>::iterator();
  if (ctx.reading && found != ctx.reading->read.end()) {
    // Moving out of the map is fine because outer_roots drops duplicates, so no id is looked up
    // twice.
    read = std::move(found->second);
  } else {
    auto fresh = read_node(tree, id, ctx);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    read = std::move(*fresh);
  }
  std::array<Fresh, 2>& fresh = read.fresh;
  std::vector<Extra>& extras = read.extras;
  // The parent is noted even when the node vanishes, since its counts change and the node itself
  // may no longer be there to lead up to it.
  ctx.touched.push_back(parent);
  if (!fresh[0] && !fresh[1]) {
    // Only the link from the parent goes; the node keeps its place in the table, so the ids of
    // other nodes stay valid.
    std::erase(tree.node(parent).children, id);
  } else {
    if (auto r = reread_node(tree, id, std::move(fresh[0]), std::move(fresh[1]), ctx.walker,
                             ctx.options, ctx.queue, std::move(read.listing));
        !r) {
      return r;
    }
    ctx.touched.push_back(id);
  }

  // Each extra looks for a sibling of its new kind with the same key. One that already holds this
  // exact name on this side wins, then the first with this side empty, and failing both a new node
  // is added.
  for (Extra& extra : extras) {
    const std::string& key = extra.listed.key;
    const std::string& name = extra.listed.entry.disk_name();
    std::optional<NodeId> chosen, empty_slot;
    for (const NodeId c : tree.node(parent).children) {
      const Node& n = tree.node(c);
      if (c == id || n.isDir != extra.isDir || n.key != key) continue;
      const auto& e = n.entry(extra.side);
      if (e && e->disk_name() == name) {
        chosen = c;
        break;
      }
      if (!e && !empty_slot) empty_slot = c;
    }
    if (!chosen) chosen = empty_slot;
    if (!chosen)
      chosen = model::add_child(tree, parent, key, extra.isDir, std::nullopt, std::nullopt);
    const NodeId target = *chosen;
    const Side other = model::other(extra.side);
    std::array<Fresh, 2> values;
    // reread_node replaces both sides at once, so the side the extra does not touch is passed back
    // as a copy of its present entry. For a folder its identity is taken from the disk again, as
    // the tree does not keep it.
    if (const auto& e = tree.node(target).entry(other)) {
      std::optional<scan::DevIno> descend;
      if (e->is_dir()) descend = scan::dev_ino(model::path(tree, target, other));
      values[other == Side::left ? 0 : 1] = FreshSide{*e, descend};
    }
    values[extra.side == Side::left ? 0 : 1] =
        FreshSide{std::move(extra.listed.entry), extra.listed.descend};
    if (auto r = reread_node(tree, target, std::move(values[0]), std::move(values[1]), ctx.walker,
                             ctx.options, ctx.queue);
        !r) {
      return r;
    }
    ctx.touched.push_back(target);
  }
  return {};
}

// The attached nodes among `ids`, in order, none below another.
std::vector<NodeId> outer_roots(const model::CompareTree& tree, const std::vector<NodeId>& ids) {
  std::vector<NodeId> roots;
  {
    // The answers line up with ids by position.
    const auto attached = is_attached_cached(tree, ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (attached[i]) roots.push_back(ids[i]);
    }
  }
  // Duplicates must go here, as a second pass over the same id would find its reading already
  // moved out.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<NodeId> outer;
  for (const NodeId id : roots) {
    if (is_outermost(tree, roots, id)) outer.push_back(id);
  }
  return outer;
}

}  // namespace

RefreshReading read_for_refresh(const model::CompareTree& tree, const std::vector<NodeId>& ids,
                                const model::FolderOptions& options,
                                const scan::VolumeTopProbe& volumeTop) {
  RefreshReading reading;
  const std::vector<NodeId> roots = outer_roots(tree, ids);
  // For the root, refresh scans everything anew and would not use anything read here.
  if (roots.empty() || std::find(roots.begin(), roots.end(), model::kRoot) != roots.end()) {
    return reading;
  }
  if (!compare::rules_normalizer(options.criteria)) return reading;
  auto filter = filter::Filter::create(options);
  if (!filter) return reading;
  const bool fold = scan::case_insensitive(tree.left, tree.right);
  progress::Throttle throttle(nullptr);
  progress::CancelToken cancel;
  scan::Walker walker(*filter, throttle, cancel, fold, options.followDirSymlinks, volumeTop);
  // These two only fill the fields of Context; read_node puts nothing into them.
  std::vector<NodeId> queue;
  std::vector<NodeId> touched;
  const Context ctx{options, *filter, walker, fold, queue, touched, volumeTop};
  // Created only at this point, so the early returns above leave nodes_ null, and refresh then
  // reads each node itself.
  reading.nodes_ = std::make_unique<RefreshReading::Nodes>();
  for (const NodeId id : roots) {
    // A node that cannot be read here is read again by the refresh.
    if (auto read = read_node(tree, id, ctx)) reading.nodes_->read.emplace(id, std::move(*read));
  }
  return reading;
}

Result<void> refresh(model::CompareTree& tree, const std::vector<NodeId>& ids,
                     const model::FolderOptions& options, const scan::VolumeTopProbe& volumeTop,
                     RefreshReading* reading) {
  const std::vector<NodeId> roots = outer_roots(tree, ids);
  if (std::find(roots.begin(), roots.end(), model::kRoot) != roots.end()) {
    // The old results are gathered before the scan, and the tree is replaced only once the scan
    // has succeeded. A failed scan leaves the old tree as it was.
    const ResultCache cache = result_cache(tree, model::kRoot);
    progress::CancelToken cancel;
    scan::ScanContext context;
    context.cache = &cache;
    context.volumeTop = volumeTop;
    auto result = scan::scan(tree.left, tree.right, options, nullptr, cancel, context);
    if (!result) return std::unexpected(std::move(result.error()));
    tree = std::move(result->tree);
    return {};
  }
  if (roots.empty()) return {};

  if (auto ok = compare::rules_normalizer(options.criteria); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const bool fold = scan::case_insensitive(tree.left, tree.right);
  auto filter = filter::Filter::create(options);
  if (!filter) return std::unexpected(std::move(filter.error()));
  progress::Throttle throttle(nullptr);
  progress::CancelToken cancel;
  scan::Walker walker(*filter, throttle, cancel, fold, options.followDirSymlinks, volumeTop);

  // New nodes are appended to the table, so the ids from here up to the final size are the ones
  // this refresh created.
  const auto before = static_cast<NodeId>(tree.nodes.size());
  std::vector<NodeId> queue;
  std::vector<NodeId> touched;
  Context ctx{options, *filter, walker, fold, queue, touched, volumeTop,
              reading != nullptr ? reading->nodes_.get() : nullptr};
  for (const NodeId id : roots) {
    // The first failure ends the run, leaving the nodes handled before it already renewed.
    if (auto r = reread_one(tree, id, ctx); !r) return r;
  }

  std::vector<NodeId> parents;
  parents.reserve(touched.size());
  for (const NodeId id : touched) parents.push_back(tree.node(id).parent.value_or(model::kRoot));
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  for (const NodeId p : parents) {
    // The list is sorted as a copy and put back afterwards, because the sort reads the tree while
    // it orders the list.
    std::vector<NodeId> children = tree.node(p).children;
    scan::sort_children(tree, children);
    tree.node(p).children = std::move(children);
  }

  auto results = compare::compare_nodes(tree, queue, options.criteria, throttle, cancel);
  if (!results) return std::unexpected(std::move(results.error()));
  // The verdicts must be in the nodes before the counts are recomputed below, as counts are made
  // from statuses.
  compare::apply(tree, *results);

  // Nodes that came in below a listed folder were not noted one by one, so they are added as a
  // range. Some may have been detached again, which the filter below takes care of.
  for (NodeId id = before; id < tree.nodes.size(); ++id) touched.push_back(id);
  {
    const auto attached = is_attached_cached(tree, touched);
    std::vector<NodeId> live;
    for (std::size_t i = 0; i < touched.size(); ++i) {
      if (attached[i]) live.push_back(touched[i]);
    }
    reaggregate(tree, live);
  }
  tree.generation = next_generation();
  return {};
}

}  // namespace tarvel_core::folder::tree
