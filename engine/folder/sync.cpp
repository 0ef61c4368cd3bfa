/*
 * Turns a comparison tree into a plan: a list of disk actions in which each action names the
 * earlier ones it depends on, and a list of nodes left alone with the reason. The plan functions
 * share one pattern: a PlanBuilder narrows the given ids to attached nodes, walks the tree adding
 * items and skips, and gives up its lists in finish(), which therefore comes last. The disk is
 * read but not changed here, chiefly to check that a folder holds nothing the tree does not show
 * before it is removed whole. Item ids are positions in the list counted from 1, and dependencies,
 * folders already planned and fingerprints are tied to items through them.
 */
#include "engine/folder/sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "engine/folder/fingerprint.h"
#include "engine/folder/order.h"
#include "engine/folder/tree.h"

namespace tarvel_core::folder::sync {

using model::kRoot;
using model::Node;
using model::Status;

// Only a file carries a size and a time; for a folder or another kind the kind alone is taken from
// the entry and the other fields keep their defaults.
ExpectedState ExpectedState::of(const Entry& entry) {
  ExpectedState s;
  s.kind = entry.kind;
  if (entry.kind == EntryKind::file) {
    s.size = entry.size;
    s.mtimeNs = entry.mtimeNs;
  }
  return s;
}

namespace {


// The three settings of a synchronisation mode.
struct ModeSettings {
  bool leftToRight = false;
  bool rightToLeft = false;
  std::optional<Side> deletion;  // mirror modes only

  // Whether items found on `from` may be written to the opposite side.
  bool copies(Side from) const { return from == Side::left ? leftToRight : rightToLeft; }
  bool mirror() const { return deletion.has_value(); }
  // Needs a mirror mode, since `deletion` is dereferenced unchecked. The source is the side
  // opposite the deletions: mirrorLeftToRight deletes on the right, so its source is the left.
  Side source() const { return model::other(*deletion); }
};

ModeSettings settings(SyncMode mode) {
  switch (mode) {
    case SyncMode::updateLeftToRight:
      return {true, false, std::nullopt};
    case SyncMode::updateRightToLeft:
      return {false, true, std::nullopt};
    case SyncMode::updateBoth:
      return {true, true, std::nullopt};
    case SyncMode::mirrorLeftToRight:
      return {true, false, Side::right};
    case SyncMode::mirrorRightToLeft:
      return {false, true, Side::left};
  }
  // Reached only by a value outside the enumeration: it copies in neither direction and deletes
  // nothing.
  return {};
}

// How a node may be removed: `notFolder` as a single item without looking inside, `complete` as a
// whole folder whose contents were checked, `incomplete` not as a whole.
enum class Verdict : std::uint8_t { notFolder, complete, incomplete };

// The default verdict is `incomplete`, so an early `return {}` in folder_check gives the cautious
// answer.
struct FolderCheck {
  Verdict verdict = Verdict::incomplete;
  // Set only together with `complete`.
  std::optional<std::uint64_t> fingerprint;
};

// ensure_parents: nothing was missing, the item that makes the last missing
// parent, or a parent cannot be made.
struct Parents {
  // When set, callers make no copy for the node and record a conflict.
  bool impossible = false;
  std::optional<std::uint32_t> dependency;
};

// Packs a node and a side into one key with the side in the lowest bit: node 5 gives 10 for the
// left and 11 for the right. The id is widened before the shift so that its top bit is kept.
std::uint64_t node_side_key(NodeId node, Side side) {
  return (std::uint64_t{node} << 1) | (side == Side::right ? 1u : 0u);
}

// The working state of one planner call.
class PlanBuilder {
 public:
  explicit PlanBuilder(const CompareTree& tree) : tree_(tree) {}

  const Node& node(NodeId id) const { return tree_.node(id); }
  const CompareTree& tree() const { return tree_; }
  std::size_t skip_count() const { return skipped_.size(); }
  const std::vector<PlanItem>& items() const { return items_; }

  // `side` is the side acted on. `source` is the entry on the opposite side and `target` the one
  // on `side`; null means that there is none or that it plays no part, and the matching
  // expectation stays unset. `anchor` is the node whose chain of folders is recorded with the
  // item. The returned id is the one later items put into `dependsOn`.
  std::uint32_t add_item(ActionKind kind, Side side, NodeId node, const Entry* source,
                         const Entry* target, ActionReason reason,
                         std::vector<std::uint32_t> dependsOn, NodeId anchor) {
    PlanItem item;
    item.id = static_cast<std::uint32_t>(items_.size() + 1);
    item.kind = kind;
    item.side = side;
    item.relPath = model::rel_path(tree_, node);
    item.targetPath = model::path(tree_, node, side);
    item.targetRoot = tree_.root(side);
    // Not inclusive: an action on a link itself does not pass through it, only one on something
    // below it does.
    item.viaLink = link_above(node, side, false);
    item.dependsOn = std::move(dependsOn);
    item.node = node;
    item.reason = reason;
    item.anchors = anchors_of(anchor);
    if (source != nullptr) {
      item.sourcePath = model::path(tree_, node, model::other(side));
      item.expectSource = ExpectedState::of(*source);
    }
    if (target != nullptr) item.expectTarget = ExpectedState::of(*target);
    // A link to a file with nothing on the target side adds no bytes to the total, while the same
    // link copied over an existing target counts with its size.
    if (kind == ActionKind::copy && source != nullptr && source->kind == EntryKind::file &&
        (target != nullptr || !source->isSymlink)) {
      item.bytes = source->size;
    }
    item.overwrite = kind == ActionKind::copy && target != nullptr;
    // These items rest on the state of the opposite side: copies and new folders take something
    // from it, and a mirror deletion follows from what it lacks. A deletion the user asked for
    // does not, so it gets no source root.
    if (kind == ActionKind::copy || kind == ActionKind::makeDir ||
        (kind == ActionKind::trash && reason == ActionReason::mirror)) {
      item.sourceRoot = tree_.root(model::other(side));
    }
    items_.push_back(std::move(item));
    return items_.back().id;
  }

