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

constexpr char kShowOverviewRuler[] = "showOverviewRuler";
constexpr char kShowDetailPane[] = "showDetailPane";
constexpr char kDetailPaneHeight[] = "detailPaneHeight";

// A flag setting: true unless a boolean false is stored.
bool storedFlag(const char* key) {
  const std::optional<models::JSONValue> value = platform::settingsStore().value(key);
  if (!value) return true;
  return value->boolValue().value_or(true);
}

void storeFlag(const char* key, bool on) {
  platform::settingsStore().setValue(key, models::JSONValue::boolean(on));
}

// A stored height: a finite number above 0, whether written as an integer
// or not.
std::optional<double> storedHeight() {
  const std::optional<models::JSONValue> value = platform::settingsStore().value(kDetailPaneHeight);
  if (!value) return std::nullopt;
  std::optional<double> height = value->doubleValue();
  if (!height) {
    if (const std::optional<std::int64_t> whole = value->intValue()) height = double(*whole);
  }
  if (!height || !std::isfinite(*height) || *height <= 0) return std::nullopt;
  return height;
}

constexpr std::array<api::Side, 2> kSides{api::Side::left, api::Side::right};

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
  buildViews();
  // One undo history for the window: both panes and the commands register
  // their steps there, and the model counts its replays as undos and redos.
  model_->setUndoManager(undo_);
  for (DiffPaneView* pane : panes_) pane->setUndoManager(undo_);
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
  for (const api::Side side : kSides) {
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

  statusBar_ = new QWidget(this);
  statusBar_->setFixedHeight(kStatusHeight);
  statusBar_->setAutoFillBackground(true);
  statusBar_->setBackgroundRole(QPalette::Window);
  auto* statusRow = new QHBoxLayout(statusBar_);
  statusRow->setContentsMargins(10, 0, 10, 0);
  status_ = new views::internal::ElidedLabel(Qt::ElideRight, statusBar_);
  status_->setTextFormat(Qt::PlainText);
  status_->setFont(views::internal::systemFont(views::internal::kSmallFontPixels));
  status_->setSecondary(true);
  statusRow->addWidget(status_, 1, Qt::AlignVCenter);
  root->addWidget(statusBar_);
}

