// Long lines and cells, offscreen, with the whole window (panes, detail
// pane, status line):
//
//   text N MB    a pair whose middle line is a minified JSON object of N MB
//                (1, 4.5 and 100 by default; the right side differs in one
//                value in the middle of the line), the caret on that line:
//                keys typed at its start, Right arrow moves, then keys typed
//                at its end (End first); each key until both panes and the
//                detail pane have painted. Also: opening the pair until the
//                window is painted on the line, the longest stall of the
//                main thread from opening until 2 s later (highlighting and
//                the inline comparison landed), and the first key alone
//   table        a CSV pair whose one cell holds 50 MB, differing in its
//                last character: the longest stall from the compared model
//                to the window shown with the cell in its detail pane (and
//                the same for a small pair, after a first window over it was
//                opened and closed, so that neither counts what the first
//                window of a process builds once); the 编辑 menu about to
//                show and the menus brought up to date on a focus change;
//                the cell selected, then Right and Left between it and its
//                neighbour, each until painted
//   settling     after the last step of a case, until the work it started
//                in the background has ended (the process using under 2 %
//                of a core over 250 ms): how long, and the CPU used
//   idle         then the process's CPU time over 3 s with the window shown,
//                the caret blinking on the long line, nothing else happening
//   merge N MB   a three-way merge whose middle line is the same JSON object
//                of N MB in all three inputs but for its middle character,
//                which left and right change differently (a conflict there;
//                the output holds the base's line until resolved): keys typed
//                into the output at the line's start, Right arrow moves, then
//                keys typed at its end (End first); each key until the whole
//                window (columns, output, ruler) has painted. Also: loading
//                and showing the merge until painted with the caret on the
//                line, the longest stall of the main thread from loading
//                until 2 s after it was shown, and the first key alone
//
// With `--wrap` the text cases run with word wrap on (the table case is left
// out): besides the keys above, Down, Up, Left, Page Down, Page Up and Home
// within the wrapped line, and the longest stall of the main thread while
// word wrap is turned on, the window is resized, the font size changes and
// word wrap is turned off, each until its measurement has landed and been
// painted.
//
// Under the keys typed and the split case's steps, the main thread's CPU
// for each ("its CPU"): on a loaded machine the time to paint also holds
// the time other processes had the core.
//
// A key must be answered within a frame (p99 16 ms) on a 1 MB line, and
// nothing may hold the main thread over 100 ms on a 100 MB line or a 50 MB
// cell. A step that takes longer than 120 s is reported as such and ends
// the run (the old code never finished selecting the 50 MB cell).
//
// With --coloured the JSON object holds a few thousand long string values
// instead of many short ones: the highlighter keeps no runs for a line of
// more than 4,000, so only such a line is drawn in colour (and none of a
// text over 8 MiB, so the 100 MB line stays plain either way).
//
// With --chinese the text pair's line is Chinese text of N MB instead of
// JSON: ideographs (three bytes each, drawn by a fallback font whose glyphs
// are not two cells wide) with a comma and a space now and then; the table
// and merge cases are left out.
//
// With --unbroken the text pair's line is minified JSON without a space (an
// array of small objects), which holds no break opportunity: word wrap cuts
// every row at the width. It implies --wrap; the table and merge cases are
// left out.
//
// With --merge only the merge cases run (the text and table cases otherwise,
// then the merge cases of the same sizes); with --find the merge cases show
// and hide the find bar first, so that the lines find reads follow every key.
//
// With --find-bar only the find case runs, on the text pair of each size
// (1, 4.5 and 20 MB by default): the caret at the long line's end, Ctrl+F,
// then a query of 23 characters typed into the find field key by key, again
// and again (the field emptied by Ctrl+A and Backspace in between, timed as
// keys too), each key until painted with the search as you type, the marks
// and the count it starts; then Escape. Reported: Ctrl+F, the keys' p50, p99
// and longest, Escape, and the longest stall of the main thread from Ctrl+F
// until the last count has landed and been painted.
//
// With --split only the split case runs, on the text pair of each size (1,
// 4.5 and 20 MB by default; --chinese for Chinese text): with the caret at
// the long line's end, again and again, Return, its undo (the 编辑 menu's
// command), Return and Backspace (the join timed), Return, Left and Delete
// (the join timed), and three lines pasted at the end with Ctrl+V and that
// paste's undo; each until painted. Reported: each step's p50, p99 and
// longest, and the longest stall of the main thread over all of them. With
// --middle (which implies --split) the same steps with the caret in the
// middle of the long line, where a split leaves two halves of megabytes;
// with --start (which implies --split too) at the line's start, where Return
// and its undo, Backspace and Delete join an empty line onto the front of
// the whole line, and the lines are pasted before it.
// With --wrap (or --unbroken) word wrap is on before the steps.
//
// With --clusters only the cluster case runs: a pair whose middle line is
// one grapheme cluster (of joiners, of combining accents on a letter, of
// variation selectors on a heart, and a run of regional indicators) of
// 10,000, 100,000 and 1,000,000 code points by default (--kind picks one
// kind, or "chinese" for an ordinary line of Chinese text of as many bytes
// as that many joiners; sizes in code points after the keys): the longest
// stall of the main thread opening it (until 2 s after), scrolling it
// sideways, word wrap on, the caret moved through it wrapped (Right, End,
// Left, Home), word wrap off, the same unwrapped, and keys typed after it
// (30 moves and keys by default). A first window over a small pair is
// opened and closed before, its stall shown apart: what the first window
// of a process builds once (menus, fonts) would otherwise fill the first
// row's opening.
//
// With --many only the many-lines case runs: a pair of 300 lines of
// 350,000 to 430,000 characters each (233 MB a side: Chinese, ASCII words
// and the two mixed, in turn), the right side differing in a few lines;
// the caret in the middle of line 151, the view scrolled there, so that
// every row shown is a long line drawn far from its start. Keys typed there
// (x), each until painted: p50, p99 and longest, their CPU, and the longest
// stall of the main thread over all of them; also the stall from the move
// there until painted, and the main thread's CPU in it. With --wrap word
// wrap is on before the move.
//
//   long_lines_bench [--clusters [--kind K]] [--many] [--coloured] [--chinese] [--unbroken] [--wrap] [--merge] [--find]
//                    [--find-bar] [--split] [--middle] [--start] [keys] [sizes in MB...]
//   (built with -DTARVEL_BENCH=ON)
#include <time.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/merge/merge_model.h"
#include "app/merge/merge_output_view.h"
#include "app/merge/merge_view_controller.h"
#include "app/merge/merge_window.h"
#include "app/shell/app_settings.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/table/table_compare_model.h"
#include "app/table/table_compare_view_controller.h"
#include "app/table/table_compare_window.h"
#include "app/table/table_grid_view.h"
#include "app/table/table_options_popover.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/text/text_compare_wrap.h"
#include "app/views/detail_pane_view.h"
#include "app/views/editor_metrics.h"
#include "app/views/find_bar.h"
#include "bench/app/frame_timing.h"
#include "bench/app/window_bench_app.h"
#include "bench/app/merge_window_open.h"

