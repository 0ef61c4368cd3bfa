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
// ruler and the detail pane) and writes the header and status texts.
//
// Callbacks it installs on the model hold it weakly (a QPointer): they do
// nothing once it is gone. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/models/display_map.h"
#include "app/models/index_range.h"
#include "app/models/session_descriptor.h"
#include "app/models/text_buffer.h"
#include "app/models/view_state.h"
#include "app/platform/notifier.h"
#include "app/shell/command.h"
#include "engine-interface/api/records.h"

class QLabel;

namespace tarvel::views {
class DetailPaneView;
class DetailResizeHandle;
class ExternalChangeNotice;
class FileDropView;
class GoToLineSheet;
class OverviewRulerView;
namespace internal {
class ElidedLabel;
}
}  // namespace tarvel::views

namespace tarvel::text {

class DiffPaneView;
class TextCompareModel;
class TextMergeGutterView;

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
  // Takes a saved session's syntax choice and rules; false (rules kept)
  // when the engine refuses its rules.
  bool apply(const models::SessionDescriptor& descriptor);

  // --- Header and status lines.

  void updateStatus();
  void updateHeaders();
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

  // --- Commands.

  bool respondsTo(const shell::Command& command) const override;
  shell::Verdict validateCommand(const shell::Command& command,
                                 std::optional<bool>& checked) override;
  void performCommand(const shell::Command& command) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildViews();
  void installRulerAndDetailPane();
  void wireModel();
  void syncScroll(Side from);
  void paneCaretMoved(DiffPaneView& pane);
  void bufferChanged(Side side);
  void documentReplaced(Side side);
  void syntaxChanged();
  void diffFailed();
  void editorTextSettingsChanged();
  bool setViewFilterTag(int tag);
  void revalidateMenus();
  bool windowHasSheet() const;
  std::optional<api::Eol> differingEol(std::int64_t row, Side side) const;
  void setDetailHeight(double height);

  std::shared_ptr<TextCompareModel> model_;
  std::shared_ptr<models::ViewState> viewState_;
  std::array<DiffPaneView*, 2> panes_{};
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
  bool syncingScroll_ = false;
  bool appeared_ = false;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::text
