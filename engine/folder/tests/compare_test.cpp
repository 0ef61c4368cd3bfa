/*
 * Checks how a pair of items gets its verdict, from cheap metadata up to comparison by bytes or by
 * text rules. The tests climb in layers: compare_meta on hand-made entries, files_equal on two
 * files, compare_jobs on lists of pairs, then content_job, its run and apply_content on a whole
 * tree. The upper layers work on real files in a TempTree, whose sizes and times job_for reads
 * back into entries. Results are tied to jobs by id and to tree nodes by generation or path, so
 * several tests change a file or a tree between two steps on purpose.
 */
#include "engine/folder/compare.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/folder/tests/fs_fixture.h"
#include "engine/folder/tree.h"
#include "engine/syntax/tests/literal_marker_cases.h"
#include "engine/text/rules.h"
#include "engine/text/tests/lossy_cases.h"

namespace tarvel_core::folder::compare {
namespace {

using model::EntryKind;
using testing::TempTree;

constexpr std::int64_t kSec = 1'000'000'000;

// The name is a placeholder; job_for and tree_of replace it where a real one matters.
Entry entry(EntryKind kind, std::uint64_t size, std::int64_t mtime) {
  Entry e;
  e.name = "x";
  e.kind = kind;
  e.size = size;
  e.mtimeNs = mtime;
  return e;
}

// One row of the metadata table. An empty `expected` means that metadata cannot settle the pair,
// so the contents have to be read.
struct MetaCase {
  const char* what;
  Entry left, right;
  Criteria criteria;
  std::optional<Verdict> expected;
};

TEST(FolderCompareMeta, Table) {
  const std::int64_t t0 = 1'700'000'000 * kSec;
  // `tol` is the tolerance in seconds; `dst` also accepts times that lie one hour apart.
  const auto quick = [](std::uint32_t tol, bool dst) { return model::QuickCriteria{tol, dst}; };
  const Entry f = entry(EntryKind::file, 10, t0);
  Entry link_a = entry(EntryKind::symlink, 0, t0);
  link_a.linkTarget = "target";
  Entry link_b = link_a;
  // The times are 100 s apart with no tolerance, so the pair can only come out the same if equal
  // link targets settle it without a look at the times.
  link_b.mtimeNs = t0 + 100 * kSec;
  Entry link_c = link_a;
  link_c.linkTarget = "other";
  link_c.mtimeNs = t0 + 5 * kSec;
  // Dangling here means that no link target is recorded in the entry.
  Entry dangling_a = entry(EntryKind::symlink, 0, t0);
  Entry erroring = f;
  erroring.error = model::EntryError{"cannot read item: x", model::EntryErrorKind::unreadable};
  // With a tolerance of 2 s and dst on, 3602 s is one hour plus 2 s and still the same, while 3603
  // s leaves 3 s and makes the right side newer. When the times agree within the tolerance but the
  // sizes do not, the pair is different with no newer side. With dst on, an hour's gap excuses
  // only files of equal size. By content, unequal sizes settle the pair at once; by rules they do
  // not, since texts of different length may still be equal under them.
  const MetaCase cases[] = {
      {"1.5 s apart, equal sizes", f, entry(EntryKind::file, 10, t0 + kSec * 3 / 2), quick(2, false),
       Verdict{Status::same, {}}},
      {"1.5 s apart, sizes differ", f, entry(EntryKind::file, 11, t0 + kSec * 3 / 2), quick(2, false),
       Verdict{Status::different, {}}},
      {"5 s apart", f, entry(EntryKind::file, 10, t0 + 5 * kSec), quick(2, false),
       Verdict{Status::different, Side::right}},
      {"one hour, dst", f, entry(EntryKind::file, 10, t0 + 3600 * kSec), quick(2, true),
       Verdict{Status::same, {}}},
      {"one hour + 2 s, dst", f, entry(EntryKind::file, 10, t0 - 3602 * kSec), quick(2, true),
       Verdict{Status::same, {}}},
      {"one hour + 3 s, dst", f, entry(EntryKind::file, 10, t0 + 3603 * kSec), quick(2, true),
       Verdict{Status::different, Side::right}},
      {"one hour, dst, sizes differ", f, entry(EntryKind::file, 9, t0 + 3600 * kSec), quick(2, true),
       Verdict{Status::different, Side::right}},
      {"one hour, no dst", f, entry(EntryKind::file, 10, t0 - 3600 * kSec), quick(2, false),
       Verdict{Status::different, Side::left}},
      {"file against folder", f, entry(EntryKind::dir, 0, t0 + kSec), quick(2, false),
       Verdict{Status::different, Side::right}},
      {"two folders", entry(EntryKind::dir, 0, 1), entry(EntryKind::dir, 0, 9),
       model::ContentCriteria{}, Verdict{Status::pending, {}}},
      {"links, equal targets", link_a, link_b, quick(0, false), Verdict{Status::same, {}}},
      {"links, other targets", link_a, link_c, quick(0, false), Verdict{Status::different, Side::right}},
      {"dangling links", dangling_a, dangling_a, quick(0, false), Verdict{Status::same, {}}},
      {"one dangling link", dangling_a, link_c, quick(0, false), Verdict{Status::different, Side::right}},
      {"others", entry(EntryKind::other, 0, 1), entry(EntryKind::other, 0, 5 * kSec),
       quick(0, false), Verdict{Status::same, {}}},
      {"entry error", erroring, f, quick(2, false), Verdict{Status::error, {}}},
      {"content, sizes differ", f, entry(EntryKind::file, 11, t0), model::ContentCriteria{},
       Verdict{Status::different, {}}},
      {"content, equal sizes", f, entry(EntryKind::file, 10, t0 + 50 * kSec),
       model::ContentCriteria{}, std::nullopt},
      {"rules, sizes differ", f, entry(EntryKind::file, 11, t0), model::RulesCriteria{},
       std::nullopt},
  };
  for (const MetaCase& c : cases) {
    // The verdicts are compared as optionals, so a row that expects none fails if metadata alone
    // gives an answer.
    EXPECT_EQ(compare_meta(c.left, c.right, c.criteria), c.expected) << c.what;
  }
}

TEST(FolderFilesEqual, ComparesBytesAcrossStepBoundaries) {
  TempTree t;
  // Two full steps and 17 bytes more, so that the last read is a short one.
  const std::string big(kCompareStepBytes * 2 + 17, 'q');
  std::string big_changed_late = big;
  // The changed byte lies in the second step and the size stays the same, so a comparison that
  // stopped after the first step would miss it.
  big_changed_late[kCompareStepBytes + 3] = 'r';
  std::string exact_step(kCompareStepBytes, 'z');
  progress::CancelToken token;
  // Writes `a` and `b` anew on each call, so a call never depends on the contents of the one
  // before.
  const auto eq = [&](const std::string& a, const std::string& b) {
    return files_equal(t.file("a", a), t.file("b", b), token);
  };
  EXPECT_EQ(eq("", ""), true);
  EXPECT_EQ(eq("hello", "hello"), true);
  EXPECT_EQ(eq("hello", "hellp"), false);
  EXPECT_EQ(eq("hello", "hello!"), false);
  EXPECT_EQ(eq(big, big), true);
  EXPECT_EQ(eq(big, big_changed_late), false);
  // A file that ends exactly on a step boundary has no partial step to mark its end.
  EXPECT_EQ(eq(exact_step, exact_step), true);

  // `a` is still there from the calls above, so the error can only come from the second path, and
  // it has to name that one.
  auto missing = files_equal(t.path("a"), t.path("nope"), token);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().path, t.path("nope"));