  // Ids start at 1, so 0 must not be passed. The reference lasts only until the next add_item,
  // which may move the list's storage.
  PlanItem& item(std::uint32_t id) { return items_[id - 1]; }

  // Whether a folder above `id` on `side` (and `id` itself when `inclusive`)
  // is a followed link.
  bool link_above(NodeId id, Side side, bool inclusive) const {
    // The chain ends with the node itself, so dropping its last element leaves the folders above
    // it.
    auto c = model::chain(tree_, id);
    if (!inclusive && !c.empty()) c.pop_back();
    for (const NodeId a : c) {
      const auto& e = node(a).entry(side);
      if (e && e->isSymlink) return true;
    }
    return false;
  }

  // The root comes first, followed by the chain down to and including `anchor`. For an item that
  // creates something, callers that make folders pass the parent, because the folder itself is not
  // there yet.
  std::vector<NodeId> anchors_of(NodeId anchor) const {
    std::vector<NodeId> out{kRoot};
    const auto c = model::chain(tree_, anchor);
    out.insert(out.end(), c.begin(), c.end());
    return out;
  }

  // Records a node once per reason, though the same node may appear again with another reason. The
  // reason takes the lowest three bits of the key, so its values must stay below 8: node 5 with a
  // reason of value 2 gives 42.
  void add_skip(NodeId node, SkipReason reason) {
    const std::uint64_t key = (std::uint64_t{node} << 3) | static_cast<std::uint64_t>(reason);
    if (!skippedKeys_.insert(key).second) return;
    skipped_.push_back(PlanSkip{model::rel_path(tree_, node), node, reason});
  }

  // A file and a folder of one name that each would be copied onto the
  // other (both directions of a two-way update) are one conflict: the second
  // of the pair adds no entry, since a skip shows only the path and reason.
  void skip_kind_conflict(NodeId id, NodeId other) {
    // The lookup uses the swapped pair: after a call with nodes 7 and 9, the call with 9 and 7
    // finds the stored (7, 9) and adds nothing. Names that share a key but differ in spelling have
    // different paths, so both are then listed.
    if (model::rel_path(tree_, id) == model::rel_path(tree_, other) &&
        conflictPairs_.contains(pair_key(other, id))) {
      return;
    }
    conflictPairs_.insert(pair_key(id, other));
    add_skip(id, SkipReason::conflict);
  }

  // The order counts: (1, 2) and (2, 1) give different keys, which is what lets skip_kind_conflict
  // recognise the reversed pair.
  static std::uint64_t pair_key(NodeId a, NodeId b) { return (std::uint64_t{a} << 32) | b; }

  // The ids of the attached nodes among `ids`, in order.
  std::vector<NodeId> attached(const std::vector<NodeId>& ids) const {
    const auto flags = tree::is_attached_cached(tree_, ids);
    std::vector<NodeId> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (flags[i]) out.push_back(ids[i]);
    }
    return out;
  }

  // The outermost of the given nodes: ids outside the table and repeats are
  // dropped, and every id below another given id (the root is above all).
  std::vector<NodeId> top_most(const std::vector<NodeId>& ids) const {
    // The set must be full before the second loop, because an ancestor may be given after its
    // descendant: for {5, 2} with 5 below 2 the result is {2}.
    std::unordered_set<NodeId> set;
    for (const NodeId id : ids) {
      if (tree_.contains(id)) set.insert(id);
    }
    std::vector<NodeId> out;
    std::unordered_set<NodeId> seen;
    for (const NodeId id : ids) {
      if (!tree_.contains(id) || !seen.insert(id).second) continue;
      bool covered = false;
      // Climbs to the root, so a chosen node is also covered by one several levels above it.
      for (auto p = node(id).parent; p && !covered; p = node(*p).parent) {
        covered = set.contains(*p);
      }
      if (!covered) out.push_back(id);
    }
    return out;
  }

