// Typing into the text window on a 200,000-line pair (Python source, so both
// sides are highlighted; a change every 500 lines, an insertion every 1,700,
// a deletion every 2,300), offscreen, with the whole window (menu bar,
// toolbar, both panes, gutter, ruler, detail pane, status line):
//
//   key to paint       one key press sent to the focused pane until the
//                      window has handled everything it posted and both
//                      panes have painted (the text typed is in the buffer,
//                      mirrored into the engine session, the edited pane
//                      laid out again); keys come 60 ms apart, as fast
//                      typing does, so background re-diffs and highlight
//                      runs start and land between them as they would
//   diff landing       each background re-diff's rows arriving: the main
//                      thread's time from the result's arrival until the
//                      window has painted the new rows
//   undo of the run    one undo of everything typed, until painted
//
// Each is a frame the user waits for: the budget is 16 ms. Percentiles are
// over all keys of all runs; the window is built once per run.
//
// Then the comment rule over real C source (system headers concatenated,
// cut at a line end, against a copy with twenty comments widened), at
// 0.6 and 2 MB: 忽略注释 switched on, then keys typed 60 ms apart into the
// left side, until the rows under the rule have landed:
//
//   rule on           longest main-thread stall from switching the rule on
//                     until its rows landed, and that time
//   typing under it   longest main-thread stall over the keys and until
//                     the last rows landed
//
// The goal for both stalls is at most 50 ms.
//
//   text_typing_bench [runs] [keys per run]   (built with -DTARVEL_BENCH=ON)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/appearance.h"
#include "app/platform/settings.h"
#include "app/shell/main_menu.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using text::DiffPaneView;
using text::TextCompareModel;
using Clock = std::chrono::steady_clock;
using bench::drain;
using bench::percentile;
using bench::runFor;
using bench::StallMeter;

constexpr int kLines = 200'000;

std::pair<std::string, std::string> largePair() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-text-typing-bench";
  std::filesystem::create_directories(folder);
  const std::string left = (folder / "left.py").string();
  const std::string right = (folder / "right.py").string();
  std::ofstream l(left);
  std::ofstream r(right);
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "    value_" + std::to_string(i) + " = compute(" +
                             std::to_string(i % 97) + ", \"item " + std::to_string(i) +
                             "\")  # row\n";
    l << line;
    if (i % 2300 == 11) continue;
    r << (i % 500 == 7 ? "    changed_" + std::to_string(i) + " = other()\n" : line);
    if (i % 1700 == 3) r << "    inserted_" << i << "()\n";
  }
  return {left, right};
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class T>
T await(QCoro::Task<T> task) {
  std::optional<T> result;
  auto drive = [&]() -> QCoro::Task<> { result.emplace(co_await task); };
  QCoro::Task<> driving = drive();
  while (!result) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return std::move(*result);
}

struct Results {
  std::vector<double> keys;
  std::vector<double> landings;
  std::vector<double> undos;
  // Of the key to paint: the key event itself (the edit reaching the model,
  // the session and the views), the rest being what it posted and painting.
  std::vector<double> handling;
  int paintsMissed = 0;
};

// Opens the pair and shows its window, active and laid out.
std::pair<std::shared_ptr<TextCompareModel>, text::TextCompareWindow*> openShown(
    const std::pair<std::string, std::string>& files) {
  auto opened = await(TextCompareModel::open(files.first, files.second, client::exactTextRules()));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
    std::exit(1);
  }
  std::shared_ptr<TextCompareModel> model = std::move(opened->model);
  auto* window = new text::TextCompareWindow(model);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  runFor(std::chrono::milliseconds(300));
  return {std::move(model), window};
}

void run(const std::pair<std::string, std::string>& files, int keys, Results& results) {
  auto [model, window] = openShown(files);
  text::TextCompareViewController* controller = window->content();
  DiffPaneView* pane = controller->pane(api::Side::left);
  pane->setFocus(Qt::OtherFocusReason);
  controller->goTo(kLines / 2, api::Side::left);
  runFor(std::chrono::milliseconds(300));

  // A diff result landing: time from the moment the rows are applied (the
  // model's callback) until the window has painted them.
  std::optional<Clock::time_point> landed;
  const auto previousRows = model->onRowsChanged;
  model->onRowsChanged = [&, previousRows] {
    const Clock::time_point start = Clock::now();
    if (previousRows) previousRows();
    drain();
    results.landings.push_back(ms(Clock::now() - start));
    landed = start;
  };

  const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz ");
  for (int k = 0; k < keys; ++k) {
    const QString text = letters.mid(k % letters.size(), 1);
    const std::int64_t paints = pane->drawCounters().paints;
    const Clock::time_point start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (k % 26), Qt::NoModifier, text);
    QApplication::sendEvent(pane, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (k % 26), Qt::NoModifier, text);
    QApplication::sendEvent(pane, &release);
    const Clock::time_point handled = Clock::now();
    drain();
    results.keys.push_back(ms(Clock::now() - start));
    results.handling.push_back(ms(handled - start));
    if (pane->drawCounters().paints == paints) ++results.paintsMissed;
    runFor(std::chrono::milliseconds(60));
  }
  // Let the last diff land.
  runFor(std::chrono::milliseconds(600));
  const Clock::time_point start = Clock::now();
  controller->undo();
  drain();
  results.undos.push_back(ms(Clock::now() - start));
  runFor(std::chrono::milliseconds(300));
  model->onRowsChanged = previousRows;
  delete window;
  runFor(std::chrono::milliseconds(50));
}