namespace {

using namespace tarvel;
using Clock = std::chrono::steady_clock;
using bench::await;
using bench::drain;
using bench::percentile;
using bench::runFor;
using bench::spinUntil;
using bench::StallMeter;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The main thread's CPU time in ms. A key's CPU is reported beside its time
// to paint: on a loaded machine that time also holds the time other
// processes had the core.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1000.0 * double(t.tv_sec) + double(t.tv_nsec) / 1e6;
}

// The main thread's CPU of the last step timed by `key` (or the split
// case's undo).
double lastCpu = 0;

// Ends the process when one step runs past its limit: a frozen main thread
// cannot report it itself.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            if (armed_ && Clock::now() > deadline_) {
              std::printf("  %s: no answer within 120 s, stopped\n", step_.c_str());
              std::fflush(stdout);
              std::_Exit(3);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(200));
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void arm(std::string step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
    deadline_ = Clock::now() + std::chrono::seconds(120);
    armed_ = true;
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stop_ = false;
  bool armed_ = false;
  std::string step_;
  Clock::time_point deadline_;
  std::thread thread_;
};

Watchdog* watchdog = nullptr;

std::filesystem::path folder() {
  const auto path = std::filesystem::temp_directory_path() / "tarvel-long-lines-bench";
  std::filesystem::create_directories(path);
  return path;
}

// A minified JSON object of about `bytes` bytes; `variant` changes the value
// in its middle.
std::string jsonLine(std::size_t bytes, bool variant) {
  std::string out = "{";
  for (int k = 0; out.size() < bytes; ++k) {
    if (k > 0) out += ',';
    out += "\"key" + std::to_string(k) + "\":";
    out += (k % 3 == 0) ? std::to_string(k * 7) : "\"value " + std::to_string(k) + "\"";
  }
  out += '}';
  if (variant) out[out.size() / 2] = out[out.size() / 2] == '7' ? '8' : '7';
  return out;
}

// A minified JSON object of about `bytes` bytes in 1,500 members whose
// values are long strings: two runs a member, under the highlighter's limit
// of runs a line. `variant` changes a character in its middle.
std::string colouredJsonLine(std::size_t bytes, bool variant) {
  constexpr int kMembers = 1500;
  const std::size_t value = std::max<std::size_t>(1, bytes / kMembers);
  std::string out = "{";
  for (int k = 0; k < kMembers; ++k) {
    if (k > 0) out += ',';
    out += "\"key" + std::to_string(k) + "\":\"";
    out.append(value, static_cast<char>('a' + k % 26));
    out += '"';
  }
  out += '}';
  if (variant) out[out.size() / 2] = out[out.size() / 2] == 'x' ? 'y' : 'x';
  return out;
}

// `c` as UTF-8: ASCII, or a character from U+0800 to U+FFFF (all these texts use).
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// Chinese text of about `bytes` bytes: ideographs, with a full-width comma
// after every 40 and a space after every 97; `variant` changes the
// ideograph in its middle.
std::string chineseLine(std::size_t bytes, bool variant) {
  std::string out;
  const auto add = [&out](char32_t c) { appendUtf8(out, c); };
  std::size_t middle = bytes / 2;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (variant && out.size() >= middle) {
      add(0x6587);
      middle = std::string::npos;
      continue;
    }
    add(0x4E00 + static_cast<char32_t>((i * 7) % 2000));
    if (i % 40 == 39) add(0xFF0C);
    if (i % 97 == 96) add(U' ');
  }
  return out;
}

// Minified JSON of about `bytes` bytes without a space, so without a break
// opportunity: `[{"id":0,"name":"item0","v":[1,2,3],"t":"abcdefghij"},…]`;
// `variant` changes a character in its middle.
std::string unbrokenLine(std::size_t bytes, bool variant) {
  std::string out = "[";
  for (int k = 0; out.size() < bytes; ++k) {
    if (k > 0) out += ',';
    out += "{\"id\":" + std::to_string(k) + ",\"name\":\"item" + std::to_string(k) +
           "\",\"v\":[1,2,3],\"t\":\"abcdefghij\"}";
  }
  out += ']';
  if (variant) out[out.size() / 2] = out[out.size() / 2] == 'x' ? 'y' : 'x';
  return out;
}

// The kind of long line the text cases write.
enum class LineKind { json, coloured, chinese, unbroken };

void summary(const char* name, const std::vector<double>& values) {
  std::printf("  %-18s p50 %7.2f   p99 %7.2f   max %7.2f ms   (%zu keys)\n", name,
              percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0),
              values.size());
}

