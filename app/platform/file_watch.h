// File-system events for automatic refresh: one inotify descriptor for the
// process, shared by every window's watch.
//
// A watch is made on folders (the roots): changes of the entries directly
// inside a root are reported by path, and, for a recursive watch, those of
// every folder below it too. The roots are watched before the call
// returns; the folders below them are watched by the service's own thread,
// which lists them, so a large tree never holds up the main thread. What
// changes in a folder below a root before that thread has reached it is not
// reported: an owner that reads the tree after making the watch (a folder
// scan lists and reads far more than the watch's thread does, so it falls
// behind it) sees such a change itself. Folders that appear later are
// watched as they appear, their entries reported. Watch a file through its
// parent folder: a file written by a rename over it keeps no watch of its
// own. Watches of one folder by several owners share one kernel watch,
// which goes when its last owner does. A recursive watch neither enters nor
// reports the Trash folders at the top of a volume, which no folder
// comparison shows.
//
// Events are batched: a batch is delivered 0.1 s after its first event,
// once, with the changed paths (without duplicates, in arrival order) and a
// rescan flag. The flag asks the owner to look at everything again because
// events were lost: the kernel queue overflowed, or a root was removed or
// moved.
//
// A watch that cannot be made at all (no descriptor, or the kernel's limit
// of watches, max_user_watches, is reached) is inactive: it never delivers
// anything; owners then rely on their other triggers. A recursive watch that
// reaches the limit later (a large tree, or folders that appear) becomes
// inactive too, after one last batch naming its roots. Roots that do not
// exist or cannot be read are left out of an active watch.
//
// The calls below and the callbacks belong to the main thread; the service
// keeps its tables under one lock that its thread shares (see the source).
#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::platform {

class FileWatchService;

// One owner's watch; events stop when it is destroyed.
class FileWatch {
 public:
  using Callback = std::function<void(const std::vector<std::string>& paths, bool rescan)>;

  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Whether the watch was made; an inactive one stays silent.
  bool isActive() const noexcept { return active_.load(); }
  const std::vector<std::string>& roots() const noexcept { return roots_; }

 private:
  friend class FileWatchService;
  FileWatch() = default;

  FileWatchService* service_ = nullptr;
  std::vector<std::string> roots_;
  bool recursive_ = false;
  // Written under the service's lock (its thread ends a watch that meets
  // the limit), read without it.
  std::atomic<bool> active_{false};
  Callback callback_;
  std::uint64_t id_ = 0;
};

class FileWatchService final : public QObject {
 public:
  struct Options {
    // At most this many kernel watches for the process (a test seam for
    // the kernel's own limit); none: the kernel's.
    std::optional<std::size_t> watchLimit;
    // Delay from a batch's first event to its delivery.
    int latencyMs = 100;
    // Called with each folder the watch lists (the roots of a recursive
    // watch and every folder below them) just before it is listed, on the
    // thread that lists it (tests).
    std::function<void(const std::string& folder)> listing;
  };

  FileWatchService();
  explicit FileWatchService(Options options);
  ~FileWatchService() override;

  // Watches `roots` (folder paths) and calls `callback` on the main thread
  // for each batch. Never null; see FileWatch::isActive.
  std::unique_ptr<FileWatch> watch(std::vector<std::string> roots, bool recursive,
                                   FileWatch::Callback callback);

  // Kernel watches held, for tests.
  std::size_t kernelWatchCount() const;
  // Whether folders below some root still wait to be watched (tests).
  bool isWalking() const;
  // Changes the limit of Options::watchLimit, as raising the kernel's own
  // limit does (a test seam); watches already refused stay inactive.
  void setWatchLimit(std::optional<std::size_t> limit);
  // Reports lost events to every watch, as the kernel's queue overflow does
  // (a test seam; the real overflow goes the same way).
  void simulateOverflow();

 private:
  struct State;
  friend class FileWatch;
  void release(FileWatch& watch);
  void readEvents();
  // Arms the batches of what the service's thread found (main thread).
  void deliverFound();
  std::unique_ptr<State> state_;
};

// The process's service, made on first use unless one was installed.
FileWatchService& fileWatchService();
// Replaces it (tests, before any watch of the old one is used again).
void installFileWatchService(std::unique_ptr<FileWatchService> service);

}  // namespace tarvel::platform
