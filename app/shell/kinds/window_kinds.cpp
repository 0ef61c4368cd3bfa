#include "app/shell/kinds/window_kinds.h"

#include <QFile>

#include "app/folder/folder_opener.h"
#include "app/hex-image/openers.h"
#include "app/home/home_kind.h"
#include "app/merge/merge_window.h"
#include "app/settings/settings_window.h"
#include "app/table/table_compare_window.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"

namespace tarvel::shell {
namespace {

// The text model takes no options from a session when it loads: the rules
// and the language are put on the shown window.
QCoro::Task<LoadedWindow> loadText(QString left, QString right,
                                   std::optional<models::SessionDescriptor> session) {
  (void)session;
  auto opening = text::TextCompareModel::open(QFile::encodeName(left).toStdString(),
                                              QFile::encodeName(right).toStdString(),
                                              text::storedDefaultTextRules());
  client::Outcome<text::OpenedComparison> opened = co_await opening;
  if (!opened) co_return LoadedWindow::failed(ErrorValue(opened.error()));
  co_return LoadedWindow{new text::TextCompareWindow(std::move(opened->model)), std::nullopt};
}

void applyTextSession(ComparisonWindow& window, const models::SessionDescriptor& session) {
  if (auto* textWindow = dynamic_cast<text::TextCompareWindow*>(&window))
    textWindow->content()->apply(session);
}

QCoro::Task<LoadedWindow> loadTable(QString left, QString right,
                                    std::optional<models::SessionDescriptor> session) {
  auto loading = table::loadTableWindow(std::move(left), std::move(right), std::move(session));
  table::LoadedTableWindow loaded = co_await loading;
  if (!loaded.window) co_return LoadedWindow::failed(ErrorValue(*loaded.error));
  co_return LoadedWindow{loaded.window, std::nullopt};
}

QCoro::Task<LoadedWindow> loadMerge(QString left, QString right, QString base,
                                    std::optional<QString> output) {
  auto loading =
      merge::loadMergeWindow(std::move(left), std::move(right), std::move(base), std::move(output));
  client::Outcome<merge::LoadedMergeWindow> loaded = co_await loading;
  if (!loaded) co_return LoadedWindow::failed(ErrorValue(loaded.error()));
  co_return LoadedWindow{loaded->window, std::nullopt};
}

ComparisonWindow* blankText() {
  return new text::TextCompareWindow(text::TextCompareModel::blank(text::storedDefaultTextRules()));
}

}  // namespace

WindowKinds allWindowKinds() {
  WindowKinds kinds;
  kinds.text = FileWindowKind{&loadText, &applyTextSession};
  kinds.blankText = &blankText;
  kinds.table = FileWindowKind{&loadTable, &table::applyTableSession};
  kinds.hex = FileWindowKind{&heximage::loadHexWindow, &heximage::applyHexSession};
  kinds.image = FileWindowKind{&heximage::loadImageWindow, &heximage::applyImageSession};
  kinds.folder = folder::folderWindowKind();
  kinds.merge = MergeWindowKind{&loadMerge};
  kinds.home = &home::makeHomeWindow;
  kinds.settings = &settings::makeSettingsWindow;
  return kinds;
}

}  // namespace tarvel::shell
