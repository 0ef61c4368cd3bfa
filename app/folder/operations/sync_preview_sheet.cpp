/*
 * Lets the user pick a sync mode and a scope, has the plan made in the background and shows it
 * with ticks to choose what will run. A change of mode or scope goes through `reloadPreview`,
 * which drops the old plan, raises `generation_` and starts `requestPlan`; that coroutine keeps
 * its result only if the sheet is still open and no newer request has begun. `planned_` owns plan
 * and preview together while `rows_` merely points into it, so the rows are detached before
 * `planned_` is given away. Ticks come back through `onTicksChanged`, which renews the hint, the
 * summary and the confirm button.
 */
#include "app/folder/operations/sync_preview_sheet.h"

#include <fmt/format.h>

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "app/engine-client/engine.h"
#include "app/platform/settings.h"
#include "app/shell/error_texts.h"
#include "app/views/spinner.h"
#include "app/views/symbol_icon.h"

namespace tarvel::folder::ops {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Indexed by the integer value of api::SyncMode, as are the texts below. The same number is kept
// in the settings, so a new order would change the meaning of a stored choice.
constexpr const char* kModeTitles[] = {"更新：左 → 右", "更新：右 → 左", "双向更新",
                                       "镜像：左 → 右", "镜像：右 → 左"};
constexpr const char* kModeTexts[] = {
    "把左侧新增的和较新的项目复制到右侧，不删除任何内容。",
    "把右侧新增的和较新的项目复制到左侧，不删除任何内容。",
    "两侧互相补齐新增的项目，并以较新的一侧为准，不删除任何内容。",
    "按当前比较准则使右侧与左侧一致：不同的文件以左侧为准，右侧多出的项目移到废纸篓。",
    "按当前比较准则使左侧与右侧一致：不同的文件以右侧为准，左侧多出的项目移到废纸篓。"};
constexpr const char* kSyncModeKey = "FolderSyncMode";
const char* const kDefaultHint =
    "取消勾选“新建文件夹”会一并取消其中的内容；勾选某一项会一并勾选它需要的文件夹。空格键切换勾选"
    "。";

// Whatever is neither Content nor Rules is described as a comparison by size and time.
QString criteriaText(const api::Criteria& criteria) {
  if (std::holds_alternative<api::Criteria::Content>(criteria.value)) {
    return QStringLiteral("按内容判断差异");
  }
  if (std::holds_alternative<api::Criteria::Rules>(criteria.value)) {
    return QStringLiteral("按比较规则判断差异");
  }
  return QStringLiteral("按大小和修改时间判断差异");
}

// Takes the comparison and not the sheet, so `requestPlan` can still use it once the sheet is
// gone. A null plan is accepted, which spares callers the test. The plan's id is read before the
// reset, and the reset inside the task frees plan and preview there.
void discardIn(const client::FolderComparisonPtr& comparison,
               std::shared_ptr<SyncPreviewPlan> planned) {
  if (!planned) return;
  client::Engine::runDetached([comparison, planned = std::move(planned)]() mutable {
    comparison->discardPlan(planned->plan.id);
    planned.reset();
  });
}

// Tab enters a choice at its chosen button, as it does once a button of
// the choice has had the focus: the others leave the tab chain (arrows
// still reach them), so a Space after Tab keeps the choice, however it was
// made (a click, code, a screen reader).
void tabToChosen(const QButtonGroup& group) {
  for (QAbstractButton* button : group.buttons()) {
    const Qt::FocusPolicy policy = button->focusPolicy();
    // Changes the Tab bit alone, so a button can still get the focus by a click.
    button->setFocusPolicy(button->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                               : Qt::FocusPolicy(policy & ~Qt::TabFocus));
  }
}

}  // namespace

// --- Sheet ---------------------------------------------------------------------

QString SyncPreviewSheet::modeTitle(int index) { return QString::fromUtf8(kModeTitles[index]); }

