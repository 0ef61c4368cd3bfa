/*
 * Compiles include and exclude globs and decides which items pass. Each usable pattern is trimmed,
 * sorted by its slashes into one of four RE2 sets, normalised and translated; a set is compiled
 * once after its last pattern. Matching normalises the item's path and name in the same way before
 * asking the sets. The filter then combines both lists with the rule for hidden names.
 */
#include "engine/folder/filter.h"

#include <utility>

#include <re2/re2.h>
#include <re2/set.h>

#include "engine/folder/detail/glob.h"
#include "engine/folder/detail/unicode.h"

namespace tarvel_core::folder::filter {

std::string_view trimmed_pattern(std::string_view pattern) noexcept {
  return detail::trim_white_space(pattern);
}

struct Patterns::Set {
  static RE2::Options options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingUTF8);
    o.set_case_sensitive(true);  // ASCII folding is written into the expressions
    o.set_dot_nl(true);          // names may hold newlines
    o.set_log_errors(false);
    return o;
  }

  // Anchoring at both ends makes a pattern cover the whole text, so "*.c" does not match "a.cpp".
  Set() : set(options(), RE2::ANCHOR_BOTH) {}

  RE2::Set set;
  int count = 0;
};

Patterns::Patterns() = default;
Patterns::~Patterns() = default;
Patterns::Patterns(Patterns&&) noexcept = default;
Patterns& Patterns::operator=(Patterns&&) noexcept = default;

Result<Patterns> Patterns::create(const std::vector<std::string>& patterns) {
  Patterns out;
  for (int k = 0; k < kCount; ++k) out.sets_[k] = std::make_unique<Set>();
  for (const std::string& original : patterns) {
    std::string_view text = trimmed_pattern(original);
    if (text.empty()) continue;
    bool dir_only = false;
    // Slashes at the ends pick the set and are then removed: "build/" goes to kDirName as "build",
    // "/build/" to kDirPath as "build", and "/a.c" to kPath as "a.c".
    if (text.back() == '/') {
      if (text == "/") continue;
      text.remove_suffix(1);
      dir_only = true;
    }
    bool is_path;
    if (text.front() == '/') {
      // Reached for "//", whose last slash was removed above; stripping this one would leave an
      // empty pattern.
      if (text == "/") continue;
      text.remove_prefix(1);
      is_path = true;
    } else {
      is_path = text.find('/') != std::string_view::npos;
    }
    // Composed and decomposed spellings of an accented letter differ in bytes, so pattern and item
    // must share one form to match.
    const std::string normalised = detail::to_nfc(text);
    auto re = detail::glob_to_regex(normalised);
    if (!re) return std::unexpected(EngineError::invalid_pattern(original, re.error()));
    const Which which = is_path ? (dir_only ? kDirPath : kPath) : (dir_only ? kDirName : kName);
    std::string error;
    // Add returns a negative index for an expression RE2 rejects.
    if (out.sets_[which]->set.Add(*re, &error) < 0) {
      return std::unexpected(EngineError::invalid_pattern(original, error));
    }
    ++out.sets_[which]->count;
    out.empty_ = false;
  }
  for (int k = 0; k < kCount; ++k) {
    if (out.sets_[k]->count == 0) {
      // A null pointer marks an unused set, which matches() counts as no hit; the others must be
      // compiled before Match may be called.
      out.sets_[k].reset();
    } else if (!out.sets_[k]->set.Compile()) {
      // Only an expression set too large for the matcher's memory budget.
      return std::unexpected(EngineError::invalid_pattern(
          patterns.empty() ? std::string() : patterns.front(), "pattern set too large"));
    }
  }
  return out;
}

bool Patterns::matches(std::string_view relPath, std::string_view name, bool isDir) const {
  if (empty_) return false;
  // The views below may point into these buffers, so they live until the last test.
  std::string path_buffer, name_buffer;
  const std::string_view path_nfc = detail::nfc(relPath, path_buffer);
  const std::string_view name_nfc = detail::nfc(name, name_buffer);
  const auto hit = [&](Which which, std::string_view text) {
    // Passing no result vector asks only whether something matched, not which pattern.
    return sets_[which] != nullptr && sets_[which]->set.Match(text, nullptr);
  };
  if (hit(kName, name_nfc) || hit(kPath, path_nfc)) return true;
  return isDir && (hit(kDirName, name_nfc) || hit(kDirPath, path_nfc));
}

Result<Filter> Filter::create(const model::FolderOptions& options) {
  auto exclude = Patterns::create(options.exclude);
  if (!exclude) return std::unexpected(std::move(exclude.error()));
  auto include = Patterns::create(options.include);
  if (!include) return std::unexpected(std::move(include.error()));
  Filter f;
  f.exclude_ = std::move(*exclude);
  f.include_ = std::move(*include);
  f.showHidden_ = options.showHidden;
  return f;
}

bool Filter::admits(std::string_view name, std::string_view relPath, bool isDir) const {
  if (!showHidden_ && !name.empty() && name.front() == '.') return false;
  if (exclude_.matches(relPath, name, isDir)) return false;
  // Folders are not held to the include list: with "*.c" included, a folder "src" is still
  // admitted while "a.txt" is refused.
  if (!isDir && !include_.empty() && !include_.matches(relPath, name, false)) return false;
  return true;
}

}  // namespace tarvel_core::folder::filter
