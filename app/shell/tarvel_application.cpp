#include "app/shell/tarvel_application.h"

#include <QIcon>

#include "app/shell/app_delegate.h"

namespace tarvel::shell {

TarvelApplication::TarvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("TarvelCompare"));
  setApplicationDisplayName(QStringLiteral("Tarvel Compare"));
  setApplicationVersion(QStringLiteral(TARVEL_VERSION));
  setDesktopFileName(QStringLiteral("tarvelcompare"));
  // The application keeps running with no window open: a second launch or
  // the command-line tool brings it back.
  setQuitOnLastWindowClosed(false);
  // The desktop's icon theme first (installed with the application), else
  // the copy built into the program.
  setWindowIcon(QIcon::fromTheme(QStringLiteral("tarvelcompare"),
                                 QIcon(QStringLiteral(":/icons/tarvelcompare.svg"))));
}

void TarvelApplication::terminate() {
  if (delegate_)
    delegate_->terminate();
  else
    quit();
}

}  // namespace tarvel::shell
