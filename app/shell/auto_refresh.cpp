/*
 * Gathers file events, lost-event reports and wishes to look again into one pending refresh, and
 * runs it from a single-shot timer. reconfigure() turns the owner's paths into watches, whose
 * events go through handleEvents() to request(). That drops what the owner's last refresh already
 * answers; makeDue() notes the rest and starts the delay, and fire() hands over to run(), which
 * awaits the owner's refresh. A change noted during that run stays in pending_ and is made due
 * again when the run ends. watchBuilds_ counts the watches built, so that a refresh is trusted to
 * cover only the time of the watch it started under.
 */
#include "app/shell/auto_refresh.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "app/platform/file_watch.h"
#include "app/shell/app_settings.h"
#include "app/shell/comparison_window.h"

namespace tarvel::shell {

namespace {

// Compared with the last component alone: an ordinary file inside a folder with such a name still
// counts.
constexpr std::string_view kIgnoredPrefixes[] = {".tarvel-save-", ".tarvel-copy-"};

// std::unique removes only neighbouring equals, hence the sort first. The fixed order also lets
// reconfigure() compare lists with != whatever order the owner gives its paths in.
void sortUnique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Empty when the path does not fully resolve, a missing last component included; resolvedPath()
// then tries the folders above.
std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Never gives an empty string: "/a/b" gives "/a", while "/a" and a bare name give "/". So
// watchRoot(), climbing with it, must arrive at "/".
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths

std::string AutoRefresh::normalisedPath(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  // The bound is <= so that the piece after a last "/" is looked at too; it is empty and dropped.
  // Setting `at` one past the end then stops the loop.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(at, end - at);
    if (piece == "..") {
      // A ".." with nothing left to take back is ignored, so the result never climbs above the
      // root.
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view piece : kept) {
    out += '/';
    out += piece;
  }
  return out.empty() ? std::string("/") : out;
}

// Cuts components off the end until what is left resolves. With "/link" pointing to "/data" and no
// "new" in it, "/link/new/x" sets aside "x", then "new", resolves "/link" and gives "/data/new/x".
std::string AutoRefresh::resolvedPath(const std::string& path) {
  if (const auto real = realPath(path)) return normalisedPath(*real);
  std::vector<std::string> aside;
  std::string current = path;
  while (current != "/" && !current.empty()) {
    const std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) break;
    aside.push_back(current.substr(slash + 1));
    current = slash == 0 ? std::string("/") : current.substr(0, slash);
    // Reaching the root means that no folder on the way resolved, and the path is returned as it
    // came.
    if (current == "/") break;
    if (const auto real = realPath(current)) {
      std::string out = normalisedPath(*real);
      // The components were collected from the last to the first, so they go back on in reverse.
      for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
        if (out != "/") out += '/';
        out += *it;
      }
      return out;
    }
  }
  return path;
}

// Starts at the parent even when the path itself exists, because the watch is on the folder that
// holds the name. A missing folder is climbed past; "/" ends the search without being tested.
std::string AutoRefresh::watchRoot(const std::string& path) {
  std::string folder = parentOf(path);
  std::error_code ignored;
  while (folder != "/" && !std::filesystem::exists(folder, ignored)) folder = parentOf(folder);
  return folder;
}

// The smaller of the settle delay and what is left of the longest wait, never below zero. With the
// default timing, 0 ms elapsed gives 500, 1700 gives 300, and 2300 gives 0.
AutoRefresh::Milliseconds AutoRefresh::delayAfter(Milliseconds elapsed, const Timing& timing) {
  Milliseconds delay = timing.longestWait - elapsed;
  if (delay > timing.settle) delay = timing.settle;
  if (delay < Milliseconds(0)) delay = Milliseconds(0);
  return delay;
}