// Builds the form and then asks for the first preview. The buttons get their initial state before
// their signals are connected, so setting up neither stores a mode nor starts a request.
SyncPreviewSheet::SyncPreviewSheet(client::FolderComparisonPtr comparison,
                                   api::Criteria criteria, const QString& left,
                                   const QString& right, std::vector<models::NodeRef> scopeRefs,
                                   std::optional<api::SyncMode> mode, QWidget* parent)
    : OperationSheet(true, 760, parent),
      comparison_(std::move(comparison)),
      criteria_(std::move(criteria)),
      scopeRefs_(std::make_shared<const std::vector<models::NodeRef>>(std::move(scopeRefs))) {
  // A mode given by the caller wins over the stored one. A stored value that is no integer or lies
  // outside 0 to `kModes` - 1 is ignored, and `mode_` keeps its initial value.
  if (mode) {
    mode_ = *mode;
  } else if (const auto stored = platform::settingsStore().value(kSyncModeKey)) {
    const std::optional<std::int64_t> index = stored->intValue();
    if (index && *index >= 0 && *index < kModes) mode_ = static_cast<api::SyncMode>(*index);
  }
  setTitle(QStringLiteral("同步文件夹"));
  setMessage(QStringLiteral("左侧：") + left + QStringLiteral("\n右侧：") + right);
  setConfirmTitle(QStringLiteral("同步"));
  setMinimumSize(640, 560);
  resize(760, 680);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(5);
  // Each choice is a group of its own: radio buttons left to themselves
  // group with every radio button below their parent, scope ones included,
  // and a click on the chosen mode would then take it back.
  auto* modes = new QButtonGroup(this);
  auto* scopes = new QButtonGroup(this);
  for (int i = 0; i < kModes; ++i) {
    if (i == 0) grid->addWidget(new QLabel(QStringLiteral("方式：")), 0, 0, Qt::AlignRight);
    auto* button = new QRadioButton(modeTitle(i));
    button->setAccessibleName(button->text());
    button->setChecked(i == static_cast<int>(mode_));  // before it is connected
    modeButtons_.push_back(button);
    modes->addButton(button, i);
    grid->addWidget(button, i, 1);
    auto* text = new QLabel(QString::fromUtf8(kModeTexts[i]));
    text->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(text, i, 2);
    // Toggled, not clicked: assistive tools switch radio buttons that way.
    connect(button, &QRadioButton::toggled, this, [this, i](bool on) {
      // Choosing another mode toggles two buttons; the one going off is ignored, so a change leads
      // to one reload.
      if (!on) return;
      platform::settingsStore().setValue(kSyncModeKey, models::JSONValue::integer(i));
      if (static_cast<int>(mode_) != i) {
        mode_ = static_cast<api::SyncMode>(i);
        reloadPreview();
      }
    });
    // A click on the mode already chosen toggles nothing, and is stored all
    // the same: the stored mode is the one last clicked.
    connect(button, &QRadioButton::clicked, this, [i] {
      platform::settingsStore().setValue(kSyncModeKey, models::JSONValue::integer(i));
    });
  }
  // The scopes stand a little apart from the modes: a row of its own for
  // the gap, so that the caption and its buttons stay on one line.
  grid->addItem(new QSpacerItem(0, 3, QSizePolicy::Minimum, QSizePolicy::Fixed), kModes, 0);
  const int scopeLine = kModes + 1;
  grid->addWidget(new QLabel(QStringLiteral("范围：")), scopeLine, 0, Qt::AlignRight);
  wholeScope_ = new QRadioButton(QStringLiteral("整个对比"));
  selectionScope_ = new QRadioButton(
      QString::fromStdString(fmt::format("仅所选项（{} 项）", scopeRefs_->size())));
  wholeScope_->setAccessibleName(wholeScope_->text());
  selectionScope_->setAccessibleName(selectionScope_->text());
  // With nothing selected there is nothing to narrow the plan to, so the whole comparison is the
  // one choice.
  selectionScope_->setEnabled(!scopeRefs_->empty());
  wholeScope_->setChecked(true);
  scopes->addButton(wholeScope_);
  scopes->addButton(selectionScope_);
  auto* scopeRow = new QHBoxLayout;
  scopeRow->setSpacing(16);
  scopeRow->addWidget(wholeScope_);
  scopeRow->addWidget(selectionScope_);
  scopeRow->addStretch(1);
  auto* scopeBox = new QWidget;
  scopeBox->setLayout(scopeRow);
  scopeRow->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(scopeBox, scopeLine, 1, 1, 2);
  connect(wholeScope_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) setScopeSelected(false);
  });
  connect(selectionScope_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) setScopeSelected(true);
  });
  for (QButtonGroup* group : {modes, scopes}) {
    tabToChosen(*group);
    connect(group, &QButtonGroup::buttonToggled, this, [group] { tabToChosen(*group); });
  }
  grid->addWidget(new QLabel(QStringLiteral("准则：")), scopeLine + 1, 0, Qt::AlignRight);
  auto* criterion = new QLabel(criteriaText(criteria_));
  criterion->setAccessibleName(criterion->text());
  grid->addWidget(criterion, scopeLine + 1, 1, 1, 2);
  grid->setColumnStretch(2, 1);
  addContent(grid);

  auto* warningRow = new QHBoxLayout;
  warningRow->setSpacing(6);
  warningIcon_ = new QLabel;
  warning_ = new QLabel;
  warning_->setWordWrap(true);
  // Keeps Qt from guessing that the text is rich text and reading parts of it as markup.
  warning_->setTextFormat(Qt::PlainText);
  warningRow->addWidget(warningIcon_, 0, Qt::AlignTop);
  warningRow->addWidget(warning_, 1);
  addContent(warningRow);

  rows_ = new SyncPreviewRows(this);
  list_ = new SyncPreviewListView;
  list_->setRows(rows_);
  list_->setAccessibleName(QStringLiteral("同步预览"));
  rows_->onTicksChanged = [this](std::size_t direct, std::size_t changed, bool on) {
    // Items that moved only through dependencies: with 1 changed directly and 4 in all, 3 are
    // reported. The comparison keeps the unsigned difference from wrapping round. `hint_` is
    // created further down, which is fine because there are no rows to tick before a plan arrives.
    const std::size_t extra = changed > direct ? changed - direct : 0;
    if (extra < 1) {
      hint_->setText(QString::fromUtf8(kDefaultHint));
    } else if (on) {
      hint_->setText(
          qs(fmt::format("另有 {} 项随之勾选（所选项需要它们，例如上级文件夹）。", extra)));
    } else {
      hint_->setText(qs(fmt::format(
          "另有 {} 项随之取消勾选（它们依赖所取消的项，例如文件夹里的内容）。", extra)));
    }
    hint_->setAccessibleName(hint_->text());
    updateSummary();
  };
  // A child of the list outside its layout, so it lies over the empty rows; `requestPlan` gives it
  // the viewport's size when it is shown.
  empty_ = new QLabel(list_);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->hide();
  addContent(list_, 12);
  list_->setMinimumHeight(200);
  stack_->setStretchFactor(list_, 1);
  hint_ = new QLabel;
  hint_->setWordWrap(true);
  hint_->setForegroundRole(QPalette::PlaceholderText);
  addContent(hint_, 4);

  summary_ = new QLabel;
  summary_->setAccessibleName(QString());
  spinner_ = new views::Spinner;
  spinner_->setAccessibleName(QStringLiteral("正在生成预览…"));
  // The summary takes the room before the buttons and gives it up first.
  summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  buttonRow()->insertWidget(0, spinner_);
  buttonRow()->insertWidget(1, summary_, 10);
  addButtonRow();
  list_->setFocus();
  updateWarning();
  // Has to come last, since it uses the hint, the summary, the spinner and the confirm button.
  reloadPreview();
}

