// Saves of large texts in the whole text window, with the application's
// menu bar revalidated, and what the main thread does meanwhile:
//   saveas    Save As of a 2,000,000-line side to a name the panel found
//             free (a write that may only create the file);
//   sjis      Save of a 2,000,000-line Shift_JIS file;
//   gb18030   Save of a file holding one 5 MB line of Chinese in gb18030
//             (its size in the file; --megabytes changes it);
//   big5      the same in Big5;
//   refusal   Save of the Big5 file after a character Big5 has no bytes for
//             was typed into its last line (the whole text is encoded
//             first): the alert offering Save As, and its 取消.
// Legacy encodings are encoded, then decoded again and compared with the
// text, on the save's worker. Each step prints its time to done and the
// longest main-thread stall in it with the main thread's CPU time in that
// stall (on a busy machine a stall is also time spent waiting for a core);
// while a write runs a key is typed into the other side every 30 ms and,
// every fifth key, a click moves the caret there: the longest any of them
// took to handle and paint ("input"), its CPU time, the time it waited for
// a core ("queued") and their count are printed beside it.
//
//   text_save_large_bench [CASE...] [--lines N] [--megabytes N]
//   text_save_large_bench --memory ENCODING MB [--no-check]
//
// --memory measures the encoder alone, in a process of its own: the peak
// resident memory added by encoding MB megabytes of Chinese text (with ASCII
// words between) to ENCODING (gb18030, Big5, Shift_JIS) as a save does; with
// --no-check only the bytes are made, without the decoding that checks them.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/save_panel.h"
#include "app/platform/sheet.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/main_menu.h"
#include "app/shell/tests/menu_items.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "bench/app/application_windows.h"
#include "bench/app/frame_timing.h"
#include "bench/app/window_bench_app.h"
#include "engine/text/encoding.h"
#include "engine/text/internal/encoding_codecs.h"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;
namespace enc = tarvel_core::text::encoding;
using api::Side;
using bench::spinUntil;
using text::TextCompareModel;
using text::TextCompareViewController;
using text::TextCompareWindow;

fs::path folder() {
  const fs::path path =
      fs::temp_directory_path() / ("tarvel-text-save-large-bench-" + std::to_string(::getpid()));
  fs::create_directories(path);
  return path;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The UTF-8 bytes of one code point.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Up to `count` ideographs from U+4E00 on that `encoding` holds, in UTF-8.
std::vector<std::string> ideographs(enc::Encoding encoding, std::size_t count) {
  std::vector<std::string> found;
  for (char32_t cp = 0x4E00; cp < 0x9FA5 && found.size() < count; ++cp) {
    const std::string one = utf8(cp);
    if (enc::encode(one, encoding, false)) found.push_back(one);
  }
  return found;
}

// About `bytes` bytes of UTF-8: ideographs `encoding` holds, a full-width
// comma after every 40 and an ASCII word after every 97; `variant` changes
// every 1,000th ideograph.
std::string chineseText(enc::Encoding encoding, std::size_t bytes, bool variant) {
  const std::vector<std::string> chars = ideographs(encoding, 2000);
  std::string out;
  out.reserve(bytes + 16);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += chars[(i * 7 + (variant && i % 1000 == 500 ? 1 : 0)) % chars.size()];
    if (i % 40 == 39) out += "\xEF\xBC\x8C";
    if (i % 97 == 96) out += " word ";
  }
  return out;
}

// Lines of Japanese and ASCII, as a Shift_JIS source file has them.
std::string japaneseLines(long lines, bool variant) {
  std::string out;
  for (long i = 0; i < lines; ++i) {
    out += "行 " + std::to_string(i) + ": ";
    out += i % 3 == 0 ? "日本語のテキスト、カタカナ「テスト」" : "表示する値 = compute(";
    out += std::to_string(variant && i % 500 == 7 ? i * 3 : i % 97);
    out += i % 3 == 0 ? "。\n" : ");\n";
  }
  return out;
}

struct Pair {
  fs::path left;
  fs::path right;
  std::string label;
  long lines = 0;
  double megabytes = 0;
};

