// The settings window's general page ("通用"): the look (follow the system,
// light, dark), which window two table files and two images open in,
// automatic refresh, and whether the file-manager menu is installed. Every
// control stores its setting at once; every refresh reads all of them again,
// so changes made elsewhere show the next time the page refreshes.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "app/platform/notifier.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace tarvel::settings {

class GeneralSettingsPage final : public QWidget {
 public:
  // Whether the file manager's context menu of the application is installed;
  // tests give their own.
  using MenuInstalledCheck = std::function<bool()>;

  explicit GeneralSettingsPage(MenuInstalledCheck menuInstalled = {});

  // Reads every setting into the controls.
  void refresh();

  QComboBox* appearance() const { return appearance_; }
  QCheckBox* autoRefresh() const { return autoRefresh_; }
  QCheckBox* tables() const { return tables_; }
  QCheckBox* images() const { return images_; }
  QLabel* fileManagerStatus() const { return fileManagerStatus_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void appearanceChanged(int index);

  MenuInstalledCheck menuInstalled_;
  QComboBox* appearance_;
  QCheckBox* autoRefresh_;
  QCheckBox* tables_;
  QCheckBox* images_;
  QLabel* fileManagerStatus_;
  // Set while refresh() shows the stored values.
  bool refreshing_ = false;
  platform::NotificationTokens observers;
};

// Whether one of the file-manager integrations this application installs is
// in place (for this user or for the whole system).
bool fileManagerMenuInstalled();

}  // namespace tarvel::settings
