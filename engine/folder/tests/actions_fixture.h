// Helpers for the tests of plans, execution and refresh: a scanned tree of
// two real temporary folders, readable renderings of plans and outcomes, and
// a child process that runs without root's privileges.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/folder/actions.h"
#include "engine/folder/scan.h"
#include "engine/folder/sync.h"
#include "engine/folder/tests/fs_fixture.h"
#include "engine/folder/tree.h"

namespace tarvel_core::folder::testing {

inline constexpr std::int64_t kSec = 1'000'000'000;
// A fixed time far from now, so that times set by tests never meet the
// times of files written during the test.
inline constexpr std::int64_t kBase = 1'600'000'000 * kSec;

inline model::FolderOptions no_excludes() {
  model::FolderOptions o;
  o.exclude.clear();
  return o;
}

// Scans <t>/l against <t>/r (case-sensitive pairing).
inline model::CompareTree scan_pair(const TempTree& t,
                                    const model::FolderOptions& options = no_excludes()) {
  progress::CancelToken cancel;
  scan::ScanContext ctx;
  ctx.caseProbe = [](const std::string&) { return false; };
  auto r = scan::scan(t.path("l"), t.path("r"), options, nullptr, cancel, ctx);
  if (!r) {
    ADD_FAILURE() << "scan failed: " << r.error().to_string();
    return model::new_tree(t.path("l"), t.path("r"), 0);
  }
  return std::move(r->tree);
}

inline model::NodeId node_at(const model::CompareTree& tree, const std::string& rel) {
  const auto id = tree::find(tree, rel);
  if (!id) {
    ADD_FAILURE() << "no node " << rel;
    return 0;
  }
  return *id;
}

inline const char* kind_name(sync::ActionKind k) {
  static const char* names[] = {"copy", "makeDir", "trash", "rename", "touch"};
  return names[static_cast<int>(k)];
}
inline const char* reason_name(sync::ActionReason r) {
  static const char* names[] = {"orphan", "newer", "mirror", "user"};
  return names[static_cast<int>(r)];
}
inline const char* skip_name(sync::SkipReason r) {
  static const char* names[] = {"conflict", "targetNewer", "error", "unsupported", "incomplete"};
  return names[static_cast<int>(r)];
}

// "<id> <kind> <L|R> <relPath> <reason>[ overwrite][ <-deps][ fp]", one per item.
inline std::vector<std::string> render_items(const sync::FolderPlan& plan) {
  std::vector<std::string> out;
  for (const auto& it : plan.items) {
    std::string s = std::to_string(it.id) + " " + kind_name(it.kind) + " " +
                    (it.side == model::Side::left ? "L " : "R ") + it.relPath + " " +
                    reason_name(it.reason);
    if (it.overwrite) s += " overwrite";
    if (!it.dependsOn.empty()) {
      s += " <-";
      for (std::size_t i = 0; i < it.dependsOn.size(); ++i) {
        s += (i ? "," : "") + std::to_string(it.dependsOn[i]);
      }
    }
    if (it.fingerprint) s += " fp";
    out.push_back(s);
  }
  return out;
}

// "<relPath> <reason>", one per skip.
inline std::vector<std::string> render_skips(const sync::FolderPlan& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan.skipped) out.push_back(s.relPath + " " + skip_name(s.reason));
  return out;
}

// Ids count 1, 2, 3 … and every dependency is an earlier item.
inline void expect_well_formed(const sync::FolderPlan& plan) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& it = plan.items[i];
    EXPECT_EQ(it.id, i + 1);
    for (const auto d : it.dependsOn) EXPECT_LT(d, it.id) << it.relPath;
    EXPECT_FALSE(it.anchors.empty());
    if (!it.anchors.empty()) {
      EXPECT_EQ(it.anchors.front(), 0u);
    }
    bytes += it.bytes;
  }
  EXPECT_EQ(plan.totalBytes, bytes);
}

inline std::vector<std::uint32_t> all_ids(const sync::FolderPlan& plan) {
  std::vector<std::uint32_t> ids;
  for (const auto& it : plan.items) ids.push_back(it.id);
  return ids;
}

// "<id>: <message>" for each skipped or failed item, in order.
inline std::vector<std::string> render_issues(
    const std::vector<std::pair<std::uint32_t, std::string>>& issues) {
  std::vector<std::string> out;
  for (const auto& [id, m] : issues) out.push_back(std::to_string(id) + ": " + m);
  return out;
}

// A Trasher that moves items into a folder and can pretend the Trash is
// unavailable for chosen names.
class TestTrasher : public actions::Trasher {
 public:
  explicit TestTrasher(std::string dir) : system_(std::move(dir)) {}
  std::function<bool(const std::string&)> unavailable;
  std::vector<std::string> calls;
  actions::TrashOutcome trash(const std::string& path) override {
    calls.push_back(path);
    if (unavailable && unavailable(path)) {
      return actions::TrashOutcome::unsupported("simulated: no trash here");
    }
    return system_.trash(path);
  }

 private:
  actions::SystemTrasher system_;
};

inline std::string read_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::int64_t mtime_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSec + st.st_mtim.tv_nsec;
}

// Runs `body` in a child process that has dropped root for user and group
// 65534, and returns what it wrote to its pipe (or "<child failed>").
inline std::string as_unprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = "<cannot drop root>";
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) out = body();
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t w = ::write(fds[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return out;
}

// Makes every folder of the tree open to other users, so that an
// unprivileged child can reach it.
inline void open_to_all(const std::string& root) {
  ::chmod(root.c_str(), 0777);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0777);
  }
}

}  // namespace tarvel_core::folder::testing
