// Saving a text window's side whose file another program changed, the
// window noticing such changes, and the merge window saving its output over
// such a file, on three texts of source-like lines: a typical source file
// (about 50 KB), a few megabytes (4 MB) and a large file (50 MB); the text
// window's right side is a copy with a change every 500 lines, the merge's
// sides change other lines of it (its output starts as a copy of it). The
// window has the application's menu bar with the application's own
// responder behind it, revalidated every 16 ms as the events of a pointer
// or a screen reader make it, and automatic refresh on, as the application
// starts. Each step is timed from its action to the state it leads to, with
// the longest stretch the main thread spent away from its loop ("stall")
// and the main thread's CPU time in it ("cpu", which a busy machine does not
// inflate):
//
//   watch, edited      another program rewrites the left file, edited in the
//                      window: until the notice "…已在磁盘上被其他程序修改。"
//                      shows (the watch, its settling delay, the disk check)
//   save               Save (as Ctrl+S sends it) until its alert shows
//   覆盖               the alert's overwrite until the side is saved, and on
//                      for 2.5 s (the watch sees the window's own write)
//   取消               the alert's cancel until it is gone, edits kept
//   保留我的修改       the notice's keep until it is gone
//   重新载入           the notice's reload until its question shows, and its
//                      answer until the side holds the file's new text
//   watch, unedited    another program rewrites the right file, unedited:
//                      until the side holds its new text (reloaded without
//                      asking)
//   merge save         another program changed the merge's output file:
//                      Save until its alert shows
//   merge 覆盖/取消    the alert's answers, until the output is saved or the
//                      alert is gone
//
// The saved bytes are checked (the text window's exactly; the merge's
// replaced the other program's).
// Goal: no stall over 50 ms. Offscreen unless QT_QPA_PLATFORM names a
// platform; on X with the accessibility bridge on and off (its first line
// says which):
//
//   text_save_alert_bench [megabytes of each pair, default 0.05 4 50]
//   accessibility.py [--off] [--listen] text_save_alert_bench [megabytes...]
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/merge/merge_model.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/platform/settings.h"
#include "app/platform/sheet.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_settings.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/views/external_change_notice.h"
#include "bench/app/application_windows.h"
#include "bench/app/frame_timing.h"
#include "bench/app/window_bench_app.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/functions.h"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;
using api::Side;
using bench::spinUntil;
using text::TextCompareModel;
using text::TextCompareViewController;
using text::TextCompareWindow;

// One of its own per process: two runs at once must not change each
// other's files.
fs::path folder() {
  const fs::path path = fs::temp_directory_path() /
                        ("tarvel-text-save-alert-bench-" + std::to_string(::getpid()));
  fs::create_directories(path);
  return path;
}

std::string codeLine(long i) {
  return "    value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ", \"item " +
         std::to_string(i) + "\");  // row " + std::to_string(i % 13);
}

struct Pair {
  std::string left;
  std::string right;
  long lines = 0;
  double megabytes = 0;
};