  // The children of `node`'s parent that share its key, in order (the node
  // itself included), indexed once per parent.
  const std::vector<NodeId>& same_key(NodeId id) {
    // Gives the root, which has no parent, and an unmatched key an empty list to refer to. The
    // other references point into `siblings_`, whose stored lists are not changed after they are
    // built and do not move when further parents are added.
    static const std::vector<NodeId> kNone;
    const auto& parent = node(id).parent;
    if (!parent) return kNone;
    auto it = siblings_.find(*parent);
    if (it == siblings_.end()) {
      std::unordered_map<std::string, std::vector<NodeId>> index;
      for (const NodeId c : node(*parent).children) index[node(c).key].push_back(c);
      it = siblings_.emplace(*parent, std::move(index)).first;
    }
    const auto found = it->second.find(node(id).key);
    return found == it->second.end() ? kNone : found->second;
  }

  // Finds a node of the same key but the other kind that is present on `side`. A file "data" on
  // the left and a folder "data" on the right are two nodes, and each blocks copying the other
  // across.
  std::optional<NodeId> kind_conflict(NodeId id, Side side) {
    if (id == kRoot) return std::nullopt;
    for (const NodeId c : same_key(id)) {
      if (c != id && node(c).isDir != node(id).isDir && node(c).entry(side)) return c;
    }
    return std::nullopt;
  }

  // Whether another node of the same key has an entry on `side` that could not be read. The kind
  // is not compared, since an unreadable item may be of either kind.
  bool sibling_error(NodeId id, Side side) {
    for (const NodeId c : same_key(id)) {
      const auto& e = node(c).entry(side);
      if (c != id && e && e->error) return true;
    }
    return false;
  }

  static bool any_error(const Node& n) { return n.has_entry_error(); }
  static bool any_other(const Node& n) {
    return (n.left && n.left->kind == EntryKind::other) ||
           (n.right && n.right->kind == EntryKind::other);
  }

  // Records the reason itself when it answers false, so callers need not explain the node again.
  bool check_actionable(NodeId id) {
    if (any_error(node(id))) {
      add_skip(id, SkipReason::error);
      return false;
    }
    if (any_other(node(id))) {
      add_skip(id, SkipReason::unsupported);
      return false;
    }
    return true;
  }

  // Decides whether the item on `side` can be removed as one piece. It reads the disk all the way
  // down for a real folder, so it is costly on large trees.
  FolderCheck folder_check(NodeId id, Side side) {
    const auto& e = node(id).entry(side);
    if (!e) return {};
    // A followed link counts as a single item, so what lies behind it is not checked.
    if (e->kind != EntryKind::dir || e->isSymlink) return {Verdict::notFolder, std::nullopt};
    // The fingerprint is taken before the contents are compared with the tree. In the reverse
    // order an item created between the two steps could enter the fingerprint without ever being
    // noticed as unknown.
    const auto fp = actions::folder_fingerprint(model::path(tree_, id, side));
    if (!fp) return {};
    if (!contents_known(id, side)) return {};
    return {Verdict::complete, *fp};
  }

  // Whether the folder on disk holds exactly the items the tree shows, all
  // the way down. Items the scan left out (excluded, hidden, temporary)
  // make it incomplete, so that removing a folder whole never takes items
  // the user did not see.
  bool contents_known(NodeId id, Side side) {
    const auto& e = node(id).entry(side);
    if (!e || e->kind != EntryKind::dir || e->isSymlink) return true;
    const std::string dir_path = model::path(tree_, id, side);
    std::vector<std::string> names;
    if (!list_names(dir_path, names)) return false;
    std::unordered_set<std::string_view> known;
    for (const NodeId c : node(id).children) {
      if (const auto& ce = node(c).entry(side)) known.insert(ce->disk_name());
    }
    // Only a name on disk that the tree lacks fails here. A shown file that has since gone passes,
    // as nothing unseen could be removed with it; a shown folder that has gone fails when its own
    // listing is tried.
    for (const std::string& name : names) {
      if (!known.contains(name)) return false;
    }
    for (const NodeId c : node(id).children) {
      if (!contents_known(c, side)) return false;
    }
    return true;
  }

  std::uint32_t add_trash(Side side, NodeId id, const FolderCheck& check, ActionReason reason,
                          std::vector<std::uint32_t> dependsOn) {
    const auto& e = node(id).entry(side);
    const std::uint32_t t = add_item(ActionKind::trash, side, id, nullptr, e ? &*e : nullptr,
                                     reason, std::move(dependsOn), id);
    // The fingerprint is added afterwards because add_item does not take one; for a single item it
    // stays unset.
    if (check.verdict == Verdict::complete) item(t).fingerprint = check.fingerprint;
    return t;
  }

  // Plans the folders missing above `id` on the target side, from the outermost inwards, each
  // depending on the one before. For a/b/c with a and b missing it adds a, then b depending on a,
  // and returns the id of b as the dependency for c.
  Parents ensure_parents(NodeId id, Side target, ActionReason reason) {
    Parents out;
    auto c = model::chain(tree_, id);
    if (!c.empty()) c.pop_back();
    const Side from = model::other(target);
    for (const NodeId a : c) {
      if (node(a).entry(target)) continue;
      // A folder planned by an earlier call is reused, so two orphans in the same missing folder
      // wait for one makeDir instead of each adding its own.
      if (const auto it = madeDirs_.find(node_side_key(a, target)); it != madeDirs_.end()) {
        out.dependency = it->second;
        continue;
      }
      const auto& source = node(a).entry(from);
      // The folder cannot be made when it is absent on the side copied from, when an item of the
      // other kind holds its name on the target side, or when its source entry carries an error.
      if (!source || kind_conflict(a, target) || source->error) {
        out.impossible = true;
        return out;
      }
      std::vector<std::uint32_t> deps;
      if (out.dependency) deps.push_back(*out.dependency);
      const std::uint32_t m = add_item(ActionKind::makeDir, target, a, &*source, nullptr, reason,
                                       std::move(deps), node(a).parent.value_or(kRoot));
      madeDirs_[node_side_key(a, target)] = m;
      out.dependency = m;
    }
    return out;
  }

