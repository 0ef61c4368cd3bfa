// A text window over real files and the real engine, offscreen, for the
// tests of editing, saving and closing: opening a pair, reaching the panes
// and commands, the application's menu bar, counting beeps, and answering
// the sheets the window shows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/text/diff_pane_view.h"
#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/views/file_drop_view.h"

namespace tarvel::text::testing {

using platform::testing::BeepCounter;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The application's menu bar, with every language the window knows: the
// window's keys go through its items.
inline std::unique_ptr<shell::MainMenu> mainMenu() {
  std::vector<QString> languages;
  for (const api::SyntaxLanguage& language : TextCompareModel::knownLanguages()) {
    languages.push_back(QString::fromStdString(language.name));
  }
  return std::make_unique<shell::MainMenu>(std::move(languages));
}

class EditingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
  void TearDown() override {
    if (window_) {
      // Unsaved edits must not hold the window open at the end of a test.
      delete window_.data();
    }
    if (model_) settle(*model_);
    spinFor(std::chrono::milliseconds(1));
  }

  TextCompareWindow& open(const std::string& left, const std::string& right,
                          TextCompareModel::Environment environment = {},
                          api::TextRules rules = client::exactTextRules()) {
    auto opened = openNow(left, right, std::move(environment), std::move(rules));
    EXPECT_TRUE(opened.has_value()) << opened.error().errorDescription();
    model_ = *opened;
    window_ = new TextCompareWindow(model_);
    window_->resize(900, 500);
    window_->show();
    window_->activateWindow();
    QApplication::setActiveWindow(window_.data());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    EXPECT_TRUE(spinUntil([&] { return pane(api::Side::left)->hasFocus(); }));
    spinFor(std::chrono::milliseconds(1));
    return *window_;
  }
  TextCompareWindow& openPair(std::string_view left, std::string_view right,
                              TextCompareModel::Environment environment = {},
                              api::TextRules rules = client::exactTextRules()) {
    return open(dir_.file("l.txt", left), dir_.file("r.txt", right), std::move(environment),
                std::move(rules));
  }

  TextCompareViewController& controller() { return *window_->content(); }
  DiffPaneView* pane(api::Side side) { return controller().pane(side); }
  const models::TextBuffer& buffer(api::Side side) { return model_->document(side).buffer; }
  std::string text(api::Side side) { return buffer(side).joinedUTF8(); }
  void focus(api::Side side) {
    // A sheet that has just ended may have left no window active.
    window_->activateWindow();
    QApplication::setActiveWindow(window_.data());
    pane(side)->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(spinUntil([&] { return pane(side)->hasFocus(); }));
  }
  bool perform(const char* action, int tag = 0) {
    return shell::CommandRouter::perform(window_.data(),
                                         shell::Command{QString::fromLatin1(action), tag});
  }
  shell::CommandState state(const char* action, int tag = 0) {
    return shell::CommandRouter::state(window_.data(),
                                       shell::Command{QString::fromLatin1(action), tag});
  }
  // ASCII through key presses.
  void type(api::Side side, const QString& keys) { QTest::keyClicks(pane(side), keys); }
  // Any text as the input method commits it.
  void commit(api::Side side, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(pane(side), &event);
  }
  void key(api::Side side, Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(pane(side), k, modifiers);
  }

  // The sheet the window shows (waiting for it), or null.
  QDialog* sheet() {
    QDialog* found = nullptr;
    spinUntil([&] {
      const QList<QDialog*> all = platform::sheets(window_.data());
      found = all.isEmpty() ? nullptr : all.front();
      return found != nullptr && found->isVisible();
    });
    return found;
  }
  QMessageBox* alert() { return qobject_cast<QMessageBox*>(sheet()); }
  // Clicks the button titled `title` of the alert shown now.
  ::testing::AssertionResult answer(const QString& title) {
    QMessageBox* box = alert();
    if (!box) return ::testing::AssertionFailure() << "no alert is shown";
    if (!platform::testing::clickButton(box, title)) {
      return ::testing::AssertionFailure() << "the alert \"" << box->text().toStdString()
                                           << "\" has no button " << title.toStdString();
    }
    spinFor(std::chrono::milliseconds(1));
    return ::testing::AssertionSuccess();
  }
  bool noSheet() {
    return spinUntil([&] { return platform::sheets(window_.data()).isEmpty(); });
  }

  // Drags the files over the side's pane and drops them there, as a file
  // manager does.
  void drop(api::Side side, const std::vector<std::string>& paths) {
    views::FileDropView* target = controller().dropView(side);
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data.setUrls(urls);
    const QPoint inside = target->rect().center();
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
  }

  TempDir dir_;
  std::shared_ptr<TextCompareModel> model_;
  QPointer<TextCompareWindow> window_;
};

}  // namespace tarvel::text::testing
