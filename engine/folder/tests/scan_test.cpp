#include "engine/folder/scan.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "engine/folder/fsops.h"
#include "engine/folder/tests/fs_fixture.h"
#include "engine/folder/tests/mount_fixture.h"
#include "engine/folder/tree.h"

namespace tarvel_core::folder::scan {
namespace {

using model::CompareTree;
using model::EntryErrorKind;
using model::EntryKind;
using model::NodeId;
using model::Side;
using model::Status;
using testing::TempTree;

constexpr std::int64_t kSec = 1'000'000'000;

struct Recorder : progress::Progress {
  std::mutex mutex;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
  progress::CancelToken* cancel_on_first = nullptr;
  void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(done, total, std::string(current));
    if (cancel_on_first != nullptr) cancel_on_first->cancel();
  }
};

model::FolderOptions no_excludes() {
  model::FolderOptions o;
  o.exclude.clear();
  return o;
}

Result<ScanResult> run(const TempTree& t, const model::FolderOptions& options = no_excludes(),
                       bool fold = false, progress::Progress* progress = nullptr) {
  progress::CancelToken token;
  ScanContext ctx;
  ctx.caseProbe = [fold](const std::string&) { return fold; };
  return scan(t.path("l"), t.path("r"), options, progress, token, ctx);
}

// The rows of one folder as "name:status" ("name/" for folders) in order.
std::vector<std::string> rows(const CompareTree& tree, NodeId id) {
  static const char* names[] = {"same", "unimportant", "different", "leftOnly",
                                "rightOnly", "pending", "error"};
  std::vector<std::string> out;
  for (const NodeId c : tree.node(id).children) {
    const auto& n = tree.node(c);
    out.push_back(n.display_name() + (n.isDir ? "/" : "") + ":" + names[static_cast<int>(n.status)]);
  }
  return out;
}

NodeId at(const CompareTree& tree, const std::string& rel) {
  const auto id = tree::find(tree, rel);
  EXPECT_TRUE(id.has_value()) << rel;
  return id.value_or(0);
}

TEST(FolderScan, PairsSortsAndCounts) {
  TempTree t;
  t.file("l/file10", "a", 10 * kSec);
  t.file("r/file10", "a", 10 * kSec);
  t.file("l/file2", "a", 10 * kSec);
  t.file("r/file2", "ab", 10 * kSec);
  t.file("l/only-left", "x");
  t.file("r/only-right", "x");
  t.dir("l/x");       // a folder on the left,
  t.file("r/x", "");  // a file of the same name on the right
  t.file("l/sub/a", "1", 5 * kSec);
  t.file("r/sub/a", "1", 50 * kSec);
  t.dir("l/empty");
  t.dir("r/empty");
  auto r = run(t);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const CompareTree& tree = r->tree;
  EXPECT_EQ(rows(tree, 0), (std::vector<std::string>{"empty/:same", "sub/:different", "x/:leftOnly",
                                                     "file2:different", "file10:same",
                                                     "only-left:leftOnly", "only-right:rightOnly",
                                                     "x:rightOnly"}));
  EXPECT_EQ(tree.node(at(tree, "sub/a")).newer, Side::right);
  EXPECT_EQ(r->summary.counts.same, 1u);
  EXPECT_EQ(r->summary.counts.different, 2u);
  EXPECT_EQ(r->summary.counts.leftOnly, 1u);
  EXPECT_EQ(r->summary.counts.rightOnly, 2u);
  // Every admitted item counts once per side: 7 items on the left, 7 on the right.
  EXPECT_EQ(r->summary.scanned, 14u);
  EXPECT_EQ(r->summary.excluded, 0u);
  // Node ids follow the sorted tree in pre-order.
  EXPECT_EQ(model::descendants(tree, 0),
            (std::vector<NodeId>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Every folder and file of the tree as "path" ("path/" for folders), in
// display order.
std::vector<std::string> all_rows(const CompareTree& tree, NodeId id = 0,
                                  const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const NodeId c : tree.node(id).children) {
    const auto& n = tree.node(c);
    const std::string path = prefix + n.display_name() + (n.isDir ? "/" : "");
    out.push_back(path);
    const auto below = all_rows(tree, c, path);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// Trash folders as the freedesktop.org standard lays them out at a volume's
// top, next to look-alikes that are ordinary items.
void make_trash_folders(const TempTree& t) {
  t.file("l/plain", "p");
  t.file("r/plain", "p");
  t.file("r/.Trash-0/files/gone", "g");
  t.file("r/.Trash-0/info/gone.trashinfo", "[Trash Info]\n");
  t.file("r/.Trash-1000/files/x", "x");
  t.file("r/.Trash/1000/files/y", "y");
  ::chmod(t.path("r/.Trash").c_str(), 01777);
  // Not a Trash: no sticky bit, below the top, not a user id, not a folder,
  // a link.
  t.file("l/.Trash/kept", "k");
  ::chmod(t.path("l/.Trash").c_str(), 0777);
  t.file("r/sub/.Trash-1000/deep", "d");
  t.file("r/.Trash-01/a", "a");
  t.file("r/.Trash-5", "a file");
  t.link("r/.Trash-7", "sub");
}

TEST(FolderScan, VolumeTrashFoldersAtTheTopAreLeftOut) {
  TempTree t;
  make_trash_folders(t);
  std::mutex mutex;
  std::vector<std::string> asked;
  ScanContext ctx;
  ctx.caseProbe = [](const std::string&) { return false; };
  ctx.volumeTop = [&](const std::string& folder) {
    std::lock_guard lock(mutex);
    asked.push_back(folder);
    return folder == t.path("l") || folder == t.path("r");
  };
  // Whatever the filters say: everything shown, and the Trash names named.
  model::FolderOptions options = no_excludes();
  model::FolderOptions named = options;
  named.include = {".Trash*", "*"};
  for (const auto& o : {options, named}) {
    progress::CancelToken token;
    asked.clear();
    auto r = scan(t.path("l"), t.path("r"), o, nullptr, token, ctx);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(all_rows(r->tree),
              (std::vector<std::string>{".Trash/", ".Trash/kept", ".Trash-01/", ".Trash-01/a",
                                        "sub/", "sub/.Trash-1000/", "sub/.Trash-1000/deep",
                                        ".Trash-5", ".Trash-7", "plain"}));
    EXPECT_EQ(r->summary.excluded, 0u);
    // Only folders holding such a name are asked, each once.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{t.path("r"), t.path("r/sub")}));
  }

  // Folders that are no volume's top keep them: the system's answer for a
  // temporary folder.
  EXPECT_FALSE(volume_top(t.path("r")));
  EXPECT_TRUE(volume_top("/"));
  progress::CancelToken token;
  auto plain = scan(t.path("l"), t.path("r"), options, nullptr, token);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(tree::find(plain->tree, ".Trash-0/files/gone").has_value());
  EXPECT_TRUE(tree::find(plain->tree, ".Trash/1000/files/y").has_value());
}

TEST(FolderScan, VolumeTrashNames) {
  struct Case {
    const char* name;
    mode_t mode;
    bool trash;
  };
  const Case cases[] = {
      {".Trash-0", S_IFDIR | 0700, true},       {".Trash-1000", S_IFDIR | 0700, true},
      {".Trash-4294967295", S_IFDIR | 0700, true}, {".Trash", S_IFDIR | 01777, true},
      {".Trash", S_IFDIR | 0777, false},        {".Trash", S_IFLNK | 0777, false},
      {".Trash-1000", S_IFLNK | 0777, false},   {".Trash-1000", S_IFREG | 0600, false},
      {".Trash-", S_IFDIR | 0700, false},       {".Trash-01", S_IFDIR | 0700, false},
      {".Trash-12345678901", S_IFDIR | 0700, false}, {".Trash-1x", S_IFDIR | 0700, false},
      {".trash-1000", S_IFDIR | 0700, false},   {"Trash-1000", S_IFDIR | 0700, false},
      {".Trashes", S_IFDIR | 01777, false},     {".Trash--1", S_IFDIR | 0700, false},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    EXPECT_EQ(volume_trash(c.name, st), c.trash) << c.name << " " << std::oct << c.mode;
  }
}

TEST(FolderScan, VolumeTrashOfAMountedVolume) {
  TempTree t;
  t.dir("l");
  t.dir("r");
  testing::TmpfsMount mount(t.path("r"), 1 << 20);
  TARVEL_SKIP_UNLESS_MOUNTED(mount);
  make_trash_folders(t);
  EXPECT_TRUE(volume_top(t.path("r")));
  EXPECT_FALSE(volume_top(t.path("r/sub")));
  EXPECT_FALSE(volume_top(t.path("l")));
  progress::CancelToken token;
  auto r = scan(t.path("l"), t.path("r"), no_excludes(), nullptr, token);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(all_rows(r->tree),
            (std::vector<std::string>{".Trash/", ".Trash/kept", ".Trash-01/", ".Trash-01/a", "sub/",
                                      "sub/.Trash-1000/", "sub/.Trash-1000/deep", ".Trash-5",
                                      ".Trash-7", "plain"}));
  // Compared from inside, through a link to its top: the same.
  t.link("link-to-r", t.path("r"));
  auto linked = scan(t.path("l"), t.path("link-to-r"), no_excludes(), nullptr, token);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(all_rows(linked->tree), all_rows(r->tree));
}

TEST(FolderScan, CaseFoldingFollowsBothVolumes) {
  TempTree t;
  t.file("l/Readme.md", "a");
  t.file("r/README.md", "a");
  t.file("l/Stra\xC3\x9F" "e", "b");
  t.file("r/STRASSE", "b");
  auto sensitive = run(t, no_excludes(), false);
  ASSERT_TRUE(sensitive.has_value());
  EXPECT_EQ(sensitive->tree.node(0).children.size(), 4u);
  auto folded = run(t, no_excludes(), true);
  ASSERT_TRUE(folded.has_value());
  ASSERT_EQ(folded->tree.node(0).children.size(), 2u);
  const auto& readme = folded->tree.node(at(folded->tree, "README.md"));
  EXPECT_EQ(readme.left->name, "Readme.md");
  EXPECT_EQ(readme.right->name, "README.md");
  EXPECT_TRUE(folded->tree.node(at(folded->tree, "STRASSE")).left.has_value());

  // Only both roots folding makes the pairing fold; both are always asked.
  std::vector<std::string> asked;
  progress::CancelToken token;
  ScanContext ctx;
  ctx.caseProbe = [&](const std::string& p) {
    asked.push_back(p);
    return p == t.path("r");
  };
  auto mixed = scan(t.path("l"), t.path("r"), no_excludes(), nullptr, token, ctx);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->tree.node(0).children.size(), 4u);
  EXPECT_EQ(asked, (std::vector<std::string>{t.path("l"), t.path("r")}));
}

TEST(FolderScan, UnicodeFormsPairAndExactNamesWin) {
  const std::string nfc = "caf\xC3\xA9";
  const std::string nfd = "cafe\xCC\x81";
  TempTree t;
  t.file("l/" + nfd + ".txt", "1");
  t.file("r/" + nfc + ".txt", "1");
  // Two left names differing only in form; the right holds the decomposed one.
  t.file("l/both/" + nfc, "c");
  t.file("l/both/" + nfd, "d");
  t.file("r/both/" + nfd, "d");
  auto r = run(t);
  ASSERT_TRUE(r.has_value());
  const CompareTree& tree = r->tree;
  const auto& single = tree.node(at(tree, nfd + ".txt"));
  ASSERT_TRUE(single.left && single.right);
  EXPECT_EQ(single.right->name, nfc + ".txt");
  const NodeId both = at(tree, "both");
  int paired = 0;
  for (const NodeId c : tree.node(both).children) {
    const auto& n = tree.node(c);
    if (n.left && n.right) {
      ++paired;
      EXPECT_EQ(n.left->name, nfd);
    } else {
      EXPECT_EQ(n.left->name, nfc);
      EXPECT_EQ(n.status, Status::leftOnly);
    }
  }
  EXPECT_EQ(paired, 1);
}

TEST(FolderScan, SymbolicLinks) {
  TempTree t;
  t.dir("l/a");
  t.link("l/a/loop", "../a");  // points to its own parent folder
  t.dir("r/a");
  t.link("r/a/loop", "../a");
  t.link("l/dangling", "nowhere");
  t.dir("l/x");
  t.file("l/x/in", "1");
  t.dir("r/real");
  t.file("r/real/in", "1");
  t.link("r/x", "real");  // right x is a link to a folder
  t.file("l/target.txt", "12345");
  t.link("l/to-file", "target.txt");

  auto plain = run(t);
  ASSERT_TRUE(plain.has_value());
  {
    const CompareTree& tree = plain->tree;
    const auto& loop = tree.node(at(tree, "a/loop"));
    EXPECT_EQ(loop.left->kind, EntryKind::symlink);
    EXPECT_TRUE(loop.left->isSymlink);
    EXPECT_EQ(loop.status, Status::same);  // equal link targets
    const auto& dangling = tree.node(at(tree, "dangling"));
    EXPECT_EQ(dangling.left->kind, EntryKind::symlink);
    EXPECT_EQ(dangling.left->size, 0u);
    EXPECT_EQ(dangling.left->linkTarget, "nowhere");
    EXPECT_FALSE(dangling.left->error.has_value());
    const auto& to_file = tree.node(at(tree, "to-file"));
    EXPECT_EQ(to_file.left->kind, EntryKind::file);
    EXPECT_EQ(to_file.left->size, 5u);
    // Not followed: a folder row and a link row.
    int xs = 0;
    for (const NodeId c : tree.node(0).children) xs += tree.node(c).display_name() == "x";
    EXPECT_EQ(xs, 2);
  }

  auto o = no_excludes();
  o.followDirSymlinks = true;
  auto followed = run(t, o);
  ASSERT_TRUE(followed.has_value());
  {
    const CompareTree& tree = followed->tree;
    const auto& loop = tree.node(at(tree, "a/loop"));
    ASSERT_TRUE(loop.left->error.has_value());
    EXPECT_EQ(loop.left->error->kind, EntryErrorKind::symlinkCycle);
    EXPECT_EQ(loop.left->error->message,
              "symbolic link cycle: the link points to one of its parent folders");
    EXPECT_EQ(loop.status, Status::error);
    EXPECT_TRUE(loop.children.empty());
    const NodeId x = at(tree, "x");
    EXPECT_TRUE(tree.node(x).left && tree.node(x).right);
    EXPECT_TRUE(tree.node(x).right->isSymlink);
    EXPECT_EQ(rows(tree, x), (std::vector<std::string>{"in:same"}));
  }
}

TEST(FolderScan, SkipsTemporaryNamesAndCountsExclusions) {
  TempTree t;
  t.file("l/.tarvel-save-abc", "x");
  t.file("r/.tarvel-copy-1", "x");
  t.file("l/.tarvel-sav", "x");
  t.file("l/.env", "x");
  t.file("l/.git/config", "x");
  t.file("l/.git/objects/a", "x");
  t.file("l/keep", "x");
  t.file("r/keep", "x");
  auto o = model::FolderOptions::defaults();
  o.showHidden = false;
  auto hidden = run(t, o);
  ASSERT_TRUE(hidden.has_value());
  // .tarvel-sav, .env and .git are refused (hidden); temporary files are not counted.
  EXPECT_EQ(hidden->summary.excluded, 3u);
  EXPECT_EQ(rows(hidden->tree, 0), (std::vector<std::string>{"keep:same"}));

  auto shown = run(t, model::FolderOptions::defaults());
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->summary.excluded, 1u);  // the .git folder alone, nothing inside it
  EXPECT_EQ(rows(shown->tree, 0),
            (std::vector<std::string>{".env:leftOnly", ".tarvel-sav:leftOnly", "keep:same"}));
}

// A copy into `parent` in a child process, stopped in its progress callback
// once it has written its first step: it says so on `ready`, then either is
// killed there (SIGKILL, as by kill -9) or waits for a byte on `go` and
// gives the copy up.
pid_t copy_in_child(const std::string& source, const std::string& parent, bool killed, int ready,
                    int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto copy = actions::fsops::copy_to_temp(source, parent, [&](std::uint64_t) {
    (void)!::write(ready, "r", 1);
    if (killed) ::raise(SIGKILL);
    char byte = 0;
    (void)!::read(go, &byte, 1);
    return false;
  });
  ::_exit(copy.has_value() ? 1 : 0);
}

// The copy temporaries in a folder, by name.
std::vector<std::string> copy_temps(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kCopyTempPrefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A copy killed before its move into place leaves its temporary file, named
// after the dead process; the next scan that lists the folder removes it,
// and never the file of a copy still running, nor anything only named alike.
TEST(FolderScan, ListingRemovesTheTemporaryFilesOfKilledCopiesOnly) {
  TempTree t;
  t.file("l/keep", "x");
  t.file("r/keep", "x");
  const std::string source = t.file("source", std::string(3 << 20, 's'));
  const std::vector<std::string> alike = {
      t.file("r/.tarvel-copy-notours", "user's"),
      t.file("r/.tarvel-copy-1f2-0", "user's"),
      t.file("r/.tarvel-copy-1f2-0-3B9ACA0", "user's"),
  };
  t.dir("r/.tarvel-copy-1f2-0-3b9aca0");  // a folder of that form

  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t dead = copy_in_child(source, t.path("r"), true, ready[1], go[0]);
  ASSERT_GT(dead, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(dead, &status, 0), dead);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> left_by_dead = copy_temps(t.path("r"));
  const pid_t live = copy_in_child(source, t.path("l"), false, ready[1], go[0]);
  ASSERT_GT(live, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the dead copy's step
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the live copy's step
  const std::vector<std::string> written_by_live = copy_temps(t.path("l"));
  ASSERT_EQ(written_by_live.size(), 1u);

  // The killed copy's file is whole in its name: the prefix and the dead
  // process's id first.
  const std::string stale = fmt::format("{}{:x}-", kCopyTempPrefix, static_cast<unsigned>(dead));
  const auto stale_at = std::find_if(left_by_dead.begin(), left_by_dead.end(),
                                     [&](const std::string& n) { return n.starts_with(stale); });
  ASSERT_NE(stale_at, left_by_dead.end());
  EXPECT_TRUE(is_copy_temp_name(*stale_at));

  auto scanned = run(t);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(rows(scanned->tree, 0), (std::vector<std::string>{"keep:same"}));
  std::vector<std::string> kept_in_r = left_by_dead;
  kept_in_r.erase(kept_in_r.begin() + (stale_at - left_by_dead.begin()));
  EXPECT_EQ(copy_temps(t.path("r")), kept_in_r) << "only the dead copy's file goes";
  EXPECT_EQ(copy_temps(t.path("l")), written_by_live) << "a running copy keeps its file";
  for (const std::string& path : alike) {
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "user's") << path;
  }

  // Given up, the live copy removes its file itself.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(copy_temps(t.path("l")).empty());
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(FolderScan, RootFailures) {
  TempTree t;
  t.dir("l");
  progress::CancelToken token;
  auto missing_right = scan(t.path("l"), t.path("r"), no_excludes(), nullptr, token);
  ASSERT_FALSE(missing_right.has_value());
  EXPECT_EQ(missing_right.error(), EngineError::not_a_directory(t.path("r")));
  t.file("r", "a file");
  auto both = scan(t.path("nope"), t.path("r"), no_excludes(), nullptr, token);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error(), EngineError::not_a_directory(t.path("nope")));

  auto bad_pattern = no_excludes();
  bad_pattern.include = {"[x"};
  t.dir("r2");
  auto p = scan(t.path("l"), t.path("r2"), bad_pattern, nullptr, token);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind, ErrorCase::InvalidPattern);

  auto bad_rules = no_excludes();
  model::RulesCriteria rules;
  rules.rules.unimportantRegexes = {"("};
  bad_rules.criteria = rules;
  auto q = scan(t.path("l"), t.path("r2"), bad_rules, nullptr, token);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().kind, ErrorCase::InvalidRegex);
}

// Runs `body` in a child process that gave up root, so that permissions
// apply; the child's exit status is the number of failed checks.
int as_unprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(FolderScan, UnreadableFoldersWithoutRoot) {
  TempTree t;
  t.dir("l/locked");
  t.file("r/locked/inside", "x");
  t.file("l/ok", "1");
  t.file("r/ok", "1");
  ::chmod(t.path("l/locked").c_str(), 0);
  const int failures = as_unprivileged([&] {
    int bad = 0;
    auto r = run(t);
    if (!r) return 50;
    const CompareTree& tree = r->tree;
    const auto id = tree::find(tree, "locked");
    if (!id) return 51;
    const auto& n = tree.node(*id);
    bad += !(n.left && n.left->error && n.left->error->kind == EntryErrorKind::permissionDenied);
    bad += !(n.left->error->message.starts_with("cannot read folder: "));
    bad += !n.children.empty();
    bad += n.status != Status::error;
    bad += tree.node(0).counts.errors != 1;
    return bad;
  });
  EXPECT_EQ(failures, 0);

  ::chmod(t.path("l").c_str(), 0);
  const int root_failures = as_unprivileged([&] {
    auto r = run(t);
    if (r) return 1;
    return r.error() == EngineError::io(t.path("l"), EACCES) ? 0 : 2;
  });
  EXPECT_EQ(root_failures, 0);
}

TEST(FolderScan, NamesThatAreNotUtf8AreCarriedAsBytes) {
  TempTree t;
  t.file("l/a\xFF", "1");
  t.file("r/a\xFF", "1");
  t.file("l/b\xFE", "1");  // not the same name as the right one below
  t.file("r/b\xFD", "1");
  t.dir("l/d\xFF");
  t.file("l/d\xFF/inside", "1");
  auto r = run(t);
  ASSERT_TRUE(r.has_value());
  const CompareTree& tree = r->tree;
  int a_rows = 0, b_rows = 0;
  for (const NodeId c : tree.node(0).children) {
    const auto& n = tree.node(c);
    const auto& e = n.left ? *n.left : *n.right;
    EXPECT_FALSE(e.error.has_value());
    EXPECT_EQ(n.display_name(), escape_invalid_utf8(n.disk_name()));
    if (n.display_name() == "a\\xFF") {
      ++a_rows;
      EXPECT_TRUE(n.left && n.right);
      EXPECT_EQ(n.status, Status::same);
      EXPECT_EQ(model::path(tree, c, Side::right), t.path("r/a\xFF"));
    }
    if (n.display_name() == "b\\xFE" || n.display_name() == "b\\xFD") {
      ++b_rows;
      EXPECT_TRUE(n.left.has_value() != n.right.has_value());
      EXPECT_EQ(model::path(tree, c, n.left ? Side::left : Side::right),
                n.left ? t.path("l/b\xFE") : t.path("r/b\xFD"));
    }
    if (n.isDir) {
      ASSERT_EQ(n.children.size(), 1u);  // entered like any folder
      EXPECT_EQ(model::path(tree, n.children[0], Side::left), t.path("l/d\xFF/inside"));
      EXPECT_EQ(n.status, Status::leftOnly);
    }
  }
  EXPECT_EQ(a_rows, 1);
  EXPECT_EQ(b_rows, 2);
}

TEST(FolderScan, ContentCriteriaQueueOnlyEqualSizes) {
  TempTree t;
  t.file("l/eq", "abc", 1 * kSec);
  t.file("r/eq", "abc", 9 * kSec);
  t.file("l/ne", "abc", 1 * kSec);
  t.file("r/ne", "abd", 9 * kSec);
  t.file("l/len", "abc", 1 * kSec);
  t.file("r/len", "abcd", 9 * kSec);
  auto o = no_excludes();
  o.criteria = model::ContentCriteria{};
  Recorder rec;
  auto r = run(t, o, false, &rec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rows(r->tree, 0),
            (std::vector<std::string>{"eq:same", "len:different", "ne:different"}));
  // Two pairs were compared by content; the last report closes that run.
  EXPECT_EQ(rec.seen.back(), std::make_tuple(std::uint64_t{2}, std::uint64_t{2}, std::string()));

  // A tree of only folders queues nothing and still closes its progress.
  TempTree dirs;
  dirs.dir("l/a/b");
  dirs.dir("r/a/b");
  Recorder rec2;
  auto d = run(dirs, o, false, &rec2);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->tree.node(0).status, Status::same);
  ASSERT_FALSE(rec2.seen.empty());
  EXPECT_EQ(std::get<0>(rec2.seen.back()), std::get<1>(rec2.seen.back()));
  EXPECT_EQ(std::get<2>(rec2.seen.back()), "");
}

TEST(FolderScan, CancellingReturnsNoTreeAndClosesProgress) {
  TempTree t;
  for (int i = 0; i < 6; ++i) t.file("l/d" + std::to_string(i) + "/e/f/g", "x");
  t.dir("r");
  progress::CancelToken before;
  before.cancel();
  Recorder rec;
  auto r = scan(t.path("l"), t.path("r"), no_excludes(), &rec, before);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::Cancelled);

