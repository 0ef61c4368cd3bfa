/*
 * Carries out the selected items of a folder plan and reports what became of them. execute hands
 * the plan to an Executor, which walks the items in plan order and sends those whose dependencies
 * are done through run_step. That gate compares the disk with the states the preview recorded,
 * checks where the target really lies, and then calls the operation for the item's kind. Two or
 * more neighbouring copies that do not touch each other's files run on several threads; the rest
 * runs one at a time. Results are recorded on the calling thread. Metadata of a new folder
 * normally waits until no later item touches that folder, because adding an entry changes its
 * modification time.
 */
#include "engine/folder/actions.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/folder/detail/lower_text.h"
#include "engine/folder/fingerprint.h"

namespace tarvel_core::folder::actions {

using model::EntryKind;
using sync::ActionKind;

namespace {

// At most this many copies form one parallel batch.
constexpr std::size_t kMaxBatch = 4096;
// Copies never need more threads than this to keep a disk busy, and never
// fewer than two to overlap one file's waits with another's.
constexpr unsigned kMinWorkers = 2;
constexpr unsigned kMaxWorkers = 8;
// How many fresh names copy_link tries when the temporary name is already taken.
constexpr int kTempAttempts = 16;

// Given to an item when an id in its dependsOn is not in the done set; a dependency that failed,
// was skipped or was not selected counts alike.
constexpr const char* kDependencyNotRun = "depends on a step that did not run";

// An Io error gives its description without the path, since the caller's text already says which
// side failed; other kinds need their whole message.
std::string describe(const EngineError& e) {
  return e.kind == ErrorCase::Io ? e.io_description() : e.to_string();
}
std::string errno_text(int err) { return EngineError::io({}, err).io_description(); }

// Saturating sum. The test subtracts instead of adding, so it cannot wrap itself: with a =
// UINT64_MAX - 1 and b = 3, a is greater than UINT64_MAX - 3 and the answer is UINT64_MAX.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
// The extra 1 lets empty files, new folders and renames move the progress too: items of 0, 10 and
// 0 bytes make 1 + 11 + 1 = 13 units.
std::uint64_t units_of(const PlanItem& item) { return add_sat(item.bytes, 1); }

// Nanoseconds since the epoch, clamped at both ends of the 64-bit range, which reaches about 292
// years either way. 2 s and 5 ns give 2000000005; -1 s and 500000000 ns give -500000000.
std::int64_t time_ns(const struct timespec& t) {
  std::int64_t scaled;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000},
                             &scaled)) {
    scaled = t.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  std::int64_t total;
  // Once the seconds were clamped to INT64_MAX, adding the nanoseconds overflows again; this keeps
  // the sum at the limit.
  if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(t.tv_nsec), &total)) {
    total = t.tv_nsec < 0 ? INT64_MIN : INT64_MAX;
  }
  return total;
}

// The state of what the path leads to, links followed. err is written only when nothing is
// returned.
std::optional<struct stat> stat_follow(const std::string& path, int& err) {
  struct stat st {};
  // c_str() would end at the embedded NUL, and stat would then answer for another, shorter path.
  if (path.find('\0') != std::string::npos) {
    err = EINVAL;
    return std::nullopt;
  }
  if (::stat(path.c_str(), &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  return st;
}

// The path with its components joined again, so that spellings of one path
// ("a//b", "a/./b") meet.
std::string path_key(std::string_view path) {
  // "/a//b/./c/" becomes "/a/b/c", and both "" and "." become "". A ".." stays as it is, because
  // dropping the name before it would be wrong where that name is a link.
  std::string out;
  if (path.starts_with('/')) out.push_back('/');
  std::size_t i = 0;
  bool first = true;
  // Without a further slash, j is path.size() and i becomes one more than that, which ends the
  // loop.
  while (i <= path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!first) out.push_back('/');
      out += part;
      first = false;
    }
    i = j + 1;
  }
  return out;
}

// The path and each of its ancestors.
std::vector<std::string> self_and_ancestors(std::string_view path) {
  // "/a/b" gives "/a/b", "/a" and "/"; the relative "a/b" gives "a/b" and "a".
  std::vector<std::string> out;
  std::string key = path_key(path);
  out.push_back(key);
  // Stopping at slash 0 keeps an empty string out of the list and slash - 1 from wrapping; the
  // root itself is added below.
  for (std::size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0;
       slash = key.rfind('/', slash - 1)) {
    out.push_back(key.substr(0, slash));
  }
  if (key.starts_with('/') && key.size() > 1) out.push_back("/");
  return out;
}

// Not writable for this process: the access test refuses, or the file is
// immutable or append-only (which binds even a privileged process).
bool read_only(const std::string& path) {
  // access also fails on a missing path, which would then count as read-only, so callers first
  // make sure that a regular file is there.
  return ::access(path.c_str(), W_OK) != 0 || fsops::lock_flags(path) != 0;
}

// A link in the target tree must not lead a write or a new time outside it.
// Answers the message to fail with, or nothing.
std::optional<std::string> outside_target(const PlanItem& item, const std::string& resolved) {
  // Without a target root in the plan there is nothing to compare with, and the link is accepted.
  if (item.targetRoot.empty()) return std::nullopt;
  // `resolved` is a canonical path, so the root must be canonical too; otherwise a root reached
  // through a link would seem not to contain its own files.
  const auto root = fsops::canonical(item.targetRoot);
  if (!root) return "cannot resolve the target link: " + describe(root.error());
  if (!fsops::is_within(resolved, *root)) return "the target link points outside the target folder";
  return std::nullopt;
}

