/*
 * Exercises the folder compare tree and the code that reads it. Small helpers build trees in
 * memory and set file statuses by hand, so nothing on disk is compared. A typical tree test then
 * calls aggregate, which derives folder statuses and counts from the files, and checks lookups,
 * filters or attachment on the result. The cache tests take results from an old tree and restore
 * them into a freshly built one, with a queue holding the nodes still to be compared. A last test
 * covers the optional-like box type on its own.
 */
#include "engine/folder/tree.h"

#include <gtest/gtest.h>

#include "engine/folder/model.h"

namespace tarvel_core::folder::tree {
namespace {

using model::add_child;
using model::Counts;
using model::Entry;
using model::EntryKind;
using model::Side;
using model::Status;

// Size and time default to 1, so two entries made from the same name carry equal metadata; tests
// that care about change detection pass their own values.
Entry file(const std::string& name, std::uint64_t size = 1, std::int64_t mtime = 1) {
  Entry e;
  e.name = name;
  e.kind = EntryKind::file;
  e.size = size;
  e.mtimeNs = mtime;
  return e;
}
Entry folder(const std::string& name) {
  Entry e;
  e.name = name;
  e.kind = EntryKind::dir;
  return e;
}

// Adds a file pair or one-sided file with a status.
NodeId add_file(CompareTree& t, NodeId parent, const std::string& name, Status s,
                bool left = true, bool right = true) {
  // The false marks a file, where add_folder passes true. A nullopt side means the item is absent
  // there.
  const NodeId id = add_child(t, parent, name, false, left ? std::optional(file(name)) : std::nullopt,
                              right ? std::optional(file(name)) : std::nullopt);
  // The status is set directly because no comparison runs here; aggregate later reads it when it
  // works out the parent folders.
  t.node(id).status = s;
  return id;
}
// No status is set here: a folder's status is a derived value and is meaningful to check only
// after aggregate has run.
NodeId add_folder(CompareTree& t, NodeId parent, const std::string& name, bool left = true,
                  bool right = true) {
  return add_child(t, parent, name, true, left ? std::optional(folder(name)) : std::nullopt,
                   right ? std::optional(folder(name)) : std::nullopt);
}

// Node 0 is the root. It has an empty relative path and is left out of its own descendants.
TEST(FolderTree, OnlyRoot) {
  CompareTree t = model::new_tree("/l", "/r", 7);
  EXPECT_TRUE(model::descendants(t, 0).empty());
  EXPECT_EQ(model::rel_path(t, 0), "");
  // Empty segments are skipped, so a path made of nothing but slashes resolves to the root just as
  // the empty path does.
  for (const char* p : {"", "/", "//"}) EXPECT_EQ(find(t, p), std::optional<NodeId>(0)) << p;
  aggregate(t);
  EXPECT_EQ(t.node(0).status, Status::same);
  // A folder whose status is same counts itself, which is why a tree with no children still
  // reports one same folder.
  EXPECT_EQ(t.node(0).counts, (Counts{.sameFolders = 1}));
}

TEST(FolderTree, PathsAndFind) {
  // The right root ends in a slash on purpose: the joined path checked below must be /r/README,
  // without a doubled slash.
  CompareTree t = model::new_tree("/l", "/r/", 1);
  // Root holds a file x and a folder x; the folder holds y.
  const NodeId xfile = add_file(t, 0, "x", Status::same);
  const NodeId xdir = add_folder(t, 0, "x");
  const NodeId y = add_file(t, xdir, "y", Status::same);
  // The file x was added first and also matches the first segment, but it has no children. The
  // lookup must go on to the folder x to reach y.
  EXPECT_EQ(find(t, "x/y"), std::optional(y));
  EXPECT_EQ(find(t, "x"), std::optional(xfile));  // last segment: first match
  EXPECT_EQ(find(t, "/x//y/"), std::optional(y));
  EXPECT_EQ(find(t, "x/z"), std::nullopt);
  EXPECT_EQ(find(t, "x/y/z"), std::nullopt);

  // A pair spelled differently on each side.
  const NodeId readme = add_child(t, 0, "readme", false, file("Readme"), file("README"));
  // When the sides spell the name differently, the relative path takes the left spelling, while
  // find accepts either one.
  EXPECT_EQ(model::rel_path(t, readme), "Readme");
  EXPECT_EQ(find(t, "README"), std::optional(readme));
  EXPECT_EQ(find(t, "Readme"), std::optional(readme));
  EXPECT_EQ(model::path(t, readme, Side::right), "/r/README");
  EXPECT_EQ(model::path(t, readme, Side::left), "/l/Readme");

  // A right-only b/c.txt: its left path names where it would go.
  const NodeId b = add_folder(t, 0, "b", false, true);
  const NodeId c = add_file(t, b, "c.txt", Status::rightOnly, false, true);
  // The left side has neither b nor c.txt, so both segments fall back on the names from the right.
  EXPECT_EQ(model::path(t, c, Side::left), "/l/b/c.txt");
  EXPECT_EQ(model::side_rel_path(t, c, Side::left), "b/c.txt");
  EXPECT_EQ(model::side_rel_path(t, c, Side::right), "b/c.txt");
  // The chain runs from the topmost folder down to the node itself and leaves out the root.
  EXPECT_EQ(model::chain(t, c), (std::vector<NodeId>{b, c}));
  // The order is depth first with parents before children: y follows its folder xdir and comes
  // before readme, a later child of the root.
  EXPECT_EQ(model::descendants(t, 0), (std::vector<NodeId>{xfile, xdir, y, readme, b, c}));
}

// An entry has a shown name, in which a byte that is not UTF-8 appears as a written escape, and a
// raw name with the actual bytes. Paths that reach the disk must use the raw one, or they would
// name a different file.
TEST(FolderTree, PathsUseTheNameBytesOnDisk) {
  CompareTree t = model::new_tree("/l", "/r", 1);
  Entry d = folder("d\\xFE");
  d.rawName = "d\xFE";
  const NodeId top = add_child(t, 0, "d\xFE", true, d, std::nullopt);
  Entry e = file("a\\xFF");
  e.rawName = "a\xFF";
  const NodeId id = add_child(t, top, "a\xFF", false, e, std::nullopt);
  // A name that shows the same, made of valid UTF-8.
  const NodeId lookalike = add_child(t, top, "a\\xFF", false, file("a\\xFF"), std::nullopt);
  EXPECT_EQ(model::path(t, id, Side::left), "/l/d\xFE/a\xFF");
  // The right side has no entry, so its path borrows the raw bytes of the left names.
  EXPECT_EQ(model::path(t, id, Side::right), "/r/d\xFE/a\xFF");
  EXPECT_EQ(model::rel_path(t, id), "d\xFE/a\xFF");
  EXPECT_EQ(model::rel_path(t, lookalike), "d\xFE/a\\xFF");
  // Unlike rel_path, side_rel_path gives the shown form, so its result must not be passed to find
  // as a key.
  EXPECT_EQ(model::side_rel_path(t, id, Side::left), "d\\xFE/a\\xFF");
  EXPECT_EQ(tree::find(t, "d\xFE/a\xFF"), id);
  EXPECT_EQ(tree::find(t, "d\xFE/a\\xFF"), lookalike);
  EXPECT_EQ(tree::find(t, "d\\xFE/a\\xFF"), std::nullopt);  // the shown form names nothing
}

// Each folder isolates one rule for combining statuses, and the root then sums them all. The
// checks fix this precedence: different wins over error, error over pending, and unimportant over
// same.
TEST(FolderTree, AggregationTable) {
  CompareTree t = model::new_tree("/l", "/r", 1);
  // d1: a left-only and a right-only file.
  const NodeId d1 = add_folder(t, 0, "d1");
  add_file(t, d1, "l", Status::leftOnly, true, false);
  add_file(t, d1, "r", Status::rightOnly, false, true);
  // d2: a left-only folder with two files; d3: an empty left-only folder.
  const NodeId d2 = add_folder(t, 0, "d2", true, false);
  add_file(t, d2, "a", Status::leftOnly, true, false);
  add_file(t, d2, "b", Status::leftOnly, true, false);
  const NodeId d3 = add_folder(t, 0, "d3", true, false);
  // d4: one pending child; d5: pending + error; d6: error + different.
  const NodeId d4 = add_folder(t, 0, "d4");
  add_file(t, d4, "p", Status::pending);
  const NodeId d5 = add_folder(t, 0, "d5");
  add_file(t, d5, "p", Status::pending);
  add_file(t, d5, "e", Status::error);
  const NodeId d6 = add_folder(t, 0, "d6");
  add_file(t, d6, "e", Status::error);
  add_file(t, d6, "d", Status::different);
  // d7: unreadable right side; its children do not count.
  const NodeId d7 = add_folder(t, 0, "d7");
  // The error sits on the folder's own right entry, not on a child, so the listing of that side
  // cannot be relied on.
  t.node(d7).right->error = model::EntryError{"cannot read folder: x", model::EntryErrorKind::permissionDenied};
  add_file(t, d7, "s", Status::same, true, false);
  // d8: unimportant only.
  const NodeId d8 = add_folder(t, 0, "d8");
  add_file(t, d8, "u", Status::unimportant);
  add_file(t, d8, "s", Status::same);
  aggregate(t);

  EXPECT_EQ(t.node(d1).status, Status::different);
  // Files that exist on one side only are counted under their side and not under different, even
  // though together they make the folder different.
  EXPECT_EQ(t.node(d1).counts, (Counts{.leftOnly = 1, .rightOnly = 1}));
  EXPECT_EQ(t.node(d2).status, Status::leftOnly);
  // A one-sided folder counts itself as well as its files: two left-only files and one one-sided
  // folder.
  EXPECT_EQ(t.node(d2).counts, (Counts{.leftOnly = 2, .oneSidedFolders = 1}));
  EXPECT_EQ(t.node(d3).counts, (Counts{.oneSidedFolders = 1}));
  EXPECT_EQ(t.node(d4).status, Status::pending);
  EXPECT_EQ(t.node(d5).status, Status::error);
  EXPECT_EQ(t.node(d6).status, Status::different);
  EXPECT_EQ(t.node(d7).status, Status::error);
  // The folder counts as one error and its same file is dropped, so the root's same total comes
  // from d8 alone.
  EXPECT_EQ(t.node(d7).counts, (Counts{.errors = 1}));
  EXPECT_EQ(t.node(d8).status, Status::unimportant);
  EXPECT_EQ(t.node(0).status, Status::different);
  // Worked sums: leftOnly is 1 from d1 plus 2 from d2; pending is one each from d4 and d5; errors
  // are one each from d5, d6 and d7 itself. No folder here ends up same, so sameFolders stays 0.
  EXPECT_EQ(t.node(0).counts, (Counts{.same = 1,
                                      .unimportant = 1,
                                      .different = 1,
                                      .leftOnly = 3,
                                      .rightOnly = 1,
                                      .pending = 2,
                                      .errors = 3,
                                      .oneSidedFolders = 2,
                                      .sameFolders = 0}));
}

TEST(FolderTree, DetachedNodesAndReaggregation) {
  CompareTree t = model::new_tree("/l", "/r", 1);
  const NodeId a = add_folder(t, 0, "a");
  const NodeId b = add_folder(t, a, "b");
  const NodeId f = add_file(t, b, "f", Status::different);
  aggregate(t);
  EXPECT_TRUE(is_attached(t, f));
  // An id outside the tree answers false instead of failing, so callers may ask about ids they
  // kept from earlier.
  EXPECT_FALSE(is_attached(t, 999));

  // A refresh detaches a's children.
  t.node(a).children.clear();
  EXPECT_FALSE(is_attached(t, b));
  // b still lists f as its child, yet f is detached because the link from a to b is gone.
  // Attachment needs each link up to the root to hold.
  EXPECT_FALSE(is_attached(t, f));
  EXPECT_TRUE(is_attached(t, a));
  // Answers line up with the ids by position, including the repeated f and the unknown 999.
  EXPECT_EQ(is_attached_cached(t, {f, b, a, 0, 999, f}),
            (std::vector<bool>{false, false, true, true, false, false}));
  reaggregate(t, {f});  // recomputes f, b and a without error
  // With its children gone, a is an empty folder present on both sides, so the earlier different
  // status must give way to same, and the root must follow.
  EXPECT_EQ(t.node(a).status, Status::same);
  EXPECT_EQ(t.node(0).status, Status::same);

  // A node is outermost when no ancestor of it is in the set. a no longer lists b, so this
  // relation can be found only by going up through the parents.
  EXPECT_FALSE(is_outermost(t, {a}, f));
  // A node's own presence in the set does not count against it.
  EXPECT_TRUE(is_outermost(t, {f}, f));
  EXPECT_TRUE(is_outermost(t, {}, f));
}

TEST(FolderTree, AttachedCachedWithManyChildren) {
  CompareTree t = model::new_tree("/l", "/r", 1);
  const NodeId d = add_folder(t, 0, "d");
  std::vector<NodeId> kids;
  for (int i = 0; i < 40; ++i) kids.push_back(add_file(t, d, "f" + std::to_string(i), Status::same));
  // Detach one child from a parent with more than 16 children.
  auto& ch = t.node(d).children;
  // kids keeps all 40 ids, so the loop below expects false for index 20 and true for the rest,
  // from both the cached and the plain check.
  ch.erase(std::find(ch.begin(), ch.end(), kids[20]));
  const auto answers = is_attached_cached(t, kids);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    EXPECT_EQ(answers[i], i != 20) << i;
    EXPECT_EQ(is_attached(t, kids[i]), i != 20) << i;
  }
}

TEST(FolderTree, DisplayFilters) {
  CompareTree t = model::new_tree("/l", "/r", 1);
  // f1: one pending and one same pair.
  const NodeId f1 = add_folder(t, 0, "f1");
  const NodeId pend = add_file(t, f1, "p", Status::pending);
  const NodeId same = add_file(t, f1, "s", Status::same);
  // f2: left-only with three files; f3: empty left-only; f4: empty same.
  const NodeId f2 = add_folder(t, 0, "f2", true, false);
  for (const char* n : {"a", "b", "c"}) add_file(t, f2, n, Status::leftOnly, true, false);
  const NodeId f3 = add_folder(t, 0, "f3", true, false);
  const NodeId f4 = add_folder(t, 0, "f4");
  // f5: right entry has an error.
  const NodeId f5 = add_folder(t, 0, "f5");
  t.node(f5).right->error = model::EntryError{"x", model::EntryErrorKind::notFound};
  aggregate(t);

  using F = DisplayFilter;
  // A pending file is not yet known to differ, so the differences filter leaves it out; it shows
  // up only under all.
  EXPECT_TRUE(children_filtered(t, f1, F::differences).empty());
  EXPECT_FALSE(has_children(t, f1, F::differences));
  EXPECT_EQ(children_filtered(t, f1, F::same), (std::vector<NodeId>{same}));
  EXPECT_EQ(children_filtered(t, f1, F::all), (std::vector<NodeId>{pend, same}));

  const auto root_diff = children_filtered(t, 0, F::differences);
  // f3 has no files but is itself left-only, and f5 is listed for its error. f1 is missing because
  // it holds only a pending and a same file.
  EXPECT_EQ(root_diff, (std::vector<NodeId>{f2, f3, f5}));
  EXPECT_TRUE(has_children(t, f2, F::differences));
  EXPECT_TRUE(has_children(t, f2, F::orphans));
  EXPECT_EQ(children_filtered(t, f2, F::orphans).size(), 3u);
  // The folder passes the filter itself, but has_children asks about what lies below it.
  EXPECT_FALSE(has_children(t, f3, F::orphans));
  EXPECT_FALSE(has_children(t, f3, F::differences));  // nothing to offer

  const auto root_same = children_filtered(t, 0, F::same);
  // f1 is listed for the same file inside it, although its own status is pending.
  EXPECT_EQ(root_same, (std::vector<NodeId>{f1, f4}));  // f4 empty but same
  EXPECT_FALSE(has_children(t, f4, F::same));
  EXPECT_TRUE(has_children(t, f1, F::same));

  EXPECT_TRUE(has_children(t, 0, F::orphans));
  EXPECT_FALSE(has_children(t, f5, F::differences));  // counted as a difference, but empty
  EXPECT_TRUE(children_filtered(t, 999, F::all).empty());
  EXPECT_FALSE(has_children(t, 999, F::all));
}

TEST(FolderTree, GenerationsGrow) {
  const auto a = next_generation();
  const auto b = next_generation();
  EXPECT_GE(a, 1u);
  // Consecutive numbers hold only while nothing else draws one between the two calls. The first
  // value is checked only as a lower bound, since earlier calls may have advanced the counter.
  EXPECT_EQ(b, a + 1);
}

TEST(FolderTree, EntryErrorFromEngineError) {
  const auto not_text = model::EntryError::engine(EngineError::not_text("/x"));
  EXPECT_EQ(not_text.kind, model::EntryErrorKind::unreadable);
  EXPECT_EQ(not_text.message, EngineError::not_text("/x").to_string());
  EXPECT_EQ(model::EntryError::engine(EngineError::io("/x", EACCES)).kind,
            model::EntryErrorKind::permissionDenied);
  // Denied access and a missing item keep kinds of their own; another error such as EIO is
  // reported as unreadable.
  EXPECT_EQ(model::EntryError::engine(EngineError::io("/x", ENOENT)).kind,
            model::EntryErrorKind::notFound);
  EXPECT_EQ(model::EntryError::engine(EngineError::io("/x", EIO)).kind,
            model::EntryErrorKind::unreadable);
}

TEST(FolderResultCache, CarriesOnlyUnchangedUnambiguousResults) {
  CompareTree old_tree = model::new_tree("/l", "/r", 1);
  const NodeId a = add_folder(old_tree, 0, "a");
  // The sides have different times, 10 and 20. That does not matter to the cache, which compares
  // each side with its own earlier state and not with the other side.
  const NodeId b = add_child(old_tree, a, "b.txt", false, file("b.txt", 5, 10), file("b.txt", 5, 20));
  old_tree.node(b).status = Status::same;
  const NodeId c = add_child(old_tree, a, "c.txt", false, file("c.txt", 5, 10), file("c.txt", 5, 20));
  old_tree.node(c).status = Status::different;
  old_tree.node(c).newer = Side::right;
  const NodeId p = add_child(old_tree, a, "p.txt", false, file("p.txt"), file("p.txt"));
  old_tree.node(p).status = Status::pending;  // never compared: not cached
  // Two nodes with one key path (names differing only in Unicode form).
  for (int i = 0; i < 2; ++i) {
    const NodeId d = add_child(old_tree, a, "dup", false, file("dup"), file("dup"));
    old_tree.node(d).status = Status::same;
  }
  const ResultCache cache = result_cache(old_tree, 0);
  // The entries are b.txt, c.txt and one shared by both dup nodes. The folder and the pending file
  // add none.
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cache.at("a/dup").ambiguous);
  EXPECT_FALSE(cache.contains("a/p.txt"));

