// The ignore-comments rule against reference tools that know where comments
// are: the C preprocessor (comments stripped, directives kept) for the
// headers of this machine, and Python's own tokenizer for its library.
// Mutants of real files change one letter or digit near comment and string
// markers; where the reference tool sees no change the mutant changes only a
// comment and must be unimportant, anywhere else it changes code and must be
// important. The files are read where they lie at run time; a machine
// without the tool or the files skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"
#include "engine/syntax/tests/reference_support.h"
#include "engine/text/diff.h"
#include "engine/text/rules.h"

namespace tarvel_core::syntax {
namespace {

using namespace testing;

constexpr std::size_t kFiles = 10;  // files per reference tool
constexpr std::size_t kMutantsPerFile = 6;

// Up to `count` offsets of letters and digits next to the markers, half of
// them from lines that hold both a quote and a comment marker, spread over
// the file; none on lines `skip_line` refuses.
std::vector<std::size_t> mutation_points(const std::string& text,
                                         std::span<const std::string_view> markers,
                                         std::span<const std::string_view> comment_markers,
                                         bool (*skip_line)(std::string_view)) {
  std::vector<std::size_t> mixed;
  std::vector<std::size_t> plain;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string_view line(text.data() + line_start, line_end - line_start);
    const bool quoted =
        line.find('"') != std::string_view::npos || line.find('\'') != std::string_view::npos;
    const bool commented = std::any_of(comment_markers.begin(), comment_markers.end(),
                                       [&](std::string_view m) { return line.contains(m); });
    if (!skip_line(line)) {
      for (const std::string_view marker : markers) {
        for (std::size_t at = line.find(marker); at != std::string_view::npos;
             at = line.find(marker, at + 1)) {
          // The letter or digit after the marker and the one before it.
          std::size_t after = at + marker.size();
          while (after < line.size() && !is_alnum(line[after])) ++after;
          std::size_t before = at;
          while (before > 0 && !is_alnum(line[before - 1])) --before;
          auto& into = quoted && commented ? mixed : plain;
          if (after < line.size()) into.push_back(line_start + after);
          if (before > 0) into.push_back(line_start + before - 1);
        }
      }
    }
    line_start = line_end + 1;
  }
  const auto spread = [](std::vector<std::size_t> points, std::size_t count) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<std::size_t> chosen;
    if (points.empty()) return chosen;
    for (std::size_t i = 0; i < count && i < points.size(); ++i) {
      chosen.push_back(points[i * points.size() / std::min(count, points.size())]);
    }
    return chosen;
  };
  std::vector<std::size_t> chosen = spread(mixed, kMutantsPerFile / 2);
  for (std::size_t p : spread(plain, kMutantsPerFile - chosen.size())) chosen.push_back(p);
  return chosen;
}

// Whether the mutant differs from the base in a way that counts under the
// rule.
bool important(const Language& language, const Side& base, const std::string& mutant) {
  const Side other(language, mutant);
  const auto& left = base.lines;
  const auto& right = other.lines;
  const auto& left_highlights = base.highlights;
  const auto& right_highlights = other.highlights;
  EXPECT_TRUE(left_highlights && right_highlights);
  const text::LineMasks none;
  text::TextRules rules;
  rules.ignoreComments = true;
  const auto out = text::diff::diff_impl(
      std::span<const std::string_view>(left), std::span<const std::string_view>(right),
      std::nullopt, left_highlights ? &left_highlights->comments : &none,
      right_highlights ? &right_highlights->comments : &none, rules, false);
  EXPECT_TRUE(out.has_value());
  return out && out->stats.importantSections > 0;
}

struct Tally {
  int comments = 0;
  int code = 0;
};

bool pragma_once(std::string_view line) {
  return line.find("pragma") != std::string_view::npos &&
         line.find("once") != std::string_view::npos;
}
bool no_line(std::string_view) { return false; }

