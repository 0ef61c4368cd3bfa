#include "app/text/text_compare_view_controller.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/engine-client/engine.h"
#include "app/models/sessions/session_options.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/popup_access.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/shell/main_menu.h"
#include "app/text/diff_pane_view.h"
#include "app/text/save_accessory.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_toolbar.h"
#include "app/text/text_compare_wrap.h"
#include "app/text/text_merge_gutter_view.h"
#include "app/text/text_window_texts.h"
#include "app/views/detail_pane_view.h"
#include "app/views/editor_metrics.h"
#include "app/views/external_change_notice.h"
#include "app/views/file_drop_view.h"
#include "app/views/go_to_line_sheet.h"
#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"
#include "app/views/overview_ruler_view.h"

namespace tarvel::text {

namespace {

using models::IndexRange;
using models::TextPosition;
using models::ViewFilter;

// The status line's row places its label by hand. In a layout, every new
// status text (one per key) would lay out the whole window again, since a
// layout passes a child's size change up through every layout above it.
class StatusRow final : public QWidget {
 public:
  static constexpr int kMargin = 10;
  using QWidget::QWidget;
  void setLabel(QLabel* label) {
    label_ = label;
    place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    if (label_) label_->setGeometry(kMargin, 0, std::max(width() - 2 * kMargin, 0), height());
  }
  QLabel* label_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TextCompareViewController::TextCompareViewController(std::shared_ptr<TextCompareModel> model,
                                                     QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      viewState_(std::make_shared<models::ViewState>()),
      undo_(std::make_shared<models::UndoManager>()),
      preferredDetailHeight_(minimumDetailHeight()) {
  // The rules popup's controls are reached through this view.
  platform::exposeChildPopups(this);
  buildViews();
  // One undo history for the window: both panes and the commands register
  // their steps there, and the model counts its replays as undos and redos.
  model_->setUndoManager(undo_);
  for (DiffPaneView* pane : panes_) pane->setUndoManager(undo_);
  // One line for the window: a key in one pane, an undo and a save keep
  // their order behind an edit of either side.
  // Keys wait too while a side is read again: they go into the text read.
  waiting_ = std::make_shared<views::WaitingInput>(
      this, [self = QPointer<TextCompareViewController>(this),
             panes = std::array<QPointer<DiffPaneView>, 2>{panes_[0], panes_[1]}] {
        return (self && self->readingSide()) ||
               std::ranges::any_of(
                   panes, [](const QPointer<DiffPaneView>& p) { return p && p->preparingEdit(); });
      });
  waiting_->setBusy([self = QPointer<TextCompareViewController>(this)] {
    return self && self->workUnderWay();
  }, [self = QPointer<TextCompareViewController>(this)] {
    return self && self->writeMustWait();
  });
  for (DiffPaneView* pane : panes_) {
    pane->setWaitingInput(waiting_);
    waiting_->addView(pane);
  }
  waiting_->setItemKeys(&shell::CommandRouter::performShortcut);
  waiting_->setAnswerPending([self = QPointer<TextCompareViewController>(this)] {
    return self && self->goToLineSheet_;
  });
  if (shell::MainMenu* menu = shell::MainMenu::shared()) {
    fillReopenEncodingMenu(menu->sharedMenu(shell::SubmenuId::reopenWithEncoding));
  }
  wireModel();
  installDiskHandling();
  installRulerAndDetailPane();
  wrap_ = std::make_unique<TextWrapController>(*this);
  find_ = std::make_unique<TextFindController>(*this);
  installBinaryNotice();
  QPointer<TextCompareViewController> self(this);
  observers.observe(QString::fromLatin1(platform::names::editorTextSettingsDidChange), nullptr,
                    [self](const platform::Notification&) {
                      if (self) self->editorTextSettingsChanged();
                    });
  rowsChanged();
}

TextCompareViewController::~TextCompareViewController() {
  // The model may outlive the window (a job holding it): its callbacks
  // must not reach the views being destroyed.
  model_->onRowsChanged = nullptr;
  model_->onBufferChanged = nullptr;
  model_->onLinesReplaced = nullptr;
  model_->onDocumentReplaced = nullptr;
  model_->onSyntaxChanged = nullptr;
  model_->onDiffFailed = nullptr;
  // The panes register steps that point at them; they go with the window.
  undo_->removeAllActions();
}

void TextCompareViewController::buildViews() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  externalNotice_ = new views::ExternalChangeNotice(this);
  externalNotice_->setFixedHeight(40);
  externalNotice_->hide();
  root->addWidget(externalNotice_);

  findBarSlot_ = new QWidget(this);
  findBarSlot_->setFixedHeight(findBarHeight_);
  root->addWidget(findBarSlot_);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  rulerSlot_ = new QWidget(this);
  rulerSlot_->setFixedWidth(0);
  middle->addWidget(rulerSlot_);

  split_ = new QWidget(this);
  auto* split = new QHBoxLayout(split_);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  mergeGutter_ = new TextMergeGutterView(split_);
  QPointer<TextCompareViewController> self(this);
  mergeGutter_->onCopy = [self](std::int64_t row, Side target, std::int64_t generation) {
    if (self) self->copyBlock(row, target, generation);
  };
  mergeGutter_->refreshNow = [self] {
    if (self) self->updateMergeGutter();
  };
  mergeGutter_->keepClick = [self](QPoint at) {
    if (!self || !self->waiting_) return false;
    // Held as the place among the rows it was aimed at: the arrows move
    // with the rows when they scroll before its turn.
    const double top = self->pane(Side::right)->scrollOffset().y();
    return self->waiting_->keepCommand(self.data(), [at, top](TextCompareViewController& c) {
      DiffPaneView* right = c.pane(Side::right);
      QScrollBar* bar = right->verticalScrollBar();
      const auto arrowAt = [&c](QPoint place) {
        return std::ranges::any_of(c.mergeGutter_->buttons(), [place](const auto& shown) {
          return shown.second->geometry().contains(place);
        });
      };
      // The strip shows the rows the work before the click left.
      c.updateMergeGutter();
      QPoint place = at - QPoint(0, static_cast<int>(std::lround(right->scrollOffset().y() - top)));
      if (!arrowAt(place)) {
        // Its arrow scrolled out of view meanwhile, wholly or so far that
        // the strip no longer draws it (a move to another line): shown
        // again as it was when clicked. A click aimed between the arrows
        // moves nothing.
        const int now = bar->value();
        bar->setValue(static_cast<int>(std::lround(top)));
        c.updateMergeGutter();
        if (arrowAt(at)) {
          place = at;
        } else {
          bar->setValue(now);
          c.updateMergeGutter();
        }
      }
      c.mergeGutter_->clickAt(place);
    });
  };
  for (const api::Side side : {api::Side::left, api::Side::right}) {
    const std::size_t i = api::index(side);
    auto* drop = new views::FileDropView(split_);
    auto* column = new QVBoxLayout(drop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerBox = new QWidget(drop);
    headerBox->setFixedHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(headerBox);
    headerRow->setContentsMargins(8, 5, 8, 0);
    auto* header = new views::internal::ElidedLabel(Qt::ElideMiddle, headerBox);
    header->setTextFormat(Qt::PlainText);
    header->setFont(views::internal::systemFont(views::internal::kSmallFontPixels));
    header->setSecondary(true);
    header->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    headerRow->addWidget(header, 1, Qt::AlignTop);
    column->addWidget(headerBox);

    // Made without a parent: installing it puts it into the column.
    auto* pane = new DiffPaneView(side, model_, viewState_);
    pane->install(drop);
    pane->onCaretMoved = [self](DiffPaneView& p) {
      if (self) self->paneCaretMoved(p);
    };
    pane->onRevealCollapsed = [self](DiffPaneView& p, IndexRange rows, double offset) {
      if (self) self->revealCollapsed(rows, p, offset);
    };
    // A paste being prepared makes the window busy: its commands follow.
    pane->onBusyChanged = [self](DiffPaneView&) {
      if (self) self->revalidateMenus();
    };
    pane->windowBusy = [self] {
      return self && (self->waiting_->commandMustWait() || self->lookingAtDisk());
    };
    pane->onLongLinesCounted = [self](DiffPaneView&) {
      if (self && self->detailPane_) self->detailPane_->longTextsCounted();
    };
    connect(pane, &DiffPaneView::scrolled, this, [this, side] { syncScroll(side); });
    pane->viewport()->installEventFilter(this);

    // The gutter stands outside both drop views, so the two panes get the
    // same width.
    if (side == api::Side::right) split->addWidget(mergeGutter_);
    split->addWidget(drop, 1);
    drops_[i] = drop;
    headers_[i] = header;
    panes_[i] = pane;
  }
  QWidget::setTabOrder(panes_[0], panes_[1]);
  middle->addWidget(split_, 1);
  root->addLayout(middle, 1);

  detailSlot_ = new QWidget(this);
  detailSlot_->setFixedHeight(0);
  root->addWidget(detailSlot_);

  auto* statusRow = new StatusRow(this);
  statusBar_ = statusRow;
  statusBar_->setFixedHeight(kStatusHeight);
  statusBar_->setAutoFillBackground(true);
  statusBar_->setBackgroundRole(QPalette::Window);
  status_ = new views::internal::ElidedLabel(Qt::ElideRight, statusBar_);
  status_->setTextFormat(Qt::PlainText);
  status_->setFont(views::internal::systemFont(views::internal::kSmallFontPixels));
  status_->setSecondary(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  statusRow->setLabel(status_);
  root->addWidget(statusBar_);
}

void TextCompareViewController::wireModel() {
  QPointer<TextCompareViewController> self(this);
  model_->onRowsChanged = [self] {
    if (self) self->rowsChanged();
  };
  model_->onBufferChanged = [self](Side side) {
    if (self) self->bufferChanged(side);
  };
  model_->onDocumentReplaced = [self](Side side) {
    if (self) self->documentReplaced(side);
  };
  model_->onLinesReplaced = [self](Side side, std::int64_t start, std::int64_t removed,
                                   std::int64_t inserted) {
    if (self) self->linesReplaced(side, start, removed, inserted);
  };
  model_->onSyntaxChanged = [self] {
    if (self) self->syntaxChanged();
  };
  model_->onDiffFailed = [self] {
    if (self) self->diffFailed();
  };
}

QLabel* TextCompareViewController::header(Side side) const noexcept {
  return headers_[api::index(side)];
}

QLabel* TextCompareViewController::statusLabel() const noexcept { return status_; }

views::GoToLineSheet* TextCompareViewController::goToLineSheet() const noexcept {
  return goToLineSheet_.data();
}

void TextCompareViewController::viewDidAppear() {
  if (!window()) return;
  startAutoRefresh();
  if (appeared_) return;
  appeared_ = true;
  if (QLayout* l = layout()) l->activate();
  for (DiffPaneView* pane : panes_) pane->updateContentSize();
  wrap_->recomputeWrap(false);
  if (!model_->hasBinarySide()) {
    panes_[0]->setFocus(Qt::OtherFocusReason);
  } else {
    // Now in its window, the notice takes the focus.
    updateBinaryNotice();
  }
  const auto& sections = model_->rowMap().sections();
  if (!sections.empty()) revealSection(sections.front(), Side::left);
  updateRulerViewport();
}

// ---------------------------------------------------------------------------
// Sessions

std::optional<models::SessionDescriptor> TextCompareViewController::sessionDescriptor() const {
  const auto& left = model_->document(Side::left).url;
  const auto& right = model_->document(Side::right).url;
  if (!left || !right) return std::nullopt;
  models::SessionDescriptor descriptor(models::ComparisonKind::text, *left, *right);
  descriptor.text = models::TextRulesMirror(model_->rules());
  descriptor.syntax = model_->syntaxChoice();
  return descriptor;
}

void TextCompareViewController::apply(const models::SessionDescriptor& descriptor) {
  model_->setSyntaxChoice(descriptor.syntax);
  model_->setRules(models::usableRules(descriptor.text.value_or(models::TextRulesMirror())).rules);
}

// ---------------------------------------------------------------------------
// Reactions to the model and the panes

void TextCompareViewController::rowsChanged() {
  std::optional<ScrollAnchor> anchor;
  if (viewState_->filter != ViewFilter::all) anchor = captureScrollAnchor();
  // Rows that change height above the caret (a diff landing after lines
  // were pasted into a wrapped line) must not push it out of view.
  DiffPaneView* caretPane = paneWithCaretInView();
  lastNavigation_.reset();
  viewState_->rebuild(model_->rowMap());
  updateRowHeights();
  for (DiffPaneView* pane : panes_) pane->updateContentSize(false);
  if (anchor) restoreScrollAnchor(anchor);
  revealCaret(caretPane);
  // A pane whose rows in view show what it painted is not painted again:
  // an edit in one pane brings new rows on every key, and painting the
  // other's wrapped line of megabytes was half of what the key cost.
  for (DiffPaneView* pane : panes_) {
    pane->keepCaretOnShownRow();
    if (!pane->showsWhatItPainted()) pane->viewport()->update();
  }
  refreshNavigationViews();
  updateHeaders();
  updateStatus();
  revalidateMenus();
}

void TextCompareViewController::bufferChanged(Side side) {
  (void)side;
  updateHeaders();
  watchForStaleRows();
  mergeGutter_->clear();
  QPointer<TextCompareViewController> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->updateMergeGutter();
  });
}

void TextCompareViewController::documentReplaced(Side side) {
  DiffPaneView* pane = panes_[api::index(side)];
  // Steps recorded against the text that went no longer apply; the other
  // side's history stays.
  undo_->removeAllActions(pane);
  pane->discardComposition();
  pane->clearWrapCache();
  pane->updateContentSize();
  const Side focused = focusedSide_;
  pane->moveCaret(pane->caret, false);
  focusedSide_ = focused;
  wrap_->recomputeWrap(true);
}

void TextCompareViewController::linesReplaced(Side side, std::int64_t start, std::int64_t removed,
                                              std::int64_t inserted) {
  wrap_->linesReplaced(side, start, removed, inserted);
  DiffPaneView* pane = panes_[api::index(side)];
  // A long line is edited in the pane's own copy of its text, which the
  // detail pane shares: it lets go first and takes the new text after,
  // with the new differences or the caret's move that follow the edit (or,
  // failing those, once this event is done).
  // An edit that splits or joins lines edits the texts of the lines it
  // starts and ends in.
  bool released = false;
  if (detailPane_ && removed > 0) {
    released = detailPane_->releaseText(side, start);
    if (removed > 1) released = detailPane_->releaseText(side, start + removed - 1) || released;
  }
  pane->noteLinesReplaced(start, removed, inserted);
  if (released) QTimer::singleShot(0, this, [this] { updateDetailPane(); });
  pane->clearWrapCache();
  pane->preferredX.reset();
  pane->updateContentSize();
  pane->updateCaretIndicator();
  pane->viewport()->update();
  find_->noteTextChanged(side);
}

void TextCompareViewController::syntaxChanged() {
  for (DiffPaneView* pane : panes_) pane->viewport()->update();
  updateDetailPane();
  updateStatus();
}

void TextCompareViewController::diffFailed() {
  // The rows stay those of the last diff that succeeded; the status line
  // says they no longer match the text, and the gutter (which would join
  // stale rows) is cleared.
  updateStatus();
  updateMergeGutter();
  revalidateMenus();
}

void TextCompareViewController::documentsDidChange() {
  for (DiffPaneView* pane : panes_) {
    pane->updateContentSize();
    pane->viewport()->update();
  }
  wrap_->recomputeWrap(true);
  updateDetailPane();
  updateHeaders();
  updateStatus();
}

void TextCompareViewController::editorTextSettingsChanged() {
  const views::EditorMetrics& current = views::EditorMetrics::current();
  const views::EditorMetrics old = panes_[0]->metrics();
  if (old == current) return;
  DiffPaneView* caretPane = paneWithCaretInView();
  const std::optional<ScrollAnchor> anchor = captureScrollAnchor();
  for (DiffPaneView* pane : panes_) pane->refreshMetrics();
  if (detailPane_) detailPane_->refreshMetrics();
  applyPreferredDetailHeight();
  if (QLayout* l = layout()) l->activate();
  if (anchor) {
    ScrollAnchor scaled = *anchor;
    if (old.lineHeight > 0) scaled.offset = anchor->offset * current.lineHeight / old.lineHeight;
    if (old.charWidth > 0) scaled.x = std::round(anchor->x * current.charWidth / old.charWidth);
    restoreScrollAnchor(scaled);
  }
  revealCaret(caretPane);
  wrap_->recomputeWrap(true);
  updateRulerViewport();
}

void TextCompareViewController::paneCaretMoved(DiffPaneView& pane) {
  if (pane.focusedInWindow()) focusedSide_ = pane.side();
  // Rows a wrapped line still lacks where the caret went, before the next
  // key or paint needs them.
  if (wrap_) {
    wrap_->followView(pane.side());
    wrap_->followAfterEdit();
  }
  updateDetailPane();
  find_->selectionDidChange();
  updateStatus();
  // Every key moves the caret: the menus are validated again only when a
  // command the key can affect changed its state.
  revalidateMenusIfChanged();
}

void TextCompareViewController::syncScroll(Side from) {
  if (syncingScroll_) return;
  syncingScroll_ = true;
  const QPointF origin = panes_[api::index(from)]->scrollOffset();
  DiffPaneView* other = panes_[api::index(api::other(from))];
  if (other->scrollOffset() != origin) other->setScrollOffset(origin);
  updateRulerViewport();
  syncingScroll_ = false;
}

bool TextCompareViewController::canEdit(Side side) const {
  const TextCompareModel::Document& document = model_->document(side);
  return !document.isBinary && !document.isNullDevice() &&
         !panes_[api::index(side)]->preparingEdit();
}

void TextCompareViewController::updateMergeGutter() {
  const models::RowMap& rows = model_->rowMap();
  DiffPaneView* right = panes_[1];
  if (!model_->rowMapIsCurrent() || model_->anyLoading() || model_->hasBinarySide() ||
      viewState_->display.rowCount() != rows.rowCount() || !right->isVisible()) {
    mergeGutter_->clear();
    return;
  }
  QWidget* viewport = right->viewport();
  const QPoint topLeft = mergeGutter_->mapFromGlobal(viewport->mapToGlobal(QPoint(0, 0)));
  const QRectF clip(0, topLeft.y(), mergeGutter_->width(), viewport->height());
  QPointer<TextCompareViewController> self(this);
  TextMergeGutterView::ButtonContext buttons{
      viewState_->generation, [self](Side side) { return self && self->canEdit(side); }};
  mergeGutter_->updateBands(rows, viewState_->display, viewState_->heights, clip,
                            right->scrollOffset().y(), right->metrics().lineHeight,
                            std::move(buttons));
}

void TextCompareViewController::updateRowHeights() {
  if (wrap_) wrap_->updateRowHeights();
}

std::optional<api::Eol> TextCompareViewController::differingEol(std::int64_t row, Side side) const {
  if (!model_->rules().compareEol) return std::nullopt;
  const models::Row r = model_->rowMap().row(row);
  if (r.kind != models::RowKind::changed || !r.left || !r.right) return std::nullopt;
  const models::TextBuffer& left = model_->document(Side::left).buffer;
  const models::TextBuffer& right = model_->document(Side::right).buffer;
  if (*r.left >= left.lineCount() || *r.right >= right.lineCount()) return std::nullopt;
  const api::Eol a = left.eol(*r.left);
  const api::Eol b = right.eol(*r.right);
  if (a == b) return std::nullopt;
  return side == Side::left ? a : b;
}

// ---------------------------------------------------------------------------
// Layout

void TextCompareViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyPreferredDetailHeight();
}

bool TextCompareViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    for (DiffPaneView* pane : panes_) {
      if (pane && watched == pane->viewport()) {
        QPointer<TextCompareViewController> self(this);
        // After the pane itself has followed its new size.
        QTimer::singleShot(0, this, [self] {
          if (self) self->updateRulerViewport();
        });
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// The commands this controller answers. The first group is disabled
// while a side is binary.
const QStringList& navigationActions() {
  static const QStringList actions{
      QStringLiteral("nextDifference"),   QStringLiteral("previousDifference"),
      QStringLiteral("firstDifference"),  QStringLiteral("lastDifference"),
      QStringLiteral("setViewFilter"),    QStringLiteral("goToLine"),
      QStringLiteral("switchToOtherSide")};
  return actions;
}

}  // namespace

bool TextCompareViewController::respondsTo(const shell::Command& command) const {
  if (isRulesOrExportCommand(command)) return true;
  if (isDiskCommand(command)) return true;
  return navigationActions().contains(command.action) || command.action == u"toggleDetailPane" ||
         command.action == u"toggleOverviewRuler" || isTextCommand(command) ||
         isFindOrWrapCommand(command);
}

bool TextCompareViewController::waitsForWork(const QString& action) {
  // Only what changes neither the text, a caret, a selection, the focus
  // nor the side that has it goes on at once (the rules and the report's
  // panel open in windows of their own; a change of the rules redoes the
  // comparison, which what comes after waits for). Saves take their own place in the line (they wait
  // for the text to write, not for the comparison).
  static const QStringList atOnce{
      QStringLiteral("toggleDetailPane"),      QStringLiteral("toggleOverviewRuler"),
      QStringLiteral("showRules"),             QStringLiteral("exportHtmlReport"),
      QStringLiteral("openAsTableComparison"), QStringLiteral("openAsHexComparison"),
      QStringLiteral("checkForExternalChanges"), QStringLiteral("saveDocument"),
      QStringLiteral("saveDocumentAs"),        QStringLiteral("saveAllDocuments")};
  return !atOnce.contains(action);
}

shell::Verdict TextCompareViewController::validateCommand(const shell::Command& command,
                                                          std::optional<bool>& checked) {
  const shell::Verdict now = validateNow(command, checked);
  if (now == shell::Verdict::disabled && waitsForWork(command.action) &&
      waiting_->commandMustWait()) {
    return shell::Verdict::enabled;
  }
  return now;
}

void TextCompareViewController::performWaited(const shell::Command& command) {
  std::optional<bool> checked;
  if (validateNow(command, checked) == shell::Verdict::disabled) {
    platform::beep();
    return;
  }
  performCommand(command);
}

shell::Verdict TextCompareViewController::validateNow(const shell::Command& command,
                                                      std::optional<bool>& checked) {
  using shell::Verdict;
  if (isRulesOrExportCommand(command)) return validateRulesOrExportCommand(command);
  if (isDiskCommand(command)) return validateDiskCommand(command, checked);
  const QString& a = command.action;
  const auto verdict = [](bool enabled) { return enabled ? Verdict::enabled : Verdict::disabled; };
  if (isFindOrWrapCommand(command)) return validateFindOrWrapCommand(command, checked);
  if (a == u"setViewFilter") checked = command.tag == int(viewState_->filter);
  if (a == u"toggleDetailPane") {
    checked = detailHeight_ > 0;
    return Verdict::enabled;
  }
  if (a == u"toggleOverviewRuler") {
    checked = rulerWidth_ > 0;
    return Verdict::enabled;
  }
  if (!navigationActions().contains(a)) return validateTextCommand(command, checked);
  if (model_->hasBinarySide()) return Verdict::disabled;
  const bool notSame = viewState_->filter != ViewFilter::same;
  const models::RowMap& rows = model_->rowMap();
  if (a == u"nextDifference") return verdict(notSame && rows.nextSection(navigationRow()));
  if (a == u"previousDifference") return verdict(notSame && rows.previousSection(navigationRow()));
  if (a == u"firstDifference" || a == u"lastDifference") {
    return verdict(notSame && !rows.sections().empty());
  }
  if (a == u"goToLine") return verdict(!windowHasSheet() && !goToLineSheet_);
  return Verdict::enabled;
}

void TextCompareViewController::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (waitsForWork(a) && waiting_->keepCommand(this, [command](TextCompareViewController& c) {
        c.performWaited(command);
      })) {
    return;
  }
  if (isRulesOrExportCommand(command)) {
    performRulesOrExportCommand(command);
    return;
  }
  if (isDiskCommand(command)) {
    performDiskCommand(command);
    return;
  }
  if (isFindOrWrapCommand(command)) {
    performFindOrWrapCommand(command);
    return;
  }
  if (performTextCommand(command)) return;
  if (a == u"nextDifference") {
    nextDifference();
  } else if (a == u"previousDifference") {
    previousDifference();
  } else if (a == u"firstDifference") {
    firstDifference();
  } else if (a == u"lastDifference") {
    lastDifference();
  } else if (a == u"setViewFilter") {
    setViewFilterTag(command.tag);
  } else if (a == u"goToLine") {
    goToLine();
  } else if (a == u"switchToOtherSide") {
    switchToOtherSide();
  } else if (a == u"toggleDetailPane") {
    toggleDetailPane();
  } else if (a == u"toggleOverviewRuler") {
    toggleOverviewRuler();
  }
}

void TextCompareViewController::revalidateMenus() {
  if (shell::MainMenu* menu = shell::MainMenu::shared()) menu->revalidate();
  if (toolbar_) toolbar_->scheduleRefresh();
}

}  // namespace tarvel::text