void idle(const char* what) {
  // The background work the last steps started (the edited text highlighted
  // again, a diff) first runs to its end: until the process uses under 2 %
  // of a core over a quarter of a second, at most 30 s. How long that took
  // and the CPU it used are reported apart from the idle figure, which a
  // loaded machine would otherwise fill with the same work, later.
  const double settlingCpu = cpuSeconds();
  const auto settlingStart = Clock::now();
  for (;;) {
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    runFor(std::chrono::milliseconds(250));
    const double share = (cpuSeconds() - cpu) / (ms(Clock::now() - start) / 1000.0);
    if (share < 0.02 || Clock::now() - settlingStart > std::chrono::seconds(30)) break;
  }
  std::printf("  settling %-9s %7.0f ms, %7.0f ms of CPU\n", what,
              ms(Clock::now() - settlingStart), 1000.0 * (cpuSeconds() - settlingCpu));
  const double cpu = cpuSeconds();
  const auto start = Clock::now();
  runFor(std::chrono::milliseconds(3000));
  std::printf("  idle %-13s %5.1f %% of a core\n", what,
              100.0 * (cpuSeconds() - cpu) / (ms(Clock::now() - start) / 1000.0));
}

// The process's CPU with the window shown and nothing happening, then the
// window closed.
void idleThenClose(QWidget* window) {
  watchdog->arm("idle");
  idle("");
  watchdog->arm("closing");
  delete window;
  runFor(std::chrono::milliseconds(100));
  watchdog->disarm();
}

// Sends one key to `target` and returns the time until everything it
// posted was handled and painted.
double key(QWidget* target, int code, const QString& text = {},
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const Clock::time_point start = Clock::now();
  const double cpu = threadCpuMs();
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
  QApplication::sendEvent(target, &release);
  drain();
  lastCpu = threadCpuMs() - cpu;
  return ms(Clock::now() - start);
}

// The longest stall of the main thread while `step` runs and the window's
// wrap measurements it started land and are painted.
double wrapStep(text::TextCompareViewController* controller, const std::function<void()>& step) {
  StallMeter meter;
  meter.start();
  step();
  runFor(std::chrono::milliseconds(50));
  spinUntil([&] {
    const auto& wrap = controller->wrap();
    return !wrap.wrapTaskRunning() && !wrap.heightTaskRunning();
  });
  drain();
  runFor(std::chrono::milliseconds(300));  // a resize waits for its stream to pause
  spinUntil([&] {
    const auto& wrap = controller->wrap();
    return !wrap.wrapTaskRunning() && !wrap.heightTaskRunning();
  });
  drain();
  return meter.stop();
}

// Writes the pair with a line of `megabytes` of `kind`.
void writeTextPair(double megabytes, LineKind kind) {
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  std::ofstream l(folder() / "left.json");
  std::ofstream r(folder() / "right.json");
  const auto line = kind == LineKind::chinese    ? chineseLine
                    : kind == LineKind::coloured ? colouredJsonLine
                    : kind == LineKind::unbroken ? unbrokenLine
                                                 : jsonLine;
  l << "[\n" << line(bytes, false) << "\n]\n";
  r << "[\n" << line(bytes, true) << "\n]\n";
}

// Opens the pair written and shows its window, the left pane focused with
// the caret at the start of the long line.
text::TextCompareWindow* showTextPair() {
  const std::string left = (folder() / "left.json").string();
  const std::string right = (folder() / "right.json").string();
  watchdog->arm("opening");
  auto opened = await(text::TextCompareModel::open(left, right, client::exactTextRules()));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
    std::exit(1);
  }
  auto* window = new text::TextCompareWindow(std::move(opened->model));
  window->resize(1200, 800);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  text::TextCompareViewController* controller = window->content();
  controller->pane(api::Side::left)->setFocus(Qt::OtherFocusReason);
  watchdog->arm("first paint and going to the line");
  drain();
  controller->goTo(1, api::Side::left);
  drain();
  return window;
}

