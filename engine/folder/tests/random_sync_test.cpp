// Synchronisation of random trees: two small random folder trees (files,
// folders, links, and names that are a file on one side and a folder on the
// other) are planned and executed in each mode, then checked against the
// disk: a mirror leaves two trees that compare equal, an update never
// replaces a file by an older one and never removes anything, the side a
// mode reads is never changed, and nothing outside the roots is touched.
//
// TARVEL_RANDOM_SYNC_SEEDS sets the number of seeds (20 by default; the
// benchmark script runs 200) and TARVEL_RANDOM_SYNC_FIRST the first one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "engine/folder/actions.h"
#include "engine/folder/refresh.h"
#include "engine/folder/sync.h"
#include "engine/folder/tests/actions_fixture.h"

namespace tarvel_core::folder {
namespace {

using model::NodeId;
using model::Side;
using model::Status;
using sync::SyncMode;
using testing::kBase;
using testing::kSec;
using testing::TempTree;

constexpr const char* kMessageOutside = "the target link points outside the target folder";

// What one path holds, seen without following links.
struct Item {
  char type = 'f';  // f: regular file, d: folder, l: link
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // a link to a file: the file's time (as the scan sees it)
  std::string data;        // contents, or a link's text
  friend bool operator==(const Item&, const Item&) = default;
};
using Snapshot = std::map<std::string, Item>;

Snapshot snapshot(const std::string& root) {
  Snapshot out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string rel = path.substr(root.size() + 1);
    struct stat st {};
    ::lstat(path.c_str(), &st);
    Item item;
    item.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSec + st.st_mtim.tv_nsec;
    if (S_ISDIR(st.st_mode)) {
      item.type = 'd';
      item.mtime = 0;  // folder times are metadata, not contents
    } else if (S_ISLNK(st.st_mode)) {
      item.type = 'l';
      item.data = std::filesystem::read_symlink(path, ec).string();
      struct stat target {};
      if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        item.size = static_cast<std::uint64_t>(target.st_size);
        item.mtime =
            static_cast<std::int64_t>(target.st_mtim.tv_sec) * kSec + target.st_mtim.tv_nsec;
      }
    } else {
      item.size = static_cast<std::uint64_t>(st.st_size);
      item.data = testing::read_file(path);
    }
    out[rel] = std::move(item);
  }
  return out;
}

class Generator {
 public:
  Generator(std::uint64_t seed, const TempTree& t) : rng_(seed), t_(t) {}

  void side(const std::string& dir, int depth) {
    t_.dir(dir);
    static const char* kNames[] = {"a", "b", "C", "d.txt"};
    for (const char* name : kNames) {
      if (pick(100) >= 55) continue;
      const std::string rel = dir + "/" + name;
      const unsigned kind = pick(100);
      if (kind < 55 || (kind < 80 && depth >= 3)) {
        static const char* kContents[] = {"", "x", "xy", "hello world"};
        t_.file(rel, kContents[pick(4)], time());
      } else if (kind < 80) {
        side(rel, depth + 1);
      } else {
        // Links lead nowhere, or out of both trees (a file or a folder
        // there), never to an item of the trees.
        static const char* kTargets[] = {"nowhere", "ext/E0", "ext/E1", "ext/dir"};
        const std::string target = kTargets[pick(4)];
        t_.link(rel, target == "nowhere" ? target : t_.path(target));
        t_.set_mtime(rel, time());
      }
    }
  }

 private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  std::int64_t time() { return kBase + 10 * kSec * pick(4); }

  std::mt19937_64 rng_;
  const TempTree& t_;
};

struct Trees {
  TempTree t;
  Trees(std::uint64_t seed) {
    t.file("ext/E0", "outside zero", kBase);
    t.file("ext/E1", "outside, one", kBase + 10 * kSec);
    t.file("ext/dir/inner", "i", kBase);
    t.dir("trash");
    Generator gen(seed, t);
    gen.side("l", 1);
    gen.side("r", 1);
  }
};

const char* mode_name(SyncMode m) {
  static const char* names[] = {"updateLeftToRight", "updateRightToLeft", "updateBoth",
                                "mirrorLeftToRight", "mirrorRightToLeft"};
  return names[static_cast<int>(m)];
}

std::string describe(const sync::FolderPlan& plan, const actions::Outcome& out) {
  std::string s;
  for (const auto& line : testing::render_items(plan)) s += "  item " + line + "\n";
  for (const auto& line : testing::render_skips(plan)) s += "  skip " + line + "\n";
  for (const auto& line : testing::render_issues(out.failed)) s += "  failed " + line + "\n";
  for (const auto& line : testing::render_issues(out.skipped)) s += "  skipped " + line + "\n";
  return s;
}

// An update never replaces anything by something older and never removes.
void check_update(const Snapshot& before, const Snapshot& after, const char* side) {
  for (const auto& [rel, old] : before) {
    const auto it = after.find(rel);
    if (it == after.end()) {
      ADD_FAILURE() << side << " lost " << rel;
      continue;
    }
    if (it->second == old || old.type == 'd') continue;
    EXPECT_GT(it->second.mtime, old.mtime + 2 * kSec)
        << side << " " << rel << " was replaced by something not newer";
  }
}

