// The content of a text comparison window: the two text panes side by side
// with the gutter strip between them, the overview ruler at the left edge,
// the detail pane below them with its resize handle, a header line above
// each pane and the status line along the bottom, plus the slots the find
// bar and the change notice will use.
//
// It owns nothing of the comparison: the model holds the documents, the
// rules and the rows. The controller wires the model's callbacks to the
// views, keeps the panes scrolled together, answers the window's navigation
// commands (differences, the view filter, go to line, switching sides, the
// ruler and the detail pane), its editing commands (undo and redo of the
// window's one undo history, copying differences across, swapping the
// sides, replacing a side with the clipboard, the syntax choice) and its
// document commands (save, save as, save all), and writes the header and
// status texts.
//
// Callbacks it installs on the model hold it weakly (a QPointer): they do
// nothing once it is gone. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/merge/undo_manager.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/models/text/display_map.h"
#include "app/models/text/index_range.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/view_state.h"
#include "app/platform/notifier.h"
#include "app/shell/auto_refresh.h"
#include "app/shell/command.h"
#include "app/shell/command_router.h"
#include "app/text/text_compare_model.h"
#include "app/views/waiting_input.h"
#include "engine-interface/api/records.h"

class QLabel;
class QMessageBox;

namespace tarvel::views {
class BinaryNoticeView;
class DetailPaneView;
class DetailResizeHandle;
class ExternalChangeNotice;
class FileDropView;
class GoToLineSheet;
class OverviewRulerView;
class RulesPopover;
namespace internal {
class ElidedLabel;
}
}  // namespace tarvel::views

namespace tarvel::text {

class DiffPaneView;
class TextCompareModel;
class TextCompareToolbar;
class TextFindController;
class TextMergeGutterView;
class TextWrapController;

class TextCompareViewController final : public QWidget, public shell::CommandResponder {
 public:
  using Side = api::Side;

  // The last difference navigation: while the focused pane's caret still
  // stands where it put it, the next navigation starts from that section
  // rather than from the caret's row (the caret may sit outside a section
  // whose rows have no line on its side).
  struct NavigationMark {
    Side side = Side::left;
    models::IndexRange section;
    models::TextPosition caret;
    friend bool operator==(const NavigationMark&, const NavigationMark&) = default;
  };

  // What a re-layout keeps in place: the row at the top of the left pane,
  // how far (pixels) its top lies above the visible top, and the left
  // pane's horizontal scroll.
  struct ScrollAnchor {
    std::int64_t row = 0;
    double offset = 0;
    double x = 0;
    friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
  };

  // Sizes of the layout, in pixels.
  static constexpr int kHeaderHeight = 24;
  static constexpr int kStatusHeight = 24;
  static constexpr int kRulerWidth = 14;
  static constexpr int kDetailHandleHeight = 8;
  static constexpr int kTransientSeconds = 4;

  explicit TextCompareViewController(std::shared_ptr<TextCompareModel> model,
                                     QWidget* parent = nullptr);
  ~TextCompareViewController() override;

  // --- Parts, for the window and for tests.

  const std::shared_ptr<TextCompareModel>& model() const noexcept { return model_; }
  models::ViewState& viewState() const noexcept { return *viewState_; }
  DiffPaneView* pane(Side side) const noexcept { return panes_[api::index(side)]; }
  QLabel* header(Side side) const noexcept;
  QLabel* statusLabel() const noexcept;
  TextMergeGutterView* mergeGutter() const noexcept { return mergeGutter_; }
  views::OverviewRulerView* overviewRuler() const noexcept { return overviewRuler_; }
  views::DetailPaneView* detailPane() const noexcept { return detailPane_; }
  views::DetailResizeHandle* detailResizeHandle() const noexcept { return detailResizeHandle_; }
  views::ExternalChangeNotice* externalNotice() const noexcept { return externalNotice_; }
  views::FileDropView* dropView(Side side) const noexcept { return drops_[api::index(side)]; }
  QWidget* rulerSlot() const noexcept { return rulerSlot_; }
  QWidget* detailSlot() const noexcept { return detailSlot_; }
  QWidget* findBarSlot() const noexcept { return findBarSlot_; }
  QWidget* splitView() const noexcept { return split_; }
  Side focusedSide() const noexcept { return focusedSide_; }
  const std::optional<NavigationMark>& lastNavigation() const noexcept { return lastNavigation_; }
  // The go-to-line sheet while it is shown.
  views::GoToLineSheet* goToLineSheet() const noexcept;
  // 14 while the ruler is shown, 0 while hidden.
  int rulerWidth() const noexcept { return rulerWidth_; }
  // The detail slot's height; 0 while the detail pane is hidden.
  double detailHeight() const noexcept { return detailHeight_; }
  double preferredDetailHeight() const noexcept { return preferredDetailHeight_; }
  // The detail pane's smallest height: two lines of the editor font plus
  // spacing and the handle.
  static double minimumDetailHeight();
  double maximumDetailHeight() const;

