/*
 * Runs the folder comparison view: it scans two folders, shows the resulting tree and keeps the
 * status line current. Scan, tree reload and expansion of differences are coroutines that can
 * outlive both their purpose and the view. Each holds a cancel token that is also kept in a
 * member, so after a pause it checks whether the view exists and whether its work still counts. A
 * tree change captures open folders, selection and scroll position by key, fetches the new tree
 * and restores them by key. Status texts are rebuilt from the model and the view's own state, not
 * patched.
 */
#include "app/folder/folder_compare_view_controller.h"

#include <qcoro/qcorotimer.h>

#include <QFrame>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/engine-client/engine.h"
#include "app/engine-client/folder_objects.h"
#include "app/engine-client/progress.h"
#include "app/folder/folder_outline_model.h"
#include "app/folder/folder_outline_view.h"
#include "app/folder/folder_status_bar.h"
#include "app/models/folder/folder_display.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/next_signal.h"
#include "app/platform/timed_message.h"
#include "app/shell/error_texts.h"
#include "app/views/path_bar.h"
#include "app/views/theme.h"

namespace tarvel::folder {

namespace {

// The size is passed along, so the text needs no terminating null and the string isn't measured
// again.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }
// A path's bytes as the string that finds it again.
QString qpath(const std::string& path) {
  return platform::pathFromBytes(QByteArray::fromStdString(path));
}

bool isFolder(const FolderItem& item) { return item.node().isDir; }

// The selected rows as runs of adjacent rows under one parent, each row
// once. The selection's own ranges may overlap (a shift-click over an
// earlier range adds one) and a range may cover only some columns; whole-row
// ranges are merged per parent, the others asked row by row. Asking the
// selection model for its rows instead tests every row against every range.
struct RowRun {
  QModelIndex parent;
  int top;
  int bottom;
};

// Example: ranges 2–5, 4–8 and 9–9 under one parent become the single run 2–8 and then 2–9, while
// row 11 stays a run of its own. Runs come out grouped by parent, and the parents' order has
// nothing to do with their order on screen, so callers that need row order must sort.
std::vector<RowRun> selectedRuns(const QItemSelectionModel& selection) {
  std::vector<RowRun> runs;
  const QItemSelection ranges = selection.selection();
  runs.reserve(static_cast<std::size_t>(ranges.size()));
  for (const QItemSelectionRange& range : ranges) {
    const QModelIndex parent = range.parent();
    // A range over all columns selects its rows whole, so it is taken without asking about each
    // row.
    if (range.left() == 0 && range.right() >= kFolderColumnCount - 1) {
      runs.push_back({parent, range.top(), range.bottom()});
      continue;
    }
    for (int row = range.top(); row <= range.bottom(); ++row) {
      // A row selected in some columns only is left out. One completed by several partial ranges
      // is found once per range, and the merge below folds these duplicates together.
      if (selection.isRowSelected(row, parent)) runs.push_back({parent, row, row});
    }
  }
  if (runs.size() < 2) return runs;
  const auto before = [](const RowRun& a, const RowRun& b) {
    // The id only serves to bring runs of one parent next to each other; the merge depends on that
    // and on rising top rows.
    const quintptr pa = a.parent.internalId();
    const quintptr pb = b.parent.internalId();
    return pa != pb ? pa < pb : a.top < b.top;
  };
  std::sort(runs.begin(), runs.end(), before);
  std::vector<RowRun> merged;
  merged.reserve(runs.size());
  for (const RowRun& run : runs) {
    // With the runs sorted by top row, only the last merged run can touch the next one. The + 1
    // joins neighbours that don't overlap, such as 2–5 and 6–8.
    if (!merged.empty() && merged.back().parent == run.parent &&
        run.top <= merged.back().bottom + 1) {
      // The maximum matters when a run lies inside the one before: 2–9 followed by 3–4 must still
      // end at 9.
      merged.back().bottom = std::max(merged.back().bottom, run.bottom);
    } else {
      merged.push_back(run);
    }
  }
  return merged;
}

}  // namespace

// The order counts here: the outline gets its model before the selection signals are connected,
// because the selection model belongs to the model set on the view. The last call picks the first
// page; with no summary, scan, error or cancellation yet, that is the outline and not the
// placeholder.
FolderCompareViewController::FolderCompareViewController(std::unique_ptr<FolderCompareModel> model,
                                                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  transient_ = new platform::TimedMessage(this, [this] { updateStatusLine(); });
  outlineModel_ = new FolderOutlineModel(*model_, this);
  outline_ = new FolderOutlineView(this);
  outline_->setOutlineModel(outlineModel_);
  placeholder_ = new FolderPlaceholderView(this);
  statusBar_ = new FolderStatusBar(this);
  stack_ = new QStackedWidget(this);
  stack_->addWidget(outline_);
  stack_->addWidget(placeholder_);
  pathBar_ = new views::PathBar(this);
  pathBar_->setFixedHeight(32);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Plain);
  separator->setFixedHeight(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pathBar_);
  layout->addWidget(separator);
  layout->addWidget(stack_, 1);
  layout->addWidget(statusBar_);
  connectPathBar();