// Recreates the link itself, with the same text, and leaves alone what it leads to. The new link
// is made under a temporary name in the target's folder and renamed over the target at the end, so
// a failure before that leaves the target as it was. item.sourcePath must be set; copy_item checks
// it.
StepResult copy_link(const PlanItem& item) {
  const std::string& source = *item.sourcePath;
  const std::string& target = item.targetPath;
  std::string text(PATH_MAX, '\0');
  ssize_t n;
  for (;;) {
    n = ::readlink(source.c_str(), text.data(), text.size());
    // readlink cuts a long text without an error, so a completely filled buffer may hold only part
    // of it: 4096 bytes in a buffer of 4096 means another try with 8192.
    if (n < 0 || static_cast<std::size_t>(n) < text.size()) break;
    text.resize(text.size() * 2);
  }
  if (n < 0) return StepResult::failed("cannot read the source link: " + errno_text(errno));
  text.resize(static_cast<std::size_t>(n));
  struct stat link_st {};
  if (::lstat(source.c_str(), &link_st) != 0) {
    return StepResult::failed("cannot read the source link: " + errno_text(errno));
  }
  // Tested for a regular file only: access follows links, so for a link it would answer for the
  // file behind it.
  if (auto t = fsops::examine(target); t && *t && S_ISREG((*t)->st_mode) && read_only(target)) {
    return StepResult::failed("target is read-only");
  }
  auto guard = fsops::TempGuard::in_folder(fsops::parent_of(target));
  if (!guard) return StepResult::failed("cannot create the link: " + describe(guard.error()));
  bool made = false;
  for (int attempt = 0; attempt < kTempAttempts && !made; ++attempt) {
    std::string name = guard->fresh_name();
    if (::symlinkat(text.c_str(), guard->folder(), name.c_str()) == 0) {
      // Armed only after symlinkat succeeded, so that the guard does not remove an entry another
      // program made under this name.
      guard->arm(std::move(name));
      made = true;
    } else if (errno != EEXIST) {
      return StepResult::failed("cannot create the link: " + errno_text(errno));
    }
  }
  if (!made) return StepResult::failed("cannot create the link: " + errno_text(EEXIST));
  // The local name in the loop was moved into the guard, so it is fetched again. Owner and times
  // are best effort: an ordinary user may not give a link to another owner, and the link is still
  // wanted then.
  const std::string name = guard->name();
  (void)::fchownat(guard->folder(), name.c_str(), link_st.st_uid, link_st.st_gid,
                   AT_SYMLINK_NOFOLLOW);
  (void)fsops::set_times_at(guard->folder(), name, time_ns(link_st.st_atim),
                            time_ns(link_st.st_mtim), true);
  // The last argument is true when the plan expected no target. An entry that appeared there since
  // then is not overwritten but comes back as EEXIST, which counts as skipped, not failed.
  if (auto r = fsops::rename_into_place(*guard, target, !item.expectTarget); !r) {
    if (r.error().os_code == EEXIST) return StepResult::skipped("target already exists");
    return StepResult::failed("cannot replace the target: " + describe(r.error()));
  }
  // The temporary name is gone after the rename, so the guard has nothing left to remove.
  guard->disarm();
  return StepResult::done();
}