void TextCompareViewController::installRulerAndDetailPane() {
  QPointer<TextCompareViewController> self(this);
  auto* rulerColumn = new QVBoxLayout(rulerSlot_);
  rulerColumn->setContentsMargins(0, kHeaderHeight, 0, 0);
  rulerColumn->setSpacing(0);
  overviewRuler_ = new views::OverviewRulerView(rulerSlot_);
  rulerColumn->addWidget(overviewRuler_);
  overviewRuler_->onJump = [self](double fraction) {
    if (self) self->scrollToRulerFraction(fraction);
  };

  auto* detailColumn = new QVBoxLayout(detailSlot_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(0);
  detailResizeHandle_ = new views::DetailResizeHandle(detailSlot_);
  detailResizeHandle_->setFixedHeight(kDetailHandleHeight);
  detailPane_ = new views::DetailPaneView(detailSlot_);
  detailColumn->addWidget(detailResizeHandle_);
  detailColumn->addWidget(detailPane_, 1);

  if (const std::optional<double> stored = storedHeight()) preferredDetailHeight_ = *stored;
  detailResizeHandle_->onBeginResize = [self] {
    if (self) self->beginDetailResize();
  };
  detailResizeHandle_->onResize = [self](double delta) {
    if (self) self->resizeDetail(delta);
  };
  detailResizeHandle_->onEndResize = [self] {
    if (self) self->endDetailResize();
  };
  detailResizeHandle_->onReset = [self] {
    if (self) self->resetDetailHeight();
  };

  const bool showRuler = storedFlag(kShowOverviewRuler);
  rulerWidth_ = showRuler ? kRulerWidth : 0;
  rulerSlot_->setFixedWidth(rulerWidth_);
  overviewRuler_->setVisible(showRuler);
  setDetailPaneVisible(storedFlag(kShowDetailPane));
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

bool TextCompareViewController::apply(const models::SessionDescriptor& descriptor) {
  model_->setSyntaxChoice(descriptor.syntax);
  if (!descriptor.text) return true;
  const api::TextRules rules = descriptor.text->rules();
  // The engine's own check: a comparison of nothing under the rules.
  const std::vector<std::string> none;
  if (!client::Engine::diffNow(none, none, rules)) return false;
  model_->setRules(rules);
  return true;
}

// ---------------------------------------------------------------------------
// Header and status lines

void TextCompareViewController::updateStatus() {
  if (transientStatus_) {
    if (std::chrono::steady_clock::now() < transientStatus_->until) {
      status_->setText(transientStatus_->text);
      status_->setAccessibleName(transientStatus_->text);
      return;
    }
    transientStatus_.reset();
  }
  StatusFacts facts;
  const bool binary = model_->hasBinarySide();
  if (binary) facts.binaryStatus = binaryStatusText(model_->binaryComparison());
  if (const auto& failure = model_->diffFailure()) facts.diffFailure = diffFailureText(*failure);
  for (const api::Side side : kSides) {
    if (model_->isOutOfSync(side)) {
      facts.diffFailure = (side == Side::left ? QStringLiteral("左侧") : QStringLiteral("右侧")) +
                          QStringLiteral(
                              "的修改未能交给比较引擎，显示的是上次的比较结果；"
                              "再编辑一次或重新载入该侧可恢复");
      break;
    }
  }
  facts.unwatched = refreshMonitor_ && refreshMonitor_->cannotWatch();
  facts.stats = model_->rowMap().stats();
  for (const api::Side side : kSides) {
    const std::size_t i = api::index(side);
    const TextCompareModel::Document& document = model_->document(side);
    facts.same.encodings[i] = document.buffer.encoding();
    facts.same.hasBom[i] = document.buffer.hasBom();
    facts.same.lineCounts[i] = document.buffer.lineCount();
    facts.same.eolCounts[i] = document.eolCounts;
  }
  if (!binary) {
    const DiffPaneView* pane = panes_[api::index(focusedSide_)];
    if (pane->isLineShown(pane->caret.line)) {
      facts.caret = pane->caret;
      if (const auto& id = model_->syntaxLanguage(focusedSide_)) {
        if (const auto name = TextCompareModel::languageName(*id)) {
          facts.language = QString::fromStdString(*name);
        }
      }
    }
  }
  const QString text = statusText(facts);
  status_->setText(text);
  status_->setAccessibleName(text);
}

void TextCompareViewController::flashStatus(const QString& text, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  transientStatus_ = TransientStatus{text, until};
  updateStatus();
  // A timer may fire a little before the clock passes `until`; this
  // flash's own timer ends it all the same, unless a newer flash replaced it.
  QTimer::singleShot(std::chrono::seconds(seconds), Qt::PreciseTimer, this, [this, until] {
    if (transientStatus_ && transientStatus_->until == until) transientStatus_.reset();
    updateStatus();
  });
}

void TextCompareViewController::updateHeaders() {
  const bool anyBinary = model_->hasBinarySide();
  bool edited = false;
  for (const api::Side side : kSides) {
    const TextCompareModel::Document& document = model_->document(side);
    HeaderFacts facts;
    facts.name = document.url ? platform::pathFromBytes(QByteArray::fromStdString(*document.url))
                              : document.title();
    facts.anySideBinary = anyBinary;
    facts.isBinary = document.isBinary;
    facts.isNullDevice = document.isNullDevice();
    facts.size = document.stamp.size;
    facts.encoding = document.buffer.encoding();
    facts.hasBom = document.buffer.hasBom();
    facts.eolCounts = document.eolCounts;
    facts.lineCount = document.buffer.lineCount();
    facts.edited = !document.isBinary && document.changes.isDirty();
    edited = edited || facts.edited;
    const QString text = headerText(facts);
    QLabel* label = headers_[api::index(side)];
    label->setText(text);
    label->setAccessibleName(text);
  }
  if (QWidget* w = window(); w && w != this) w->setWindowModified(edited);
}

// ---------------------------------------------------------------------------
// Reactions to the model and the panes

void TextCompareViewController::rowsChanged() {
  std::optional<ScrollAnchor> anchor;
  if (viewState_->filter != ViewFilter::all) anchor = captureScrollAnchor();
  lastNavigation_.reset();
  viewState_->rebuild(model_->rowMap());
  updateRowHeights();
  for (DiffPaneView* pane : panes_) pane->updateContentSize();
  if (anchor) restoreScrollAnchor(anchor);
  for (DiffPaneView* pane : panes_) {
    pane->keepCaretOnShownRow();
    pane->viewport()->update();
  }
  refreshNavigationViews();
  updateHeaders();
  updateStatus();
  revalidateMenus();
}

void TextCompareViewController::bufferChanged(Side side) {
  (void)side;
  updateHeaders();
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
  pane->noteLinesReplaced(start, removed, inserted);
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
  wrap_->recomputeWrap(true);
  updateRulerViewport();
}

void TextCompareViewController::paneCaretMoved(DiffPaneView& pane) {
  if (pane.hasFocus()) focusedSide_ = pane.side();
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
  return !document.isBinary && !document.isNullDevice();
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
// Navigation

std::int64_t TextCompareViewController::navigationRow() const {
  const models::RowMap& rows = model_->rowMap();
  if (rows.rowCount() == 0) return 0;
  const DiffPaneView* pane = panes_[api::index(focusedSide_)];
  const std::int64_t r = rows.rowForLine(pane->caret.line, focusedSide_);
  if (lastNavigation_ && lastNavigation_->side == focusedSide_ &&
      lastNavigation_->caret == pane->caret && !lastNavigation_->section.contains(r)) {
    return std::min(rows.rowCount() - 1, lastNavigation_->section.lower);
  }
  return r;
}

void TextCompareViewController::nextDifference() {
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same) {
    platform::beep();
    return;
  }
  const std::optional<IndexRange> next = model_->rowMap().nextSection(navigationRow());
  if (!next) {
    platform::beep();
    return;
  }
  revealSection(*next, focusedSide_);
}

void TextCompareViewController::previousDifference() {
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same) {
    platform::beep();
    return;
  }
  const std::optional<IndexRange> previous = model_->rowMap().previousSection(navigationRow());
  if (!previous) {
    platform::beep();
    return;
  }
  revealSection(*previous, focusedSide_);
}

void TextCompareViewController::firstDifference() {
  const auto& sections = model_->rowMap().sections();
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same || sections.empty()) {
    platform::beep();
    return;
  }
  revealSection(sections.front(), focusedSide_);
}

