// For tests that change the process's editor metrics: the metrics are put
// back when the test ends, so that the tests after it see the usual ones;
// and the change is announced as the settings announce it.
#pragma once

#include <QString>

#include "app/platform/notifier.h"
#include "app/views/editor_metrics.h"

namespace tarvel::views::testing {

class KeptEditorMetrics {
 public:
  KeptEditorMetrics() : kept_(EditorMetrics::current()) {}
  ~KeptEditorMetrics() { EditorMetrics::replaceCurrent(kept_); }
  KeptEditorMetrics(const KeptEditorMetrics&) = delete;
  KeptEditorMetrics& operator=(const KeptEditorMetrics&) = delete;

  // The metrics before the test changed them.
  const EditorMetrics& kept() const noexcept { return kept_; }

 private:
  EditorMetrics kept_;
};

// Tells the windows that the editor text settings changed.
inline void announceEditorTextChange() {
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::editorTextSettingsDidChange));
}

}  // namespace tarvel::views::testing