// A pair whose sides are `left` and `right` (UTF-8) in `encoding`.
Pair writePair(const std::string& tag, const std::string& left, const std::string& right,
               enc::Encoding encoding, long lines) {
  Pair p;
  p.left = folder() / ("left-" + tag + ".txt");
  p.right = folder() / ("right-" + tag + ".txt");
  const auto encoded = [&](const std::string& text) {
    if (encoding == enc::Encoding::Utf8) return text;
    auto bytes = enc::encode(text, encoding, false);
    if (!bytes) {
      std::fprintf(stderr, "the input cannot be written in %s\n",
                   std::string(enc::canonical_name(encoding)).c_str());
      std::exit(2);
    }
    return std::move(*bytes);
  };
  const std::string leftBytes = encoded(left);
  writeFile(p.left, leftBytes);
  writeFile(p.right, encoded(right));
  p.label = tag;
  p.lines = lines;
  p.megabytes = static_cast<double>(leftBytes.size()) / 1e6;
  return p;
}

std::string codeLine(long i) {
  return "    value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ");";
}

Pair codePair(long lines) {
  std::string left;
  std::string right;
  for (long i = 0; i < lines; ++i) {
    left += codeLine(i) + '\n';
    right += (i % 500 == 7 ? "    changed_" + std::to_string(i) + "();" : codeLine(i)) + '\n';
  }
  return writePair("code", left, right, enc::Encoding::Utf8, lines);
}

// A few short lines, the long one, a few more.
std::string aroundLongLine(const std::string& line) {
  return "短行 1\n短行 2\n短行 3\n" + line + "\n尾行 1\n尾行 2\n";
}

using Step = bench::TimedStep;

// Keys typed and clicks made at a user's pace while a step runs: the
// longest any of them took to handle, in ms.
class Fidget {
 public:
  explicit Fidget(text::DiffPaneView* pane) : pane_(pane) {
    timer_.setInterval(30);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poke(); });
  }
  void start() {
    longest_ = 0;
    count_ = 0;
    timer_.start();
  }
  double stop() {
    timer_.stop();
    return longest_;
  }
  int count() const { return count_; }
  // The main thread's CPU time in the longest one, in ms.
  double longestCpu() const { return longestCpu_; }
  // The time it waited for a core, in ms.
  double longestQueued() const { return longestQueued_; }

 private:
  void poke() {
    // Under a sheet the keys are the sheet's.
    if (platform::hasSheet(pane_->window())) return;
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuMs();
    const double queued = runQueueMs();
    if (++count_ % 5 == 0) {
      const QPointF at(pane_->width() / 2.0, pane_->height() / 3.0);
      QMouseEvent press(QEvent::MouseButtonPress, at, pane_->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(pane_, &press);
      QMouseEvent release(QEvent::MouseButtonRelease, at, pane_->mapToGlobal(at),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(pane_, &release);
    } else {
      const QString text = QStringLiteral("k");
      QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, text);
      QApplication::sendEvent(pane_, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, text);
      QApplication::sendEvent(pane_, &release);
    }
    // The paint the event asked for belongs to it.
    pane_->repaint();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (ms > longest_) {
      longest_ = ms;
      longestCpu_ = threadCpuMs() - cpu;
      longestQueued_ = runQueueMs() - queued;
    }
  }

  // The time the main thread has waited for a core, in ms.
  static double runQueueMs() {
    unsigned long long run = 0;
    unsigned long long wait = 0;
    if (FILE* stat = std::fopen("/proc/thread-self/schedstat", "r")) {
      if (std::fscanf(stat, "%llu %llu", &run, &wait) != 2) wait = 0;
      std::fclose(stat);
    }
    return static_cast<double>(wait) / 1e6;
  }

  static double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  text::DiffPaneView* pane_;
  QTimer timer_;
  double longest_ = 0;
  double longestCpu_ = 0;
  double longestQueued_ = 0;
  int count_ = 0;
};

