#include "engine/folder/trash.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "engine/folder/detail/lower_text.h"
#include "engine/folder/fingerprint.h"
#include "engine/folder/fsops.h"
#include "engine/folder/volume_trash.h"

namespace tarvel_core::folder::actions {

namespace {

// Longest name a file system takes; a trashed name plus ".trashinfo" and a
// numbering suffix must fit.
constexpr std::size_t kNameMax = NAME_MAX;
constexpr int kMaxTrashNames = 10000;
constexpr int kMaxRedirectNames = 9999;

std::string describe(const EngineError& e) {
  return e.kind == ErrorCase::Io ? e.io_description() : e.to_string();
}

std::string errno_text(int err) { return EngineError::io({}, err).io_description(); }

// A folder of the Trash that we may use: a real folder (not a link) owned by
// the user. Created with mode 0700 when missing (`created` says so). Answers
// 0, or the error: ENOTDIR for something else in its place, EPERM for a
// folder of another user.
int ensure_private_dir(const std::string& path, uid_t uid, bool& created) {
  created = false;
  if (::mkdir(path.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return errno;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return st.st_uid == uid ? 0 : EPERM;
}

// Creates the folders of `path` that are missing (mode 0700); answers 0 or
// the error.
int make_parents(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const std::string parent = fsops::parent_of(path);
  if (!parent.empty() && parent != path) {
    if (const int err = make_parents(parent); err != 0) return err;
  }
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// Writes all of `body` to `fd` and makes it durable; answers 0 or the error.
int write_all(int fd, const std::string& body) {
  for (std::size_t done = 0; done < body.size();) {
    const ssize_t w = ::write(fd, body.data() + done, body.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(w);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The device of the nearest existing folder at or above `path`.
std::optional<dev_t> device_of_place(std::string path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    const std::string parent = fsops::parent_of(path);
    if (parent.empty() || parent == path) return std::nullopt;
    path = parent;
  }
}

// The top folder of the mount holding the canonical folder `dir` (device
// `dev`): the highest folder above it on the same device.
std::string mount_top(std::string dir, dev_t dev) {
  while (dir != "/") {
    const std::string up = fsops::parent_of(dir);
    struct stat st {};
    if (up.empty() || ::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    dir = up;
  }
  return dir;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// `name` cut so that it and `reserve` more bytes fit a file name, at a UTF-8
// character boundary when the name is UTF-8.
std::string fit_name(const std::string& name, std::size_t reserve) {
  if (name.size() + reserve <= kNameMax) return name;
  std::size_t keep = kNameMax > reserve ? kNameMax - reserve : 1;
  while (keep > 1 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep);
}

struct Candidate {
  std::string dir;                    // the trash folder ($trash)
  std::optional<std::string> topdir;  // for a volume trash: Path= is relative to it
  bool home = false;
};

enum class Attempt : std::uint8_t { moved, otherVolume, unusable, failed };

struct AttemptResult {
  Attempt kind = Attempt::failed;
  std::string newPath;
  int err = 0;  // failed: the error
  std::string text;
};

// The folders one attempt created, removed again (when still empty) unless
// the item was moved into them: a failed attempt leaves no empty Trash.
class MadeFolders {
 public:
  void add(const std::string& path) { made_.push_back(path); }
  void keep() { made_.clear(); }
  ~MadeFolders() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  }

 private:
  std::vector<std::string> made_;
};

// A failed call on the way into one trash folder: that folder cannot serve
// (the next one is tried), or the attempt fails with the error.
AttemptResult failure(int err) {
  if (classify_trash_error(err) == TrashErrorClass::noTrash) return {Attempt::unusable, {}, err, {}};
  return {Attempt::failed, {}, err, errno_text(err)};
}

// Prepares one trash folder and moves the item into it.
AttemptResult try_trash(const Candidate& c, const std::string& path, const std::string& name,
                        const std::string& original, uid_t uid) {
  if (c.home) {
    if (const int err = make_parents(fsops::parent_of(c.dir)); err != 0) return failure(err);
  }
  MadeFolders made;
  for (const std::string& dir : {c.dir, c.dir + "/files", c.dir + "/info"}) {
    bool created = false;
    const int err = ensure_private_dir(dir, uid, created);
    if (created) made.add(dir);
    if (err != 0) return failure(err);
  }
  const std::string files = c.dir + "/files";
  const std::string info = c.dir + "/info";
  // The home trash records absolute paths; a volume's trash records them
  // relative to the volume's top folder, so that they survive another mount
  // point.
  std::string location = original;
  if (c.topdir) {
    if (*c.topdir == "/") {
      location = original.substr(1);
    } else if (original.starts_with(*c.topdir + "/")) {
      location = original.substr(c.topdir->size() + 1);
    }
  }
  const std::string body = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                       percent_encode_path(location), deletion_date());
  const std::string base = fit_name(name, 16);
  for (int n = 1; n <= kMaxTrashNames; ++n) {
    const std::string trash_name = n == 1 ? base : fmt::format("{}.{}", base, n);
    const std::string info_path = info + "/" + trash_name + ".trashinfo";
    const int fd =
        ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failure(errno);
    }
    int err = write_all(fd, body);
    // A network file system may report a failed write only here.
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
      ::unlink(info_path.c_str());
      return failure(err);
    }
    const std::string target = files + "/" + trash_name;
    const auto moved = fsops::rename_exclusive(path, target);
    if (moved) {
      made.keep();
      return {Attempt::moved, target, 0, {}};
    }
    ::unlink(info_path.c_str());
    err = moved.error().os_code;
    if (err == EEXIST) continue;  // a stray item without its info file
    if (err == EXDEV) return {Attempt::otherVolume, {}, err, {}};
    return {Attempt::failed, {}, err, describe(moved.error())};
  }
  return {Attempt::failed, {}, EEXIST, errno_text(EEXIST)};
}

}  // namespace

TrashPlaces TrashPlaces::from_environment() {
  TrashPlaces p;
  p.uid = ::getuid();
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    p.homeTrash = std::string(data) + "/Trash";
    return p;
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(p.uid); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  p.homeTrash = home + "/.local/share/Trash";
  return p;
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<std::string, TrashServiceError> move_to_trash(const std::string& path,
                                                            const TrashPlaces& places) {
  const auto fail = [](std::string text, int err) {
    return std::unexpected(TrashServiceError{std::move(text), false, err});
  };
  const auto fail_errno = [&](int err) { return fail(errno_text(err), err); };
  if (path.find('\0') != std::string::npos) return fail_errno(EINVAL);
  const auto name = fsops::last_name(path);
  if (!name) return fail_errno(EINVAL);
  struct stat item {};
  if (::lstat(path.c_str(), &item) != 0) return fail_errno(errno);
  std::string parent = fsops::parent_of(path);
  if (parent.empty()) parent = ".";
  const auto real_parent = fsops::canonical(parent);
  if (!real_parent) return fail(describe(real_parent.error()), real_parent.error().os_code);
  struct stat parent_st {};
  if (::stat(real_parent->c_str(), &parent_st) != 0) return fail_errno(errno);
  // A mount point cannot be moved anywhere.
  if (parent_st.st_dev != item.st_dev) return fail_errno(EBUSY);
  const std::string original = *real_parent == "/" ? "/" + *name : *real_parent + "/" + *name;

  std::vector<Candidate> candidates;
  if (!places.topdir) {
    const auto home_dev = device_of_place(places.homeTrash);
    if (home_dev && *home_dev == item.st_dev && places.homeTrash.starts_with('/')) {
      candidates.push_back(Candidate{places.homeTrash, std::nullopt, true});
    }
  }
  const std::string top = places.topdir ? *places.topdir : mount_top(*real_parent, item.st_dev);
  const std::string top_prefix = top == "/" ? std::string() : top;
  struct stat shared {};
  const std::string shared_path = top_prefix + "/.Trash";
  // A shared trash folder counts only when it is a real folder with the
  // sticky bit, so that no user can take another's folder inside it.
  if (::lstat(shared_path.c_str(), &shared) == 0 && scan::volume_trash(".Trash", shared)) {
    candidates.push_back(Candidate{fmt::format("{}/{}", shared_path, places.uid), top, false});
  }
  candidates.push_back(Candidate{fmt::format("{}/.Trash-{}", top_prefix, places.uid), top, false});

  for (const Candidate& c : candidates) {
    const AttemptResult r = try_trash(c, path, *name, original, places.uid);
    switch (r.kind) {
      case Attempt::moved:
        return r.newPath;
      case Attempt::failed:
        return fail(r.text, r.err);
      case Attempt::otherVolume:
      case Attempt::unusable:
        break;
    }
  }
  return std::unexpected(TrashServiceError{
      fmt::format("the Trash is not supported on the volume of {}", to_utf8_lossy(path)), true, 0});
}

TrashErrorClass classify_trash_error(int err) {
  switch (err) {
    case EACCES:      // the trash folder cannot be made or written
    case EPERM:       // the same, or it belongs to another user
    case EXDEV:       // it lies on another volume than the item
    case ENOTDIR:     // something else stands where its folder should be
    case ELOOP:       // a link stands there
    case EMLINK:      // its parent takes no more folders
    case EOPNOTSUPP:  // the file system lacks what it needs
    case ENOSYS:
      return TrashErrorClass::noTrash;
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EFBIG:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EBUSY:
      return TrashErrorClass::failed;
    default:
      return TrashErrorClass::other;
  }
}

bool says_unavailable(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "not supported",   "unsupported",      "doesn\u2019t support",
      "doesn't support", "does not support", "\u4e0d\u652f\u6301",
      "no trash",
  };
  const std::string lowered = detail::lower_text(text);
  for (const std::string_view m : kMarkers) {
    if (lowered.find(m) != std::string::npos) return true;
  }
  return false;
}

bool on_network_volume(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct statfs sf {};
  if (::statfs(path.c_str(), &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x564CUL:      // NCP
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x0BD00BD0UL:  // Lustre
    case 0x47504653UL:  // GPFS
    case 0x013111A8UL:  // IBRIX
      return true;
    default:
      return false;
  }
}

TrashOutcome SystemTrasher::trash(const std::string& path) {
  auto st = fsops::examine(path);
  if (!st) return TrashOutcome::failed(std::move(st.error()));
  if (!*st) return TrashOutcome::failed(EngineError::io_kind(path, "the item no longer exists"));
  if (redirect) {
    auto moved = move_into_dir(*redirect, path);
    if (!moved) return TrashOutcome::failed(std::move(moved.error()));
    return TrashOutcome::trashed();
  }
  const auto moved = move_to_trash(path, TrashPlaces::from_environment());
  if (moved) return TrashOutcome::trashed();
  const TrashServiceError& e = moved.error();
  const auto failed = [&] {
    return TrashOutcome::failed(e.err != 0 ? EngineError::io(path, e.err)
                                           : EngineError::io_kind(path, e.text));
  };
  if (e.unavailable) return TrashOutcome::unsupported(e.text);
  // A full, read-only or failing volume has a Trash; the step fails with
  // that reason, whatever words the text holds and whatever the volume.
  if (classify_trash_error(e.err) == TrashErrorClass::failed) return failed();
  if (says_unavailable(e.text)) return TrashOutcome::unsupported(e.text);
  auto again = fsops::examine(path);
  if (again && *again && on_network_volume(path)) return TrashOutcome::unsupported(e.text);
  return failed();
}

Result<std::string> move_into_dir(const std::string& dir, const std::string& path) {
  struct stat st {};
  if (dir.find('\0') != std::string::npos || ::stat(dir.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::unexpected(
        EngineError::io_kind(dir, "TARVEL_TEST_TRASH_DIR is not a folder: " + to_utf8_lossy(dir)));
  }
  const auto name = fsops::last_name(path);
  if (!name) return std::unexpected(EngineError::io(path, EINVAL));
  for (int n = 1; n <= kMaxRedirectNames; ++n) {
    const std::string target =
        model::join_path(dir, n == 1 ? *name : fmt::format("{} {}", *name, n));
    auto moved = fsops::rename_exclusive(path, target);
    if (moved) return target;
    if (moved.error().os_code != EEXIST) return std::unexpected(std::move(moved.error()));
  }
  return std::unexpected(EngineError::io(path, EEXIST));
}

namespace {

StepResult delete_permanently(const sync::PlanItem& item) {
  const std::string& target = item.targetPath;
  if (auto st = fsops::examine(target); st && *st && S_ISDIR((*st)->st_mode)) {
    if (!item.fingerprint) {
      return StepResult::failed(
          "the folder's contents were not checked before the permanent delete");
    }
    const auto fp = folder_fingerprint(target);
    if (!fp) return StepResult::failed("cannot read the folder: " + describe(fp.error()));
    if (*fp != *item.fingerprint) return StepResult::skipped("target changed since the preview");
  }
  auto st = fsops::examine(target);
  if (!st) return StepResult::failed("cannot delete: " + describe(st.error()));
  // Gone already or removed now: either way not in the Trash.
  if (!*st) return StepResult::deleted_for_good();
  if (auto r = fsops::remove_tree(target); !r) {
    return StepResult::failed("cannot delete: " + describe(r.error()));
  }
  return StepResult::deleted_for_good();
}

}  // namespace

StepResult trash_item(const sync::PlanItem& item, Trasher& trasher, bool permanent) {
  const std::string& target = item.targetPath;
  if (item.fingerprint) {
    bool unchanged = false;
    auto st = fsops::examine(target);
    if (st && *st && S_ISDIR((*st)->st_mode)) {
      const auto fp = folder_fingerprint(target);
      if (!fp) return StepResult::failed("cannot read the folder: " + describe(fp.error()));
      unchanged = *fp == *item.fingerprint;
    }
    if (!unchanged) {
      // A move's trash item removes the source of the move.
      const bool target_side = permanent || item.reason == sync::ActionReason::mirror;
      return StepResult::skipped(target_side ? "target changed since the preview"
                                             : "source changed since the preview");
    }
  }
  const TrashOutcome outcome = trasher.trash(target);
  switch (outcome.kind) {
    case TrashOutcome::Kind::trashed:
      return StepResult::done();
    case TrashOutcome::Kind::failed:
      return StepResult::failed("cannot move to the Trash: " + describe(outcome.error));
    case TrashOutcome::Kind::unsupported:
      break;
  }
  if (!permanent) return StepResult::needs_permanent_delete();
  return delete_permanently(item);
}

}  // namespace tarvel_core::folder::actions
