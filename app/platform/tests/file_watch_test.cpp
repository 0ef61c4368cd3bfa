#include "app/platform/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/platform/tests/spin.h"
#include "engine/folder/tests/mount_fixture.h"

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::spinUntil;

struct Batch {
  std::vector<std::string> paths;
  bool rescan = false;
};

// A watch whose batches are kept.
struct Recorder {
  std::vector<Batch> batches;
  std::unique_ptr<FileWatch> watch;

  void start(FileWatchService& service, std::vector<std::string> roots, bool recursive) {
    watch = service.watch(std::move(roots), recursive,
                          [this](const std::vector<std::string>& paths, bool rescan) {
                            batches.push_back({paths, rescan});
                          });
  }
  bool saw(const std::string& path) const {
    return std::any_of(batches.begin(), batches.end(), [&](const Batch& b) {
      return std::find(b.paths.begin(), b.paths.end(), path) != b.paths.end();
    });
  }
  bool sawRescan() const {
    return std::any_of(batches.begin(), batches.end(), [](const Batch& b) { return b.rescan; });
  }
};

void write(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out << text;
}

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
  }
  QTemporaryDir dir;
  std::string root;
};

TEST_F(FileWatchTest, ReportsWritesRenamesOverAndDeletesInOneBatchPerBurst) {
  FileWatchService service;
  const std::string file = root + "/a.txt";
  write(file, "one\n");
  Recorder recorder;
  recorder.start(service, {root}, false);
  ASSERT_TRUE(recorder.watch->isActive());

  // A burst of appends is one batch naming the file once.
  for (int i = 0; i < 5; ++i) write(file, "more\n", true);
  ASSERT_TRUE(spinUntil([&] { return !recorder.batches.empty(); }));
  ASSERT_EQ(recorder.batches.size(), 1u);
  EXPECT_EQ(recorder.batches[0].paths, std::vector<std::string>{file});
  EXPECT_FALSE(recorder.batches[0].rescan);

  // The safe writer's way: a temporary beside the file, renamed over it.
  // The folder's watch lives on, so the next write is seen too.
  recorder.batches.clear();
  const std::string temp = root + "/.tarvel-save-1";
  write(temp, "new\n");
  fs::rename(temp, file);
  ASSERT_TRUE(spinUntil([&] { return recorder.saw(file); }));
  EXPECT_TRUE(recorder.saw(temp));
  recorder.batches.clear();
  write(file, "again\n", true);
  ASSERT_TRUE(spinUntil([&] { return recorder.saw(file); }));

  recorder.batches.clear();
  fs::remove(file);
  ASSERT_TRUE(spinUntil([&] { return recorder.saw(file); }));
  EXPECT_FALSE(recorder.sawRescan());
}

TEST_F(FileWatchTest, RemovingOrMovingARootAsksForARescan) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "moved" : "removed");
    FileWatchService service;
    const std::string folder = root + (move ? "/moved" : "/removed");
    fs::create_directory(folder);
    write(folder + "/x.txt", "x");
    Recorder recorder;
    recorder.start(service, {folder}, false);
    if (move) {
      fs::rename(folder, root + "/elsewhere");
    } else {
      fs::remove_all(folder);
    }
    ASSERT_TRUE(spinUntil([&] { return recorder.sawRescan(); }));
    EXPECT_TRUE(recorder.saw(folder));
  }
}

TEST_F(FileWatchTest, RecursiveWatchesFollowFoldersAsTheyAppearAndGo) {
  FileWatchService service;
  Recorder deep;
  Recorder flat;
  deep.start(service, {root}, true);
  flat.start(service, {root}, false);
  // The root's watch is shared.
  EXPECT_EQ(service.kernelWatchCount(), 1u);

  const std::string sub = root + "/sub";
  fs::create_directories(sub + "/inner");
  // Whatever was made before the new folders were watched is reported too.
  ASSERT_TRUE(spinUntil([&] { return deep.saw(sub + "/inner"); }));
  ASSERT_TRUE(spinUntil([&] { return service.kernelWatchCount() == 3u; }));

  const std::string file = sub + "/inner/f.txt";
  write(file, "f");
  ASSERT_TRUE(spinUntil([&] { return deep.saw(file); }));
  // The flat watch sees the folder appear, nothing inside it.
  write(root + "/top.txt", "t");
  ASSERT_TRUE(spinUntil([&] { return flat.saw(root + "/top.txt"); }));
  EXPECT_TRUE(flat.saw(sub));
  EXPECT_FALSE(flat.saw(file));

  // A folder moved within the tree is watched under its new name.
  fs::rename(sub, root + "/renamed");
  ASSERT_TRUE(spinUntil([&] { return deep.saw(root + "/renamed"); }));
  deep.batches.clear();
  write(root + "/renamed/inner/g.txt", "g");
  ASSERT_TRUE(spinUntil([&] { return deep.saw(root + "/renamed/inner/g.txt"); }));
  EXPECT_FALSE(deep.saw(sub + "/inner/g.txt"));

  fs::remove_all(root + "/renamed");
  ASSERT_TRUE(spinUntil([&] { return service.kernelWatchCount() == 1u; }));
  EXPECT_FALSE(deep.sawRescan());
}