struct Row {
  Step step;
  double input = -1;  // longest key or click while it ran; -1: none made
  double inputCpu = 0;
  double inputQueued = 0;
  int inputs = 0;
};

QMessageBox* shownAlert(QWidget* window) {
  const QList<QDialog*> sheets = platform::sheets(window);
  if (sheets.isEmpty()) return nullptr;
  auto* box = qobject_cast<QMessageBox*>(sheets.front());
  return box != nullptr && box->isVisible() ? box : nullptr;
}

platform::SavePanel* shownPanel(QWidget* window) {
  const QList<QDialog*> sheets = platform::sheets(window);
  if (sheets.isEmpty()) return nullptr;
  auto* panel = qobject_cast<platform::SavePanel*>(sheets.front());
  return panel != nullptr && panel->isVisible() ? panel : nullptr;
}

class Run {
 public:
  Run(const Pair& pair, std::unique_ptr<TextCompareWindow> window)
      : pair_(pair), window_(std::move(window)), c_(window_->content()) {}

  std::vector<Row> rows;

  TextCompareModel& model() const { return *c_->model(); }
  bool idle() const {
    const TextCompareModel& m = model();
    return !m.anyLoading() && m.savesInFlight() == 0 && !m.diffRunning() && !m.diffPending();
  }
  // The left side written; the keys typed meanwhile (into the right side)
  // may still be diffed.
  bool saved() const {
    return model().savesInFlight() == 0 && !model().document(Side::left).changes.isDirty();
  }
  std::string encoding() const { return model().document(Side::left).buffer.encoding(); }