// Copies a file's bytes and metadata, following a link on either side. `root` is the canonical
// source root, or nothing when the plan names none, and then the check against it is left out.
// Answers skipped where the disk no longer fits the preview, and done with the size the source had
// before the copy.
StepResult copy_contents(const PlanItem& item, const std::optional<std::string>& root,
                         const fsops::CopyProgress& progress) {
  const std::string& source = *item.sourcePath;
  const std::string& target = item.targetPath;

  // 1. The source, through a link to the file it leads to.
  auto sst = fsops::examine(source);
  if (!sst) return StepResult::failed("cannot read the source: " + describe(sst.error()));
  // examine has three outcomes: an error, an empty value when nothing is there, and the state of
  // the entry.
  if (!*sst) return StepResult::skipped("source changed since the preview");
  std::string real = source;
  // The copy, the lock flags and the second look at the source all use the resolved path, so a
  // link pointed elsewhere meanwhile cannot mix two files.
  if (S_ISLNK((*sst)->st_mode)) {
    auto c = fsops::canonical(source);
    if (!c) return StepResult::failed("cannot read the source: " + describe(c.error()));
    real = std::move(*c);
  }
  int err = 0;
  const auto src = stat_follow(real, err);
  if (!src) return StepResult::failed("cannot read the source: " + errno_text(err));
  if (!S_ISREG(src->st_mode)) return StepResult::skipped("source changed since the preview");

  // 2. Where the contents go.
  auto tst = fsops::examine(target);
  if (!tst) return StepResult::failed("cannot read the target: " + describe(tst.error()));
  // Only a link to a regular file moves dest to the file behind it, and the link then survives.
  // For a dangling link or one to a folder, dest stays the link's own path, and the link is what
  // gets replaced.
  std::string dest = target;
  if (*tst) {
    if (S_ISDIR((*tst)->st_mode)) return StepResult::skipped("target changed since the preview");
    if (S_ISLNK((*tst)->st_mode)) {
      const auto linked = stat_follow(target, err);
      if (linked && S_ISREG(linked->st_mode)) {
        // Writing through the link is right only if the preview saw a file there.
        if (!item.expectTarget || item.expectTarget->kind != EntryKind::file) {
          return StepResult::skipped("target changed since the preview");
        }
        // Device and inode number together identify a file however it is spelled, so a target link
        // that leads back to the source is caught here.
        if (linked->st_dev == src->st_dev && linked->st_ino == src->st_ino) {
          return StepResult::failed("the target is the source file");
        }
        auto c = fsops::canonical(target);
        if (!c) return StepResult::failed("cannot resolve the target link: " + describe(c.error()));
        // run_step resolved only the target's parent folder; where the target's own last link
        // leads is known only now.
        if (root && fsops::is_within(*c, *root)) {
          return StepResult::failed("the target link points into the source folder");
        }
        if (auto refused = outside_target(item, *c)) return StepResult::failed(*refused);
        dest = std::move(*c);
      }
    }
  }

  // 3. A locked or read-only file is not replaced.
  if (auto d = fsops::examine(dest); d && *d && S_ISREG((*d)->st_mode) && read_only(dest)) {
    return StepResult::failed("target is read-only");
  }
  // 4.
  if (real.find('\0') != std::string::npos) {
    return StepResult::failed("bad source path: " + errno_text(EINVAL));
  }

  // 5. The contents and metadata into a temporary file beside the destination.
  std::string parent = fsops::parent_of(dest);
  // A bare name such as "a.txt" has no folder part; it lies in the current folder.
  if (parent.empty()) parent = ".";
  // The temporary file has to be on the destination's volume, since a rename cannot cross volumes.
  auto temp = fsops::copy_to_temp(real, parent, progress);
  if (!temp) {
    // Kept apart from a failure: record enters a cancelled item in no list, and the run ends.
    if (temp.error().kind == ErrorCase::Cancelled) return StepResult::cancelled();
    return StepResult::failed("cannot copy: " + describe(temp.error()));
  }
  // 6. The guard removes the temporary file through its folder's handle,
  // wherever another program moves that folder meanwhile.
  fsops::TempGuard& guard = temp->guard;
  const int fd = temp->fd;
  // 7. Lock flags go on once the file is in place; the copy must stay
  // writable until then.
  const int lock = fsops::lock_flags(real);
  // 8. Times last, then everything to stable storage.
  struct timespec times[2] = {src->st_atim, src->st_mtim};
  // The times were read before the copy, so the access time is not the one the copy's own reading
  // caused. They are set before fsync so that it covers them as well.
  if (::futimens(fd, times) != 0 || ::fsync(fd) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    return StepResult::failed("cannot copy: " + errno_text(e));
  }
  // 9. A source that changed while it was read is not put in place.
  const auto again = stat_follow(real, err);
  if (!again) {
    ::close(fd);
    return StepResult::failed("cannot read the source: " + errno_text(err));
  }
  // A file of 100 bytes that has grown to 120 is caught by its size, one rewritten at the same
  // length by its modification time. The guard is still armed here, so the temporary file goes
  // away.
  if (again->st_size != src->st_size || time_ns(again->st_mtim) != time_ns(src->st_mtim)) {
    ::close(fd);
    return StepResult::failed("source changed during the copy");
  }
  // 10. Still open, so still held: another process's sweep of stale
  // temporary copies must not take it for one until it is in place.
  auto placed = fsops::rename_into_place(guard, dest, !item.expectTarget);
  ::close(fd);
  if (!placed) {
    if (placed.error().os_code == EEXIST) return StepResult::skipped("target already exists");
    return StepResult::failed("cannot replace the target: " + describe(placed.error()));
  }
  // 11.
  guard.disarm();
  // The contents are already in place, so a flag that cannot be set does not turn the copy into a
  // failure.
  if (lock != 0) (void)fsops::add_lock_flags(dest, lock);
  return StepResult::done(static_cast<std::uint64_t>(src->st_size));
}

}  // namespace

// Resolves a root once and keeps the answer, an error included, for the life of the cache. The
// lock is held while resolving, so threads of a batch that ask for the same root wait for one
// answer, and the result is copied out before the lock is released.
Result<std::string> RootCache::canonical_root(const std::string& root) {
  std::lock_guard lock(mutex_);
  const std::string key = path_key(root);
  for (const auto& [given, resolved] : entries_) {
    // Compared by key, so "/a" and "/a/" share an entry.
    if (path_key(given) == key) return resolved;
  }
  entries_.emplace_back(root, fsops::canonical(root));
  return entries_.back().second;
}

