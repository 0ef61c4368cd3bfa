// The table model's own rules: display texts, the numeric-cell rule and
// delimited fields; comparison runs folding into one follow-up, reloads and
// failures, the row-cell cache and its engine calls, key and ignored
// columns, exchanging the sides and the disk check. The engine is real; a
// wrapper around its session holds runs at a gate and counts calls.
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "app/engine-client/tests/support.h"
#include "app/table/table_compare_model.h"

namespace tarvel::table {
namespace {

using client::testing::spinFor;
using client::testing::spinUntil;
using client::testing::TempDir;
using Side = api::Side;

// ---------------------------------------------------------------------------
// Texts

TEST(TableTextsTest, DisplayText) {
  const std::string sixHundred(600, 'x');
  // A carriage return with its line feed is one break, while either alone is a break too, so
  // "\r\r\n\n" shows three symbols. A tab becomes a single space.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"}, {"a\r\nb", "a⏎b"},   {"a\nb\rc", "a⏎b⏎c"},
      {"a\tb", "a b"},    {"\r\r\n\n", "⏎⏎⏎"}, {sixHundred, std::string(500, 'x')},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cellDisplayText(c.in), c.out) << c.in;
  // Characters, not bytes: 600 two-byte letters keep 500 of them.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "é";
  // Each letter takes two bytes, so 500 of them make 1000.
  EXPECT_EQ(cellDisplayText(wide).size(), 1000u);
  // An accent combined with its letter counts as one character.
  std::string combined;
  for (int i = 0; i < 501; ++i) combined += "e\xCC\x81";
  // The letter and its accent take three bytes together. Of the 501 pairs 500 are kept, which
  // gives 1500 bytes and shows that no pair was split.
  EXPECT_EQ(cellDisplayText(combined).size(), 1500u);
  // A cell of megabytes: its first 500 characters, a line break among them
  // shown as its symbol (read from the first bytes only; the cut that
  // bounds them falls inside a two-byte letter here).
  std::string huge = "ab\n";
  while (huge.size() < 20'000'000) huge += "é";
  std::string expected = "ab⏎";
  // The two letters and the break symbol are already three characters, so 497 more fill the limit
  // of 500.
  for (int i = 0; i < 497; ++i) expected += "é";
  EXPECT_EQ(cellDisplayText(huge), expected);
  // A cluster of thousands of accents or joiners counts as the pieces the
  // panes draw it in (its first 32 code points, then each alone), each
  // shown after a zero-width space so the grid shapes it apart: no more
  // than 500 of them, none a run of more than a piece without a boundary.
  for (const char* mark : {"\xCC\x81", "\xE2\x80\x8D"}) {
    std::string cluster = "a";
    for (int i = 0; i < 10'000; ++i) cluster += mark;
    const QString shown = QString::fromStdString(cellDisplayText(cluster));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown);
    int pieces = 0;
    // Each step runs from one grapheme boundary to the next, and toNextBoundary returns -1 at the
    // end. The zero-width spaces form steps of their own and are left out of the piece count.
    for (qsizetype at = 0, next = 0; (next = finder.toNextBoundary()) >= 0; at = next) {
      if (shown[at] != QChar(0x200B)) ++pieces;
      ASSERT_LE(next - at, 32) << at;
    }
    EXPECT_EQ(pieces, 500);
    // The first piece, the letter and 31 marks, is written unchanged, with no space before it.
    // Each mark is one UTF-16 unit here, so 32 units are 32 code points.
    EXPECT_EQ(shown.left(32), QString::fromStdString(cluster).left(32));
  }
  // Cut to 500 with as many units dropped as spaces written: still cut and
  // spaced. A letter under 40 accents is 10 pieces, 9 of them spaced.
  std::string accented = "a";
  for (int i = 0; i < 40; ++i) accented += "\xCC\x81";
  // The letter's one byte and 31 accents of two bytes are the first 32 code points. The nine
  // accents left over each follow a zero-width space.
  std::string spaced = accented.substr(0, 1 + 2 * 31);
  for (int i = 31; i < 40; ++i) spaced += "\xE2\x80\x8B\xCC\x81";
  // Ten pieces leave room for 490 of the 499 letters. Nine letters go and nine spaces come, so
  // input and output both hold 540 code points; comparing lengths alone would miss the cut.
  EXPECT_EQ(cellDisplayText(accented + std::string(499, 'x')), spaced + std::string(490, 'x'));
}

// Spaces and tabs around the number are allowed, a line break is not. A digit is needed on at
// least one side of the point, and an exponent needs digits of its own. Separators between
// thousands, hexadecimal and NaN don't count as numeric.
TEST(TableTextsTest, NumericCellRule) {
  const struct {
    const char* text;
    bool numeric;
  } cases[] = {
      {" 12.5 ", true}, {"1e5", true},  {"-3", true},     {"+0.5", true},  {"\t7\t", true},
      {".5", true},     {"5.", true},   {"1,000", false}, {".", false},    {"e", false},
      {"1e", false},    {"+-1", false}, {"12 34", false}, {"0x1F", false}, {"NaN", false},
      {"", false},      {"  ", false},  {"1\n", false},   {"1e+", false},  {"--1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNumericCell(c.text), c.numeric) << '"' << c.text << '"';
}

// Quotes are added only for a field that holds the delimiter in use, a quote or a line break, so
// "a,b" stays bare between tabs. Quotes inside the field are doubled.
TEST(TableTextsTest, DelimitedField) {
  const struct {
    const char *text, *delimiter, *out;
  } cases[] = {
      {"plain", ",", "plain"},
      {"a,b", ",", "\"a,b\""},
      {"say \"hi\"", ",", "\"say \"\"hi\"\"\""},
      {"a,b", "\t", "a,b"},
      {"a\tb", "\t", "\"a\tb\""},
      {"two\nlines", ";", "\"two\nlines\""},
      {"", ",", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csvField(c.text, c.delimiter), c.out) << c.text;
}

// ---------------------------------------------------------------------------
// A session that counts its calls and can hold its runs.

class Gate {
 public:
  // Holds only callers that reach pass() afterwards. The gate starts open, so the comparison made
  // while opening a model goes straight through.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so a woken thread doesn't at once block on the mutex
    // again.
    changed_.notify_all();
  }
  // The count goes up under the same lock that the wait gives up. While the gate is closed, a test
  // that reads waiting() == 1 therefore knows the caller is really held. The predicate covers
  // spurious wake-ups and a gate that is already open.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

// Stands in for the engine's snapshot and passes every call on to it. Only cells() is counted and
// can be made to fail; full texts and sizes go through unrecorded.
class CountingSnapshot final : public client::TableSnapshotProtocol {
 public:
  CountingSnapshot(std::shared_ptr<client::TableSnapshotProtocol> inner,
                   std::shared_ptr<std::atomic<int>> calls,
                   std::shared_ptr<std::vector<std::uint8_t>> lastRequest)
      : inner_(std::move(inner)), calls_(std::move(calls)), last_(std::move(lastRequest)) {}
  std::string cellText(Side side, std::uint32_t position, std::uint32_t column) override {
    return inner_->cellText(side, position, column);
  }
  std::uint64_t cellSize(Side side, std::uint32_t position, std::uint32_t column) override {
    return inner_->cellSize(side, position, column);
  }
  api::TableCells cells(std::span<const std::uint8_t> rows) override {
    // Counted before the failure below, so a read that throws still shows up in the number of
    // calls.
    ++*calls_;
    // Keeps the raw request so tests can check which rows were asked for. The vector has no lock,
    // unlike the atomic count, so it should be read only when no call is running.
    last_->assign(rows.begin(), rows.end());
    if (fail_ && *fail_) throw std::bad_alloc();
    return inner_->cells(rows);
  }
  // The flag is shared, not copied, so a test can switch failures on and off after the snapshot
  // has been made. Without a flag the snapshot never fails by itself.
  void failWhen(std::shared_ptr<std::atomic<bool>> fail) { fail_ = std::move(fail); }

 private:
  std::shared_ptr<client::TableSnapshotProtocol> inner_;
  std::shared_ptr<std::atomic<int>> calls_;
  std::shared_ptr<std::atomic<bool>> fail_;
  std::shared_ptr<std::vector<std::uint8_t>> last_;
};

// Shared by the test, the session and its snapshots. The numbers are atomic because a run can be
// held at the gate on one thread while the test goes on in another. The parts handed to snapshots
// have their own shared pointers, so a snapshot may outlive the session that made it.
struct Counters {
  std::atomic<int> compares{0};
  std::atomic<int> reloads{0};
  std::atomic<bool> failReload{false};
  std::shared_ptr<std::atomic<bool>> failCells = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> cellCalls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::uint8_t>> lastRequest =
      std::make_shared<std::vector<std::uint8_t>>();
  Gate gate;
};

class CountingSession final : public client::TableSessionProtocol {
 public:
  CountingSession(std::shared_ptr<client::TableSessionProtocol> inner,
                  std::shared_ptr<Counters> counters)
      : inner_(std::move(inner)), counters_(std::move(counters)) {}
  api::Result<client::TableResult> compare(const api::TableFormat& format,
                                           const api::TableOptions& options) override {
    // The gate comes before the count, so a held run isn't in compares until it is let through.
    counters_->gate.pass();
    ++counters_->compares;
    auto result = inner_->compare(format, options);
    // An error goes back as the engine gave it; only a successful result has a snapshot to wrap.
    // Every result gets a new wrapper, but all of them share the same counters.
    if (result) {
      auto snapshot = std::make_shared<CountingSnapshot>(
          std::move(result->snapshot), counters_->cellCalls, counters_->lastRequest);
      snapshot->failWhen(counters_->failCells);
      result->snapshot = std::move(snapshot);
    }
    return result;
  }
  api::Result<void> reload() override {
    ++counters_->reloads;
    // The made-up failure leaves the real session untouched, so it still holds the contents it
    // read before. The attempt has been counted by then.
    if (counters_->failReload) {
      return std::unexpected(api::EngineError{api::EngineError::TooLarge{}});
    }
    return inner_->reload();
  }
  void swapSides() override { inner_->swapSides(); }

 private:
  std::shared_ptr<client::TableSessionProtocol> inner_;
  std::shared_ptr<Counters> counters_;
};

QCoro::Task<> openInto(std::string left, std::string right, api::TableFormat format,
                       api::TableOptions options, TableCompareModel::SessionOpener opener,
                       std::optional<client::Outcome<OpenedTable>>& out) {
  auto task = TableCompareModel::open(std::move(left), std::move(right), std::move(format),
                                      std::move(options), std::move(opener));
  out.emplace(co_await task);
}

// The callbacks set in open() capture this fixture, so it must not be copied or moved once open.
// Members go in reverse order, which releases the model before the counters and the directory of
// its files.
struct Fixture {
  TempDir dir;
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
  std::shared_ptr<TableCompareModel> model;
  int results = 0;
  std::vector<std::string> errors;
  std::vector<std::string> events;

  void open(const std::string& left, const std::string& right, api::TableFormat format = {},
            api::TableOptions options = {}) {
    // A local copy lets the opener share ownership of the counters instead of capturing the
    // fixture.
    std::shared_ptr<Counters> counters = this->counters;
    TableCompareModel::SessionOpener opener = [counters](const std::string& l, const std::string& r)
        -> api::Result<std::shared_ptr<client::TableSessionProtocol>> {
      auto inner = client::EngineTableSession::open(l, r);
      if (!inner) return std::unexpected(std::move(inner.error()));
      return std::make_shared<CountingSession>(std::move(*inner), counters);
    };
    std::optional<client::Outcome<OpenedTable>> out;
    openInto(left, right, std::move(format), std::move(options), std::move(opener), out);
    ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
    ASSERT_TRUE(out->has_value()) << out->error().errorDescription();
    model = (*out)->model;
    // Set only once opening has finished, so results and events leave out the first comparison.
    // counters->compares does include it and stands at 1 here.
    model->onResultChanged = [this] {
      ++results;
      events.push_back("result");
    };
    model->onError = [this](const client::CallError& error) {
      errors.push_back(error.errorDescription());
      events.push_back("error");
    };
  }
  // Row 1 differs in qty (3 against 4), row 2 is equal and row 3 is only on the right. The run and
  // column tests take their expected numbers from this.
  void openPair() {
    open(dir.file("a.csv", "id,name,qty\n1,apple,3\n2,pear,5\n"),
         dir.file("b.csv", "id,name,qty\n1,apple,4\n2,pear,5\n3,plum,1\n"));
  }
  // Spins the event loop until the model has no run under way, and gives false if that doesn't
  // happen in time. It must not be called while the gate is closed on a run.
  bool settle() {
    return spinUntil([&] { return !model->isComparing(); });
  }
};

// ---------------------------------------------------------------------------
// Runs

TEST(TableModelRunTest, RequestsDuringARunFoldIntoOneFollowUp) {
  Fixture f;
  f.openPair();
  ASSERT_EQ(f.counters->compares, 1);
  f.counters->gate.close();
  f.model->compare();
  EXPECT_TRUE(f.model->isComparing());
  // Waits until the run is truly held, so that the changes and requests below fall in the middle
  // of it.
  ASSERT_TRUE(spinUntil([&] { return f.counters->gate.waiting() == 1; }));
  // A change that only the follow-up sees.
  f.model->options.numericTolerance = 2.0;
  f.model->compare();
  f.model->compare();
  f.model->compare();
  EXPECT_TRUE(f.model->pending());
  f.counters->gate.open();
  ASSERT_TRUE(f.settle());
  // Leaves time for a surplus run to show itself; without it the count below could be read too
  // early.
  spinFor(std::chrono::milliseconds(50));
  // The opening run, the held run and one follow-up for the three requests make 3. Only one result
  // is announced, because the held run was overtaken by newer requests.
  EXPECT_EQ(f.counters->compares, 3);
  EXPECT_EQ(f.results, 1);
  EXPECT_FALSE(f.model->pending());
  // 3 against 4 lies within the tolerance: unimportant now.
  EXPECT_EQ(f.model->summary().changedCells, 0u);
  EXPECT_EQ(f.model->summary().unimportantCells, 1u);
}

TEST(TableModelRunTest, AReloadRequestedDuringARunRereadsInTheFollowUp) {
  Fixture f;
  f.openPair();
  f.counters->gate.close();
  f.model->compare();
  ASSERT_TRUE(spinUntil([&] { return f.counters->gate.waiting() == 1; }));
  // The left file now equals the right one, so the summary can reach zero sections only if the
  // file was read again.
  f.dir.file("a.csv", "id,name,qty\n1,apple,4\n2,pear,5\n3,plum,1\n");
  f.model->reloadRequested = true;
  f.model->compare();
  // The request stays noted while the run is held, and the session isn't told to reload until the
  // follow-up.
  EXPECT_TRUE(f.model->reloadRequested);
  EXPECT_EQ(f.counters->reloads, 0);
  f.counters->gate.open();
  ASSERT_TRUE(f.settle());
  EXPECT_FALSE(f.model->reloadRequested);
  EXPECT_EQ(f.counters->reloads, 1);
  EXPECT_EQ(f.results, 1);
  EXPECT_EQ(f.model->summary().diff.stats.sections, 0u);
}

TEST(TableModelRunTest, AFailedReloadReportsAndKeepsThePreviousRows) {
  Fixture f;
  f.openPair();
  const std::int64_t rows = f.model->rowMap().rowCount();
  // Puts row 0 in the cache, so the checks below can show that the failure leaves the cache alone.
  auto before = f.model->rowCells(0);
  f.counters->failReload = true;
  f.model->reloadRequested = true;
  f.model->compare();
  ASSERT_TRUE(f.settle());
  // The error is told before the result, and a result is announced even though the rows are the
  // old ones. The count of 1 below shows that no comparison followed the failed reload.
  EXPECT_EQ(f.events, (std::vector<std::string>{"error", "result"}));
  EXPECT_FALSE(f.model->isComparing());
  EXPECT_EQ(f.model->rowMap().rowCount(), rows);
  EXPECT_TRUE(f.model->isCached(0));
  EXPECT_EQ(f.model->rowCells(0), before);
  EXPECT_EQ(f.counters->compares, 1);
}

TEST(TableModelRunTest, ARunEndingAfterTheModelIsGoneIsIgnored) {
  Fixture f;
  f.openPair();
  f.counters->gate.close();
  f.model->compare();
  ASSERT_TRUE(spinUntil([&] { return f.counters->gate.waiting() == 1; }));
  std::weak_ptr<TableCompareModel> weak = f.model;
  f.model.reset();
  // The fixture held the last strong reference, so the held run must not own the model; if it did,
  // the model would live until the gate opened.
  EXPECT_TRUE(weak.expired());
  f.counters->gate.open();
  // The run has to end before the check, or zero results would only mean that it was still held.
  ASSERT_TRUE(spinUntil([&] { return client::backgroundSettled(); }));
  EXPECT_EQ(f.results, 0);
}

TEST(TableModelRunTest, OpenFailsWithTheEnginesError) {
  TempDir dir;
  std::optional<client::Outcome<OpenedTable>> out;
  openInto(dir.path("missing.csv"), dir.file("b.csv", "a\n"), {}, {}, {}, out);
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  ASSERT_FALSE(out->has_value());
  EXPECT_TRUE(out->error().is<api::EngineError::Io>());

  api::TableFormat bad;
  // Both files of this second attempt exist, so the delimiter of two characters is what gets
  // refused.
  bad.delimiter = "ab";
  // Clears the first outcome; otherwise the wait below would end at once on the old value.
  out.reset();
  openInto(dir.file("a.csv", "a\n"), dir.file("b.csv", "a\n"), bad, {}, {}, out);
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  ASSERT_FALSE(out->has_value());
  EXPECT_TRUE(out->error().is<api::EngineError::InvalidArgument>());
}

// ---------------------------------------------------------------------------
// Cells

std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Builds the number from the highest byte down, as the request stores the lowest byte first: 02
  // 00 00 00 gives 2. Four bytes must be present from the given place on.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

TEST(TableModelCellsTest, RequestsOnlyRowsInRangeAndNotCached) {
  Fixture f;
  std::string left = "n,v\n", right = "n,v\n";
  for (int i = 0; i < 10; ++i) {
    left += std::to_string(i) + ",x\n";
    // Only row 5 differs, x against y, which makes its status and texts easy to tell from its
    // neighbours'.
    right += std::to_string(i) + (i == 5 ? ",y\n" : ",x\n");
  }
  f.open(f.dir.file("a.csv", left), f.dir.file("b.csv", right));
  const std::int64_t n = f.model->rowMap().rowCount();
  ASSERT_EQ(n, 10);
  // An array can't have zero elements, so one is declared and the span over it is given length 0.
  // An empty request must not reach the engine.
  const std::int64_t none[] = {0};
  EXPECT_TRUE(f.model->rowCells(std::span<const std::int64_t>(none, 0)).empty());
  EXPECT_EQ(*f.counters->cellCalls, 0);

  // A duplicate, a negative row and the row just past the end: only row 5 is left to fetch.
  const std::int64_t rows[] = {5, 5, -1, n};
  auto cells = f.model->rowCells(rows);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(*f.counters->cellCalls, 1);
  // A row takes eight bytes, a 32-bit position for the left and another for the right, so two
  // requests for row 5 would have made 16.
  EXPECT_EQ(f.counters->lastRequest->size(), 8u);  // row 5 once
  const auto& five = cells.at(5);
  EXPECT_EQ(five.left, (std::vector<std::string>{"5", "x"}));
  EXPECT_EQ(five.right, (std::vector<std::string>{"5", "y"}));
  // The equal id has status 0 and the changed value status 2.
  EXPECT_EQ(five.statuses, (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(five.leftNumeric, (std::vector<bool>{true, false}));
  EXPECT_EQ(five.leftLine, 7);
  EXPECT_EQ(five.rightLine, 7);
  // The same request again is answered from the cache, so the number of engine calls stays at 1.
  f.model->rowCells(rows);
  EXPECT_EQ(*f.counters->cellCalls, 1);
}

TEST(TableModelCellsTest, TheCacheIsEmptiedRatherThanPassingItsBound) {
  Fixture f;
  std::string left = "n\n";
  // Each cell holds its own row number, so a text fetched for the wrong row would be noticed
  // below.
  for (int i = 0; i < 4100; ++i) left += std::to_string(i) + "\n";
  f.open(f.dir.file("a.csv", left), f.dir.file("b.csv", left));
  std::vector<std::int64_t> first(3990);
  for (std::int64_t i = 0; i < 3990; ++i) first[static_cast<std::size_t>(i)] = i;
  f.model->rowCells(first);
  EXPECT_EQ(f.model->cacheSize(), 3990u);
  // 11 missing and one cached: emptied, all twelve fetched in one call.
  std::vector<std::int64_t> next{3989};
  for (std::int64_t i = 4000; i < 4011; ++i) next.push_back(i);
  const int calls = *f.counters->cellCalls;
  auto cells = f.model->rowCells(next);
  // Row 3989 was cached but goes with the rest, so it has to be fetched again in the same call for
  // the answer to hold all twelve rows.
  EXPECT_EQ(*f.counters->cellCalls, calls + 1);
  EXPECT_EQ(cells.size(), 12u);
  EXPECT_EQ(f.model->cacheSize(), 12u);
  EXPECT_FALSE(f.model->isCached(0));
  EXPECT_EQ(cells.at(4005).left[0], "4005");
}

// A row too wide to read inline is read in the background; when that read
// fails, the window is told once, and the repaint that follows (which asks
// for the row again) does not start another read, nor does any later ask,
// until the next result. (It used to read again on every repaint, for good.)
TEST(TableModelCellsTest, AFailedBackgroundReadIsToldOnceAndNotMadeAgain) {
  Fixture f;
  // A line of n commas has n + 1 cells, so this row is over the inline limit by 11.
  const std::string row(TableCompareModel::kInlineCells + 10, ',');
  f.open(f.dir.file("a.csv", row + "\n"), f.dir.file("b.csv", row + "x\n"));
  ASSERT_EQ(f.model->rowMap().rowCount(), 1);
  *f.counters->failCells = true;
  int arrived = 0;
  // Plays the part of the window's repaint: it asks for the row from inside the notice, where a
  // new read would be easiest to set off by mistake.
  f.model->onCellsArrived = [&] {
    ++arrived;
    f.model->rowCells(0);
  };
  // The row isn't there yet, so the first ask returns nothing and only starts the background read.
  EXPECT_FALSE(f.model->rowCells(0).has_value());
  EXPECT_TRUE(f.model->fetchingCells());
  ASSERT_TRUE(spinUntil([&] { return arrived > 0; }));
  EXPECT_EQ(f.errors.size(), 1u);
  EXPECT_FALSE(f.model->fetchingCells()) << "the repaint read the row again";
  EXPECT_FALSE(f.model->rowCells(0).has_value());
  EXPECT_FALSE(f.model->fetchingCells());
  // The wrapper counts failed reads too, so 1 means that neither the repaint nor the later ask
  // reached the engine.
  EXPECT_EQ(*f.counters->cellCalls, 1);

  // The next result reads again, and its cells come.
  *f.counters->failCells = false;
  f.model->compare();
  ASSERT_TRUE(f.settle());
  f.model->rowCells(0);
  // Asks again on each turn of the loop, since the first ask after the new result only starts the
  // read.
  ASSERT_TRUE(spinUntil([&] { return f.model->rowCells(0).has_value(); }));
  EXPECT_EQ(f.errors.size(), 1u);
}

TEST(TableModelCellsTest, ARowOnlyOnTheRightAndFullTexts) {
  Fixture f;
  const std::string longCell(3000, 'z');
  f.open(f.dir.file("a.csv", "k,v\n1,a\n"),
         f.dir.file("b.csv", "k,v\n1,a\n2,\"" + longCell + "\"\n"));
  ASSERT_EQ(f.model->rowMap().rowCount(), 2);
  auto cells = f.model->rowCells(1);
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ(f.counters->lastRequest->size(), 8u);
  // In a request 0 stands for a side without the row, so real positions start at one: the second
  // row on the right is 2.
  EXPECT_EQ(u32At(*f.counters->lastRequest, 0), 0u);
  EXPECT_EQ(u32At(*f.counters->lastRequest, 4), 2u);
  EXPECT_FALSE(cells->leftLine.has_value());
  EXPECT_EQ(cells->rightLine, 3);
  // The side without the row still has one empty text per column, so both lists can be indexed
  // alike.
  EXPECT_EQ(cells->left, (std::vector<std::string>{"", ""}));
  // The cached text is the display text, cut to 500 characters. cellText() gives all 3000.
  EXPECT_EQ(cells->right[1], std::string(500, 'z'));
  EXPECT_EQ(f.model->cellText(1, 1, Side::right), longCell);
  EXPECT_EQ(f.model->cellText(1, 1, Side::left), "");
  // Rows before the first and past the last give an empty text, the same as a side that lacks the
  // row.
  EXPECT_EQ(f.model->cellText(-1, 0, Side::left), "");
  EXPECT_EQ(f.model->cellText(2, 0, Side::right), "");
  EXPECT_FALSE(f.model->rowCells(2).has_value());
}

// ---------------------------------------------------------------------------
// Columns, sides, files

TEST(TableModelColumnsTest, NamesFallBackToNumbersAndMissingSides) {
  Fixture f;
  // Without a header there are no names, so a column is called by its number counted from one:
  // index 2 is "3". The right file has only two columns, so its third has no name at all.
  f.open(f.dir.file("a.csv", "1,2,3\n4,5,6\n"), f.dir.file("b.csv", "1,2\n4,5\n"),
         api::TableFormat{std::nullopt, false});
  ASSERT_EQ(f.model->columns().size(), 3);
  EXPECT_EQ(f.model->columnName(2, Side::left), "3");
  EXPECT_EQ(f.model->columnName(2, Side::right), std::nullopt);
  EXPECT_EQ(f.model->columnName(0, Side::right), "1");

  Fixture named;
  named.openPair();
  EXPECT_EQ(named.model->columnName(1, Side::left), "name");
  EXPECT_EQ(named.model->title(), "a.csv ↔ b.csv");
}

TEST(TableModelColumnsTest, KeyAndIgnoredColumnEdits) {
  Fixture f;
  f.openPair();
  const api::ColumnRef id{0u, 0u}, qty{2u, 2u};
  f.model->setKeyColumn(0, true);
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.model->options.keyColumns, (std::vector<api::ColumnRef>{id}));
  EXPECT_TRUE(f.model->summary().keyed);
  // The key shows in three places: the options, the summary of the finished run and the columns,
  // so the edit did go through a comparison.
  EXPECT_TRUE(f.model->columns().key(0));

  // An ignored column may also be a key; ignoring a key drops the key.
  f.model->setIgnoredColumn(0, true);
  ASSERT_TRUE(f.settle());
  EXPECT_TRUE(f.model->options.keyColumns.empty());
  EXPECT_EQ(f.model->options.ignoredColumns, (std::vector<api::ColumnRef>{id}));
  f.model->setKeyColumn(0, true);
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.model->options.keyColumns, (std::vector<api::ColumnRef>{id}));
  EXPECT_EQ(f.model->options.ignoredColumns, (std::vector<api::ColumnRef>{id}));

  // Off removes every matching reference, duplicates too (a reference with
  // only a right index matches by it).
  f.model->options.ignoredColumns = {qty, api::ColumnRef{std::nullopt, 2u}, id};
  // The pair {2, 2} and the reference with only a right index of 2 both mean column 2 and go; id
  // stays.
  f.model->setIgnoredColumn(2, false);
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.model->options.ignoredColumns, (std::vector<api::ColumnRef>{id}));

  const int runs = f.counters->compares;
  // The columns are 0 to 2, so 3 and -1 name none. Such edits are ignored and start no run.
  f.model->setKeyColumn(3, true);
  f.model->setIgnoredColumn(-1, true);
  EXPECT_FALSE(f.model->isComparing());
  EXPECT_EQ(f.counters->compares, runs);
}

TEST(TableModelColumnsTest, SwappingExchangesPathsAndReferences) {
  Fixture f;
  f.openPair();
  // The two references are lopsided on purpose, one without a right index and one with unequal
  // indexes; a reference like {0, 0} would look the same after the exchange.
  f.model->options.keyColumns = {api::ColumnRef{1u, std::nullopt}};
  f.model->options.ignoredColumns = {api::ColumnRef{2u, 0u}};
  const std::string left = f.model->leftPath();
  const int runs = f.counters->compares;
  f.model->swapSides();
  // Paths and references are exchanged within the call itself, before the new comparison has to
  // finish.
  EXPECT_EQ(f.model->rightPath(), left);
  EXPECT_EQ(f.model->options.keyColumns, (std::vector<api::ColumnRef>{{std::nullopt, 1u}}));
  EXPECT_EQ(f.model->options.ignoredColumns, (std::vector<api::ColumnRef>{{0u, 2u}}));
  ASSERT_TRUE(f.settle());
  // A fast run may even end inside the call.
  EXPECT_EQ(f.counters->compares, runs + 1);
  // The left side is now b.csv, which has three rows, so the session was exchanged along with the
  // paths.
  EXPECT_EQ(f.model->summary().left.rows, 3u);
  EXPECT_EQ(f.model->title(), "b.csv ↔ a.csv");
}

// Holds the model by value, so it stays alive while the check is awaited.
QCoro::Task<> changedInto(std::shared_ptr<TableCompareModel> model,
                          std::optional<client::Outcome<bool>>& out) {
  auto task = model->filesChangedOnDisk();
  out.emplace(co_await task);
}

// The layers tell three things apart: nothing at all means no answer came in time, an error inside
// means the check failed, and the bool says whether a file changed.
std::optional<client::Outcome<bool>> changed(const std::shared_ptr<TableCompareModel>& model) {
  std::optional<client::Outcome<bool>> out;
  changedInto(model, out);
  if (!spinUntil([&] { return out.has_value(); })) return std::nullopt;
  return out;
}

TEST(TableModelFilesTest, ChangesOnDiskAndDevNull) {
  Fixture f;
  f.openPair();
  auto same = changed(f.model);
  ASSERT_TRUE(same && same->has_value());
  EXPECT_FALSE(**same);
  f.dir.file("b.csv", "id,name,qty\n1,apple,4\n2,pear,5\n3,plum,1\n4,fig,2\n");
  auto edited = changed(f.model);
  ASSERT_TRUE(edited && edited->has_value());
  EXPECT_TRUE(**edited);
  // A missing file comes back as an error, not as a change, so a caller has to handle both.
  std::filesystem::remove(f.model->leftPath());
  auto gone = changed(f.model);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());

  Fixture nulls;
  // With /dev/null on both sides there is nothing that could have changed, and the check has to
  // say so without an error.
  nulls.open("/dev/null", "/dev/null");
  auto none = changed(nulls.model);
  ASSERT_TRUE(none && none->has_value());
  EXPECT_FALSE(**none);
}

TEST(TableModelFilesTest, SessionDescriptorCarriesFormatOptionsAndFilter) {
  Fixture f;
  api::TableFormat format{";", true};
  api::TableOptions options;
  options.numericTolerance = 0.5;
  f.open(f.dir.file("a.csv", "a;b\n1;2\n"), f.dir.file("b.csv", "a;b\n1;3\n"), format, options);
  // The filter is passed in by the caller, while the format and options must come back just as
  // they were given when opening. The name stays unset.
  const models::SessionDescriptor d = f.model->sessionDescriptor(models::ViewFilter::differences);
  EXPECT_EQ(d.kind, models::ComparisonKind::table);
  EXPECT_EQ(d.left, f.model->leftPath());
  ASSERT_TRUE(d.table.has_value());
  EXPECT_EQ(d.table->format(), format);
  EXPECT_EQ(d.table->options(), options);
  EXPECT_EQ(d.table->viewFilter(), models::ViewFilter::differences);
  EXPECT_FALSE(d.name.has_value());
}

}  // namespace
}  // namespace tarvel::table
