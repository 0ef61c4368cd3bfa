/*
 * Builds and queries the flat node table of a folder comparison and turns failures into per-item
 * errors. A tree starts in new_tree, which puts the root at index 0, and grows through add_child,
 * which links parent and child by id in both directions. The path functions climb the parent links
 * through chain and join names from the top down, while descendants follows the child lists.
 */
#include "engine/folder/model.h"

#include <cstring>
#include <utility>

namespace tarvel_core::folder::model {

namespace {

// The name getters return references, so a node without entries needs a string that outlives the
// call.
const std::string kEmpty;

// The components of a path: split at "/", empty and "." components dropped.
std::vector<std::string_view> components(std::string_view p) {
  // The views point into the caller's text, which must outlive the result.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // A trailing "/" leaves i equal to the size, which yields one last empty part that is dropped; j
  // + 1 then passes the size and ends the loop. "/a//./b" gives "a" and "b", while ".." is kept as
  // an ordinary component.
  while (i <= p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

EntryError EntryError::engine(const EngineError& error) {
  EntryError e;
  e.message = error.to_string();
  // Stays in place for errors other than Io, and for Io errors that neither test below recognises.
  e.kind = EntryErrorKind::unreadable;
  if (error.kind == ErrorCase::Io) {
    if (error.is_not_found()) {
      e.kind = EntryErrorKind::notFound;
    } else if (error.is_permission_denied()) {
      e.kind = EntryErrorKind::permissionDenied;
    }
  }
  return e;
}

EntryError EntryError::from_errno(std::string_view context, int err) {
  EntryError e;
  e.message = std::string(context);
  e.message += ": ";
  e.message += std::strerror(err);
  e.kind = err == ENOENT   ? EntryErrorKind::notFound
           : err == EACCES || err == EPERM ? EntryErrorKind::permissionDenied
                                           : EntryErrorKind::unreadable;
  return e;
}

Counts& Counts::operator+=(const Counts& o) {
  same += o.same;
  unimportant += o.unimportant;
  different += o.different;
  leftOnly += o.leftOnly;
  rightOnly += o.rightOnly;
  pending += o.pending;
  errors += o.errors;
  oneSidedFolders += o.oneSidedFolders;
  sameFolders += o.sameFolders;
  return *this;
}

const std::string& Node::display_name() const {
  if (left) return left->name;
  if (right) return right->name;
  return kEmpty;
}

const std::string& Node::disk_name() const {
  if (left) return left->disk_name();
  if (right) return right->disk_name();
  return kEmpty;
}

CompareTree new_tree(std::string left, std::string right, std::uint64_t generation) {
  CompareTree tree;
  tree.left = std::move(left);
  tree.right = std::move(right);
  tree.generation = generation;
  Node root;
  root.isDir = true;
  tree.nodes.push_back(std::move(root));
  return tree;
}

NodeId add_child(CompareTree& tree, NodeId parent, std::string key, bool isDir,
                 std::optional<Entry> left, std::optional<Entry> right) {
  // The id is the index the new node is about to take, so it is read before the push.
  const auto id = static_cast<NodeId>(tree.nodes.size());
  Node n;
  n.key = std::move(key);
  n.isDir = isDir;
  n.left = std::move(left);
  n.right = std::move(right);
  n.parent = parent;
  tree.nodes.push_back(std::move(n));
  // The push may move the whole table, so the parent is looked up by index only afterwards; a Node
  // reference held across this call can dangle.
  tree.nodes[parent].children.push_back(id);
  return id;
}

std::vector<NodeId> chain(const CompareTree& tree, NodeId id) {
  std::vector<NodeId> out;
  // An unknown id gives the same empty chain as the root, so path then returns the bare root
  // folder and rel_path returns "".
  if (id == kRoot || !tree.contains(id)) return out;
  NodeId cur = id;
  out.push_back(cur);
  while (tree.nodes[cur].parent && *tree.nodes[cur].parent != kRoot) {
    cur = *tree.nodes[cur].parent;
    out.push_back(cur);
  }
  return {out.rbegin(), out.rend()};
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

std::string path(const CompareTree& tree, NodeId id, Side side) {
  std::string out = tree.root(side);
  for (const NodeId n : chain(tree, id)) {
    const Node& node = tree.nodes[n];
    const auto& own = node.entry(side);
    const auto& theirs = node.entry(other(side));
    if (own) {
      out = join_path(out, own->disk_name());
    } else if (theirs) {
      out = join_path(out, theirs->disk_name());
    }
  }
  return out;
}

std::string rel_path(const CompareTree& tree, NodeId id) {
  std::string out;
  for (const NodeId n : chain(tree, id)) {
    if (!out.empty()) out.push_back('/');
    out += tree.nodes[n].disk_name();
  }
  return out;
}

std::string side_rel_path(const CompareTree& tree, NodeId id, Side side) {
  // The component views below point into this string, so it has to live until the result is built.
  const std::string full = path(tree, id, side);
  const auto root_parts = components(tree.root(side));
  const auto parts = components(full);
  if (parts.size() < root_parts.size()) return {};
  // Whole components must match, so the root "/a/b" does not accept "/a/bc", as a plain prefix
  // test would. The size check above keeps parts[i] in range.
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (parts[i] != root_parts[i]) return {};
  }
  std::string out;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += escape_invalid_utf8(parts[i]);
  }
  return out;
}

std::vector<NodeId> descendants(const CompareTree& tree, NodeId id) {
  std::vector<NodeId> out;
  if (!tree.contains(id)) return out;
  // Children are pushed in reverse so that the first is popped first. With 1 and 2 under id and 3
  // under 1, the stack holds 2, 1, then 2, 3, and the output is 1, 3, 2.
  std::vector<NodeId> stack(tree.nodes[id].children.rbegin(), tree.nodes[id].children.rend());
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    out.push_back(n);
    const auto& ch = tree.nodes[n].children;
    stack.insert(stack.end(), ch.rbegin(), ch.rend());
  }
  return out;
}

}  // namespace tarvel_core::folder::model