// Whether the disk still shows what the preview saw. An error and a missing entry both count as no
// match, so the caller skips the item.
bool matches_expected(const std::string& path, const ExpectedState& expected) {
  auto st = fsops::examine(path);
  if (!st || !*st) return false;
  int err = 0;
  switch (expected.kind) {
    case EntryKind::file: {
      // A link to a file counts as that file, with the size and time of the file behind it. Both
      // must be equal: the same 100 bytes with a newer time is a change.
      std::optional<struct stat> file = **st;
      if (S_ISLNK(file->st_mode)) file = stat_follow(path, err);
      return file && S_ISREG(file->st_mode) &&
             static_cast<std::uint64_t>(file->st_size) == expected.size &&
             time_ns(file->st_mtim) == expected.mtimeNs;
    }
    case EntryKind::dir: {
      // A link to a folder matches as well.
      const auto followed = stat_follow(path, err);
      return followed && S_ISDIR(followed->st_mode);
    }
    case EntryKind::symlink:
      // Being a link is enough; its text is not compared.
      return S_ISLNK((*st)->st_mode);
    case EntryKind::other:
      return false;
  }
  return false;
}

// Decides between copying a link and copying contents. With no target expected, a source link is
// recreated as a link. If a target exists, the contents behind the link are copied, unless the
// preview saw the source as a folder or a link, in which case the link itself is copied.
StepResult copy_item(const PlanItem& item, const std::optional<std::string>& canonicalSourceRoot,
                     const fsops::CopyProgress& progress) {
  if (!item.sourcePath) return StepResult::failed("the plan has no source");
  if (!fsops::parent_is_folder(item.targetPath)) {
    return StepResult::failed("the parent folder does not exist");
  }
  // An error here only leaves `link` false; copy_contents looks again and reports it.
  const auto sst = fsops::examine(*item.sourcePath);
  const bool link = sst && *sst && S_ISLNK((*sst)->st_mode);
  const bool link_itself =
      !item.expectTarget || (item.expectSource && (item.expectSource->kind == EntryKind::dir ||
                                                   item.expectSource->kind == EntryKind::symlink));
  if (link && link_itself) return copy_link(item);
  if (item.expectSource && item.expectSource->kind == EntryKind::dir && !link) {
    return StepResult::failed("cannot copy a folder as a file");
  }
  return copy_contents(item, canonicalSourceRoot, progress);
}

// Makes a single level and does not adopt a folder that already exists. The source's metadata is
// not applied here but queued as a pair of source and created folder, to be applied once the
// folder has been filled.
StepResult make_dir(const PlanItem& item, PendingMeta& pendingMeta) {
  const std::string& target = item.targetPath;
  if (!fsops::parent_is_folder(target))
    return StepResult::failed("the parent folder does not exist");
  if (target.find('\0') != std::string::npos) {
    return StepResult::failed("cannot create the folder: " + errno_text(EINVAL));
  }
  // The umask reduces this mode.
  if (::mkdir(target.c_str(), 0777) != 0) {
    // run_step found the name free, so something made it in between.
    if (errno == EEXIST) return StepResult::skipped("target already exists");
    return StepResult::failed("cannot create the folder: " + errno_text(errno));
  }
  if (item.sourcePath) pendingMeta.emplace_back(*item.sourcePath, target);
  return StepResult::done();
}

StepResult rename_item(const PlanItem& item) {
  // The new name must be one plain component; a slash would turn the rename into a move to another
  // folder.
  if (!item.newName || item.newName->empty() || *item.newName == "." || *item.newName == ".." ||
      item.newName->find('/') != std::string::npos ||
      item.newName->find('\0') != std::string::npos) {
    return StepResult::failed("invalid name");
  }
  const std::string parent = fsops::parent_of(item.targetPath);
  if (parent.empty()) return StepResult::failed("the parent folder does not exist");
  const std::string new_path = model::join_path(parent, *item.newName);
  // Same name, nothing to do; going on would find the item itself in the way.
  if (path_key(new_path) == path_key(item.targetPath)) return StepResult::done();
  const auto old_st = fsops::examine(item.targetPath);
  if (!old_st || !*old_st) return StepResult::skipped("target changed since the preview");
  const auto new_st = fsops::examine(new_path);
  if (!new_st) return StepResult::failed("cannot read the target: " + describe(new_st.error()));
  Result<void> renamed;
  if (*new_st) {
    // On a volume that ignores case, renaming "Readme" to "README" finds the item itself under the
    // new name. Equal inode numbers alone do not prove that, since "a" and "b" may be hard links
    // to one file, so the names must also agree apart from case.
    const bool same_item =
        (*new_st)->st_dev == (*old_st)->st_dev && (*new_st)->st_ino == (*old_st)->st_ino;
    if (!same_item || !fsops::same_name_ignoring_case(item.targetPath, *item.newName)) {
      return StepResult::skipped("target already exists");
    }
    // Only the letter case or the Unicode form changes, on a volume that
    // ignores them: the plain rename is the only one that can do it.
    renamed = fsops::rename_into_place(item.targetPath, new_path, false);
  } else {
    // The name was free a moment ago; the exclusive form fails with EEXIST if another program
    // takes it first.
    renamed = fsops::rename_exclusive(item.targetPath, new_path);
  }
  if (!renamed) {
    if (renamed.error().os_code == EEXIST) return StepResult::skipped("target already exists");
    return StepResult::failed("cannot rename: " + describe(renamed.error()));
  }
  return StepResult::done();
}