void textCase(double megabytes, int keys, LineKind kind, bool wrap) {
  std::printf("text, a %.1f MB line%s%s:\n", megabytes,
              kind == LineKind::coloured   ? " in colour"
              : kind == LineKind::chinese  ? " of Chinese"
              : kind == LineKind::unbroken ? " without break opportunities"
                                           : "",
              wrap ? ", word wrap on" : "");
  writeTextPair(megabytes, kind);
  StallMeter opening;
  opening.start();
  const Clock::time_point start = Clock::now();
  auto* window = showTextPair();
  const double shown = ms(Clock::now() - start);
  text::TextCompareViewController* controller = window->content();
  text::DiffPaneView* pane = controller->pane(api::Side::left);
  // Highlighting and the first inline comparison land meanwhile.
  runFor(std::chrono::milliseconds(2000));
  const double openingStall = opening.stop();
  std::vector<std::pair<const char*, double>> stalls;
  const int fontSize = views::EditorMetrics::current().font.pixelSize();
  if (wrap) {
    watchdog->arm("turning word wrap on");
    stalls.emplace_back("wrap on", wrapStep(controller, [&] {
                          if (!controller->wrap().wordWrap()) controller->wrap().toggleWordWrap();
                        }));
    watchdog->arm("resizing");
    stalls.emplace_back("resize", wrapStep(controller, [&] { window->resize(1000, 800); }));
    watchdog->arm("changing the font");
    stalls.emplace_back("font size", wrapStep(controller, [&] {
                          shell::AppSettings::setEditorText(std::nullopt, fontSize + 2, 4);
                        }));
    controller->goTo(1, api::Side::left);
    drain();
  }

  // `keys` presses of `code` (every other one `other`, when given), 30 ms
  // apart, each timed until painted; the main thread's CPU of each into
  // `cpu`, when given.
  const auto press = [&](const char* step, std::vector<double>& into, int code,
                         const QString& text = {}, int other = 0,
                         std::vector<double>* cpu = nullptr) {
    for (int k = 0; k < keys; ++k) {
      watchdog->arm(step);
      into.push_back(key(pane, other != 0 && k % 2 == 1 ? other : code, text));
      if (cpu != nullptr) cpu->push_back(lastCpu);
      runFor(std::chrono::milliseconds(30));
    }
  };
  std::vector<double> typing, moving, typingAtEnd, down, up, leftward, pageDown, pageUp, home;
  std::vector<double> typingCpu, typingAtEndCpu;
  press("typing at the start", typing, Qt::Key_X, QStringLiteral("x"), 0, &typingCpu);
  press("moving right", moving, Qt::Key_Right);
  if (wrap) {
    press("moving down", down, Qt::Key_Down);
    press("moving up", up, Qt::Key_Up);
    press("moving left", leftward, Qt::Key_Left);
    press("paging down", pageDown, Qt::Key_PageDown);
    press("paging up", pageUp, Qt::Key_PageUp);
  }
  watchdog->arm("going to the end");
  const double end = key(pane, Qt::Key_End);
  runFor(std::chrono::milliseconds(200));
  if (wrap) {
    // Up from the line's last visual line and back, then Home and End.
    press("moving up from the end", up, Qt::Key_Up);
    press("moving down to the end", down, Qt::Key_Down);
    press("Home and End", home, Qt::Key_Home, {}, Qt::Key_End);
  }
  if (wrap) {
    // Back to the end of the line, whichever key the run above ended on.
    key(pane, Qt::Key_End);
    runFor(std::chrono::milliseconds(200));
  }
  press("typing at the end", typingAtEnd, Qt::Key_Y, QStringLiteral("y"), 0, &typingAtEndCpu);
  watchdog->arm("idle");
  std::printf("  %-18s %7.2f ms, longest stall until 2 s after %7.2f ms\n", "open to shown", shown,
              openingStall);
  std::printf("  %-18s %7.2f ms\n", "first key", typing.front());
  summary("type at the start", typing);
  summary("  its CPU", typingCpu);
  summary("Right", moving);
  std::printf("  %-18s %7.2f ms\n", "End", end);
  summary("type at the end", typingAtEnd);
  summary("  its CPU", typingAtEndCpu);
  if (wrap) {
    summary("Down", down);
    summary("Up", up);
    summary("Left", leftward);
    summary("Page Down", pageDown);
    summary("Page Up", pageUp);
    summary("Home / End", home);
    watchdog->arm("turning word wrap off");
    stalls.emplace_back("wrap off",
                        wrapStep(controller, [&] { controller->wrap().toggleWordWrap(); }));
    for (const auto& [what, stall] : stalls) {
      std::printf("  %-18s longest stall %7.2f ms\n", what, stall);
    }
    shell::AppSettings::setEditorText(std::nullopt, fontSize, 4);
  }
  idle("");
  watchdog->arm("closing");
  delete window;
  runFor(std::chrono::milliseconds(100));
  watchdog->disarm();
}

void findCase(double megabytes, int keys) {
  std::printf("find bar, a %.1f MB line:\n", megabytes);
  writeTextPair(megabytes, LineKind::json);
  auto* window = showTextPair();
  text::TextCompareViewController* controller = window->content();
  text::DiffPaneView* pane = controller->pane(api::Side::left);
  key(pane, Qt::Key_End);
  runFor(std::chrono::milliseconds(2000));

  // The query's start is found all along the line, its whole nowhere.
  const QString query = QStringLiteral("value 1234 and no more!");
  text::TextFindController& find = controller->find();
  StallMeter meter;
  meter.start();
  watchdog->arm("Ctrl+F");
  const double open = key(pane, Qt::Key_F, {}, Qt::ControlModifier);
  QLineEdit* field = find.bar()->field();
  std::vector<double> typed;
  for (int k = 0; k < keys; ++k) {
    watchdog->arm("typing the query");
    const int i = k % static_cast<int>(query.size() + 2);
    if (i < query.size()) {
      const QChar c = query[i];
      typed.push_back(key(field, c.isLetter() ? Qt::Key_A + (c.toLower().unicode() - u'a') : Qt::Key_Space,
                          QString(c)));
    } else if (i == query.size()) {
      typed.push_back(key(field, Qt::Key_A, QString(), Qt::ControlModifier));
    } else {
      typed.push_back(key(field, Qt::Key_Backspace));
    }
    runFor(std::chrono::milliseconds(30));
  }
  watchdog->arm("the last count");
  spinUntil([&] { return !find.countRunning() && !find.searchRunning(); });
  drain();
  const double stall = meter.stop();
  watchdog->arm("Escape");
  const double close = key(field, Qt::Key_Escape);
  std::printf("  %-18s %7.2f ms\n", "Ctrl+F", open);
  summary("query keys", typed);
  std::printf("  %-18s %7.2f ms\n", "Escape", close);
  std::printf("  %-18s longest stall %7.2f ms\n", "Ctrl+F to count", stall);
  std::printf("  %-18s %s\n", "text unchanged",
              window->model()->document(api::Side::left).changes.isDirty() ? "no" : "yes");
  idleThenClose(window);
}

// Where the split case takes its steps in the long line.
enum class Placement { end, middle, start };