  CompareTree fresh = model::new_tree("/l", "/r", 2);
  const NodeId a2 = add_folder(fresh, 0, "A");
  // The folder is now spelled A, but cache paths are built from keys. With the key a, b.txt is
  // still found under a/b.txt.
  fresh.node(a2).key = "a";
  const NodeId b2 = add_child(fresh, a2, "b.txt", false, file("b.txt", 5, 10), file("b.txt", 5, 20));
  // c was rewritten on the right with the same size but a new time.
  const NodeId c2 = add_child(fresh, a2, "c.txt", false, file("c.txt", 5, 10), file("c.txt", 5, 21));
  const NodeId d2 = add_child(fresh, a2, "dup", false, file("dup"), file("dup"));
  std::vector<NodeId> queue{b2, c2, d2};
  // Nodes whose result is restored leave the queue; the others stay pending and keep their order.
  // dup stays although its files are unchanged, since its entry could belong to either old node.
  restore_results(fresh, 0, cache, queue);
  EXPECT_EQ(fresh.node(b2).status, Status::same);
  EXPECT_EQ(fresh.node(c2).status, Status::pending);
  EXPECT_EQ(fresh.node(d2).status, Status::pending);
  EXPECT_EQ(queue, (std::vector<NodeId>{c2, d2}));
}

