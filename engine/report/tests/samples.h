// The comparisons the golden documents are made from: small, but with every
// kind of row, both kinds of marks, line-end marks, a character above U+FFFF,
// tabs and characters that need escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/folder/model.h"
#include "engine/folder/tree.h"
#include "engine/report/report.h"
#include "engine/report/tests/support.h"

namespace tarvel_core::report::testing {

// Builds 18 left and 19 right lines. Between them, inserted, deleted, edited and untouched lines
// all occur, and a single edit here can move any row of the documents made from it.
inline TextSource sample_text() {
  TextSource source;
  std::vector<std::string> left = {
      "// Sample file",
      "// second line",
      "#include <stdio.h>",
      "/* Tarvel \"sample\" & friends */",
      "int main(void) {",
      "\tint count = 12;",
      "\tputs(\"start\");",
      "\tprintf(\"%d\\n\", count + 1);",
      "\tputs(\"end\");",
      "\treturn 0;",
      "}",
      "// emoji 😀 marks",
      "alpha",
      "beta",
      "gamma",
      "delta",
      "epsilon",
      "omega",
  };
  std::vector<std::string> right = {
      "// Sample file",
      "// second line",
      "#include <stdio.h>",
      "#include <stdlib.h>",
      "/* Tarvel \"sample\" & friends */",
      "int main(int argc, char **argv) {",
      "\tint count = 13;",
      "\tputs(\"start\");",
      "\tprintf(\"%d items\\n\", total + 2);",
      "\tputs(\"end\");",
      "}",
      "// emoji 😀 Marks",
      "alpha",
      "beta",
      "gamma",
      "delta",
      "epsilon",
      "omega",
      "zeta's <end>",
  };
  // The last left line has no line ending; its right twin has one.
  std::vector<text::Eol> left_eols(left.size(), text::Eol::Lf);
  left_eols.back() = text::Eol::None;
  std::vector<text::Eol> right_eols(right.size(), text::Eol::Lf);
  // Falls on "zeta's <end>", which has no left twin.
  right_eols.back() = text::Eol::None;
  // The ending lists were sized from left.size() and right.size(), so they have to be built before
  // the lines are moved out here.
  source.left = side(std::move(left), std::move(left_eols));
  source.right = side(std::move(right), std::move(right_eols));
  source.rules.compareEol = true;
  // Makes "count = 12" against "count = 13" an unimportant change. The printf row also differs in
  // words, so digits alone do not excuse it.
  source.rules.unimportantRegexes = {"\\d+"};
  return source;
}

// Leaves `kind` at its default, and sets `error` only when a message is given; the error kind is
// then unreadable.
inline folder::model::Entry entry(std::string name, std::uint64_t size, std::int64_t mtime_ns,
                                  std::optional<std::string> error = std::nullopt) {
  folder::model::Entry e;
  e.name = std::move(name);
  e.size = size;
  e.mtimeNs = mtime_ns;
  if (error) e.error = folder::model::EntryError{*error, folder::model::EntryErrorKind::unreadable};
  return e;
}

// Reuses entry() with a fixed size of 4096, then overrides the kind.
inline folder::model::Entry dir_entry(std::string name, std::int64_t mtime_ns) {
  folder::model::Entry e = entry(std::move(name), 4096, mtime_ns);
  e.kind = folder::model::EntryKind::dir;
  return e;
}

// A scanned-looking tree: folders on both sides and on one side, files of
// every status, entry errors, and times before, at and after 1970.
inline folder::model::CompareTree sample_tree() {
  using folder::model::Status;
  namespace m = folder::model;
  constexpr std::int64_t t2023 = 1'700'000'000'123'456'789;  // 2023-11-14 22:13:20 UTC
  m::CompareTree tree = m::new_tree("/left", "/right", 1);
  // Looks the node up by id on each call, so no reference to a node is held while further children
  // are added.
  const auto set = [&tree](m::NodeId id, Status status) { tree.node(id).status = status; };

  // Folders come before their files, because the returned id is the parent the files are added
  // under.
  const m::NodeId docs = m::add_child(tree, m::kRoot, "docs", true, dir_entry("docs", t2023),
                                      dir_entry("docs", t2023));
  set(m::add_child(tree, docs, "guide.md", false, entry("guide.md", 1200, t2023),
                   entry("guide.md", 1200, t2023)),
      Status::same);
  set(m::add_child(tree, docs, "notes <&>.txt", false, entry("notes <&>.txt", 10, t2023 + 5),
                   entry("notes <&>.txt", 12, 0)),
      Status::different);
  set(m::add_child(tree, docs, "spacing.txt", false, entry("spacing.txt", 30, -500'000'000),
                   entry("spacing.txt", 31, -1'000'000'000)),
      Status::unimportant);
  // Its time is 0, exactly the start of 1970, and with no right entry the folder exists on the
  // left only.
  const m::NodeId empty =
      m::add_child(tree, m::kRoot, "empty", true, dir_entry("empty", 0), std::nullopt);
  set(m::add_child(tree, empty, "old.txt", false, entry("old.txt", 7, -6'000'000'000'000'000'000),
                   std::nullopt),
      Status::leftOnly);
  set(m::add_child(tree, m::kRoot, "build.log", false, entry("build.log", 0, 86'399'999'999'999),
                   std::nullopt),
      Status::leftOnly);
  set(m::add_child(tree, m::kRoot, "new \"file\".txt", false, std::nullopt,
                   entry("new \"file\".txt", 9'876'543'210, -86'400'000'000'001)),
      Status::rightOnly);
  set(m::add_child(tree, m::kRoot, "pending.bin", false, entry("pending.bin", 5, t2023),
                   entry("pending.bin", 5, t2023)),
      Status::pending);
  set(m::add_child(tree, m::kRoot, "locked.dat", false,
                   entry("locked.dat", 1, t2023, "locked.dat: Permission denied (os error 13)"),
                   entry("locked.dat", 1, t2023, "it's <unreadable> & gone")),
      Status::error);
  // Has to stay after the last set(): the files have their statuses by now, while the folders were
  // given none above.
  folder::tree::aggregate(tree);
  return tree;
}

inline FolderSource sample_folder() {
  FolderSource source;
  source.tree = sample_tree();
  source.options.include = {"*.txt", "*.md"};
  // Set by hand: nothing here applies the include patterns, and the tree still holds names such as
  // build.log that match neither.
  source.excluded = 3;
  return source;
}

}  // namespace tarvel_core::report::testing