void splitCase(double megabytes, int keys, LineKind kind, Placement placement, bool wrap) {
  std::printf("splits and joins%s, a %.1f MB line%s%s:\n",
              placement == Placement::middle  ? " in the middle"
              : placement == Placement::start ? " at the start"
                                              : "",
              megabytes,
              kind == LineKind::chinese    ? " of Chinese"
              : kind == LineKind::unbroken ? " without break opportunities"
                                           : "",
              wrap ? ", word wrap on" : "");
  writeTextPair(megabytes, kind);
  auto* window = showTextPair();
  text::TextCompareViewController* controller = window->content();
  text::DiffPaneView* pane = controller->pane(api::Side::left);
  if (wrap) {
    watchdog->arm("turning word wrap on");
    wrapStep(controller, [&] {
      if (!controller->wrap().wordWrap()) controller->wrap().toggleWordWrap();
    });
    controller->goTo(1, api::Side::left);
    drain();
  }
  key(pane, Qt::Key_End);
  const models::TextBuffer& buffer = window->model()->document(api::Side::left).buffer;
  if (placement == Placement::middle) pane->moveCaret({1, buffer.lengthOfLine(1) / 2}, true);
  if (placement == Placement::start) pane->moveCaret({1, 0}, true);
  // Highlighting and the first inline comparison land meanwhile.
  runFor(std::chrono::milliseconds(2000));
  const std::int64_t lines = buffer.lineCount();
  const std::int64_t length = buffer.lengthOfLine(1);
  QApplication::clipboard()->setText(QStringLiteral("pasted one\npasted two\npasted three"));
  const auto undo = [&] {
    const Clock::time_point start = Clock::now();
    const double cpu = threadCpuMs();
    shell::CommandRouter::perform(window, shell::Command{QStringLiteral("undo"), 0});
    drain();
    lastCpu = threadCpuMs() - cpu;
    return ms(Clock::now() - start);
  };
  const auto pause = [] { runFor(std::chrono::milliseconds(30)); };
  std::vector<double> returns, undos, backspaces, deletes, pastes, pasteUndos;
  // The main thread's CPU of each step timed, by step.
  std::array<std::vector<double>, 6> cpu;
  StallMeter meter;
  meter.start();
  for (int k = 0; k < keys; ++k) {
    watchdog->arm("Return");
    returns.push_back(key(pane, Qt::Key_Return));
    cpu[0].push_back(lastCpu);
    pause();
    watchdog->arm("undoing Return");
    undos.push_back(undo());
    cpu[1].push_back(lastCpu);
    pause();
    watchdog->arm("Backspace joining");
    key(pane, Qt::Key_Return);
    pause();
    backspaces.push_back(key(pane, Qt::Key_Backspace));
    cpu[2].push_back(lastCpu);
    pause();
    watchdog->arm("Delete joining");
    key(pane, Qt::Key_Return);
    pause();
    key(pane, Qt::Key_Left);
    pause();
    deletes.push_back(key(pane, Qt::Key_Delete));
    cpu[3].push_back(lastCpu);
    pause();
    watchdog->arm("pasting lines");
    pastes.push_back(key(pane, Qt::Key_V, {}, Qt::ControlModifier));
    cpu[4].push_back(lastCpu);
    pause();
    watchdog->arm("undoing the paste");
    pasteUndos.push_back(undo());
    cpu[5].push_back(lastCpu);
    pause();
  }
  const double stall = meter.stop();
  summary(placement == Placement::middle  ? "Return"
          : placement == Placement::start ? "Return at the start"
                                          : "Return at the end",
          returns);
  summary("  its CPU", cpu[0]);
  summary("its undo", undos);
  summary("  its CPU", cpu[1]);
  summary("Backspace join", backspaces);
  summary("  its CPU", cpu[2]);
  summary("Delete join", deletes);
  summary("  its CPU", cpu[3]);
  summary("paste 3 lines", pastes);
  summary("  its CPU", cpu[4]);
  summary("the paste's undo", pasteUndos);
  summary("  its CPU", cpu[5]);
  std::printf("  %-18s longest stall %7.2f ms\n", "all of them", stall);
  std::printf("  %-18s %s\n", "text as before",
              buffer.lineCount() == lines && buffer.lengthOfLine(1) == length ? "yes" : "no");
  idleThenClose(window);
}

void tableCase(int keys) {
  const std::string left = (folder() / "f1.csv").string();
  const std::string right = (folder() / "f2.csv").string();
  {
    std::ofstream l(left);
    std::ofstream r(right);
    l << "a,b\n1,\"" << std::string(50'000'000, 'x') << "\"\n";
    r << "a,b\n1,\"" << std::string(49'999'999, 'x') << "y\"\n";
  }
  std::printf("table, a 50 MB cell:\n");
  watchdog->arm("opening");
  auto opened = await(
      table::TableCompareModel::open(left, right, {}, table::TableCompareModel::defaultOptions()));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
    std::exit(1);
  }
  // Windows over a small pair first: the first, so that what the first
  // window of a process builds once (menus, fonts) is not counted below;
  // the second, timed as the long cell's is, for comparison.
  {
    const std::string smallLeft = (folder() / "s1.csv").string();
    const std::string smallRight = (folder() / "s2.csv").string();
    std::ofstream(smallLeft) << "a,b\n1,x\n";
    std::ofstream(smallRight) << "a,b\n1,y\n";
    for (int k = 0; k < 2; ++k) {
      auto small = await(table::TableCompareModel::open(
          smallLeft, smallRight, {}, table::TableCompareModel::defaultOptions()));
      if (!small) break;
      StallMeter meter;
      meter.start();
      auto* first = new table::TableCompareWindow(small->model);
      first->resize(1200, 800);
      first->show();
      drain();
      views::DetailPaneView* pane = first->content()->detailPane();
      spinUntil([&] { return pane->content() && pane->content()->right; });
      drain();
      const double stall = meter.stop();
      if (k == 1) std::printf("  %-18s longest stall %7.2f ms\n", "opening, small", stall);
      delete first;
      runFor(std::chrono::milliseconds(100));
    }
  }
  // From the compared model to the window shown on its first difference,
  // the long cell, with that cell in the detail pane.
  StallMeter opening;
  opening.start();
  auto* window = new table::TableCompareWindow(opened->model);
  window->resize(1200, 800);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  table::TableGridView* grid = window->content()->grid(api::Side::left);
  grid->setFocus(Qt::OtherFocusReason);
  watchdog->arm("first paint");
  drain();
  views::DetailPaneView* pane = window->content()->detailPane();
  spinUntil([&] { return pane->content() && pane->content()->right; });
  drain();
  std::printf("  %-18s longest stall %7.2f ms\n", "opening", opening.stop());
  runFor(std::chrono::milliseconds(1000));
  // The 编辑 menu about to show, and the menus brought up to date as when
  // the focus moves to the window, each with the long cell selected.
  QMenu* edit = nullptr;
  for (QAction* action : window->menuBar()->actions()) {
    if (action->text() == QStringLiteral("编辑")) edit = action->menu();
  }
  if (edit == nullptr) {
    std::fprintf(stderr, "no 编辑 menu\n");
    std::exit(1);
  }
  std::vector<double> menus;
  std::vector<double> focus;
  for (int k = 0; k < 10; ++k) {
    watchdog->arm("validating the 编辑 menu");
    Clock::time_point start = Clock::now();
    emit edit->aboutToShow();
    menus.push_back(ms(Clock::now() - start));
    start = Clock::now();
    shell::MainMenu::shared()->refresh(window);
    focus.push_back(ms(Clock::now() - start));
    runFor(std::chrono::milliseconds(30));
  }
  summary("编辑 menu", menus);
  summary("menus on focus", focus);
  watchdog->arm("selecting the cell");
  Clock::time_point start = Clock::now();
  grid->select(0, 1, true);
  drain();
  std::printf("  %-18s %7.2f ms\n", "select the cell", ms(Clock::now() - start));
  std::vector<double> moves;
  for (int k = 0; k < keys; ++k) {
    watchdog->arm("moving between cells");
    moves.push_back(key(grid, k % 2 == 0 ? Qt::Key_Left : Qt::Key_Right));
    runFor(std::chrono::milliseconds(30));
  }
  summary("Left / Right", moves);
  idleThenClose(window);
}

