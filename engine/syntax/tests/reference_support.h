// What the tests of the ignore-comments rule on real files of the machine
// share: reading and writing files, running the reference tools (the C
// preprocessor and Python's tokenizer), picking sample files and
// highlighting one side.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"

namespace tarvel_core::syntax::testing {

namespace fs = std::filesystem;

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a shell command; its standard output, or nothing when it fails.
inline std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    out.append(buffer.data(), n);
  }
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text.data() + start, end - start);
    start = end + 1;
  }
  return lines;
}

inline bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Another letter or digit of the same kind.
inline char mutated(char c) {
  if (c == 'z') return 'a';
  if (c == 'Z') return 'A';
  if (c == '9') return '0';
  return static_cast<char>(c + 1);
}

// One side of a comparison: its lines and their highlights.
struct Side {
  std::vector<std::string_view> lines;
  std::shared_ptr<const Highlights> highlights;
  Side(const Language& language, const std::string& text)
      : lines(lines_of(text)), highlights(run_highlight(language, lines)) {}
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-reference-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline constexpr std::uintmax_t kMinSampleSize = 1'500;
inline constexpr std::uintmax_t kMaxSampleSize = 12'000;

// Files under `root` that `wanted` takes, of a middling size (at most
// `max_size` bytes), that hold both a quote and one of the markers, none of
// them binary: `count` of them spread over the sorted list.
inline std::vector<fs::path> sample_files(const fs::path& root,
                                          const std::function<bool(const fs::path&)>& wanted,
                                          std::span<const std::string_view> comment_markers,
                                          std::size_t count,
                                          std::uintmax_t max_size = kMaxSampleSize) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto size = it->file_size(ec);
    if (ec || size < kMinSampleSize || size > max_size) continue;
    if (!wanted(it->path())) continue;
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> chosen;
  for (std::size_t i = 0; i < found.size() && chosen.size() < count;
       i += 1 + found.size() / (count * 4)) {
    const std::string text = read(found[i]);
    const bool quoted = text.find('"') != std::string::npos;
    const bool commented = std::any_of(comment_markers.begin(), comment_markers.end(),
                                       [&](std::string_view m) { return text.contains(m); });
    if (quoted && commented && text.find('\0') == std::string::npos) chosen.push_back(found[i]);
  }
  return chosen;
}

// The same for files with one of the extensions.
inline std::vector<fs::path> sample_files(const fs::path& root,
                                          std::span<const std::string_view> exts,
                                          std::span<const std::string_view> comment_markers,
                                          std::size_t count) {
  const auto by_extension = [exts](const fs::path& path) {
    const std::string ext = path.extension().string();
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
  };
  return sample_files(root, by_extension, comment_markers, count);
}

// The newest Python library folder (/usr/lib/python3.N), or empty.
inline fs::path python_library() {
  fs::path root;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("python3.") && (root.empty() || name > root.filename().string())) {
      root = entry.path();
    }
  }
  return root;
}

// The gcc language name of a C-family language of the table.
inline const char* gcc_language(const Language& language) {
  if (language.id == "cpp") return "c++";
  if (language.id == "objc") return "objective-c";
  return "c";
}

// What the C preprocessor keeps of `text` when it takes the comments out
// (directives kept, nothing expanded), run with the further `flags`, or
// nothing when it fails.
inline std::optional<std::string> preprocessed(const fs::path& dir, const std::string& text,
                                               const Language& language, const char* flags) {
  write(dir / "t.h", text);
  return output_of(std::string("gcc -fpreprocessed -dD -E ") + flags + " -x " +
                   gcc_language(language) + " " + (dir / "t.h").string() + " 2>/dev/null");
}

// Python's own tokenizer as a judge: for each of `others`, "same" when its
// tokens other than comments and non-logical line breaks are those of
// `base`, "code" when not, "skip" when it does not tokenize; one answer a
// line, in order. Nothing when the judge cannot run.
inline std::optional<std::vector<std::string>> tokenizer_verdicts(
    const fs::path& dir, const fs::path& base, std::span<const std::string> others) {
  write(dir / "judge.py",
        "import io, sys, tokenize\n"
        "def toks(path):\n"
        "    with open(path, 'rb') as f:\n"
        "        return [(t.type, t.string) for t in tokenize.tokenize(f.readline)\n"
        "                if t.type not in (tokenize.COMMENT, tokenize.NL)]\n"
        "base = toks(sys.argv[1])\n"
        "for p in sys.argv[2:]:\n"
        "    try:\n"
        "        print('same' if toks(p) == base else 'code')\n"
        "    except Exception:\n"
        "        print('skip')\n");
  std::string command = "python3 " + (dir / "judge.py").string() + " " + base.string();
  for (std::size_t i = 0; i < others.size(); ++i) {
    const fs::path path = dir / ("m" + std::to_string(i) + ".py");
    write(path, others[i]);
    command += " " + path.string();
  }
  const auto out = output_of(command + " 2>/dev/null");
  if (!out) return std::nullopt;
  std::vector<std::string> verdicts;
  std::istringstream lines(*out);
  for (std::string verdict; std::getline(lines, verdict);) verdicts.push_back(verdict);
  if (verdicts.size() != others.size()) return std::nullopt;
  return verdicts;
}

}  // namespace tarvel_core::syntax::testing
