// Opening the text window's pair as a table or hex comparison. The new
// window is a separate comparison made by the application delegate's
// opener; this window stays as it is, unsaved edits included (the other
// kinds read the files from disk). A failure is told by the opener's alert
// and leaves this window alone.
#include <QFile>

#include "app/platform/beep.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/platform/file_names.h"

namespace tarvel::text {

void TextCompareViewController::openAsOtherKind(models::ComparisonKind kind) {
  const std::optional<std::string>& left = model_->document(Side::left).url;
  const std::optional<std::string>& right = model_->document(Side::right).url;
  if (!left || !right) {
    platform::beep();
    return;
  }
  auto* delegate = dynamic_cast<shell::AppDelegate*>(shell::CommandRouter::applicationResponder());
  if (!delegate) {
    platform::beep();
    return;
  }
  // The new window belongs to the window this one was opened from; the
  // opener leaves it unrecorded when that parent is not recorded.
  shell::ComparisonWindow* parent = nullptr;
  if (auto* owner = dynamic_cast<TextCompareWindow*>(window())) parent = owner->parentSession;
  delegate->startFileOpener(kind, platform::pathFromBytes(left->c_str()),
                            platform::pathFromBytes(right->c_str()), std::optional<bool>(false),
                            std::nullopt, parent);
}

}  // namespace tarvel::text