  placeholder_->onCancel = [this] { cancelOperation(); };
  placeholder_->onRetry = [this] { startScan(); };
  connect(statusBar_->cancelButton(), &QToolButton::clicked, this, [this] { cancelOperation(); });
  outline_->onReturn = [this] { openSelection(); };
  outline_->onSpace = [this] { toggleSelectedFolders(); };
  setUpWaitingInput();
  connect(outline_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    FolderItem* item = outlineModel_->item(index);
    if (item == nullptr) return;
    if (isFolder(*item)) {
      toggleFolders({item});
    } else {
      openFiles(item);
    }
  });
  connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // The revision goes up before the status line is rebuilt, otherwise updateStatusLine() would
    // reuse the totals of the former selection.
    ++selectionRevision_;
    updateStatusLine();
  });
  // Rows coming or going, or new node data, change what the selection holds.
  const auto itemsChanged = [this] { ++selectionRevision_; };
  connect(outlineModel_, &QAbstractItemModel::modelReset, this, itemsChanged);
  connect(outlineModel_, &QAbstractItemModel::rowsInserted, this, itemsChanged);
  connect(outlineModel_, &QAbstractItemModel::rowsRemoved, this, itemsChanged);
  connect(outlineModel_, &QAbstractItemModel::layoutChanged, this, itemsChanged);
  connect(outlineModel_, &QAbstractItemModel::dataChanged, this, itemsChanged);
  // The model keeps this callback, so it holds a guarded pointer that turns null with the view;
  // the destructor takes the callback away as well.
  QPointer<FolderCompareViewController> self(this);
  model_->setOnTreeChanged([self] {
    if (self) self->treeChanged();
  });
  updateScanState();
}

// Cancelling tells the running coroutines to stop early. They may still resume later, find their
// guarded pointer null and return without touching the view.
FolderCompareViewController::~FolderCompareViewController() {
  if (scanToken_) scanToken_->cancel();
  if (reloadCancel_) reloadCancel_->cancel();
  if (expansionCancel_) expansionCancel_->cancel();
  model_->setOnTreeChanged({});
}

bool FolderCompareViewController::showsOutline() const {
  return stack_->currentWidget() == outline_;
}

// --- Scanning ---------------------------------------------------------------

void FolderCompareViewController::startScan() {
  [](QPointer<FolderCompareViewController> self) -> QCoro::Task<> {
    if (!self) co_return;
    auto running = self->scan();
    co_await running;
  }(QPointer<FolderCompareViewController>(this));
}

// scanToken_ names the scan that counts. A newer scan replaces it, and the older one then sees a
// foreign token after its next pause and returns superseded, without a signal or a change of
// state. A scan stopped by cancelOperation() keeps its token in place and so still reports its own
// end.
QCoro::Task<ScanOutcome> FolderCompareViewController::scan() {
  QPointer<FolderCompareViewController> self(this);
  if (scanToken_) scanToken_->cancel();
  // An expansion works on the tree this scan is about to replace.
  cancelExpansion();
  client::CancelTokenPtr token = client::makeCancelToken();
  scanToken_ = token;
  scannedCount_ = 0;
  scanCurrent_.clear();
  scanError_.reset();
  scanCancelled_ = false;
  autoRefreshScanStarted();
  updateScanState();
  // A report being prepared shows the tree as it stood at its command: the
  // new tree waits for the report's copy.
  while (self && self->isPreparingReport() && self->scanToken_ == token) {
    QCoro::Task<bool> prepared =
        platform::nextSignal(self.data(), &FolderCompareViewController::reportPrepared);
    co_await prepared;
  }
  if (!self || scanToken_ != token) co_return ScanOutcome::superseded;

  auto progress =
      client::PostedProgress::create(this, [self, token](const client::ProgressReport& report) {
        // A report can arrive after its scan was superseded; its count must not overwrite that of
        // the newer scan.
        if (!self || self->scanToken_ != token) return;
        self->scannedCount_ = report.done;
        self->scanCurrent_ = fromUtf8(report.current);
        self->updateScanState();
      });
  auto scanning = model_->scan(progress, token);
  client::Outcome<void> outcome = co_await scanning;
  progress->close();
  if (!self) co_return ScanOutcome::superseded;
  if (scanToken_ != token) {
    co_return ScanOutcome::superseded;
  }
  // From here on cancelOperation() no longer aims at this scan, and the state updates below see it
  // as over.
  scanToken_.reset();
  if (outcome) {
    autoRefreshScanEnded(ScanOutcome::done);
    // The tree reload that the scan started ends before the scan does.
    while (self && self->reloadCancel_) {
      QCoro::Task<bool> ended =
          platform::nextSignal(self.data(), &FolderCompareViewController::reloadEnded);
      co_await ended;
    }
    // The scan itself succeeded, so the outcome is done even though there is no view left to
    // update.
    if (!self) co_return ScanOutcome::done;
    recordHistory();
    updateScanState();
    hasFinishedFirstScan_ = true;
    emit scanEnded(ScanOutcome::done);
    co_return ScanOutcome::done;
  }
  if (outcome.error().is<api::EngineError::Cancelled>()) {
    scanCancelled_ = true;
    // The tree on show still comes from the earlier scan, so the model's options go back to the
    // ones it was scanned with; otherwise the options and the result would disagree.
    const auto& scanned = model_->scannedOptions();
    if (scanned && *scanned != model_->options()) model_->setOptions(*scanned);
    // Without an earlier result there is nothing to keep on show, and the placeholder reports the
    // cancellation instead.
    if (model_->summary()) {
      showTransientStatus(QStringLiteral("扫描已取消，显示的是上一次的结果"), 4);
    }
  } else {
    scanError_ = outcome.error();
  }
  const ScanOutcome result = scanCancelled_ ? ScanOutcome::cancelled : ScanOutcome::failed;
  autoRefreshScanEnded(result);
  updateScanState();
  emit scanEnded(result);
  co_return result;
}