// For a watched "/a/b", events for "/a/b" and "/a" count and one for "/a/b/c" counts only when
// recursive. `watched` must hold normalised paths, since only the event's path is normalised here.
bool AutoRefresh::isRelevant(std::string_view path, const std::vector<std::string>& watched,
                             bool recursive) {
  const std::string n = normalisedPath(path);
  const std::string_view last = std::string_view(n).substr(n.rfind('/') + 1);
  for (const std::string_view prefix : kIgnoredPrefixes) {
    if (last.starts_with(prefix)) return false;
  }
  for (const std::string& w : watched) {
    if (n == w) return true;
    // A folder above a watched path changed.
    if (w.size() > n.size() && w.starts_with(n) && (n == "/" || w[n.size()] == '/')) return true;
    // The "/" after the common part keeps "/a/bc" from passing as something inside "/a/b". The
    // root needs its own case because its name already ends with the slash.
    if (recursive && n.size() > w.size() && n.starts_with(w) && (w == "/" || n[w.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Life

AutoRefresh::AutoRefresh(QWidget* window, bool recursive,
                         std::function<std::vector<std::string>()> paths,
                         std::function<bool()> busy, std::function<QCoro::Task<>()> refresh)
    : AutoRefresh(window, recursive, std::move(paths), std::move(busy), std::move(refresh),
                  Timing{}) {}

// Connects the triggers first and builds the first watch last. That happens before a caller can
// set onWatchStateChanged, so whoever creates this object must ask cannotWatch() once for itself.
AutoRefresh::AutoRefresh(QWidget* window, bool recursive,
                         std::function<std::vector<std::string>()> paths,
                         std::function<bool()> busy, std::function<QCoro::Task<>()> refresh,
                         Timing timing)
    : recursive_(recursive),
      paths_(std::move(paths)),
      busy_(std::move(busy)),
      refresh_(std::move(refresh)),
      timing_(timing) {
  QPointer<AutoRefresh> self(this);
  const auto wake = [self](const platform::Notification&) {
    if (!self) return;
    self->reconfigure(false);
    self->request(Cause::asked);
  };
  observers.observe(QString::fromLatin1(platform::names::autoRefreshSettingDidChange), nullptr,
                    wake);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState s) {
      if (!self || s != Qt::ApplicationActive) return;
      self->reconfigure(false);
      self->request(Cause::asked);
    });
  }
  if (window) {
    if (auto* comparison = dynamic_cast<ComparisonWindow*>(window)) {
      connect(comparison, &ComparisonWindow::willClose, this, [this] { close(); });
    }
    // Both signals may arrive for one window; close() does its work only the first time.
    connect(window, &QObject::destroyed, this, [this] { close(); });
  }
  reconfigureTimer_.setTimerType(Qt::CoarseTimer);
  connect(&reconfigureTimer_, &QTimer::timeout, this, [this] { reconfigure(false); });
  reconfigureTimer_.start(timing_.reconfigureEvery);
  delay_.setSingleShot(true);
  connect(&delay_, &QTimer::timeout, this, [this] { fire(); });
  reconfigure(false);
}

AutoRefresh::~AutoRefresh() = default;

// Sets closed_ first, which turns every later event, request and timer call into a no-op. A
// refresh already running is left alone and finds nothing pending when it ends.
void AutoRefresh::close() {
  if (closed_) return;
  closed_ = true;
  watches_.clear();
  parentRoots_.clear();
  treeRoots_.clear();
  reconfigureTimer_.stop();
  dropPending();
}

void AutoRefresh::dropPending() {
  // During a run the single-shot timer has already fired and makeDue() does not start it, so there
  // is nothing to stop.
  if (!running_) delay_.stop();
  pending_ = false;
  firstEvent_.reset();
}

bool AutoRefresh::hasWatch() const noexcept {
  // The test for empty is needed because all_of is true for an empty range. One inactive watch out
  // of two makes the whole count as not working.
  return !watches_.empty() &&
         std::all_of(watches_.begin(), watches_.end(),
                     [](const std::unique_ptr<platform::FileWatch>& w) { return w->isActive(); });
}

std::vector<std::string> AutoRefresh::watchRoots() const {
  std::vector<std::string> roots = parentRoots_;
  roots.insert(roots.end(), treeRoots_.begin(), treeRoots_.end());
  sortUnique(roots);
  return roots;
}

// A recursive owner's existing folder "/p/a" gives the parent "/p" and the tree "/p/a". While the
// folder is missing there is no tree; once it exists the result differs, which reconfigure() takes
// as moved roots.
std::pair<std::vector<std::string>, std::vector<std::string>> AutoRefresh::rootsFor(
    const std::vector<std::string>& watched) const {
  std::vector<std::string> parents;
  std::vector<std::string> trees;
  for (const std::string& w : watched) {
    parents.push_back(watchRoot(w));
    if (std::error_code ignored; recursive_ && std::filesystem::is_directory(w, ignored)) {
      trees.push_back(w);
    }
  }
  sortUnique(parents);
  sortUnique(trees);
  return {std::move(parents), std::move(trees)};
}

// Computes the whole new state in locals and returns early when nothing calls for a rebuild. With
// the setting off the lists stay empty, so a watch in place is torn down by the same path.
void AutoRefresh::reconfigure(bool force) {
  if (closed_) return;
  std::vector<std::string> configured;
  if (AppSettings::autoRefresh()) {
    for (const std::string& path : paths_ ? paths_() : std::vector<std::string>{}) {
      const std::string n = normalisedPath(path);
      if (n == "/dev/null" || resolvedPath(n) == "/dev/null") continue;
      configured.push_back(n);
    }
    sortUnique(configured);
  }
  std::vector<std::string> watched;
  // Keeps the name given and the resolved one, so that isRelevant() matches an event under either.
  // A link that now points elsewhere changes this list and so leads to a rebuild.
  for (const std::string& path : configured) {
    watched.push_back(path);
    watched.push_back(resolvedPath(path));
  }
  sortUnique(watched);
  // A watch of folders that did not exist yet must move down once they do:
  // the folders are watched one level deep, not as whole trees.
  auto [parents, trees] = rootsFor(watched);
  const bool rootsMoved = hasWatch() && (parents != parentRoots_ || trees != treeRoots_);
  const bool newPaths = configured != configured_ || watched != watched_;
  const bool same = !force && !newPaths && !rootsMoved;
  if (same && (hasWatch() || configured.empty())) return;
  // Reached only with paths to watch and no working watch. retryDue() counts a look each time it
  // is called, so it must stay behind the tests above.
  if (same && !retryDue()) return;
  // Read before the members change, since cannotWatch() depends on watched_ and watches_; the
  // comparison at the end tells whether to call the owner.
  const bool wasUnwatched = cannotWatch();
  configured_ = std::move(configured);
  watches_.clear();
  parentRoots_.clear();
  treeRoots_.clear();
  watched_ = std::move(watched);
  // What happened between the old watch and the new one went unseen.
  ++watchBuilds_;
  if (watched_.empty()) {
    dropPending();
    if (wasUnwatched && onWatchStateChanged) onWatchStateChanged();
    return;
  }
  QPointer<AutoRefresh> self(this);
  const auto deliver = [self](const std::vector<std::string>& paths, bool rescan) {
    if (self) self->handleEvents(paths, rescan);
  };
  platform::FileWatchService& service = platform::fileWatchService();
  parentRoots_ = std::move(parents);
  treeRoots_ = std::move(trees);
  watches_.push_back(service.watch(parentRoots_, false, deliver));
  if (!treeRoots_.empty()) watches_.push_back(service.watch(treeRoots_, true, deliver));
  // Another failed try at the same paths asks for nothing: a refresh every
  // second would reload the files for no change.
  if (hasWatch() || newPaths) retryTicks_ = {};
  // watchBuilds_ has already risen, so a refresh started under the old watch no longer answers
  // this request. One the user stopped still does.
  if (hasWatch() || newPaths || force) request(Cause::asked);
  if (cannotWatch() != wasUnwatched && onWatchStateChanged) onWatchStateChanged();
}

bool AutoRefresh::retryDue() {
  // A watch of parent folders costs a few calls to try again: every look.
  // A watch of whole trees walks every folder below them before it finds
  // the limit again (and then asks for one more look): ever rarer tries,
  // up to one a minute.
  if (!recursive_) return true;
  // `every` starts at 1, so a tree is tried at the first look, then after 2, 4 and so on up to 64
  // looks. A working watch or new paths set it back.
  if (++retryTicks_.missed < retryTicks_.every) return false;
  retryTicks_.missed = 0;
  retryTicks_.every = std::min(retryTicks_.every * 2, kLongestTreeRetry);
  return true;
}

// ---------------------------------------------------------------------------
// Events and the delayed refresh

void AutoRefresh::handleEvents(const std::vector<std::string>& paths, bool rescan) {
  if (closed_) return;
  if (rescan) {
    // Asked as a change and before the rebuild, because the request that follows a rebuild cannot
    // lift a user's stop.
    request(Cause::changed);
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QPointer<AutoRefresh> self(this);
    // Rebuilding destroys the watches, and this call may come from one of them, so it waits for
    // the event loop. rebuildQueued_ folds several reports into one rebuild.
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->rebuildQueued_ = false;
      self->reconfigure(true);
    });
    return;
  }
  for (const std::string& path : paths) {
    if (isRelevant(path, watched_, recursive_)) {
      request(Cause::changed);
      return;
    }
  }
}