  // This comes last because the token stays cancelled for whatever uses it afterwards.
  token.cancel();
  auto cancelled = files_equal(t.file("a", big), t.file("b", big), token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, ErrorCase::Cancelled);
}

// Keeps each report in the order of arrival. The lock allows reports from several threads, and
// `current` is copied because a string_view does not own its text.
struct Recorder : progress::Progress {
  std::mutex mutex;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(done, total, std::string(current));
  }
};

// Builds jobs for files of the fixture: "l/<name>" against "r/<name>".
Job job_for(const TempTree& t, const std::string& name, NodeId id) {
  Job j;
  j.leftPath = t.path("l/" + name);
  j.rightPath = t.path("r/" + name);
  // Zeroed first, so a file that does not exist gives size 0 and time 0 rather than random values.
  // Tests that need a missing file therefore build the job first and remove the file afterwards.
  struct stat sl {}, sr {};
  ::stat(j.leftPath.c_str(), &sl);
  ::stat(j.rightPath.c_str(), &sr);
  // Only whole seconds are taken over. Times given to the fixture as multiples of kSec come
  // through exactly.
  j.left = entry(EntryKind::file, static_cast<std::uint64_t>(sl.st_size), sl.st_mtim.tv_sec * kSec);
  j.right = entry(EntryKind::file, static_cast<std::uint64_t>(sr.st_size), sr.st_mtim.tv_sec * kSec);
  j.left.name = name;
  j.id = id;
  return j;
}