// System headers of at least 20 KB in path order, concatenated and cut at
// the last line end within `bytes`; the right side widens the first twenty
// block comments ("/* " to "/*  "). None when the headers are too few.
std::optional<std::pair<std::string, std::string>> headerPair(std::size_t bytes) {
  std::vector<std::filesystem::path> headers;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".h" &&
        it->file_size(error) > 20 * 1024) {
      headers.push_back(it->path());
    }
  }
  std::sort(headers.begin(), headers.end());
  std::string text;
  for (const auto& header : headers) {
    if (text.size() >= bytes) break;
    std::ifstream in(header, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  if (text.size() < bytes) return std::nullopt;
  text.resize(text.rfind('\n', bytes - 1) + 1);
  std::string widened = text;
  std::size_t at = 0;
  for (int i = 0; i < 20; ++i) {
    at = widened.find("/* ", at);
    if (at == std::string::npos) break;
    widened.insert(at + 2, " ");
    at += 4;
  }
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-text-typing-bench";
  std::filesystem::create_directories(folder);
  const std::string tag = std::to_string(bytes);
  const std::string left = (folder / ("headers-" + tag + "-l.h")).string();
  const std::string right = (folder / ("headers-" + tag + "-r.h")).string();
  std::ofstream(left, std::ios::binary) << text;
  std::ofstream(right, std::ios::binary) << widened;
  return std::pair{left, right};
}

struct RuleFigures {
  double onStall = 0;
  double onLanded = 0;
  double typingStall = 0;
};

RuleFigures runCommentRule(const std::pair<std::string, std::string>& files, int keys) {
  auto [model, window] = openShown(files);
  DiffPaneView* pane = window->content()->pane(api::Side::left);
  pane->setFocus(Qt::OtherFocusReason);
  // As the user would come to it: the highlighting of both sides under way
  // or done, whichever it is by now.
  runFor(std::chrono::milliseconds(100));
  const auto current = [&] { return model->rowMapIsCurrent() && !model->diffRunning(); };

  RuleFigures figures;
  StallMeter meter;
  meter.start();
  const Clock::time_point on = Clock::now();
  api::TextRules rules = model->rules();
  rules.ignoreComments = true;
  model->setRules(rules);
  bench::spinUntil(current);
  figures.onLanded = ms(Clock::now() - on);
  figures.onStall = meter.stop();

  meter.start();
  const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz ");
  for (int k = 0; k < keys; ++k) {
    const QString text = letters.mid(k % letters.size(), 1);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (k % 26), Qt::NoModifier, text);
    QApplication::sendEvent(pane, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (k % 26), Qt::NoModifier, text);
    QApplication::sendEvent(pane, &release);
    runFor(std::chrono::milliseconds(60));
  }
  bench::spinUntil(current);
  figures.typingStall = meter.stop();
  delete window;
  runFor(std::chrono::milliseconds(50));
  return figures;
}

void commentRuleRows(int runs, int keys) {
  std::printf("the comment rule over C headers, %d runs, %d keys 60 ms apart (ms; goal: stalls "
              "at most 50):\n",
              runs, keys);
  for (const std::size_t bytes : {std::size_t{600'000}, std::size_t{2'000'000}}) {
    const auto files = headerPair(bytes);
    if (!files) {
      std::printf("  %4.1f MB  no row: /usr/include holds too few headers\n", double(bytes) / 1e6);
      continue;
    }
    std::vector<double> onStalls, onLanded, typingStalls;
    for (int i = 0; i < runs; ++i) {
      const RuleFigures figures = runCommentRule(*files, keys);
      onStalls.push_back(figures.onStall);
      onLanded.push_back(figures.onLanded);
      typingStalls.push_back(figures.typingStall);
    }
    std::printf("  %4.1f MB  rule on: longest stall max %7.2f  (rows landed after p50 %8.1f)\n",
                double(bytes) / 1e6, percentile(onStalls, 1.0), percentile(onLanded, 0.5));
    std::printf("  %4.1f MB  typing under it: longest stall max %7.2f\n", double(bytes) / 1e6,
                percentile(typingStalls, 1.0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  platform::captureSystemPalette();  // the application's style, as main() sets it
  // The application's menu bar, as every window has one: each key
  // revalidates its items.
  std::vector<QString> languages;
  for (const api::SyntaxLanguage& language : TextCompareModel::knownLanguages()) {
    languages.push_back(QString::fromStdString(language.name));
  }
  shell::MainMenu menu(std::move(languages));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const auto files = largePair();
  Results results;
  for (int i = 0; i < runs; ++i) run(files, keys, results);
  std::printf("typing into a %d-line pair, %d runs of %d keys 60 ms apart (ms):\n", kLines, runs,
              keys);
  std::printf(
      "  key to paint     p50 %6.2f   p99 %6.2f   max %6.2f   (%zu keys, %d without a paint)\n",
      percentile(results.keys, 0.5), percentile(results.keys, 0.99), percentile(results.keys, 1.0),
      results.keys.size(), results.paintsMissed);
  std::printf("    of which the key event itself  p50 %6.2f   p99 %6.2f\n",
              percentile(results.handling, 0.5), percentile(results.handling, 0.99));
  std::printf("  diff landing     p50 %6.2f   p99 %6.2f   max %6.2f   (%zu results)\n",
              percentile(results.landings, 0.5), percentile(results.landings, 0.99),
              percentile(results.landings, 1.0), results.landings.size());
  std::printf("  undo of the run  p50 %6.2f   max %6.2f\n", percentile(results.undos, 0.5),
              percentile(results.undos, 1.0));
  commentRuleRows(runs, std::min(keys, 20));
  std::printf("budget per frame: 16 ms; peak resident memory %.0f MiB\n", peakMiB());
  return 0;
}