SyncPreviewSheet::~SyncPreviewSheet() {
  // `rows_` is a child object and is deleted by the base class, later than `planned_`, so it must
  // let go of the preview first.
  closed_ = true;
  rows_->setPreview(nullptr);
  // A confirmed plan stays in the engine for its owner to run.
  if (planned_) client::Engine::release(std::move(planned_));
}

// A click runs the same handlers as the user's own: the mode is stored in either case, and the
// preview is made anew only if the mode differs.
void SyncPreviewSheet::setMode(api::SyncMode mode) {
  modeButtons_[static_cast<int>(mode)]->click();
}

// Checking a button here fires `toggled`, which calls this method again with the same value. That
// inner call sets `scopeSelected_` and reloads; the outer one then finds the values equal and
// returns, so one change gives one reload.
void SyncPreviewSheet::setScopeSelected(bool selected) {
  wholeScope_->setChecked(!selected);
  selectionScope_->setChecked(selected);
  if (selected == scopeSelected_) return;
  scopeSelected_ = selected;
  reloadPreview();
}

// Also false while a plan is being made and after a failure, because `planned_` is null then.
bool SyncPreviewSheet::canConfirm() const {
  return planned_ && planned_->preview.selectedCount > 0;
}

void SyncPreviewSheet::discard(std::shared_ptr<SyncPreviewPlan> planned) {
  discardIn(comparison_, std::move(planned));
}

