// Word wrap and find in the text window on a 200,000-line pair, offscreen,
// with the whole window and its menu bar. Every line of 1 in 40 is long
// enough to wrap several times, so both sides hold about 5,000 wrapped
// lines each (wrap counts and row heights both go to the background).
//
//   toggle             the toggle command on the main thread (it only starts
//                      the background measurement)
//   wrap ready         toggle until the counts and heights are shown
//   apply              main-thread time of applying them (heights, panes)
//   keys while wrap    key to paint of keys typed 60 ms apart right after
//   runs               the toggle, while the measurement runs: its result is
//                      then applied with the edits replayed, not dropped
//   keys wrapped       key to paint with wrapping on, counts current
//   find keys          typing a query into the find field: each key runs the
//                      incremental search (at most 20 ms on the main thread)
//                      and repaints the marks, until painted
//   find next far      find next whose only match lies 150,000 lines on:
//                      main-thread time of the command
//   count              query typed until the count of all matches is shown
//
// Peers in the same run: `fold -w <columns>` over both files (wrapping
// every line, written to /dev/null) and `grep -F -o -i <query>` over the
// searched file (every match, counted by wc -l).
//
//   text_wrap_find_bench [keys]   (built with -DTARVEL_BENCH=ON)
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/text/text_compare_wrap.h"
#include "app/views/find_bar.h"
#include "bench/app/frame_timing.h"

namespace {

using namespace tarvel;
using text::DiffPaneView;
using text::TextCompareModel;
using Clock = std::chrono::steady_clock;
using bench::drain;
using bench::percentile;
using bench::runFor;

constexpr int kLines = 200'000;

std::pair<std::string, std::string> largePair() {
  const auto folder = std::filesystem::temp_directory_path() / "tarvel-wrap-find-bench";
  std::filesystem::create_directories(folder);
  const std::string left = (folder / "left.txt").string();
  const std::string right = (folder / "right.txt").string();
  std::ofstream l(left);
  std::ofstream r(right);
  std::string longTail;
  for (int w = 0; w < 40; ++w) longTail += " lorem ipsum dolor";
  for (int i = 0; i < kLines; ++i) {
    std::string line = "entry " + std::to_string(i) + " value " + std::to_string(i % 97);
    if (i % 40 == 5) line += longTail;
    if (i == 170'000) line += " farneedle";
    l << line << "\n";
    if (i % 2300 == 11) continue;
    r << (i % 500 == 7 ? "changed " + std::to_string(i) : line) << "\n";
  }
  return {left, right};
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

void report(const char* name, const std::vector<double>& values) {
  std::printf("%-22s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   (%zu)\n", name,
              percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0),
              values.size());
}

// Wall time of a shell command, in ms.
double timeShell(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return ms(Clock::now() - start);
}

double sendKey(QWidget* target, int key, const QString& text,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const Clock::time_point start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
  drain();
  return ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::installSettingsStore(std::make_unique<models::MemorySettingsStore>());
  std::vector<QString> languages;
  for (const api::SyntaxLanguage& language : TextCompareModel::knownLanguages()) {
    languages.push_back(QString::fromStdString(language.name));
  }
  shell::MainMenu menu(std::move(languages));
  const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const auto files = largePair();

  auto opened =
      bench::await(TextCompareModel::open(files.first, files.second, client::exactTextRules()));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().errorDescription().c_str());
    return 1;
  }
  std::shared_ptr<TextCompareModel> model = std::move(opened->model);
  auto* window = new text::TextCompareWindow(model);
  window->resize(1200, 800);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  runFor(std::chrono::milliseconds(300));
  text::TextCompareViewController* controller = window->content();
  text::TextWrapController& wrap = controller->wrap();
  DiffPaneView* pane = controller->pane(api::Side::left);
  pane->setFocus(Qt::OtherFocusReason);
  controller->goTo(kLines / 2, api::Side::left);
  runFor(std::chrono::milliseconds(300));
  const auto perform = [&](const char* action) {
    return shell::CommandRouter::perform(window, shell::Command{QString::fromLatin1(action), 0});
  };
  const auto wrapped = [&] {
    return !wrap.wrapTaskRunning() && !wrap.heightTaskRunning() &&
           controller->viewState().wrapColumns && !controller->viewState().heights.isUniform();
  };