  // --- Life.

  // The first time the window shows: the caret goes to the left pane and
  // the first difference section comes into view. Later calls only move
  // the focus.
  void viewDidAppear();

  // --- Sessions.

  // The window as a text session; none when a side has no file.
  std::optional<models::SessionDescriptor> sessionDescriptor() const;
  // Takes a saved session's syntax choice and rules: the stored rules less
  // the patterns the engine refuses, or the exact rules when it stores none
  // (what its summary names). Never the default rules of the moment: the
  // opener tells the user what of the stored rules was left out.
  void apply(const models::SessionDescriptor& descriptor);
  // Drops the panes' compositions without editing: for a window being
  // destroyed, whose focus leaves the panes after its own parts are gone.
  void discardCompositions();

  // --- Header and status lines.

  void updateStatus();
  void updateHeaders();
  // The rows may have gone stale (an edit, new rules): once they have
  // stayed so for a moment, the status line says they are being updated.
  void watchForStaleRows();
  // Shows `text` in the status line for `seconds`, whatever else changes
  // meanwhile.
  void flashStatus(const QString& text, int seconds = kTransientSeconds);

  // --- Reactions.

  void rowsChanged();
  void documentsDidChange();
  void updateMergeGutter();
  // The side's document is neither binary nor the null device.
  bool canEdit(Side side) const;
  void updateRowHeights();

  // --- Navigation.

  std::int64_t navigationRow() const;
  void nextDifference();
  void previousDifference();
  void firstDifference();
  void lastDifference();
  void switchToOtherSide();
  void revealSection(models::IndexRange section, Side side);
  void applyViewFilter(models::ViewFilter filter);
  std::optional<ScrollAnchor> captureScrollAnchor() const;
  void restoreScrollAnchor(std::optional<ScrollAnchor> anchor);
  // The focused pane when its caret's row is in view, for a relayout (wrap,
  // font) to keep it there: the rows kept in place by the scroll anchor
  // alone leave a caret far into a long line out of view.
  DiffPaneView* paneWithCaretInView();
  // Scrolls `pane`'s caret into view (none: nothing).
  static void revealCaret(DiffPaneView* pane);
  // A double click on a collapsed band: shows every row and puts the run's
  // first row where the band was (`offset` below the visible top).
  void revealCollapsed(models::IndexRange rows, DiffPaneView& pane, double offset);
  void goToLine();
  // Moves the caret of `side` to a 0-based line (clamped), showing it.
  void goTo(std::int64_t line, Side side);

  // --- Overview ruler and detail pane.

  void toggleOverviewRuler();
  void toggleDetailPane();
  void setDetailPaneVisible(bool visible);
  double clampedDetailHeight(double height) const;
  void applyPreferredDetailHeight();
  // Centres the place at `fraction` (0 top, 1 bottom) of the display rows.
  void scrollToRulerFraction(double fraction);
  void updateRulerViewport();
  void updateDetailPane();
  void refreshNavigationViews();
  void beginDetailResize();
  void resizeDetail(double delta);
  void endDetailResize();
  void resetDetailHeight();

  // --- Editing.

