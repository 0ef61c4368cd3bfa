// The folder comparison's records: its options, the entries of both sides,
// and the comparison tree (a flat node table addressed by 32-bit ids), with
// the structural queries on it.
//
// A tree has no lock of its own: whoever owns it (the engine interface's
// folder comparison) guards it. Nodes are only ever added or detached, never
// removed, so a node id stays valid for the life of its tree.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/text/rules.h"

namespace tarvel_core::folder::model {

// ---------------------------------------------------------------------------
// Options

// Kind, size and modification time. Two times at most `toleranceSecs` apart
// count as equal; with `ignoreDstShift`, so do two times one hour apart
// within the same tolerance, for files of equal size.
struct QuickCriteria {
  std::uint32_t toleranceSecs = 2;
  bool ignoreDstShift = false;
  friend bool operator==(const QuickCriteria&, const QuickCriteria&) = default;
};
// Files of equal size are compared byte by byte.
struct ContentCriteria {
  friend bool operator==(const ContentCriteria&, const ContentCriteria&) = default;
};
// Files are compared as text under the rules.
struct RulesCriteria {
  text::TextRules rules;
  // The most memory the comparison of one pair may take; 0: what a
  // comparison may take when the pair is compared (memory::comparison_limit).
  // A pair that would need more is told apart as a pair too large to load.
  std::uint64_t memoryLimit = 0;
  friend bool operator==(const RulesCriteria&, const RulesCriteria&) = default;
};
// How two paired files are compared; the alternatives' order is the case
// number converters use (quick, content, rules).
using Criteria = std::variant<QuickCriteria, ContentCriteria, RulesCriteria>;

// Every folder comparison carries one of these. The member initialisers are
// the defaults (`FolderOptions::defaults()` returns them).
struct FolderOptions {
  // Glob patterns; an item that matches one is left out. The defaults leave
  // out version-control and package folders at any depth.
  std::vector<std::string> exclude{".git/", "node_modules/", ".DS_Store"};
  // Glob patterns; when one usable pattern is given, an item that is not a
  // folder must match one to take part.
  std::vector<std::string> include;
  // When false, items whose name begins with "." are left out.
  bool showHidden = true;
  // When true, a symbolic link to a folder is listed and entered as a folder.
  bool followDirSymlinks = false;
  Criteria criteria = QuickCriteria{};

  static FolderOptions defaults() { return FolderOptions{}; }
  friend bool operator==(const FolderOptions&, const FolderOptions&) = default;
};

// ---------------------------------------------------------------------------
// Entries

enum class Side : std::uint8_t { left, right };
inline constexpr Side other(Side s) { return s == Side::left ? Side::right : Side::left; }

// pending: not decided yet (a folder before aggregation, or a file pair
// queued for content comparison).
enum class Status : std::uint8_t { same, unimportant, different, leftOnly, rightOnly, pending, error };

// What an item is, after following a link when the scan follows it.
enum class EntryKind : std::uint8_t { file, dir, symlink, other };

enum class EntryErrorKind : std::uint8_t {
  permissionDenied,
  notFound,
  symlinkCycle,
  invalidName,
  unreadable,
};

// Why reading one side of an item failed; the message is shown to the user.
struct EntryError {
  std::string message;
  EntryErrorKind kind = EntryErrorKind::unreadable;

  // The item error of an engine error: its English message, and for an `Io`
  // error a kind that follows the system error (not found, permission
  // denied, anything else unreadable); every other case is unreadable.
  static EntryError engine(const EngineError& error);
  // The item error of a system error number, "<context>: <description>".
  static EntryError from_errno(std::string_view context, int err);

  friend bool operator==(const EntryError&, const EntryError&) = default;
};

// An optional value kept out of line: one pointer wide, for fields that are
// rarely set (a link's target, an item error), so that the node table of a
// large tree stays small. Reads like std::optional; copying copies the value.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): like optional
  template <class U = T>
    requires std::constructible_from<T, U&&> &&
             (!std::same_as<std::remove_cvref_t<U>, Boxed>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::optional<T>>)
  Boxed(U&& value)  // NOLINT(google-explicit-constructor): like optional
      : p_(std::make_unique<T>(std::forward<U>(value))) {}
  Boxed(const std::optional<T>& value)  // NOLINT(google-explicit-constructor)
      : p_(value ? std::make_unique<T>(*value) : nullptr) {}
  Boxed(std::optional<T>&& value)  // NOLINT(google-explicit-constructor)
      : p_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Reading an absent value is a programming error; it ends the process
  // rather than reading through a null pointer.
  const T& operator*() const { return checked(); }
  T& operator*() { return const_cast<T&>(checked()); }
  const T* operator->() const { return &checked(); }
  T* operator->() { return &const_cast<T&>(checked()); }
  const T& value() const { return checked(); }
  T value_or(T other) const { return p_ ? *p_ : std::move(other); }
  void reset() noexcept { p_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  std::optional<T> to_optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.p_; }
  template <class U>
    requires(!std::same_as<U, Boxed>) && (!std::same_as<U, std::nullopt_t>) &&
            std::equality_comparable_with<T, U>
  friend bool operator==(const Boxed& a, const U& v) {
    return a.p_ && *a.p_ == v;
  }

 private:
  const T& checked() const {
    if (!p_) std::abort();
    return *p_;
  }
  std::unique_ptr<T> p_;
};

