// How the application opens a folder comparison: the window for two
// folders, made at once (it scans once shown), and the router hook through
// which the outline opens item pairs in windows of their own.
#pragma once

#include <QString>
#include <expected>
#include <optional>

#include "app/models/sessions/session_descriptor.h"
#include "app/shell/error_texts.h"
#include "app/shell/window_kinds.h"

namespace tarvel::shell {
class AppDelegate;
class ComparisonWindow;
}  // namespace tarvel::shell

namespace tarvel::folder {

class FolderCompareWindow;

// The window of two folders with the given options (a session's filter is
// applied when one is given); the engine's error when a side is no folder.
std::expected<FolderCompareWindow*, shell::ErrorValue> makeFolderWindow(
    const QString& left, const QString& right, const api::FolderOptions& options,
    const std::optional<models::SessionDescriptor>& session);

// Makes the folder window, hands it to the delegate to register and show
// (`origin` as the router passes it), and connects its outline to the
// router: an item pair opens through delegate.open(left, right, false,
// none, window). `parent`: the window the folders were opened from.
std::expected<FolderCompareWindow*, shell::ErrorValue> openFolderComparison(
    shell::AppDelegate& delegate, const QString& left, const QString& right,
    std::optional<bool> origin, const std::optional<models::SessionDescriptor>& session,
    shell::ComparisonWindow* parent);

// The folder kind for the delegate's window kinds. Its windows open item
// pairs through the application's delegate (the command router's
// application responder).
shell::FolderWindowKind folderWindowKind();

}  // namespace tarvel::folder
