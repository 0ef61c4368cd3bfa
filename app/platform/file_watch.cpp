#include "app/platform/file_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/folder/volume_trash.h"

namespace tarvel::platform {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

enum class AddResult { added, skipped, noSpace };

std::string childPath(const std::string& folder, const char* name) {
  if (folder == "/") return "/" + std::string(name);
  return folder + "/" + name;
}

// Whether `name` in `folder` is one of the Trash folders of a volume's top,
// which no folder comparison shows: a tree watch neither enters nor reports
// it. `top` caches the answer for `folder` across its entries.
bool volumeTrash(const std::string& folder, const char* name, std::optional<bool>& top) {
  namespace scan = tarvel_core::folder::scan;
  if (!scan::volume_trash_name(name)) return false;
  struct stat st {};
  if (lstat(childPath(folder, name).c_str(), &st) != 0 || !scan::volume_trash(name, st)) {
    return false;
  }
  if (!top) top = scan::volume_top(folder);
  return *top;
}

// A folder for the service's thread to list (and first to watch, `add`);
// `report`: its entries are news (the folder appeared after the watch
// was made).
struct Walk {
  std::uint64_t id = 0;
  std::string path;
  bool report = false;
  bool add = true;
};

// What a folder holds, as the walk needs it.
struct Listing {
  std::vector<std::string> folders;
  std::vector<std::string> entries;  // every entry, when asked for
};

Listing listFolder(const std::string& path, bool entries) {
  Listing listing;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return listing;
  std::optional<bool> top;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (volumeTrash(path, entry->d_name, top)) continue;
    std::string child = childPath(path, entry->d_name);
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (entries) listing.entries.push_back(child);
    if (isFolder) listing.folders.push_back(std::move(child));
  }
  closedir(dir);
  return listing;
}

}  // namespace

// What one watch holds: the kernel watches it counts on (a folder may be
// reached through two of its roots, so a descriptor may carry several
// paths) and its batch being gathered.
struct Record {
  FileWatch* owner = nullptr;
  bool recursive = false;
  std::unordered_map<int, std::vector<std::string>> paths;
  std::unordered_map<std::string, int> byPath;
  std::unordered_set<std::string> rootPaths;
  std::vector<std::string> pending;
  std::unordered_set<std::string> pendingSet;
  bool rescan = false;
  // The limit was met below a root: nothing is watched any longer.
  bool failed = false;
  // Main thread only.
  QTimer* timer = nullptr;
};

struct FileWatchService::State {
  FileWatchService* service = nullptr;
  Options options;
  int fd = -1;
  QSocketNotifier* notifier = nullptr;

  // `tablesLock` guards everything below it. The main thread reads events,
  // makes and ends watches; the service's thread (`walker`) adds the kernel
  // watches below the roots. A kernel watch is added and entered in the
  // tables in one hold of the lock, and events are handled under it, so no
  // event of a new watch is read before the tables know it. Folders are
  // listed without it.
  mutable std::mutex tablesLock;
  // Owners per kernel watch.
  std::unordered_map<int, int> refs;
  std::map<std::uint64_t, Record> records;
  std::uint64_t nextId = 1;
  std::deque<Walk> walks;
  // A walk is being listed (the walk queue may be empty meanwhile).
  bool listing = false;
  // A turn of the main thread is asked for to arm what the walker noted.
  bool foundQueued = false;
  bool stopping = false;
  std::condition_variable walkWake;
  std::thread walker;

  AddResult addWatch(Record& record, const std::string& path, bool root);
  void queueWalk(Walk walk);
  void walkLoop();
  void fail(Record& record);
  void dropHolding(Record& record, int wd, const std::string& path, bool kernelGone);
  void dropAll(Record& record);
  void dropSubtree(Record& record, const std::string& path);
  void note(Record& record, const std::string& path);
  void askMainThread();
  void arm(Record& record);
  void dispatch(const inotify_event& event);
};

