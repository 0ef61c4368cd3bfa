/*
 * Lists two folder trees in parallel, pairs their items into rows and turns the rows into a
 * comparison tree. Walker::expand lists both sides of a folder, pair_items matches them by key,
 * and each subfolder becomes a task of the same group that fills its own row. attach then moves
 * the finished rows into the tree on one thread, deciding each status it can from metadata and
 * queueing the rest. scan runs these steps in order, restores cached results, compares what is
 * still queued and aggregates the counts. Counters, cancel token and throttle are shared by the
 * walker's tasks.
 */
#include "engine/folder/scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "engine/folder/compare.h"
#include "engine/folder/detail/unicode.h"
#include "engine/folder/order.h"
#include "engine/text/write.h"

namespace tarvel_core::folder::scan {

using model::Entry;
using model::EntryError;
using model::EntryErrorKind;
using model::EntryKind;
using model::Side;
using model::Status;

namespace {

// File-system type numbers of volumes that ignore letter case in names (those
// missing from the system headers are written out).
constexpr long kNtfsMagic = 0x5346544e;
constexpr long kNtfs3Magic = 0x7366746e;
constexpr long kHfsPlusMagic = 0x482b;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

// seconds * 1e9 + nanoseconds, each step saturating at the i64 range.
std::int64_t time_ns(const struct timespec& t) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t scaled;
  // One second and 5 ns give 1,000,000,005. A product beyond the range is clamped to the end that
  // matches the sign of the seconds.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000},
                             &scaled)) {
    scaled = t.tv_sec < 0 ? min : max;
  }
  std::int64_t total;
  if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(t.tv_nsec), &total)) {
    total = t.tv_nsec < 0 ? min : max;
  }
  return total;
}

void take_stat(Entry& e, const struct stat& st) {
  e.mtimeNs = time_ns(st.st_mtim);
  e.ctimeNs = time_ns(st.st_ctim);
  e.inode = static_cast<std::uint64_t>(st.st_ino);
  e.device = static_cast<std::uint64_t>(st.st_dev);
  // Keeps the permission, set-id and sticky bits. The file type bits are dropped, as the entry's
  // kind already says that.
  e.mode = static_cast<std::uint32_t>(st.st_mode) & 07777u;
}

