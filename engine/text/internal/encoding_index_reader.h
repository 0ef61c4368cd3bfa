// Reads the index tables of the WHATWG Encoding Standard as one JavaScript
// file holds them ("name":[cp,null,...] or nested pairs), for the tool that
// derives the table corrections and for the tests that check the tables.
#pragma once

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel_core::text::encoding::internal {

class WhatwgIndexFile {
 public:
  static std::optional<WhatwgIndexFile> open(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    WhatwgIndexFile f;
    f.source_ = ss.str();
    return f;
  }

  // The numbers of index `name` in order, nested arrays flattened; null is -1.
  // Empty when the file has no such index.
  std::vector<long> numbers(const std::string& name) const {
    std::vector<long> out;
    const std::string key = "\"" + name + "\":[";
    std::size_t p = source_.find(key);
    if (p == std::string::npos) return out;
    p += key.size();
    int depth = 1;
    while (p < source_.size() && depth > 0) {
      const char c = source_[p];
      if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == 'n') {
        out.push_back(-1);
        p += 4;
        continue;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        char* end = nullptr;
        out.push_back(std::strtol(source_.c_str() + p, &end, 10));
        p = static_cast<std::size_t>(end - source_.c_str());
        continue;
      }
      ++p;
    }
    return out;
  }

  // The code point of gb18030 four-byte pointer `pointer` below U+10000 from
  // the ranges index (pairs of pointer and code point), or -1.
  static long gb18030_range_code_point(const std::vector<long>& ranges, long pointer) {
    if (pointer == 7457) return 0xE7C7;
    if (pointer > 39419) return -1;
    long offset = 0, cp = 0;
    for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
      if (ranges[i] > pointer) break;
      offset = ranges[i];
      cp = ranges[i + 1];
    }
    return cp + pointer - offset;
  }

 private:
  std::string source_;
};

}  // namespace tarvel_core::text::encoding::internal