  progress::CancelToken during;
  Recorder canceller;
  canceller.cancel_on_first = &during;  // the first report of the listing cancels
  auto c = scan(t.path("l"), t.path("r"), no_excludes(), &canceller, during);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind, ErrorCase::Cancelled);
  ASSERT_GE(canceller.seen.size(), 2u);
  const auto& last = canceller.seen.back();
  EXPECT_EQ(std::get<0>(last), std::get<1>(last));
  EXPECT_EQ(std::get<2>(last), "");
}

// A cancel that comes once the listing is over (the report of its end: every
// item counted, total not known yet, no current name) ends the scan as
// cancelled whatever is left to do: nothing to compare (the quick rule),
// every pair carried over from an earlier result, or pairs to compare. The
// only report after the cancel is the one that closes the progress display.
TEST(FolderScan, ACancelAfterTheListingEndsTheScanAsCancelled) {
  TempTree t;
  // The root holds only folders, so the root's own listing report counts
  // fewer items than the end of the listing does.
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 5; ++f) {
      const std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(f);
      t.file("l/" + rel, "same", kSec);
      t.file("r/" + rel, "same", kSec);
    }
  }
  constexpr std::uint64_t kItems = 2 * (4 + 4 * 5);
  auto content = no_excludes();
  content.criteria = model::ContentCriteria{};
  auto earlier = run(t, content);
  ASSERT_TRUE(earlier.has_value());
  const tree::ResultCache cache = tree::result_cache(earlier->tree, model::kRoot);
  ASSERT_EQ(cache.size(), 20u);

  struct Case {
    const char* name;
    model::FolderOptions options;
    const tree::ResultCache* cache;
  };
  const Case cases[] = {
      {"quick rule, nothing to compare", no_excludes(), nullptr},
      {"content, every pair carried over", content, &cache},
      {"content, pairs to compare", content, nullptr},
  };
  struct CancelAtEnd : progress::Progress {
    progress::CancelToken& token;
    std::mutex mutex;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> after;
    explicit CancelAtEnd(progress::CancelToken& t) : token(t) {}
    void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
      std::lock_guard lock(mutex);
      if (token.is_cancelled()) {
        after.emplace_back(done, total, std::string(current));
      } else if (done == kItems && total == 0 && current.empty()) {
        token.cancel();
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress::CancelToken token;
    CancelAtEnd canceller(token);
    ScanContext ctx;
    ctx.cache = c.cache;
    ctx.caseProbe = [](const std::string&) { return false; };
    auto r = scan(t.path("l"), t.path("r"), c.options, &canceller, token, ctx);
    ASSERT_TRUE(token.is_cancelled());  // the end of the listing was reported
    EXPECT_FALSE(r.has_value()) << "the scan finished";
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorCase::Cancelled);
    }
    EXPECT_THAT(canceller.after, ::testing::ElementsAre(std::tuple(kItems, kItems, "")));
  }
}

