// The ignore-comments rule as a property over real files of the machine
// (headers, Python's library, shell scripts, scripts and pages, documents):
// random edits add, delete and move comment markers, quotes and line breaks
// and change code; the comparison of a file with its edited copy may call
// nothing important only when the two texts with their comments taken out
// (the highlighting's own comment ranges, under the rules' normalisation)
// are equal line for line, and every line it shows as equal or as an
// unimportant difference keeps the same text on both sides, whether or not
// its bytes are equal. Where a reference tool reads the language (the C
// preprocessor, Python's tokenizer) and takes the edited text without a
// complaint, it must see no change of code either whenever the answer is
// unimportant. The edits are seeded: a failure names the file and the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/highlight.h"
#include "engine/syntax/languages.h"
#include "engine/syntax/tests/reference_support.h"
#include "engine/text/diff.h"
#include "engine/text/masks.h"
#include "engine/text/rules.h"

namespace tarvel_core::syntax {
namespace {

using namespace testing;

constexpr std::size_t kFiles = 6;
constexpr int kEditedCopies = 8;  // per file
// Smaller files than the reference tests take: every copy is highlighted.
constexpr std::uintmax_t kMaxSize = 7'000;
constexpr std::uint32_t kSeed = 20261218;

enum class Reference { none, preprocessor, tokenizer };

// One kind of file: where to find samples and which markers to edit.
struct Kind {
  const char* name;
  std::vector<fs::path> roots;
  std::function<bool(const fs::path&)> wanted;
  std::vector<std::string_view> openers;  // comment openers
  std::vector<std::string_view> closers;  // comment closers
  std::vector<std::string_view> quotes;
  Reference reference = Reference::none;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

std::function<bool(const fs::path&)> extension(std::string_view ext) {
  return [ext](const fs::path& path) { return path.extension() == ext; };
}

// A script whose first line runs a shell.
bool shell_script(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  std::getline(in, first);
  if (!first.starts_with("#!")) return false;
  for (std::string_view shell : {"/sh", "/bash", "env sh", "env bash"}) {
    const std::size_t at = first.find(shell);
    if (at != std::string::npos &&
        (at + shell.size() == first.size() || first[at + shell.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

std::vector<Kind> kinds() {
  const fs::path python = python_library();
  return {
      {"C", {"/usr/include"}, extension(".h"), {"/*", "//"}, {"*/"}, {"\"", "'"},
       Reference::preprocessor},
      {"Python", {python}, extension(".py"), {"#"}, {}, {"\"", "'", "\"\"\""},
       Reference::tokenizer},
      {"Shell", {"/usr/bin"}, shell_script, {"#"}, {}, {"\"", "'"}},
      {"JavaScript", {"/usr/lib/node_modules"}, extension(".js"), {"/*", "//"}, {"*/"},
       {"\"", "'", "`"}},
      {"CSS", {"/usr/share/doc", "/usr/share/qt6"}, extension(".css"), {"/*"}, {"*/"},
       {"\"", "'"}},
      {"HTML", {"/usr/share/doc"}, extension(".html"), {"<!--"}, {"-->"}, {"\"", "'"}},
      {"SQL", {"/usr/share/postgresql"}, extension(".sql"), {"--", "/*"}, {"*/"}, {"'", "\""}},
      {"Markdown", {"/usr/share/doc"}, extension(".md"), {"<!--"}, {"-->"}, {"`", "\""}},
      {"Go", {"/usr/share/doc"}, extension(".go"), {"//", "/*"}, {"*/"}, {"\"", "`"}},
  };
}

// Random edits of one text.
class Editor {
 public:
  Editor(const Kind& kind, std::uint32_t seed) : kind_(kind), random_(seed) {}

  std::string edited(std::string text) {
    const int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits; ++e) edit(text);
    return text;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string_view any_of(const std::vector<std::string_view>& markers) {
    return markers.empty() ? std::string_view{} : markers[pick(markers.size())];
  }

  // Where each marker, quote and line break occurs.
  std::vector<std::pair<std::size_t, std::size_t>> occurrences(const std::string& text) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const auto* list : {&kind_.openers, &kind_.closers, &kind_.quotes}) {
      for (const std::string_view marker : *list) {
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + 1)) {
          found.emplace_back(at, marker.size());
        }
      }
    }
    return found;
  }

  // A place to insert at: next to a marker or at a line's end half the
  // time (where comments and quotes meet code), anywhere otherwise; never
  // inside a character.
  std::size_t place(const std::string& text) {
    std::size_t at = pick(text.size() + 1);
    switch (pick(3)) {
      case 0: {
        const auto found = occurrences(text);
        if (!found.empty()) {
          const auto& [start, len] = found[pick(found.size())];
          at = pick(2) == 0 ? start : start + len;
        }
        break;
      }
      case 1:
        at = std::min(text.find('\n', at), text.size());
        break;
      default:
        break;
    }
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
      --at;
    }
    return at;
  }

  void edit(std::string& text) {
    switch (pick(9)) {
      case 0:
        text.insert(place(text), any_of(kind_.openers));
        break;
      case 1:
        text.insert(place(text), any_of(kind_.closers.empty() ? kind_.openers : kind_.closers));
        break;
      case 2:
        text.insert(place(text), any_of(kind_.quotes));
        break;
      case 3:
      case 4: {  // delete a marker, or move it elsewhere
        const auto found = occurrences(text);
        if (found.empty()) break;
        const auto [start, len] = found[pick(found.size())];
        const std::string marker = text.substr(start, len);
        text.erase(start, len);
        if (pick(2) == 0) text.insert(place(text), marker);
        break;
      }
      case 5:
        text.insert(place(text), "\n");
        break;
      case 6: {  // join a line with the next
        const std::size_t at = text.find('\n', pick(text.size() + 1));
        if (at != std::string::npos) text.erase(at, 1);
        break;
      }
      case 7: {  // change a letter or digit after a comment opener
        const std::string_view opener = any_of(kind_.openers);
        std::vector<std::size_t> found;
        for (std::size_t at = text.find(opener); at != std::string::npos;
             at = text.find(opener, at + 1)) {
          found.push_back(at + opener.size());
        }
        if (found.empty()) break;
        std::size_t at = found[pick(found.size())];
        while (at < text.size() && text[at] != '\n' && !is_alnum(text[at])) ++at;
        if (at < text.size() && is_alnum(text[at])) text[at] = mutated(text[at]);
        break;
      }
      default: {  // change a letter or digit of code or comment
        std::size_t at = pick(text.size() + 1);
        while (at < text.size() && !is_alnum(text[at])) ++at;
        if (at < text.size()) text[at] = mutated(text[at]);
        break;
      }
    }
  }

  const Kind& kind_;
  std::mt19937 random_;
};

text::TextRules comment_rules(bool loose) {
  text::TextRules rules;
  rules.ignoreComments = true;
  if (loose) {
    rules.whitespace = text::Whitespace::ignoreAmount;
    rules.ignoreBlankLines = true;
  }
  return rules;
}

const text::LineMasks kNoMasks;

const text::LineMasks& masks_of(const Side& side) {
  return side.highlights ? side.highlights->comments : kNoMasks;
}

// The text of a side with its comments taken out: the key of every line that
// is not ignorable, in order.
std::vector<std::string> kept_text(const Side& side, const text::Normalizer& normalizer) {
  const text::MaskView view(&masks_of(side));
  std::vector<std::string> kept;
  for (std::uint32_t i = 0; i < side.lines.size(); ++i) {
    if (normalizer.ignorable(side.lines[i], view.at(i))) continue;
    kept.push_back(normalizer.key_masked(side.lines[i], view.at(i)));
  }
  return kept;
}

// Checks the comparison of `base` with `copy` under `rules`; returns whether
// it called the difference unimportant.
bool check(const Side& base, const Side& copy, const text::TextRules& rules,
           const std::string& where) {
  SCOPED_TRACE(where);
  const auto normalizer = text::Normalizer::create(rules);
  EXPECT_TRUE(normalizer.has_value());
  if (!normalizer) return false;
  const auto out = text::diff::diff_impl(std::span<const std::string_view>(base.lines),
                                         std::span<const std::string_view>(copy.lines),
                                         std::nullopt, &masks_of(base), &masks_of(copy), rules,
                                         true);
  EXPECT_TRUE(out.has_value());
  if (!out) return false;
  const text::MaskView left(&masks_of(base));
  const text::MaskView right(&masks_of(copy));
  const auto key = [&](const Side& side, const text::MaskView& view, std::uint32_t line) {
    return normalizer->key_masked(side.lines[line], view.at(line));
  };
  for (const text::diff::DiffBlock& b : out->blocks) {
    if (b.kind == text::diff::BlockKind::same || b.kind == text::diff::BlockKind::unimportant) {
      for (std::uint32_t i = 0; i < b.leftLen; ++i) {
        EXPECT_EQ(key(base, left, b.leftStart + i), key(copy, right, b.rightStart + i))
            << "left line " << b.leftStart + i + 1 << " «" << base.lines[b.leftStart + i]
            << "» shown as equal to right line " << b.rightStart + i + 1 << " «"
            << copy.lines[b.rightStart + i] << "»";
      }
    } else if (!b.important) {
      const bool is_left = b.kind == text::diff::BlockKind::leftOnly;
      const Side& side = is_left ? base : copy;
      const text::MaskView& view = is_left ? left : right;
      const std::uint32_t start = is_left ? b.leftStart : b.rightStart;
      const std::uint32_t len = is_left ? b.leftLen : b.rightLen;
      for (std::uint32_t i = 0; i < len; ++i) {
        EXPECT_TRUE(normalizer->ignorable(side.lines[start + i], view.at(start + i)))
            << "line " << start + i + 1 << " «" << side.lines[start + i]
            << "» set aside though it holds code";
      }
    }
  }
  const bool unimportant = out->stats.importantSections == 0;
  EXPECT_EQ(unimportant, kept_text(base, *normalizer) == kept_text(copy, *normalizer))
      << "important sections: " << out->stats.importantSections;
  return unimportant;
}

// The text without white space: what the preprocessor keeps is compared
// so, since a comment taken out leaves a space behind.
std::string without_space(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      out.push_back(c);
    }
  }
  return out;
}

class CommentEditProperty : public ::testing::TestWithParam<Kind> {};

TEST_P(CommentEditProperty, NothingImportantOnlyWhereTheCodeIsTheSame) {
  const Kind& kind = GetParam();
  if (kind.reference == Reference::preprocessor && !have("gcc")) GTEST_SKIP() << "no gcc";
  if (kind.reference == Reference::tokenizer && !have("python3")) GTEST_SKIP() << "no python3";
  std::vector<fs::path> files;
  for (const fs::path& root : kind.roots) {
    if (root.empty() || files.size() >= kFiles) continue;
    std::vector<std::string_view> markers(kind.openers.begin(), kind.openers.end());
    for (const fs::path& file :
         sample_files(root, kind.wanted, markers, kFiles - files.size(), kMaxSize)) {
      files.push_back(file);
    }
  }
  if (files.empty()) GTEST_SKIP() << "no " << kind.name << " files on this machine";
  const ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());