DevIno identity(const struct stat& st) {
  return DevIno{static_cast<std::int64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> read_link(int at, const char* name) {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(at, name, buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it. With 4096 bytes returned into 4096, the buffer grows to 8192 and the link is
    // read again.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return utf8::valid(p, p + s.size());
}

// The relative path `shownRel` (the shown names the filters see) by its
// bytes: as many last components of the folder's `path`, built from the
// names on disk; "" for the root.
std::string_view rel_bytes(std::string_view path, std::string_view shownRel) {
  if (shownRel.empty()) return {};
  // For the path "/a/b/c" and the shown path "b/c" there are two parts; the search from the end
  // stops at the slash before "b", and "b/c" is returned. Counting parts works even where escaping
  // made the shown names longer than those on disk.
  auto parts = static_cast<std::size_t>(std::count(shownRel.begin(), shownRel.end(), '/')) + 1;
  std::size_t start = path.size();
  while (parts > 0 && start > 0) {
    const std::size_t slash = path.rfind('/', start - 1);
    if (slash == std::string_view::npos) return path;
    start = slash;
    --parts;
  }
  return path.substr(start + 1);
}

}  // namespace

std::optional<DevIno> dev_ino(const std::string& path) {
  // c_str() would end at the NUL byte and another path would be examined.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  // stat follows links, so a link to a folder yields the folder's identity, which is what the
  // cycle test compares.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}

bool volume_case_insensitive(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct statfs sf {};
  if (::statfs(path.c_str(), &sf) == 0) {
    switch (static_cast<long>(sf.f_type)) {
      case MSDOS_SUPER_MAGIC:
      case EXFAT_SUPER_MAGIC:
      case kNtfsMagic:
      case kNtfs3Magic:
      case kHfsPlusMagic:
      case kCifsMagic:
      case kSmb2Magic:
      case SMB_SUPER_MAGIC: return true;
      default: break;
    }
  }
  // ext4 and f2fs fold case per folder when it carries the case-folding flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  // A folder that cannot be opened counts as case-sensitive, so names that differ only in case
  // stay apart.
  if (fd < 0) return false;
  int flags = 0;
  const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  ::close(fd);
  return folded;
}

bool case_insensitive(const std::string& left, const std::string& right, const CaseProbe& probe) {
  const bool l = probe(left);
  const bool r = probe(right);
  // Both sides must ignore case. If only one did, folding would give "A" and "a" the same key on
  // the side where they are two separate items.
  return l && r;
}

namespace {

// The key of a name that is valid UTF-8.
std::string valid_key(std::string_view name, bool fold) {
  std::string buffer;
  // The returned view may point into buffer, so buffer has to live as long as n is used.
  const std::string_view n = detail::nfc(name, buffer);
  if (!fold) return std::string(n);
  // Plain ASCII needs no Unicode tables: "R" is 82 and becomes 114, "r".
  if (detail::is_ascii(n)) {
    std::string out(n);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  return detail::case_fold_nfc(n);
}

}  // namespace

std::string align_key(std::string_view name, bool fold) {
  // In a name that is not UTF-8 only the valid runs are normalised and folded; the other bytes
  // stay in the key and keep such names distinct.
  if (valid_utf8(name)) return valid_key(name, fold);
  return detail::map_valid_runs(name, [fold](std::string_view run) { return valid_key(run, fold); });
}

Listed stat_with(int at, const char* name_or_path, std::string name, std::string rawName,
                 bool follow, const Chain& chain, KindHint hint, const struct stat& st,
                 int lstat_errno) {
  // Builds the entry from an lstat result the caller already has. at and name_or_path are used
  // again only for a link, to read its target and examine what it points to.
  Listed l;
  Entry& e = l.entry;
  e.name = std::move(name);
  if (!rawName.empty()) e.rawName = std::move(rawName);
  if (lstat_errno != 0) {
    // Without a stat the directory entry's type is the only clue to the kind. A missing hint
    // counts as a file, so nothing tries to enter the item.
    e.kind = hint == KindHint::folder ? EntryKind::dir : EntryKind::file;
    e.error = EntryError::from_errno("cannot read item", lstat_errno);
    return l;
  }
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      e.kind = EntryKind::dir;
      take_stat(e, st);
      // Only a folder gets an identity here, and the walker enters nothing without one.
      l.descend = identity(st);
      return l;
    case S_IFREG:
      e.kind = EntryKind::file;
      e.size = static_cast<std::uint64_t>(st.st_size);
      take_stat(e, st);
      return l;
    case S_IFLNK: break;
    default:
      e.kind = EntryKind::other;
      take_stat(e, st);
      return l;
  }
  e.isSymlink = true;
  e.linkTarget = read_link(at, name_or_path);
  struct stat target {};
  // With flags 0 the call follows the link, unlike the lstat that brought the code here.
  if (::fstatat(at, name_or_path, &target, 0) != 0) {
    e.kind = EntryKind::symlink;  // dangling, or a loop of links
    take_stat(e, st);
    return l;
  }
  if (S_ISREG(target.st_mode)) {
    e.kind = EntryKind::file;
    e.size = static_cast<std::uint64_t>(target.st_size);
    take_stat(e, target);
  } else if (S_ISDIR(target.st_mode)) {
    // A link to a folder that is not followed stays an item of its own, with the times and mode of
    // the link and not of the folder.
    if (!follow) {
      e.kind = EntryKind::symlink;
      take_stat(e, st);
      return l;
    }
    e.kind = EntryKind::dir;
    take_stat(e, target);
    const DevIno id = identity(target);
    // With the chain root, a, a link a/up that points to the root is found in the chain. It gets
    // an error and no identity, so the walk ends there; a link to a folder outside the chain is
    // entered.
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
      e.error = EntryError{"symbolic link cycle: the link points to one of its parent folders",
                           EntryErrorKind::symlinkCycle};
    } else {
      l.descend = id;
    }
  } else {
    e.kind = EntryKind::other;
    take_stat(e, target);
  }
  return l;
}

bool is_copy_temp_name(std::string_view name) {
  if (!name.starts_with(kCopyTempPrefix)) return false;
  name.remove_prefix(kCopyTempPrefix.size());
  // Three groups of hexadecimal digits, joined by "-".
  int groups = 0;
  // Each round takes one group of lowercase hex digits and the "-" after it. "1f-2a-3" uses up the
  // name in the third round and passes; "1f-2a" ends with two groups and fails, and an uppercase
  // digit fails at once.
  while (groups < 3) {
    const std::size_t digits = std::min(name.find('-'), name.size());
    if (digits == 0 || !std::ranges::all_of(name.substr(0, digits), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
      return false;
    }
    ++groups;
    name.remove_prefix(digits);
    if (name.empty()) break;
    name.remove_prefix(1);
  }
  return groups == 3 && name.empty();
}

// absent means there was no path to list on this side and is not an error; failed carries the
// errno in err and no items.
struct Walker::Listing {
  enum class State : std::uint8_t { absent, listed, failed };
  State state = State::absent;
  std::vector<Listed> items;
  int err = 0;
};

Walker::Listing Walker::list_side(const std::optional<std::string>& path, const std::string& relPath,
                                  const Chain& chain, bool fold) {
  Listing out;
  if (!path) return out;
  DIR* dir = ::opendir(path->c_str());
  if (dir == nullptr) {
    out.state = Listing::State::failed;
    out.err = errno;
    return out;
  }
  // Items are examined relative to the open folder, so no full path has to be built or resolved
  // for each of them.
  const int fd = ::dirfd(dir);
  std::optional<bool> top;
  // Counted locally and added to the shared counter only at the end, so a listing that fails
  // halfway changes neither counter.
  std::uint64_t refused = 0;
  std::string rel;
  // Copy temporaries met here; those whose copy was killed go.
  std::vector<std::string> stale;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it has
    // to be cleared before each call.
    errno = 0;
    const dirent* de = ::readdir(dir);
    if (de == nullptr) {
      if (errno != 0) {
        out.state = Listing::State::failed;
        out.err = errno;
        // A partial listing is thrown away, as the items not reached would otherwise look as if
        // they existed on the other side only.
        out.items.clear();
        ::closedir(dir);
        return out;
      }
      break;
    }
    const std::string_view raw(de->d_name);
    if (raw == "." || raw == "..") continue;
    const bool valid = valid_utf8(raw);
    std::string name = valid ? std::string(raw) : escape_invalid_utf8(raw);
    if (name.size() >= 13 && (name.starts_with(kSaveTempPrefix) || name.starts_with(kCopyTempPrefix))) {
      // The item is hidden in either case, but only a name with the complete form of a copy
      // temporary becomes a candidate for removal.
      if (is_copy_temp_name(raw)) stale.emplace_back(raw);
      continue;
    }
    // The type from the directory entry matters only when the lstat below fails. DT_UNKNOWN is
    // what some file systems report for everything.
    const KindHint hint = de->d_type == DT_UNKNOWN ? KindHint::none
                          : de->d_type == DT_DIR   ? KindHint::folder
                                                   : KindHint::notFolder;
    struct stat st {};
    // errno is saved at once, before a later call can overwrite it; the failure becomes an error
    // on the item and does not end the listing.
    const int lstat_errno = ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (lstat_errno == 0 && volume_trash(raw, st)) {
      // Asked once per folder, and only of a folder holding such a name.
      if (!top) top = is_volume_top(*path, fd);
      if (*top) continue;
    }
    Listed item = stat_with(fd, de->d_name, std::move(name), valid ? std::string() : std::string(raw),
                            follow_, chain, hint, st, lstat_errno);
    // Filters read the shown name; the key keeps the bytes a name that is
    // not UTF-8 has beyond its readable parts.
    const std::string& shown = item.entry.name;
    // One string is reused for the relative path of each item, which saves an allocation per item
    // in large folders.
    rel.assign(relPath);
    if (!rel.empty()) rel.push_back('/');
    rel += shown;
    if (!filter_.admits(shown, rel, item.entry.kind == EntryKind::dir)) {
      ++refused;
      continue;
    }
    // The validity is already known here, so a valid name goes straight to valid_key and is not
    // checked a second time.
    item.key = valid ? valid_key(raw, fold) : align_key(raw, fold);
    out.items.push_back(std::move(item));
  }
  // Removal waits until the folder has been read to its end, so entries do not vanish under
  // readdir. A failed listing returned earlier and removes nothing.
  for (const std::string& name : stale) text::remove_temp_if_stale(fd, name);
  ::closedir(dir);
  out.state = Listing::State::listed;
  // Relaxed order is enough, since the counters only add up numbers and guard no other data.
  scanned_.fetch_add(out.items.size(), std::memory_order_relaxed);
  excluded_.fetch_add(refused, std::memory_order_relaxed);
  return out;
}

bool Walker::is_volume_top(const std::string& path, int fd) const {
  // The caller's probe decides when there is one; otherwise the open folder itself is asked.
  return volumeTop_ ? volumeTop_(path) : volume_top_at(fd);
}

namespace {

// Pairs the two listings of one folder into rows: the left items in listing
// order (with their partners), then the right items left over.
std::vector<PairNode> pair_items(std::vector<Listed>& left, std::vector<Listed>& right) {
  // Right positions by (is folder, key), in listing order.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> index[2];
  for (std::uint32_t i = 0; i < right.size(); ++i) {
    // Folders and files are indexed apart, so a file "x" and a folder "x" become two rows. The
    // map's keys are views into the right items, which therefore must not be moved before matching
    // is done.
    index[right[i].entry.is_dir() ? 1 : 0][right[i].key].push_back(i);
  }
  std::vector<bool> taken(right.size(), false);
  // Holds the position of the right item for each left one, with -1 for none.
  std::vector<std::int64_t> partner(left.size(), -1);
  const auto candidates = [&](const Listed& l) -> const std::vector<std::uint32_t>* {
    const auto& idx = index[l.entry.is_dir() ? 1 : 0];
    const auto it = idx.find(l.key);
    return it == idx.end() ? nullptr : &it->second;
  };
  // First the byte-for-byte equal names, so that listing order cannot make a
  // near-equal name take an exact partner away.
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto* list = candidates(left[i]);
    if (list == nullptr) continue;
    for (const std::uint32_t r : *list) {
      // With folded keys, left "A", "a" and right "a", "A" all share one key. Comparing the names
      // on disk pairs "A" with "A" first; taking the first free item would have crossed them.
      if (!taken[r] && right[r].entry.disk_name() == left[i].entry.disk_name()) {
        taken[r] = true;
        partner[i] = r;
        break;
      }
    }
  }
  // The left items still alone take the first free right item with the same key, such as "Readme"
  // and "README" on volumes that ignore case.
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (partner[i] >= 0) continue;
    const auto* list = candidates(left[i]);
    if (list == nullptr) continue;
    for (const std::uint32_t r : *list) {
      if (!taken[r]) {
        taken[r] = true;
        partner[i] = r;
        break;
      }
    }
  }
  std::vector<PairNode> rows;
  rows.reserve(left.size() + right.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    PairNode row;
    row.isDir = left[i].entry.is_dir();
    row.leftDescend = left[i].descend;
    // From here on the items are emptied into rows, so neither listing may be searched by key any
    // more.
    row.left = std::move(left[i].entry);
    row.key = std::move(left[i].key);
    if (partner[i] >= 0) {
      Listed& r = right[static_cast<std::size_t>(partner[i])];
      row.rightDescend = r.descend;
      row.right = std::move(r.entry);
    }
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    if (taken[i]) continue;
    PairNode row;
    row.isDir = right[i].entry.is_dir();
    row.rightDescend = right[i].descend;
    row.right = std::move(right[i].entry);
    row.key = std::move(right[i].key);
    rows.push_back(std::move(row));
  }
  return rows;
}

// An entry with an error or without an identity is not entered; this covers unreadable folders and
// link cycles.
bool enterable(const std::optional<Entry>& e, const std::optional<DevIno>& descend) {
  return e && e->is_dir() && !e->error && descend;
}

}  // namespace

