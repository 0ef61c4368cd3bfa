// A reference to an item of a folder comparison by relative path and kind,
// which, unlike the engine's node ids, survives a rescan: the folder window
// keeps these for its selection and expanded items and finds the nodes again
// afterwards. The two plan predicates check, before a plan is shown, that
// the engine planned nothing outside what the user chose.
//
// Paths compare under Unicode canonical equivalence (a precomposed and a
// decomposed accented letter are one path), in references and path sets.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine-interface/api/records.h"

namespace tarvel::models {

// A set of relative paths ("/" separated, no leading "/", "" is the root),
// held in canonical form.
class PathSet {
 public:
  PathSet() = default;
  PathSet(std::initializer_list<std::string_view> paths);
  explicit PathSet(const std::vector<std::string>& paths);

  void insert(std::string_view path);
  bool contains(std::string_view path) const;
  bool empty() const { return paths_.empty(); }
  std::size_t size() const { return paths_.size(); }

 private:
  friend class NodeRef;
  // Membership of a path already in canonical form.
  bool containsCanonical(const std::string& path) const { return paths_.contains(path); }
  std::unordered_set<std::string> paths_;
};

// What `NodeRef::locate` needs of a folder comparison: the engine
// interface's FolderComparison, or any stand-in with the same calls.
template <class C>
concept FolderTree = requires(C& c, const std::string& path, std::uint32_t id) {
  { c.find(path) } -> std::convertible_to<std::optional<std::uint32_t>>;
  { c.node(id, api::DisplayFilter::all) } -> std::convertible_to<std::optional<api::FolderNode>>;
  { c.children(id, api::DisplayFilter::all) } -> std::convertible_to<std::vector<api::FolderNode>>;
};

class NodeRef {
 public:
  std::string relPath;  // "" is the root
  bool isDir = false;   // part of the identity: a folder reference never finds a file

  NodeRef() = default;
  NodeRef(std::string relPath, bool isDir) : relPath(std::move(relPath)), isDir(isDir) {}
  explicit NodeRef(const api::FolderNode& node) : relPath(node.relPath), isDir(node.isDir) {}

  // The current node of this reference in `comparison`, or none. The path
  // lookup is tried first; when it gives nothing or a node of the other
  // kind, the reference is looked for among its parent folder's children.
  // The parent is itself located as a folder reference, so a file that
  // shares the parent folder's path cannot hide the folder.
  template <FolderTree C>
  std::optional<api::FolderNode> locate(C& comparison) const;

  // locate() of every reference, in order. A path lookup walks the names of
  // each folder on the way, so for many references the parent folders are
  // found first (the same way, a level up) and each parent's children are
  // read once and looked up by path; a few references are located one by
  // one.
  template <FolderTree C>
  static std::vector<std::optional<api::FolderNode>> locateAll(C& comparison,
                                                               const std::vector<NodeRef>& refs);
  static constexpr std::size_t kLocateOneByOneBelow = 64;

  // True when every item of the plan acts on `side` at a path in `paths`;
  // a plan without items touches nothing, so it is true then.
  static bool planOnlyTouches(const api::FolderPlan& plan, const PathSet& paths, api::Side side);

  // True when every item of the plan lies within the selection: at a
  // selected path, below one (cut at "/", so "a/bc" is not below "a/b"), or
  // a folder made on the way to a selected path. Selecting the root admits
  // every plan.
  static bool planWithin(const api::FolderPlan& plan, const PathSet& selection);

  // The parent folder's path: the components but the last, empty ones
  // dropped; "" for a top-level item.
  static std::string parentPath(std::string_view relPath);

  bool matches(const api::FolderNode& node) const;

  friend bool operator==(const NodeRef& a, const NodeRef& b);
  std::size_t hash() const;
};

// The children of one folder, looked up by path and kind as locate() does:
// the node of that very path first, else the first one equal to it under
// canonical equivalence.
class ChildIndex {
 public:
  explicit ChildIndex(std::vector<api::FolderNode> children);
  std::optional<api::FolderNode> find(const NodeRef& ref) const;

 private:
  std::vector<api::FolderNode> children_;
  std::unordered_map<std::string, std::size_t> exact_;
  std::unordered_map<std::string, std::size_t> canonical_;
};

template <FolderTree C>
std::vector<std::optional<api::FolderNode>> NodeRef::locateAll(C& comparison,
                                                               const std::vector<NodeRef>& refs) {
  std::vector<std::optional<api::FolderNode>> found(refs.size());
  if (refs.size() < kLocateOneByOneBelow) {
    for (std::size_t i = 0; i < refs.size(); ++i) found[i] = refs[i].locate(comparison);
    return found;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<NodeRef> parents;
  std::unordered_map<std::string, std::size_t> parentSlot;
  std::vector<std::size_t> parentOf(refs.size(), kNone);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (refs[i].relPath.empty()) {
      found[i] = refs[i].locate(comparison);
      continue;
    }
    std::string parent = parentPath(refs[i].relPath);
    const auto [at, added] = parentSlot.try_emplace(parent, parents.size());
    if (added) parents.emplace_back(std::move(parent), true);
    parentOf[i] = at->second;
  }
  // The parent folders, found the same way a level up ("" is the root).
  std::vector<std::optional<std::uint32_t>> parentIds(parents.size());
  std::vector<NodeRef> above;
  std::vector<std::size_t> aboveSlot;
  for (std::size_t j = 0; j < parents.size(); ++j) {
    if (parents[j].relPath.empty()) {
      parentIds[j] = 0;
    } else {
      above.push_back(parents[j]);
      aboveSlot.push_back(j);
    }
  }
  const std::vector<std::optional<api::FolderNode>> folders = locateAll(comparison, above);
  for (std::size_t k = 0; k < folders.size(); ++k) {
    if (folders[k]) parentIds[aboveSlot[k]] = folders[k]->id;
  }
  std::vector<std::vector<std::size_t>> members(parents.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (parentOf[i] != kNone) members[parentOf[i]].push_back(i);
  }
  for (std::size_t j = 0; j < parents.size(); ++j) {
    if (!parentIds[j]) continue;
    const ChildIndex index(comparison.children(*parentIds[j], api::DisplayFilter::all));
    for (const std::size_t i : members[j]) found[i] = index.find(refs[i]);
  }
  return found;
}

template <FolderTree C>
std::optional<api::FolderNode> NodeRef::locate(C& comparison) const {
  if (relPath.empty()) return comparison.node(0, api::DisplayFilter::all);
  if (const std::optional<std::uint32_t> id = comparison.find(relPath)) {
    std::optional<api::FolderNode> node = comparison.node(*id, api::DisplayFilter::all);
    if (node && matches(*node)) return node;
  }
  const std::string parent = parentPath(relPath);
  std::uint32_t parentId = 0;
  if (!parent.empty()) {
    const std::optional<api::FolderNode> folder = NodeRef(parent, true).locate(comparison);
    if (!folder) return std::nullopt;
    parentId = folder->id;
  }
  for (api::FolderNode& child : comparison.children(parentId, api::DisplayFilter::all)) {
    if (matches(child)) return std::move(child);
  }
  return std::nullopt;
}

}  // namespace tarvel::models

template <>
struct std::hash<tarvel::models::NodeRef> {
  std::size_t operator()(const tarvel::models::NodeRef& ref) const { return ref.hash(); }
};