  // --- Wrap: toggle, measured with and without typing meanwhile.
  std::vector<double> toggles;
  std::vector<double> ready;
  std::vector<double> keysWhileRunning;
  std::vector<double> applies;
  const auto previousRows = model->onRowsChanged;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start = Clock::now();
    perform("toggleWordWrap");
    toggles.push_back(ms(Clock::now() - start));
    if (!waitFor(wrapped)) {
      std::fprintf(stderr, "wrap never became ready\n");
      return 1;
    }
    ready.push_back(ms(Clock::now() - start));
    perform("toggleWordWrap");  // off again
    drain();
  }
  // Applying: the main thread's share, timed by wrapping the apply path.
  {
    perform("toggleWordWrap");
    waitFor([&] { return !wrap.wrapTaskRunning(); });
    Clock::time_point start = Clock::now();
    wrap.relayoutAfterWrapChange();
    drain();
    applies.push_back(ms(Clock::now() - start));
    waitFor(wrapped);
    perform("toggleWordWrap");
    drain();
  }
  // Typing right after the toggle, while the measurement runs.
  const int before = wrap.backgroundMeasurements();
  const int droppedBefore = wrap.droppedMeasurements();
  Clock::time_point start = Clock::now();
  perform("toggleWordWrap");
  const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz ");
  double freshAfter = -1;
  for (int k = 0; k < keys; ++k) {
    const QString text = letters.mid(k % letters.size(), 1);
    keysWhileRunning.push_back(sendKey(pane, Qt::Key_A + (k % 26), text));
    if (freshAfter < 0 && wrapped()) freshAfter = ms(Clock::now() - start);
    runFor(std::chrono::milliseconds(60));
  }
  waitFor(wrapped);
  if (freshAfter < 0) freshAfter = ms(Clock::now() - start);
  const int measured = wrap.backgroundMeasurements() - before;
  const int dropped = wrap.droppedMeasurements() - droppedBefore;

  // Keys with wrapping on and counts current.
  std::vector<double> keysWrapped;
  runFor(std::chrono::milliseconds(400));
  for (int k = 0; k < keys; ++k) {
    const QString text = letters.mid(k % letters.size(), 1);
    keysWrapped.push_back(sendKey(pane, Qt::Key_A + (k % 26), text));
    runFor(std::chrono::milliseconds(60));
  }
  runFor(std::chrono::milliseconds(600));
  model->onRowsChanged = previousRows;

  // --- Find.
  text::TextFindController& find = controller->find();
  pane->setFocus(Qt::OtherFocusReason);
  controller->goTo(0, api::Side::left);
  drain();
  sendKey(pane, Qt::Key_F, QString(), Qt::ControlModifier);
  QLineEdit* field = find.bar()->field();
  std::vector<double> findKeys;
  start = Clock::now();
  for (const QChar c : QStringLiteral("value 42")) {
    findKeys.push_back(sendKey(field, c == u' ' ? Qt::Key_Space : Qt::Key_A, QString(c)));
  }
  waitFor([&] { return find.count().has_value(); });
  const double countReady = ms(Clock::now() - start);
  const std::int64_t total = find.count() ? find.count()->total : -1;

  field->selectAll();
  sendKey(field, Qt::Key_Backspace, QString());
  for (const QChar c : QStringLiteral("farneedle")) sendKey(field, Qt::Key_A, QString(c));
  waitFor([&] { return !find.searchRunning(); });
  controller->goTo(1, api::Side::left);
  drain();
  std::vector<double> findFar;
  for (int i = 0; i < 5; ++i) {
    pane->moveCaret({1, 0}, false);
    drain();
    const Clock::time_point t = Clock::now();
    find.find(true);
    findFar.push_back(ms(Clock::now() - t));
    waitFor([&] { return !find.searchRunning(); });
  }

  // --- Peers, in the same run.
  const std::int64_t columns = controller->viewState().wrapColumns.value_or(80);
  std::vector<double> ours;
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point t = Clock::now();
    for (const api::Side side : {api::Side::left, api::Side::right}) {
      const models::TextLines lines = model->document(side).buffer.lines();
      (void)models::measureWrapCounts(lines, 0, lines.count(), columns, 4);
    }
    ours.push_back(ms(Clock::now() - t));
  }
  std::vector<double> fold;
  for (int i = 0; i < 3; ++i) {
    fold.push_back(timeShell("fold -w " + std::to_string(columns) + " '" + files.first + "' '" +
                             files.second + "' > /dev/null"));
  }
  std::vector<double> countOurs;
  const models::TextLines left = model->document(api::Side::left).buffer.lines();
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point t = Clock::now();
    (void)models::countMatches({{"value 42", false}, 0, 0}, left, [] { return false; });
    countOurs.push_back(ms(Clock::now() - t));
  }
  std::vector<double> grep;
  for (int i = 0; i < 3; ++i) {
    grep.push_back(timeShell("grep -F -o -i 'value 42' '" + files.first + "' | wc -l > /dev/null"));
  }

  std::printf("text window, %d-line pair, %lld wrap columns\n", kLines,
              static_cast<long long>(columns));
  report("toggle", toggles);
  report("wrap ready", ready);
  report("apply", applies);
  report("keys while wrap runs", keysWhileRunning);
  std::printf("  measurements started %d, dropped %d, counts current %.0f ms after the toggle\n",
              measured, dropped, freshAfter);
  report("keys wrapped", keysWrapped);
  report("find keys", findKeys);
  std::printf("%-22s %.0f ms (%lld matches)\n", "count", countReady, static_cast<long long>(total));
  report("find next far", findFar);
  std::printf("wrap both sides        %.1f ms   fold -w: %.1f ms   ratio %.2f\n",
              bench::median(ours), bench::median(fold), bench::median(ours) / bench::median(fold));
  std::printf("count all matches      %.1f ms   grep -F -o -i: %.1f ms   ratio %.2f\n",
              bench::median(countOurs), bench::median(grep),
              bench::median(countOurs) / bench::median(grep));
  std::printf("peak memory            %.0f MiB\n", bench::peakMiB());
  delete window;
  runFor(std::chrono::milliseconds(50));
  return 0;
}
