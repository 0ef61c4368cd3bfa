// Which listed items take part in a folder comparison: the compiled include
// and exclude patterns and the admission rule applied to every item a
// listing reads. Built once per scan or refresh; immutable afterwards and
// read by any number of threads at once without locking.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/folder/model.h"

namespace re2 {
class RE2;
}

namespace tarvel_core::folder::filter {

// What compiling reads of one pattern string: the string without the white
// space (Unicode White_Space) at either end. A pattern that must match
// white space there puts it in a bracket class, as in "[ ]notes.txt".
std::string_view trimmed_pattern(std::string_view pattern) noexcept;

// One compiled pattern list, split into four sets by what a pattern is
// tested against. Each set is one compiled expression set, so an item is
// tested against a whole set in one call.
//
// A pattern with no "/" is a name pattern; one that ended in "/" (removed)
// is folder-only; one that began with "/" (removed) or holds a "/" inside is
// a path pattern, matched against the whole relative path. Matching is
// case-insensitive for ASCII letters only, on NFC text.
class Patterns {
 public:
  // Compiles a list; strings that are empty or white space, "/" and "//"
  // are skipped. The first string that does not compile fails the call with
  // InvalidPattern { the string exactly as given, the fault's description }.
  static Result<Patterns> create(const std::vector<std::string>& patterns);

  Patterns();
  ~Patterns();
  Patterns(Patterns&&) noexcept;
  Patterns& operator=(Patterns&&) noexcept;
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  // Whether the item (its relative path, its name, whether it is a folder)
  // matches the list; always false when no pattern was usable.
  bool matches(std::string_view relPath, std::string_view name, bool isDir) const;
  // True when no string of the list was usable.
  bool empty() const { return empty_; }

 private:
  struct Set;
  enum Which { kName, kDirName, kPath, kDirPath, kCount };
  std::unique_ptr<Set> sets_[kCount];
  bool empty_ = true;
};

// The exclude and include lists and the hidden-item choice of the options.
class Filter {
 public:
  // Compiles `exclude`, then `include`; the first failure is returned.
  static Result<Filter> create(const model::FolderOptions& options);

  // The admission rule for one listed item, in this order: a hidden name
  // (first character ".") is refused unless hidden items are shown; an item
  // matching an exclude pattern is refused; an item that is not a folder is
  // refused when include patterns are given and none matches. `isDir` is set
  // for a folder, or a link to a folder that is followed.
  bool admits(std::string_view name, std::string_view relPath, bool isDir) const;

  const Patterns& exclude() const { return exclude_; }
  const Patterns& include() const { return include_; }
  bool show_hidden() const { return showHidden_; }

 private:
  Patterns exclude_;
  Patterns include_;
  bool showHidden_ = true;
};

}  // namespace tarvel_core::folder::filter