// A target planned as a link gets the time on the link itself. Otherwise a link is followed, and
// the file behind it must then lie in the target root.
StepResult touch_item(const PlanItem& item) {
  if (!item.time) return StepResult::failed("the plan has no time");
  const bool no_follow = item.expectTarget && item.expectTarget->kind == EntryKind::symlink;
  if (!no_follow) {
    if (auto st = fsops::examine(item.targetPath); st && *st && S_ISLNK((*st)->st_mode)) {
      if (auto c = fsops::canonical(item.targetPath)) {
        if (auto refused = outside_target(item, *c)) return StepResult::failed(*refused);
      }
    }
  }
  if (auto r = fsops::set_times(item.targetPath, std::nullopt, *item.time, no_follow); !r) {
    return StepResult::failed("cannot change the time: " + describe(r.error()));
  }
  return StepResult::done();
}

namespace {

// The item's folder no longer lies inside its side's root although the plan
// reached it without passing a link: a folder on the way was swapped for a
// link since the preview. A folder that cannot be resolved is left to the
// operation, which fails on it by itself.
bool moved_out_of_root(const PlanItem& item, RootCache* cache) {
  // With viaLink the plan itself went through a link, so a folder outside the root is expected.
  if (item.viaLink || item.targetRoot.empty()) return false;
  std::string parent = fsops::parent_of(item.targetPath);
  if (parent.empty()) parent = ".";
  // Resolved anew for each item, as a folder can be swapped between two steps. With root "/t" and
  // target "/t/d/f", a "d" turned into a link to "/x" gives the parent "/x", which is not within
  // "/t".
  const auto real_parent = fsops::canonical(parent);
  if (!real_parent) return false;
  const auto root =
      cache != nullptr ? cache->canonical_root(item.targetRoot) : fsops::canonical(item.targetRoot);
  return root && !fsops::is_within(*real_parent, *root);
}

}  // namespace

// Checks the item against the disk and then runs it. The order matters: source and target must
// still match the preview before paths are resolved and anything is changed. Batch workers call
// this at the same time; they share the trasher and the root cache, but each brings its own
// pending list.
StepResult run_step(const PlanItem& item, StepContext& context) {
  if (item.expectSource) {
    if (!item.sourcePath) return StepResult::failed("the plan has no source");
    if (!matches_expected(*item.sourcePath, *item.expectSource)) {
      return StepResult::skipped("source changed since the preview");
    }
  }
  if (!item.expectTarget) {
    // These kinds act on something that exists, so they need its recorded state. For a copy or a
    // new folder, no expected state means that the name must still be free.
    if (item.kind == ActionKind::trash || item.kind == ActionKind::rename ||
        item.kind == ActionKind::touch) {
      return StepResult::failed("the plan has no expected state for the target");
    }
    const auto st = fsops::examine(item.targetPath);
    if (!st) return StepResult::failed("cannot read the target: " + describe(st.error()));
    if (*st) return StepResult::skipped("target already exists");
  } else if (!matches_expected(item.targetPath, *item.expectTarget)) {
    return StepResult::skipped("target changed since the preview");
  }
  if (moved_out_of_root(item, context.rootCache)) {
    return StepResult::skipped("target changed since the preview");
  }

  std::optional<std::string> root;
  // A missing cache only means that the root is resolved again for this item.
  if (item.sourceRoot) {
    auto resolved = context.rootCache != nullptr
                        ? context.rootCache->canonical_root(*item.sourceRoot)
                        : fsops::canonical(*item.sourceRoot);
    if (!resolved) return StepResult::failed("cannot read the source folder");
    if (!fsops::parent_is_folder(item.targetPath)) {
      return StepResult::failed("the parent folder does not exist");
    }
    const auto name = fsops::last_name(item.targetPath);
    if (!name) return StepResult::failed("cannot resolve the target: " + errno_text(EINVAL));
    std::string parent = fsops::parent_of(item.targetPath);
    if (parent.empty()) parent = ".";
    // Only the parent is resolved, with the name joined on afterwards: the target may not exist
    // yet, and if it is a link, its own place counts here, not where it leads. With source root
    // "/s", a target "/s/backup/f" is refused.
    const auto real_parent = fsops::canonical(parent);
    if (!real_parent) {
      return StepResult::failed("cannot resolve the target: " + describe(real_parent.error()));
    }
    // A copy must not write into the tree it reads, nor a mirror deletion
    // remove something of the other side, when one root lies in the other.
    if (fsops::is_within(model::join_path(*real_parent, *name), *resolved)) {
      return StepResult::failed("the target is inside the source folder");
    }
    // Passed on to copy_contents, which tests the end of a target link against it.
    root = std::move(*resolved);
  }

  switch (item.kind) {
    case ActionKind::copy:
      return copy_item(item, root, context.progress);
    case ActionKind::makeDir: {
      // Without a caller's list the pair is dropped, and the new folder gets no metadata from its
      // source.
      PendingMeta scratch;
      return make_dir(item, context.pendingMeta != nullptr ? *context.pendingMeta : scratch);
    }
    case ActionKind::trash: {
      if (context.trasher == nullptr) {
        return StepResult::failed("cannot move to the Trash: " + errno_text(ENOSYS));
      }
      return trash_item(item, *context.trasher, context.permanent);
    }
    case ActionKind::rename:
      return rename_item(item);
    case ActionKind::touch:
      return touch_item(item);
  }
  return StepResult::failed("the plan has no source");
}