void TextCompareViewController::lastDifference() {
  const auto& sections = model_->rowMap().sections();
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same || sections.empty()) {
    platform::beep();
    return;
  }
  revealSection(sections.back(), focusedSide_);
}

void TextCompareViewController::switchToOtherSide() {
  if (model_->hasBinarySide()) {
    platform::beep();
    return;
  }
  panes_[api::index(api::other(focusedSide_))]->setFocus(Qt::OtherFocusReason);
}

void TextCompareViewController::revealSection(IndexRange section, Side side) {
  DiffPaneView* pane = panes_[api::index(side)];
  const models::RowMap& rows = model_->rowMap();
  const models::DisplayMap& display = viewState_->display;
  const double lineHeight = pane->metrics().lineHeight;

  const std::int64_t d = display.displayIndexForRow(section.lower);
  const std::int64_t v = viewState_->heights.visualStart(d);
  const double visibleHeight = pane->viewport()->height();
  const double y = std::max(0.0, lineHeight * double(v) - 0.25 * visibleHeight);
  pane->setScrollOffset(QPointF(0, y));

  const models::TextBuffer& buffer = model_->document(side).buffer;
  const std::int64_t a = rows.lineAtOrAfterRow(section.lower, side);
  const std::int64_t c = std::min(buffer.lineCount() - 1, a);
  TextPosition target{c, 0};
  if (!section.contains(rows.rowForLine(c, side))) {
    // The side has no line in the section: the line after it, else the
    // one before it, whichever the filter shows.
    if (rows.rowCount() > 0 && !display.isIdentity()) {
      std::vector<std::int64_t> candidates{c};
      if (a > 0) candidates.push_back(a - 1);
      target = pane->caret;
      for (const std::int64_t line : candidates) {
        if (display.isVisible(rows.rowForLine(line, side))) {
          target = {line, 0};
          break;
        }
      }
    }
  }
  target = buffer.clamp(target);
  lastNavigation_ = NavigationMark{side, section, target};
  pane->moveCaret(target, false);
  updateRulerViewport();
}

