// Compare links and file URLs, shared by the application and the
// file-manager extension (which links nothing of Qt).
//
// A compare link is the URL by which the extension asks the application to
// compare two items: tarvelcompare://compare?left=<path>&right=<path>. Links
// can reach the application from anywhere, a web page included, so the
// reader is strict: the scheme is compared without regard to case, the host
// exactly, and a path holding control characters (NUL among them) or bytes
// that are not UTF-8 is refused. Whether the items exist is the caller's
// test.
//
// Every function is pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::shell {

// A file URL as these functions take and give it: an absolute path, decoded
// (no percent escapes), naming a folder when it ends in "/".
struct FileURL {
  std::string path;

  bool isDirectory() const { return path.ends_with('/'); }

  // Reads "file:///a%20b" or "file://localhost/a" into the name's bytes, as
  // the file system holds them: an escape may stand for a control or a byte
  // that is not UTF-8 ("caf%E9.txt"). None for another scheme, another
  // host, a path that is not absolute, a bad percent escape, or a NUL. A
  // link is still written only for paths it may carry (see `CompareLink`).
  static std::optional<FileURL> parse(std::string_view url);
  // "file://" and the path with every byte but the unreserved ones and "/"
  // percent-encoded.
  std::string string() const;

  friend bool operator==(const FileURL&, const FileURL&) = default;
};

struct ComparePaths {
  FileURL left;
  FileURL right;
  friend bool operator==(const ComparePaths&, const ComparePaths&) = default;
};

struct CompareLink {
  static constexpr std::string_view scheme = "tarvelcompare";

  // The link for two items given as file URLs; none when either is not a
  // file URL (a web address, say).
  static std::optional<std::string> url(std::string_view left, std::string_view right);
  // The same for two file URLs already read; none when a path is not one
  // the reader would accept.
  static std::optional<std::string> url(const FileURL& left, const FileURL& right);

  // The two items of a link, or none: another scheme, a host other than
  // exactly "compare", a missing or valueless "left" or "right" item, a
  // value that is not an absolute path or that holds control characters or
  // bytes that are not UTF-8, or a malformed link. The first items of each
  // name count; names are case-sensitive; "+" is a plus sign.
  static std::optional<ComparePaths> paths(std::string_view link);

  // Whether the text starts with the link's scheme and a colon, in any
  // letter case: what the application sorts out as a link before reading it.
  static bool hasScheme(std::string_view text);
};

// Whether a decoded path may travel in a link: absolute, valid UTF-8, and
// free of control characters (C0, DEL and C1).
bool isAcceptableLinkPath(std::string_view path);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// and "/" as "%XX" with upper-case hex digits.
std::string percentEncodePath(std::string_view path);

}  // namespace tarvel::shell