// The steps after the listing stop at their first test of a set token: no
// node made, no count changed, no result carried over.
TEST(FolderScan, TheStepsAfterTheListingStopAtASetToken) {
  progress::CancelToken set;
  set.cancel();
  // A thousand equal file pairs (attach moves their entries out).
  const auto rows = [] {
    std::vector<PairNode> out(1000);
    for (std::size_t i = 0; i < out.size(); ++i) {
      model::Entry e;
      e.name = "f" + std::to_string(i);
      e.size = 1;
      out[i].left = e;
      out[i].right = e;
      out[i].key = e.name;
    }
    return out;
  };
  CompareTree tree = model::new_tree("/l", "/r", 1);
  std::vector<NodeId> queue;
  auto cancelled_rows = rows();
  EXPECT_FALSE(attach(tree, model::kRoot, cancelled_rows, model::QuickCriteria{}, queue, &set));
  EXPECT_EQ(tree.nodes.size(), 1u);

  // With a token not set, the same rows are all made.
  progress::CancelToken unset;
  CompareTree whole = model::new_tree("/l", "/r", 2);
  auto whole_rows = rows();
  ASSERT_TRUE(attach(whole, model::kRoot, whole_rows, model::QuickCriteria{}, queue, &unset));
  ASSERT_EQ(whole.nodes.size(), 1001u);
  EXPECT_FALSE(tree::aggregate(whole, &set));
  EXPECT_EQ(whole.node(model::kRoot).counts.same, 0u);
  ASSERT_TRUE(tree::aggregate(whole, &unset));
  EXPECT_EQ(whole.node(model::kRoot).counts.same, 1000u);

  const tree::ResultCache cache = tree::result_cache(whole, model::kRoot);
  ASSERT_EQ(cache.size(), 1000u);
  CompareTree again = model::new_tree("/l", "/r", 3);
  std::vector<NodeId> pending;
  auto again_rows = rows();
  ASSERT_TRUE(attach(again, model::kRoot, again_rows, model::ContentCriteria{}, pending));
  ASSERT_EQ(pending.size(), 1000u);
  EXPECT_FALSE(tree::restore_results(again, model::kRoot, cache, pending, &set));
  EXPECT_EQ(pending.size(), 1000u);
  ASSERT_TRUE(tree::restore_results(again, model::kRoot, cache, pending, &unset));
  EXPECT_TRUE(pending.empty());
}

