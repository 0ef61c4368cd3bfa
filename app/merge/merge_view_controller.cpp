#include "app/merge/merge_view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/merge/merge_model.h"
#include "app/merge/merge_texts.h"
#include "app/models/merge/merge_output_state.h"
#include "app/models/merge/undo_manager.h"
#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/shell/app_settings.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/undo_titles.h"
#include "app/views/binary_notice_view.h"
#include "app/views/find_bar.h"
#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"
#include "app/views/symbol_icon.h"
#include "engine-interface/api/functions.h"

namespace tarvel::merge {

using models::MergeColumn;

namespace {

// A 1-pixel line between panes.
QWidget* separator(Qt::Orientation orientation, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setAutoFillBackground(true);
  line->setBackgroundRole(QPalette::Mid);
  if (orientation == Qt::Vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  return line;
}

// A pane with its header 5 pixels below its top and its content 24 pixels
// below it.
QWidget* headerContainer(MergeHeader* header, QWidget* content, QWidget* parent) {
  auto* pane = new QWidget(parent);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* headerBox = new QWidget(pane);
  headerBox->setFixedHeight(MergeViewController::kHeaderHeight);
  auto* row = new QHBoxLayout(headerBox);
  row->setContentsMargins(8, 5, 8, 0);
  header->setParent(headerBox);
  row->addWidget(header, 1, Qt::AlignTop);
  column->addWidget(headerBox);
  content->setParent(pane);
  column->addWidget(content, 1);
  return pane;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

MergeViewController::MergeViewController(std::shared_ptr<MergeModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      undo_(std::make_shared<models::UndoManager>()),
      metrics_(views::EditorMetrics::current()),
      syntax_(std::make_unique<MergeSyntax>()) {
  syntax_->enabled = shell::AppSettings::syntaxHighlighting();
  const bool mergeable = !model_->problem();
  layout_ = models::MergeLayout(mergeable ? model_->regions() : std::vector<api::MergeRegion>{});
  sources_ =
      models::MergeSources{model_->left().buffer, model_->base().buffer, model_->right().buffer};
  // Built by the model's load in the background, else here.
  std::shared_ptr<MergeModel::InitialOutput> initial = model_->takeInitialOutput();
  if (!initial) {
    initial = MergeModel::buildInitialOutput(
        mergeable ? layout_.regions() : std::vector<api::MergeRegion>{}, sources_);
  }
  output_text_ = std::move(initial->text);
  initialLongLines_ = std::move(initial->longLines);
  output_text_->onReplaced = [this](const MergeOutputText::Edit& edit) { noteOutputEdit(edit); };

  const MergeModel::Input& source = model_->encodingSource();
  outputEncoding_ = source.buffer.encoding();
  outputHasBom_ = source.buffer.hasBom();
  outputEol_ = models::MergeOutputBuilder::lineEnding(model_->left().buffer, model_->base().buffer);
  outputStamp_ = model_->outputStamp();
  if (mergeable) {
    state_ = std::make_unique<models::MergeOutputState>(std::move(initial->tracker), undo_);
  }

  buildViews();

  QPointer<MergeViewController> self(this);
  observers.observe(QString::fromLatin1(platform::names::editorTextSettingsDidChange), nullptr,
                    [self](const platform::Notification&) {
                      if (self) self->refreshMetrics();
                    });
  observers.observe(QString::fromLatin1(platform::names::syntaxHighlightingDidChange), nullptr,
                    [self](const platform::Notification&) {
                      if (self) self->syntaxSettingDidChange();
                    });
  outputDidChange();
  startHighlighting();
}

MergeViewController::~MergeViewController() {
  // The views go after this object: they must not reach it any more.
  for (MergeColumnView* column : columns_) column->setHost(nullptr);
  if (output_) output_->setSource(nullptr);
  output_text_->onReplaced = nullptr;
  if (searchLinesJob_) searchLinesJob_->cancel();
  syntax_->cancel->cancel();
  // Undo actions refer to the output text and the state, which go with
  // this object.
  undo_->removeAllActions();
}

void MergeViewController::buildViews() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  QWidget* content = state_ ? buildMergeViews() : makeProblemNotice();
  root->addWidget(content, 1);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(kStatusHeight);
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 0, 10, 0);
  status_ = new MergeHeader(Qt::ElideRight, bar);
  status_->leadLabel()->setFont(
      views::internal::systemFont(views::internal::kSmallFontPixels, QFont::Medium));
  row->addWidget(status_, 1, Qt::AlignVCenter);
  root->addWidget(bar);
}

QWidget* MergeViewController::buildMergeViews() {
  split_ = new QSplitter(Qt::Vertical, this);
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(1);

  auto* columnsPane = new QWidget(split_);
  auto* columnsRow = new QHBoxLayout(columnsPane);
  columnsRow->setContentsMargins(0, 0, 0, 0);
  columnsRow->setSpacing(0);
  for (const MergeColumn c : models::kMergeColumns) {
    auto* view = new MergeColumnView(c, model_->input(c).buffer, this, metrics_);
    view->setAccessibleName(columnTitle(c));
    auto* header = new MergeHeader(Qt::ElideMiddle);
    if (c != MergeColumn::left) columnsRow->addWidget(separator(Qt::Vertical, columnsPane));
    // Equal stretch: the three columns stay equally wide.
    columnsRow->addWidget(headerContainer(header, view, columnsPane), 1);
    const std::size_t index = columns_.size();
    connect(view, &MergeColumnView::scrolled, this, [this, index] { columnDidScroll(index); });
    columns_.push_back(view);
    columnHeaders_.push_back(header);
  }
  columnsPane->setMinimumHeight(kMinimumPaneHeight);

  output_ = new MergeOutputView(this, metrics_);
  output_->setAccessibleName(outputTitle());
  connect(output_, &MergeOutputView::scrolled, this, [this] { outputDidScroll(); });
  connect(output_, &MergeOutputView::busyChanged, this, [this] { chromeChanged(); });
  // Commands and saves wait for a save being written too: they act on the
  // output as it stands once the work before them has ended.
  const auto working = [self = QPointer<MergeViewController>(this)] {
    return self && self->output_ && (self->output_->preparingPaste() || self->savesInFlight_ > 0);
  };
  output_->waitingInput()->setBusy(working, working);
  output_->waitingInput()->setItemKeys(&shell::CommandRouter::performShortcut);
  // Keys typed to a column (focused by a click) wait in the same line and
  // go, in their turn, where the focus is then.
  for (MergeColumnView* column : columns_) output_->waitingInput()->holdKeysOf(column);
  outputMaxColumns_ =
      std::max({model_->left().buffer.maxLineUTF8(), model_->base().buffer.maxLineUTF8(),
                model_->right().buffer.maxLineUTF8()});
  outputHeader_ = new MergeHeader(Qt::ElideMiddle);
  // The find bar sits between the output's header and its text while it
  // shows.
  auto* outputBox = new QWidget(this);
  auto* outputColumn = new QVBoxLayout(outputBox);
  outputColumn->setContentsMargins(0, 0, 0, 0);
  outputColumn->setSpacing(0);
  findBar_ = new views::FindBar(outputBox);
  findBar_->hide();
  findBar_->onQueryChanged = [this] { findQueryDidChange(); };
  // The bar's buttons and Return give the window's commands, which take
  // their turn behind what waits.
  findBar_->onNext = [this] {
    shell::CommandRouter::perform(window(), shell::Command{QStringLiteral("findNext")});
  };
  findBar_->onPrevious = [this] {
    shell::CommandRouter::perform(window(), shell::Command{QStringLiteral("findPrevious")});
  };
  // Closing moves the focus back to the output: behind what waits, so that
  // keys typed for the field before it still go there.
  findBar_->onDone = [this] {
    if (!output_->waitingInput()->keep(this, [](MergeViewController& c) { c.hideFindBar(); })) {
      hideFindBar();
    }
  };
  output_->waitingInput()->holdKeysOf(findBar_->field());
  findBar_->guard(output_);
  outputColumn->addWidget(findBar_);
  output_->setParent(outputBox);
  outputColumn->addWidget(output_, 1);
  QWidget* outputPane = headerContainer(outputHeader_, outputBox, split_);
  outputPane->setMinimumHeight(kMinimumPaneHeight);

  split_->addWidget(columnsPane);
  split_->addWidget(outputPane);
  split_->setStretchFactor(0, 55);
  split_->setStretchFactor(1, 45);
  updateOutputSize();
  return split_;
}

QWidget* MergeViewController::makeProblemNotice() {
  notice_ = new views::BinaryNoticeView(this);
  const std::optional<MergeModel::Problem> problem = model_->problem();
  if (!problem) return notice_;
  const ProblemTexts texts = problemTexts(*problem);
  notice_->setIcon(
      views::symbolIcon(QStringLiteral("exclamationmark.triangle"), QColor(0xFF, 0x95, 0x00)),
      texts.title);
  notice_->setTitle(texts.title);
  notice_->setDetails(texts.details);
  // The merge window cannot open its inputs as a hex comparison.
  notice_->hexButton()->hide();
  return notice_;
}

void MergeViewController::viewDidAppear() {
  if (didAppear_) return;
  didAppear_ = true;
  if (output_ && state_) {
    const int total = split_->height();
    const int top = static_cast<int>(std::floor(total * 0.55));
    split_->setSizes({top, std::max(0, total - top - split_->handleWidth())});
    for (MergeColumnView* column : columns_) column->updateContentSize();
    output_->setFocus(Qt::OtherFocusReason);
    output_->setSelection(0, 0);
    lastNavigated_.reset();
    tracksSelection_ = true;
    outputDidChange();
  } else {
    if (notice_) notice_->setFocus(Qt::OtherFocusReason);
    chromeChanged();
  }
}

void MergeViewController::outputDidChange() {
  if (!undo_->isUndoing() && !undo_->isRedoing() && state_ && output_) {
    state_->reconcile(output_text_->length());
  }
  updateHeaders();
  updateStatusLine();
  chromeChanged();
  redisplayOutput();
}

void MergeViewController::redisplayAll() {
  if (output_) {
    output_->viewport()->update();
    output_->ruler()->update();
  }
  for (MergeColumnView* column : columns_) column->viewport()->update();
  drawnColumnsLook_ = columnsLook();
}

MergeViewController::ColumnsLook MergeViewController::columnsLook() const {
  ColumnsLook look;
  look.current = currentConflict();
  if (state_) {
    const auto& regions = state_->tracker().regions();
    look.resolved.reserve(regions.size());
    for (const auto& region : regions) {
      look.resolved.push_back(region.isConflict() && region.resolution.has_value());
    }
  }
  return look;
}

void MergeViewController::redisplayOutput() {
  ColumnsLook look = columnsLook();
  if (look != drawnColumnsLook_) {
    redisplayAll();
    return;
  }
  if (output_) {
    output_->viewport()->update();
    output_->ruler()->update();
  }
}

void MergeViewController::updateOutputSize() {
  if (output_) output_->updateContentSize(outputMaxColumns_);
}

void MergeViewController::refreshMetrics() {
  const views::EditorMetrics& next = views::EditorMetrics::current();
  if (next == metrics_) return;
  const double oldHeight = metrics_.lineHeight;
  metrics_ = next;
  if (!output_) return;
  const double columnTop = columns_.empty() ? 0 : columns_.front()->scrollOrigin().y();
  const double topLine = std::max(0.0, output_->scrollOrigin().y() / oldHeight);
  // The lines keep their place; a caret in view stays in view, also far
  // into a long line, whose x the new font moves.
  const bool caretInView = output_->caretLineInView();
  output_->apply(metrics_);
  for (MergeColumnView* column : columns_) column->apply(metrics_);
  updateOutputSize();
  syncingScroll_ = true;
  for (MergeColumnView* column : columns_) {
    scrollTo(*column,
             std::min(column->documentHeight(), columnTop / oldHeight * metrics_.lineHeight));
  }
  scrollOutputTo(topLine * metrics_.lineHeight);
  redisplayAll();
  syncingScroll_ = false;
  if (caretInView) output_->revealCaret();
}

void MergeViewController::chromeChanged() {
  const bool wasFollowing = std::exchange(followingChrome_, true);
  followChrome();
  followingChrome_ = wasFollowing;
}

void MergeViewController::followChrome() {
  if (onChromeChanged) onChromeChanged();
  shell::MainMenu* menu = shell::MainMenu::shared();
  if (!menu) return;
  // Before the window has shown it may still be building (its content not
  // set yet): its commands cannot be asked now, the menus later.
  if (!didAppear_) {
    menu->revalidate();
    return;
  }
  // The commands whose state follows the output, the caret, the selection,
  // the undo history or a save; the others never change. Asking these after
  // each key costs far less than validating every item of every menu bar.
  static const std::array<const char*, 14> kWatched{"undo",
                                                    "redo",
                                                    "copy",
                                                    "cut",
                                                    "paste",
                                                    "takeLeft",
                                                    "takeRight",
                                                    "takeLeftThenRight",
                                                    "takeRightThenLeft",
                                                    "takeBase",
                                                    "nextConflict",
                                                    "previousConflict",
                                                    "saveDocument",
                                                    "saveDocumentAs"};
  std::vector<shell::CommandState> states;
  states.reserve(kWatched.size());
  for (const char* action : kWatched) {
    states.push_back(
        shell::CommandRouter::state(window(), shell::Command{QString::fromLatin1(action), 0}));
  }
  if (states == validatedStates_) return;
  validatedStates_ = std::move(states);
  // At once rather than queued, so that the refresh still reads the saved
  // state as this change left it instead of looking at the disk.
  menu->refresh(window());
}

bool MergeViewController::showsEdited() const { return state_ && !isSaved_; }

bool MergeViewController::windowHasSheet() const { return platform::hasSheet(window()); }

std::int64_t MergeViewController::unresolvedCount() const {
  return state_ ? state_->tracker().unresolvedCount() : 0;
}

// ---------------------------------------------------------------------------
// Editing: what every change of the output text brings along

void MergeViewController::noteOutputEdit(const MergeOutputText::Edit& edit) {
  if (output_) output_->noteEdit(edit);
  outputMaxColumns_ = std::max(outputMaxColumns_, edit.longestLineUTF8);
  ++editGeneration_;
  if (searchLines_) {
    searchLines_->apply(*output_text_, edit);
  } else if (searchLinesJob_) {
    searchLinesPending_.push_back(MergeSearchLines::change(*output_text_, edit));
  }
  isSaved_ = false;
  lastEdit_ = models::IndexRange{edit.replaced.lower, edit.replaced.lower + edit.length};
  // Old colours follow the edit until the text is highlighted again, a
  // moment after the editing stops.
  syntax_->output.noteEdit(edit.firstLine, edit.oldLastLine - edit.firstLine + 1,
                           edit.newLastLine - edit.firstLine + 1);
  scheduleOutputHighlight(MergeSyntax::kOutputDelayMillis, false);
  // A resolution sets the tracker itself; undo and redo restore it from
  // their snapshots (the state ignores text changes meanwhile).
  if (applyingResolution_ || !state_) return;
  state_->textDidChange(edit.replaced, edit.length, edit.atLineStart);
}

bool MergeViewController::continuesTyping(models::IndexRange range) const {
  return typing_ && range.isEmpty() && range.lower == typing_->inverse->at.upper &&
         undo_->undoCount() == typing_->undoCount && undo_->redoCount() == 0 &&
         !undo_->isUndoing() && !undo_->isRedoing() && undo_->groupingLevel() == 0;
}

void MergeViewController::editOutput(models::IndexRange range, std::u16string text, bool typing) {
  if (!state_ || !output_) {
    platform::beep();
    return;
  }
  normaliseLineBreaks(text);
  range.lower = std::clamp<std::int64_t>(range.lower, 0, output_text_->length());
  range.upper = std::clamp<std::int64_t>(range.upper, range.lower, output_text_->length());
  if (range.isEmpty() && text.empty()) return;
  const std::int64_t end = range.lower + static_cast<std::int64_t>(text.size());
  if (typing && continuesTyping(range)) {
    // The run's one undo step grows over the new text: no step of its own,
    // and no new snapshot of the regions (the run's first step holds the
    // regions as they were before it).
    output_text_->replace(range, text, nullptr);
    typing_->inverse->at.upper = end;
  } else {
    typing_.reset();
    // One undo step: opening it takes the regions' snapshot, the text
    // registers its inverse.
    undo_->beginUndoGrouping();
    std::shared_ptr<MergeOutputText::Inverse> inverse =
        output_text_->replace(range, text, undo_.get());
    undo_->endUndoGrouping();
    if (typing && inverse) typing_ = TypingRun{std::move(inverse), undo_->undoCount()};
  }
  outputTextDidChange();
  output_->setSelection(end, end);
  output_->revealCaret();
}

bool MergeViewController::editOutput(MergeOutputText::Prepared prepared, bool typing) {
  // The view beeps for an edit refused.
  if (!state_ || !output_ || prepared.version != output_text_->version()) return false;
  const std::int64_t end = prepared.range.lower + prepared.length;
  if (prepared.range.isEmpty() && prepared.length == 0) return true;
  typing_.reset();
  undo_->beginUndoGrouping();
  std::shared_ptr<MergeOutputText::Inverse> inverse;
  output_text_->apply(std::move(prepared), undo_.get(), &inverse);
  undo_->endUndoGrouping();
  if (typing && inverse) typing_ = TypingRun{std::move(inverse), undo_->undoCount()};
  outputTextDidChange();
  output_->setSelection(end, end);
  output_->revealCaret();
  return true;
}

void MergeViewController::outputTextDidChange() {
  if (output_) output_->textDidChange();
  // The count no longer holds: the counter is empty until the output was
  // counted again, a moment after the editing stops.
  if (findBar_ && !findBar_->isHidden()) restartFindCount(true);
  updateOutputSize();
  outputDidChange();
}

// ---------------------------------------------------------------------------
// Sources of the views

models::SyntaxRuns MergeViewController::syntaxTokens(MergeColumn column,
                                                     std::int64_t line) const {
  if (!syntax_->enabled) return {};
  return syntax_->columns[static_cast<std::size_t>(column)].tokens(line);
}

const std::vector<models::ConflictTracker::Region>& MergeViewController::outputRegions() const {
  static const std::vector<models::ConflictTracker::Region> kNone;
  return state_ ? state_->tracker().regions() : kNone;
}

models::SyntaxRuns MergeViewController::outputTokens(std::int64_t line) const {
  if (!syntax_->enabled) return {};
  return syntax_->output.tokens(line);
}

std::optional<MergeOutputSource::InputLine> MergeViewController::unchangedInputLine(
    std::int64_t line) const {
  if (output_text_->version() != 0) return std::nullopt;
  for (const auto& known : initialLongLines_) {
    if (known.outputLine == line) return InputLine{&model_->input(known.column).buffer, known.line};
  }
  return std::nullopt;
}

void MergeViewController::outputSelectionDidChange() {
  if (!output_ || !state_) return;
  const models::IndexRange selection = output_->selection();
  state_->selectionDidChange(selection);
  // A caret moved away ends the typing run.
  if (typing_ && (!selection.isEmpty() || selection.lower != typing_->inverse->at.upper)) {
    typing_.reset();
  }
  if (tracksSelection_) {
    if (const std::optional<std::int64_t> conflict =
            state_->tracker().conflict(selection.lower, lastNavigated_)) {
      lastNavigated_ = conflict;
    }
  }
  updateStatusLine();
  updateFindCounter();
  redisplayOutput();
  chromeChanged();
}

}  // namespace tarvel::merge