void SyncPreviewSheet::cancel() {
  // Set first, so that a request still under way discards its plan on return instead of filling a
  // sheet that was cancelled.
  closed_ = true;
  rows_->setPreview(nullptr);
  discard(std::move(planned_));
  OperationSheet::cancel();
}

void SyncPreviewSheet::reloadPreview() {
  // Makes requests already under way outdated: each compares the number it was given with this one
  // when it resumes.
  const std::int64_t generation = ++generation_;
  rows_->setPreview(nullptr);
  // Moving out leaves `planned_` null, which turns `canConfirm` false and stops `updateWarning`
  // from using the old counts.
  discard(std::move(planned_));
  empty_->hide();
  planning_ = true;
  rows_->setShowsSide(mode_ == api::SyncMode::updateBoth);
  spinner_->start();
  summary_->setText(QStringLiteral("正在生成预览…"));
  summary_->setAccessibleName(summary_->text());
  hint_->clear();
  confirmButton()->setEnabled(false);
  updateWarning();
  // A null scope stands for the whole comparison. QCoro tasks start at once and run on when the
  // task object is destroyed, so letting `request` go does not cancel anything.
  QCoro::Task<> request = requestPlan(generation, scopeSelected_ ? scopeRefs_ : nullptr);
  (void)request;
}

QCoro::Task<> SyncPreviewSheet::requestPlan(
    std::int64_t generation, std::shared_ptr<const std::vector<models::NodeRef>> scope) {
  // The sheet may be deleted while the call runs. After the wait the code reaches it through
  // `self` alone, and the comparison through a local copy.
  QPointer<SyncPreviewSheet> self(this);
  client::FolderComparisonPtr comparison = comparison_;
  // Captures values and nothing of the sheet, so the work does not depend on the sheet's life or
  // on later changes of `mode_`.
  auto call = client::Engine::background(
      [comparison, scope, mode = mode_]() -> api::Result<std::shared_ptr<SyncPreviewPlan>> {
        std::optional<std::vector<std::uint32_t>> ids;
        if (scope) {
          // Creates the list before looking up nodes. If none of the selected nodes can be found,
          // the list is empty but present, which differs from the absent list that means the whole
          // comparison.
          ids.emplace();
          for (const auto& node : models::NodeRef::locateAll(*comparison, *scope)) {
            if (node) ids->push_back(node->id);
          }
        }
        api::Result<api::FolderPlan> plan = comparison->planSync(mode, ids);
        if (!plan) return std::unexpected(plan.error());
        // Needs the plan's lists, so it comes before the plan is moved into the result.
        models::SyncPreviewModel preview(plan->items, plan->skipped);
        // Goes by the size of the whole plan, not of each section: with 300 items all sections
        // start open, with 301 all start closed. Skipped entries have their own limit below, where
        // 50 show and 51 stay folded.
        if (plan->items.size() <= 300) {
          for (std::size_t i = 0; i < preview.sections.size(); ++i) {
            preview.expanded.insert(static_cast<std::int32_t>(i));
          }
        }
        preview.skippedExpanded = plan->skipped.size() <= 50;
        return std::make_shared<SyncPreviewPlan>(std::move(*plan), std::move(preview));
      });
  client::Outcome<std::shared_ptr<SyncPreviewPlan>> outcome = co_await call;
  // `self` is tested first because the other two tests read through it. If the mode changes while
  // request 2 runs, request 3 starts and the result of 2 ends here: its plan is discarded, and
  // spinner and texts are left to request 3.
  if (!self || self->closed_ || generation != self->generation_) {
    if (outcome) discardIn(comparison, std::move(*outcome));
    co_return;
  }
  self->planning_ = false;
  self->spinner_->stop();
  // The message takes the summary's place. `planned_` stays null and the confirm button stays
  // disabled, as `reloadPreview` left them; another mode or scope starts a new try.
  if (!outcome) {
    const api::EngineError* engine = outcome.error().engineError();
    self->summary_->setText(
        qs(engine ? shell::userMessage(*engine) : outcome.error().errorDescription()));
    self->summary_->setAccessibleName(self->summary_->text());
    co_return;
  }
  self->planned_ = std::move(*outcome);
  // Points into the object `planned_` holds, so it can be set only after the result has been taken
  // over.
  self->rows_->setPreview(&self->planned_->preview);
  const api::FolderPlan& plan = self->planned_->plan;
  // A plan with skipped entries alone still has rows to show, so it gets no such message, and no
  // hint about ticks either.
  if (plan.items.empty() && plan.skipped.empty()) {
    self->empty_->setText(QStringLiteral("两侧已经一致，没有需要同步的内容。"));
    self->empty_->setAccessibleName(self->empty_->text());
    self->empty_->resize(self->list_->viewport()->size());
    self->empty_->show();
  }
  self->hint_->setText(plan.items.empty() ? QString() : QString::fromUtf8(kDefaultHint));
  self->hint_->setAccessibleName(self->hint_->text());
  // Called a second time because a mirror warning can now name the number of items.
  self->updateWarning();
  self->updateSummary();
}