// `left` and `right` written as l/`name` and r/`name`, the right one newer,
// and compared alone by `criteria`.
Result<std::vector<JobResult>> compare_pair(const TempTree& t, const std::string& name,
                                            const std::string& left, const std::string& right,
                                            const Criteria& criteria) {
  // One second against two: a pair found different must name the right side as newer, which the
  // callers rely on in their expected results.
  t.file("l/" + name, left, 1 * kSec);
  t.file("r/" + name, right, 2 * kSec);
  progress::Throttle throttle(nullptr);
  progress::CancelToken token;
  // The single job has id 1, the id that callers expect in the result.
  return compare_jobs({job_for(t, name, 1)}, criteria, throttle, token);
}

TEST(FolderCompareJobs, ResultsInJobOrderWithErrorsOnTheirSide) {
  TempTree t;
  t.file("l/same", "abc", 10 * kSec);
  t.file("r/same", "abc", 20 * kSec);
  t.file("l/diff", "abc", 30 * kSec);
  t.file("r/diff", "abd", 20 * kSec);
  t.file("l/gone", "abc");
  t.file("r/gone", "abc");
  // The jobs are built while all the files exist. Removing r/gone afterwards acts out a file that
  // vanishes between the scan and the comparison.
  std::vector<Job> jobs{job_for(t, "same", 5), job_for(t, "diff", 6), job_for(t, "gone", 7)};
  std::filesystem::remove(t.path("r/gone"));
  Recorder rec;
  progress::Throttle throttle(&rec);
  progress::CancelToken token;
  auto results = compare_jobs(jobs, model::ContentCriteria{}, throttle, token);
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 3u);
  // The fields are id, status, newer side and error. Equal contents win over the ten seconds
  // between the two times, and no side is called newer.
  EXPECT_EQ((*results)[0], (JobResult{5, Status::same, std::nullopt, std::nullopt}));
  // The left file has the time 30 s and the right one 20 s, so here the left side is newer.
  EXPECT_EQ((*results)[1], (JobResult{6, Status::different, Side::left, std::nullopt}));
  EXPECT_EQ((*results)[2].status, Status::error);
  ASSERT_TRUE((*results)[2].error.has_value());
  EXPECT_EQ((*results)[2].error->side, Side::right);
  EXPECT_EQ((*results)[2].error->error.kind, model::EntryErrorKind::notFound);
  // The last report is the final one: done = total, no current item.
  ASSERT_FALSE(rec.seen.empty());
  // The pair that failed counts as done too, which is why the count reaches 3 of 3.
  EXPECT_EQ(rec.seen.back(), std::make_tuple(std::uint64_t{3}, std::uint64_t{3}, std::string()));
}