  // The window's undo history, shared by both panes and the commands.
  const std::shared_ptr<models::UndoManager>& undoManager() const noexcept { return undo_; }
  // The side of the pane that has the keyboard focus, else the focused
  // side: the side save, Save As and the copies act from.
  Side activeSide() const;
  // A load, a save (or one waiting for an edit) or a paste is under way.
  bool isBusy() const;
  // A pane prepares an edit, or what was typed or asked for behind one
  // still waits (the window is busy then).
  bool pastePreparing() const;
  // Work whose result the window's commands act on is under way: an edit
  // being made, a side being read, a save being written, the comparison
  // being redone. Commands given meanwhile wait for it.
  bool workUnderWay() const;
  // What a save waits for: the same but the comparison.
  bool writeMustWait() const;
  // A side is being read again: keys wait for the text read.
  bool readingSide() const noexcept { return sidesReading_ > 0 || model_->anyLoading(); }
  // Where the keys and commands of both panes, and the window's undo, redo
  // and saves, wait behind an edit being made.
  const std::shared_ptr<views::WaitingInput>& waitingInput() const noexcept { return waiting_; }
  // Resumes once no pane is making an edit and, with `saves`, once no save
  // is being written or waiting for an edit either; false when the
  // controller went away meanwhile. What is asked for while an edit is
  // being made (a save, a close) then acts on the text with the edit in.
  QCoro::Task<bool> editsLanded(bool saves);
  // Undo and redo of the window; refused (beep) while the step would edit a
  // side that is loading, which keeps the step.
  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();
  // The rows a copy onto `target` takes from the active pane's selection
  // or caret; none when nothing can be copied now.
  std::optional<models::IndexRange> copyRows(Side target) const;
  // The copy commands: the rows of `copyRows`, else a beep.
  void copyAcross(Side target);
  // Copies the lines of `rows` from the other side over `target` as one
  // undoable edit named "复制到左侧" or "复制到右侧"; one that moves much
  // text is planned and made in the background.
  void copyRowRange(models::IndexRange rows, Side target);
  // Whether the lines `rows` show of either side hold so much text that
  // copying them would hold the window.
  bool copyMovesMuchText(models::IndexRange rows) const;
  // An arrow button of the gutter: the run of like rows around `row`,
  // refused (beep) when the button's display `generation` is stale or the
  // copy cannot be made.
  void copyBlock(std::int64_t row, Side target, std::int64_t generation);
  // Exchanges the two documents; the carets go with them, the undo history
  // is emptied.
  void swapSides();
  bool canReplaceWithClipboard(Side side) const;
  // The whole side becomes the clipboard's text, as one undoable step.
  void replaceWithClipboard(Side side);
  // -1 automatic, -2 plain text, else an index of the known languages.
  void selectSyntax(int tag);
  // "自动识别（…）" with the languages detected per side.
  QString automaticSyntaxTitle() const;
  // Every side has a file ("/dev/null" counts).
  bool allSidesHaveFiles() const;
  // Opens the same two files as a table or hex comparison in a new window
  // through the application delegate; this window stays open. Beeps when a
  // side has no file or there is no delegate.
  void openAsOtherKind(models::ComparisonKind kind);
  // The Edit menu's names of the next undo and redo step ("撤销 复制到右侧").
  QString undoMenuTitle() const;
  QString redoMenuTitle() const;

  // --- Saving. Each answers true when the side was written.

  // Save: a binary side is left alone (true); a side without a file goes
  // through Save As.
  QCoro::Task<bool> save(Side side);
  // Writes the side to its own file; a file changed on disk since it was
  // read asks before it is overwritten.
  QCoro::Task<bool> saveInPlace(Side side, bool overwrite);
  // Asks for a file, an encoding, a mark and a line ending, then writes.
  QCoro::Task<bool> saveAs(Side side, bool lossyConfirmed);
  // False only when the user declines to save a side that loading changed.
  QCoro::Task<bool> confirmLossySave(Side side);
  // Saves the sides with unsaved edits, left first, until one is not
  // saved.
  QCoro::Task<> saveAll();
  // The window's toolbar, refreshed with the menus.
  void setToolbar(TextCompareToolbar* toolbar);

  // --- Find and word wrap.

  TextFindController& find() const noexcept { return *find_; }
  TextWrapController& wrap() const noexcept { return *wrap_; }
  // Hides the find bar (a side turned out to be binary).
  void closeFindBar();

  // --- Changes on disk, reload and reopen (text_compare_reload.cpp).

  using DiskChange = TextCompareModel::DiskChange;
  using EncodingRequest = TextCompareModel::EncodingRequest;

