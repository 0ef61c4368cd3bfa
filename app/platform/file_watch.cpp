#include "app/platform/file_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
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
  QTimer* timer = nullptr;
  // Folders below the roots still to be watched, a slice per turn of the
  // event loop; `report`: their entries are news (the folder appeared).
  struct Walk {
    std::string path;
    bool report = false;
  };
  std::deque<Walk> toWalk;
  QTimer* walker = nullptr;
  // The first walk is under way; when it took more than one slice the
  // owner hears of its roots at its end.
  bool firstWalk = false;
  int slices = 0;
};

struct FileWatchService::State {
  Options options;
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  // Owners per kernel watch.
  std::unordered_map<int, int> refs;
  std::map<std::uint64_t, Record> records;
  std::uint64_t nextId = 1;

  AddResult addFolder(Record& record, const std::string& path, bool root, bool report);
  void walk(Record& record);
  void fail(Record& record);
  void dropHolding(Record& record, int wd, const std::string& path, bool kernelGone);
  void dropSubtree(Record& record, const std::string& path);
  void note(Record& record, const std::string& path);
  void noteRescan(Record& record);
  void arm(Record& record);
  void dispatch(const inotify_event& event);
};

AddResult FileWatchService::State::addFolder(Record& record, const std::string& path, bool root,
                                             bool report) {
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
  if (!record.recursive) return AddResult::added;

  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return AddResult::added;
  std::optional<bool> top;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (volumeTrash(path, entry->d_name, top)) continue;
    const std::string child = childPath(path, entry->d_name);
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Entries of a folder that appeared may have been made before its
    // watch: they are reported as found.
    if (report) note(record, child);
    if (isFolder) record.toWalk.push_back({child, report});
  }
  closedir(dir);
  if (!record.toWalk.empty() && record.walker && !record.walker->isActive()) {
    record.walker->start(0);
  }
  return AddResult::added;
}

void FileWatchService::State::walk(Record& record) {
  // A large tree is watched in slices, so the main thread keeps drawing.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.sliceMs);
  ++record.slices;
  do {
    if (record.toWalk.empty()) break;
    const Record::Walk next = std::move(record.toWalk.front());
    record.toWalk.pop_front();
    if (addFolder(record, next.path, false, next.report) == AddResult::noSpace) {
      fail(record);
      return;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  if (!record.toWalk.empty()) {
    record.walker->start(0);
    return;
  }
  if (std::exchange(record.firstWalk, false) && record.slices > 1) {
    // What changed while the tree was being watched was not seen. (A walk
    // of one slice ends before any owner's own first look.)
    for (const std::string& root : record.rootPaths) note(record, root);
  }
}

void FileWatchService::State::fail(Record& record) {
  // Half a watch would miss changes without saying so: none at all, after
  // one last batch naming the roots so that the owner looks once more.
  std::vector<std::pair<int, std::string>> held;
  for (const auto& [wd, list] : record.paths) {
    for (const std::string& p : list) held.emplace_back(wd, p);
  }
  for (const auto& [wd, p] : held) dropHolding(record, wd, p, false);
  record.toWalk.clear();
  record.firstWalk = false;
  if (record.walker) record.walker->stop();
  for (const std::string& root : record.rootPaths) note(record, root);
  if (record.owner) record.owner->active_ = false;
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
  arm(record);
}

void FileWatchService::State::noteRescan(Record& record) {
  record.rescan = true;
  arm(record);
}

void FileWatchService::State::arm(Record& record) {
  if (record.timer && !record.timer->isActive()) record.timer->start(options.latencyMs);
}

void FileWatchService::State::dispatch(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    for (auto& [id, record] : records) noteRescan(record);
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
          noteRescan(record);
        }
        continue;
      }
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        note(record, base);
        if (isRoot) noteRescan(record);
        continue;
      }
      const std::string path = name.empty() ? base : childPath(base, name.c_str());
      std::optional<bool> top;
      if (record.recursive && folder && !name.empty() && volumeTrash(base, name.c_str(), top)) {
        continue;
      }
      if (record.recursive && folder) {
        if (event.mask & (IN_MOVED_FROM | IN_DELETE)) dropSubtree(record, path);
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) &&
            addFolder(record, path, false, true) == AddResult::noSpace) {
          fail(record);
          note(record, path);
          break;
        }
      }
      note(record, path);
    }
  }
}

// ---------------------------------------------------------------------------

FileWatch::~FileWatch() {
  if (service_) service_->release(*this);
}

FileWatchService::FileWatchService() : FileWatchService(Options{}) {}

FileWatchService::FileWatchService(Options options) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->fd >= 0) {
    state_->notifier = new QSocketNotifier(state_->fd, QSocketNotifier::Read, this);
    connect(state_->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
  }
}

FileWatchService::~FileWatchService() {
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

  const std::uint64_t id = state_->nextId++;
  Record& record = state_->records[id];
  record.owner = watch.get();
  record.recursive = recursive;
  bool noSpace = false;
  for (const std::string& root : watch->roots_) {
    if (state_->addFolder(record, root, true, false) == AddResult::noSpace) {
      noSpace = true;
      break;
    }
  }
  if (noSpace) {
    // Half a watch would miss changes without saying so: none at all.
    std::vector<std::pair<int, std::string>> held;
    for (const auto& [wd, list] : record.paths) {
      for (const std::string& p : list) held.emplace_back(wd, p);
    }
    for (const auto& [wd, p] : held) state_->dropHolding(record, wd, p, false);
    state_->records.erase(id);
    return watch;
  }
  record.walker = new QTimer(this);
  record.walker->setSingleShot(true);
  connect(record.walker, &QTimer::timeout, this, [this, id] {
    auto it = state_->records.find(id);
    if (it != state_->records.end()) state_->walk(it->second);
  });
  record.firstWalk = !record.toWalk.empty();
  if (record.firstWalk) record.walker->start(0);
  record.timer = new QTimer(this);
  record.timer->setSingleShot(true);
  connect(record.timer, &QTimer::timeout, this, [this, id] {
    auto it = state_->records.find(id);
    if (it == state_->records.end()) return;
    Record& r = it->second;
    std::vector<std::string> paths = std::move(r.pending);
    r.pending.clear();
    r.pendingSet.clear();
    const bool rescan = std::exchange(r.rescan, false);
    if (paths.empty() && !rescan) return;
    // A copy: the callback may end the watch.
    FileWatch::Callback callback = r.owner->callback_;
    if (callback) callback(paths, rescan);
  });
  watch->service_ = this;
  watch->active_ = true;
  watch->id_ = id;
  return watch;
}

void FileWatchService::release(FileWatch& watch) {
  auto it = state_->records.find(watch.id_);
  if (it == state_->records.end()) return;
  Record& record = it->second;
  std::vector<std::pair<int, std::string>> held;
  for (const auto& [wd, list] : record.paths) {
    for (const std::string& p : list) held.emplace_back(wd, p);
  }
  for (const auto& [wd, p] : held) state_->dropHolding(record, wd, p, false);
  delete record.timer;
  delete record.walker;
  state_->records.erase(it);
  watch.service_ = nullptr;
}

void FileWatchService::setWatchLimit(std::optional<std::size_t> limit) {
  state_->options.watchLimit = limit;
}

std::size_t FileWatchService::kernelWatchCount() const { return state_->refs.size(); }

void FileWatchService::simulateOverflow() {
  inotify_event event{};
  event.wd = -1;
  event.mask = IN_Q_OVERFLOW;
  state_->dispatch(event);
}

void FileWatchService::readEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(state_->fd, buffer, sizeof buffer);
    if (n <= 0) return;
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