TEST(FolderCompareJobs, CancelledBeforeTheRunComparesNothing) {
  TempTree t;
  t.file("l/a", "1");
  t.file("r/a", "1");
  Recorder rec;
  progress::Throttle throttle(&rec);
  progress::CancelToken token;
  // Cancelled before the call, so the whole run must end in the Cancelled error instead of a
  // partial list.
  token.cancel();
  auto results = compare_jobs({job_for(t, "a", 1)}, model::ContentCriteria{}, throttle, token);
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().kind, ErrorCase::Cancelled);
  EXPECT_TRUE(rec.seen.empty());
  // No jobs: an empty result and no report.
  auto none = compare_jobs({}, model::ContentCriteria{}, throttle, token);
  // The token is still cancelled at this point: an empty job list succeeds even so.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(FolderCompareJobs, RulesCriteria) {
  TempTree t;
  // Builds criteria from default rules and lets `set` change just the rule that a case is about.
  const auto rules_with = [](auto&& set) {
    model::RulesCriteria r;
    set(r.rules);
    return Criteria(r);
  };
  const Criteria exact = model::RulesCriteria{};
  const Criteria ignore_all = rules_with([](text::TextRules& r) { r.whitespace = text::Whitespace::ignoreAll; });
  const Criteria comments = rules_with([](text::TextRules& r) { r.ignoreComments = true; });
  const Criteria with_eol = rules_with([](text::TextRules& r) { r.compareEol = true; });
  struct Case {
    const char* what;
    std::string left, right;
    // Points at one of the criteria above, which outlive the table.
    const Criteria* criteria;
    Status status;
    std::optional<Side> newer;
  };
  // A byte-identical pair is the same. Other bytes that the rules read as equal text are
  // unimportant and have no newer side, as with "x  y" and "x y" when whitespace is ignored. What
  // still differs is different, with the right side newer. Line endings move to the last group
  // once compareEol is set, but a byte-order mark does not. Binary data knows no unimportant
  // difference: one changed byte makes it different.
  const Case cases[] = {
      {"byte-equal", "same bytes\n", "same bytes\n", &exact, Status::same, {}},
      {"indentation only, ignoreAll", "int a;\n  b();\n", "int a;\n\tb();\n", &ignore_all,
       Status::unimportant, {}},
      {"indentation, exact", "int a;\n  b();\n", "int a;\n\tb();\n", &exact, Status::different,
       Side::right},
      // Equal texts in other bytes are not the same files: an unimportant difference.
      {"line endings only", "a\r\nb\r\n", "a\nb\n", &exact, Status::unimportant, {}},
      {"line endings counted", "a\r\nb\r\n", "a\nb\n", &with_eol, Status::different, Side::right},
      {"a byte-order mark only", "\xEF\xBB\xBF" "a\n", "a\n", &exact, Status::unimportant, {}},
      {"a byte-order mark, line endings counted", "\xEF\xBB\xBF" "a\n", "a\n", &with_eol,
       Status::unimportant, {}},
      {"no last line ending", "a", "a\n", &exact, Status::unimportant, {}},
      {"endings swapped, equal sizes", "a\r\nb\n", "a\nb\r\n", &exact, Status::unimportant, {}},
      {"a change that counts", "a\nb\n", "a\nc\n", &ignore_all, Status::different, Side::right},
      {"sizes differ, equal under rules", "x  y\n", "x y\n", &ignore_all, Status::unimportant, {}},
      {"binary, not byte-identical", std::string("\0\1\2bin", 6), std::string("\0\1\3bin", 6), &exact,
       Status::different, Side::right},
      {"binary, byte-identical", std::string("\0\1\2bin", 6), std::string("\0\1\2bin", 6), &exact,
       Status::same, {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    // Each case gets files of its own in the shared tree, so a failing row can be told from the
    // others by its name too.
    const std::string name = "f" + std::to_string(k++) + ".txt";
    auto results = compare_pair(t, name, c.left, c.right, *c.criteria);
    ASSERT_TRUE(results.has_value()) << c.what;
    EXPECT_EQ((*results)[0], (JobResult{1, c.status, c.newer, std::nullopt})) << c.what;
  }

  // Comments count only as comments in a language the engine highlights.
  t.file("l/c.c", "int a; /* one */\nint b;\n", 1 * kSec);
  // Only the word inside the comment differs, and both files have the same length, so the size
  // gives nothing away.
  t.file("r/c.c", "int a; /* two */\nint b;\n", 2 * kSec);
  progress::Throttle throttle(nullptr);
  progress::CancelToken token;
  auto masked = compare_jobs({job_for(t, "c.c", 1)}, comments, throttle, token);
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ((*masked)[0].status, Status::unimportant);
  // The same two files without the rule: now the comment text counts. This shows that the verdict
  // above came from ignoreComments and not from the files.
  auto unmasked = compare_jobs({job_for(t, "c.c", 1)}, exact, throttle, token);
  ASSERT_TRUE(unmasked.has_value());
  EXPECT_EQ((*unmasked)[0].status, Status::different);

  // A side too costly to highlight (brackets nested deep and left open)
  // has its comments compared as text, and so has its partner: the equal
  // comment lines stay equal, and the brackets, unimportant by a pattern,
  // leave the pair an unimportant difference, as without the rule.
  t.file("l/deep.py", "# note\nx = [1]\n", 1 * kSec);
  t.file("r/deep.py", "# note\nx = " + std::string(16'000, '[') + "1\n", 2 * kSec);
  // Both rounds have to agree: falling back to plain text must give what the comparison gives with
  // the comment rule off.
  for (const bool ignore_comments : {false, true}) {
    SCOPED_TRACE(ignore_comments);
    const Criteria brackets = rules_with([&](text::TextRules& r) {
      // Matches a run of square brackets. Without them, "x = [1]" and the line with 16,000 opening
      // brackets both read "x = 1".
      r.unimportantRegexes = {"[\\[\\]]+"};
      r.ignoreComments = ignore_comments;
    });
    auto deep = compare_jobs({job_for(t, "deep.py", 1)}, brackets, throttle, token);
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ((*deep)[0].status, Status::unimportant);
  }
}

// The folder comparison by rules calls a pair unimportant only where the
// language itself reads a comment: code after a comment marker inside a
// literal counts. (A language forced by id has no file name to come from.)
TEST(FolderCompareJobs, CommentMarkersInsideLiteralsStartNoComment) {
  TempTree t;
  model::RulesCriteria rules;
  rules.rules.ignoreComments = true;
  const Criteria comments(rules);
  int k = 0;
  for (const auto& c : syntax::testing::literal_marker_cases()) {
    if (c.syntax != nullptr) continue;
    SCOPED_TRACE(std::string(c.what) + " in " + c.file_name);
    // The number goes into a folder, not into the file name, because the language is found by the
    // file name and that has to stay as the case gives it.
    const std::string name = std::to_string(k++) + "/" + c.file_name;
    auto results = compare_pair(t, name, c.left, c.right, comments);
    ASSERT_TRUE(results.has_value());
    // With ignoreComments on, text that really is a comment leaves an unimportant difference,
    // while code after a marker inside a literal must make the pair different.
    EXPECT_EQ((*results)[0].status, c.important ? Status::different : Status::unimportant);
  }
}

// Files that decode to the same text are different by the rules when their
// bytes differ behind replacement characters, and an unimportant difference
// when only their encoding (or byte-order mark) differs.
TEST(FolderCompareJobs, RulesTellApartBytesBehindReplacementCharacters) {
  TempTree t;
  const Criteria exact = model::RulesCriteria{};
  int k = 0;
  for (const auto& c : text::testing::lossy_cases()) {
    SCOPED_TRACE(c.name);
    const std::string name = "lossy" + std::to_string(k++) + ".txt";
    auto results = compare_pair(t, name, c.left, c.right, exact);
    ASSERT_TRUE(results.has_value());
    // compare_pair writes the right file one second later, hence the right side in the first form.
    // An unimportant difference names no newer side.
    const JobResult expected = c.differ ? JobResult{1, Status::different, Side::right, std::nullopt}
                                        : JobResult{1, Status::unimportant, std::nullopt, std::nullopt};
    EXPECT_EQ((*results)[0], expected);
  }
}

TEST(FolderCompareJobs, RulesErrorsStayWithTheirPair) {
  TempTree t;
  // Equal sizes, so that the sizes give no verdict and the missing file has to be noticed when it
  // is read.
  t.file("l/gone", "same size");
  t.file("r/gone", "same size");
  t.file("l/x", "a\n");
  t.file("r/x", "b\n");
  std::vector<Job> jobs{job_for(t, "gone", 1), job_for(t, "x", 2)};
  std::filesystem::remove(t.path("r/gone"));
  model::RulesCriteria bad;
  // An unclosed group, which no regex compiler accepts.
  bad.rules.unimportantRegexes = {"("};
  progress::Throttle throttle(nullptr);
  progress::CancelToken token;
  // Both pairs fail, yet the call itself succeeds: a pair's error is kept in its own result and
  // does not end the run for the others.
  auto results = compare_jobs(jobs, bad, throttle, token);
  ASSERT_TRUE(results.has_value());
  // A file that cannot be read puts the error on its own side.
  EXPECT_EQ((*results)[0].status, Status::error);
  ASSERT_TRUE((*results)[0].error.has_value());
  EXPECT_EQ((*results)[0].error->side, Side::right);
  // A pattern the diff cannot compile is the pair's error, on the left.
  EXPECT_EQ((*results)[1].status, Status::error);
  ASSERT_TRUE((*results)[1].error.has_value());
  EXPECT_EQ((*results)[1].error->side, Side::left);
  EXPECT_NE((*results)[1].error->error.message.find("invalid regex"), std::string::npos);
}

// A small tree of file pairs under l/ and r/ of the fixture.
model::CompareTree tree_of(const TempTree& t, const std::vector<std::string>& names) {
  model::CompareTree tree = model::new_tree(t.path("l"), t.path("r"), tree::next_generation());
  // The root is node 0, so this folder becomes node 1 and the names follow from 2 in the order
  // given: {"a", "b"} gives nodes 2 and 3. The tests below use these numbers directly.
  const NodeId sub = model::add_child(tree, 0, "sub", true, Entry{.name = "sub", .kind = EntryKind::dir},
                                      Entry{.name = "sub", .kind = EntryKind::dir});
  for (const std::string& n : names) {
    const Job j = job_for(t, "sub/" + n, 0);
    Entry l = j.left, r = j.right;
    // job_for has put "sub/a" into the entries, while a tree node holds just the last part, "a".
    l.name = r.name = n;
    const NodeId id = model::add_child(tree, sub, n, false, l, r);
    // The pairs start undecided, as after a scan that left their contents to be compared.
    tree.node(id).status = Status::pending;
  }
  // Runs after the children have their status, since folders take their status and counts from
  // what is below them.
  tree::aggregate(tree);
  return tree;
}

TEST(FolderContentJob, ComparesEveryPairBelowAndAppliesByGeneration) {
  TempTree t;
  t.file("l/sub/a", "1", 5 * kSec);
  t.file("r/sub/a", "1", 9 * kSec);
  t.file("l/sub/b", "1", 5 * kSec);
  t.file("r/sub/b", "2", 9 * kSec);
  model::CompareTree tree = tree_of(t, {"a", "b"});
  // Folder 1 stands for nodes 2 and 3. The second 1 and the 2 add nothing new, and 99 is no node
  // of this tree, which leaves two jobs.
  const ContentJob job = content_job(tree, {1, 1, 2, 99});  // repeats and strays are skipped
  ASSERT_EQ(job.jobs.size(), 2u);
  progress::CancelToken token;
  Recorder rec;
  auto results = job.run(&rec, token);
  ASSERT_TRUE(results.has_value());
  const auto before = tree.generation;
  apply_content(tree, job, *results);
  // Applying results changes the tree, so it must carry a new generation; anything prepared
  // against the old one can then tell that the tree moved on.
  EXPECT_NE(tree.generation, before);
  EXPECT_EQ(tree.node(2).status, Status::same);
  EXPECT_EQ(tree.node(3).status, Status::different);
  EXPECT_EQ(tree.node(3).newer, Side::right);
  // The folder turns different because of b alone, although a is the same.
  EXPECT_EQ(tree.node(1).status, Status::different);
  EXPECT_EQ(tree.node(0).counts.same, 1u);
  // Done equals total in the last report, so the run ends at full progress.
  EXPECT_EQ(std::get<0>(rec.seen.back()), std::get<1>(rec.seen.back()));
}

TEST(FolderContentJob, ResultsForChangedItemsAreDropped) {
  TempTree t;
  t.file("l/sub/a", "1", 5 * kSec);
  t.file("r/sub/a", "1", 9 * kSec);
  t.file("l/sub/b", "1", 5 * kSec);
  t.file("r/sub/b", "1", 9 * kSec);
  t.file("l/sub/c", "1", 5 * kSec);
  t.file("r/sub/c", "1", 9 * kSec);
  model::CompareTree tree = tree_of(t, {"a", "b", "c"});
  // Starting from the root reaches the pairs two levels down.
  const ContentJob job = content_job(tree, {0});
  progress::CancelToken token;
  auto results = job.run(nullptr, token);
  ASSERT_TRUE(results.has_value());
  // Meanwhile the tree moved on: b was replaced by a file of another time, c
  // by another file of the same size and time.
  tree.generation = tree::next_generation();
  // Node 3 is b. Its right time moves from 9 s to 10 s, so the result describes a file that is no
  // longer there.
  tree.node(3).right->mtimeNs = 10 * kSec;
  // Node 4 is c. Only the inode changes, so size and time alone would not give the replacement
  // away.
  tree.node(4).right->inode += 1;
  apply_content(tree, job, *results);
  EXPECT_EQ(tree.node(2).status, Status::same);     // re-found by path, unchanged
  EXPECT_EQ(tree.node(3).status, Status::pending);  // dropped
  EXPECT_EQ(tree.node(4).status, Status::pending);  // dropped

  // A tree of other roots takes nothing.
  model::CompareTree other = tree_of(t, {"a", "b"});
  // The names below are the same as in the job's tree, so only the changed root can keep the
  // results out.
  other.left = "/elsewhere";
  other.generation = tree::next_generation();
  apply_content(other, job, *results);
  EXPECT_EQ(other.node(2).status, Status::pending);
}

TEST(FolderContentJob, CancelledRunLeavesTheTreeAlone) {
  TempTree t;
  t.file("l/sub/a", "1");
  t.file("r/sub/a", "1");
  model::CompareTree tree = tree_of(t, {"a"});
  const ContentJob job = content_job(tree, {0});
  progress::CancelToken token;
  token.cancel();
  auto results = job.run(nullptr, token);
  ASSERT_FALSE(results.has_value());
  // A cancelled run gives an error in place of results, so there is nothing that could be handed
  // to apply_content.
  EXPECT_EQ(results.error().kind, ErrorCase::Cancelled);
}

TEST(FolderRulesNormalizer, RejectsBadPatternsOnlyForRules) {
  model::RulesCriteria rules;
  // The first pattern is valid, so the error has to name the one that failed and not simply the
  // first in the list.
  rules.rules.unimportantRegexes = {"ok", "(unclosed"};
  auto r = rules_normalizer(rules);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::InvalidRegex);
  EXPECT_EQ(r.error().pattern, "(unclosed");
  // Comparison by content has no patterns to compile, so there is nothing to reject.
  EXPECT_TRUE(rules_normalizer(model::ContentCriteria{}).has_value());
}

}  // namespace
}  // namespace tarvel_core::folder::compare
