// Helpers of the folder window's tests: real folder trees in a temporary
// directory, and a comparison that forwards to the engine while counting
// calls and holding scans back on request.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "app/engine-client/folder_objects.h"

namespace tarvel::folder::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-folder-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

  // Writes a file (parents made as needed) under the directory.
  void write(const std::string& relPath, const std::string& contents) const {
    const fs::path path = root_ / relPath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  void mkdir(const std::string& relPath) const { fs::create_directories(root_ / relPath); }

 private:
  fs::path root_;
};

// A file's bytes, as the tests check what an operation left on disk.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Forwards to a real engine comparison; counts children() and find() calls
// and can hold scans until released.
class SpyComparison final : public client::FolderComparisonProtocol {
 public:
  explicit SpyComparison(client::FolderComparisonPtr inner) : inner_(std::move(inner)) {}

  std::atomic<int> childrenCalls{0};
  std::atomic<int> findCalls{0};

  // Scans and children() wait while held; with `scans` false only children().
  void hold(bool scans = true) {
    std::lock_guard lock(mutex_);
    held_ = true;
    scansHeld_ = scans;
    childrenHeld_ = true;
  }
  // Scans wait while held; children() goes on (a folder opened on the
  // main thread meanwhile loads its rows).
  void holdScans() {
    std::lock_guard lock(mutex_);
    held_ = true;
    scansHeld_ = true;
    childrenHeld_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      listingHeld_ = false;
      contentsHeld_ = false;
    }
    released_.notify_all();
  }
  // Content comparisons wait while held, until released.
  void holdContents() {
    std::lock_guard lock(mutex_);
    contentsHeld_ = true;
  }
  bool contentsWaiting() const { return contentsWaiting_.load(); }
  // Each later scan passes on the engine's report of the end of its listing
  // (`items` counted, total not known yet, no current name), then waits
  // there, with every item listed and the rest of the scan still to run,
  // until released.
  void holdAtListingEnd(std::uint64_t items) {
    std::lock_guard lock(mutex_);
    listingEnd_ = items;
    listingHeld_ = true;
  }
  bool waiting() const { return waiting_.load(); }

  // Reports asked for on the main thread are counted and made at once;
  // while reports are held, one asked for elsewhere waits before it reads
  // the tree, until released.
  std::atomic<int> reportsOnMainThread{0};
  void holdReports() {
    std::lock_guard lock(mutex_);
    reportsHeld_ = true;
  }
  void releaseReports() {
    {
      std::lock_guard lock(mutex_);
      reportsHeld_ = false;
    }
    released_.notify_all();
  }
  bool reportWaiting() const { return reportWaiting_.load(); }
  // Reports fail as before any scan.
  std::atomic<bool> failReports{false};
  std::atomic<int> scanCalls{0};

  std::vector<api::FolderNode> children(std::uint32_t node, api::DisplayFilter filter) override {
    ++childrenCalls;
    waitWhileHeld();
    return inner_->children(node, filter);
  }
  api::Result<api::FolderSummary> compareContents(std::span<const std::uint32_t> nodes,
                                                  std::shared_ptr<api::ProgressSink> progress,
                                                  client::CancelTokenPtr cancel) override {
    {
      std::unique_lock lock(mutex_);
      contentsWaiting_ = contentsHeld_;
      released_.wait(lock, [&] { return !contentsHeld_; });
      contentsWaiting_ = false;
    }
    return inner_->compareContents(nodes, std::move(progress), std::move(cancel));
  }
  std::optional<std::uint32_t> find(std::string_view relPath) override {
    ++findCalls;
    return inner_->find(relPath);
  }
  std::optional<api::FolderNode> node(std::uint32_t id, api::DisplayFilter filter) override {
    return inner_->node(id, filter);
  }
  api::FolderOptions options() override { return inner_->options(); }
  std::optional<std::string> path(std::uint32_t node, api::Side side) override {
    return inner_->path(node, side);
  }
  // A progress report each scan gives before it waits while held.
  void reportBeforeScan(std::uint64_t done, std::string current) {
    std::lock_guard lock(mutex_);
    report_ = {done, std::move(current)};
  }
  api::Result<api::FolderSummary> scan(std::shared_ptr<api::ProgressSink> progress,
                                       client::CancelTokenPtr cancel) override {
    ++scanCalls;
    std::optional<std::pair<std::uint64_t, std::string>> report;
    {
      std::lock_guard lock(mutex_);
      report = report_;
    }
    if (report && progress) progress->progress(report->first, 0, report->second);
    waitWhileHeld(true);
    std::optional<std::uint64_t> listingEnd;
    {
      std::lock_guard lock(mutex_);
      listingEnd = listingEnd_;
    }
    if (listingEnd && progress) {
      progress = std::make_shared<ListingEndGate>(std::move(progress), *listingEnd, *this);
    }
    return inner_->scan(std::move(progress), std::move(cancel));
  }
  void setOptions(const api::FolderOptions& options) override { inner_->setOptions(options); }
  api::FolderSummary summary() override { return inner_->summary(); }
  void discardPlan(std::uint32_t planId) override { inner_->discardPlan(planId); }
  api::Result<api::ExecOutcome> execute(std::uint32_t planId,
                                        std::span<const std::uint32_t> selected,
                                        std::span<const std::uint32_t> permanentDelete,
                                        std::shared_ptr<api::ProgressSink> progress,
                                        client::CancelTokenPtr cancel) override {
    return inner_->execute(planId, selected, permanentDelete, std::move(progress),
                           std::move(cancel));
  }
  api::Result<api::FolderPlan> planCopy(std::span<const std::uint32_t> nodes,
                                        api::Side from) override {
    return inner_->planCopy(nodes, from);
  }
  api::Result<api::FolderPlan> planMkdir(std::uint32_t parent, api::Side side,
                                         const std::string& name) override {
    return inner_->planMkdir(parent, side, name);
  }
  api::Result<api::FolderPlan> planMove(std::span<const std::uint32_t> nodes,
                                        api::Side from) override {
    return inner_->planMove(nodes, from);
  }
  api::Result<api::FolderPlan> planRename(std::uint32_t node, api::Side side,
                                          const std::string& newName) override {
    return inner_->planRename(node, side, newName);
  }
  api::Result<api::FolderPlan> planSync(
      api::SyncMode mode, const std::optional<std::vector<std::uint32_t>>& scope) override {
    return inner_->planSync(mode, scope);
  }
  api::Result<api::FolderPlan> planTouch(std::span<const std::uint32_t> nodes, api::Side side,
                                         std::int64_t mtimeNs) override {
    return inner_->planTouch(nodes, side, mtimeNs);
  }
  api::Result<api::FolderPlan> planTrash(std::span<const std::uint32_t> nodes,
                                         api::Side side) override {
    return inner_->planTrash(nodes, side);
  }
  api::Result<std::shared_ptr<client::HtmlReportProtocol>> htmlReport(
      const api::HtmlOptions& options) override {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      ++reportsOnMainThread;
    } else {
      std::unique_lock lock(mutex_);
      reportWaiting_ = reportsHeld_;
      released_.wait(lock, [&] { return !reportsHeld_; });
      reportWaiting_ = false;
    }
    if (failReports) return std::unexpected(api::EngineError{api::EngineError::NotScanned{}});
    return inner_->htmlReport(options);
  }

 private:
  // Passes reports on; after the one of the listing's end, waits while the
  // spy holds listings.
  class ListingEndGate final : public api::ProgressSink {
   public:
    ListingEndGate(std::shared_ptr<api::ProgressSink> inner, std::uint64_t items,
                   SpyComparison& spy)
        : inner_(std::move(inner)), items_(items), spy_(spy) {}
    void progress(std::uint64_t done, std::uint64_t total, std::string current) override {
      const bool end = done == items_ && total == 0 && current.empty();
      inner_->progress(done, total, std::move(current));
      if (end) spy_.waitAtListingEnd();
    }

   private:
    std::shared_ptr<api::ProgressSink> inner_;
    std::uint64_t items_;
    SpyComparison& spy_;
  };

  void waitAtListingEnd() {
    std::unique_lock lock(mutex_);
    waiting_ = listingHeld_;
    released_.wait(lock, [&] { return !listingHeld_; });
    waiting_ = false;
  }

  void waitWhileHeld(bool scan = false) {
    std::unique_lock lock(mutex_);
    if (scan ? !scansHeld_ : !childrenHeld_) return;
    waiting_ = held_;
    released_.wait(lock, [&] { return !held_; });
    waiting_ = false;
  }

  client::FolderComparisonPtr inner_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool scansHeld_ = true;
  bool childrenHeld_ = true;
  std::optional<std::pair<std::uint64_t, std::string>> report_;  // under mutex_
  std::optional<std::uint64_t> listingEnd_;                      // under mutex_
  bool listingHeld_ = false;                                     // under mutex_
  bool reportsHeld_ = false;                                     // under mutex_
  bool contentsHeld_ = false;                                    // under mutex_
  std::atomic<bool> contentsWaiting_{false};
  std::atomic<bool> reportWaiting_{false};
  std::atomic<bool> waiting_{false};
};