// Stops one thing per call: a scan first, then a preparation, then an expansion. For a scan only
// the token is cancelled; scan() does the cleaning up when it resumes, which is why scanToken_
// stays set here.
void FolderCompareViewController::cancelOperation() {
  if (scanToken_) {
    scanToken_->cancel();
    return;
  }
  if (preparationCancel_) {
    // Copied first, because endPreparation() empties the member. The state is cleared before the
    // callback runs, so the callback finds no preparation under way and may end it again without
    // effect.
    const std::function<void()> cancel = preparationCancel_;
    endPreparation();
    cancel();
    return;
  }
  if (isExpanding()) {
    cancelExpansion();
    showTransientStatus(QStringLiteral("已停止展开"), 4);
  }
}

void FolderCompareViewController::recordHistory() {
  views::PathBar::recordHistory(qpath(model_->right()));
  views::PathBar::recordHistory(qpath(model_->left()));
  pathBar_->reloadHistory();
}

// Gives the message and a hint on how to recover, the latter empty when there is none. Errors that
// don't come from the engine carry only their description.
std::pair<QString, QString> FolderCompareViewController::scanErrorText(
    const client::CallError& error) const {
  const api::EngineError* engine = error.engineError();
  if (engine == nullptr) return {QString::fromStdString(error.errorDescription()), QString()};
  if (engine->get_if<api::EngineError::NotADirectory>() != nullptr) {
    // The error isn't asked which side it means; the disk is looked at now, left side first. If
    // both paths are bad, only the left one is named, and if both have become folders meanwhile,
    // the general text below is used.
    for (const api::Side side : {api::Side::left, api::Side::right}) {
      const std::string& path = side == api::Side::left ? model_->left() : model_->right();
      std::error_code ignored;
      if (std::filesystem::is_directory(path, ignored)) continue;
      // The link itself is examined, not its target. A link pointing nowhere thus counts as
      // existing and is reported as not being a folder, rather than as missing.
      const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
      QString message;
      if (side == api::Side::left) {
        message =
            exists ? QStringLiteral("左侧路径不是文件夹") : QStringLiteral("左侧文件夹不存在");
      } else {
        message =
            exists ? QStringLiteral("右侧路径不是文件夹") : QStringLiteral("右侧文件夹不存在");
      }
      // Normalizing works on the text alone: /a/b/../c is shown as /a/c without looking at the
      // disk.
      const QString standard =
          platform::shownName(qpath(std::filesystem::path(path).lexically_normal().string()));
      return {message, standard + QLatin1Char('\n') +
                           QStringLiteral("在路径栏里选择其他文件夹，或重新载入。")};
    }
  }
  const auto hint = shell::recoveryHint(*engine);
  return {QString::fromStdString(shell::userMessage(*engine)),
          hint ? QString::fromStdString(*hint) : QString()};
}

// Brings page, progress and status line in step with the scan state. The placeholder is shown only
// while there is no summary, so a rescan, failure or cancellation after a first result leaves the
// old tree visible and is told in the status bar.
void FolderCompareViewController::updateScanState() {
  const QString count = QStringLiteral("已扫描 %1 项").arg(scannedCount_);
  const bool hasSummary = model_->summary().has_value();
  if (isScanning() && !hasSummary) {
    QString detail = count;
    if (!scanCurrent_.isEmpty()) detail += QLatin1Char('\n') + scanCurrent_;
    placeholder_->setState(
        {FolderPlaceholderView::Kind::scanning, QStringLiteral("正在扫描…"), detail});
  } else if (scanError_) {
    auto [message, recovery] = scanErrorText(*scanError_);
    placeholder_->setState({FolderPlaceholderView::Kind::error, message, recovery});
  } else if (!hasSummary && scanCancelled_) {
    placeholder_->setState({FolderPlaceholderView::Kind::cancelled, {}, {}});
  }
  // Directly connected listeners run here, before the page is switched below.
  emit scanStateChanged();
  const bool placeholder = !hasSummary && (isScanning() || scanError_ || scanCancelled_);
  // Read before the switch, since hiding the focused page moves the focus elsewhere and the answer
  // would be lost.
  const bool hadFocus = outline_->hasFocus() || placeholder_->hasFocus();
  stack_->setCurrentWidget(placeholder ? static_cast<QWidget*>(placeholder_) : outline_);
  if (hadFocus) stack_->currentWidget()->setFocus();
  alignPathBarDivider();
  updateProgressGroup();
  updateStatusLine();
}

// There is one progress display for three operations: a scan hides the text of a preparation, and
// that hides the text of an expansion. The hidden texts are kept and come back once the operation
// above them ends.
void FolderCompareViewController::updateProgressGroup() {
  if (isScanning()) {
    statusBar_->setProgress(QStringLiteral("正在扫描… ") +
                            QStringLiteral("已扫描 %1 项").arg(scannedCount_));
  } else if (preparationText_) {
    statusBar_->setProgress(preparationText_);
  } else {
    statusBar_->setProgress(expansionText_);
  }
}

// The cancel callback doubles as the mark that a preparation is under way, so it must not be
// empty: showPreparation() would then ignore every text. No progress text appears until
// showPreparation() supplies one.
void FolderCompareViewController::beginPreparation(std::function<void()> cancel) {
  preparationCancel_ = std::move(cancel);
  preparationText_.reset();
  emit scanStateChanged();
}

void FolderCompareViewController::showPreparation(const QString& text) {
  // Drops a text that arrives after the preparation was ended or cancelled, which would otherwise
  // stay on show.
  if (!preparationCancel_) return;
  preparationText_ = text;
  updateProgressGroup();
}