  // Copies an item absent on the target side, with everything below it.
  std::vector<std::uint32_t> copy_orphan(NodeId id, Side from, ActionReason reason,
                                         std::optional<std::uint32_t> dependency, bool replace) {
    // The result lists the ids made in the order they were added, a deletion that clears the way
    // included. `replace` permits such a deletion and is passed as true only by the mirror modes.
    // A node that must be skipped ends its own branch; its siblings are still copied.
    const Side target = model::other(from);
    std::vector<std::uint32_t> made;
    if (any_error(node(id))) {
      add_skip(id, SkipReason::error);
      return made;
    }
    if (any_other(node(id))) {
      add_skip(id, SkipReason::unsupported);
      return made;
    }
    if (!node(id).entry(from)) return made;
    std::vector<std::uint32_t> deps;
    if (dependency) deps.push_back(*dependency);

    if (const auto conflict = kind_conflict(id, target)) {
      const NodeId c = *conflict;
      // The item in the way may go only if it is missing on the source side, lies in the scope,
      // and no unreadable item of its key there leaves that absence in doubt.
      const bool allowed =
          replace && !node(c).entry(from) && in_scope(c) && !sibling_error(c, from);
      if (!allowed) {
        skip_kind_conflict(id, c);
        return made;
      }
      // The blocking item was already planned for removal by an earlier copy, so its deletion is
      // looked up and waited for; a second one would act on something already gone.
      if (trashed_.contains(c)) {
        for (const PlanItem& it : items_) {
          if (it.kind == ActionKind::trash && it.node == c) {
            deps = {it.id};
            break;
          }
        }
      } else {
        if (!check_actionable(c)) {
          skip_kind_conflict(id, c);
          return made;
        }
        const FolderCheck check = folder_check(c, target);
        // A folder with contents the tree does not show is kept, and the copy gives way to it.
        if (check.verdict == Verdict::incomplete) {
          skip_kind_conflict(id, c);
          return made;
        }
        const std::uint32_t t = add_trash(target, c, check, ActionReason::mirror, deps);
        trashed_.insert(c);
        // The copy now waits for the deletion alone. The deletion took over the dependency on the
        // parent folder, so that order still holds through it.
        deps = {t};
        made.push_back(t);
      }
    }

    const Entry& source = *node(id).entry(from);
    // A real folder is made and then filled item by item, while a linked folder is copied as one
    // item without entering it.
    if (source.kind == EntryKind::dir && !source.isSymlink) {
      const std::uint32_t m = add_item(ActionKind::makeDir, target, id, &source, nullptr, reason,
                                       std::move(deps), node(id).parent.value_or(kRoot));
      madeDirs_[node_side_key(id, target)] = m;
      made.push_back(m);
      const std::vector<NodeId> children = node(id).children;
      // Children wait for their folder but not for each other: folder d with x and y gives 1
      // makeDir d, 2 copy x after 1, 3 copy y after 1.
      for (const NodeId child : children) {
        const auto sub = copy_orphan(child, from, reason, m, replace);
        made.insert(made.end(), sub.begin(), sub.end());
      }
    } else {
      made.push_back(
          add_item(ActionKind::copy, target, id, &source, nullptr, reason, std::move(deps), id));
    }
    return made;
  }

  // Handles a folder present on both sides. With `all` set, files of each status are copied, as a
  // move needs; without it, equal files are left out unless they were selected themselves.
  std::vector<std::uint32_t> copy_contents(NodeId id, Side from, bool all) {
    const Side target = model::other(from);
    std::vector<std::uint32_t> made;
    for (const NodeId child : node(id).children) {
      const Node& n = node(child);
      if (!n.entry(from)) continue;
      if (any_error(n)) {
        add_skip(child, SkipReason::error);
        continue;
      }
      if (any_other(n)) {
        add_skip(child, SkipReason::unsupported);
        continue;
      }
      if (!n.entry(target)) {
        // No dependency is needed, because the containing folder already exists on the target
        // side.
        const auto sub = copy_orphan(child, from, ActionReason::user, std::nullopt, false);
        made.insert(made.end(), sub.begin(), sub.end());
        continue;
      }
      if (n.isDir) {
        const auto sub = copy_contents(child, from, all);
        made.insert(made.end(), sub.begin(), sub.end());
        continue;
      }
      bool copy = all;
      if (!all) {
        switch (n.status) {
          case Status::same:
          // Choosing a folder asks for its differences, so an equal file is copied only when it
          // was chosen by its own id.
          case Status::unimportant:
            copy = selected_.contains(child);
            break;
          case Status::error:
            copy = selected_.contains(child);
            if (!copy) add_skip(child, SkipReason::error);
            break;
          default:
            // This includes pending pairs: a file not yet known to be equal is copied.
            copy = true;
            break;
        }
      }
      if (copy) {
        made.push_back(add_item(ActionKind::copy, target, child, &*n.entry(from), &*n.entry(target),
                                ActionReason::user, {}, child));
      }
    }
    return made;
  }