// A comparison factory for FolderCompareModel::create that makes the
// engine's comparison and keeps it in `spy`, counting its calls.
inline auto spyingFactory(std::shared_ptr<SpyComparison>& spy) {
  return [&spy](const std::string& left, const std::string& right,
                const api::FolderOptions& options) -> api::Result<client::FolderComparisonPtr> {
    auto made = client::EngineFolderComparison::create(left, right, options);
    if (!made) return std::unexpected(made.error());
    spy = std::make_shared<SpyComparison>(*made);
    return client::FolderComparisonPtr(spy);
  };
}

// Runs the event loop until `done()` holds or the limit passes.
template <class F>
bool spinUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Whether `shot` shows `symbol` painted into `rect` over the colour just left
// of it (a row's plain background), as a delegate paints it; a few pixels
// may differ by a few levels.
inline bool drawsSymbolAt(const QImage& shot, const QRect& rect, const QIcon& symbol) {
  if (symbol.isNull()) return false;
  const QImage drawn = shot.copy(rect).convertToFormat(QImage::Format_ARGB32);
  QImage expected(rect.size(), QImage::Format_ARGB32);
  expected.fill(shot.pixelColor(rect.left() - 1, rect.center().y()));
  QPainter painter(&expected);
  symbol.paint(&painter, expected.rect());
  painter.end();
  int differing = 0;
  for (int y = 0; y < rect.height(); ++y) {
    for (int x = 0; x < rect.width(); ++x) {
      const QColor a = drawn.pixelColor(x, y);
      const QColor b = expected.pixelColor(x, y);
      if (std::abs(a.red() - b.red()) > 8 || std::abs(a.green() - b.green()) > 8 ||
          std::abs(a.blue() - b.blue()) > 8)
        ++differing;
    }
  }
  return differing <= 3;
}

}  // namespace tarvel::folder::testing
