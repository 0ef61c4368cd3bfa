/*
 * Builds folder comparison windows and offers them to the shell as a table of functions. Both
 * createForKind(), reached through the table, and openFolderComparison() go through
 * makeFolderWindow(), which settles the options, creates the model and puts a window around it,
 * and then connectPairs(), which lets the outline open item pairs. openFolderComparison() also
 * presents the window; createForKind() hands it back unpresented.
 */
#include "app/folder/folder_opener.h"

#include <QFile>
#include <QPointer>

#include "app/folder/folder_compare_window.h"
#include "app/folder/folder_stored_options.h"
#include "app/folder/operations/folder_operations.h"
#include "app/folder/operations/operation_runner.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "engine-interface/api/folder_comparison.h"
#include "app/platform/file_names.h"

namespace tarvel::folder {

namespace {

void connectPairs(FolderCompareWindow* window, shell::AppDelegate* delegate) {
  // Weak pointers, as the stored callback keeps neither object alive: once either is gone, a
  // request to open a pair does nothing.
  QPointer<FolderCompareWindow> guard(window);
  QPointer<shell::AppDelegate> router(delegate);
  window->content()->openPair = [guard, router](const QString& left, const QString& right) {
    if (!guard || !router) return;
    router->open(left, right, false, std::nullopt, guard.data());
  };
}

std::expected<shell::ComparisonWindow*, shell::ErrorValue> createForKind(
    QString left, QString right, std::optional<models::SessionDescriptor> session) {
  auto window = makeFolderWindow(left, right, StoredFolderOptions::loadDefault(), session);
  if (!window) return std::unexpected(std::move(window.error()));
  // Item pairs go through the application's delegate, the responder the
  // command router ends with.
  if (auto* delegate =
          dynamic_cast<shell::AppDelegate*>(shell::CommandRouter::applicationResponder()))
    connectPairs(*window, delegate);
  // Without an AppDelegate as responder the window is still returned, but openPair is not set
  // here.
  return *window;
}

// An empty function means that nothing is running, or that this is no folder window.
std::function<bool()> runningOperation(const shell::ComparisonWindow& window) {
  const auto* folder = dynamic_cast<const FolderCompareWindow*>(&window);
  if (!folder) return {};
  std::shared_ptr<ops::OperationRunner> runner = ops::OperationRunner::current(folder->content());
  if (!runner || runner->isEnded()) return {};
  // The runner is captured by shared pointer, so the question can still be asked after the window
  // has gone.
  return [runner] { return !runner->isEnded(); };
}

}  // namespace

std::expected<FolderCompareWindow*, shell::ErrorValue> makeFolderWindow(
    const QString& left, const QString& right, const api::FolderOptions& options,
    const std::optional<models::SessionDescriptor>& session) {
  // A saved session brings its own folder options and view filter.
  const bool fromSession = session && session->folder;
  // A session's options replace the passed ones whole; the two aren't merged.
  api::FolderOptions chosen = options;
  if (fromSession) {
    chosen = session->folder->options();
    // Rules criteria: the stored rules less the patterns the engine
    // refuses, which the opener names, rather than a scan that fails.
    const models::CriteriaMirror& criteria = session->folder->criteria;
    if (criteria.kind == models::CriteriaMirror::Kind::rules && criteria.rules)
      chosen.criteria = api::Criteria::rules(models::usableRules(*criteria.rules).rules);
  }
  auto model = FolderCompareModel::create(platform::pathBytes(left).toStdString(),
                                          platform::pathBytes(right).toStdString(), chosen);
  if (!model) return std::unexpected(shell::ErrorValue(client::CallError(model.error())));
  // Set before the window exists, so the window is built on a model that already has the session's
  // filter.
  if (fromSession) (*model)->setFilter(session->folder->displayFilter());
  return new FolderCompareWindow(std::move(*model));
}

std::expected<FolderCompareWindow*, shell::ErrorValue> openFolderComparison(
    shell::AppDelegate& delegate, const QString& left, const QString& right,
    std::optional<bool> origin, const std::optional<models::SessionDescriptor>& session,
    shell::ComparisonWindow* parent) {
  // The hook may be unset; the engine's defaults then stand in for the stored ones.
  const api::FolderOptions options = delegate.windowKinds().folder.storedDefaultOptions
                                         ? delegate.windowKinds().folder.storedDefaultOptions()
                                         : api::defaultFolderOptions();
  auto window = makeFolderWindow(left, right, options, session);
  if (!window) return window;
  (*window)->parentSession = parent;
  // Connected before present(), so the outline can open pairs from the moment the window shows.
  connectPairs(*window, &delegate);
  delegate.present(*window, origin);
  return window;
}

shell::FolderWindowKind folderWindowKind() {
  shell::FolderWindowKind kind;
  kind.create = &createForKind;
  kind.operationsRunning = &ops::FolderOperations::anyRunning;
  kind.stopOperations = &ops::FolderOperations::stopAll;
  kind.syncAfterFirstScan = &ops::FolderOperations::syncAfterFirstScan;
  kind.runningOperation = &runningOperation;
  kind.storedDefaultOptions = [] { return StoredFolderOptions::loadDefault(); };
  return kind;
}

}  // namespace tarvel::folder