  int unimportant = 0;
  int important = 0;
  int judged = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string text = read(files[f]);
    const Language* language =
        languages::detect(files[f].filename().string(), std::string_view(text).substr(0, 4000));
    ASSERT_NE(language, nullptr) << files[f];
    const Side base(*language, text);
    ASSERT_TRUE(base.highlights) << files[f];
    const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(f);
    Editor editor(kind, seed);
    std::vector<std::string> quiet;  // copies called unimportant
    for (int n = 0; n < kEditedCopies; ++n) {
      std::string copy_text = editor.edited(text);
      const Side copy(*language, copy_text);
      const std::string where =
          files[f].string() + ", seed " + std::to_string(seed) + ", copy " + std::to_string(n);
      const bool exact = check(base, copy, comment_rules(false), where);
      const bool loose = check(base, copy, comment_rules(true), where);
      ++(exact ? unimportant : important);
      if ((exact || loose) && copy_text != text) quiet.push_back(std::move(copy_text));
    }
    if (quiet.empty()) continue;
    switch (kind.reference) {
      case Reference::none:
        break;
      case Reference::preprocessor: {
        const auto reference = preprocessed(dir.path(), text, *language, "-P -Werror");
        if (!reference) break;
        for (const std::string& copy_text : quiet) {
          const auto copy = preprocessed(dir.path(), copy_text, *language, "-P -Werror");
          if (!copy) continue;  // a text it complains about is not judged
          ++judged;
          EXPECT_EQ(without_space(*copy), without_space(*reference))
              << files[f] << ", seed " << seed << ": the preprocessor sees other code in\n"
              << copy_text;
        }
        break;
      }
      case Reference::tokenizer: {
        const auto verdicts = tokenizer_verdicts(dir.path(), files[f], quiet);
        if (!verdicts) break;
        for (std::size_t i = 0; i < quiet.size(); ++i) {
          if ((*verdicts)[i] == "skip") continue;
          ++judged;
          EXPECT_EQ((*verdicts)[i], "same")
              << files[f] << ", seed " << seed << ": the tokenizer sees other code in\n"
              << quiet[i];
        }
        break;
      }
    }
  }
  // Both answers occur, and the reference judged some of the quiet copies.
  EXPECT_GT(unimportant, 0);
  EXPECT_GT(important, 0);
  if (kind.reference != Reference::none) {
    EXPECT_GT(judged, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CommentEditProperty, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarvel_core::syntax