void TextCompareViewController::applyViewFilter(ViewFilter filter) {
  if (filter == viewState_->filter) return;
  const std::optional<ScrollAnchor> anchor = captureScrollAnchor();
  viewState_->rebuild(model_->rowMap(), filter);
  updateRowHeights();
  for (DiffPaneView* pane : panes_) {
    pane->updateContentSize();
    pane->viewport()->update();
  }
  restoreScrollAnchor(anchor);
  for (DiffPaneView* pane : panes_) pane->keepCaretOnShownRow();
  refreshNavigationViews();
  updateStatus();
  revalidateMenus();
}

std::optional<TextCompareViewController::ScrollAnchor>
TextCompareViewController::captureScrollAnchor() const {
  const models::DisplayMap& display = viewState_->display;
  if (display.count() <= 0) return std::nullopt;
  const DiffPaneView* pane = panes_[0];
  const QPointF origin = pane->scrollOffset();
  const double t = std::max(0.0, origin.y());
  const std::int64_t d = pane->displayRow(t);
  std::int64_t row = d;
  if (!display.isIdentity()) row = display[d].rows.lower;
  const double lineHeight = pane->metrics().lineHeight;
  return ScrollAnchor{row, t - lineHeight * double(viewState_->heights.visualStart(d)), origin.x()};
}

void TextCompareViewController::restoreScrollAnchor(std::optional<ScrollAnchor> anchor) {
  const models::DisplayMap& display = viewState_->display;
  if (!anchor || display.count() <= 0) return;
  DiffPaneView* pane = panes_[0];
  const double lineHeight = pane->metrics().lineHeight;
  const std::int64_t d = display.displayIndexForRow(anchor->row);
  const double visibleHeight = pane->viewport()->height();
  const double maxY = std::max(
      0.0, lineHeight * double(viewState_->heights.totalLines(display.count())) - visibleHeight);
  double y = lineHeight * double(viewState_->heights.visualStart(d));
  // A row folded into a collapsed band puts the band at the top.
  if (display.rowIndexForDisplay(d) == anchor->row) y += anchor->offset;
  y = std::min(maxY, std::max(0.0, y));
  const double x = viewState_->wrapColumns ? 0.0 : anchor->x;
  pane->setScrollOffset(QPointF(x, y));
}

void TextCompareViewController::revealCollapsed(IndexRange rows, DiffPaneView& pane,
                                                double offset) {
  applyViewFilter(ViewFilter::all);
  const double lineHeight = pane.metrics().lineHeight;
  const double y =
      std::max(0.0, lineHeight * double(viewState_->heights.visualStart(rows.lower)) - offset);
  pane.setScrollOffset(QPointF(pane.scrollOffset().x(), y));
  const std::int64_t lineCount = model_->document(pane.side()).buffer.lineCount();
  const std::int64_t line =
      std::min(lineCount - 1, model_->rowMap().lineAtOrAfterRow(rows.lower, pane.side()));
  pane.moveCaret(TextPosition{std::max<std::int64_t>(line, 0), 0}, false);
}

