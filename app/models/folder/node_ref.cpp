/*
 * Identifies folder items by path and kind, and checks plans against sets of paths. Paths are
 * brought to canonical form before they are stored, hashed or looked up in a set, so equivalent
 * spellings meet in the same entry. The plan checks stop at the first item that falls outside, and
 * `ChildIndex` tries the literal spelling before the canonical one.
 */
#include "app/models/folder/node_ref.h"

#include "app/models/json/canonical_text.h"
#include "app/models/json/hasher.h"

namespace tarvel::models {

namespace {

// Every prefix of `path` cut at a "/", longest first, until `visit` says stop.
template <class F>
void forEachAncestor(std::string_view path, F&& visit) {
  // For "a/b/c" this visits "a/b" and then "a". The path itself is not visited, nor is the root
  // unless the path starts with "/".
  while (true) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return;
    path = path.substr(0, cut);
    if (!visit(path)) return;
  }
}

}  // namespace

PathSet::PathSet(std::initializer_list<std::string_view> paths) {
  for (const std::string_view path : paths) insert(path);
}

PathSet::PathSet(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) insert(path);
}

void PathSet::insert(std::string_view path) { paths_.insert(canonicalForm(path)); }

bool PathSet::contains(std::string_view path) const { return paths_.contains(canonicalForm(path)); }

std::string NodeRef::parentPath(std::string_view relPath) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty components are skipped, so "a//b/" splits into "a" and "b" and gives "a". At the end of
  // the path `start` becomes size + 1, which ends the loop.
  while (start <= relPath.size()) {
    std::size_t end = relPath.find('/', start);
    if (end == std::string_view::npos) end = relPath.size();
    if (end > start) parts.push_back(relPath.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool NodeRef::matches(const api::FolderNode& node) const {
  return node.isDir == isDir && canonicallyEqual(node.relPath, relPath);
}

bool operator==(const NodeRef& a, const NodeRef& b) {
  return a.isDir == b.isDir && canonicallyEqual(a.relPath, b.relPath);
}

// Hashes the canonical form because equality ignores the spelling; hashing the raw path would put
// equal references into different buckets of an unordered container.
std::size_t NodeRef::hash() const {
  Hasher h;
  h.combineBytes(canonicalForm(relPath));
  h.combine(isDir);
  return static_cast<std::size_t>(h.finish());
}

bool NodeRef::planOnlyTouches(const api::FolderPlan& plan, const PathSet& paths, api::Side side) {
  for (const api::PlanItem& item : plan.items) {
    if (item.side != side || !paths.contains(item.relPath)) return false;
  }
  return true;
}

bool NodeRef::planWithin(const api::FolderPlan& plan, const PathSet& selection) {
  // The root has to be tested here: the ancestor walk below ends at the top-level component and
  // would not find "" in the selection.
  if (selection.containsCanonical("")) return true;
  // Folders on the way to a selected path: a plan may have to make them.
  std::unordered_set<std::string> ancestors;
  for (const std::string& path : selection.paths_) {
    forEachAncestor(path, [&](std::string_view prefix) {
      // Returning false for a prefix already present ends the walk, so folders shared by many
      // selected paths are climbed only once.
      return ancestors.emplace(prefix).second;  // its own ancestors are in already
    });
  }
  for (const api::PlanItem& item : plan.items) {
    const std::string path = canonicalForm(item.relPath);
    if (selection.containsCanonical(path)) continue;
    // With "a/b/c" selected, making folder "a" is accepted, but any other action on "a" is not.
    if (item.kind == api::ActionKind::makeDir && ancestors.contains(path)) continue;
    bool below = false;
    // Looks for a selected path above the item: "a/b/c/d" is cut to "a/b/c" and accepted, while
    // "a/b/cd" is cut to "a/b" and "a" and refused.
    forEachAncestor(path, [&](std::string_view prefix) {
      below = selection.containsCanonical(std::string(prefix));
      return !below;
    });
    if (!below) return false;
  }
  return true;
}

namespace {

// The leading letter keeps a file and a folder with the same path as separate keys in one map.
std::string kindAndPath(bool isDir, std::string_view path) {
  std::string key(1, isDir ? 'd' : 'f');
  key += path;
  return key;
}

}  // namespace

ChildIndex::ChildIndex(std::vector<api::FolderNode> children) : children_(std::move(children)) {
  exact_.reserve(children_.size());
  canonical_.reserve(children_.size());
  for (std::size_t i = 0; i < children_.size(); ++i) {
    const api::FolderNode& node = children_[i];
    // `try_emplace` leaves an existing entry alone, so among children with equal keys the first
    // one wins. The maps hold positions in `children_`, which must therefore not be reordered
    // afterwards.
    exact_.try_emplace(kindAndPath(node.isDir, node.relPath), i);
    canonical_.try_emplace(kindAndPath(node.isDir, canonicalForm(node.relPath)), i);
  }
}

std::optional<api::FolderNode> ChildIndex::find(const NodeRef& ref) const {
  auto at = exact_.find(kindAndPath(ref.isDir, ref.relPath));
  if (at == exact_.end()) {
    at = canonical_.find(kindAndPath(ref.isDir, canonicalForm(ref.relPath)));
    if (at == canonical_.end()) return std::nullopt;
  }
  return children_[at->second];
}

}  // namespace tarvel::models
