#include "extension_rules.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/models/json/json_value.h"
#include "app/shell/shared/regular_file.h"
#include "engine/hex_text.h"
#include "engine/shown_name.h"
#include "engine/text/write.h"

namespace tarvel::extension {

using shell::FileURL;
using shell::FinderMenuPlan;

std::optional<FileURL> localItem(std::string path, bool isDirectory) {
  if (!path.starts_with('/')) return std::nullopt;
  if (isDirectory && !path.ends_with('/')) path += '/';
  if (!isDirectory) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  }
  return FileURL{std::move(path)};
}

namespace {

// The last path component: a closing "/" does not count.
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<MenuEntry> menuEntries(const std::vector<FileURL>& selected,
                                   const std::optional<FileURL>& left) {
  std::vector<MenuEntry> entries;
  for (const FinderMenuPlan::Item& item : FinderMenuPlan::items(selected, left)) {
    if (const auto* compare = std::get_if<FinderMenuPlan::Compare>(&item)) {
      entries.push_back({MenuAction::compare, "用 Tarvel Compare 对比",
                         shell::CompareLink::url(compare->first, compare->second),
                         shell::ComparePaths{compare->first, compare->second},
                         {}});
    } else if (const auto* withLeft = std::get_if<FinderMenuPlan::CompareWithLeft>(&item)) {
      entries.push_back(
          {MenuAction::compareWithLeft,
           "与“" + tarvel_core::shown_name(lastComponent(withLeft->left.path)) + "”对比",
           shell::CompareLink::url(withLeft->left, withLeft->right),
           shell::ComparePaths{withLeft->left, withLeft->right},
           {}});
    } else if (const auto* selectLeft = std::get_if<FinderMenuPlan::SelectLeft>(&item)) {
      entries.push_back({MenuAction::selectLeft, "选为对比的左侧", {}, {}, selectLeft->item});
    }
  }
  return entries;
}

std::string leftItemFile() {
  const char* settings = std::getenv("TARVEL_SETTINGS_FILE");
  if (settings != nullptr && settings[0] != '\0') {
    std::string folder(settings);
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    return folder + "/extension.json";
  }
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr && home[0] != '\0' ? home : "";
  if (folder.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
      folder = entry->pw_dir;
  }
  return folder + "/.config/TarvelCompare/extension.json";
}

namespace {

// The file holds one path; anything near this size is not ours.
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

constexpr char kLeftPath[] = "leftPath";
// By the names of its path members, the bytes of those that are not UTF-8.
constexpr char kRawPaths[] = "rawPaths";

// Read as the application reads its stored files: a number out of range
// costs only the member that holds it, and is written back as it was.
std::optional<models::JSONObject> readDocument(const std::string& file) {
  // Read without waiting: the file manager's main thread asks on every
  // context menu, and a FIFO put in the file's place must not hang it.
  std::string bytes;
  if (shell::readSmallFile(file, kMaxDocumentBytes, bytes) != shell::SmallFileRead::read) {
    return std::nullopt;
  }
  auto document = models::parseJSON(bytes);
  if (!document || document->objectValue() == nullptr) return std::nullopt;
  return std::move(*document->objectValue());
}

// Writes through the engine's safe writer: a reader sees the old content or
// the new, whole, and a writer killed halfway leaves nothing that stays.
std::optional<std::string> writeAtomically(const std::string& file, const std::string& bytes) {
  const auto slash = file.rfind('/');
  if (slash == std::string::npos) return "not an absolute path";
  std::error_code error;
  std::filesystem::create_directories(file.substr(0, slash), error);
  if (error) return error.message();
  auto written = tarvel_core::text::write_atomic(file, bytes, std::nullopt);
  if (!written) return written.error().to_string();
  return std::nullopt;
}

}  // namespace

std::optional<FileURL> readLeftItem(const std::string& file) {
  const auto document = readDocument(file);
  if (!document) return std::nullopt;
  const models::JSONValue* found = document->find(kLeftPath);
  if (found == nullptr || found->stringValue() == nullptr) return std::nullopt;
  const std::string* hex = nullptr;
  if (const models::JSONValue* raw = document->find(kRawPaths)) {
    if (const models::JSONValue* bytes = raw->member(kLeftPath)) hex = bytes->stringValue();
  }
  std::string path = tarvel_core::path_from_stored(*found->stringValue(), hex);
  // Any name the file system can hold; the link's stricter rule is the
  // opener's concern.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return FileURL{std::move(path)};
}

std::optional<std::string> writeLeftItem(const std::string& file, const FileURL& item) {
  // Nothing may leave here: the file manager that runs this would go down.
  try {
    models::JSONObject document = readDocument(file).value_or(models::JSONObject());
    tarvel_core::StoredPathText stored = tarvel_core::stored_path_text(item.path);
    document.set(kLeftPath, models::JSONValue::string(std::move(stored.text)));
    models::JSONValue* raw = document.find(kRawPaths);
    if (raw != nullptr && raw->objectValue() == nullptr) {
      document.erase(kRawPaths);
      raw = nullptr;
    }
    if (stored.hex) {
      if (raw == nullptr) {
        document.set(kRawPaths, models::JSONValue::object());
        raw = document.find(kRawPaths);
      }
      raw->objectValue()->set(kLeftPath, models::JSONValue::string(std::move(*stored.hex)));
    } else if (raw != nullptr) {
      raw->objectValue()->erase(kLeftPath);
      if (raw->objectValue()->empty()) document.erase(kRawPaths);
    }
    const std::string text =
        models::writeJSON(models::JSONValue::object(std::move(document)), {.pretty = true});
    return writeAtomically(file, text + "\n");
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace tarvel::extension
