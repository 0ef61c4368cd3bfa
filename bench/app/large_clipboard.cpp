// Copy, cut and paste of a whole large side, in the text window and in the
// merge window's output, on two texts: a million source-like lines (about
// 55 MB) and one line of 50 MB. The text window's right side is a copy of
// the left with a change every 500 lines (the long line: a change every
// 500 KB); the merge's sides change other lines of the base, its output
// starts as a copy of the base. The window has the application's menu bar
// with the application's own responder behind it, revalidated every 16 ms
// as the events of a pointer or a screen reader make it. The keys go to the
// pane as the user types them:
//
//   select all     Ctrl+A, until the menu bar knows the selection
//   copy           Ctrl+C, until the clipboard holds the side's text
//   paste over     on the other side, Ctrl+A then Ctrl+V: until the side
//                  holds the pasted text and the comparison is current
//   cut            Ctrl+X on the first side, all selected: until the
//                  clipboard holds its text, the side is empty and the
//                  comparison is current
//   paste          Ctrl+V into the emptied side: until it holds the text
//                  again and the comparison is current
//   undo, redo     of that paste, as the Edit menu runs them: until the
//                  side is empty again, then holds the text again
//   return ...     Return over the whole side; then the same with ten
//                  letters typed at once after it, until they are in after
//                  the break; then a deletion of the whole side and Ctrl+S
//                  at once, until the file is empty
//   merge ...      the same on the merge output: copy, cut, paste
//   outside ...    on X, another program (tarvel_x_clipboard_owner, as
//                  xclip does) offering the left file's text: Ctrl+A then
//                  Ctrl+V on the right side, 用剪贴板替换右侧, and Ctrl+A
//                  then Ctrl+V in the merge output, each until the text is
//                  in and the comparison is current
//
// Each step is timed from its key to that state, with the longest stretch
// the main thread spent away from its loop ("stall") and the main thread's
// CPU time in it ("cpu", which a busy machine does not inflate). The bytes
// are checked: each side, and the output, hold after the steps exactly the
// bytes they were loaded with (the right side those of the left).
// Goal: no stall over 50 ms at a load under 4. Offscreen unless
// QT_QPA_PLATFORM names a platform; on X with the accessibility bridge on
// and off (its first line says which):
//
//   large_clipboard_bench [--merge] [lines | Nmb for one line of N MB ..., default 1000000 50mb]
//   (--merge: the merge output's steps only)
//   accessibility.py [--off] [--listen] large_clipboard_bench [...]
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/merge/merge_model.h"
#include "app/merge/merge_output_text.h"
#include "app/merge/merge_output_view.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "app/platform/clipboard_text.h"
#include "app/platform/testing/outside_clipboard.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/platform/settings.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "bench/app/application_windows.h"
#include "bench/app/frame_timing.h"
#include "bench/app/window_bench_app.h"
#include "engine-interface/api/folder_comparison.h"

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
  const fs::path path =
      fs::temp_directory_path() / ("tarvel-large-clipboard-bench-" + std::to_string(::getpid()));
  fs::create_directories(path);
  return path;
}

std::string codeLine(long i) {
  return "    value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ", \"item " +
         std::to_string(i) + "\");  // row " + std::to_string(i % 13);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What one run works on: a text given as lines, or as one line of bytes.
struct Texts {
  std::string label;
  std::string left;   // also the merge's base and output
  std::string right;  // the text window's right side
  std::string mergeLeft;
  std::string mergeRight;
  long lines = 0;
  double megabytes = 0;
};

// `lines` lines, each ending with LF, `changed(i)` deciding which differ.
template <class Changed>
std::string linesText(long lines, Changed changed) {
  std::string out;
  out.reserve(static_cast<std::size_t>(lines) * 60);
  for (long i = 0; i < lines; ++i) {
    out += changed(i) ? "    changed_" + std::to_string(i) + " = other();" : codeLine(i);
    out += '\n';
  }
  return out;
}

Texts manyLines(long lines) {
  Texts t;
  t.label = std::to_string(lines) + " lines";
  t.lines = lines;
  t.left = linesText(lines, [](long) { return false; });
  t.right = linesText(lines, [](long i) { return i % 500 == 7; });
  t.mergeLeft = linesText(lines, [](long i) { return i % 500 == 3; });
  t.mergeRight = linesText(lines, [](long i) { return i % 500 == 251; });
  t.megabytes = static_cast<double>(t.left.size()) / 1e6;
  return t;
}

// One line of `megabytes`, ending with LF; `mark` every `every` bytes.
std::string oneLine(double megabytes, std::size_t every, const std::string& mark) {
  const auto size = static_cast<std::size_t>(megabytes * 1e6);
  std::string out;
  out.reserve(size + 64);
  long i = 0;
  while (out.size() < size) {
    std::string piece = "value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + "); ";
    if (every > 0 && !mark.empty() && (out.size() / every) != ((out.size() + piece.size()) / every)) {
      piece = mark + piece;
    }
    out += piece;
    ++i;
  }
  out += '\n';
  return out;
}