void mergeCase(double megabytes, int keys, bool find) {
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  const std::string base = (folder() / "base.json").string();
  const std::string left = (folder() / "left.json").string();
  const std::string right = (folder() / "right.json").string();
  const std::string output = (folder() / "out.json").string();
  std::filesystem::remove(output);
  {
    std::string line = jsonLine(bytes, false);
    std::ofstream(base) << "[\n" << line << "\n]\n";
    const std::size_t middle = line.size() / 2;
    line[middle] = 'L';
    std::ofstream(left) << "[\n" << line << "\n]\n";
    line[middle] = 'R';
    std::ofstream(right) << "[\n" << line << "\n]\n";
  }
  std::printf("merge, a %.1f MB line%s:\n", megabytes, find ? ", find used" : "");
  watchdog->arm("opening");
  StallMeter opening;
  opening.start();
  const Clock::time_point start = Clock::now();
  auto* window = bench::showMergeWindow(left, base, right, output);
  merge::MergeOutputView& out = *window->content()->output();
  out.setFocus(Qt::OtherFocusReason);
  watchdog->arm("first paint");
  drain();
  // The caret at the start of the long line (the output's second).
  out.setSelection(2, 2);
  out.revealCaret();
  drain();
  const double shown = ms(Clock::now() - start);
  runFor(std::chrono::milliseconds(2000));
  const double openingStall = opening.stop();
  if (find) {
    // The find bar shown and hidden: from then on the lines find reads
    // follow every edit of the output.
    window->content()->showFindBar();
    runFor(std::chrono::milliseconds(3000));
    window->content()->hideFindBar();
    out.setFocus(Qt::OtherFocusReason);
    out.setSelection(2, 2);
  }
  // Highlighting lands meanwhile.
  runFor(std::chrono::milliseconds(2000));
  const auto press = [&](const char* step, std::vector<double>& into, int code,
                         const QString& text = {}) {
    for (int k = 0; k < keys; ++k) {
      watchdog->arm(step);
      into.push_back(key(&out, code, text));
      runFor(std::chrono::milliseconds(30));
    }
  };
  std::vector<double> typing, moving, typingAtEnd;
  press("typing at the start", typing, Qt::Key_X, QStringLiteral("x"));
  press("moving right", moving, Qt::Key_Right);
  watchdog->arm("going to the end");
  const double end = key(&out, Qt::Key_End);
  runFor(std::chrono::milliseconds(200));
  press("typing at the end", typingAtEnd, Qt::Key_Y, QStringLiteral("y"));
  std::printf("  %-18s %7.2f ms, longest stall until 2 s after %7.2f ms\n", "open to shown", shown,
              openingStall);
  std::printf("  %-18s %7.2f ms\n", "first key", typing.front());
  summary("type at the start", typing);
  summary("Right", moving);
  std::printf("  %-18s %7.2f ms\n", "End", end);
  summary("type at the end", typingAtEnd);
  idleThenClose(window);
}

// One line of the many-lines case: `chars` characters of `kind` (0
// Chinese, 1 ASCII words, 2 both mixed), `seed` varying the text; `variant`
// changes a character in its middle.
std::string manyLine(std::size_t chars, int kind, std::size_t seed, bool variant) {
  std::string out;
  out.reserve(chars * 3);
  const auto add = [&out](char32_t c) { appendUtf8(out, c); };
  static const std::array<const char*, 8> words{"alpha", "bravo",  "charlie", "delta",
                                                "echo",  "foxtrot", "golf",   "hotel"};
  std::size_t n = 0;
  const std::size_t middle = chars / 2;
  for (std::size_t i = seed; n < chars; ++i) {
    if (variant && n >= middle) {
      add(kind == 1 ? U'Z' : 0x6587);
      ++n;
      variant = false;
      continue;
    }
    const bool chinese = kind == 0 || (kind == 2 && (i / 23) % 2 == 0);
    if (chinese) {
      add(0x4E00 + static_cast<char32_t>((i * 7) % 2000));
      ++n;
      if (i % 40 == 39) {
        add(0xFF0C);
        ++n;
      }
    } else {
      const char* word = words[(i * 5) % words.size()];
      out += word;
      out += ' ';
      n += std::strlen(word) + 1;
    }
  }
  return out;
}

