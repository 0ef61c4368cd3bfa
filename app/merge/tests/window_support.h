// Helpers for the merge window's tests: a window over real files, shown
// offscreen; its commands through the router; its sheets found and answered
// by button text; beeps counted; and the standard three-way inputs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "app/merge/merge_model.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "app/merge/tests/support.h"
#include "app/models/merge/merge_output_state.h"
#include "app/platform/file_names.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/platform/testing/window_test_support.h"
#include "app/shell/command_router.h"

namespace tarvel::merge::testing {

using platform::testing::BeepCounter;

// Thirty lines "line i" in the base. Left and right both change lines 3, 15
// and 25 differently (three conflicts); left alone changes line 10, right
// alone line 20. Regions: 0 unchanged, 1 conflict, 2 unchanged, 3 left
// change, 4 unchanged, 5 conflict, 6 unchanged, 7 right change, 8
// unchanged, 9 conflict, 10 unchanged.
struct Inputs {
  std::string base, left, right;
};
inline Inputs threeConflicts(const std::string& eol = "\n") {
  Inputs in;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    in.base += "line " + n + eol;
    const bool conflict = i == 3 || i == 15 || i == 25;
    in.left += (conflict ? "left " + n : i == 10 ? "LEFT " + n : "line " + n) + eol;
    in.right += (conflict ? "right " + n : i == 20 ? "RIGHT " + n : "line " + n) + eol;
  }
  return in;
}

class MergeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  }
  void TearDown() override {
    if (window_) {
      // Close without questions: the test is over.
      for (QDialog* sheet : platform::sheets(window_.data())) sheet->reject();
      spinFor(std::chrono::milliseconds(1));
      delete window_.data();
    }
    spinFor(std::chrono::milliseconds(1));
  }

  // Writes the inputs and opens their merge into `output` (a name in the
  // test folder; none for no output).
  MergeWindow& open(const Inputs& in, std::optional<std::string> output = "out.txt",
                    std::optional<QSize> size = std::nullopt) {
    left_ = dir_.file("left.txt", in.left);
    base_ = dir_.file("base.txt", in.base);
    right_ = dir_.file("right.txt", in.right);
    if (output) output_ = dir_.path(*output);
    return openPaths(left_, base_, right_,
                     output ? std::optional<std::string>(output_) : std::nullopt, size);
  }

  MergeWindow& openPaths(const std::string& left, const std::string& base, const std::string& right,
                         std::optional<std::string> output,
                         std::optional<QSize> size = std::nullopt) {
    auto loaded = loadNow(left, base, right, std::move(output));
    EXPECT_TRUE(loaded.has_value());
    model_ = *loaded;
    window_ = new MergeWindow(model_);
    if (size) window_->resize(*size);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    if (controller().output()) {
      EXPECT_TRUE(spinUntil([&] { return controller().output()->hasFocus(); }));
    }
    spinFor(std::chrono::milliseconds(1));
    return *window_;
  }

  MergeViewController& controller() { return *window_->content(); }
  MergeOutputView& outputView() { return *controller().output(); }
  MergeColumnView& column(models::MergeColumn c) { return *controller().column(c); }
  const models::ConflictTracker& tracker() { return controller().state()->tracker(); }
  std::u16string outputText() { return controller().outputText().text(); }
  std::optional<models::MergeResolution> resolution(std::int64_t region) {
    return tracker().regions()[static_cast<std::size_t>(region)].resolution;
  }

  bool perform(const char* action) {
    return shell::CommandRouter::perform(window_.data(),
                                         shell::Command{QString::fromLatin1(action), 0});
  }
  // The menu item's title as the router finds it; none keeps the table's.
  std::optional<QString> title(const char* action) {
    return shell::CommandRouter::state(window_.data(),
                                       shell::Command{QString::fromLatin1(action), 0})
        .title;
  }
  bool enabled(const char* action) {
    return shell::CommandRouter::state(window_.data(),
                                       shell::Command{QString::fromLatin1(action), 0})
        .enabled;
  }

  // The message box showing on the window, once there is one.
  QMessageBox* waitForAlert() {
    QMessageBox* found = nullptr;
    spinUntil(
        [&] {
          for (QDialog* sheet : platform::sheets(window_.data())) {
            if (auto* box = qobject_cast<QMessageBox*>(sheet); box && box->isVisible()) {
              found = box;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(10));
    return found;
  }
  // Clicks the alert's button with that text; false when there is none.
  static bool click(QMessageBox* box, const QString& text) {
    return platform::testing::clickButton(box, text);
  }
  bool answer(const QString& text) {
    QMessageBox* box = waitForAlert();
    EXPECT_NE(box, nullptr);
    return click(box, text);
  }
  // Waits until no sheet is left on the window.
  bool waitNoSheet() {
    return spinUntil([&] { return !window_ || !platform::hasSheet(window_.data()); },
                     std::chrono::seconds(10));
  }

  // The save panel, once it shows.
  QFileDialog* waitForPanel() {
    QFileDialog* panel = nullptr;
    spinUntil(
        [&] {
          panel = window_->findChild<QFileDialog*>(QStringLiteral("mergeSavePanel"));
          return panel && panel->isVisible();
        },
        std::chrono::seconds(10));
    return panel;
  }
  // Types `path` into the panel's name field, as a user does, and
  // confirms it.
  static void choose(QFileDialog* panel, const std::string& path) {
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(platform::pathFromBytes(QByteArray::fromStdString(path)));
    QMetaObject::invokeMethod(panel, "accept");
  }

  // Awaits one of the window's coroutines.
  template <class T>
  T run(QCoro::Task<T> task) {
    std::optional<T> out;
    QCoro::Task<> wrapper = collect(std::move(task), out);
    if (!spinUntil([&] { return out.has_value(); }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return *out;
  }

  TempDir dir_;
  std::string left_, base_, right_, output_;
  std::shared_ptr<MergeModel> model_;
  QPointer<MergeWindow> window_;

 private:
  template <class T>
  static QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T>& out) {
    T value = co_await task;
    out.emplace(std::move(value));
  }
};

}  // namespace tarvel::merge::testing