void FolderCompareViewController::endPreparation() {
  // Makes a second call harmless: after a cancellation, the preparation's own end emits no further
  // signal.
  if (!preparationCancel_ && !preparationText_) return;
  preparationCancel_ = nullptr;
  preparationText_.reset();
  updateProgressGroup();
  emit scanStateChanged();
}

void FolderCompareViewController::showTransientStatus(const QString& text, int seconds) {
  transient_->show(text, std::chrono::seconds(seconds));
  updateStatusLine();
  emit transientStatusShown(text);
}

QString FolderCompareViewController::statusText() const {
  // The label's text may be markup with coloured dots; the accessible name holds the same line as
  // plain text.
  return statusBar_->status()->accessibleName();
}
QString FolderCompareViewController::infoText() const { return statusBar_->info()->text(); }

// The status side has three forms, in this order: a scan error, a transient message, the counts of
// the last result. The info side shows the selection and the scan time, and stays empty during an
// error. Labels are rewritten whole, so the call may be repeated at will.
void FolderCompareViewController::updateStatusLine() {
  QLabel* status = statusBar_->status();
  QLabel* info = statusBar_->info();
  if (!isScanning() && scanError_) {
    // Otherwise a message from before the failure could come back once the error is gone.
    transient_->clear();
    // Only a shown result is kept; without one the line says what failed.
    QString text = scanErrorText(*scanError_).first;
    if (model_->summary()) text.prepend(QStringLiteral("无法刷新，保留上次结果："));
    status->setTextFormat(Qt::PlainText);
    status->setText(text);
    status->setAccessibleName(text);
    info->setText({});
    info->setAccessibleName({});
    return;
  }
  if (const auto& transient = transient_->text()) {
    status->setTextFormat(Qt::PlainText);
    status->setText(*transient);
    status->setAccessibleName(*transient);
  } else {
    QString plain;
    QString rich;
    if (const auto& summary = model_->summary()) {
      const api::FolderCounts& c = summary->counts;
      struct Segment {
        QString text;
        bool shown;
        std::optional<views::ThemeColor> dot;
      };
      // The main counts appear even at zero, while unimportant and pending ones appear only above
      // it. With 3 different and no unimportant items, the line has "不同 3" and no "不重要" part. The
      // error count gets its dot only when there are errors.
      const Segment segments[] = {
          {QStringLiteral("不同 %1").arg(c.different), true, views::ThemeColor::folderDifferent},
          {QStringLiteral("仅左侧 %1").arg(c.leftOnly), true, views::ThemeColor::folderOneSided},
          {QStringLiteral("仅右侧 %1").arg(c.rightOnly), true, views::ThemeColor::folderOneSided},
          {QStringLiteral("不重要 %1").arg(c.unimportant), c.unimportant > 0,
           views::ThemeColor::unimportantText},
          {QStringLiteral("相同 %1").arg(c.same), true, std::nullopt},
          {QStringLiteral("待比较 %1").arg(c.pending), c.pending > 0, std::nullopt},
          {QStringLiteral("已排除 %1").arg(summary->excluded), true, std::nullopt},
          {QStringLiteral("错误 %1").arg(c.errors), true,
           c.errors > 0 ? std::optional(views::ThemeColor::folderError) : std::nullopt},
      };
      for (const Segment& segment : segments) {
        if (!segment.shown) continue;
        if (!plain.isEmpty()) {
          plain += QStringLiteral("  ·  ");
          rich += QStringLiteral("&nbsp;&nbsp;·&nbsp;&nbsp;");
        }
        // The dot goes into the rich text only; a screen reader gets the words and numbers without
        // it.
        if (segment.dot) {
          rich += QStringLiteral("<span style=\"color:%1; font-size:8px\">●</span> ")
                      .arg(views::resolve(*segment.dot, this).name());
        }
        plain += segment.text;
        rich += segment.text.toHtmlEscaped();
      }
    }
    status->setTextFormat(Qt::RichText);
    status->setText(rich);
    status->setAccessibleName(plain);
  }
  QStringList parts;
  // Walking a large selection is costly, and this method also runs for each progress report of a
  // scan. The totals are therefore kept until the revision moves on.
  if (!selectionTotals_ || selectionTotals_->revision != selectionRevision_) {
    SelectionTotals totals;
    totals.revision = selectionRevision_;
    for (FolderItem* item : selectedItemsUnordered()) {
      ++totals.count;
      // A folder counts as a selected item but adds no size. One folder plus a file of 10 bytes on
      // the left and 12 on the right gives 2 items, 10 and 12.
      if (isFolder(*item)) continue;
      totals.anyFile = true;
      // A file present on one side adds to that side's total alone.
      if (item->node().left) totals.left += item->node().left->size;
      if (item->node().right) totals.right += item->node().right->size;
    }
    selectionTotals_ = totals;
  }
  if (const SelectionTotals& totals = *selectionTotals_; totals.count > 0) {
    parts << QStringLiteral("已选 %1 项").arg(totals.count);
    if (totals.anyFile) {
      parts.back() +=
          QStringLiteral("  ·  左 ") + fromUtf8(models::FolderFormatting::size(totals.left)) +
          QStringLiteral("  右 ") + fromUtf8(models::FolderFormatting::size(totals.right));
    }
  }
  if (const auto& summary = model_->summary()) {
    // From one second up, the time is shown in seconds with two decimals: 1,000,000 µs reads 1.00.
    if (summary->scanMicros > 999'999) {
      parts << QStringLiteral("扫描用时 ") +
                   QLocale().toString(double(summary->scanMicros) / 1e6, 'f', 2) +
                   QStringLiteral(" 秒");
    } else {
      // Rounds to the nearest millisecond but never shows zero: 1,499 µs gives 1, 1,500 gives 2,
      // and 400 gives 0, which is raised to 1.
      const long long ms =
          std::max<long long>(1, (static_cast<long long>(summary->scanMicros) + 500) / 1000);
      parts << QStringLiteral("扫描用时 %1 毫秒").arg(ms);
    }
  }
  const QString text = parts.join(QStringLiteral("  ·  "));
  info->setText(text);
  info->setAccessibleName(text);
}