// At a volume's top, its Trash folders are no part of a folder comparison:
// a tree watch neither enters them nor reports what happens in them.
TEST_F(FileWatchTest, RecursiveWatchesLeaveAVolumesTrashOut) {
  const std::string vol = root + "/vol";
  fs::create_directory(vol);
  tarvel_core::folder::testing::TmpfsMount mount(vol, 1 << 20);
  TARVEL_SKIP_UNLESS_MOUNTED(mount);
  fs::create_directories(vol + "/.Trash-1000/files");
  fs::create_directories(vol + "/sub/.Trash-1000");
  FileWatchService service;
  Recorder deep;
  deep.start(service, {vol}, true);
  // The root, "sub" and the look-alike below the top.
  ASSERT_TRUE(spinUntil([&] { return service.kernelWatchCount() == 3u; }));

  fs::create_directories(vol + "/.Trash-0/files");
  write(vol + "/.Trash-0/files/gone", "g");
  write(vol + "/.Trash-1000/files/gone", "g");
  write(vol + "/sub/.Trash-1000/kept", "k");
  write(vol + "/plain", "p");
  // Events come in order: once the last write is seen, the others were too.
  ASSERT_TRUE(spinUntil([&] { return deep.saw(vol + "/plain"); }));
  EXPECT_TRUE(deep.saw(vol + "/sub/.Trash-1000/kept"));
  for (const Batch& b : deep.batches) {
    for (const std::string& p : b.paths) EXPECT_EQ(p.find("/vol/.Trash-"), std::string::npos) << p;
  }
  EXPECT_EQ(service.kernelWatchCount(), 3u);
  deep.watch.reset();
}

TEST_F(FileWatchTest, WatchesAreCountedAndTheLastOwnerFreesTheKernelWatch) {
  FileWatchService service;
  const std::string other = root + "/other";
  fs::create_directory(other);
  Recorder first;
  Recorder second;
  first.start(service, {root, other}, false);
  second.start(service, {root}, false);
  EXPECT_EQ(service.kernelWatchCount(), 2u);

  first.watch.reset();
  EXPECT_EQ(service.kernelWatchCount(), 1u);
  write(root + "/still.txt", "s");
  ASSERT_TRUE(spinUntil([&] { return second.saw(root + "/still.txt"); }));
  EXPECT_TRUE(first.batches.empty());

  second.watch.reset();
  EXPECT_EQ(service.kernelWatchCount(), 0u);
}