AddResult FileWatchService::State::addWatch(Record& record, const std::string& path, bool root) {
  if (record.byPath.contains(path)) return AddResult::added;
  // Below a root, a link to a folder is an entry like any other: following
  // it could loop or leave the tree.
  const std::uint32_t mask = root ? kMask : (kMask | IN_DONT_FOLLOW);
  const int wd = inotify_add_watch(fd, path.c_str(), mask);
  if (wd < 0) {
    if (errno == ENOSPC || errno == ENOMEM) return AddResult::noSpace;
    return AddResult::skipped;
  }
  const bool fresh = !refs.contains(wd);
  if (fresh && options.watchLimit && refs.size() >= *options.watchLimit) {
    inotify_rm_watch(fd, wd);
    return AddResult::noSpace;
  }
  ++refs[wd];
  record.paths[wd].push_back(path);
  record.byPath.emplace(path, wd);
  if (root) record.rootPaths.insert(path);
  return AddResult::added;
}

void FileWatchService::State::queueWalk(Walk walk) {
  walks.push_back(std::move(walk));
  if (!walker.joinable()) {
    walker = std::thread([this] { walkLoop(); });
  }
  walkWake.notify_one();
}

void FileWatchService::State::walkLoop() {
  pthread_setname_np(pthread_self(), "tarvel-watch");
  std::unique_lock held(tablesLock);
  for (;;) {
    walkWake.wait(held, [this] { return stopping || !walks.empty(); });
    if (stopping) return;
    const Walk next = std::move(walks.front());
    walks.pop_front();
    auto found = records.find(next.id);
    if (found == records.end() || found->second.failed) continue;
    if (next.add && found->second.byPath.contains(next.path)) {
      // Reached twice (a folder that appeared while its parent was listed):
      // watched once, and listed again only to report what it holds.
      if (!next.report) continue;
    } else if (next.add) {
      const AddResult added = addWatch(found->second, next.path, false);
      if (added == AddResult::noSpace) {
        // Named with the roots: the event of its making may be lost with them.
        note(found->second, next.path);
        fail(found->second);
        continue;
      }
      if (added == AddResult::skipped) continue;
    }
    listing = true;
    held.unlock();
    if (options.listing) options.listing(next.path);
    Listing listed = listFolder(next.path, next.report);
    held.lock();
    listing = false;
    found = records.find(next.id);
    if (found == records.end() || found->second.failed) continue;
    Record& record = found->second;
    // Removed or moved away meanwhile: what it held is no longer below a
    // root under these names.
    if (!record.byPath.contains(next.path)) continue;
    // Entries of a folder that appeared may have been made before its
    // watch: they are reported as found.
    for (const std::string& entry : listed.entries) note(record, entry);
    if (!listed.entries.empty()) askMainThread();
    for (std::string& folder : listed.folders) {
      walks.push_back({next.id, std::move(folder), next.report, true});
    }
  }
}

void FileWatchService::State::fail(Record& record) {
  // Half a watch would miss changes without saying so: none at all, after
  // one last batch naming the roots so that the owner looks once more.
  dropAll(record);
  record.failed = true;
  for (const std::string& root : record.rootPaths) note(record, root);
  if (record.owner) record.owner->active_ = false;
  askMainThread();
}

void FileWatchService::State::dropHolding(Record& record, int wd, const std::string& path,
                                          bool kernelGone) {
  auto it = record.paths.find(wd);
  if (it == record.paths.end()) return;
  auto& list = it->second;
  const auto at = std::find(list.begin(), list.end(), path);
  if (at == list.end()) return;
  list.erase(at);
  if (list.empty()) record.paths.erase(it);
  record.byPath.erase(path);
  auto ref = refs.find(wd);
  if (ref == refs.end()) return;
  if (--ref->second > 0) return;
  refs.erase(ref);
  if (!kernelGone && fd >= 0) inotify_rm_watch(fd, wd);
}