// --- Filter -------------------------------------------------------------------

void FolderCompareViewController::setViewFilter(api::DisplayFilter filter) {
  // Choosing the current filter again must not cost a reload.
  if (model_->filter() == filter) return;
  model_->setFilter(filter);
  model_->reloadTree();
}

// --- Tree state ---------------------------------------------------------------

FolderTreeState FolderCompareViewController::captureTreeState() {
  FolderTreeState state;
  std::vector<FolderItem*> stack;
  for (const FolderItemPtr& root : outlineModel_->roots()) stack.push_back(root.get());
  while (!stack.empty()) {
    FolderItem* item = stack.back();
    stack.pop_back();
    if (!isFolder(*item)) continue;
    const QModelIndex index = outlineModel_->indexOf(item);
    // A folder whose children aren't loaded counts as closed.
    if (item->children() && outline_->isExpanded(index)) {
      rememberedExpansion_.insert(item->key());
      for (const FolderItemPtr& child : *item->children()) stack.push_back(child.get());
    } else {
      rememberedExpansion_.erase(item->key());
    }
  }
  state.expanded = rememberedExpansion_;
  // Restored as a set of keys: putting hundreds of thousands of selected
  // rows in row order first would hold the window for nothing.
  for (FolderItem* item : selectedItemsUnordered()) state.selected.push_back(item->key());
  if (FolderItem* item = outlineModel_->item(outline_->currentIndex())) {
    state.current = item->key();
  }
  if (FolderItem* item = outlineModel_->item(outline_->selectionAnchor())) {
    state.selectionStart = item->key();
  }
  state.anchor = topAnchor();
  // Lets reload() tell later whether the view was scrolled while the new tree was being fetched.
  state.scrolledTo = outline_->verticalScrollBar()->value();
  return state;
}

// The offset is how far the top row is cut off. A row whose top lies at -10 gives 10, and
// restore() uses it to put the same row back at the same height. An empty outline gives no anchor.
std::optional<FolderTreeState::Anchor> FolderCompareViewController::topAnchor() const {
  const QModelIndex top = outline_->indexAt(QPoint(0, 1));
  if (FolderItem* item = outlineModel_->item(top)) {
    return FolderTreeState::Anchor{item->key(), -outline_->visualRect(top).top()};
  }
  return std::nullopt;
}

void FolderCompareViewController::treeChanged() {
  std::optional<FolderTreeState> state;
  if (model_->summary()) {
    // A state already waiting is preferred to a fresh capture and is used once. The capture comes
    // before anything below touches the tree, as it reads the rows now on show.
    state = pendingState_ ? std::move(*pendingState_) : captureTreeState();
    pendingState_.reset();
  }
  cancelExpansion();
  cancelReload();
  if (state) {
    client::CancelTokenPtr token = client::makeCancelToken();
    // Set before reload() is called, because reload() recognizes itself as current by comparing
    // this member with its own token.
    reloadCancel_ = token;
    reload(std::move(*state), token);
  } else {
    // Without a summary there is no result to show, so the outline is emptied at once.
    outlineModel_->installRoots({});
  }
}

// Fetches the new tree, then either merges it into the shown items or replaces them, and restores
// the view. A reload that was superseded changes nothing but still emits reloadEnded, as does one
// whose fetch gave no tree, so that a waiting scan() looks again.
QCoro::Task<> FolderCompareViewController::reload(FolderTreeState state,
                                                  client::CancelTokenPtr cancel) {
  QPointer<FolderCompareViewController> self(this);
  // Shared with the background, and dropped there: it may hold the keys
  // of hundreds of thousands of selected items.
  auto shared = std::make_shared<const FolderTreeState>(std::move(state));
  const auto drop = [&shared] { client::Engine::release(std::move(shared)); };
  auto fetching = model_->fetchExpandedTree(shared->expanded, cancel);
  std::optional<FolderItems> roots = co_await fetching;
  if (!self) co_return;
  // Walking a very large open tree on the main thread costs more than a
  // reset restored by key (about 20 ms for 100k open items), so large trees
  // are replaced rather than merged; the rows to select in them are found
  // in the background before they are shown, by the expansion that
  // restore() gives them.
  const bool replace = roots && model_->lastFetchSize() > kMergeLimit;
  std::optional<std::vector<RowRange>> selection;
  // The rows are looked up ahead only for a tree that will be replaced. They name their parents by
  // pointer into the new tree, and a merge keeps the old items on show instead.
  if (replace && reloadCancel_ == cancel) {
    auto finding = client::Engine::background([shared, top = *roots, cancel] {
      return rowsOfKeys(
          top, shared->selected,
          [&](const FolderItem& folder) { return shared->expanded.contains(folder.key()); },
          [&] { return cancel->isCancelled(); });
    });
    client::Outcome<std::vector<RowRange>> found = co_await finding;
    if (!self) co_return;
    // If the search failed, the selection stays unset and restore() finds the rows itself.
    if (found) selection = std::move(*found);
  }
  // Checked after both waits and before the first change. The member is left alone here, since it
  // now belongs to a newer reload or is already empty.
  if (reloadCancel_ != cancel) {
    drop();
    emit reloadEnded();
    co_return;
  }
  // Must be cleared before reloadEnded is emitted, or the loop in scan() would go on waiting.
  reloadCancel_.reset();
  if (roots) {
    // The scroll bar is the one way to move the view that does not wait
    // for the reload: the top row the user scrolled to stays on top.
    std::optional<FolderTreeState::Anchor> anchor = shared->anchor;
    if (shared->scrolledTo && outline_->verticalScrollBar()->value() != *shared->scrolledTo) {
      // Read while the old rows are still on show; after the installation below they are gone.
      anchor = topAnchor();
    }
    // The shown items take the new data where their keys still match;
    // otherwise the new tree replaces them.
    if (!replace && outlineModel_->mergeRoots(*roots)) {
      // After a merge the outline's items are the ones that live on, so the model is given those
      // and both sides hold the same tree.
      model_->installRoots(outlineModel_->roots());
      outline_->viewport()->update();
    } else {
      // The model gets its copy first, because the next line moves the list away.
      model_->installRoots(*roots);
      outlineModel_->installRoots(std::move(*roots));
    }
    // The data behind the selected keys may have changed even where the selection looks the same,
    // so the cached totals are dropped.
    ++selectionRevision_;
    restore(*shared, std::move(selection), anchor);
    updateStatusLine();
  }
  drop();
  emit reloadEnded();
}