bool TextCompareViewController::windowHasSheet() const { return platform::hasSheet(window()); }

void TextCompareViewController::goToLine() {
  QWidget* w = window();
  if (!w || w == this || windowHasSheet() || goToLineSheet_) {
    platform::beep();
    return;
  }
  const Side side = focusedSide_;
  const DiffPaneView* pane = panes_[api::index(side)];
  auto* sheet = new views::GoToLineSheet(side, model_->document(side).buffer.lineCount(),
                                         pane->caret.line, this);
  goToLineSheet_ = sheet;
  QPointer<TextCompareViewController> self(this);
  QPointer<views::GoToLineSheet> guarded(sheet);
  sheet->present(w, [self, guarded, side](std::optional<std::int64_t> line) {
    if (guarded) guarded->deleteLater();
    if (!self) return;
    self->goToLineSheet_ = nullptr;
    if (line) self->goTo(*line, side);
    self->revalidateMenus();
  });
  revalidateMenus();
}

void TextCompareViewController::goTo(std::int64_t line, Side side) {
  DiffPaneView* pane = panes_[api::index(side)];
  const std::int64_t lineCount = model_->document(side).buffer.lineCount();
  const std::int64_t l = std::min(lineCount - 1, std::max<std::int64_t>(0, line));
  if (!pane->isLineShown(l)) applyViewFilter(ViewFilter::all);
  const TextPosition position{l, 0};
  pane->moveCaret(position, false);
  pane->scrollToReveal(position, position);
  pane->setFocus(Qt::OtherFocusReason);
}

bool TextCompareViewController::setViewFilterTag(int tag) {
  const std::optional<ViewFilter> filter = models::viewFilterFromInt(tag);
  if (!filter || model_->hasBinarySide()) {
    platform::beep();
    return false;
  }
  applyViewFilter(*filter);
  return true;
}

// ---------------------------------------------------------------------------
// Overview ruler and detail pane

double TextCompareViewController::minimumDetailHeight() {
  return 2 * (views::EditorMetrics::current().lineHeight + 6) + 9;
}

double TextCompareViewController::maximumDetailHeight() const {
  return std::max(minimumDetailHeight(), double(height()) - findBarHeight_ - kHeaderHeight - 160);
}

double TextCompareViewController::clampedDetailHeight(double h) const {
  return std::min(std::max(h, minimumDetailHeight()), maximumDetailHeight());
}

void TextCompareViewController::setDetailHeight(double h) {
  detailHeight_ = h;
  detailSlot_->setFixedHeight(static_cast<int>(std::lround(h)));
}

void TextCompareViewController::setDetailPaneVisible(bool visible) {
  detailHandleHeight_ = visible ? kDetailHandleHeight : 0;
  detailResizeHandle_->setFixedHeight(detailHandleHeight_);
  setDetailHeight(visible ? clampedDetailHeight(preferredDetailHeight_) : 0);
  detailPane_->setVisible(visible);
  detailResizeHandle_->setVisible(visible);
  updateDetailPane();
}

void TextCompareViewController::toggleOverviewRuler() {
  const bool wasShown = rulerWidth_ > 0;
  rulerWidth_ = wasShown ? 0 : kRulerWidth;
  rulerSlot_->setFixedWidth(rulerWidth_);
  overviewRuler_->setVisible(!wasShown);
  storeFlag(kShowOverviewRuler, !wasShown);
  if (!wasShown) refreshNavigationViews();
  revalidateMenus();
}

void TextCompareViewController::toggleDetailPane() {
  const bool on = !(detailHeight_ > 0);
  setDetailPaneVisible(on);
  storeFlag(kShowDetailPane, on);
  revalidateMenus();
}

