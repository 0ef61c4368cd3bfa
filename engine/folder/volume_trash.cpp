#include "engine/folder/volume_trash.h"

#include <fcntl.h>

namespace tarvel_core::folder::scan {

namespace {

bool top_of(const struct stat& self, const struct stat& parent) {
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

bool volume_top(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return false;
  struct stat self {};
  struct stat parent {};
  // "folder/.." is the parent of the folder itself, also when the path
  // reaches it through a link.
  return ::stat(folder.c_str(), &self) == 0 && S_ISDIR(self.st_mode) &&
         ::stat((folder + "/..").c_str(), &parent) == 0 && top_of(self, parent);
}

bool volume_top_at(int dirfd) {
  struct stat self {};
  struct stat parent {};
  return ::fstat(dirfd, &self) == 0 && ::fstatat(dirfd, "..", &parent, 0) == 0 &&
         top_of(self, parent);
}

bool volume_trash_name(std::string_view name) {
  constexpr std::string_view kShared = ".Trash";
  if (!name.starts_with(kShared)) return false;
  name.remove_prefix(kShared.size());
  if (name.empty()) return true;
  if (name.front() != '-') return false;
  name.remove_prefix(1);
  // A user id as the standard writes it: decimal, no sign, no leading zero.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name.front() == '0')) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool volume_trash(std::string_view name, const struct stat& st) {
  if (!volume_trash_name(name) || !S_ISDIR(st.st_mode)) return false;
  return name.size() > 6 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace tarvel_core::folder::scan