// Emits nothing itself; the cancelled reload does so when it resumes and finds its token replaced.
void FolderCompareViewController::cancelReload() {
  if (reloadCancel_) reloadCancel_->cancel();
  reloadCancel_.reset();
}

// The steps build on each other: folders are opened first, as that decides which rows exist on
// screen, then the layout is done, then cursor and selection are set, and the scroll position
// comes last. Keys that no longer exist are passed over.
void FolderCompareViewController::restore(const FolderTreeState& state,
                                          std::optional<std::vector<RowRange>> selection,
                                          const std::optional<FolderTreeState::Anchor>& anchor) {
  QModelIndexList toExpand;
  std::vector<FolderItem*> stack;
  const FolderItems& roots = outlineModel_->roots();
  // Pushed in reverse so that items are popped in row order, which lists folders from top to
  // bottom with each parent before its children.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    FolderItem* item = stack.back();
    stack.pop_back();
    // The walk ends at a closed folder, so an open one inside it isn't opened here even if its key
    // is remembered.
    if (!isFolder(*item) || !item->children() || !state.expanded.contains(item->key())) continue;
    const QModelIndex index = outlineModel_->indexOf(item);
    if (!outline_->isExpanded(index)) toExpand << index;
    const FolderItems& kids = *item->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->get());
  }
  outline_->expandBatch(toExpand);
  // The row positions read further down need the finished layout.
  outline_->layoutNow();

  if (!selection) {
    selection = rowsOfKeys(roots, state.selected, [this](const FolderItem& folder) {
      return outline_->isExpanded(outlineModel_->indexOf(&folder));
    });
  }
  // The current row and the anchor before the selection: moving them must
  // not select anything, and the scroll position is put back after them.
  const auto indexOfKey = [this](const std::optional<std::string>& key) {
    FolderItem* item = key ? itemForKey(*key) : nullptr;
    return item != nullptr ? outlineModel_->indexOf(item) : QModelIndex();
  };
  // (The current cell then moves to the active side's name by itself.)
  if (const QModelIndex current = indexOfKey(state.current); current.isValid()) {
    outline_->restoreCursor(indexOfKey(state.selectionStart), current);
  }
  outline_->selectionModel()->select(rowSelection(*outlineModel_, *selection),
                                     QItemSelectionModel::ClearAndSelect);

  if (anchor) {
    if (FolderItem* item = itemForKey(anchor->key)) {
      const QModelIndex index = outlineModel_->indexOf(item);
      const QRect rect = outline_->visualRect(index);
      // A row inside a closed folder has no valid rectangle, and the scroll position then stays as
      // it is.
      if (rect.isValid()) {
        // Example: the row stood at -10, so the offset is 10. If it is now at 50, the bar moves by
        // 60 and the row is at -10 again. This counts on a scroll bar that works in pixels.
        const int target = rect.top() + anchor->offset;
        if (std::abs(target) > 0) {
          QScrollBar* bar = outline_->verticalScrollBar();
          bar->setValue(bar->value() + target);
        }
      }
    }
  }
}

// Goes down the key's path one folder at a time and compares only the children of each ancestor,
// not the whole tree. Folder keys end in a slash: for "a/b/" it looks for "a/" among the roots and
// then "a/b/" among its children. Returns null if a step is missing or its children aren't loaded.
FolderItem* FolderCompareViewController::itemForKey(const std::string& key) const {
  std::string trimmed = key;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = trimmed.find('/', start);
    parts.push_back(trimmed.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const FolderItems* list = &outlineModel_->roots();
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix += parts[i];
    // The last step must match the key as given, slash included, so that a file "a/b" isn't taken
    // for a folder "a/b/".
    const std::string expected = i + 1 == parts.size() ? key : prefix + "/";
    prefix += "/";
    FolderItem* found = nullptr;
    for (const FolderItemPtr& item : *list) {
      if (item->key() == expected) {
        found = item.get();
        break;
      }
    }
    if (found == nullptr) return nullptr;
    if (i + 1 == parts.size()) return found;
    // Stands in for children that aren't loaded, so the next step finds nothing and returns null.
    static const FolderItems kNone;
    list = found->children() ? &*found->children() : &kNone;
  }
  return nullptr;
}