void TextCompareViewController::applyPreferredDetailHeight() {
  if (!(detailHeight_ > 0)) return;
  const double a = clampedDetailHeight(preferredDetailHeight_);
  if (std::abs(a - detailHeight_) > 0.5) setDetailHeight(a);
}

void TextCompareViewController::beginDetailResize() { detailDragStartHeight_ = detailHeight_; }

void TextCompareViewController::resizeDetail(double delta) {
  preferredDetailHeight_ = clampedDetailHeight(detailDragStartHeight_ + delta);
  applyPreferredDetailHeight();
  if (QLayout* l = layout()) l->activate();
}

void TextCompareViewController::endDetailResize() {
  platform::settingsStore().setValue(kDetailPaneHeight,
                                     models::JSONValue::number(preferredDetailHeight_));
}

void TextCompareViewController::resetDetailHeight() {
  preferredDetailHeight_ = minimumDetailHeight();
  applyPreferredDetailHeight();
  platform::settingsStore().setValue(kDetailPaneHeight,
                                     models::JSONValue::number(preferredDetailHeight_));
}

void TextCompareViewController::scrollToRulerFraction(double fraction) {
  DiffPaneView* pane = panes_[0];
  const double visibleHeight = pane->viewport()->height();
  const double n = double(viewState_->display.count());
  double y = pane->yForScrollAnchor(n * fraction) - visibleHeight / 2;
  y = std::min(std::max(0.0, pane->documentHeight() - visibleHeight), std::max(0.0, y));
  pane->setScrollOffset(QPointF(pane->scrollOffset().x(), y));
}

void TextCompareViewController::updateRulerViewport() {
  updateMergeGutter();
  if (!overviewRuler_) return;
  const DiffPaneView* pane = panes_[0];
  const std::int64_t n = viewState_->display.count();
  if (n <= 0) {
    overviewRuler_->setViewport(0, 1);
    return;
  }
  const double t = std::max(0.0, pane->scrollOffset().y());
  const double b = t + pane->viewport()->height();
  const double top = pane->scrollAnchor(t).anchor;
  const double bottom = pane->scrollAnchor(b).anchor;
  overviewRuler_->setViewport(top / double(n), (bottom - top) / double(n));
}

void TextCompareViewController::updateDetailPane() {
  if (!detailPane_ || !(detailHeight_ > 0)) return;
  const models::RowMap& rows = model_->rowMap();
  views::DetailPaneView::Content content;
  const std::int64_t r = navigationRow();
  if (rows.rowCount() > 0 && !model_->hasBinarySide() && viewState_->display.isVisible(r)) {
    const models::Row row = rows.row(r);
    for (const api::Side side : kSides) {
      const models::TextBuffer& buffer = model_->document(side).buffer;
      const std::optional<std::int64_t>& line = row.line(side);
      if (!line || *line >= buffer.lineCount()) continue;
      views::DetailPaneView::Line shown;
      shown.number = *line;
      shown.text = QString::fromUtf8(buffer.line(*line));
      shown.spans = rows.spans(r, side).to_vector();
      shown.eol = differingEol(r, side);
      shown.tokens = model_->syntaxTokens(side, *line);
      (side == Side::left ? content.left : content.right) = std::move(shown);
    }
    content.kind = row.kind;
    content.important = row.important;
    content.lineCounts = {model_->document(Side::left).buffer.lineCount(),
                          model_->document(Side::right).buffer.lineCount()};
  }
  detailPane_->setContent(std::move(content));
}

void TextCompareViewController::refreshNavigationViews() {
  if (overviewRuler_) {
    overviewRuler_->setMaps(model_->rowMap(), viewState_->display);
    overviewRuler_->update();
  }
  updateRulerViewport();
  updateDetailPane();
  if (find_) find_->rowsChanged();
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

shell::Verdict TextCompareViewController::validateCommand(const shell::Command& command,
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
