/*
 * Tests by kind whether a path may be read, and repeats that test over a stored pair whose order
 * can change between reads.
 */
#include "app/engine-client/readable_files.h"

#include <utility>

#include "app/shell/shared/regular_file.h"

namespace tarvel::client {

api::EngineError notRegularFileError(const std::string& path) {
  return api::EngineError{api::EngineError::Io{path, "不是普通文件或文件夹"}};
}

api::Result<void> checkReadable(const std::string& path) {
  const std::expected<shell::ReadableKind, int> kind = shell::readableKind(path);
  if (kind && *kind == shell::ReadableKind::other) {
    return std::unexpected(notRegularFileError(path));
  }
  return {};
}

ComparedPaths::ComparedPaths(std::string left, std::string right)
    : paths_{std::move(left), std::move(right)} {}

api::Result<void> ComparedPaths::checkReadable() const {
  // Copied under the lock and checked after its release, so a slow file system does not hold up
  // swap(); a swap made meanwhile counts from the next call.
  std::array<std::string, 2> paths;
  {
    std::lock_guard guard(lock_);
    paths = paths_;
  }
  for (const std::string& path : paths) {
    // Qualified because the member of the same name hides the free function.
    if (auto readable = client::checkReadable(path); !readable) return readable;
  }
  return {};
}

void ComparedPaths::swap() {
  std::lock_guard guard(lock_);
  std::swap(paths_[0], paths_[1]);
}

}  // namespace tarvel::client
