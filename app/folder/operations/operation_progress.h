// The progress of a running folder operation: the relay the engine reports
// into from its threads, and the sheet that shows it with a Cancel button.
//
// The relay keeps only the latest report under its lock and never calls the
// interface; the sheet reads it ten times a second on the main thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/folder_protocols.h"
#include "app/models/folder/plan_progress.h"
#include "engine-interface/api/progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvel::folder::ops {

class ProgressRelay final : public api::ProgressSink {
 public:
  struct Snapshot {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string current;
    std::int64_t index = 0;  // with a plan: the 1-based item in progress
    std::int64_t count = 0;  // with a plan: the selected items
    std::uint64_t bytes = 0;
    std::uint64_t bytesTotal = 0;
    bool countsBytes = false;  // made with a plan
  };

  // Drops the plan and the latest report.
  void reset();
  // The plan about to be executed; drops the latest report.
  void setPlan(const std::vector<api::PlanItem>& items, const std::vector<std::uint32_t>& selected);
  void progress(std::uint64_t done, std::uint64_t total, std::string current) override;
  std::optional<Snapshot> latest() const;

  // The counts line of a snapshot: "第 2 / 5 项 · 1.5 MB / 3.0 MB".
  static std::string countsText(const Snapshot& snapshot);

 private:
  mutable std::mutex mutex_;
  std::optional<Snapshot> latest_;
  std::optional<models::PlanProgress> plan_;
};

class OperationProgressSheet final : public QDialog {
  Q_OBJECT

 public:
  OperationProgressSheet(const QString& title, std::shared_ptr<ProgressRelay> relay,
                         client::CancelTokenPtr token, QWidget* parent = nullptr);

  // Shows the sheet on `window` (through the window's sheet queue) and
  // starts polling the relay.
  void show(QWidget* window);
  // Stops polling and ends the sheet.
  void close();
  void refresh();

  QProgressBar* bar() const { return bar_; }
  QLabel* countsLabel() const { return counts_; }
  QLabel* currentLabel() const { return current_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void reject() override;  // Escape: cancel, the sheet stays

 private:
  void cancelOperation();

  QLabel* title_;
  QProgressBar* bar_;
  QLabel* counts_;
  QLabel* current_;
  QPushButton* cancel_;
  std::shared_ptr<ProgressRelay> relay_;
  client::CancelTokenPtr token_;
  QTimer timer_;
  bool closed_ = false;
};

}  // namespace tarvel::folder::ops