namespace detail {

// Counts the copies from `position` on that may run at the same time. It takes an unbroken stretch
// and stops at the first unsuitable item, so nothing overtakes an earlier step: copy, copy, rename
// gives 2. A dependency must be done already; one on a member of the same batch ends it.
std::size_t batch_size(const std::vector<const PlanItem*>& run, std::size_t position,
                       const std::unordered_set<std::uint32_t>& doneIds) {
  std::unordered_set<std::string> targets, sources;
  std::size_t n = 0;
  for (std::size_t i = position; i < run.size() && n < kMaxBatch; ++i, ++n) {
    const PlanItem& item = *run[i];
    if (item.kind != ActionKind::copy) break;
    if (!std::all_of(item.dependsOn.begin(), item.dependsOn.end(),
                     [&](std::uint32_t d) { return doneIds.contains(d); })) {
      break;
    }
    // Compared in lower case, because "A.txt" and "a.txt" are one file on a volume that ignores
    // case. Elsewhere this merely makes a batch shorter.
    std::string target = folder::detail::map_valid_runs(item.targetPath, folder::detail::lower_text);
    std::optional<std::string> source;
    if (item.sourcePath) {
      source = folder::detail::map_valid_runs(*item.sourcePath, folder::detail::lower_text);
    }
    // Stops at a second write to one target, a write to a file an earlier copy reads, or a read of
    // a file an earlier copy writes. After x to y, a copy of y to z must wait. Two copies from one
    // source may run together.
    if (targets.contains(target) || sources.contains(target) ||
        (source && targets.contains(*source))) {
      break;
    }
    targets.insert(std::move(target));
    if (source) sources.insert(std::move(*source));
  }
  return n;
}

}  // namespace detail

namespace {

// The processors this process may run on, clamped; 4 when the system cannot
// tell.
unsigned worker_count() {
  // The affinity mask counts what this process may use, which can be less than the machine has;
  // hardware_concurrency is the fallback and may itself answer 0. One processor gives 2 workers,
  // 32 give 8.
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return std::clamp(n, kMinWorkers, kMaxWorkers);
}

// One run of a plan. It keeps references to the plan, trasher and cancel token and pointers into
// the plan's items, so these must outlive it. Counters, sets and the outcome are changed only on
// the thread that calls run; batch workers hand their results back through slots.
class Executor {
 public:
  Executor(const sync::FolderPlan& plan, const std::vector<std::uint32_t>& selected,
           Trasher& trasher, const std::vector<std::uint32_t>& permanent,
           progress::Progress* receiver, const progress::CancelToken& cancel)
      : plan_(plan), trasher_(trasher), receiver_(receiver), cancel_(cancel), throttle_(receiver) {
    // As a set, so the items run in plan order whatever the order of `selected`; repeated ids
    // count once and unknown ones have no effect.
    const std::unordered_set<std::uint32_t> chosen(selected.begin(), selected.end());
    permanent_.insert(permanent.begin(), permanent.end());
    for (const PlanItem& item : plan.items) {
      if (chosen.contains(item.id)) run_.push_back(&item);
    }
    for (std::size_t i = 0; i < run_.size(); ++i) {
      total_ = add_sat(total_, units_of(*run_[i]));
      // i grows, so the last write wins and the map ends with the latest index that touches a path
      // or anything below it. With make /t/d at 0 and copies to /t/d/a and /t/d/b at 1 and 2,
      // "/t/d" maps to 2.
      if (run_[i]->sourcePath) {
        for (auto& p : self_and_ancestors(*run_[i]->sourcePath)) lastTouch_[std::move(p)] = i;
      }
      for (auto& p : self_and_ancestors(run_[i]->targetPath)) lastTouch_[std::move(p)] = i;
    }
  }

  // Call once: the outcome is moved out at the end.
  Outcome run() {
    std::size_t position = 0;
    while (position < run_.size()) {
      if (cancel_.is_cancelled()) {
        out_.cancelled = true;
        break;
      }
      const std::size_t n = detail::batch_size(run_, position, doneSet_);
      // 0 stands for an item that cannot be batched, 1 for a copy without a partner; both go the
      // single way.
      if (n >= 2) {
        run_batch(position, n);
        position += n;
        if (out_.cancelled) break;
        continue;
      }
      const bool stop = run_single(position);
      ++position;
      if (stop) break;
    }
    // Something is left here only after a cancelled run; folders already made still get their
    // metadata, the latest first.
    while (!pendingMeta_.empty()) {
      (void)fsops::copy_folder_meta(pendingMeta_.back().first, pendingMeta_.back().second);
      pendingMeta_.pop_back();
    }
    // Goes past the throttle, so the closing figure is reported. After a cancelled run it stays
    // below the total.
    if (receiver_ != nullptr) receiver_->report(units_, total_, "");
    compute_refresh_roots();
    compute_permanent_items();
    return std::move(out_);
  }

 private:
  // Makes the callback a copy calls while it runs; returning false asks it to stop. `shared` is
  // the batch's counter, or null for a single item. The callback keeps a reference to the item,
  // which the plan owns.
  fsops::CopyProgress copy_progress(const PlanItem& item,
                                    const std::atomic<std::uint64_t>* shared) {
    return [this, &item, shared](std::uint64_t copied) {
      const std::uint64_t base =
          shared != nullptr ? shared->load(std::memory_order_relaxed) : units_;
      // Capped at the planned size, so a file that has grown does not take more than its share:
      // 130 bytes copied of a planned 100 count as 100. In a batch the figure holds the finished
      // items and this file's part, not the parts of other files still running.
      throttle_.report(add_sat(base, std::min(copied, item.bytes)), total_, item.relPath);
      return !cancel_.is_cancelled();
    };
  }