  // The items made for one selected node, or nothing when anything of it had
  // to be skipped.
  std::optional<std::vector<std::uint32_t>> copy_selected(NodeId id, Side from, bool all) {
    const Side target = model::other(from);
    // Skips recorded deeper down are noticed by comparing the count before and after, so the
    // helpers need not report them.
    const std::size_t skips_before = skip_count();
    const Node& n = node(id);
    if (any_error(n)) {
      add_skip(id, SkipReason::error);
      return std::nullopt;
    }
    if (any_other(n)) {
      add_skip(id, SkipReason::unsupported);
      return std::nullopt;
    }
    if (!n.entry(from)) return std::nullopt;
    const Parents parents = ensure_parents(id, target, ActionReason::user);
    if (parents.impossible) {
      add_skip(id, SkipReason::conflict);
      return std::nullopt;
    }
    std::vector<std::uint32_t> made;
    if (!node(id).entry(target)) {
      made = copy_orphan(id, from, ActionReason::user, parents.dependency, false);
    } else if (node(id).isDir) {
      made = copy_contents(id, from, all);
    } else {
      made.push_back(add_item(ActionKind::copy, target, id, &*node(id).entry(from),
                              &*node(id).entry(target), ActionReason::user, {}, id));
    }
    // The items already added stay in the plan, so what could be copied is still copied; the empty
    // answer only tells a move that the source must not be removed.
    if (skip_count() > skips_before) return std::nullopt;
    return made;
  }

  // Walks up from `id` and answers true for `ancestor` itself as well.
  bool is_below_or_same(NodeId id, NodeId ancestor) const {
    for (std::optional<NodeId> cur = id; cur; cur = node(*cur).parent) {
      if (*cur == ancestor) return true;
    }
    return false;
  }

  // Removes what it can of a moved folder that cannot go whole. Each deletion waits just for the
  // copies at or below its own node, so a failed copy elsewhere does not hold it back.
  void trash_moved_child(NodeId id, Side side, const std::vector<std::uint32_t>& copies) {
    const auto& e = node(id).entry(side);
    if (!e) return;
    std::vector<std::uint32_t> relevant;
    for (const std::uint32_t c : copies) {
      if (is_below_or_same(items_[c - 1].node, id)) relevant.push_back(c);
    }
    const FolderCheck check = folder_check(id, side);
    if (check.verdict != Verdict::incomplete) {
      const bool real_folder = e->kind == EntryKind::dir && !e->isSymlink;
      // A file or link without a copy of its own is kept, since no planned item shows that it
      // reached the other side. A real folder may have none, for example when it is empty on both
      // sides.
      if (!relevant.empty() || real_folder) {
        add_trash(side, id, check, ActionReason::user, std::move(relevant));
      } else {
        add_skip(id, SkipReason::incomplete);
      }
      return;
    }
    add_skip(id, SkipReason::incomplete);
    // The folder itself stays because of its unseen contents, but the children the tree shows are
    // still tried one by one.
    const std::vector<NodeId> children = node(id).children;
    for (const NodeId child : children) trash_moved_child(child, side, copies);
  }

  // ---- synchronisation

  void set_mode(SyncMode mode) {
    mode_ = mode;
    settings_ = settings(mode);
  }
  void set_scope(std::unordered_set<NodeId> scope) { scope_ = std::move(scope); }

  // The node or one of its ancestors (the root included) lies in the scope,
  // or there is no scope.
  bool in_scope(NodeId id) const {
    if (!scope_) return true;
    for (std::optional<NodeId> cur = id; cur; cur = node(*cur).parent) {
      if (scope_->contains(*cur)) return true;
    }
    return false;
  }