// One expansion and everything below it. Subfolders are entered as tasks of
// one task group rather than by recursion, so the depth of a tree never
// becomes depth of a thread's stack.
struct Walker::Walk {
  tbb::task_group group;
  // Tells tasks that have not started to return early. It is only a hint: a task that misses it
  // does some extra work, and the error is still reported.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<EngineError> error;  // the first failure, guarded by mutex

  // Several tasks may fail at the same time. The first error is kept and later ones are dropped.
  void fail(EngineError e) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(e);
    stop.store(true, std::memory_order_relaxed);
  }
};

Result<void> Walker::expand(PairNode& row, const std::array<std::optional<std::string>, 2>& paths,
                            const std::array<std::string, 2>& relPaths,
                            const std::array<Chain, 2>& chains, bool root, Fold fold) {
  Walk walk;
  // The fold argument applies to this one folder's names; the folders below it use the walker's
  // own setting.
  const bool folding = fold == Fold::inherit ? fold_ : fold == Fold::yes;
  expand_one(walk, row, paths, relPaths, chains, root, folding);
  // The tasks hold references to walk and row, so they must all have ended before this function
  // returns. After the wait no task is left that could write the error, which is why it is read
  // without the mutex.
  walk.group.wait();
  if (walk.error) return std::unexpected(std::move(*walk.error));
  return {};
}

