// The settings window: one window for the application's stored preferences,
// its pages shown one at a time under a toolbar of tabs ("通用", "文本",
// "文件夹", "命令行"). The window is sized to the selected page, its top-left
// corner staying where it is; closing only hides it, so each page keeps its
// state until the application quits.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/window_kinds.h"

class QAction;
class QActionGroup;

namespace tarvel::settings {

class CommandLineSettingsPage;

enum class SettingsTab { general = 0, text = 1, folder = 2, commandLine = 3 };

class SettingsWindow final : public QMainWindow, public shell::SettingsWindowHandle {
  Q_OBJECT

 public:
  // The pages a window gets; a missing one leaves its tab out (window tests
  // build only the pages they need).
  struct Pages {
    QWidget* general = nullptr;
    QWidget* text = nullptr;
    QWidget* folder = nullptr;
    CommandLineSettingsPage* commandLine = nullptr;
  };

  // Every page of the application.
  SettingsWindow();
  explicit SettingsWindow(Pages pages);
  ~SettingsWindow() override;

  // Brings the window forward, switching to `tab` first unless a sheet is on
  // the window.
  void show(std::optional<SettingsTab> tab);
  // Switches to the command-line tab and starts installing the tool; beeps
  // while a sheet is on the window.
  void installCommandLineTool();

  // The page of the selected tab.
  QWidget* selectedPage() const;
  std::optional<SettingsTab> selectedTab() const;
  // Resizes the window to the selected page (top-left corner kept). Pages
  // call it after their content changed height.
  void fitWindowToPage();
  // Whether `page` is the selected page of a visible settings window.
  static bool isShownPage(const QWidget* page);
  static SettingsWindow* of(const QWidget* page);

  // shell::SettingsWindowHandle.
  void showSettings(std::optional<int> tab) override;
  void installTool() override { installCommandLineTool(); }
  QWidget* settingsWidget() override { return this; }

 private:
  void select(SettingsTab tab);

  struct Tab {
    SettingsTab tab;
    QWidget* page;
    QAction* action;
  };
  std::vector<Tab> tabs_;
  QActionGroup* group_ = nullptr;
  CommandLineSettingsPage* commandLine_ = nullptr;
};

// The settings window the application delegate makes on first use.
std::unique_ptr<shell::SettingsWindowHandle> makeSettingsWindow();

}  // namespace tarvel::settings