  // Walks the tree and plans each node by the mode set before. Folders present on both sides need
  // no action of their own and are only entered.
  void sync_node(NodeId id) {
    const Node& n = node(id);
    if (id == kRoot) {
      for (const NodeId child : n.children) sync_node(child);
      return;
    }
    if (!n.left && !n.right) return;
    // Nodes on one side only are sent on before the error checks, because copy_orphan and finish()
    // make those checks themselves and a plain update leaves an orphan it does not copy without a
    // skip.
    if (n.left.has_value() != n.right.has_value()) {
      sync_orphan(id, n.left ? Side::left : Side::right);
      return;
    }
    if (any_error(n)) {
      add_skip(id, SkipReason::error);
      return;
    }
    if (any_other(n)) {
      add_skip(id, SkipReason::unsupported);
      return;
    }
    if (n.isDir) {
      for (const NodeId child : n.children) sync_node(child);
      return;
    }
    switch (n.status) {
      case Status::same:
      case Status::unimportant:
        return;
      // Without a finished comparison there is no ground for overwriting either side.
      case Status::pending:
      case Status::error:
        add_skip(id, SkipReason::error);
        return;
      case Status::different:
      case Status::leftOnly:
      case Status::rightOnly:
        break;
    }
    if (!settings_.mirror()) {
      if (!n.newer) {
        add_skip(id, SkipReason::conflict);
        return;
      }
      const Side newer = *n.newer;
      // The newer file lies on a side this mode does not copy from: with updateLeftToRight and a
      // newer file on the right, the right one is kept and reported.
      if (!settings_.copies(newer)) {
        add_skip(id, SkipReason::targetNewer);
        return;
      }
      const Side target = model::other(newer);
      add_item(ActionKind::copy, target, id, &*n.entry(newer), &*n.entry(target),
               ActionReason::newer, {}, id);
      return;
    }
    // A mirror makes the target equal to the source whatever the times say, so an older source
    // also overwrites a newer target. The reason only tells the two cases apart.
    const Side source = settings_.source();
    const Side target = *settings_.deletion;
    const ActionReason reason =
        n.newer && *n.newer == source ? ActionReason::newer : ActionReason::mirror;
    add_item(ActionKind::copy, target, id, &*n.entry(source), &*n.entry(target), reason, {}, id);
  }

  void sync_orphan(NodeId id, Side s) {
    const Side t = model::other(s);
    if (settings_.copies(s)) {
      const Parents parents = ensure_parents(id, t, ActionReason::orphan);
      if (parents.impossible) {
        add_skip(id, SkipReason::conflict);
        return;
      }
      copy_orphan(id, s, ActionReason::orphan, parents.dependency, settings_.mirror());
      return;
    }
    // Deletions wait until the walk is over, because a later copy_orphan may need the same node
    // removed first and then plans that deletion itself. In an update mode an orphan that is not
    // copied is left alone without a skip.
    if (settings_.mirror() && *settings_.deletion == s) deferred_.emplace_back(id, s);
  }

  // Removes the item whole when that is possible. Otherwise the folder is kept and reported, and
  // its children are handled the same way, so unseen items and the folders that hold them remain.
  void mirror_delete(NodeId id, Side side) {
    const FolderCheck check = folder_check(id, side);
    if (check.verdict != Verdict::incomplete) {
      add_trash(side, id, check, ActionReason::mirror, {});
      return;
    }
    add_skip(id, SkipReason::incomplete);
    const std::vector<NodeId> children = node(id).children;
    for (const NodeId child : children) {
      const Node& c = node(child);
      if (!c.entry(side)) continue;
      if (any_error(c)) {
        add_skip(child, SkipReason::error);
      } else if (any_other(c)) {
        add_skip(child, SkipReason::unsupported);
      } else {
        mirror_delete(child, side);
      }
    }
  }

  // Plans the postponed mirror deletions and then moves the lists into the plan, which leaves the
  // builder spent: item() and new additions must not follow.
  FolderPlan finish() {
    for (const auto& [id, side] : deferred_) {
      // Already removed to make room for a copy of the other kind.
      if (trashed_.contains(id)) continue;
      const Node& n = node(id);
      if (any_error(n)) {
        add_skip(id, SkipReason::error);
        continue;
      }
      if (any_other(n)) {
        add_skip(id, SkipReason::unsupported);
        continue;
      }
      // An unreadable item of the same key on the source side may be the counterpart of this one,
      // so its absence there is not certain enough to delete it.
      if (sibling_error(id, model::other(side))) {
        add_skip(id, SkipReason::error);
        continue;
      }
      mirror_delete(id, side);
    }
    deferred_.clear();
    FolderPlan plan;
    for (const PlanItem& it : items_) {
      // The room left is tested before adding, so the total stops at the maximum instead of
      // wrapping round: with 10 left, an item of 20 bytes sets it to the maximum.
      plan.totalBytes =
          it.bytes > UINT64_MAX - plan.totalBytes ? UINT64_MAX : plan.totalBytes + it.bytes;
    }
    plan.items = std::move(items_);
    plan.skipped = std::move(skipped_);
    plan.mode = mode_;
    return plan;
  }

  std::unordered_set<NodeId>& selected() { return selected_; }

 private:
  // The names in a folder on disk; false when it cannot be listed or an item
  // in it cannot be examined.
  static bool list_names(const std::string& path, std::vector<std::string>& names) {
    // A C string ends at the first NUL, so such a path would open a different folder.
    if (path.find('\0') != std::string::npos) return false;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    for (;;) {
      // readdir returns null both at the end and on failure; clearing errno before each call is
      // what tells the two apart.
      errno = 0;
      const dirent* de = ::readdir(dir);
      if (de == nullptr) {
        ok = errno == 0;
        break;
      }
      const std::string_view name(de->d_name);
      if (name == "." || name == "..") continue;
      struct stat st {};
      // The result is not used; the call only proves that the item can be examined. The link
      // itself is looked at, so one whose target is gone does not make the listing fail.
      if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = false;
        break;
      }
      names.emplace_back(name);
    }
    ::closedir(dir);
    return ok;
  }