TEST(FolderScan, ResultsDoNotDependOnThreads) {
  TempTree t;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 15; ++f) {
      const std::string rel = "d" + std::to_string(d) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f);
      t.file("l/" + rel, std::string(static_cast<std::size_t>(f), 'x'), (d + f) * kSec);
      if ((d + f) % 4 != 0) t.file("r/" + rel, std::string(static_cast<std::size_t>(f + d % 2), 'x'), (d * f) * kSec);
    }
    t.file("r/d" + std::to_string(d) + "/only-right", "r");
  }
  auto o = no_excludes();
  o.criteria = model::ContentCriteria{};
  std::optional<ScanResult> one, eight;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    auto r = run(t, o);
    ASSERT_TRUE(r.has_value());
    one = std::move(*r);
  }
  {
    tbb::task_arena arena(8);
    arena.execute([&] {
      auto r = run(t, o);
      ASSERT_TRUE(r.has_value());
      eight = std::move(*r);
    });
  }
  ASSERT_TRUE(one && eight);
  EXPECT_EQ(one->tree.nodes, eight->tree.nodes);
  EXPECT_EQ(one->summary.scanned, eight->summary.scanned);
  EXPECT_GT(one->tree.nodes.size(), 200u);
}

TEST(FolderScan, VeryDeepTreesDoNotExhaustThreadStacks) {
  // Close to the deepest tree whose paths the system still accepts.
  TempTree t;
  for (const char* side : {"l", "r"}) {
    int fd = ::open(t.dir(side).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
      const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    const int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(f, "x", 1), 1);
    ::close(f);
    ::close(fd);
  }
  auto r = run(t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->tree.nodes.size(), 1502u);
  EXPECT_EQ(r->summary.counts.same, 1u);
}