void FileWatchService::State::dropAll(Record& record) {
  std::vector<std::pair<int, std::string>> held;
  for (const auto& [wd, list] : record.paths) {
    for (const std::string& p : list) held.emplace_back(wd, p);
  }
  for (const auto& [wd, p] : held) dropHolding(record, wd, p, false);
}

void FileWatchService::State::dropSubtree(Record& record, const std::string& path) {
  const std::string prefix = path + "/";
  std::vector<std::pair<std::string, int>> gone;
  for (const auto& [p, wd] : record.byPath) {
    if (p == path || p.starts_with(prefix)) gone.emplace_back(p, wd);
  }
  for (const auto& [p, wd] : gone) {
    if (record.rootPaths.contains(p)) continue;
    dropHolding(record, wd, p, false);
  }
}

void FileWatchService::State::note(Record& record, const std::string& path) {
  if (record.pendingSet.insert(path).second) record.pending.push_back(path);
}

void FileWatchService::State::askMainThread() {
  if (std::exchange(foundQueued, true)) return;
  QMetaObject::invokeMethod(
      service, [s = service] { s->deliverFound(); }, Qt::QueuedConnection);
}

void FileWatchService::State::arm(Record& record) {
  if (record.pending.empty() && !record.rescan) return;
  if (record.timer && !record.timer->isActive()) record.timer->start(options.latencyMs);
}

void FileWatchService::State::dispatch(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    for (auto& [id, record] : records) {
      record.rescan = true;
      arm(record);
    }
    return;
  }
  const std::string name = event.len > 0 ? std::string(event.name) : std::string();
  const bool folder = (event.mask & IN_ISDIR) != 0;
  for (auto& [id, record] : records) {
    auto held = record.paths.find(event.wd);
    if (held == record.paths.end()) continue;
    // A copy: handling may change the record's paths.
    const std::vector<std::string> bases = held->second;
    for (const std::string& base : bases) {
      const bool isRoot = record.rootPaths.contains(base);
      if (event.mask & IN_IGNORED) {
        // The kernel dropped the watch (its folder is gone or unmounted).
        dropHolding(record, event.wd, base, true);
        if (isRoot) {
          note(record, base);
          record.rescan = true;
        }
        continue;
      }
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        note(record, base);
        if (isRoot) record.rescan = true;
        continue;
      }
      const std::string path = name.empty() ? base : childPath(base, name.c_str());
      std::optional<bool> top;
      if (record.recursive && folder && !name.empty() && volumeTrash(base, name.c_str(), top)) {
        continue;
      }
      if (record.recursive && folder) {
        if (event.mask & (IN_MOVED_FROM | IN_DELETE)) dropSubtree(record, path);
        // Watched and listed by the service's thread, its entries reported.
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) queueWalk({id, path, true, true});
      }
      note(record, path);
    }
    arm(record);
  }
}

// ---------------------------------------------------------------------------

FileWatch::~FileWatch() {
  if (service_) service_->release(*this);
}

FileWatchService::FileWatchService() : FileWatchService(Options{}) {}

FileWatchService::FileWatchService(Options options) : state_(std::make_unique<State>()) {
  state_->service = this;
  state_->options = std::move(options);
  state_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->fd >= 0) {
    state_->notifier = new QSocketNotifier(state_->fd, QSocketNotifier::Read, this);
    connect(state_->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
  }
}

FileWatchService::~FileWatchService() {
  {
    std::lock_guard held(state_->tablesLock);
    state_->stopping = true;
  }
  state_->walkWake.notify_all();
  if (state_->walker.joinable()) state_->walker.join();
  for (auto& [id, record] : state_->records) {
    if (record.owner) record.owner->service_ = nullptr;
  }
  delete state_->notifier;
  if (state_->fd >= 0) close(state_->fd);
}

