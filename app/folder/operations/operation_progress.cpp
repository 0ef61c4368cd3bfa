/*
 * Carries progress reports from the engine's threads to a small sheet on the main thread. The
 * relay stores one snapshot under a mutex and, once a plan is set, adds the item and byte position
 * to it. The sheet's timer copies that snapshot and redraws the bar, the counts line and the
 * current path. In the other direction goes the cancel token, triggered by the button and by
 * Escape. A plan has to be set before the reports it should explain, because a report is resolved
 * against the plan held at that moment.
 */
#include "app/folder/operations/operation_progress.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/folder/operations/operation_texts.h"
#include "app/platform/sheet.h"

namespace tarvel::folder::ops {

void ProgressRelay::reset() {
  std::lock_guard lock(mutex_);
  plan_.reset();
  latest_.reset();
}

void ProgressRelay::setPlan(const std::vector<api::PlanItem>& items,
                            const std::vector<std::uint32_t>& selected) {
  models::PlanProgress plan(items, selected);  // built outside the lock
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
  // Dropped in the same critical section as the swap, so a reader gets no counts of the previous
  // plan once the new one is in place.
  latest_.reset();
}

void ProgressRelay::progress(std::uint64_t done, std::uint64_t total, std::string current) {
  Snapshot snapshot;
  snapshot.done = done;
  snapshot.total = total;
  snapshot.current = std::move(current);
  std::lock_guard lock(mutex_);
  // The position is worked out here and stored in the snapshot, so readers need no access to the
  // plan.
  if (plan_) {
    const models::PlanProgress::Position position = plan_->position(done);
    snapshot.count = static_cast<std::int64_t>(plan_->count());
    snapshot.index = position.index;
    snapshot.bytes = position.bytes;
    snapshot.bytesTotal = plan_->bytesTotal;
    snapshot.countsBytes = true;
  }
  latest_ = std::move(snapshot);
}

std::optional<ProgressRelay::Snapshot> ProgressRelay::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

// With a plan the item part is shown even before the first item: index 0 of 5 reads "第 1 / 5 项".
// Without one, done 7 and total 0 read "已处理 7 项". A plan with no selected items gives no item
// part, and with no bytes either the text is empty.
std::string ProgressRelay::countsText(const Snapshot& s) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::vector<std::string> parts;
  if (s.count >= 1) {
    parts.push_back(fmt::format("第 {} / {} 项", std::max<std::int64_t>(s.index, 1), s.count));
  } else if (s.total == 0) {
    parts.push_back(fmt::format("已处理 {} 项", std::min(s.done, kMax)));
  } else if (!s.countsBytes) {
    parts.push_back(fmt::format("{} / {} 项", std::min(s.done, kMax), std::min(s.total, kMax)));
  }
  if (s.bytesTotal > 0) parts.push_back(byteText(s.bytes) + " / " + byteText(s.bytesTotal));
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " · ";
    text += part;
  }
  return text;
}

OperationProgressSheet::OperationProgressSheet(const QString& title,
                                               std::shared_ptr<ProgressRelay> relay,
                                               client::CancelTokenPtr token, QWidget* parent)
    : QDialog(parent), relay_(std::move(relay)), token_(std::move(token)) {
  setWindowTitle(title);
  setFixedWidth(460);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 18, 20, 16);
  stack->setSpacing(8);
  title_ = new QLabel(title, this);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setTextFormat(Qt::PlainText);
  title_->setAccessibleName(title);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);  // indeterminate until a total is known
  bar_->setTextVisible(false);
  bar_->setAccessibleName(QStringLiteral("进度"));
  counts_ = new QLabel(QStringLiteral("正在准备…"), this);
  counts_->setTextFormat(Qt::PlainText);
  counts_->setAccessibleName(counts_->text());
  current_ = new QLabel(this);
  current_->setTextFormat(Qt::PlainText);
  current_->setMinimumWidth(1);
  // A long path must not widen the sheet: the label takes the width the layout gives it, and
  // refresh() cuts the text to fit.
  current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont small = counts_->font();
  small.setPixelSize(11);
  counts_->setFont(small);
  current_->setFont(small);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setAccessibleName(cancel_->text());
  // Keeps Return from pressing Cancel.
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelOperation(); });
  stack->addWidget(title_);
  stack->addWidget(bar_);
  stack->addWidget(counts_);
  stack->addSpacing(-4);
  stack->addWidget(current_);
  stack->addSpacing(4);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel_);
  stack->addLayout(row);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
}

void OperationProgressSheet::show(QWidget* window) {
  // The task is not awaited, so show() returns while the sheet is still up; close() ends it later.
  QCoro::Task<platform::SheetResult> showing = platform::runSheet(window, this);
  (void)showing;
  timer_.start();
  refresh();
}

void OperationProgressSheet::close() {
  if (closed_) return;
  closed_ = true;
  timer_.stop();
  // Calls done() directly, because reject() here merely asks for cancellation and would leave the
  // sheet open.
  done(QDialog::Rejected);
}

void OperationProgressSheet::reject() { cancelOperation(); }

void OperationProgressSheet::cancelOperation() {
  // The disabled button doubles as the mark that cancellation was already requested.
  if (!cancel_->isEnabled()) return;
  token_->cancel();
  cancel_->setEnabled(false);
  cancel_->setText(QStringLiteral("正在取消…"));
  cancel_->setAccessibleName(cancel_->text());
}

void OperationProgressSheet::refresh() {
  const std::optional<ProgressRelay::Snapshot> snapshot = relay_->latest();
  if (!snapshot) return;
  if (snapshot->total > 0) {
    // A maximum of 0 is the busy state set in the constructor; the first known total switches to
    // thousandths. Done 3 of 8 gives 375, and a done beyond the total stays at 1000.
    if (bar_->maximum() == 0) bar_->setRange(0, 1000);
    const double fraction =
        std::min(1.0, static_cast<double>(snapshot->done) / static_cast<double>(snapshot->total));
    bar_->setValue(static_cast<int>(fraction * 1000));
  }
  const QString counts = QString::fromStdString(ProgressRelay::countsText(*snapshot));
  counts_->setText(counts);
  counts_->setAccessibleName(counts);
  const QString current = QString::fromStdString(snapshot->current);
  // The 40 pixels are the left and right margins, so a 460 wide sheet leaves 420 for the path.
  current_->setText(
      current_->fontMetrics().elidedText(current, Qt::ElideMiddle, std::max(40, width() - 40)));
  current_->setAccessibleName(current);
}

}  // namespace tarvel::folder::ops