  // Reads the left side again in `encoding`.
  bool reopen(const std::string& encoding) {
    QCoro::Task<> reading =
        c_->reopen(Side::left, TextCompareModel::EncodingRequest::named(encoding));
    return spinUntil([&] { return idle() && this->encoding() == encoding; }, 300'000);
  }

  // Types `text` at the start of the left side's first line, or of its
  // last one with `last`.
  bool edit(const QString& text, bool last = false) {
    text::DiffPaneView* pane = c_->pane(Side::left);
    pane->setFocus(Qt::OtherFocusReason);
    const std::int64_t line = last ? model().document(Side::left).buffer.lineCount() - 1 : 0;
    pane->moveCaret(models::TextPosition{line, 0}, false);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(pane, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(pane, &release);
    return spinUntil([&] { return idle() && model().document(Side::left).changes.isDirty(); },
                     300'000);
  }

  // Save (Ctrl+S) of the edited left side, keys and clicks in the right
  // side while it writes; done once the side is saved.
  bool save() {
    QAction* save = shell::testing::menuBarItem(*window_, "saveDocument");
    if (save == nullptr) return false;
    return timed("save " + pair_.label, [&] { save->trigger(); },
                 [&] { return saved() && !platform::hasSheet(window_.get()); });
  }

  // Save As of the left side to a free name typed into the panel.
  bool saveAs(const fs::path& target) {
    QAction* saveAs = shell::testing::menuBarItem(*window_, "saveDocumentAs");
    if (saveAs == nullptr) return false;
    if (!add(timedRow("save as: the panel", [&] { saveAs->trigger(); },
                      [&] { return shownPanel(window_.get()) != nullptr; }, false))) {
      return false;
    }
    platform::SavePanel* panel = shownPanel(window_.get());
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (field == nullptr) return false;
    field->setText(QString::fromStdString(target.string()));
    const bool ok = timed(
        "save as: free name, written", [&] { panel->accept(); },
        [&] {
          return !platform::hasSheet(window_.get()) && saved() &&
                 model().document(Side::left).url == target.string();
        });
    return ok && fs::file_size(target) > 0;
  }

  // Save of a side whose encoding cannot hold a typed character: the alert
  // that offers Save As, then its 取消.
  bool refusal() {
    QAction* save = shell::testing::menuBarItem(*window_, "saveDocument");
    if (save == nullptr) return false;
    if (!timed("save " + pair_.label + ": the refusal", [&] { save->trigger(); },
               [&] { return shownAlert(window_.get()) != nullptr; })) {
      return false;
    }
    QMessageBox* box = shownAlert(window_.get());
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("取消")) cancel = button;
    }
    if (cancel == nullptr) return false;
    return add(timedRow("the refusal's 取消", [&] { cancel->click(); },
                        [&] { return !platform::hasSheet(window_.get()) && idle(); }, false)) &&
           model().document(Side::left).changes.isDirty();
  }

  void close() {
    window_->close();
    window_.reset();
    bench::drain();
  }

 private:
  bool timed(const std::string& name, const std::function<void()>& action,
             const std::function<bool()>& done) {
    return add(timedRow(name, action, done, true));
  }

  Row timedRow(const std::string& name, const std::function<void()>& action,
               const std::function<bool()>& done, bool fidget) {
    Row row;
    Fidget fidgeting(c_->pane(Side::right));
    row.step = bench::timeStep(
        name,
        [&] {
          action();
          if (fidget) fidgeting.start();
        },
        done, 600'000);
    if (fidget) {
      row.input = fidgeting.stop();
      row.inputs = fidgeting.count();
      row.inputCpu = fidgeting.longestCpu();
      row.inputQueued = fidgeting.longestQueued();
      // The diffs of what was typed end before the next step.
      spinUntil([&] { return idle(); }, 600'000);
    }
    return row;
  }

  bool add(Row row) {
    const bool ok = row.step.ok;
    rows.push_back(std::move(row));
    return ok;
  }

  const Pair& pair_;
  std::unique_ptr<TextCompareWindow> window_;
  TextCompareViewController* c_;
};

std::unique_ptr<TextCompareWindow> openWindow(const Pair& pair) {
  auto opened = bench::await(TextCompareModel::open(pair.left.string(), pair.right.string(),
                                                    text::storedDefaultTextRules()));
  if (!opened) return nullptr;
  auto window = std::make_unique<TextCompareWindow>(std::move(opened->model));
  window->resize(1200, 800);
  bench::present(window.get());
  if (!bench::waitUntilShown(window.get())) return nullptr;
  return window;
}

void print(const Pair& pair, const Run& run) {
  for (const Row& row : run.rows) {
    const QString name = QString::fromStdString(row.step.name);
    int width = 0;
    for (const QChar ch : name) width += ch.unicode() >= 0x2E80 ? 2 : 1;
    char input[64] = "";
    if (row.input >= 0) {
      std::snprintf(input, sizeof input, "%7.1f %7.1f %7.1f %5d", row.input, row.inputCpu,
                    row.inputQueued, row.inputs);
    }
    std::printf("%8.1f %9ld %s%*s %9.1f %9.1f %7.1f %s%s\n", pair.megabytes, pair.lines,
                row.step.name.c_str(), std::max(0, 34 - width), "",
                row.step.ms, row.step.stall, row.step.cpu, input,
                row.step.ok ? "" : "  (never reached)");
  }
  std::fflush(stdout);
}

// One case: its pair, then what is done in its window.
bool runCase(const std::string& name, long lines, double megabytes) {
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  Pair pair;
  enc::Encoding encoding = enc::Encoding::Utf8;
  if (name == "saveas") {
    pair = codePair(lines);
  } else if (name == "sjis") {
    encoding = enc::Encoding::ShiftJis;
    pair = writePair("Shift_JIS", japaneseLines(lines, false), japaneseLines(lines, true),
                     encoding, lines);
  } else if (name == "gb18030" || name == "big5" || name == "refusal") {
    encoding = name == "gb18030" ? enc::Encoding::Gb18030 : enc::Encoding::Big5;
    // Two bytes an ideograph in the file, three in UTF-8.
    pair = writePair(std::string(enc::canonical_name(encoding)),
                     aroundLongLine(chineseText(encoding, bytes * 3 / 2, false)),
                     aroundLongLine(chineseText(encoding, bytes * 3 / 2, true)), encoding, 6);
  } else {
    std::printf("no case %s\n", name.c_str());
    return false;
  }
  std::unique_ptr<TextCompareWindow> window = openWindow(pair);
  if (!window) {
    std::printf("%s: the pair did not open\n", name.c_str());
    return false;
  }
  Run run(pair, std::move(window));
  // What the detector does not recognise is read again in its encoding, as
  // the user does from the menu.
  if (encoding != enc::Encoding::Utf8 && run.encoding() != enc::canonical_name(encoding) &&
      !run.reopen(std::string(enc::canonical_name(encoding)))) {
    std::printf("%s: not read again\n", name.c_str());
  }
  if (encoding != enc::Encoding::Utf8 && run.encoding() != enc::canonical_name(encoding)) {
    std::printf("%s: read as %s\n", name.c_str(), run.encoding().c_str());
    run.close();
    return false;
  }
  bool ok = false;
  if (name == "saveas") {
    ok = run.edit(QStringLiteral("a")) && run.saveAs(folder() / "saved-as.txt");
  } else if (name == "refusal") {
    // U+20000 is in gb18030 but in no Big5 table; the encoder stops at
    // the first such character: typed in the last line, the whole text is
    // encoded first.
    ok = run.edit(QString::fromUcs4(U"\U00020000", 1), true) && run.refusal();
  } else {
    ok = run.edit(QStringLiteral("文")) && run.save();
  }
  print(pair, run);
  if (!ok) std::printf("%s failed after the steps above\n", name.c_str());
  run.close();
  return ok;
}

// The encoder alone on `megabytes` of text: peak resident memory added.
int measureMemory(const std::string& name, double megabytes, bool check) {
  auto encoding = enc::lookup(name);
  if (!encoding) {
    std::printf("no encoding %s\n", name.c_str());
    return 2;
  }
  const std::string text =
      chineseText(*encoding, static_cast<std::size_t>(megabytes * 1e6), false);
  const double before = bench::peakMiB();
  QElapsedTimer clock;
  clock.start();
  std::size_t size = 0;
  bool ok = false;
  if (check) {
    auto bytes = enc::encode(text, *encoding, false);
    ok = bytes.has_value();
    size = ok ? bytes->size() : 0;
  } else {
    std::string bytes;
    ok = enc::internal::encode_into(text, *encoding, bytes);
    size = bytes.size();
  }
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  std::printf("%s %.0f MB of text (%zu bytes written), %s: %.0f ms, peak %.0f MiB, "
              "%.0f MiB above the text's %.0f MiB%s\n",
              name.c_str(), static_cast<double>(text.size()) / 1e6, size,
              check ? "encoded and checked" : "encoded only", ms, bench::peakMiB(),
              bench::peakMiB() - before, before, ok ? "" : " (refused)");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases;
  long lines = 2'000'000;
  double megabytes = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--memory" && i + 2 < argc) {
      const bool check = !(i + 3 < argc && std::strcmp(argv[i + 3], "--no-check") == 0);
      return measureMemory(argv[i + 1], std::atof(argv[i + 2]), check);
    }
    if (arg == "--lines" && i + 1 < argc) {
      lines = std::atol(argv[++i]);
    } else if (arg == "--megabytes" && i + 1 < argc) {
      megabytes = std::atof(argv[++i]);
    } else {
      cases.push_back(arg);
    }
  }
  if (cases.empty()) cases = {"saveas", "sjis", "gb18030", "big5", "refusal"};
  bench::WindowBenchApp app(argc, argv);
  bench::ApplicationResponder responder;
  bench::MenuRevalidation revalidation;
  std::printf("platform %s, accessibility %s; goal: no stall over 50 ms\n",
              qPrintable(QGuiApplication::platformName()), bench::accessibilityState());
  std::printf("%8s %9s %-34s %9s %9s %7s %7s %7s %7s %5s\n", "MB", "lines", "step", "ms",
              "stall ms", "cpu ms", "input", "cpu ms", "queued", "count");
  int status = 0;
  for (const std::string& name : cases) {
    if (!runCase(name, lines, megabytes)) status = 1;
  }
  std::printf("peak resident memory %.0f MiB\n", bench::peakMiB());
  fs::remove_all(folder());
  return status;
}