void Walker::expand_one(Walk& walk, PairNode& row,
                        const std::array<std::optional<std::string>, 2>& paths,
                        const std::array<std::string, 2>& relPaths,
                        const std::array<Chain, 2>& chains, bool root, bool folding) {
  if (walk.stop.load(std::memory_order_relaxed)) return;
  // Tested once per folder, so a listing already under way is finished before a cancel takes
  // effect.
  if (cancel_.is_cancelled()) {
    walk.fail(EngineError::cancelled());
    return;
  }
  Listing lists[2];
  // Isolated, so that while this thread waits for the two listings it runs
  // only them, never another folder's expansion on top of its stack.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { lists[0] = list_side(paths[0], relPaths[0], chains[0], folding); },
                         [&] { lists[1] = list_side(paths[1], relPaths[1], chains[1], folding); });
  });

  bool failed = false;
  for (const Side side : {Side::left, Side::right}) {
    const Listing& l = lists[static_cast<int>(side)];
    if (l.state != Listing::State::failed) continue;
    // A comparison without a readable root makes no sense, so this ends the whole walk. Further
    // down, the error goes onto the folder's entry and the rest of the walk carries on.
    if (root) {
      walk.fail(EngineError::io(*paths[static_cast<int>(side)], l.err));
      return;
    }
    if (auto& entry = side == Side::left ? row.left : row.right) {
      entry->error = EntryError::from_errno("cannot read folder", l.err);
    }
    failed = true;
  }
  if (failed) {
    // If one side cannot be read, the other side's items are not shown either, because each of
    // them would look as if it had no partner.
    row.children.clear();
    return;
  }
  row.children = pair_items(lists[0].items, lists[1].items);
  // The listings' storage is not needed while the subfolders are entered.
  for (Listing& l : lists) l.items = {};
  // The total is given as 0, since the number of items is not known while folders are still being
  // listed.
  if (paths[0]) throttle_.report(scanned(), 0, rel_bytes(*paths[0], relPaths[0]));
  else throttle_.report(scanned(), 0, {});

  // `row.children` is complete and never resized again, so the tasks below
  // may each hold on to one of its rows.
  for (PairNode& child : row.children) {
    if (!child.isDir) continue;
    // An error on either side, such as a link cycle, keeps the pair closed on both sides.
    if ((child.left && child.left->error) || (child.right && child.right->error)) continue;
    std::array<std::optional<std::string>, 2> child_paths;
    std::array<std::string, 2> child_rel;
    std::array<Chain, 2> child_chains;
    for (int s = 0; s < 2; ++s) {
      const auto& entry = s == 0 ? child.left : child.right;
      const auto& descend = s == 0 ? child.leftDescend : child.rightDescend;
      if (!enterable(entry, descend) || !paths[s]) continue;
      // The path needs the name as it is on disk, while the relative path for the filters is built
      // from the shown name. The two differ for a name that is not valid UTF-8.
      child_paths[s] = model::join_path(*paths[s], entry->disk_name());
      child_rel[s] = relPaths[s].empty() ? entry->name : relPaths[s] + "/" + entry->name;
      child_chains[s] = chains[s];
      // Each child gets its own copy of the chain with its identity added, so siblings running at
      // the same time do not see each other's folders.
      child_chains[s].push_back(*descend);
    }
    if (!child_paths[0] && !child_paths[1]) continue;
    // The paths and chains are moved into the task because the locals end with this round of the
    // loop, whereas child and walk live until the group has been waited for.
    walk.group.run([this, &walk, &child, child_paths = std::move(child_paths),
                    child_rel = std::move(child_rel), child_chains = std::move(child_chains)] {
      expand_one(walk, child, child_paths, child_rel, child_chains, false, fold_);
    });
  }
}