void SyncPreviewSheet::updateWarning() {
  const bool mirror =
      mode_ == api::SyncMode::mirrorLeftToRight || mode_ == api::SyncMode::mirrorRightToLeft;
  QIcon mark;
  if (!mirror) {
    mark = views::secondarySymbolIcon(QStringLiteral("info.circle"));
    warning_->setText(
        QStringLiteral("同步会覆盖目标侧较旧的文件（覆盖前的版本不保留）。两侧修改时间相同但内容不"
                       "同的文件会跳过。"));
    warning_->setForegroundRole(QPalette::PlaceholderText);
  } else {
    // The side that a mirror changes is the one the arrow points to, so left to right speaks of
    // the right side.
    const std::string side =
        sideName(mode_ == api::SyncMode::mirrorLeftToRight ? api::Side::right : api::Side::left);
    // Three cases: no value while there is no plan gives the general warning, a positive number is
    // named, and 0 says that nothing goes to the trash. The count covers the section's members
    // whether ticked or not, so it stays the same as ticks change.
    std::optional<std::size_t> trashed;
    if (planned_) {
      // A finished plan may have no trash section at all; starting from 0 keeps that apart from
      // having no plan.
      trashed = 0;
      for (const auto& section : planned_->preview.sections) {
        if (section.group == models::PlanGroup::trash) {
          trashed = section.members.size();
          break;
        }
      }
    }
    std::string text;
    if (!trashed) {
      text = "镜像会把" + side +
             "多出的项目移到废纸篓（可以从废纸篓恢复），并以另一侧为准覆盖不同的文件。";
    } else if (*trashed > 0) {
      text = fmt::format(
          "镜像会把{}多出的 {} 项移到废纸篓（可以从废纸篓恢复），并以另一侧为准覆盖不同的文件。",
          side, *trashed);
    } else {
      text = "镜像会以另一侧为准覆盖不同的文件；这次" + side + "没有需要移到废纸篓的项目。";
    }
    warning_->setText(qs(text));
    warning_->setForegroundRole(QPalette::WindowText);
    mark = views::symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), tintColor("orange"));
  }
  warning_->setAccessibleName(warning_->text());
  // Passing the screen's pixel ratio keeps the 16-pixel symbol sharp on dense displays.
  warningIcon_->setPixmap(mark.pixmap(QSize(16, 16), warningIcon_->devicePixelRatioF()));
}

void SyncPreviewSheet::updateSummary() {
  // Leaves the progress or error text standing while there is no plan.
  if (!planned_) return;
  const models::SyncPreviewModel& preview = planned_->preview;
  std::string text = fmt::format("已选 {} / {} 项", preview.selectedCount, preview.items.size());
  // Tests the total and not the selected bytes: a plan that copies nothing omits this part, but
  // unticking all items of one that does copy leaves it in place.
  if (preview.totalBytes() != 0) text += " · 复制 " + byteText(preview.selectedBytes);
  if (!preview.skipped.empty()) text += fmt::format(" · 跳过 {} 项", preview.skipped.size());
  summary_->setText(qs(text));
  summary_->setAccessibleName(summary_->text());
  // The same condition as in `canConfirm`, so button and check agree after each tick.
  confirmButton()->setEnabled(preview.selectedCount > 0);
}

}  // namespace tarvel::folder::ops
