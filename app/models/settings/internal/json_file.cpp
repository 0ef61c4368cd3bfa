#include "app/models/settings/internal/json_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/models/json/uuid.h"
#include "app/shell/shared/regular_file.h"
#include "engine/text/write.h"

namespace tarvel::models::internal {

namespace {

// Renames without ever replacing `to`: renameat2 where the file system
// supports it, else link and unlink (link refuses an existing name).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
  struct stat meta {};
  if (::stat(folder.c_str(), &meta) == 0) return S_ISDIR(meta.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = parentFolder(folder);
  if (parent != folder && !makeFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

bool quarantine(const std::string& path, TimePoint now) {
  std::string stamp = formatDateSeconds(now);
  std::erase(stamp, ':');
  // The time alone could name an older quarantined file (two in one second,
  // or a clock set back); a random suffix, and a rename that never replaces,
  // keep every damaged file.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string suffix = Uuid::random().text().substr(0, 8);
    const int err = renameNoReplace(path, path + ".corrupt-" + stamp + "-" + suffix);
    if (err == 0) return true;
    if (err != EEXIST) return false;
  }
  return false;
}

LoadOutcome loadFile(const std::string& path, const std::function<bool(std::string_view)>& decode,
                     TimePoint now) {
  std::string bytes;
  // Without a cap: the sessions file grows with what the user keeps open.
  switch (shell::readSmallFile(path, std::nullopt, bytes)) {
    case shell::SmallFileRead::missing:
      return LoadOutcome::missing;
    case shell::SmallFileRead::failed:
      return LoadOutcome::blocked;
    case shell::SmallFileRead::read:
      break;
  }
  if (decode(bytes)) return LoadOutcome::read;
  return quarantine(path, now) ? LoadOutcome::quarantined : LoadOutcome::blocked;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  if (!makeFolders(parentFolder(path))) return false;
  return tarvel_core::text::write_atomic(path, bytes, std::nullopt).has_value();
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace tarvel::models::internal