  // Held by reference: the tree must outlive the builder.
  const CompareTree& tree_;
  // Only appended to until finish(), because an item's id is its index plus 1 and removing or
  // reordering items would break `dependsOn`.
  std::vector<PlanItem> items_;
  std::vector<PlanSkip> skipped_;
  std::unordered_set<std::uint64_t> skippedKeys_;
  // (node skipped, node of the other kind in its way), by pair_key.
  std::unordered_set<std::uint64_t> conflictPairs_;
  std::vector<std::pair<NodeId, Side>> deferred_;
  // Holds only the nodes copy_orphan removes to make way for a copy; finish() passes over them.
  std::unordered_set<NodeId> trashed_;
  // Item ids of the planned makeDir actions, by node_side_key.
  std::unordered_map<std::uint64_t, std::uint32_t> madeDirs_;
  // The nodes chosen by id in plan_copy, those below another chosen node included.
  std::unordered_set<NodeId> selected_;
  std::optional<std::unordered_set<NodeId>> scope_;
  std::unordered_map<NodeId, std::unordered_map<std::string, std::vector<NodeId>>> siblings_;
  std::optional<SyncMode> mode_;
  ModeSettings settings_;
};

// The path with its last component replaced by `name`.
std::string with_last_name(const std::string& path, std::string_view name) {
  // "/a/b.txt" with "c.txt" gives "/a/c.txt"; a path without a slash is replaced entirely.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(name);
  return path.substr(0, slash + 1) + std::string(name);
}