TEST(CommentReference, CHeadersAgainstThePreprocessor) {
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  static constexpr std::string_view kExts[] = {".h"};
  static constexpr std::string_view kComments[] = {"/*", "//"};
  static constexpr std::string_view kMarkers[] = {"/*", "//", "\"", "'", "*/"};
  const auto files = sample_files("/usr/include", kExts, kComments, kFiles);
  if (files.empty()) GTEST_SKIP() << "no headers";
  const ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto stripped = [&](const std::string& text, const Language& language) {
    return preprocessed(dir.path(), text, language, "-w");
  };
  Tally tally;
  const auto check = [&](const fs::path& file, const std::string& text,
                         std::vector<std::size_t> points) {
    const Language* language = languages::detect(file.filename().string(), text.substr(0, 4000));
    ASSERT_NE(language, nullptr) << file;
    const auto reference = stripped(text, *language);
    if (!reference) return;
    const Side base(*language, text);
    for (const std::size_t at : points) {
      std::string mutant = text;
      mutant[at] = mutated(mutant[at]);
      const auto reference_mutant = stripped(mutant, *language);
      if (!reference_mutant) continue;
      const bool code = *reference_mutant != *reference;
      ++(code ? tally.code : tally.comments);
      const std::size_t line = text.rfind('\n', at) + 1;
      EXPECT_EQ(important(*language, base, mutant), code)
          << file << " at byte " << at << ": " << text.substr(line, text.find('\n', at) - line);
    }
  };
  for (const fs::path& file : files) {
    const std::string text = read(file);
    check(file, text, mutation_points(text, kMarkers, kComments, &pragma_once));
    // The file with a macro whose string holds a comment opener, after the
    // first directive that code follows: the preprocessor reads no comment
    // there, so what follows up to the next comment closer is code (the
    // first letter or digit of each line there is a mutation point).
    static constexpr std::string_view kSeed = "#define TARVEL_SEEDED \"/var/log/*.log\"\n";
    std::string seeded;
    std::vector<std::size_t> points;
    for (std::size_t directive = text.starts_with("#") ? 0 : text.find("\n#");
         directive != std::string::npos && points.size() < 2;
         directive = text.find("\n#", directive + 1)) {
      const std::size_t next = text.find('\n', directive + 1);
      if (next == std::string::npos) break;
      const std::string_view line(text.data() + directive, next - directive);
      const std::size_t last = line.find_last_not_of(" \t\r");
      if (last != std::string_view::npos && line[last] == '\\') continue;  // continued
      seeded = text;
      seeded.insert(next + 1, kSeed);
      const std::size_t from = next + 1 + kSeed.size();
      const std::size_t closer = std::min(seeded.find("*/", from), seeded.size());
      points.clear();
      for (std::size_t at = from; at < closer && points.size() < kMutantsPerFile; ++at) {
        if (!is_alnum(seeded[at])) continue;
        points.push_back(at);
        at = seeded.find('\n', at);  // one a line
        if (at == std::string::npos) break;
      }
    }
    if (points.size() < 2) continue;
    check(file, seeded, std::move(points));
  }
  EXPECT_GT(tally.comments, 0);
  EXPECT_GT(tally.code, 0);
}

TEST(CommentReference, PythonLibraryAgainstItsTokenizer) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  const fs::path root = python_library();
  if (root.empty()) GTEST_SKIP() << "no Python library";
  static constexpr std::string_view kExts[] = {".py"};
  static constexpr std::string_view kComments[] = {"#"};
  static constexpr std::string_view kMarkers[] = {"#", "\"", "'"};
  const auto files = sample_files(root, kExts, kComments, kFiles);
  if (files.empty()) GTEST_SKIP() << "no Python files";
  const ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Language* python = languages::by_id("python");
  ASSERT_NE(python, nullptr);
  Tally tally;
  for (const fs::path& file : files) {
    const std::string text = read(file);
    const Side base(*python, text);
    std::vector<std::string> mutants;
    for (const std::size_t at : mutation_points(text, kMarkers, kComments, &no_line)) {
      std::string mutant = text;
      mutant[at] = mutated(mutant[at]);
      mutants.push_back(std::move(mutant));
    }
    const auto verdicts = tokenizer_verdicts(dir.path(), file, mutants);
    if (!verdicts) continue;
    for (std::size_t i = 0; i < mutants.size(); ++i) {
      if ((*verdicts)[i] == "skip") continue;
      const bool code = (*verdicts)[i] == "code";
      ++(code ? tally.code : tally.comments);
      EXPECT_EQ(important(*python, base, mutants[i]), code) << file << " mutant " << i;
    }
  }
  EXPECT_GT(tally.comments, 0);
  EXPECT_GT(tally.code, 0);
}

}  // namespace
}  // namespace tarvel_core::syntax