// One side's item.
struct Entry {
  // The file name as shown: UTF-8, with each byte of a name that is not valid
  // UTF-8 escaped as `escape_invalid_utf8` writes it ("caf\xE9.txt").
  std::string name;
  // The name's bytes as the file system holds them, kept only when they
  // differ from `name` (the name is not valid UTF-8). Paths are always built
  // from these bytes, so an item is never confused with another whose name
  // shows the same (a name holding a literal "\xE9").
  Boxed<std::string> rawName;
  Boxed<std::string> linkTarget;  // a link's target as its bytes
  Boxed<EntryError> error;
  std::uint64_t size = 0;     // bytes
  std::int64_t mtimeNs = 0;   // modification time, ns since 1970
  // Status-change time, inode and device (of a link's target when the link
  // is followed): a modification time can be set back and a file replaced by
  // another of equal size and time, but these say the contents were not
  // touched since the entry was read.
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::uint32_t mode = 0;     // low 12 bits of the file mode
  bool isSymlink = false;     // a symbolic link, followed or not
  EntryKind kind = EntryKind::file;

  // The name's bytes on disk.
  const std::string& disk_name() const { return rawName ? *rawName : name; }
  bool is_dir() const { return kind == EntryKind::dir; }

  friend bool operator==(const Entry&, const Entry&) = default;
};

// What says a file's contents have not changed between two readings of it:
// its size, modification and status-change times, inode and device all
// equal. A result decided for one reading holds for the other only then.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  static FileState of(const Entry& e) { return {e.size, e.mtimeNs, e.ctimeNs, e.inode, e.device}; }
  friend bool operator==(const FileState&, const FileState&) = default;
};

// ---------------------------------------------------------------------------
// The tree

using NodeId = std::uint32_t;
inline constexpr NodeId kRoot = 0;

// Nine counters over a node's subtree, the node included. The first seven
// count non-folder nodes by status (a folder with an entry error of its own
// adds 1 to `errors`); they are what the engine interface shows. The last two
// serve the display filters.
struct Counts {
  std::uint32_t same = 0;
  std::uint32_t unimportant = 0;
  std::uint32_t different = 0;
  std::uint32_t leftOnly = 0;
  std::uint32_t rightOnly = 0;
  std::uint32_t pending = 0;
  std::uint32_t errors = 0;
  std::uint32_t oneSidedFolders = 0;  // folder nodes whose status is leftOnly or rightOnly
  std::uint32_t sameFolders = 0;      // folder nodes whose status is same

  Counts& operator+=(const Counts& o);
  friend bool operator==(const Counts&, const Counts&) = default;
};

// One item pair.
struct Node {
  // Pairing key of the item; "" for the root. Two nodes of one folder can
  // share a key (a folder and a file of one name, or two names of one side
  // that differ only in Unicode form).
  std::string key;
  std::vector<NodeId> children;  // attached children in display order
  std::optional<Entry> left;
  std::optional<Entry> right;
  std::optional<NodeId> parent;  // absent only for the root
  Counts counts;
  bool isDir = false;
  // For a pair of non-folder items: the side found newer. Absent for
  // folders, one-sided items and items with errors.
  std::optional<Side> newer;
  Status status = Status::pending;

  const std::optional<Entry>& entry(Side s) const { return s == Side::left ? left : right; }
  std::optional<Entry>& entry(Side s) { return s == Side::left ? left : right; }
  // The left entry's name, else the right entry's, else "".
  const std::string& display_name() const;
  // The left entry's name on disk, else the right entry's, else "".
  const std::string& disk_name() const;
  bool one_sided() const { return left.has_value() != right.has_value(); }
  bool has_entry_error() const {
    return (left && left->error) || (right && right->error);
  }

  friend bool operator==(const Node&, const Node&) = default;
};

struct CompareTree {
  std::string left;    // the left root folder as given to the scan
  std::string right;   // the right root folder as given to the scan
  std::vector<Node> nodes;  // node 0 is the root
  std::uint64_t generation = 0;

  const std::string& root(Side s) const { return s == Side::left ? left : right; }
  bool contains(NodeId id) const { return id < nodes.size(); }
  const Node& node(NodeId id) const { return nodes[id]; }
  Node& node(NodeId id) { return nodes[id]; }

  friend bool operator==(const CompareTree&, const CompareTree&) = default;
};

// A tree holding only its root (a folder, no entries, pending).
CompareTree new_tree(std::string left, std::string right, std::uint64_t generation);

// Appends a node under `parent` (an id of the tree) and returns its id. The
// caller adds the children of one folder in display order.
NodeId add_child(CompareTree& tree, NodeId parent, std::string key, bool isDir,
                 std::optional<Entry> left, std::optional<Entry> right);

// The ancestors of `id` below the root, top first, ending with `id`; empty
// for the root.
std::vector<NodeId> chain(const CompareTree& tree, NodeId id);

// The absolute path of the item on one side: the side's root joined with the
// names on the way, each the side's own name, else the other side's (where
// the item would go). Built from the names' bytes on disk.
std::string path(const CompareTree& tree, NodeId id, Side side);

// The relative path of a node: the names' bytes on disk (the left entry's,
// else the right entry's) joined with "/"; "" for the root. It names the node
// and may not be UTF-8: show it through `escape_invalid_utf8`.
std::string rel_path(const CompareTree& tree, NodeId id);

// `path` with the side's root removed component by component, the rest in
// its shown form (each component as `escape_invalid_utf8` writes it) joined
// with "/", as the scan gives it to the filters; "" when the path does not
// lie under the root.
std::string side_rel_path(const CompareTree& tree, NodeId id, Side side);

// All attached nodes below `id`, depth-first pre-order, without `id`.
std::vector<NodeId> descendants(const CompareTree& tree, NodeId id);

// `base` joined with one name by "/" (no doubled "/" after a root of "/").
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tarvel_core::folder::model