// The left side's text of `lines` lines, `firstLinePrefix` before the first.
std::string leftText(long lines, const std::string& firstLinePrefix) {
  std::string out;
  for (long i = 0; i < lines; ++i) {
    if (i == 0) out += firstLinePrefix;
    out += codeLine(i);
    out += '\n';
  }
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Pair makePair(double megabytes) {
  Pair p;
  const std::string tag = std::to_string(static_cast<long>(megabytes * 1000));
  p.left = (folder() / ("left-" + tag + ".txt")).string();
  p.right = (folder() / ("right-" + tag + ".txt")).string();
  p.lines = std::max(1L, static_cast<long>(megabytes * 1e6 / 58));
  const std::string left = leftText(p.lines, {});
  writeFile(p.left, left);
  std::string right;
  for (long i = 0; i < p.lines; ++i) {
    right += i % 500 == 7 ? "    changed_" + std::to_string(i) + " = other();" : codeLine(i);
    right += '\n';
  }
  writeFile(p.right, right);
  p.megabytes = static_cast<double>(left.size()) / 1e6;
  return p;
}

// The window's showing alert, once it is on screen.
QMessageBox* shownAlert(QWidget* window) {
  const QList<QDialog*> sheets = platform::sheets(window);
  if (sheets.isEmpty()) return nullptr;
  auto* box = qobject_cast<QMessageBox*>(sheets.front());
  return box != nullptr && box->isVisible() ? box : nullptr;
}

QAbstractButton* buttonOf(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

using Step = bench::TimedStep;

// Times `action` until `done` holds, then (with `settleMs`) on for that long.
Step timed(const std::string& name, const std::function<void()>& action,
           const std::function<bool()>& done, int settleMs = 0) {
  return bench::timeStep(name, action, done, 120'000, settleMs);
}

class Run {
 public:
  Run(const Pair& pair, std::unique_ptr<TextCompareWindow> window)
      : pair_(pair), window_(std::move(window)), c_(window_->content()) {}

  std::vector<Step> steps;

  bool idle() const {
    const TextCompareModel& m = *c_->model();
    return !m.anyLoading() && m.savesInFlight() == 0 && !m.diffRunning() && !m.diffPending();
  }
  bool dirty(Side side) const { return c_->model()->document(side).changes.isDirty(); }
  bool noticeShown() const { return c_->externalNotice()->isVisible(); }

  // Types a character at the start of the left side's first line.
  void edit(char ch) {
    text::DiffPaneView* pane = c_->pane(Side::left);
    pane->setFocus(Qt::OtherFocusReason);
    pane->moveCaret(models::TextPosition{0, 0}, false);
    const QString text(QChar::fromLatin1(ch));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, text);
    QApplication::sendEvent(pane, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, text);
    QApplication::sendEvent(pane, &release);
    spinUntil([&] { return idle() && dirty(Side::left); }, 120'000);
  }

  // Another program rewrites the left file, a prefix on its first line,
  // while the window runs: until `notice` (when given) and the write are
  // done.
  bool changeLeftOnDisk(const std::string& prefix, const char* step) {
    return changeOnDisk(pair_.left, leftText(pair_.lines, prefix), step,
                        [&] { return noticeShown(); });
  }

  bool changeOnDisk(const std::string& path, std::string bytes, const char* step,
                    const std::function<bool()>& seen) {
    std::atomic<bool> written = false;
    std::thread writer;
    const bool ok = add(timed(
        step,
        [&] {
          writer = std::thread([&] {
            writeFile(path, bytes);
            written = true;
          });
        },
        [&] { return written && seen(); }));
    writer.join();
    return ok;
  }

  bool saveAndAnswer(const std::string& answer, char typed) {
    edit(typed);
    if (!changeLeftOnDisk("disk " + answer + " ", "watch, edited")) return false;
    QAction* save = shell::testing::menuBarItem(*window_, "saveDocument");
    if (save == nullptr) return false;
    if (!add(timed("save", [&] { save->trigger(); },
                   [&] { return shownAlert(window_.get()) != nullptr; }))) {
      return false;
    }
    QMessageBox* box = shownAlert(window_.get());
    QAbstractButton* button = buttonOf(box, QString::fromStdString(answer));
    if (button == nullptr) return false;
    const bool overwrite = answer == "覆盖";
    if (!add(timed(
            answer, [&] { button->click(); },
            [&] {
              return !platform::hasSheet(window_.get()) && idle() &&
                     (!overwrite || !dirty(Side::left));
            },
            overwrite ? 2500 : 0))) {
      return false;
    }
    if (!overwrite) return dirty(Side::left);
    // The window's text went to disk: the typed character before the text
    // as it was read, not the change on disk.
    return readFile(pair_.left) == std::string(1, typed) + leftText(pair_.lines, {});
  }

  // After the cancelled save, the notice of the change is still up.
  bool keepAndReload() {
    if (!noticeShown()) return false;
    if (!add(timed("保留我的修改", [&] { c_->externalNotice()->keepButton()->click(); },
                   [&] { return !noticeShown(); }))) {
      return false;
    }
    if (!changeLeftOnDisk("disk reload ", "watch, edited")) return false;
    if (!add(timed("重新载入", [&] { c_->externalNotice()->reloadButton()->click(); },
                   [&] { return shownAlert(window_.get()) != nullptr; }))) {
      return false;
    }
    QAbstractButton* discard =
        buttonOf(shownAlert(window_.get()), QStringLiteral("重新载入（放弃修改）"));
    if (discard == nullptr) return false;
    return add(timed(
        "重新载入（放弃修改）", [&] { discard->click(); },
        [&] {
          return !platform::hasSheet(window_.get()) && idle() && !dirty(Side::left) &&
                 !noticeShown() &&
                 c_->model()->document(Side::left).buffer.lines().line(0).starts_with("disk");
        },
        0));
  }

  bool reloadUnedited() {
    const api::FileStamp before = c_->model()->document(Side::right).stamp;
    std::string right = readFile(pair_.right);
    right.insert(0, "disk ");
    return changeOnDisk(pair_.right, std::move(right), "watch, unedited", [&] {
      const TextCompareModel::Document& side = c_->model()->document(Side::right);
      return idle() && side.stamp != before && side.buffer.lines().line(0).starts_with("disk");
    });
  }

  void close() {
    window_->close();
    window_.reset();
    bench::drain();
  }

 private:
  bool add(Step step) {
    const bool ok = step.ok;
    steps.push_back(std::move(step));
    return ok;
  }

  const Pair& pair_;
  std::unique_ptr<TextCompareWindow> window_;
  TextCompareViewController* c_;
};

// The merge window saving its output over a file another program changed:
// the left and right sides change other lines of the base (every 500th
// line, at different places), the output starts as a copy of the base.
class MergeRun {
 public:
  std::vector<Step> steps;

  bool run(const Pair& pair) {
    base_ = pair.left;
    left_ = (folder() / "merge-left.txt").string();
    right_ = (folder() / "merge-right.txt").string();
    output_ = (folder() / "merge-output.txt").string();
    lines_ = pair.lines;
    std::string left;
    std::string right;
    for (long i = 0; i < lines_; ++i) {
      left += i % 500 == 3 ? "    left_" + std::to_string(i) + "();" : codeLine(i);
      left += '\n';
      right += i % 500 == 251 ? "    right_" + std::to_string(i) + "();" : codeLine(i);
      right += '\n';
    }
    writeFile(left_, left);
    writeFile(right_, right);
    writeFile(output_, readFile(base_));
    auto loaded = bench::await(merge::MergeModel::load(left_, base_, right_, output_));
    if (!loaded) return false;
    window_ = std::make_unique<merge::MergeWindow>(std::move(loaded->model));
    window_->resize(1400, 900);
    bench::present(window_.get());
    if (!bench::waitUntilShown(window_.get())) return false;
    return saveAndAnswer("覆盖") && saveAndAnswer("取消");
  }

  void close() {
    if (!window_) return;
    window_->close();
    window_.reset();
    bench::drain();
  }

 private:
  bool saveAndAnswer(const std::string& answer) {
    merge::MergeViewController* c = window_->content();
    // Another program writes the output meanwhile (a longer file: a stamp
    // of the same size and the same clock tick would be the same).
    writeFile(output_, "disk " + answer + "\n" + readFile(output_));
    QAction* save = shell::testing::menuBarItem(*window_, "saveDocument");
    if (save == nullptr) return false;
    // A saved output offers Save again once the bar's revalidation has
    // seen the file changed, as the user sees it.
    if (!spinUntil([&] { return save->isEnabled(); }, 10'000)) return false;
    if (!add(timed("merge save", [&] { save->trigger(); },
                   [&] { return shownAlert(window_.get()) != nullptr; }))) {
      return false;
    }
    QAbstractButton* button =
        buttonOf(shownAlert(window_.get()), QString::fromStdString(answer));
    if (button == nullptr) return false;
    const bool overwrite = answer == "覆盖";
    if (!add(timed(
            "merge " + answer, [&] { button->click(); },
            [&] {
              return !platform::hasSheet(window_.get()) && c->savesInFlight() == 0 &&
                     (!overwrite || c->isSaved());
            }))) {
      return false;
    }
    // The merged text replaced the other program's; a cancel left it.
    return readFile(output_).starts_with("disk ") != overwrite;
  }

  bool add(Step step) {
    const bool ok = step.ok;
    steps.push_back(std::move(step));
    return ok;
  }

  std::string base_;
  std::string left_;
  std::string right_;
  std::string output_;
  long lines_ = 0;
  std::unique_ptr<merge::MergeWindow> window_;
};

std::unique_ptr<TextCompareWindow> openWindow(const Pair& pair) {
  auto opened = bench::await(
      TextCompareModel::open(pair.left, pair.right, text::storedDefaultTextRules()));
  if (!opened) return nullptr;
  auto window = std::make_unique<TextCompareWindow>(std::move(opened->model));
  window->resize(1200, 800);
  bench::present(window.get());
  if (!spinUntil([&] { return window->content()->refreshMonitor() != nullptr &&
                              window->content()->refreshMonitor()->hasWatch(); },
                 60'000)) {
    return nullptr;
  }
  if (!bench::waitUntilShown(window.get())) return nullptr;
  return window;
}

void print(const Pair& pair, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    // Two columns per Chinese character: pad by display width.
    const QString name = QString::fromStdString(step.name);
    int width = 0;
    for (const QChar ch : name) width += ch.unicode() >= 0x2E80 ? 2 : 1;
    std::printf("%9.2f %9ld  %s%*s %9.1f %9.1f %7.1f%s\n", pair.megabytes, pair.lines,
                step.name.c_str(), std::max(0, 28 - width), "", step.ms, step.stall, step.cpu,
                step.ok ? "" : "  (never reached)");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::WindowBenchApp app(argc, argv);
  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {0.05, 4, 50};
  shell::AppSettings::setAutoRefresh(true);
  bench::ApplicationResponder responder;
  bench::MenuRevalidation revalidation;
  std::printf("platform %s, accessibility %s; goal: no stall over 50 ms\n",
              qPrintable(QGuiApplication::platformName()),
              bench::accessibilityState());
  std::printf("%9s %9s  %-28s %9s %9s %7s\n", "MB", "lines", "step", "ms", "stall ms", "cpu ms");
  int status = 0;
  for (const double size : sizes) {
    const Pair pair = makePair(size);
    std::unique_ptr<TextCompareWindow> window = openWindow(pair);
    if (!window) {
      std::printf("%9.2f the pair did not open\n", pair.megabytes);
      status = 1;
      continue;
    }
    std::printf("%9.2f MB a side, accessibility %s with the window shown\n", pair.megabytes,
                bench::accessibilityState());
    Run run(pair, std::move(window));
    const bool ok = run.saveAndAnswer("覆盖", 'o') && run.saveAndAnswer("取消", 'c') &&
                    run.keepAndReload() && run.reloadUnedited();
    print(pair, run.steps);
    if (!ok) {
      std::printf("%9.2f failed after the steps above\n", pair.megabytes);
      status = 1;
    }
    run.close();
    MergeRun merging;
    const bool merged = merging.run(pair);
    print(pair, merging.steps);
    if (!merged) {
      std::printf("%9.2f the merge failed after the steps above\n", pair.megabytes);
      status = 1;
    }
    merging.close();
  }
  shell::CommandRouter::setApplicationResponder(nullptr);
  std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
  fs::remove_all(folder());
  return status;
}