// Counts as a change, so it is never answered by an earlier refresh and ends the hold after a
// stop.
void AutoRefresh::schedule() { request(Cause::changed); }

void AutoRefresh::request(Cause cause) {
  if (closed_ || !AppSettings::autoRefresh()) return;
  if (cause == Cause::asked && answered()) return;
  // A change after a refresh the user stopped: asking counts again.
  if (cause == Cause::changed && owner_ == OwnerRefresh::stopped) owner_ = OwnerRefresh::untold;
  makeDue();
}

bool AutoRefresh::answered() const {
  switch (owner_) {
    case OwnerRefresh::untold:
    case OwnerRefresh::failed:
      return false;
    case OwnerRefresh::stopped:
      // Asking again would undo the user's stop.
      return true;
    case OwnerRefresh::running:
    case OwnerRefresh::done:
      // A refresh started under build 3 answers while build 3 still works; after a rebuild the
      // count is 4 and it does not. One started without a working watch has no count and never
      // matches.
      return ownerWatch_ == watchBuilds_ && hasWatch();
  }
  return false;
}

void AutoRefresh::makeDue() {
  pending_ = true;
  const auto now = std::chrono::steady_clock::now();
  // Set by the first change of a burst only, so each later one restarts the timer with less of the
  // longest wait left.
  if (!firstEvent_) firstEvent_ = now;
  // Only noted here; run() calls again at its end. If the change is then 3 s old, the delay is
  // zero.
  if (running_) return;
  const auto elapsed = std::chrono::duration_cast<Milliseconds>(now - *firstEvent_);
  startDelay(delayAfter(elapsed, timing_));
}