// Moves the rows below parent into the tree, depth first, and empties them on the way. Returns
// false when cancelled, with the tree only partly filled, so the caller has to give it up.
bool attach(model::CompareTree& tree, model::NodeId parent, std::vector<PairNode>& rows,
            const model::Criteria& criteria, std::vector<model::NodeId>& queue,
            const progress::CancelToken* cancel) {
  static const model::Entry kNone;
  const auto first = [](const PairNode& r) -> const model::Entry& {
    return r.left ? *r.left : r.right ? *r.right : kNone;
  };
  // A pair is placed by its left name and by its right one only when the left side is missing.
  // Sorting here means the children are added in their final order.
  std::stable_sort(rows.begin(), rows.end(), [&](const PairNode& a, const PairNode& b) {
    const model::Entry& x = first(a);
    const model::Entry& y = first(b);
    return row_before(a.isDir, x.name, x.disk_name(), b.isDir, y.name, y.disk_name());
  });
  for (PairNode& row : rows) {
    // A relaxed load per row: a folder of 100,000 rows stops within one row.
    if (cancel != nullptr && cancel->is_cancelled()) return false;
    Status status = Status::pending;
    std::optional<Side> newer;
    bool queued = false;
    // As in reread_node, an error takes precedence over being on one side only, and compare_meta
    // sees only pairs whose two entries are without errors.
    const bool le = row.left && row.left->error, re = row.right && row.right->error;
    if (!row.left && !row.right) {
      status = Status::pending;
    } else if (!row.left) {
      status = re ? Status::error : Status::rightOnly;
    } else if (le) {
      status = Status::error;
    } else if (!row.right) {
      status = Status::leftOnly;
    } else if (re) {
      status = Status::error;
    } else if (row.isDir) {
      status = Status::pending;
    } else if (auto v = compare::compare_meta(*row.left, *row.right, criteria)) {
      status = v->status;
      newer = v->newer;
    } else {
      queued = true;
    }
    // The row's key and entries are moved out here, which is why the status had to be worked out
    // before.
    const model::NodeId id = model::add_child(tree, parent, std::move(row.key), row.isDir,
                                              std::move(row.left), std::move(row.right));
    if (queued) {
      // The queue holds ids and not references, as the node table may move when more nodes are
      // added.
      queue.push_back(id);
    } else {
      tree.node(id).status = status;
      tree.node(id).newer = newer;
    }
    const bool whole = attach(tree, id, row.children, criteria, queue, cancel);
    // Frees the rows of a finished subtree at once, so that the rows and the tree do not both stay
    // in memory in full.
    row.children = {};
    if (!whole) return false;
  }
  return true;
}