std::vector<FolderItem*> FolderCompareViewController::selectedItemsUnordered() const {
  std::vector<FolderItem*> items;
  visitSelectedItems([&](FolderItem* item) {
    items.push_back(item);
    return true;
  });
  return items;
}

// Visits the selected items until the callback returns false, in the order of the runs and not of
// the rows on screen. The callback must not add or remove rows, since the runs hold plain model
// indexes that such a change would invalidate.
void FolderCompareViewController::visitSelectedItems(
    const std::function<bool(FolderItem*)>& visit) const {
  for (const RowRun& run : selectedRuns(*outline_->selectionModel())) {
    for (int row = run.top; row <= run.bottom; ++row) {
      if (FolderItem* item = outlineModel_->item(outlineModel_->index(row, 0, run.parent))) {
        if (!visit(item)) return;
      }
    }
  }
}

std::vector<FolderCompareViewController::SelectedRun> FolderCompareViewController::selectedRowRuns()
    const {
  std::vector<SelectedRun> runs;
  for (const RowRun& run : selectedRuns(*outline_->selectionModel())) {
    // A persistent index follows its row through model changes, so the run can be kept for later.
    // Only the first row is tracked; the length is fixed here, with rows 4 to 6 giving 3.
    runs.push_back({QPersistentModelIndex(outlineModel_->index(run.top, 0, run.parent)),
                    run.bottom - run.top + 1});
  }
  return runs;
}

std::vector<FolderItem*> FolderCompareViewController::selectedItems() const {
  std::vector<FolderItem*> items = selectedItemsUnordered();
  // Sorting costs time on large selections, so callers that don't care about order use the
  // unordered form.
  sortInRowOrder(items);
  return items;
}

QItemSelection FolderCompareViewController::rowSelection(const FolderOutlineModel& model,
                                                         const std::vector<RowRange>& runs) {
  // One range per run: the selection model and the view test rows against
  // every range, so one range a row would make each such test as long as
  // the selection.
  QItemSelection selection;
  for (const RowRange& run : runs) {
    // A null parent stands for the top level, whose index is the invalid one.
    const QModelIndex parent = run.parent != nullptr ? model.indexOf(run.parent) : QModelIndex();
    selection.select(model.index(run.top, 0, parent),
                     model.index(run.bottom, kFolderColumnCount - 1, parent));
  }
  return selection;
}

// --- Expansion of differences -------------------------------------------------

void FolderCompareViewController::startExpandingDifferences() {
  cancelExpansion();
  client::CancelTokenPtr token = client::makeCancelToken();
  // Stored before the coroutine starts, as it runs straight away up to its first pause and
  // cancelExpansion() must be able to reach it by then.
  expansionCancel_ = token;
  expandDifferences(token);
}

// Works in three passes: load children level by level, open the folders in row order, then lead
// the view's row look-up back to the top. After each pause it stops if the view is gone or the
// token is cancelled; cancelExpansion() has by then cleared the progress text, so nothing is left
// to tidy up.
QCoro::Task<> FolderCompareViewController::expandDifferences(client::CancelTokenPtr token) {
  QPointer<FolderCompareViewController> self(this);
  const auto differs = [](const FolderItemPtr& item) {
    return item->isExpandable() && models::hasDifferences(item->node());
  };
  // The main thread gives the event loop a turn whenever this much time has
  // passed, in any of the walks below.
  constexpr qint64 kTurnNs = 8'000'000;
  QElapsedTimer turn;
  FolderItems roots;
  for (const FolderItemPtr& root : outlineModel_->roots()) {
    if (differs(root)) roots.push_back(root);
  }
  expansionText_ = QStringLiteral("正在展开差异…");
  updateProgressGroup();

  // Every level's children are loaded first, a level at a time in the
  // background.
  FolderItems level = roots;
  turn.start();
  while (!level.empty()) {
    auto loading = model_->loadChildren(level, token);
    co_await loading;
    if (!self || token->isCancelled()) co_return;
    // Time spent waiting for the background didn't hold up the main thread, so it isn't counted.
    turn.restart();
    FolderItems next;
    for (const FolderItemPtr& item : level) {
      // A folder whose children didn't load is left out, and the others go on.
      if (!item->children()) continue;
      for (const FolderItemPtr& child : *item->children()) {
        if (differs(child)) next.push_back(child);
      }
      if (turn.nsecsElapsed() > kTurnNs) {
        // The short sleep returns control to the event loop, so input and painting are handled
        // before the walk resumes.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await pause;
        if (!self || token->isCancelled()) co_return;
        turn.restart();
      }
    }
    level = std::move(next);
  }

  // Then the folders open one by one in row order, a folder before those
  // in it. The tree view lays out only the new rows of each and moves the
  // rows after them, which are few in this order; opened in batches, level
  // by level, it would lay out every shown row again for each batch (a
  // quarter of a second at a million rows).
  outline_->layoutNow();
  // One level of a depth-first walk: a list and the position of the next item in it. Keeping the
  // levels in a vector instead of recursing lets the walk pause anywhere. The list pointers have
  // to last through the pauses; treeChanged() cancels the token before it reloads the tree.
  struct Folder {
    const FolderItems* children;
    std::size_t next = 0;
  };
  std::vector<Folder> stack{{&roots}};
  std::vector<FolderItem*> opened;
  turn.restart();
  while (!stack.empty()) {
    if (turn.nsecsElapsed() > kTurnNs) {
      showExpansionProgress(static_cast<long long>(opened.size()));
      auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
      co_await pause;
      if (!self || token->isCancelled()) co_return;
      turn.restart();
    }
    Folder& folder = stack.back();
    if (folder.next == folder.children->size()) {
      stack.pop_back();
      continue;
    }
    // The position is advanced before the push at the end of the loop, which may move the vector's
    // contents and leave the folder reference dangling. The item reference points into the list of
    // children and isn't affected.
    const FolderItemPtr& item = (*folder.children)[folder.next++];
    if (!differs(item) || !item->children()) continue;
    const QModelIndex index = outlineModel_->indexOf(item.get());
    // A folder the user closed meanwhile stays closed with what is in it.
    if (item->parent() != nullptr && !outline_->isExpanded(index.parent())) continue;
    // A folder that was already open isn't counted, but the walk still goes into it.
    if (!outline_->isExpanded(index)) {
      outline_->expand(index);
      opened.push_back(item.get());
    }
    stack.push_back({&*item->children()});
  }

  // The tree view looks a row up by walking from the last row it found,
  // now the last folder opened, far below what is shown: the next look-up
  // (a click, a screen reader's) would walk every row in between. It is
  // brought back over the opened folders, a turn at a time.
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
    if (turn.nsecsElapsed() > kTurnNs) {
      auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
      co_await pause;
      if (!self || token->isCancelled()) co_return;
      turn.restart();
    }
    // Going upwards, the first folder at or above the top edge means the look-up has reached the
    // visible rows.
    if (outline_->visualRect(outlineModel_->indexOf(*it)).top() <= 0) break;
  }
  outline_->visualRect(outline_->indexAt(QPoint(1, 1)));
  const auto total = static_cast<long long>(opened.size());
  // Cleared before the final message so that the expansion counts as over. The cancelled paths
  // above return without emitting expansionEnded.
  expansionCancel_.reset();
  expansionText_.reset();
  updateProgressGroup();
  showTransientStatus(QStringLiteral("已展开 %1 个有差异的文件夹").arg(total), 4);
  emit expansionEnded();
}