// A result holds only while both files are as they were when it was made:
// a modification time can be set back (a copy that keeps times, an archive
// unpacked), so the status-change time, inode and device count as well.
TEST(FolderResultCache, CarriesAResultOnlyWhileBothFilesAreAsTheyWere) {
  // Name, size and modification time are fixed here, so a case built with it can differ only in
  // the three values passed in.
  const auto stamped = [](std::int64_t ctime, std::uint64_t inode, std::uint64_t device) {
    Entry e = file("f", 5, 10);
    e.ctimeNs = ctime;
    e.inode = inode;
    e.device = device;
    return e;
  };
  const Entry left = stamped(100, 7, 1);
  const Entry right = stamped(200, 8, 1);
  const struct {
    const char* name;
    Entry left;
    Entry right;
    bool carried;
  } cases[] = {
      {"both unchanged", left, right, true},
      {"right rewritten, its time set back", left, stamped(201, 8, 1), false},
      {"left replaced by another file of equal size and time", stamped(100, 9, 1), right, false},
      {"right on another device", left, stamped(200, 8, 2), false},
      {"left a new time", [&] { Entry e = left; e.mtimeNs = 11; return e; }(), right, false},
      {"right a new size", left, [&] { Entry e = right; e.size = 6; return e; }(), false},
  };
  CompareTree old_tree = model::new_tree("/l", "/r", 1);
  const NodeId f = add_child(old_tree, 0, "f", false, left, right);
  old_tree.node(f).status = Status::different;
  // The newer side is part of the result and must travel with the status; a node that is not
  // restored has none.
  old_tree.node(f).newer = Side::right;
  const ResultCache cache = result_cache(old_tree, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompareTree fresh = model::new_tree("/l", "/r", 2);
    const NodeId f2 = add_child(fresh, 0, "f", false, c.left, c.right);
    std::vector<NodeId> queue{f2};
    restore_results(fresh, 0, cache, queue);
    EXPECT_EQ(fresh.node(f2).status, c.carried ? Status::different : Status::pending);
    EXPECT_EQ(fresh.node(f2).newer, c.carried ? std::optional(Side::right) : std::nullopt);
    // The queue must agree with the status: a restored node left in it would be compared again,
    // and a pending node dropped from it would get no result.
    EXPECT_EQ(queue.empty(), c.carried);
  }
}