Result<ScanResult> scan(const std::string& left, const std::string& right,
                        const model::FolderOptions& options, progress::Progress* progress,
                        const progress::CancelToken& cancel) {
  return scan(left, right, options, progress, cancel, ScanContext{});
}

Result<ScanResult> scan(const std::string& left, const std::string& right,
                        const model::FolderOptions& options, progress::Progress* progress,
                        const progress::CancelToken& cancel, const ScanContext& context) {
  const auto start = std::chrono::steady_clock::now();
  // Both roots are tested before anything is listed. stat follows links, so a link to a folder is
  // accepted as a root.
  for (const std::string* root : {&left, &right}) {
    struct stat st {};
    if (root->find('\0') != std::string::npos || ::stat(root->c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return std::unexpected(EngineError::not_a_directory(*root));
    }
  }
  if (auto ok = compare::rules_normalizer(options.criteria); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  progress::Throttle throttle(progress);
  const bool fold = case_insensitive(left, right, context.caseProbe ? context.caseProbe
                                                                    : CaseProbe(volume_case_insensitive));
  auto filter = filter::Filter::create(options);
  if (!filter) return std::unexpected(std::move(filter.error()));

  Walker walker(*filter, throttle, cancel, fold, options.followDirSymlinks, context.volumeTop);
  // Whatever happens from here on, a receiver's last report shows the work
  // as finished, so that a progress display can close.
  const auto fail = [&](EngineError e) -> Result<ScanResult> {
    if (progress != nullptr) progress->report(walker.scanned(), walker.scanned(), "");
    return std::unexpected(std::move(e));
  };
  std::array<Chain, 2> chains;
  // Each chain starts with its root's identity, so that a followed link back to the root is found
  // to be a cycle.
  if (auto id = dev_ino(left)) chains[0].push_back(*id);
  if (auto id = dev_ino(right)) chains[1].push_back(*id);
  PairNode root;
  // true marks the top folder, so an unreadable root fails the scan and does not give an empty
  // tree.
  if (auto r = walker.expand(root, {left, right}, {std::string(), std::string()}, chains, true,
                             Fold::inherit);
      !r) {
    return fail(std::move(r.error()));
  }
  if (progress != nullptr) progress->report(walker.scanned(), 0, "");

  ScanResult out;
  out.tree = model::new_tree(left, right, tree::next_generation());
  // Every row holds at least one admitted item, so this many nodes never
  // need the table to move while it grows.
  out.tree.nodes.reserve(walker.scanned() + 1);
  // Every step after the listing tests the token too: with the quick rule,
  // or with every pair carried over, there is nothing left to compare, and a
  // cancel that came after the listing would otherwise end in a result.
  std::vector<model::NodeId> queue;
  const bool attached = attach(out.tree, model::kRoot, root.children, options.criteria, queue,
                               &cancel);
  // The rows have been emptied into the tree; what is left of them is released before the
  // comparison begins.
  root = PairNode{};
  if (!attached) return fail(EngineError::cancelled());
  // Cached results go in before the comparison, so that pairs whose files have not changed need
  // not have their contents read again.
  if (context.cache != nullptr &&
      !tree::restore_results(out.tree, model::kRoot, *context.cache, queue, &cancel)) {
    return fail(EngineError::cancelled());
  }
  auto results = compare::compare_nodes(out.tree, queue, options.criteria, throttle, cancel);
  if (!results) return fail(std::move(results.error()));
  // The verdicts have to be in the nodes before aggregate forms the counts from them.
  compare::apply(out.tree, *results);
  // A token set after the last test still stops the scan: whoever set it
  // has been told nothing yet, and expects no result.
  if (!tree::aggregate(out.tree, &cancel) || cancel.is_cancelled()) {
    return fail(EngineError::cancelled());
  }
  // With nothing to compare, the work ended with the listing, so the final report gives the
  // scanned count as both done and total.
  if (queue.empty() && progress != nullptr) {
    progress->report(walker.scanned(), walker.scanned(), "");
  }

  out.summary.counts = out.tree.nodes[model::kRoot].counts;
  out.summary.excluded = static_cast<std::uint32_t>(walker.excluded());
  out.summary.scanned = static_cast<std::uint32_t>(walker.scanned());
  out.summary.micros = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
          .count());
  return out;
}

}  // namespace tarvel_core::folder::scan
