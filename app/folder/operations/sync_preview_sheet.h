// The synchronisation preview: the user picks one of five modes and the
// scope (the whole comparison or the selected items), sees the criterion in
// force and what the mode overwrites or moves to the Trash, and ticks the
// planned steps to carry out. Ticks follow the plan's dependencies (a copy
// into a new folder needs the step that makes the folder). Every change of
// mode or scope plans again in the background; older answers are dropped
// and their plans released in the engine.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/engine-client/folder_protocols.h"
#include "app/folder/operations/operation_sheet.h"
#include "app/folder/operations/sync_preview_list.h"
#include "app/models/folder/node_ref.h"
#include "app/models/folder/sync_preview_model.h"

class QLabel;
class QRadioButton;

namespace tarvel::views {
class Spinner;
}

namespace tarvel::folder::ops {

// A plan and the checkable model of it: made together off the main thread,
// and freed together off it (a plan may hold hundreds of thousands of steps).
struct SyncPreviewPlan {
  api::FolderPlan plan;
  models::SyncPreviewModel preview;
};

class SyncPreviewSheet final : public OperationSheet {
  Q_OBJECT

 public:
  static constexpr int kModes = 5;
  // `criteria`: the comparison's, as the window keeps them (the engine may
  // be busy with a plan of this comparison).
  SyncPreviewSheet(client::FolderComparisonPtr comparison, api::Criteria criteria,
                   const QString& left, const QString& right, std::vector<models::NodeRef> scopeRefs,
                   std::optional<api::SyncMode> mode = std::nullopt, QWidget* parent = nullptr);
  ~SyncPreviewSheet() override;

  api::SyncMode mode() const { return mode_; }
  void setMode(api::SyncMode mode);  // as a click on its button
  void setScopeSelected(bool selected);
  const api::FolderPlan* plan() const { return planned_ ? &planned_->plan : nullptr; }
  models::SyncPreviewModel* preview() { return planned_ ? &planned_->preview : nullptr; }
  // The plan with its model, for the owner to run and keep without a copy.
  std::shared_ptr<const SyncPreviewPlan> planned() const { return planned_; }
  bool isPlanning() const { return planning_; }

  QRadioButton* modeButton(int index) const { return modeButtons_[index]; }
  QRadioButton* wholeScope() const { return wholeScope_; }
  QRadioButton* selectionScope() const { return selectionScope_; }
  QLabel* warning() const { return warning_; }
  QLabel* summary() const { return summary_; }
  QLabel* emptyLabel() const { return empty_; }
  QLabel* hint() const { return hint_; }
  QLabel* warningIcon() const { return warningIcon_; }
  views::Spinner* spinner() const { return spinner_; }
  SyncPreviewListView* list() const { return list_; }
  SyncPreviewRows* rows() const { return rows_; }

  static QString modeTitle(int index);
  void cancel() override;

 protected:
  bool canConfirm() const override;

 private:
  void reloadPreview();
  QCoro::Task<> requestPlan(std::int64_t generation,
                            std::shared_ptr<const std::vector<models::NodeRef>> scope);
  // Discards the plan in the engine and frees it there, with its model.
  void discard(std::shared_ptr<SyncPreviewPlan> planned);
  void updateWarning();
  void updateSummary();

  client::FolderComparisonPtr comparison_;
  api::Criteria criteria_;
  // Shared with the plans asked for, not copied for each.
  std::shared_ptr<const std::vector<models::NodeRef>> scopeRefs_;
  api::SyncMode mode_ = api::SyncMode::updateLeftToRight;
  bool scopeSelected_ = false;
  std::shared_ptr<SyncPreviewPlan> planned_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  bool planning_ = false;
  std::vector<QRadioButton*> modeButtons_;
  QRadioButton* wholeScope_;
  QRadioButton* selectionScope_;
  QLabel* warningIcon_;
  QLabel* warning_;
  SyncPreviewListView* list_;
  SyncPreviewRows* rows_;
  QLabel* empty_;
  QLabel* summary_;
  QLabel* hint_;
  views::Spinner* spinner_;
};

}  // namespace tarvel::folder::ops