// Examines a link itself, not its target. `err` is 0 on success and otherwise holds the reason,
// EINVAL for a path containing NUL.
std::optional<struct stat> lstat_of(const std::string& path, int& err) {
  err = 0;
  struct stat st {};
  if (path.find('\0') != std::string::npos) {
    err = EINVAL;
    return std::nullopt;
  }
  if (::lstat(path.c_str(), &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  return st;
}

}  // namespace

FolderPlan plan_copy(const CompareTree& tree, const std::vector<NodeId>& nodes, Side from) {
  PlanBuilder b(tree);
  const auto ids = b.attached(nodes);
  // Filled from the full list before top_most shortens it: an equal file chosen together with its
  // folder drops out of `tops` but must still be copied.
  for (const NodeId id : ids) {
    if (id != kRoot) b.selected().insert(id);
  }
  const auto tops = b.top_most(ids);
  // The root covers every other chosen node, and its contents are copied directly because its own
  // entry is not what is being copied.
  if (std::find(tops.begin(), tops.end(), kRoot) != tops.end()) {
    b.copy_contents(kRoot, from, false);
  } else {
    for (const NodeId id : tops) b.copy_selected(id, from, false);
  }
  return b.finish();
}

// A move is a copy followed by removal of the source. Equal files are copied too, so that each
// removal can depend on a copy.
FolderPlan plan_move(const CompareTree& tree, const std::vector<NodeId>& nodes, Side from) {
  PlanBuilder b(tree);
  auto list = b.top_most(b.attached(nodes));
  // The root folder itself is not moved; its children are moved in its place.
  if (std::find(list.begin(), list.end(), kRoot) != list.end()) list = tree.node(kRoot).children;
  for (const NodeId id : list) {
    const auto copies = b.copy_selected(id, from, true);
    // Something in this node was skipped, so its source stays whole, although the copies already
    // planned remain.
    if (!copies) continue;
    const FolderCheck check = b.folder_check(id, from);
    if (check.verdict != Verdict::incomplete) {
      // The deletion depends on each copy made for the node, so the source goes only after them.
      b.add_trash(from, id, check, ActionReason::user, *copies);
      continue;
    }
    b.add_skip(id, SkipReason::incomplete);
    for (const NodeId child : tree.node(id).children) b.trash_moved_child(child, from, *copies);
  }
  return b.finish();
}

// Looks at the entry on `side` alone: an error on the opposite side does not prevent the removal,
// unlike in the copying planners.
FolderPlan plan_trash(const CompareTree& tree, const std::vector<NodeId>& nodes, Side side) {
  PlanBuilder b(tree);
  for (const NodeId id : b.top_most(b.attached(nodes))) {
    if (id == kRoot) continue;
    const auto& e = tree.node(id).entry(side);
    if (!e) continue;
    if (e->error) {
      b.add_skip(id, SkipReason::error);
    } else if (e->kind == EntryKind::other) {
      b.add_skip(id, SkipReason::unsupported);
    } else {
      b.add_item(ActionKind::trash, side, id, nullptr, &*e, ActionReason::user, {}, id);
    }
  }
  return b.finish();
}

FolderPlan plan_touch(const CompareTree& tree, const std::vector<NodeId>& nodes, Side side,
                      std::int64_t timeNs) {
  PlanBuilder b(tree);
  std::unordered_set<NodeId> seen;
  // Nodes are not reduced to the outermost, because touching a folder does not touch its contents:
  // a chosen folder and a chosen file in it get an item each. Repeats are dropped by `seen`.
  for (const NodeId id : b.attached(nodes)) {
    if (id == kRoot || !tree.contains(id) || !seen.insert(id).second) continue;
    const auto& e = tree.node(id).entry(side);
    if (!e) continue;
    if (e->error) {
      b.add_skip(id, SkipReason::error);
    } else if (e->kind == EntryKind::other) {
      b.add_skip(id, SkipReason::unsupported);
    } else {
      const std::uint32_t t =
          b.add_item(ActionKind::touch, side, id, nullptr, &*e, ActionReason::user, {}, id);
      b.item(t).time = timeNs;
    }
  }
  return b.finish();
}

Result<FolderPlan> plan_mkdir(const CompareTree& tree, NodeId parent, Side side,
                              std::string_view name) {
  if (auto ok = scan::check_new_name(name); !ok) return std::unexpected(std::move(ok.error()));
  if (!tree.contains(parent)) return std::unexpected(EngineError::invalid_name(std::string(name)));
  PlanBuilder b(tree);
  // A node no longer attached to the tree gives an empty plan, not an error.
  if (!tree::is_attached(tree, parent)) return b.finish();
  const std::string parent_path = model::path(tree, parent, side);
  if (parent != kRoot) {
    const auto& e = tree.node(parent).entry(side);
    if (!e || e->kind != EntryKind::dir) {
      return std::unexpected(EngineError::not_a_directory(parent_path));
    }
  }
  struct stat st {};
  // The disk is asked as well as the tree, which may be out of date. stat follows links, so a
  // parent that links to a folder is accepted.
  if (parent_path.find('\0') != std::string::npos || ::stat(parent_path.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::unexpected(EngineError::not_a_directory(parent_path));
  }
  const std::string target = model::join_path(parent_path, name);
  int err = 0;
  // The link itself is examined, so a link whose target is gone still counts as occupying the
  // name.
  if (lstat_of(target, err)) return std::unexpected(EngineError::io(target, EEXIST));

  // Built by hand because the new folder has no node in the tree: `node` names the parent, and the
  // path is put together from the parent's path and the name. The builder has no items at this
  // point, so id 1 fits the numbering.
  PlanItem item;
  item.id = 1;
  item.kind = ActionKind::makeDir;
  item.side = side;
  const std::string parent_rel = model::rel_path(tree, parent);
  item.relPath = parent == kRoot ? std::string(name) : parent_rel + "/" + std::string(name);
  item.targetPath = target;
  item.targetRoot = tree.root(side);
  // Inclusive, since the new folder is created inside the parent and the parent may itself be a
  // link.
  item.viaLink = b.link_above(parent, side, true);
  item.reason = ActionReason::user;
  item.node = parent;
  item.anchors = b.anchors_of(parent);
  FolderPlan plan = b.finish();
  plan.items.push_back(std::move(item));
  return plan;
}

Result<FolderPlan> plan_rename(const CompareTree& tree, NodeId node, Side side,
                               std::string_view newName) {
  if (auto ok = scan::check_new_name(newName); !ok) return std::unexpected(std::move(ok.error()));
  if (node == kRoot || !tree.contains(node)) {
    return std::unexpected(EngineError::invalid_name(std::string(newName)));
  }
  PlanBuilder b(tree);
  if (!tree::is_attached(tree, node)) return b.finish();
  const auto& e = tree.node(node).entry(side);
  const std::string old_path = model::path(tree, node, side);
  if (!e) return std::unexpected(EngineError::io(old_path, ENOENT));
  // Already named so on disk, byte for byte: the plan is empty.
  if (e->disk_name() == newName) return b.finish();
  const std::string new_path = with_last_name(old_path, newName);
  int err = 0;
  if (const auto there = lstat_of(new_path, err)) {
    const auto old_st = lstat_of(old_path, err);
    if (!old_st) return std::unexpected(EngineError::io(old_path, err));
    // On a volume that ignores case, renaming "a.txt" to "A.txt" finds the file itself under the
    // new name. The same device and inode show this, and the rename is allowed; a different item
    // there refuses it.
    if (old_st->st_dev != there->st_dev || old_st->st_ino != there->st_ino) {
      return std::unexpected(EngineError::io(new_path, EEXIST));
    }
  }
  // Anchored at the parent folder, since the name of the node itself is what changes.
  const std::uint32_t t =
      b.add_item(ActionKind::rename, side, node, nullptr, &*e, ActionReason::user, {},
                 tree.node(node).parent.value_or(kRoot));
  b.item(t).newName = std::string(newName);
  return b.finish();
}

FolderPlan plan_sync(const CompareTree& tree, SyncMode mode,
                     const std::optional<std::vector<NodeId>>& scope) {
  PlanBuilder b(tree);
  b.set_mode(mode);
  // Without a scope the walk starts at the root. An empty scope is not the same: it leaves nothing
  // to start from and gives an empty plan.
  std::vector<NodeId> start{kRoot};
  if (scope) {
    start = b.top_most(b.attached(*scope));
    // The scope must be known before the walk, as copy_orphan asks in_scope whether an item in the
    // way, which may lie outside the chosen nodes, can be removed.
    b.set_scope(std::unordered_set<NodeId>(start.begin(), start.end()));
  }
  for (const NodeId id : start) b.sync_node(id);
  return b.finish();
}

}  // namespace tarvel_core::folder::sync
