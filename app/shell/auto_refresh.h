// Automatic refresh of one comparison window: watches the window's files or
// folders, waits until a burst of changes has settled and then runs the
// window's refresh, never while the window says it is busy.
//
// A burst keeps pushing the refresh 0.5 s ahead, but it starts no later than
// 2 s after the burst's first change; a busy window is asked again every
// 0.2 s. A refresh is also asked for when the application becomes active
// and when the "autoRefresh" setting changes; while the setting is off
// nothing is watched and nothing runs. A timer looks at the owner's paths
// once a second and rebuilds the watch when they changed. Closing the
// window ends it for good (a refresh running then finishes).
//
// Files are watched through their parent folders (the folder window's
// folders also with everything below them); a path that does not exist yet
// is watched through its nearest existing ancestor, and the watch moves
// down when the missing folders appear. Events for the temporary files of
// the safe writer and of folder operations never count. Lost events (a
// queue overflow, a root removed or moved) lead to a refresh and a rebuilt
// watch. When no watch can be made (the system's limit of watches is
// reached), the window lives on its other triggers meanwhile, says so
// (`cannotWatch`), and the watch is tried again on every once-a-second look
// (a watch of whole trees ever more rarely, up to once a minute: each try
// walks the tree); the first one that works is followed by a refresh, which
// catches what changed while nothing watched.
//
// An owner whose refresh reads everything again (the folder window's scan)
// tells when one of its refreshes starts and ends, however it was started.
// One starting covers what was pending. A change seen while it runs is
// refreshed once after it. Asking to look again without a change (the
// application becoming active, a watch made) is answered by that refresh,
// running or done, as long as the watch has worked without a break since
// it started: whatever changed since would have been seen. After a refresh
// the user stopped, only a change seen later, or the owner's next refresh,
// leads to another.
//
// The closures hold the owner weakly. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/notifier.h"

class QWidget;

namespace tarvel::platform {
class FileWatch;
}

namespace tarvel::shell {

class AutoRefresh final : public QObject {
 public:
  using Milliseconds = std::chrono::milliseconds;

  struct Timing {
    Milliseconds settle{500};
    Milliseconds longestWait{2000};
    Milliseconds busyRetry{200};
    Milliseconds reconfigureEvery{1000};
  };

  // `window` ends the watch when it closes. `paths` gives the owner's
  // current files or folders ("/dev/null" is never watched); `busy` true
  // keeps the refresh waiting; `refresh` is the owner's refresh.
  AutoRefresh(QWidget* window, bool recursive, std::function<std::vector<std::string>()> paths,
              std::function<bool()> busy, std::function<QCoro::Task<>()> refresh);
  // The same with other delays (tests).
  AutoRefresh(QWidget* window, bool recursive, std::function<std::vector<std::string>()> paths,
              std::function<bool()> busy, std::function<QCoro::Task<>()> refresh, Timing timing);
  ~AutoRefresh() override;

  // Reads the paths again and rebuilds the watch when they, their watched
  // folders or the setting changed (always with `force`).
  void reconfigure(bool force = false);
  // Asks for a refresh after the settle delay, as for a change on disk.
  void schedule();
  // How the owner's own refresh ended.
  enum class Ended { done, stopped, failed };
  // The owner's own refresh started, or ended (`stopped`: by the user).
  void ownerRefreshStarted();
  void ownerRefreshEnded(Ended ended);

  // True while there is something to watch and the watch does not work.
  bool cannotWatch() const noexcept { return !watched_.empty() && !hasWatch(); }
  // Called (main thread) each time `cannotWatch()` changes.
  std::function<void()> onWatchStateChanged;

  // --- State, for tests.
  const std::vector<std::string>& configured() const noexcept { return configured_; }
  const std::vector<std::string>& watched() const noexcept { return watched_; }
  // The folders watched (sorted); empty without a watch.
  std::vector<std::string> watchRoots() const;
  // Whether a watch is made and working: one the system refused stays
  // silent and does not count.
  bool hasWatch() const noexcept;
  bool isPending() const noexcept { return pending_; }
  bool isRunning() const noexcept { return running_; }
  bool isClosed() const noexcept { return closed_; }
  // A refresh the user stopped holds back what is only asked for.
  bool isHeld() const noexcept { return owner_ == OwnerRefresh::stopped; }

  // --- Path helpers.
  // "." and ".." taken out, repeated and trailing "/" dropped, always
  // absolute: "" gives "/", "/a/./b/../c/" gives "/a/c".
  static std::string normalisedPath(std::string_view path);
  // The path with symbolic links resolved as far as its folders exist: the
  // real path of its nearest resolvable ancestor followed by the rest;
  // unchanged when nothing resolves.
  static std::string resolvedPath(const std::string& path);
  // The nearest existing folder above the path.
  static std::string watchRoot(const std::string& path);
  // The wait before a refresh, `elapsed` after the first unhandled change.
  static Milliseconds delayAfter(Milliseconds elapsed, const Timing& timing);
  // Whether an event for `path` concerns these watched paths.
  static bool isRelevant(std::string_view path, const std::vector<std::string>& watched,
                         bool recursive);

 private:
  // What a request stands for: a change seen on disk (or lost events), or
  // a wish to look again (the application became active, a watch was made)
  // that a refresh of the owner's own may already cover.
  enum class Cause { asked, changed };
  void request(Cause cause);
  // Whether the owner's own last refresh answers a request to look again.
  bool answered() const;
  // A refresh is due: after the settle delay, or once the running one ends.
  void makeDue();
  void dropPending();
  void close();
  // Whether a watch that does not work is to be tried again at this look.
  bool retryDue();
  void handleEvents(const std::vector<std::string>& paths, bool rescan);
  void startDelay(Milliseconds delay);
  void fire();
  static QCoro::Task<> run(QPointer<AutoRefresh> self);
  // The two sets of folders the watch would have: parents watched alone,
  // and (recursive owners) folders watched with what is below them.
  std::pair<std::vector<std::string>, std::vector<std::string>> rootsFor(
      const std::vector<std::string>& watched) const;

  bool recursive_;
  std::function<std::vector<std::string>()> paths_;
  std::function<bool()> busy_;
  std::function<QCoro::Task<>()> refresh_;
  Timing timing_;
  std::vector<std::unique_ptr<platform::FileWatch>> watches_;
  std::vector<std::string> parentRoots_;
  std::vector<std::string> treeRoots_;
  std::vector<std::string> watched_;
  std::vector<std::string> configured_;
  QTimer reconfigureTimer_;
  QTimer delay_;
  std::optional<std::chrono::steady_clock::time_point> firstEvent_;
  bool pending_ = false;
  bool running_ = false;
  bool closed_ = false;
  bool rebuildQueued_ = false;
  // The owner's own last refresh, as it told (`untold`: never, or a change
  // was seen since the one it stopped).
  enum class OwnerRefresh { untold, running, done, stopped, failed };
  OwnerRefresh owner_ = OwnerRefresh::untold;
  // Watches built so far; the count when the owner's last refresh started
  // with a working watch (none: it started without one).
  std::uint64_t watchBuilds_ = 0;
  std::optional<std::uint64_t> ownerWatch_;
  // Looks between tries of a tree watch that does not work (see retryDue).
  static constexpr int kLongestTreeRetry = 64;
  struct RetryTicks {
    int missed = 0;
    int every = 1;
  } retryTicks_;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::shell