std::unique_ptr<FileWatch> FileWatchService::watch(std::vector<std::string> roots, bool recursive,
                                                   FileWatch::Callback callback) {
  std::unique_ptr<FileWatch> watch(new FileWatch());
  watch->roots_ = std::move(roots);
  watch->recursive_ = recursive;
  watch->callback_ = std::move(callback);
  if (state_->fd < 0) return watch;

  std::lock_guard held(state_->tablesLock);
  const std::uint64_t id = state_->nextId++;
  Record& record = state_->records[id];
  record.owner = watch.get();
  record.recursive = recursive;
  std::vector<std::string> walked;
  for (const std::string& root : watch->roots_) {
    const bool fresh = !record.byPath.contains(root);
    const AddResult added = state_->addWatch(record, root, true);
    if (added == AddResult::noSpace) {
      // Half a watch would miss changes without saying so: none at all.
      state_->dropAll(record);
      state_->records.erase(id);
      return watch;
    }
    if (added == AddResult::added && fresh && recursive) walked.push_back(root);
  }
  for (const std::string& root : walked) state_->queueWalk({id, root, false, false});
  record.timer = new QTimer(this);
  record.timer->setSingleShot(true);
  connect(record.timer, &QTimer::timeout, this, [this, id] {
    FileWatch::Callback callback;
    std::vector<std::string> paths;
    bool rescan = false;
    {
      std::lock_guard held(state_->tablesLock);
      auto it = state_->records.find(id);
      if (it == state_->records.end()) return;
      Record& r = it->second;
      paths = std::move(r.pending);
      r.pending.clear();
      r.pendingSet.clear();
      rescan = std::exchange(r.rescan, false);
      // A copy: the callback may end the watch.
      callback = r.owner->callback_;
    }
    if (paths.empty() && !rescan) return;
    if (callback) callback(paths, rescan);
  });
  watch->service_ = this;
  watch->active_ = true;
  watch->id_ = id;
  return watch;
}

void FileWatchService::release(FileWatch& watch) {
  std::lock_guard held(state_->tablesLock);
  auto it = state_->records.find(watch.id_);
  if (it == state_->records.end()) return;
  Record& record = it->second;
  state_->dropAll(record);
  delete record.timer;
  state_->records.erase(it);
  watch.service_ = nullptr;
}

void FileWatchService::deliverFound() {
  std::lock_guard held(state_->tablesLock);
  state_->foundQueued = false;
  for (auto& [id, record] : state_->records) state_->arm(record);
}

void FileWatchService::setWatchLimit(std::optional<std::size_t> limit) {
  std::lock_guard held(state_->tablesLock);
  state_->options.watchLimit = limit;
}

std::size_t FileWatchService::kernelWatchCount() const {
  std::lock_guard held(state_->tablesLock);
  return state_->refs.size();
}

bool FileWatchService::isWalking() const {
  std::lock_guard held(state_->tablesLock);
  return !state_->walks.empty() || state_->listing;
}

void FileWatchService::simulateOverflow() {
  inotify_event event{};
  event.wd = -1;
  event.mask = IN_Q_OVERFLOW;
  std::lock_guard held(state_->tablesLock);
  state_->dispatch(event);
}

void FileWatchService::readEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(state_->fd, buffer, sizeof buffer);
    if (n <= 0) return;
    std::lock_guard held(state_->tablesLock);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      state_->dispatch(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<FileWatchService>& serviceSlot() {
  static std::unique_ptr<FileWatchService> service;
  return service;
}

// The service's notifier must go before the application does.
void dropService() { serviceSlot().reset(); }

void dropWithTheApplication() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  qAddPostRoutine(dropService);
}

}  // namespace

FileWatchService& fileWatchService() {
  std::unique_ptr<FileWatchService>& service = serviceSlot();
  if (!service) {
    service = std::make_unique<FileWatchService>();
    dropWithTheApplication();
  }
  return *service;
}

void installFileWatchService(std::unique_ptr<FileWatchService> service) {
  serviceSlot() = std::move(service);
  dropWithTheApplication();
}

}  // namespace tarvel::platform