// Totals over a run, printed when TARVEL_RANDOM_SYNC_STATS is set, to show
// what the random trees exercised.
struct Totals {
  std::map<std::string, std::uint64_t> counts;
  void add(const sync::FolderPlan& plan, const actions::Outcome& out) {
    for (const auto& it : plan.items) ++counts[std::string("item ") + testing::kind_name(it.kind)];
    for (const auto& s : plan.skipped)
      ++counts[std::string("skip ") + testing::skip_name(s.reason)];
    for (const auto& it : plan.items) {
      if (it.kind == sync::ActionKind::trash && it.fingerprint) ++counts["trash of a whole folder"];
      for (const auto d : it.dependsOn) {
        if (plan.items[d - 1].kind == sync::ActionKind::trash)
          ++counts["item of the other kind replaced"];
      }
    }
    counts["done"] += out.done.size();
    counts["refused links out of the tree"] += out.failed.size();
  }
};
Totals g_totals;

void run_seed(std::uint64_t seed, SyncMode mode) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " " << mode_name(mode));
  Trees trees(seed);
  const TempTree& t = trees.t;
  const Snapshot left = snapshot(t.path("l")), right = snapshot(t.path("r"));
  const Snapshot ext = snapshot(t.path("ext"));

  const auto tree = testing::scan_pair(t);
  const auto plan = sync::plan_sync(tree, mode, std::nullopt);
  testing::expect_well_formed(plan);
  testing::TestTrasher trasher(t.path("trash"));
  progress::CancelToken cancel;
  const auto out = actions::execute(plan, testing::all_ids(plan), trasher, {}, nullptr, cancel);
  const std::string story = describe(plan, out);
  g_totals.add(plan, out);

  // The only refusals: links of the target tree that lead out of it.
  std::set<std::string> refused;
  for (const auto& [id, message] : out.failed) {
    EXPECT_EQ(message, kMessageOutside) << story;
    refused.insert(plan.items[id - 1].relPath);
  }
  EXPECT_TRUE(out.skipped.empty()) << story;
  EXPECT_TRUE(out.needsPermanent.empty()) << story;
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(snapshot(t.path("ext")), ext) << "something outside the roots changed\n" << story;

  const Snapshot left_after = snapshot(t.path("l")), right_after = snapshot(t.path("r"));
  for (const auto* snap : {&left_after, &right_after}) {
    for (const auto& [rel, item] : *snap) {
      EXPECT_EQ(rel.find(".tarvel-copy-"), std::string::npos) << rel;
    }
  }
  switch (mode) {
    case SyncMode::updateLeftToRight:
      EXPECT_EQ(left_after, left) << story;
      check_update(right, right_after, "right");
      break;
    case SyncMode::updateRightToLeft:
      EXPECT_EQ(right_after, right) << story;
      check_update(left, left_after, "left");
      break;
    case SyncMode::updateBoth:
      check_update(left, left_after, "left");
      check_update(right, right_after, "right");
      break;
    case SyncMode::mirrorLeftToRight:
    case SyncMode::mirrorRightToLeft: {
      const bool l2r = mode == SyncMode::mirrorLeftToRight;
      EXPECT_EQ(l2r ? left_after : right_after, l2r ? left : right) << story;
      // Every node compares equal, apart from the refused items and the
      // folders that hold them.
      const auto rescanned = testing::scan_pair(t);
      for (const NodeId id : model::descendants(rescanned, model::kRoot)) {
        const auto& n = rescanned.node(id);
        if (n.status == Status::same) continue;
        const std::string rel = model::rel_path(rescanned, id);
        bool excused = false;
        for (const auto& r : refused) excused = excused || r == rel || r.starts_with(rel + "/");
        EXPECT_TRUE(excused) << rel << " is not the same after the mirror\n" << story;
      }
      // The refresh after execution arrives at the same tree as a new scan.
      auto refreshed = tree;
      ASSERT_TRUE(tree::refresh(refreshed, out.refreshRoots, testing::no_excludes()));
      for (const NodeId id : model::descendants(refreshed, model::kRoot)) {
        const auto found = tree::find(rescanned, model::rel_path(refreshed, id));
        ASSERT_TRUE(found.has_value()) << model::rel_path(refreshed, id) << "\n" << story;
      }
      EXPECT_EQ(refreshed.node(0).counts, rescanned.node(0).counts) << story;
      break;
    }
  }
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(RandomSync, EveryModeOnRandomTrees) {
  const std::uint64_t first = env_number("TARVEL_RANDOM_SYNC_FIRST", 1);
  const std::uint64_t seeds = env_number("TARVEL_RANDOM_SYNC_SEEDS", 20);
  for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
    for (int m = 0; m < 5; ++m) {
      run_seed(seed, static_cast<SyncMode>(m));
      if (HasFailure()) return;  // one story is enough to read
    }
  }
  if (std::getenv("TARVEL_RANDOM_SYNC_STATS") != nullptr) {
    for (const auto& [what, n] : g_totals.counts)
      std::printf("%s: %llu\n", what.c_str(), static_cast<unsigned long long>(n));
  }
}

}  // namespace
}  // namespace tarvel_core::folder
