// The application object. Its one rule of its own: a request to quit goes to
// the delegate, which stops running folder operations and reviews unsaved
// windows before the application ends.
#pragma once

#include <QApplication>

namespace tarvel::shell {

class AppDelegate;

class TarvelApplication : public QApplication {
  Q_OBJECT

 public:
  TarvelApplication(int& argc, char** argv);

  void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }

 public slots:
  // Quits through the delegate's quit decision; with no delegate, at once.
  void terminate();

 private:
  AppDelegate* delegate_ = nullptr;  // lives as long as the application
};

}  // namespace tarvel::shell
