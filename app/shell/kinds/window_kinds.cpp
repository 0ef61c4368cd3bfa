#include "app/shell/kinds/window_kinds.h"

#include <QFile>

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

ComparisonWindow* blankText() {
  return new text::TextCompareWindow(text::TextCompareModel::blank(text::storedDefaultTextRules()));
}

}  // namespace

WindowKinds allWindowKinds() {
  WindowKinds kinds;
  kinds.text = FileWindowKind{&loadText, &applyTextSession};
  kinds.blankText = &blankText;
  // Table, hex, image, folder and merge windows add their rows here.
  return kinds;
}

}  // namespace tarvel::shell
