// The rules that route a pair of paths to a window kind: what a path names,
// which pairs open as images or tables, the kind two files get, and the two
// temporary folders of a version-control folder diff.
//
// "/dev/null" stands for a missing side throughout. Plain functions; the
// file-system tests they make (stat, the first 64 KiB of a file) are small.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/sessions/session_descriptor.h"

namespace tarvel::shell {

// What a path names, links followed.
enum class PathKind {
  missing,     // nothing there, or a dangling link, or it cannot be examined
  file,        // a regular file
  folder,      // a folder
  nullDevice,  // "/dev/null" or a path that resolves to it
  special,     // a pipe, a device, a socket: nothing a window may read
};
PathKind pathKind(const std::string& path);

bool isNullDevice(std::string_view path);

// Table files, by their lower-cased extension; shared with the table window.
inline constexpr std::array<std::string_view, 3> kTableExtensions{"csv", "tsv", "tab"};
// Raster images the engine decodes, by lower-cased extension (no SVG or PDF).
inline constexpr std::array<std::string_view, 15> kImageExtensions{
    "png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "tga",
    "bmp", "ico", "pbm",  "pgm", "ppm",  "pam", "pnm"};

// The extension of the path's last component, lower-cased (ASCII); empty
// when it has none.
std::string lowerExtension(std::string_view path);

// Both sides are images (or "/dev/null"), not both "/dev/null", and the
// setting is on.
bool opensAsImages(std::string_view left, std::string_view right, bool openImagesAsImages);
// Both sides are table files (or "/dev/null"), not both "/dev/null", and the
// setting is on.
bool opensAsTables(std::string_view left, std::string_view right, bool openTablesAsTables);

// Whether a file holds binary content; none when that cannot be told (the
// file cannot be read), which counts as not binary.
using BinaryTest = std::function<std::optional<bool>(const std::string& path)>;

// Image when both open as images, else hex when a side that is not
// "/dev/null" is binary (left tested first), else table when both open as
// tables, else text. Only regular files are tested for binary content.
models::ComparisonKind kindForFiles(const std::string& left, const std::string& right,
                                    bool openImagesAsImages, bool openTablesAsTables,
                                    const BinaryTest& isBinary);

// The left and right folders of one "git-difftool.*" folder (after "." and
// ".." are resolved).
bool isDifftoolTempPair(std::string_view left, std::string_view right);

}  // namespace tarvel::shell
