// The window kinds the openers can make, as each window's library hands
// them to the application delegate: how a kind loads its model and builds
// its window for a pair of paths, and how a session's view settings are put
// on a shown window. The delegate does the rest the same way for every kind
// (registering, recording, alerts, the Home window).
//
// The functions are plain function pointers on purpose: a loader is a
// coroutine, and a coroutine lambda's captures die with the lambda object
// while the coroutine still runs. Loaders take their arguments by value.
//
// A kind whose window does not exist yet is left empty; the delegate then
// tells the user that this kind cannot be opened.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/sessions/session_descriptor.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/records.h"

namespace tarvel::shell {

class AppDelegate;
class ComparisonWindow;

// A loader's result: the kind's window, built but not shown (nobody owns it
// until the delegate presents it), or why it could not be made.
struct LoadedWindow {
  ComparisonWindow* window = nullptr;
  std::optional<ErrorValue> error;

  static LoadedWindow failed(ErrorValue error) { return LoadedWindow{nullptr, std::move(error)}; }
};

// Text, table, hex and image windows.
struct FileWindowKind {
  // Creates the kind's model from the two paths, with the model options of
  // `session` when given (its kind is this kind), else the kind's defaults,
  // and builds the window around it. Resumes on the main thread.
  using Load = QCoro::Task<LoadedWindow> (*)(QString left, QString right,
                                             std::optional<models::SessionDescriptor> session);
  // Puts the session's view settings on a shown window of this kind (a
  // window of another kind is left alone).
  using ApplySession = void (*)(ComparisonWindow& window, const models::SessionDescriptor& session);

  Load load = nullptr;
  ApplySession applySession = nullptr;

  explicit operator bool() const { return load != nullptr; }
};

// The folder window: made at once (its comparison scans afterwards).
struct FolderWindowKind {
  using Create = std::expected<ComparisonWindow*, ErrorValue> (*)(
      QString left, QString right, std::optional<models::SessionDescriptor> session);
  // Makes the window start a synchronisation once its first scan is done.
  using SyncAfterFirstScan = void (*)(ComparisonWindow& window);

  // The folder options the user stored as defaults (the engine's when
  // none are stored).
  using StoredDefaultOptions = api::FolderOptions (*)();

  Create create = nullptr;
  SyncAfterFirstScan syncAfterFirstScan = nullptr;
  StoredDefaultOptions storedDefaultOptions = nullptr;
  // Whether a folder operation runs in some window; and stopping them all
  // before quitting (asking first while one executes), false when the user
  // keeps them running.
  bool (*operationsRunning)() = nullptr;
  QCoro::Task<bool> (*stopOperations)() = nullptr;
  // The folder operation running in that window, as a test of whether it
  // still runs that outlives the window; empty when none runs.
  std::function<bool()> (*runningOperation)(const ComparisonWindow& window) = nullptr;

  explicit operator bool() const { return create != nullptr; }
};

// The merge window: left, right, base and an optional output file.
struct MergeWindowKind {
  using Load = QCoro::Task<LoadedWindow> (*)(QString left, QString right, QString base,
                                             std::optional<QString> output);
  Load load = nullptr;

  explicit operator bool() const { return load != nullptr; }
};

// The settings window as the delegate reaches it: made by the settings
// library on first use, kept by the delegate until the application quits.
class SettingsWindowHandle {
 public:
  virtual ~SettingsWindowHandle() = default;
  // Brings the window forward, switched to the tab of that index first
  // (0 general, 1 text, 2 folder, 3 command line) when one is given.
  virtual void showSettings(std::optional<int> tab) = 0;
  // Shows the command-line tab and starts installing the tool.
  virtual void installTool() = 0;
  virtual QWidget* settingsWidget() = 0;
};

struct WindowKinds {
  FileWindowKind text;
  FileWindowKind table;
  FileWindowKind hex;
  FileWindowKind image;
  FolderWindowKind folder;
  MergeWindowKind merge;
  // A text window on two empty, untitled sides.
  ComparisonWindow* (*blankText)() = nullptr;
  // The Home window, made once for the delegate (not shown); its commands
  // are the delegate's homeActions().
  QWidget* (*home)(AppDelegate& delegate) = nullptr;
  // The settings window.
  std::unique_ptr<SettingsWindowHandle> (*settings)() = nullptr;

  // The row of a file kind (text, table, hex, image); none for the others.
  const FileWindowKind* file(models::ComparisonKind kind) const;
  // Whether a window of that kind can be opened.
  bool has(models::ComparisonKind kind) const;
};

// The kind's name in messages: "文本对比", "文件夹对比", "三方合并",
// "表格对比", "十六进制对比", "图片对比".
QString kindTitle(models::ComparisonKind kind);

// Why a pair could not be opened as a kind that has no window yet.
ErrorValue unavailableKindError(models::ComparisonKind kind);

}  // namespace tarvel::shell