// A view full of long lines, scrolled to their middle: keys typed in the
// middle of line 151 of 300 lines of 350,000 to 430,000 characters each.
void manyCase(int keys, bool wrap) {
  constexpr int kLines = 300;
  constexpr int kCaretLine = 150;
  std::printf("many long lines, 300 of 350,000 to 430,000 characters%s:\n",
              wrap ? ", word wrap on" : "");
  {
    std::ofstream l(folder() / "left.json", std::ios::binary);
    std::ofstream r(folder() / "right.json", std::ios::binary);
    for (int i = 0; i < kLines; ++i) {
      const std::size_t chars = 350'000 + static_cast<std::size_t>(i) * 80'000 / kLines;
      const std::string line = manyLine(chars, i % 3, static_cast<std::size_t>(i) * 13, false);
      l << line << '\n';
      if (i % 60 == 30) {
        r << manyLine(chars, i % 3, static_cast<std::size_t>(i) * 13, true) << '\n';
      } else {
        r << line << '\n';
      }
    }
  }
  std::printf("  %-18s %7.0f MB a side\n", "written",
              static_cast<double>(std::filesystem::file_size(folder() / "left.json")) / 1e6);
  auto* window = showTextPair();
  text::TextCompareViewController* controller = window->content();
  text::DiffPaneView* pane = controller->pane(api::Side::left);
  if (wrap) {
    watchdog->arm("turning word wrap on");
    wrapStep(controller, [&] {
      if (!controller->wrap().wordWrap()) controller->wrap().toggleWordWrap();
    });
  }
  // What opening started in the background (the diff, the lines' counts)
  // ends first.
  watchdog->arm("settling after opening");
  idle("opening");
  const models::TextBuffer& buffer = window->model()->document(api::Side::left).buffer;
  watchdog->arm("going to the middle of line 151");
  StallMeter moving;
  moving.start();
  const Clock::time_point start = Clock::now();
  const double startCpu = threadCpuMs();
  pane->moveCaret({kCaretLine, buffer.lengthOfLine(kCaretLine) / 2}, true);
  drain();
  const double moved = ms(Clock::now() - start);
  const double movedCpu = threadCpuMs() - startCpu;
  const double movingStall = moving.stop();
  runFor(std::chrono::milliseconds(500));
  std::vector<double> typed;
  std::vector<double> cpu;
  StallMeter meter;
  meter.start();
  for (int k = 0; k < keys; ++k) {
    watchdog->arm("typing in the middle of line 151");
    typed.push_back(key(pane, Qt::Key_X, QStringLiteral("x")));
    cpu.push_back(lastCpu);
    runFor(std::chrono::milliseconds(30));
  }
  const double stall = meter.stop();
  std::printf("  %-18s %7.2f ms, longest stall %7.2f ms, its CPU %7.2f ms\n", "to the middle",
              moved, movingStall, movedCpu);
  std::printf("  %-18s %7.2f ms\n", "first key", typed.front());
  summary("type in the middle", typed);
  summary("  its CPU", cpu);
  std::printf("  %-18s longest stall %7.2f ms\n", "typing", stall);
  std::printf("  %-18s %.0f px\n", "scrolled right", pane->scrollOffset().x());
  idleThenClose(window);
}

// A line that is one grapheme cluster of `count` code points of `kind`
// (joiners alone; a letter under combining accents; a heart under
// variation selectors; regional indicators, which pair into flags), as
// UTF-8, the variant with an x in its middle. For comparison, "chinese" is
// an ordinary line of as many bytes as `count` joiners: Chinese text as the
// --chinese case writes it.
std::string clusterLine(const std::string& kind, std::size_t count, bool variant) {
  if (kind == "chinese") return chineseLine(3 * count, variant);
  std::string out;
  const auto add = [&out](char32_t c) {
    if (c < 0x10000) {
      appendUtf8(out, c);
      return;
    }
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  };
  const char32_t mark = kind == "joiners"     ? 0x200D
                        : kind == "marks"     ? 0x0301
                        : kind == "selectors" ? 0xFE0F
                                              : 0x1F1E6;
  if (kind == "marks") add(U'a');
  if (kind == "selectors") add(0x2764);
  for (std::size_t i = 0; i < count; ++i) {
    if (variant && i == count / 2) add(U'x');
    add(kind == "indicators" ? mark + static_cast<char32_t>(i % 26) : mark);
  }
  return out;
}