Texts longLine(double megabytes) {
  Texts t;
  t.label = "one line of " + std::to_string(static_cast<long>(megabytes)) + " MB";
  t.lines = 1;
  t.left = oneLine(megabytes, 0, {});
  t.right = oneLine(megabytes, 500'000, "changed ");
  t.mergeLeft = oneLine(megabytes, 700'000, "left ");
  t.mergeRight = oneLine(megabytes, 900'000, "right ");
  t.megabytes = static_cast<double>(t.left.size()) / 1e6;
  return t;
}

using Step = bench::TimedStep;
using platform::testing::OutsideClipboard;

// Another program can own the clipboard only on a display.
bool onX() { return QGuiApplication::platformName() == u"xcb"; }

Step timed(const std::string& name, const std::function<void()>& action,
           const std::function<bool()>& done) {
  return bench::timeStep(name, action, done, 300'000);
}

// A key with Ctrl, pressed and released on `to`.
void ctrlKey(QWidget* to, int key) {
  const QString text(QChar(key - Qt::Key_A + 1));
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, text);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier, text);
  QApplication::sendEvent(to, &release);
}

qsizetype clipboardSize() { return QApplication::clipboard()->text().size(); }

// Empties the clipboard between steps. An empty text rather than clear():
// on X, a clear is also reported late (by the selection-owner event), and
// that late report would count as a newer copy than the one a step starts.
void emptyClipboard() { QApplication::clipboard()->setText(QString()); }

class Steps {
 public:
  std::vector<Step> steps;

 protected:
  bool add(Step step) {
    const bool ok = step.ok;
    steps.push_back(std::move(step));
    return ok;
  }
};

class TextRun : public Steps {
 public:
  bool run(const Texts& texts) {
    const std::string left = (folder() / "left.txt").string();
    const std::string right = (folder() / "right.txt").string();
    writeFile(left, texts.left);
    writeFile(right, texts.right);
    auto opened = bench::await(
        TextCompareModel::open(left, right, text::storedDefaultTextRules()));
    if (!opened) return false;
    window_ = std::make_unique<TextCompareWindow>(std::move(opened->model));
    window_->resize(1200, 800);
    bench::present(window_.get());
    if (!bench::waitUntilShown(window_.get()) || !spinUntil([&] { return idle(); })) return false;
    c_ = window_->content();
    const qsizetype units = QString::fromUtf8(texts.left).size();
    text::DiffPaneView* l = c_->pane(Side::left);
    text::DiffPaneView* r = c_->pane(Side::right);

    l->setFocus(Qt::OtherFocusReason);
    emptyClipboard();
    if (!add(timed("select all", [&] { ctrlKey(l, Qt::Key_A); },
                   [&] { return l->hasSelection(); }))) {
      return false;
    }
    if (!add(timed("copy", [&] { ctrlKey(l, Qt::Key_C); },
                   [&] { return clipboardSize() == units; }))) {
      return false;
    }
    // The whole left side copied across (复制到右侧) with everything
    // selected.
    {
      const std::int64_t before = buffer(Side::right).version();
      if (!add(timed("copy across",
                     [&] {
                       shell::CommandRouter::perform(
                           window_.get(), shell::Command{QStringLiteral("copyToRight"), 0});
                     },
                     [&] { return buffer(Side::right).version() != before && idle(); }))) {
        return false;
      }
    }
    r->setFocus(Qt::OtherFocusReason);
    ctrlKey(r, Qt::Key_A);
    const std::int64_t rightVersion = buffer(Side::right).version();
    if (!add(timed("paste over", [&] { ctrlKey(r, Qt::Key_V); },
                   [&] { return buffer(Side::right).version() != rightVersion && idle(); }))) {
      return false;
    }
    l->setFocus(Qt::OtherFocusReason);
    ctrlKey(l, Qt::Key_A);
    emptyClipboard();
    if (!add(timed("cut", [&] { ctrlKey(l, Qt::Key_X); },
                   [&] {
                     return clipboardSize() == units && buffer(Side::left).lineCount() == 1 &&
                            buffer(Side::left).lengthOfLine(0) == 0 && idle();
                   }))) {
      return false;
    }
    const std::int64_t leftVersion = buffer(Side::left).version();
    if (!add(timed("paste", [&] { ctrlKey(l, Qt::Key_V); },
                   [&] { return buffer(Side::left).version() != leftVersion && idle(); }))) {
      return false;
    }
    // Undo and redo of the paste, as the Edit menu's commands run them.
    const auto command = [&](const char* action) {
      return [this, action] {
        shell::CommandRouter::perform(window_.get(),
                                      shell::Command{QString::fromLatin1(action), 0});
      };
    };
    const std::int64_t pastedVersion = buffer(Side::left).version();
    if (!add(timed("undo paste", command("undo"),
                   [&] {
                     return buffer(Side::left).version() != pastedVersion &&
                            buffer(Side::left).lengthOfLine(0) == 0 && idle();
                   }))) {
      return false;
    }
    const std::int64_t undoneVersion = buffer(Side::left).version();
    if (!add(timed("redo paste", command("redo"),
                   [&] { return buffer(Side::left).version() != undoneVersion && idle(); }))) {
      return false;
    }
    if (!holdTheLeftText(texts)) return false;
    if (!onX()) return typeOverAllAndSave(left);
    // Another program's copy of the same text.
    OutsideClipboard owner(QStringLiteral(TARVEL_X_CLIPBOARD_OWNER), QString::fromStdString(left),
                           false);
    if (!owner.ready() || !spinUntil([] { return platform::clipboardFromAnotherProgram(); })) {
      std::printf("no other program owns the clipboard\n");
      return false;
    }
    r->setFocus(Qt::OtherFocusReason);
    ctrlKey(r, Qt::Key_A);
    const std::int64_t beforeOutside = buffer(Side::right).version();
    if (!add(timed("outside paste", [&] { ctrlKey(r, Qt::Key_V); },
                   [&] {
                     return buffer(Side::right).version() != beforeOutside && !c_->isBusy() &&
                            idle();
                   }))) {
      return false;
    }
    const std::int64_t beforeReplace = buffer(Side::right).version();
    if (!add(timed("outside replace", command("replaceRightWithClipboard"),
                   [&] {
                     return buffer(Side::right).version() != beforeReplace && !c_->isBusy() &&
                            idle();
                   }))) {
      return false;
    }
    return holdTheLeftText(texts) && typeOverAllAndSave(left);
  }

  void close() {
    if (!window_) return;
    window_->close();
    window_.reset();
    bench::drain();
  }

 private:
  // Return over the whole side, the same with ten letters typed at once
  // behind it, and a save asked for with a deletion of the whole side still
  // being made: all take the background path.
  bool typeOverAllAndSave(const std::string& leftPath) {
    text::DiffPaneView* l = c_->pane(Side::left);
    l->setFocus(Qt::OtherFocusReason);
    ctrlKey(l, Qt::Key_A);
    const std::int64_t before = buffer(Side::left).version();
    if (!add(timed(
            "return over all", [&] { key(l, Qt::Key_Return, QStringLiteral("\r")); },
            [&] {
              return buffer(Side::left).version() != before &&
                     buffer(Side::left).lineCount() == 2 &&
                     buffer(Side::left).lengthOfLine(0) == 0 && !c_->isBusy() && idle();
            }))) {
      return false;
    }
    ctrlKey(l, Qt::Key_Z);
    if (!spinUntil(
            [&] { return buffer(Side::left).lengthOfLine(0) > 0 && !c_->isBusy() && idle(); })) {
      return false;
    }
    // Ten letters typed at once after it: they wait for the Return to land,
    // then go on in order.
    ctrlKey(l, Qt::Key_A);
    const QString letters = QStringLiteral("abcdefghij");
    if (!add(timed(
            "return, 10 keys",
            [&] {
              key(l, Qt::Key_Return, QStringLiteral("\r"));
              for (const QChar letter : letters) {
                key(l, Qt::Key_A + (letter.unicode() - u'a'), QString(letter));
              }
            },
            [&] {
              const models::TextBuffer& b = buffer(Side::left);
              return b.lineCount() == 2 && b.lengthOfLine(0) == 0 &&
                     b.line(1) == letters.toStdString() && !c_->isBusy() && idle();
            }))) {
      return false;
    }
    // The letters, then the Return, undone.
    ctrlKey(l, Qt::Key_Z);
    ctrlKey(l, Qt::Key_Z);
    if (!spinUntil(
            [&] { return buffer(Side::left).lengthOfLine(0) > 0 && !c_->isBusy() && idle(); })) {
      return false;
    }
    ctrlKey(l, Qt::Key_A);
    return add(timed(
        "delete and save",
        [&] {
          key(l, Qt::Key_Delete, QString());
          // Ctrl+S, as the menu bar's shortcut runs it.
          shell::CommandRouter::perform(window_.get(),
                                        shell::Command{QStringLiteral("saveDocument"), 0});
        },
        [&] {
          std::error_code error;
          return fs::file_size(leftPath, error) == 0 && !error &&
                 !c_->model()->document(Side::left).changes.isDirty() && !c_->isBusy() && idle();
        }));
  }

  static void key(QWidget* to, int k, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
  }

  const models::TextBuffer& buffer(Side side) const {
    return c_->model()->document(side).buffer;
  }
  // The bytes went round: both sides hold the left file's text.
  bool holdTheLeftText(const Texts& texts) const {
    for (const Side side : {Side::left, Side::right}) {
      const models::TextBuffer& b = buffer(side);
      if (b.copiedText({{0, 0}, b.endPosition()}) != texts.left) {
        std::printf("the %s side does not hold the copied bytes\n",
                    side == Side::left ? "left" : "right");
        return false;
      }
    }
    return true;
  }
  bool idle() const {
    const TextCompareModel& m = *window_->content()->model();
    return !m.anyLoading() && !m.diffRunning() && !m.diffPending() && m.rowMapIsCurrent();
  }

  std::unique_ptr<TextCompareWindow> window_;
  TextCompareViewController* c_ = nullptr;
};

class MergeRun : public Steps {
 public:
  bool run(const Texts& texts) {
    const std::string base = (folder() / "base.txt").string();
    const std::string left = (folder() / "merge-left.txt").string();
    const std::string right = (folder() / "merge-right.txt").string();
    const std::string output = (folder() / "output.txt").string();
    writeFile(base, texts.left);
    writeFile(left, texts.mergeLeft);
    writeFile(right, texts.mergeRight);
    writeFile(output, texts.left);
    auto loaded = bench::await(merge::MergeModel::load(left, base, right, output));
    if (!loaded) return false;
    window_ = std::make_unique<merge::MergeWindow>(std::move(loaded->model));
    window_->resize(1400, 900);
    bench::present(window_.get());
    if (!bench::waitUntilShown(window_.get())) return false;
    merge::MergeViewController* c = window_->content();
    merge::MergeOutputView* out = c->output();
    const std::u16string original = c->outputText().text();
    const auto units = static_cast<qsizetype>(original.size());
    out->setFocus(Qt::OtherFocusReason);
    ctrlKey(out, Qt::Key_A);
    emptyClipboard();
    if (!add(timed("merge copy", [&] { ctrlKey(out, Qt::Key_C); },
                   [&] { return clipboardSize() == units; }))) {
      return false;
    }
    emptyClipboard();
    if (!add(timed("merge cut", [&] { ctrlKey(out, Qt::Key_X); },
                   [&] { return clipboardSize() == units && c->outputText().length() == 0; }))) {
      return false;
    }
    if (!add(timed("merge paste", [&] { ctrlKey(out, Qt::Key_V); },
                   [&] { return c->outputText().length() == units; }))) {
      return false;
    }
    if (c->outputText().text() != original) {
      std::printf("the output does not hold the copied text\n");
      return false;
    }
    // Undo and redo of the paste, as the Edit menu's commands run them.
    const auto command = [&](const char* action) {
      return [this, action] {
        shell::CommandRouter::perform(window_.get(),
                                      shell::Command{QString::fromLatin1(action), 0});
      };
    };
    if (!add(timed("merge undo", command("undo"),
                   [&] { return c->outputText().length() == 0; }))) {
      return false;
    }
    if (!add(timed("merge redo", command("redo"),
                   [&] { return c->outputText().length() == units; }))) {
      return false;
    }
    if (!onX()) return true;
    // Another program's copy of the base's text, pasted over all of it.
    OutsideClipboard owner(QStringLiteral(TARVEL_X_CLIPBOARD_OWNER), QString::fromStdString(base),
                           false);
    if (!owner.ready() || !spinUntil([] { return platform::clipboardFromAnotherProgram(); })) {
      std::printf("no other program owns the clipboard\n");
      return false;
    }
    ctrlKey(out, Qt::Key_A);
    const std::int64_t before = c->outputText().version();
    if (!add(timed("merge outside paste", [&] { ctrlKey(out, Qt::Key_V); },
                   [&] { return c->outputText().version() != before && !out->preparingPaste(); }))) {
      return false;
    }
    if (c->outputText().text() != QString::fromStdString(texts.left).toStdU16String()) {
      std::printf("the output does not hold the other program's text\n");
      return false;
    }
    return true;
  }

  void close() {
    if (!window_) return;
    window_->close();
    window_.reset();
    bench::drain();
  }

 private:
  std::unique_ptr<merge::MergeWindow> window_;
};

void print(const Texts& texts, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    std::printf("%-20s %8.1f  %-12s %9.1f %9.1f %7.1f%s\n", texts.label.c_str(), texts.megabytes,
                step.name.c_str(), step.ms, step.stall, step.cpu,
                step.ok ? "" : "  (never reached)");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::WindowBenchApp app(argc, argv);
  std::vector<std::string> sizes;
  bool mergeOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--merge") {
      mergeOnly = true;
    } else {
      sizes.emplace_back(argv[i]);
    }
  }
  if (sizes.empty()) sizes = {"1000000", "50mb"};
  bench::ApplicationResponder responder;
  bench::MenuRevalidation revalidation;
  std::printf("platform %s, accessibility %s; goal: no stall over 50 ms at a load under 4\n",
              qPrintable(QGuiApplication::platformName()),
              bench::accessibilityState());
  std::printf("%-20s %8s  %-12s %9s %9s %7s\n", "text", "MB", "step", "ms", "stall ms", "cpu ms");
  int status = 0;
  for (const std::string& size : sizes) {
    const Texts texts = size.ends_with("mb") ? longLine(std::atof(size.c_str()))
                                             : manyLines(std::atol(size.c_str()));
    TextRun textRun;
    const bool textOk = mergeOnly || textRun.run(texts);
    print(texts, textRun.steps);
    textRun.close();
    MergeRun mergeRun;
    const bool mergeOk = mergeRun.run(texts);
    print(texts, mergeRun.steps);
    mergeRun.close();
    if (!textOk || !mergeOk) {
      std::printf("%s: %s failed after the steps above\n", texts.label.c_str(),
                  textOk ? "the merge" : "the text window");
      status = 1;
    }
  }
  QApplication::clipboard()->clear();
  shell::CommandRouter::setApplicationResponder(nullptr);
  std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
  fs::remove_all(folder());
  return status;
}
