/*
 * Decides which kind of window a pair of paths gets, from their extensions, what stat says they
 * are and a binary test supplied by the caller. kindForFiles applies the rules in a fixed order,
 * image, hex, table, text, and the first match wins. The extension checks are textual, while
 * pathKind goes to the file system. isDifftoolTempPair is a separate textual check on a pair of
 * folders.
 */
#include "app/shell/routing_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "app/models/sessions/session_texts.h"
#include "app/shell/shared/finder_menu_plan.h"

namespace tarvel::shell {
namespace {

bool isImageSide(std::string_view path) {
  if (isNullDevice(path)) return true;
  return std::ranges::find(kImageExtensions, lowerExtension(path)) != kImageExtensions.end();
}

bool isTableSide(std::string_view path) {
  if (isNullDevice(path)) return true;
  return std::ranges::find(kTableExtensions, lowerExtension(path)) != kTableExtensions.end();
}

}  // namespace

// Compares the spelling, so a link to the null device is not recognised here; pathKind resolves
// such links.
bool isNullDevice(std::string_view path) { return path == "/dev/null"; }

PathKind pathKind(const std::string& path) {
  if (isNullDevice(path)) return PathKind::nullDevice;
  struct stat st {};
  // Any stat failure counts as missing, a denied permission as well as an absent name.
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  if (S_ISDIR(st.st_mode)) return PathKind::folder;
  // A link to the null device is the null device.
  if (S_ISCHR(st.st_mode)) {
    // With a null buffer realpath allocates its result, which is therefore freed after the
    // comparison and before either return.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      const bool null = std::string_view(real) == "/dev/null";
      std::free(real);
      if (null) return PathKind::nullDevice;
    }
  }
  return PathKind::special;
}

std::string lowerExtension(std::string_view path) {
  const std::string name = models::lastPathComponent(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".csv" gives "", while "a.tar.GZ" gives
  // "gz".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool opensAsImages(std::string_view left, std::string_view right, bool openImagesAsImages) {
  return openImagesAsImages && isImageSide(left) && isImageSide(right) &&
         !(isNullDevice(left) && isNullDevice(right));
}

bool opensAsTables(std::string_view left, std::string_view right, bool openTablesAsTables) {
  return openTablesAsTables && isTableSide(left) && isTableSide(right) &&
         !(isNullDevice(left) && isNullDevice(right));
}

models::ComparisonKind kindForFiles(const std::string& left, const std::string& right,
                                    bool openImagesAsImages, bool openTablesAsTables,
                                    const BinaryTest& isBinary) {
  using models::ComparisonKind;
  // Images come before the binary test, since a PNG would otherwise be classed as hex.
  if (opensAsImages(left, right, openImagesAsImages)) return ComparisonKind::image;
  for (const std::string* side : {&left, &right}) {
    // Reading a pipe or a device would wait for a writer that may never
    // come; only regular files are read.
    if (pathKind(*side) != PathKind::file) continue;
    if (isBinary(*side).value_or(false)) return ComparisonKind::hex;
  }
  // Tables come after the binary test, so a ".csv" with binary content opens as hex.
  if (opensAsTables(left, right, openTablesAsTables)) return ComparisonKind::table;
  return ComparisonKind::text;
}

bool isDifftoolTempPair(std::string_view left, std::string_view right) {
  // Normalising first lets "/t/git-difftool.x/left/" and "/t/git-difftool.x/./right" match as a
  // pair.
  const std::string l = standardizedPath(left);
  const std::string r = standardizedPath(right);
  if (models::lastPathComponent(l) != "left" || models::lastPathComponent(r) != "right")
    return false;
  const std::string parent = models::deletingLastPathComponent(l);
  if (parent != models::deletingLastPathComponent(r)) return false;
  return models::lastPathComponent(parent).starts_with("git-difftool.");
}

}  // namespace tarvel::shell