// A rescan given the results of an earlier tree keeps those of pairs whose
// files are as they were and whose key paths name one pair each, and decides
// the others afresh. Every pair starts the same; the cache's result of an
// untouched pair is made "different", so a kept result is recognisable. The
// right files of the others get other contents of the same size, as copies
// and archives that keep times write them: a new time, or the old time with
// only the status-change time or the inode telling the change.
TEST(FolderScan, CarriesResultsOverFromACache) {
  const std::string nfc = "caf\xC3\xA9";
  const std::string nfd = "cafe\xCC\x81";
  TempTree t;
  enum class Change : std::uint8_t { none, newTime, rewritten, replaced, hardLinked };
  const struct {
    const char* rel;
    Change change;
    Status after;
  } cases[] = {
      {"a/kept.txt", Change::none, Status::different},  // carried
      {"a/retimed.txt", Change::newTime, Status::different},
      {"a/rewritten.txt", Change::rewritten, Status::different},
      {"a/replaced.txt", Change::replaced, Status::different},
      {"a/linked.txt", Change::hardLinked, Status::different},
  };
  for (const auto& c : cases) {
    t.file(std::string("l/") + c.rel, "same", 1 * kSec);
    t.file(std::string("r/") + c.rel, "same", 2 * kSec);
  }
  // Two names of one key on both sides (differing only in Unicode form):
  // two pairs under one key path, neither result kept.
  for (const std::string& name : {nfc, nfd}) {
    t.file("l/dup/" + name, "same", 1 * kSec);
    t.file("r/dup/" + name, "same", 2 * kSec);
  }
  t.file("other.txt", "SAME", 2 * kSec);  // outside both trees
  auto o = no_excludes();
  o.criteria = model::ContentCriteria{};
  auto first = run(t, o);
  ASSERT_TRUE(first.has_value());
  auto cache = tree::result_cache(first->tree, 0);
  for (const auto& c : cases) {
    ASSERT_EQ(first->tree.node(at(first->tree, c.rel)).status, Status::same) << c.rel;
    const std::string right = std::string("r/") + c.rel;
    switch (c.change) {
      case Change::none: break;
      case Change::newTime: t.file(right, "SAME", 3 * kSec); break;
      case Change::rewritten: t.rewrite_keeping_time(right, "SAME", 2 * kSec); break;
      case Change::replaced: t.replace_keeping_time(right, "SAME", 2 * kSec); break;
      case Change::hardLinked: t.hard_link_over(right, "other.txt"); break;
    }
  }
  cache.at("a/kept.txt").status = Status::different;
  ASSERT_TRUE(cache.contains("dup/" + nfc));
  cache.at("dup/" + nfc).status = Status::different;

  progress::CancelToken token;
  ScanContext ctx;
  ctx.cache = &cache;
  ctx.caseProbe = [](const std::string&) { return false; };
  auto again = scan(t.path("l"), t.path("r"), o, nullptr, token, ctx);
  ASSERT_TRUE(again.has_value());
  for (const auto& c : cases) {
    EXPECT_EQ(again->tree.node(at(again->tree, c.rel)).status, c.after) << c.rel;
  }
  const auto& dup = again->tree.node(at(again->tree, "dup"));
  ASSERT_EQ(dup.children.size(), 2u);
  for (const NodeId id : dup.children) {
    const auto& n = again->tree.node(id);
    ASSERT_TRUE(n.left && n.right);
    EXPECT_EQ(n.status, Status::same) << n.left->name;
  }
  // Without the cache, the untouched pair is the same.
  auto fresh = run(t, o);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->tree.node(at(fresh->tree, "a/kept.txt")).status, Status::same);
}

TEST(FolderScan, LinuxVolumesAreCaseSensitiveUnlessTheySayOtherwise) {
  TempTree t;  // a temporary folder on an ordinary Linux file system
  EXPECT_FALSE(volume_case_insensitive(t.root()));
  EXPECT_FALSE(volume_case_insensitive(std::string("/tmp\0x", 6)));
  EXPECT_FALSE(volume_case_insensitive(t.path("missing")));
  EXPECT_EQ(dev_ino(t.path("missing")), std::nullopt);
  EXPECT_TRUE(dev_ino(t.root()).has_value());
}

TEST(FolderScan, KeysFoldOnlyWhenAsked) {
  EXPECT_EQ(align_key("ReadMe", false), "ReadMe");
  EXPECT_EQ(align_key("ReadMe", true), "readme");
  EXPECT_EQ(align_key("Stra\xC3\x9F" "e", true), "strasse");
  EXPECT_EQ(align_key("cafe\xCC\x81", false), "caf\xC3\xA9");
  EXPECT_EQ(align_key("CAFE\xCC\x81", true), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tarvel_core::folder::scan
