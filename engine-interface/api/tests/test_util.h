// Small helpers shared by the interface tests: a scratch folder and files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine-interface/api/records.h"

namespace tarvel::api::testing {

// Makes a new folder and removes it with its content at the end of its scope. Copying is off
// because the first copy to go would delete the files of the other.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-api-XXXXXX").string();
    // mkdtemp writes the final name over the six X's, so the pattern must be a writable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all does not throw on a file system error, which a destructor must
    // not let out.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name, std::string_view content) const {
    const std::string path = (path_ / name).string();
    // Binary mode keeps the bytes as given, and the temporary stream closes before the path is
    // returned.
    std::ofstream(path, std::ios::binary).write(content.data(),
                                                static_cast<std::streamsize>(content.size()));
    return path;
  }
  std::string path(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string to_string(const Bytes& bytes) { return std::string(bytes.view()); }

}  // namespace tarvel::api::testing