TEST(FolderResultCache, LinkToAFileCountsAsAFile) {
  CompareTree old_tree = model::new_tree("/l", "/r", 1);
  const NodeId f = add_child(old_tree, 0, "f", false, file("f", 3, 4), file("f", 3, 4));
  old_tree.node(f).status = Status::same;
  const ResultCache cache = result_cache(old_tree, 0);
  CompareTree fresh = model::new_tree("/l", "/r", 2);
  Entry linked = file("f", 3, 4);
  // Only the link flag differs from the old left entry, so this shows that the flag alone does not
  // invalidate a result.
  linked.isSymlink = true;
  const NodeId f2 = add_child(fresh, 0, "f", false, linked, file("f", 3, 4));
  std::vector<NodeId> queue{f2};
  restore_results(fresh, 0, cache, queue);
  EXPECT_EQ(fresh.node(f2).status, Status::same);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace tarvel_core::folder::tree

namespace tarvel_core::folder::model {
namespace {

// The box compares directly with plain values and with nullopt, and two empty boxes are equal.
TEST(FolderBoxed, BehavesLikeAnOptionalWithValueCopies) {
  Boxed<std::string> a;
  EXPECT_FALSE(a.has_value());
  EXPECT_EQ(a, std::nullopt);
  EXPECT_EQ(a, Boxed<std::string>());
  a = "x";
  Boxed<std::string> b = a;  // a copy, not a shared value
  *b += "y";
  EXPECT_EQ(a, "x");
  EXPECT_EQ(b, "xy");
  EXPECT_FALSE(a == b);
  EXPECT_EQ(Boxed<std::string>(std::optional<std::string>("z")), "z");
  // An empty optional must give an empty box, not a box holding a default string.
  EXPECT_EQ(Boxed<std::string>(std::optional<std::string>()), std::nullopt);
  b = std::nullopt;
  EXPECT_FALSE(b.has_value());
  EXPECT_EQ(b.value_or("d"), "d");
  // Only the target is checked after the move; nothing here relies on what a holds afterwards.
  Boxed<std::string> c = std::move(a);
  EXPECT_EQ(c, "x");
}

}  // namespace
}  // namespace tarvel_core::folder::model
