// The content of a merge window: three read-only columns (left, base,
// right) side by side above the output, a header line above each of the
// four, and the status line along the bottom. When an input is binary or
// cannot be read, a notice stands in place of columns and output and there
// is no merge state at all.
//
// The controller holds everything of one window's merge: the row layout of
// the columns, the output text with its conflict tracker and undo history,
// the output's save settings and file stamps, and the flags that navigation,
// resolution, saving and synchronised scrolling share. It answers the
// merge commands (next and previous conflict, the five take commands, save,
// save as, undo, redo, find), applies the output view's hand edits with
// their undo steps, colours the columns and the output, keeps the four
// scroll areas together, writes the header and status texts, and decides
// the exit code that a waiting command-line merge receives when the window
// closes.
//
// Output offsets are UTF-16 code units; lines and rows are 0-based; the
// output's line breaks are LF inside the window and take the chosen line
// ending only when saved.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/merge/merge_column_view.h"
#include "app/merge/merge_find.h"
#include "app/merge/merge_header.h"
#include "app/merge/merge_output_text.h"
#include "app/merge/merge_output_view.h"
#include "app/merge/merge_syntax.h"
#include "app/models/merge/conflict_tracker.h"
#include "app/models/merge/merge_layout.h"
#include "app/models/merge/merge_output_builder.h"
#include "app/models/text/find_count.h"
#include "app/models/text/text_search.h"
#include "app/platform/notifier.h"
#include "app/shell/command.h"
#include "app/shell/command_router.h"
#include "app/views/editor_metrics.h"
#include "app/views/find_jobs.h"
#include "engine-interface/api/functions.h"
#include "engine-interface/api/records.h"

class QSplitter;
class QTimer;

namespace tarvel::models {
class MergeOutputState;
class UndoManager;
}  // namespace tarvel::models

namespace tarvel::views {
class BinaryNoticeView;
class FindBar;
}  // namespace tarvel::views