TEST_F(FileWatchTest, NoWatchAtAllWhenTheWatchLimitIsReached) {
  const std::string a = root + "/a";
  const std::string b = root + "/b";
  fs::create_directories(a + "/deeper");
  fs::create_directory(b);
  struct Case {
    const char* name;
    std::vector<std::string> roots;
    bool recursive;
    bool active;
  };
  const Case cases[] = {
      {"two roots, room for two", {a, b}, false, true},
      {"three roots, room for two", {a, b, root}, false, false},
      {"a subfolder beyond the room", {a, b}, true, false},
      {"a missing root is left out", {a, root + "/missing"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileWatchService service(FileWatchService::Options{.watchLimit = 2});
    Recorder recorder;
    recorder.start(service, c.roots, c.recursive);
    // The folders below the roots are watched by the service's thread, a
    // little later.
    ASSERT_TRUE(spinUntil([&] { return recorder.watch->isActive() == c.active; }));
    if (!c.active) {
      EXPECT_EQ(service.kernelWatchCount(), 0u);
    }
  }
}

TEST_F(FileWatchTest, AFolderThatCannotBeWatchedLaterEndsTheWatchAfterALastBatch) {
  FileWatchService service(FileWatchService::Options{.watchLimit = 1});
  Recorder recorder;
  recorder.start(service, {root}, true);
  ASSERT_TRUE(recorder.watch->isActive());
  fs::create_directory(root + "/new");
  // The owner hears of the new folder and of the root, so it looks once
  // more; then nothing is watched any longer.
  ASSERT_TRUE(spinUntil([&] { return recorder.saw(root + "/new") && recorder.saw(root); }));
  EXPECT_FALSE(recorder.watch->isActive());
  EXPECT_EQ(service.kernelWatchCount(), 0u);
}

// The main thread only watches the roots; the service's own thread lists
// the tree and watches every folder below them, so a large tree never
// holds up the windows. It reports nothing of its own: an owner reads its
// tree after making the watch.
TEST_F(FileWatchTest, TheFoldersBelowTheRootsAreListedAndWatchedOffTheMainThread) {
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 30; ++b) {
      fs::create_directories(root + "/" + std::to_string(a) + "/" + std::to_string(b));
    }
  }
  const std::string other = root + "/29/29";
  std::mutex lock;
  std::vector<std::pair<std::string, std::thread::id>> listed;
  FileWatchService service(FileWatchService::Options{.listing = [&](const std::string& folder) {
    std::lock_guard held(lock);
    listed.emplace_back(folder, std::this_thread::get_id());
  }});
  Recorder recorder;
  // Two watches reaching one folder share its kernel watch.
  Recorder second;
  recorder.start(service, {root}, true);
  second.start(service, {other}, true);
  ASSERT_TRUE(recorder.watch->isActive());
  constexpr std::size_t kAll = 1u + 30u + 30u * 30u;
  ASSERT_TRUE(
      spinUntil([&] { return service.kernelWatchCount() == kAll && !service.isWalking(); }));
  {
    std::lock_guard held(lock);
    // Every folder of both watches, the roots with them, once per watch.
    EXPECT_EQ(listed.size(), kAll + 1);
    for (const auto& [folder, thread] : listed) {
      EXPECT_NE(thread, std::this_thread::get_id()) << folder << " was listed on the main thread";
    }
  }
  EXPECT_TRUE(recorder.batches.empty());
  EXPECT_TRUE(second.batches.empty());
  write(root + "/29/29/deep.txt", "d");
  ASSERT_TRUE(spinUntil([&] { return recorder.saw(other + "/deep.txt"); }));
  ASSERT_TRUE(spinUntil([&] { return second.saw(other + "/deep.txt"); }));
  EXPECT_FALSE(recorder.sawRescan());
  second.watch.reset();
  EXPECT_EQ(service.kernelWatchCount(), kAll);
  recorder.watch.reset();
  EXPECT_EQ(service.kernelWatchCount(), 0u);
}

// A watch ended while its tree is being listed, and a service going away
// with a tree half listed, leave nothing behind and call nobody.
TEST_F(FileWatchTest, AWatchOrServiceEndedDuringTheWalkLeavesNothing) {
  for (int a = 0; a < 40; ++a) fs::create_directories(root + "/" + std::to_string(a) + "/x");
  for (const bool endService : {false, true}) {
    SCOPED_TRACE(endService ? "service ended" : "watch ended");
    std::mutex lock;
    std::condition_variable turn;
    int listings = 0;
    bool go = false;
    auto service = std::make_unique<FileWatchService>(
        FileWatchService::Options{.listing = [&](const std::string&) {
          std::unique_lock held(lock);
          // The third listing waits until the watch or the service ended.
          if (++listings != 3) return;
          turn.notify_all();
          turn.wait(held, [&] { return go; });
        }});
    const auto release = [&] {
      std::lock_guard held(lock);
      go = true;
      turn.notify_all();
    };
    Recorder recorder;
    recorder.start(*service, {root}, true);
    bool reached = false;
    {
      std::unique_lock held(lock);
      reached = turn.wait_for(held, std::chrono::seconds(20), [&] { return listings >= 3; });
    }
    if (!reached) release();
    ASSERT_TRUE(reached);
    if (endService) {
      // Its end waits for the listing under way.
      std::thread releaser(release);
      service.reset();
      releaser.join();
    } else {
      recorder.watch.reset();
      release();
      ASSERT_TRUE(spinUntil([&] { return !service->isWalking(); }));
      EXPECT_EQ(service->kernelWatchCount(), 0u);
    }
    EXPECT_TRUE(recorder.batches.empty());
  }
}

TEST_F(FileWatchTest, LostEventsAskEveryWatchForARescan) {
  FileWatchService service;
  Recorder one;
  Recorder two;
  one.start(service, {root}, false);
  two.start(service, {root}, true);
  service.simulateOverflow();
  ASSERT_TRUE(spinUntil([&] { return one.sawRescan() && two.sawRescan(); }));
}

TEST_F(FileWatchTest, TheKernelsOwnQueueOverflowAsksForARescan) {
  int limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 20000) GTEST_SKIP() << "queue too long to fill here: " << limit;
  FileWatchService service;
  Recorder recorder;
  recorder.start(service, {root}, false);
  // Distinct names, so the kernel cannot fold the events; the event loop
  // does not run meanwhile, so nothing is read.
  for (int i = 0; i <= limit; ++i) {
    const std::string path = root + "/" + std::to_string(i);
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ASSERT_TRUE(spinUntil([&] { return recorder.sawRescan(); }));
}

}  // namespace
}  // namespace tarvel::platform
