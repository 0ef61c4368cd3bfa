// The application around a benchmark of whole windows: offscreen unless the
// environment names a platform, settings kept in memory, the application's
// style, and its menu bar, whose commands the windows bring up to date as
// they change.
#pragma once

#include <QApplication>
#include <memory>
#include <vector>

#include "app/models/settings/settings_store.h"
#include "app/platform/appearance.h"
#include "app/platform/settings.h"
#include "app/shell/main_menu.h"
#include "app/text/text_compare_model.h"

namespace tarvel::bench {

class WindowBenchApp {
 public:
  WindowBenchApp(int& argc, char** argv) : app_((offscreenUnlessNamed(), argc), argv) {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
    platform::captureSystemPalette();
    std::vector<QString> languages;
    for (const api::SyntaxLanguage& language : text::TextCompareModel::knownLanguages()) {
      languages.push_back(QString::fromStdString(language.name));
    }
    menu_ = std::make_unique<shell::MainMenu>(std::move(languages));
  }

 private:
  static void offscreenUnlessNamed() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  QApplication app_;
  std::unique_ptr<shell::MainMenu> menu_;
};

}  // namespace tarvel::bench