void FolderCompareViewController::showExpansionProgress(long long count) {
  expansionText_ = QStringLiteral("正在展开差异… 已展开 %1 个文件夹").arg(count);
  updateProgressGroup();
}

// Does nothing when no expansion is running. It shows no message, because scans and reloads also
// call it; cancelOperation() adds one when the user stopped the expansion.
void FolderCompareViewController::cancelExpansion() {
  if (!expansionCancel_) return;
  expansionCancel_->cancel();
  expansionCancel_.reset();
  expansionText_.reset();
  updateProgressGroup();
}

void FolderCompareViewController::collapseAll() {
  // A running expansion would go on opening top-level folders after the collapse.
  cancelExpansion();
  // The remembered keys include folders inside closed ones, which the next capture wouldn't
  // remove; without this they would open again along with their parent.
  rememberedExpansion_.clear();
  outline_->collapseAll();
}

// --- Opening pairs ------------------------------------------------------------

bool FolderCompareViewController::openFiles(FolderItem* item) {
  const api::FolderNode& node = item->node();
  const auto usable = [](const std::optional<api::FolderEntry>& entry) {
    return !entry || (entry->kind == api::EntryKind::file && !entry->error);
  };
  if (node.isDir || !usable(node.left) || !usable(node.right)) {
    platform::beep();
    return false;
  }
  QString paths[2];
  for (const api::Side side : {api::Side::left, api::Side::right}) {
    const bool present = side == api::Side::left ? node.left.has_value() : node.right.has_value();
    QString& path = paths[side == api::Side::left ? 0 : 1];
    if (!present) {
      // A missing side is compared as an empty file, so a file found only on the left shows all
      // its content as one-sided.
      path = QStringLiteral("/dev/null");
      continue;
    }
    auto found = model_->path(*item, side);
    if (!found) {
      platform::beep();
      return false;
    }
    path = qpath(*found);
  }
  // The callback is supplied from outside and may be unset.
  if (!openPair) {
    platform::beep();
    return false;
  }
  openPair(paths[0], paths[1]);
  return true;
}

void FolderCompareViewController::toggleFolders(const std::vector<FolderItem*>& items) {
  QModelIndexList folders;
  for (FolderItem* item : items) {
    if (item->isExpandable()) folders << outlineModel_->indexOf(item);
  }
  if (folders.isEmpty()) return;
  // The first folder decides for all: if it is open and the second is closed, both end up closed,
  // so a mixed selection becomes uniform.
  if (outline_->isExpanded(folders.front())) {
    outline_->collapseBatch(folders);
  } else {
    outline_->expandBatch(folders);
  }
}

// Files take precedence: if the selection has any, folders in it are ignored, and only a selection
// without files toggles its folders. Row order matters in both cases, for the limit below and for
// the folder that decides the toggle.
void FolderCompareViewController::openSelection() {
  const std::vector<FolderItem*> items = selectedItems();
  std::vector<FolderItem*> files;
  for (FolderItem* item : items) {
    if (!isFolder(*item)) files.push_back(item);
  }
  if (files.empty()) {
    toggleFolders(items);
    return;
  }
  // Limits how many pairs one key press opens: of 12 selected files the topmost 10 are tried. A
  // file that openFiles() refuses still uses up one of the ten.
  for (std::size_t i = 0; i < files.size() && i < 10; ++i) openFiles(files[i]);
}

// Selected files are passed over, and the beep tells that no selected folder can be opened or
// closed.
void FolderCompareViewController::toggleSelectedFolders() {
  std::vector<FolderItem*> folders;
  for (FolderItem* item : selectedItems()) {
    if (isFolder(*item) && item->isExpandable()) folders.push_back(item);
  }
  if (folders.empty()) {
    platform::beep();
    return;
  }
  toggleFolders(folders);
}

}  // namespace tarvel::folder