namespace tarvel::merge {

class MergeModel;

class MergeViewController final : public QWidget,
                                  public shell::CommandResponder,
                                  public MergeColumnHost,
                                  public MergeOutputSource {
 public:
  static constexpr int kHeaderHeight = 24;
  static constexpr int kStatusHeight = 24;
  static constexpr int kTransientSeconds = 4;
  static constexpr int kMinimumPaneHeight = 90;

  // The five take commands: the resolution each records and the name of
  // its undo step.
  struct TakeCommand {
    const char* action;
    models::MergeResolution resolution;
    const char* actionName;
  };
  static const std::array<TakeCommand, 5>& takeCommands();

  explicit MergeViewController(std::shared_ptr<MergeModel> model, QWidget* parent = nullptr);
  ~MergeViewController() override;

  // --- Parts, for the window and for tests.

  const std::shared_ptr<MergeModel>& model() const noexcept { return model_; }
  const models::MergeLayout& layout() const override { return layout_; }
  models::MergeOutputState* state() const noexcept { return state_.get(); }
  const std::shared_ptr<models::UndoManager>& undoManager() const noexcept { return undo_; }
  const MergeOutputText& outputText() const override { return *output_text_; }
  MergeOutputView* output() const noexcept { return output_; }
  MergeColumnView* column(models::MergeColumn c) const noexcept {
    return columns_.empty() ? nullptr : columns_[static_cast<std::size_t>(c)];
  }
  // The header above a column, and above the output; none without a merge.
  MergeHeader* columnHeader(models::MergeColumn c) const noexcept {
    return columnHeaders_.empty() ? nullptr : columnHeaders_[static_cast<std::size_t>(c)];
  }
  MergeHeader* outputHeader() const noexcept { return outputHeader_; }
  MergeHeader* statusLine() const noexcept { return status_; }
  views::BinaryNoticeView* notice() const noexcept { return notice_; }
  QSplitter* split() const noexcept { return split_; }

  // --- State.

  bool isSaved() const noexcept { return isSaved_; }
  bool hasSaved() const noexcept { return hasSaved_; }
  int savesInFlight() const noexcept { return savesInFlight_; }
  // The output is taking an edit prepared in the background (a large
  // paste, typing over a large selection, an undo or redo).
  // Input typed or asked for behind it waits for it (the output's waiting
  // input), and counts as such an edit too.
  bool makingEdit() const noexcept {
    return output_ && (output_->preparingPaste() || output_->waitingInput()->holds());
  }
  // Resumes once the edit being made has landed and, with `saves`, once no
  // save is being written or waiting for an edit either; false when the
  // controller went away meanwhile. What is asked for while an edit is
  // being made (a save, a close) then acts on the output with the edit in.
  QCoro::Task<bool> editsLanded(bool saves);
  std::int64_t editGeneration() const noexcept { return editGeneration_; }
  std::optional<std::int64_t> lastNavigated() const noexcept { return lastNavigated_; }
  const std::string& outputEncoding() const noexcept { return outputEncoding_; }
  bool outputHasBom() const noexcept { return outputHasBom_; }
  api::Eol outputEol() const noexcept { return outputEol_; }
  const std::optional<api::FileStamp>& outputStamp() const noexcept { return outputStamp_; }
  const std::optional<api::FileStamp>& resolvedOutputStamp() const noexcept {
    return resolvedOutputStamp_;
  }
  std::int64_t outputMaxColumns() const noexcept { return outputMaxColumns_; }
  std::int64_t unresolvedCount() const;

  // --- Life.

  // The first time the window shows: the columns take 55 % of the height,
  // the output gets the focus with the caret at its start. Later calls do
  // nothing.
  void viewDidAppear();
  // After any change of the output or its tracker: the tracker follows the
  // text's length (unless undoing or redoing), then headers, status line,
  // window chrome and redraw.
  void outputDidChange();
  void redisplayAll();
  // The output and its ruler; the columns only when what they show of the
  // output's state (the current conflict, which conflicts are resolved)
  // changed, as it does not while typing goes on inside a conflict.
  void redisplayOutput();
  void updateOutputSize();
  // The editor text settings changed.
  void refreshMetrics();

  // The window's title, edited mark, subtitle and toolbar follow; the
  // window sets this.
  std::function<void()> onChromeChanged;
  // Whether the window shows its edited mark.
  bool showsEdited() const;

  // --- The exit code of a waiting command-line merge.

  // No output was requested, or the output is saved at the requested path.
  bool savedToRequestedOutput() const;
  // 0 when a save made with every conflict resolved is still what the
  // output file holds (its stamp matches now); 1 otherwise, and always
  // without a merge. Reads the output file's stamp.
  int cliExitCode() const;
  // Closing needs a question: a merge whose output is not saved, or whose
  // exit code is not 0.
  bool needsClosePrompt() const;
  // What the output file holds next to the window's last save of it.
  enum class SavedOutputOnDisk { asSaved, changed, missing };
  // As the file was when last looked at: after a save, when the window
  // became active, when Save's state was asked from outside the window's
  // own refresh, and at `checkSavedOutputOnDisk`. asSaved before any save.
  SavedOutputOnDisk savedOutputOnDisk() const noexcept { return savedOnDisk_; }
  // Looks at the output file's stamp now and keeps the answer; the close
  // question asks this.
  SavedOutputOnDisk checkSavedOutputOnDisk();
  // The output is saved and the file still held that save when last looked
  // at: the header says "已保存" and Save is off only then.
  bool outputSavedOnDisk() const noexcept {
    return isSaved_ && savedOnDisk_ == SavedOutputOnDisk::asSaved;
  }
  // The window became active again: another program may have changed the
  // saved output meanwhile, so the header and Save look again.
  void outputFileMayHaveChanged();
  // How the window reads a file's stamp (the output's, for the exit code
  // and the saved state); tests count the looks through it.
  std::function<api::Result<api::FileStamp>(const std::string&)> readFileStamp =
      [](const std::string& path) { return api::fileStamp(path); };

  // --- Conflicts.

  std::optional<std::int64_t> currentConflict() const override;
  bool isResolved(std::int64_t region) const override;
  void columnDidSelectConflict(std::int64_t region) override;
  std::shared_ptr<views::WaitingInput> waitingInput() const override;
  void nextConflict();
  void previousConflict();
  void selectConflict(std::int64_t region, bool scroll);
  void applyResolution(models::MergeResolution resolution, const QString& actionName);
  void undo();
  void redo();
  // Undo (or redo) now, or once the text it puts back is prepared.
  void replay(bool undoing);
  void runReplay(bool undoing);

  // --- Scrolling together.

  // The fractional output line of a fractional column row, and back.
  double outputLine(double row) const;
  double row(double outputLine) const;
  void columnDidScroll(std::size_t index);
  void outputDidScroll();
  void syncOutputToColumns();
  bool syncingScroll() const noexcept { return syncingScroll_; }

  // --- Saving.

  // A plain save to the output file (a panel first when there is none);
  // true only when the output was written.
  QCoro::Task<bool> save();
  // Save under a name chosen in the save panel; `encoding` preselects it.
  QCoro::Task<bool> saveAs(std::optional<std::string> encoding);

  // --- Header and status lines.

  void updateHeaders();
  void updateStatusLine();
  // None without a merge.
  std::optional<QString> conflictSummary() const;
  void flashStatus(const QString& text, int seconds = kTransientSeconds);

  // --- Commands.

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;
  // Undo and redo name the step they would take back or do again.
  std::optional<QString> commandTitle(const shell::Command& command) override;

  // --- Find in the output.

  views::FindBar* findBar() const noexcept { return findBar_; }
  // The query of the bar while it shows, else the last one.
  models::SearchQuery findQuery() const;
  // Shows the bar and puts the focus into its field.
  void showFindBar();
  void hideFindBar();
  // The next or previous match from the selection, wrapping around; beeps
  // when there is none.
  void find(bool forward);
  // The selection (within one line) becomes the query.
  void useSelectionForFind();
  // A search runs on the main thread until this budget is spent (a key
  // with its repaint must fit a frame), then goes on in the background from
  // where it stopped; its result is used only while the query, the output
  // text and the selection are as they were (tests shorten it).
  std::chrono::milliseconds findMainThreadBudget{8};
  bool findSearchRunning() const { return findJobs_.searchRunning(); }
  // Counting always runs in the background, after a pause when typing in
  // the bar or in the output started it.
  bool findCountRunning() const { return findJobs_.countRunning() || searchLinesJob_ != nullptr; }
  // The output's lines for find are made when the bar first opens: on the
  // spot for a text shorter than this (UTF-16 units; a few milliseconds),
  // else in the background (tests lower it).
  std::int64_t findLinesInBackgroundFrom = std::int64_t{1} << 20;
  // Whether they are being made in the background.
  bool findLinesPending() const noexcept { return searchLinesJob_ != nullptr; }
  // The query and the output's edit generation.
  models::FindCountKey currentFindKey() const;

  // --- Syntax colours.

  const MergeSyntax& syntax() const noexcept { return *syntax_; }
  // Detects the language and starts the jobs that are missing: each column
  // without data, and the output at once unless its data is current.
  void startHighlighting();
  // Starts an output job after `delayMillis` (a later call during the wait
  // restarts it), at once when `immediately`; marks one pending while a job
  // computes.
  void scheduleOutputHighlight(int delayMillis, bool immediately);
  // The application's highlighting setting changed.
  void syntaxSettingDidChange();

  // MergeColumnHost and MergeOutputSource.
  models::SyntaxRuns syntaxTokens(models::MergeColumn column,
                                  std::int64_t line) const override;
  const std::vector<models::ConflictTracker::Region>& outputRegions() const override;
  models::SyntaxRuns outputTokens(std::int64_t line) const override;
  void outputSelectionDidChange() override;
  void editOutput(models::IndexRange range, std::u16string text, bool typing) override;
  bool editOutput(MergeOutputText::Prepared prepared, bool typing) override;
  std::optional<InputLine> unchangedInputLine(std::int64_t line) const override;

  // --- Editing by hand.

  // Ends the typing run: the next typed text starts an undo step of its own.
  void endTyping() noexcept { typing_.reset(); }
  bool isTyping() const noexcept { return typing_.has_value(); }

 private:
  struct TransientStatus {
    QString text;
    std::chrono::steady_clock::time_point until;
  };

  void buildViews();
  QWidget* buildMergeViews();
  QWidget* makeProblemNotice();
  void noteOutputEdit(const MergeOutputText::Edit& edit);
  void outputTextDidChange();
  void chromeChanged();
  void followChrome();
  bool windowHasSheet() const;

  void findQueryDidChange();
  // The search as the query is typed, from where the search began.
  void searchAsTyped();
  // The lines, made on the spot when they are neither made nor on their
  // way (a background build under way is then given up).
  models::TextLines searchLines();
  // Starts making the lines in the background unless they exist or are
  // being made; the count waits for them.
  void prepareSearchLines();
  // Searches from `from`, on the main thread within the budget, then in
  // the background. Search as you type (`incremental`) neither beeps nor
  // moves the origin.
  void startFind(std::int64_t from, bool forward, bool incremental);
  void finishFind(const std::optional<models::TextSearch::Match>& match, bool incremental);
  void showMatch(models::IndexRange range);
  void restartFindCount(bool debounce);
  void updateFindCounter();
  static QCoro::Task<> highlightColumn(QPointer<MergeViewController> self,
                                       models::MergeColumn column, std::string language);
  static QCoro::Task<> highlightOutput(QPointer<MergeViewController> self);
  QCoro::Task<bool> confirmLossySave();
  // Holds a save asked for while an edit is being made until the edit, and
  // what was typed or asked for before the save, has landed, saving off
  // meanwhile; false when the controller went away. What is typed after it
  // goes on once the save has taken its text.
  QCoro::Task<bool> saveWaitsForEdit();
  // Commands that wait for the work under way and for what waits before
  // them, and are asked again in their turn: all but the saves, which wait
  // by themselves.
  static bool waitsForWork(const QString& action);
  shell::Verdict validateNow(const shell::Command& command);
  // A command that waited: performed now when it is still valid, else one
  // beep.
  void performWaited(const shell::Command& command);
  // Whether a command arriving now waits behind an edit being made.
  bool inputMustWait() const;
  // `mode` createOnly: `path` was found free; a file put there meanwhile is
  // asked about with the replace question.
  QCoro::Task<bool> write(std::string path, std::string encoding, bool hasBom,
                          std::optional<api::FileStamp> expectedStamp,
                          api::WriteMode mode = api::WriteMode::createOrReplace);
  // Scrolls one view vertically to `y` (rounded, clamped to its content).
  static void scrollTo(MergeColumnView& column, double y);
  void scrollOutputTo(double y);

  std::shared_ptr<MergeModel> model_;
  std::shared_ptr<models::UndoManager> undo_;
  views::EditorMetrics metrics_;
  models::MergeLayout layout_;
  models::MergeSources sources_;
  std::unique_ptr<MergeOutputText> output_text_;
  // The long lines of the output as first made, and the input lines they
  // are: true until the output is first edited.
  std::vector<models::MergeOutputBuilder::InitialLongLine> initialLongLines_;
  std::unique_ptr<models::MergeOutputState> state_;

  std::vector<MergeColumnView*> columns_;
  std::vector<MergeHeader*> columnHeaders_;
  MergeOutputView* output_ = nullptr;
  MergeHeader* outputHeader_ = nullptr;
  MergeHeader* status_ = nullptr;
  views::BinaryNoticeView* notice_ = nullptr;
  QSplitter* split_ = nullptr;

  bool didAppear_ = false;
  std::int64_t outputMaxColumns_ = 0;
  bool isSaved_ = false;
  bool hasSaved_ = false;
  std::int64_t editGeneration_ = 0;
  int savesInFlight_ = 0;
  // Saves asked for while an edit was being made, waiting for it to land.
  int savesWaiting_ = 0;
  std::optional<std::int64_t> lastNavigated_;
  // What the columns showed of the output's state when last redrawn.
  struct ColumnsLook {
    std::optional<std::int64_t> current;
    std::vector<bool> resolved;  // by region
    friend bool operator==(const ColumnsLook&, const ColumnsLook&) = default;
  };
  ColumnsLook columnsLook() const;
  std::optional<ColumnsLook> drawnColumnsLook_;
  bool tracksSelection_ = false;
  bool syncingScroll_ = false;
  bool applyingResolution_ = false;
  std::string outputEncoding_;
  bool outputHasBom_ = false;
  api::Eol outputEol_ = api::Eol::lf;
  std::optional<api::FileStamp> outputStamp_;
  bool lossyConfirmed_ = false;
  // The input lines the user agreed to see written with replacement
  // characters: a save that would write others asks again.
  std::set<std::pair<models::MergeColumn, std::int64_t>> confirmedReplaced_;
  std::optional<api::FileStamp> resolvedOutputStamp_;
  SavedOutputOnDisk savedOnDisk_ = SavedOutputOnDisk::asSaved;
  // Set while the window's title, toolbar and menus follow a change in the
  // window (a key, a caret move): Save's state then reads `savedOnDisk_`
  // rather than the disk, which would be looked at after every key.
  bool followingChrome_ = false;
  std::optional<TransientStatus> transientStatus_;
  // Where the last replacement put its text, for the selection after undo
  // and redo.
  std::optional<models::IndexRange> lastEdit_;
  // The undo step of the typing under way: typed text right after typed
  // text widens its range instead of making a step per key, while nothing
  // else happened (no other undo step, no undo or redo, the caret where
  // the typing left it, no command and no save in between).
  struct TypingRun {
    std::shared_ptr<MergeOutputText::Inverse> inverse;
    std::size_t undoCount = 0;
  };
  std::optional<TypingRun> typing_;
  bool continuesTyping(models::IndexRange range) const;
  views::FindBar* findBar_ = nullptr;
  models::SearchQuery findQuery_;
  // Where search as you type starts: the selection when the search began.
  std::int64_t findOrigin_ = 0;
  // The output's lines as find reads them, made on the first find and
  // then edited along with the output.
  std::optional<MergeSearchLines> searchLines_;
  // The background build of those lines from a copy of the text, and the
  // edits made since the copy, applied when it is back.
  std::shared_ptr<views::DetachedJob> searchLinesJob_;
  std::vector<MergeSearchLines::Change> searchLinesPending_;
  // Search as you type waiting for those lines: the selection when it was
  // asked for.
  std::optional<models::IndexRange> owedSearch_;
  // The range the last search selected, to take back when the query then
  // matches nothing.
  std::optional<models::IndexRange> shownMatch_;
  // The last finished count, and the key of the count last started.
  std::optional<models::FindCount> findCount_;
  std::optional<models::FindCountKey> findCountRequest_;
  views::FindJobs findJobs_;
  std::unique_ptr<MergeSyntax> syntax_;
  // The states of the watched commands when the menus were last validated.
  std::vector<shell::CommandState> validatedStates_;
  QTimer* outputHighlightTimer_ = nullptr;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::merge