// The text pair whose middle line is one cluster: opening it, scrolling it
// sideways, word wrap on and off, the caret moved through it and keys typed
// after it, each step's longest stall of the main thread.
void clusterCase(const std::string& kind, std::size_t count, int keys) {
  if (kind == "chinese") {
    std::printf("a line of Chinese of %zu bytes:\n", 3 * count);
  } else {
    std::printf("a line of one cluster of %zu %s:\n", count, kind.c_str());
  }
  {
    std::ofstream l(folder() / "left.json", std::ios::binary);
    std::ofstream r(folder() / "right.json", std::ios::binary);
    l << "[\n" << clusterLine(kind, count, false) << "\n]\n";
    r << "[\n" << clusterLine(kind, count, true) << "\n]\n";
  }
  StallMeter opening;
  opening.start();
  auto* window = showTextPair();
  text::TextCompareViewController* controller = window->content();
  text::DiffPaneView* pane = controller->pane(api::Side::left);
  runFor(std::chrono::milliseconds(2000));
  const double openingStall = opening.stop();
  // Each step until what it started has landed and been painted.
  const auto stallOf = [&](const char* step, const std::function<void()>& run) {
    watchdog->arm(step);
    StallMeter meter;
    meter.start();
    run();
    drain();
    runFor(std::chrono::milliseconds(100));
    return meter.stop();
  };
  const double scrolling = stallOf("scrolling sideways", [&] {
    for (int k = 1; k <= 8; ++k) {
      pane->setScrollOffset(QPointF(2000.0 * k, pane->scrollOffset().y()));
      drain();
    }
    pane->setScrollOffset(QPointF(0, pane->scrollOffset().y()));
  });
  const double wrapOn = wrapStep(controller, [&] {
    watchdog->arm("turning word wrap on");
    if (!controller->wrap().wordWrap()) controller->wrap().toggleWordWrap();
  });
  const auto moveThrough = [&](const char* step) {
    return stallOf(step, [&] {
      key(pane, Qt::Key_Home);
      for (int k = 0; k < keys; ++k) key(pane, Qt::Key_Right);
      key(pane, Qt::Key_End);
      for (int k = 0; k < keys; ++k) key(pane, Qt::Key_Left);
      key(pane, Qt::Key_Home);
    });
  };
  const double movingWrapped = moveThrough("moving the caret, wrapped");
  const double wrapOff = wrapStep(controller, [&] {
    watchdog->arm("turning word wrap off");
    if (controller->wrap().wordWrap()) controller->wrap().toggleWordWrap();
  });
  const double moving = moveThrough("moving the caret");
  const double typing = stallOf("typing after it", [&] {
    key(pane, Qt::Key_End);
    for (int k = 0; k < keys; ++k) key(pane, Qt::Key_Y, QStringLiteral("y"));
  });
  std::printf("  %-26s longest stall %8.2f ms\n", "opening (until 2 s after)", openingStall);
  std::printf("  %-26s longest stall %8.2f ms\n", "scrolling sideways", scrolling);
  std::printf("  %-26s longest stall %8.2f ms\n", "word wrap on", wrapOn);
  std::printf("  %-26s longest stall %8.2f ms\n", "moving the caret, wrapped", movingWrapped);
  std::printf("  %-26s longest stall %8.2f ms\n", "word wrap off", wrapOff);
  std::printf("  %-26s longest stall %8.2f ms\n", "moving the caret", moving);
  std::printf("  %-26s longest stall %8.2f ms\n", "typing after it", typing);
  idleThenClose(window);
}

}  // namespace

int main(int argc, char** argv) {
  bench::WindowBenchApp app(argc, argv);
  Watchdog dog;
  watchdog = &dog;
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool coloured = std::erase(args, "--coloured") > 0;
  const bool chinese = std::erase(args, "--chinese") > 0;
  const bool unbroken = std::erase(args, "--unbroken") > 0;
  const bool wrap = std::erase(args, "--wrap") > 0 || unbroken;
  const LineKind kind = chinese    ? LineKind::chinese
                        : unbroken ? LineKind::unbroken
                        : coloured ? LineKind::coloured
                                   : LineKind::json;
  const bool mergeOnly = std::erase(args, "--merge") > 0;
  const bool find = std::erase(args, "--find") > 0;
  const bool findBar = std::erase(args, "--find-bar") > 0;
  const bool middle = std::erase(args, "--middle") > 0;
  const bool atStart = std::erase(args, "--start") > 0;
  const bool many = std::erase(args, "--many") > 0;
  // --clusters [--kind joiners|marks|selectors|indicators|chinese] [keys] [code points...]
  const bool clusters = std::erase(args, "--clusters") > 0;
  std::vector<std::string> kinds = {"joiners", "marks", "selectors", "indicators"};
  if (const auto k = std::find(args.begin(), args.end(), "--kind");
      k != args.end() && k + 1 != args.end()) {
    kinds = {*(k + 1)};
    args.erase(k, k + 2);
  }
  const bool split = std::erase(args, "--split") > 0 || middle || atStart;
  const Placement placement = middle    ? Placement::middle
                              : atStart ? Placement::start
                                        : Placement::end;
  const int keys = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 60;
  std::vector<double> sizes;
  for (std::size_t i = 1; i < args.size(); ++i) sizes.push_back(std::atof(args[i].c_str()));
  const bool sizesGiven = !sizes.empty();
  if (sizes.empty()) {
    sizes = findBar || split ? std::vector<double>{1, 4.5, 20} : std::vector<double>{1, 4.5, 100};
  }
  std::printf("key to paint, keys 30 ms apart; budget: 16 ms a frame, no stall over 100 ms\n");
  if (clusters) {
    std::vector<std::size_t> counts;
    for (std::size_t i = 1; i < args.size(); ++i) counts.push_back(std::stoul(args[i]));
    if (counts.empty()) counts = {10'000, 100'000, 1'000'000};
    const int moves = !args.empty() ? keys : 30;
    // A first window over a small pair (see above).
    {
      std::ofstream(folder() / "left.json") << "[\n1\n]\n";
      std::ofstream(folder() / "right.json") << "[\n2\n]\n";
      StallMeter meter;
      meter.start();
      auto* first = showTextPair();
      runFor(std::chrono::milliseconds(500));
      std::printf("first window, a small pair: longest stall %8.2f ms\n", meter.stop());
      delete first;
      runFor(std::chrono::milliseconds(100));
    }
    for (const std::string& kind : kinds) {
      for (const std::size_t count : counts) clusterCase(kind, count, moves);
    }
    std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
    std::filesystem::remove_all(folder());
    return 0;
  }
  if (many) {
    manyCase(keys, wrap);
    std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
    std::filesystem::remove_all(folder());
    return 0;
  }
  if (findBar) {
    for (double size : sizes) {
      if (size > 0) findCase(size, keys);
    }
    std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
    std::filesystem::remove_all(folder());
    return 0;
  }
  if (split) {
    for (double size : sizes) {
      if (size > 0) splitCase(size, keys, kind, placement, wrap);
    }
    std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
    std::filesystem::remove_all(folder());
    return 0;
  }
  for (double size : sizes) {
    if (size > 0 && !mergeOnly) textCase(size, keys, kind, wrap);
  }
  if (!mergeOnly && !wrap && !chinese &&
      (!sizesGiven || std::find(sizes.begin(), sizes.end(), 0.0) != sizes.end())) {
    tableCase(keys);
  }
  if (!wrap && !chinese) {
    for (double size : sizes) {
      if (size > 0) mergeCase(size, keys, find);
    }
  }
  std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
  std::filesystem::remove_all(folder());
  return 0;
}