  // Returns true when execution must stop (cancelled).
  bool run_single(std::size_t position) {
    const PlanItem& item = *run_[position];
    throttle_.report(units_, total_, item.relPath);
    if (item.kind == ActionKind::trash && item.reason != sync::ActionReason::mirror) {
      // A move removes its source after copying it; the metadata of the
      // folders the copy made is read from that source, so it goes on now.
      for (std::size_t i = 0; i < pendingMeta_.size();) {
        if (fsops::is_within(pendingMeta_[i].first, item.targetPath)) {
          (void)fsops::copy_folder_meta(pendingMeta_[i].first, pendingMeta_[i].second);
          // The next entry slides into position i, so i stays.
          pendingMeta_.erase(pendingMeta_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
    const bool ready = std::all_of(item.dependsOn.begin(), item.dependsOn.end(),
                                   [&](std::uint32_t d) { return doneSet_.contains(d); });
    if (!ready) {
      // Counted although nothing ran, so that the progress still reaches the total.
      units_ = add_sat(units_, units_of(item));
      out_.skipped.emplace_back(item.id, kDependencyNotRun);
      // Lets compute_permanent_items find the items that waited for a deletion.
      dependencySkips_.insert(item.id);
      // A skipped item may have been the last one due to touch a new folder, which is then ready
      // for its metadata.
      flush_meta(position);
      return false;
    }
    StepContext context{&trasher_, &pendingMeta_, &rootCache_, copy_progress(item, nullptr),
                        permanent_.contains(item.id)};
    StepResult result = run_step(item, context);
    units_ = add_sat(units_, units_of(item));
    if (record(std::move(result), item)) {
      out_.cancelled = true;
      return true;
    }
    flush_meta(position);
    return false;
  }

  // Runs n copies on worker threads, then records their results in plan order, whichever finished
  // first. Each slot is written by the one worker that claimed it and read after the joins.
  void run_batch(std::size_t position, std::size_t n) {
    std::vector<std::optional<StepResult>> slots(n);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> shared{units_};
    const auto worker = [&] {
      for (;;) {
        // Asked before a slot is claimed, so an item not yet started keeps an empty slot.
        if (cancel_.is_cancelled()) return;
        // Hands each index to one worker. Relaxed order is enough, because only the number matters
        // here; the joins make the results visible.
        const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
        if (slot >= n) return;
        const PlanItem& item = *run_[position + slot];
        throttle_.report(shared.load(std::memory_order_relaxed), total_, item.relPath);
        PendingMeta scratch;  // copies push nothing
        StepContext context{&trasher_, &scratch, &rootCache_, copy_progress(item, &shared), false};
        StepResult r = run_step(item, context);
        // A plain fetch_add could wrap, so the saturated sum is swapped in. A failed exchange
        // reloads cur, and the sum is formed again.
        std::uint64_t cur = shared.load(std::memory_order_relaxed);
        while (!shared.compare_exchange_weak(cur, add_sat(cur, units_of(item)),
                                             std::memory_order_relaxed)) {
        }
        slots[slot] = std::move(r);
      }
    };
    const std::size_t threads = std::min<std::size_t>(n, worker_count());
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // the system refused another thread; fewer will do
      }
    }
    // If not even one thread could be started, the calling thread does the whole batch.
    if (pool.empty()) worker();
    for (std::thread& t : pool) t.join();

    for (std::size_t i = 0; i < n; ++i) {
      const PlanItem& item = *run_[position + i];
      // Left empty by a cancellation. The loop goes on, because later slots may hold finished
      // copies that must be recorded.
      if (!slots[i]) {
        out_.cancelled = true;
        continue;
      }
      units_ = add_sat(units_, units_of(item));
      if (record(std::move(*slots[i]), item)) out_.cancelled = true;
    }
    flush_meta(position + n - 1);
  }

  // Returns true for a cancelled result, which is recorded nowhere.
  bool record(StepResult result, const PlanItem& item) {
    switch (result.kind) {
      case StepResult::Kind::done:
        // The set answers dependency questions; the list keeps the order for the caller.
        doneSet_.insert(item.id);
        out_.done.push_back(item.id);
        if (result.deleted) out_.deletedPermanently.push_back(item.id);
        out_.bytesCopied = add_sat(out_.bytesCopied, result.bytes);
        anchors_.push_back(&item.anchors);
        return false;
      case StepResult::Kind::skipped:
        out_.skipped.emplace_back(item.id, std::move(result.message));
        // Skipped and failed items are refreshed as well, since the disk may differ from what was
        // scanned.
        anchors_.push_back(&item.anchors);
        return false;
      case StepResult::Kind::failed:
        out_.failed.emplace_back(item.id, std::move(result.message));
        anchors_.push_back(&item.anchors);
        return false;
      case StepResult::Kind::needsPermanentDelete: {
        out_.needsPermanent.push_back(item.id);
        // For a folder, the fingerprint of its present contents goes into the item offered again
        // in permanentItems. If it cannot be computed, that item keeps the one the plan gave it.
        auto st = fsops::examine(item.targetPath);
        if (st && *st && S_ISDIR((*st)->st_mode)) {
          if (auto fp = folder_fingerprint(item.targetPath)) permanentFingerprints_[item.id] = *fp;
        }
        return false;
      }
      case StepResult::Kind::cancelled:
        return true;
    }
    return false;
  }

  // Applies metadata to the new folders that no item after `current` touches. It works from the
  // latest folder back, so a subfolder comes before its parent, and stops at the first one still
  // in use. If the last touch is at 2, calls with 0 and 1 leave the folder and the call with 2
  // finishes it.
  void flush_meta(std::size_t current) {
    while (!pendingMeta_.empty()) {
      const auto& [source, created] = pendingMeta_.back();
      const auto it = lastTouch_.find(path_key(created));
      if (it != lastTouch_.end() && it->second > current) return;
      (void)fsops::copy_folder_meta(source, created);
      pendingMeta_.pop_back();
    }
  }

  // Picks the fewest nodes to scan again. The last id of a list is the node to refresh, and the
  // ids before it are taken as its ancestors. From the lists 1, 2, 3 and 1, 2, node 3 is dropped
  // because its ancestor 2 is refreshed anyway, and 2 remains.
  void compute_refresh_roots() {
    std::unordered_set<model::NodeId> touched;
    for (const auto* a : anchors_) {
      if (!a->empty()) touched.insert(a->back());
    }
    for (const auto* a : anchors_) {
      if (a->empty()) continue;
      bool covered = false;
      for (std::size_t i = 0; i + 1 < a->size() && !covered; ++i)
        covered = touched.contains((*a)[i]);
      if (covered) continue;
      if (std::find(out_.refreshRoots.begin(), out_.refreshRoots.end(), a->back()) ==
          out_.refreshRoots.end()) {
        out_.refreshRoots.push_back(a->back());
      }
    }
  }

  // Builds the follow-up plan for deletions that need to be permanent, with the steps that waited
  // for them. If deletion 5 needs it, a copy that depends on 5 and on the finished 4 comes along,
  // and so does a step that depends on that copy. A step that also depends on something failed
  // stays out. This relies on dependencies standing before their dependents in the plan.
  void compute_permanent_items() {
    const std::unordered_set<std::uint32_t> needs(out_.needsPermanent.begin(),
                                                  out_.needsPermanent.end());
    std::unordered_set<std::uint32_t> included;
    for (const PlanItem& item : plan_.items) {
      if (needs.contains(item.id)) {
        PlanItem copy = item;
        // The deletion was attempted, so its dependencies were already done.
        copy.dependsOn.clear();
        if (auto it = permanentFingerprints_.find(item.id); it != permanentFingerprints_.end()) {
          copy.fingerprint = it->second;
        }
        out_.permanentItems.push_back(std::move(copy));
        included.insert(item.id);
        continue;
      }
      if (item.kind == ActionKind::trash || !dependencySkips_.contains(item.id)) continue;
      bool any = false, all = true;
      for (const std::uint32_t d : item.dependsOn) {
        any = any || included.contains(d);
        all = all && (included.contains(d) || doneSet_.contains(d));
      }
      if (!any || !all) continue;
      PlanItem copy = item;
      // Finished ids are removed, because a later run starts with an empty done set and would skip
      // the step for them.
      std::erase_if(copy.dependsOn, [&](std::uint32_t d) { return !included.contains(d); });
      out_.permanentItems.push_back(std::move(copy));
      included.insert(item.id);
    }
  }

  const sync::FolderPlan& plan_;
  Trasher& trasher_;
  progress::Progress* receiver_;
  const progress::CancelToken& cancel_;
  progress::Throttle throttle_;
  std::unordered_set<std::uint32_t> permanent_;
  std::vector<const PlanItem*> run_;
  std::uint64_t total_ = 0;
  // Units of the items dealt with so far, skipped and failed ones included.
  std::uint64_t units_ = 0;
  // Keys are in path_key form; values are indexes into run_.
  std::unordered_map<std::string, std::size_t> lastTouch_;
  // Pairs of source folder and created folder, in order of creation; flush_meta relies on that
  // order.
  PendingMeta pendingMeta_;
  RootCache rootCache_;
  std::unordered_set<std::uint32_t> doneSet_;
  std::unordered_set<std::uint32_t> dependencySkips_;
  // Points at lists inside the plan's items.
  std::vector<const std::vector<model::NodeId>*> anchors_;
  std::unordered_map<std::uint32_t, std::uint64_t> permanentFingerprints_;
  Outcome out_;
};

}  // namespace

// Blocks until the work is finished or cancelled; the batch threads are joined before it returns.
// An empty selection changes nothing and gives a single report of 0 of 0.
Outcome execute(const sync::FolderPlan& plan, const std::vector<std::uint32_t>& selected,
                Trasher& trasher, const std::vector<std::uint32_t>& permanent,
                progress::Progress* progress, const progress::CancelToken& cancel) {
  Executor executor(plan, selected, trasher, permanent, progress, cancel);
  return executor.run();
}

}  // namespace tarvel_core::folder::actions