  // Becoming the key window and the check command: through the automatic
  // refresh while it is on, else a check at once.
  void requestDiskCheck();
  // A check would run into a load, a save, a sheet or a composition.
  bool diskCheckBlocked() const;
  // A look at the files on disk is due or running.
  bool lookingAtDisk() const;
  // Probes both files: a clean side whose file changed is reloaded
  // silently; edits, deleted and unreadable files go to the notice.
  QCoro::Task<> runDiskCheck();
  // The notice shows the first side (left first) with a recorded change.
  void updateExternalNotice();
  std::optional<Side> externallyChangedSide() const;
  void keepExternalChange();
  void reloadExternalChange();
  // The side was written: the file holds its text, so what the notice said
  // of that file no longer holds.
  void forgetExternalChange(Side side);
  // Reloads a side (from `url`, or its own file) keeping its caret and
  // scroll position; true when it did. A failure is an alert with
  // `alertOnFailure`, else the side's entry in the notice.
  QCoro::Task<bool> loadSide(Side side, std::optional<std::string> url, EncodingRequest encoding,
                             bool alertOnFailure);
  // Asks before unsaved edits of these sides are thrown away; true to go on.
  QCoro::Task<bool> confirmDiscard(std::vector<Side> sides, QString actionTitle);
  // Reloads every side that has a file.
  QCoro::Task<> reloadAll();
  // Reads the side again in another encoding.
  QCoro::Task<> reopen(Side side, EncodingRequest encoding);
  // Puts another file on a side (a drop).
  void replaceSide(Side side, const QString& path);
  // Puts the files on their sides one after the other: each asks, loads
  // and reports only once the one before it has ended (text_compare_drops.cpp).
  QCoro::Task<> replaceSidesInTurn(std::vector<std::pair<Side, QString>> files);
  // The reopen menu's request for a command's tag.
  static EncodingRequest encodingRequest(int tag);
  shell::AutoRefresh* refreshMonitor() const noexcept { return refreshMonitor_.get(); }
  const std::map<models::Uuid, DiskChange>& externalChanges() const noexcept {
    return externalChanges_;
  }

  // --- The rules popup, binary sides and the HTML report
  // (text_compare_rules.cpp, text_compare_export.cpp).

  // The popup made last (also once closed); none before the first.
  views::RulesPopover* rulesPopover() const noexcept;
  // The notice that covers the panes while a side is binary.
  views::BinaryNoticeView* binaryNotice() const noexcept { return binaryNotice_; }
  // Closes the rules popup when it is shown, else shows a new one made from
  // the model's rules: below the toolbar's item when the command came from
  // it, else below the top right of the content, 48 pixels from its edge.
  void toggleRulesPopover();
  // The popup's apply action: the model compares again when the rules
  // differ from its own.
  void applyRules(const api::TextRules& rules);
  // Shows the notice while a side is binary (the byte comparison's outcome
  // and both files with their sizes), hides it otherwise.
  void updateBinaryNotice();
  // Nothing loads or saves, the rows are current, no side is binary and no
  // sheet is shown.
  bool canExportHtmlReport() const;
  // Asks where to save the comparison's HTML report (the rows the filter
  // shows) and writes it.
  void exportHtmlReport();

  // --- Commands.

  bool respondsTo(const shell::Command& command) const override;

  // A command that waits for the work under way is enabled meanwhile; it
  // is asked again once its turn comes.
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  // Undo and redo name their step; the automatic syntax item names the
  // detected languages.
  std::optional<QString> commandTitle(const shell::Command& command) override;
  void performCommand(const shell::Command& command) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TextFindController;
  static bool isRulesOrExportCommand(const shell::Command& command);
  shell::Verdict validateRulesOrExportCommand(const shell::Command& command);
  void performRulesOrExportCommand(const shell::Command& command);
  void installBinaryNotice();
  void placeBinaryNotice();
  friend class TextWrapController;
  static bool isFindOrWrapCommand(const shell::Command& command);
  shell::Verdict validateFindOrWrapCommand(const shell::Command& command,
                                           std::optional<bool>& checked);
  void performFindOrWrapCommand(const shell::Command& command);