void AutoRefresh::ownerRefreshStarted() {
  owner_ = OwnerRefresh::running;
  ownerWatch_ = hasWatch() ? std::optional(watchBuilds_) : std::nullopt;
  // What was due is read by this refresh. (Started by fire(), nothing is.)
  dropPending();
}

// Only a stop drops what is pending. After a finished or failed refresh, a change noted while it
// ran is still due.
void AutoRefresh::ownerRefreshEnded(Ended ended) {
  switch (ended) {
    case Ended::done:
      owner_ = OwnerRefresh::done;
      return;
    case Ended::failed:
      owner_ = OwnerRefresh::failed;
      return;
    case Ended::stopped:
      // What changed before the stop, seen or not, waits for the user's
      // reload or a change after it.
      owner_ = OwnerRefresh::stopped;
      dropPending();
      return;
  }
}

void AutoRefresh::startDelay(Milliseconds delay) { delay_.start(delay); }

void AutoRefresh::fire() {
  if (closed_ || !pending_ || !AppSettings::autoRefresh()) return;
  // pending_ and firstEvent_ are kept, so the wait counts on from the first change while the owner
  // is busy.
  if (busy_ && busy_()) {
    startDelay(timing_.busyRetry);
    return;
  }
  // The state is switched before the refresh starts, so that a change arriving during it sets
  // pending_ anew. Cleared afterwards, that change would be lost.
  running_ = true;
  pending_ = false;
  firstEvent_.reset();
  // The task starts at once and goes on by itself when this handle is dropped.
  QCoro::Task<> running = run(QPointer<AutoRefresh>(this));
}

// Static and given a QPointer because the object may be destroyed while the refresh is awaited.
// The closure is copied for the same reason: the coroutine must not run on a member that may be
// gone.
QCoro::Task<> AutoRefresh::run(QPointer<AutoRefresh> self) {
  std::function<QCoro::Task<>()> refresh = self->refresh_;
  if (refresh) {
    QCoro::Task<> task = refresh();
    co_await task;
  }
  if (!self) co_return;
  self->running_ = false;
  if (self->pending_) self->makeDue();
}

}  // namespace tarvel::shell
