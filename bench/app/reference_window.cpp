// The smallest Qt Widgets program that shows what the start window shows
// (a main window with eight menus and a label): the floor that the
// application's start-up time and memory are measured against.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Reference Window"));
  for (const char* title :
       {"Reference", "File", "Edit", "View", "Actions", "Go", "Window", "Help"}) {
    QMenu* menu = window.menuBar()->addMenu(QString::fromUtf8(title));
    menu->addAction(QStringLiteral("Item"));
  }
  window.setCentralWidget(new QLabel(QStringLiteral("Reference Window")));
  window.resize(640, 420);
  window.show();
  return app.exec();
}