  void buildViews();
  void installDiskHandling();
  void startAutoRefresh();
  bool isDiskCommand(const shell::Command& command) const;
  shell::Verdict validateDiskCommand(const shell::Command& command, std::optional<bool>& checked);
  void performDiskCommand(const shell::Command& command);
  QCoro::Task<> runReplaceSide(Side side, std::string path);
  void installRulerAndDetailPane();
  void wireModel();
  void syncScroll(Side from);
  void paneCaretMoved(DiffPaneView& pane);
  void bufferChanged(Side side);
  void documentReplaced(Side side);
  void linesReplaced(Side side, std::int64_t start, std::int64_t removed, std::int64_t inserted);
  // After the sides were exchanged or a side got another file: headers,
  // status, sizes and the window's title.
  void refreshAfterDocumentChange();
  static bool isTextCommand(const shell::Command& command);
  // The text and editing commands of the window; undecided for others.
  shell::Verdict validateTextCommand(const shell::Command& command, std::optional<bool>& checked);
  bool performTextCommand(const shell::Command& command);
  // Ends the panes' compositions (before an undo, a swap).
  void commitCompositions();
  // Save and Save As of the side that has the focus when their turn comes
  // (a switch to the other side asked for before them goes first).
  QCoro::Task<> runSave();
  QCoro::Task<> runSaveAs();
  QCoro::Task<> runSaveAll();
  // Holds a save asked for while an edit is being made until the edit, and
  // what was typed or asked for before the save, has landed, the window
  // busy meanwhile; false when the controller went away. What is typed
  // after it goes on once the save has taken its text.
  QCoro::Task<bool> saveWaitsForEdit();
  // Commands that wait for the work under way and for what waits before
  // them, and are asked again in their turn: all but those that change
  // nothing the next input acts on (and saves, which wait by themselves).
  static bool waitsForWork(const QString& action);
  shell::Verdict validateNow(const shell::Command& command, std::optional<bool>& checked);
  // A command that waited: performed now when it is still valid, else one
  // beep.
  void performWaited(const shell::Command& command);
  void postDidSave(const std::string& path);
  void syntaxChanged();
  void diffFailed();
  void editorTextSettingsChanged();
  bool setViewFilterTag(int tag);
  void revalidateMenus();
  // The same, only when the state of a command that typing, the caret or
  // the selection can change is no longer the one last validated.
  void revalidateMenusIfChanged();
  bool windowHasSheet() const;
  std::optional<api::Eol> differingEol(std::int64_t row, Side side) const;
  void setDetailHeight(double height);

  std::shared_ptr<TextCompareModel> model_;
  std::shared_ptr<models::ViewState> viewState_;
  std::shared_ptr<models::UndoManager> undo_;
  QPointer<TextCompareToolbar> toolbar_;
  std::array<DiffPaneView*, 2> panes_{};
  std::shared_ptr<views::WaitingInput> waiting_;
  std::array<views::internal::ElidedLabel*, 2> headers_{};
  std::array<views::FileDropView*, 2> drops_{};
  Side focusedSide_ = Side::left;
  TextMergeGutterView* mergeGutter_ = nullptr;
  views::OverviewRulerView* overviewRuler_ = nullptr;
  views::DetailPaneView* detailPane_ = nullptr;
  views::DetailResizeHandle* detailResizeHandle_ = nullptr;
  views::ExternalChangeNotice* externalNotice_ = nullptr;
  QWidget* findBarSlot_ = nullptr;
  QWidget* rulerSlot_ = nullptr;
  QWidget* detailSlot_ = nullptr;
  QWidget* split_ = nullptr;
  QWidget* statusBar_ = nullptr;
  views::internal::ElidedLabel* status_ = nullptr;

  std::optional<NavigationMark> lastNavigation_;
  QPointer<views::GoToLineSheet> goToLineSheet_;
  std::int64_t heightGeneration_ = 0;

  int rulerWidth_ = 0;
  double detailHeight_ = 0;
  int detailHandleHeight_ = 0;
  int findBarHeight_ = 0;
  double preferredDetailHeight_;
  double detailDragStartHeight_ = 0;

  struct TransientStatus {
    QString text;
    std::chrono::steady_clock::time_point until;
  };
  std::optional<TransientStatus> transientStatus_;
  // Since when the rows have been waiting for a diff, as far as noticed.
  std::optional<std::chrono::steady_clock::time_point> staleSince_;
  // The states `revalidateMenusIfChanged` compares with.
  std::vector<shell::CommandState> validatedStates_;
  // Saves asked for while an edit was being made, waiting for it to land.
  int savesWaiting_ = 0;
  // Sides being read again by loadSide, from the start of the read until
  // the caret and scroll are put back.
  int sidesReading_ = 0;
  bool checkingDisk_ = false;
  std::unique_ptr<shell::AutoRefresh> refreshMonitor_;
  std::map<models::Uuid, DiskChange> externalChanges_;
  QPointer<views::RulesPopover> rulesPopover_;
  views::BinaryNoticeView* binaryNotice_ = nullptr;
  bool syncingScroll_ = false;
  bool appeared_ = false;
  platform::NotificationTokens observers;
  std::unique_ptr<TextWrapController> wrap_;
  std::unique_ptr<TextFindController> find_;
};

}  // namespace tarvel::text
