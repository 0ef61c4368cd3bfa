// The settings window's folder page ("文件夹"): the default criteria and
// filters new folder comparisons start with, edited in the folder rules
// sheet or reset to the engine's, and the stored presets, which can be
// renamed, deleted or made the defaults. The page never writes the settings
// itself: it calls the stored options' operations and redraws whenever the
// stored defaults change, so it also follows changes made by folder windows.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/folder/folder_rules_form.h"
#include "app/folder/folder_stored_options.h"
#include "app/platform/notifier.h"
#include "engine-interface/api/records.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvel::settings {

// "快速：大小与修改时间（容差 2 秒）", "规则：按文本规则比较（…）",
// "内容：逐字节比较".
QString criteriaSummary(const api::Criteria& criteria);
// The criteria title and what differs from the engine's defaults, joined
// with " · ".
QString presetSummary(const api::FolderOptions& options);

class FolderSettingsPage final : public QWidget {
 public:
  FolderSettingsPage();

  void refresh();

  QLabel* criteria() const { return criteria_; }
  QLabel* exclude() const { return exclude_; }
  QLabel* include() const { return include_; }
  QLabel* flags() const { return flags_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* resetButton() const { return reset_; }
  QTableWidget* table() const { return table_; }
  QLabel* emptyNote() const { return emptyNote_; }
  QPushButton* renameButton() const { return rename_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* useButton() const { return use_; }
  const std::vector<folder::FolderPreset>& presets() const { return presets_; }
  folder::FolderRulesSheet* rulesSheet() const { return rulesSheet_; }

  void editDefaults();
  void resetDefaults();
  void usePresetAsDefault();
  void renamePreset();
  void deletePreset();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateButtons();
  const folder::FolderPreset* selectedPreset() const;
  void selectPreset(const std::string& name);
  QCoro::Task<> renameTask(folder::FolderPreset preset);
  QCoro::Task<> deleteTask(folder::FolderPreset preset);

  QLabel* criteria_;
  QLabel* exclude_;
  QLabel* include_;
  QLabel* flags_;
  QPushButton* edit_;
  QPushButton* reset_;
  QTableWidget* table_;
  QLabel* emptyNote_;
  QPushButton* rename_;
  QPushButton* delete_;
  QPushButton* use_;
  std::vector<folder::FolderPreset> presets_;
  QPointer<folder::FolderRulesSheet> rulesSheet_;
  platform::NotificationTokens observers;
};

}  // namespace tarvel::settings
