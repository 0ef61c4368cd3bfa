// Test doubles for opening comparisons: window kinds whose loaders record
// their calls and make plain comparison windows (or fail as told), stores in
// a temporary folder, a desktop that records what it was asked to reveal,
// and helpers to find and answer the panels and alerts the delegate shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <map>

#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/platform/desktop.h"
#include "app/platform/one_shot.h"
#include "app/platform/settings.h"
#include "app/shell/app_delegate.h"
#include "app/shell/comparison_window.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::shell::testing {

using models::ComparisonKind;

// Runs the event loop until `until` holds, for at most ten seconds.
inline bool spin(const std::function<bool()>& until) {
  QElapsedTimer clock;
  clock.start();
  while (!until()) {
    if (clock.elapsed() > 10'000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// A few turns of the event loop: work posted "after the present event" runs.
inline void settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class FakeWindow : public ComparisonWindow {
 public:
  FakeWindow(ComparisonKind kind, QString left, QString right)
      : kind(kind), left(std::move(left)), right(std::move(right)) {
    setWindowTitle(this->left + " | " + this->right);
    session = models::SessionDescriptor(kind, this->left.toStdString(), this->right.toStdString());
  }
  std::optional<models::SessionDescriptor> sessionDescriptor() const override { return session; }

  ComparisonKind kind;
  QString left;
  QString right;
  // What the window answers as its session; tests change it.
  std::optional<models::SessionDescriptor> session;
  std::vector<models::SessionDescriptor> applied;
  bool syncRequested = false;
};

struct LoadCall {
  ComparisonKind kind;
  QString left;
  QString right;
  std::optional<models::SessionDescriptor> session;
  QString base;  // merges
  std::optional<QString> output;
};

// What the fake loaders saw and how they answer. One set for the test
// program: function-pointer loaders cannot carry state of their own.
struct FakeLoads {
  static inline std::vector<LoadCall> calls;
  // A loader whose left path is a key here waits for that gate.
  static inline std::map<QString, platform::OneShot<bool>> gates;
  static inline std::vector<FakeWindow*> made;
  static void reset() {
    calls.clear();
    gates.clear();
    made.clear();
  }
};

// Fails with "not found" for a left path ending in "unreadable".
template <ComparisonKind K>
QCoro::Task<LoadedWindow> fakeLoad(QString left, QString right,
                                   std::optional<models::SessionDescriptor> session) {
  FakeLoads::calls.push_back({K, left, right, session, {}, {}});
  if (auto gate = FakeLoads::gates.find(left); gate != FakeLoads::gates.end()) {
    platform::OneShot<bool> waiting = gate->second;
    co_await waiting;
  }
  if (left.endsWith(u"unreadable")) {
    co_return LoadedWindow::failed(
        api::EngineError{api::EngineError::Io{left.toStdString(), "gone", true, false}});
  }
  auto* window = new FakeWindow(K, left, right);
  FakeLoads::made.push_back(window);
  co_return LoadedWindow{window, std::nullopt};
}

template <ComparisonKind K>
void fakeApply(ComparisonWindow& window, const models::SessionDescriptor& session) {
  if (auto* fake = dynamic_cast<FakeWindow*>(&window); fake && fake->kind == K)
    fake->applied.push_back(session);
}

inline std::expected<ComparisonWindow*, ErrorValue> fakeFolder(
    QString left, QString right, std::optional<models::SessionDescriptor> session) {
  FakeLoads::calls.push_back({ComparisonKind::folder, left, right, session, {}, {}});
  if (left.endsWith(u"unreadable"))
    return std::unexpected(ErrorValue(api::EngineError{api::EngineError::NotScanned{}}));
  auto* window = new FakeWindow(ComparisonKind::folder, left, right);
  if (session && session->folder) window->session->folder = session->folder;
  FakeLoads::made.push_back(window);
  return window;
}

inline void fakeSync(ComparisonWindow& window) {
  if (auto* fake = dynamic_cast<FakeWindow*>(&window)) fake->syncRequested = true;
}

inline QCoro::Task<LoadedWindow> fakeMerge(QString left, QString right, QString base,
                                           std::optional<QString> output) {
  FakeLoads::calls.push_back({ComparisonKind::merge, left, right, std::nullopt, base, output});
  auto* window = new FakeWindow(ComparisonKind::merge, left, right);
  window->session.reset();  // merges have no session
  FakeLoads::made.push_back(window);
  co_return LoadedWindow{window, std::nullopt};
}

inline ComparisonWindow* fakeBlank() {
  auto* window = new FakeWindow(ComparisonKind::text, {}, {});
  window->session.reset();
  return window;
}

inline WindowKinds fakeKinds() {
  WindowKinds kinds;
  kinds.text = {&fakeLoad<ComparisonKind::text>, &fakeApply<ComparisonKind::text>};
  kinds.table = {&fakeLoad<ComparisonKind::table>, &fakeApply<ComparisonKind::table>};
  kinds.hex = {&fakeLoad<ComparisonKind::hex>, &fakeApply<ComparisonKind::hex>};
  kinds.image = {&fakeLoad<ComparisonKind::image>, &fakeApply<ComparisonKind::image>};
  kinds.folder = {&fakeFolder, &fakeSync, nullptr};
  kinds.merge = {&fakeMerge};
  kinds.blankText = &fakeBlank;
  return kinds;
}

class RecordingDesktop : public platform::Desktop {
 public:
  explicit RecordingDesktop(std::vector<QStringList>* revealed) : revealed_(revealed) {}
  void openUrl(const QUrl&) override {}
  void reveal(const QStringList& paths) override { revealed_->push_back(paths); }

 private:
  std::vector<QStringList>* revealed_;
};

// Visible dialogs of the given type, newest last.
template <class T>
std::vector<T*> shown() {
  std::vector<T*> found;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) found.push_back(t);
  return found;
}

// Waits for exactly one shown dialog of that type and answers it.
template <class T>
T* waitForOne() {
  T* found = nullptr;
  spin([&] {
    const auto all = shown<T>();
    found = all.size() == 1 ? all.front() : nullptr;
    return found != nullptr;
  });
  return found;
}

// Waits for the one shown panel with that title.
inline QFileDialog* waitForPanel(const QString& title) {
  QFileDialog* found = nullptr;
  spin([&] {
    const auto all = shown<QFileDialog>();
    found = all.size() == 1 && all.front()->windowTitle() == title ? all.front() : nullptr;
    return found != nullptr;
  });
  return found;
}

// Clicks the message box's button with that text.
inline void click(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == text) {
      button->click();
      return;
    }
  ADD_FAILURE() << "no button " << text.toStdString();
}

inline QString informativeText(QMessageBox* box) { return box->informativeText(); }

// Accepts a file panel with the given names typed into its name field
// (several are quoted, as the panel lists a multiple selection). Relative
// names are taken in the panel's folder.
inline void choose(QFileDialog* panel, const QStringList& paths) {
  QString typed = paths.value(0);
  if (paths.size() > 1) {
    QStringList quoted;
    for (const QString& p : paths) quoted << '"' + p + '"';
    typed = quoted.join(u' ');
  }
  panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
  QMetaObject::invokeMethod(panel, "accept");
}

class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    FakeLoads::reset();
    platform::Desktop::install(std::make_unique<RecordingDesktop>(&revealed));
    platform::settingsStore().removeValue("RecentComparisons");
    platform::settingsStore().removeValue("openImagesAsImages");
    platform::settingsStore().removeValue("openTablesAsTables");
    delegate = std::make_unique<AppDelegate>(LaunchArguments{});
    delegate->quitApplication = [] {};
    delegate->setWindowKinds(fakeKinds());
    delegate->setStores(std::make_unique<models::SessionStore>(file("sessions.json").toStdString(),
                                                               api::defaultFolderOptions()),
                        std::make_unique<models::RecentComparisons>(platform::settingsStore()));
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->close();
    settle();
    for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
    delegate.reset();
    settle();
    platform::Desktop::install(nullptr);
  }

  QString file(const QString& name) const { return folder.filePath(name); }
  QString write(const QString& name, const std::string& content = "x\n") const {
    std::ofstream(file(name).toStdString()) << content;
    return file(name);
  }
  QString makeFolder(const QString& name) const {
    QDir(folder.path()).mkpath(name);
    return file(name);
  }
  std::vector<models::RecentComparison> recents() const {
    return delegate->recentComparisons().list().items();
  }
  const models::SessionCollection& sessions() const {
    return delegate->sessionStore().collection();
  }
  std::vector<FakeWindow*> registered() const {
    std::vector<FakeWindow*> out;
    for (const auto& w : delegate->sessions())
      if (auto* fake = dynamic_cast<FakeWindow*>(w.data())) out.push_back(fake);
    return out;
  }
  bool homeShown() const { return delegate->homeWindow() && delegate->homeWindow()->isVisible(); }

  QTemporaryDir folder;
  std::vector<QStringList> revealed;
  std::unique_ptr<AppDelegate> delegate;
};

}  // namespace tarvel::shell::testing
