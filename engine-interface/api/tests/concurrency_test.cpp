// Edits, diffs, highlights, wrap counts and swaps on one session from several
// threads at once. Run under ThreadSanitizer as well as the usual sanitizers.
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine-interface/api/internal/text_session_impl.h"
#include "engine-interface/api/merge_session.h"
#include "engine-interface/api/text_session.h"
#include "engine-interface/api/tests/test_util.h"

#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>

// For the same reason, task objects that the library recycles between
// threads look raced in the library's inline task code, and its own worker
// start-up and shut-down is reported from inside it. Only reports whose
// innermost frame is the library's are left out: a race in the code the
// pool runs still shows.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so.12\n"
         "race_top:tbb::detail::\n"
         "race_top:start_for\n"
         "race_top:finalize\n"
         "race_top:check_being_stolen\n"
         "race_top:offer_work\n"
         "race_top:std::__atomic_base<*>::__atomic_base\n";
}
#endif

namespace tarvel::api {
namespace {

#if defined(__SANITIZE_THREAD__)
// The system's oneTBB library is not built with ThreadSanitizer, so the
// hand-over of tasks between its workers is invisible to it and every
// parallel step would be reported as a race. Under ThreadSanitizer the pool
// runs each caller's parallel work on the caller's own thread; the threads of
// these tests still meet in the sessions, which is what they check.
class SerialPool : public ::testing::Environment {
 public:
  void SetUp() override {
    control_ = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, 1);
  }
  void TearDown() override { control_.reset(); }

 private:
  std::unique_ptr<tbb::global_control> control_;
};
const auto* const kSerialPool = ::testing::AddGlobalTestEnvironment(new SerialPool);
#endif

using internal::TextSessionProbe;

// The blocks of a result tile both sides from line 0 without gaps, and the
// pairs and spans buffers agree with each other.
void expect_consistent(const DiffResult& r) {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t pairs = 0;
  for (const DiffBlock& b : r.blocks) {
    ASSERT_EQ(b.leftStart, left);
    ASSERT_EQ(b.rightStart, right);
    ASSERT_EQ(b.firstPair, pairs);
    left += b.leftLen;
    right += b.rightLen;
    if (b.kind != BlockKind::changed) continue;
    // The block's rows name its lines.
    std::uint32_t rows = 0;
    while (pairs < r.rowCount()) {
      const auto row = r.row(pairs);
      const bool in_block = (row->left && *row->left >= b.leftStart &&
                             *row->left < b.leftStart + b.leftLen) ||
                            (row->right && *row->right >= b.rightStart &&
                             *row->right < b.rightStart + b.rightLen);
      if (!in_block) break;
      ++pairs;
      ++rows;
    }
    ASSERT_GT(rows, 0u);
  }
  ASSERT_EQ(pairs, r.rowCount());
  ASSERT_EQ(r.pairs.u32(r.rowCount() * 16 + 8), r.spanCount());
}

std::vector<std::string> source_lines(int n, int seed) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    lines.push_back(i % 5 == 0 ? "// note " + std::to_string(i * seed)
                               : "int v" + std::to_string(i) + " = " + std::to_string(i * seed) + ";");
  }
  return lines;
}

TEST(TextSessionThreads, EditsDiffsAndHighlightsAtOnce) {
  const auto session = TextSession::create();
  for (const Side side : {Side::left, Side::right}) {
    const auto lines = source_lines(120, side == Side::left ? 1 : 2);
    ASSERT_TRUE(session->replaceLines(side, 0, 1, lines,
                                      std::vector<std::uint8_t>(lines.size(), 1)));
    session->setSyntax(side, "c");
  }

  std::atomic<bool> stop{false};
  std::atomic<int> diffs{0};
  std::vector<std::thread> threads;
  for (int editor = 0; editor < 2; ++editor) {
    threads.emplace_back([&, editor] {
      std::mt19937 rng(static_cast<unsigned>(editor) + 7);
      const Side side = editor == 0 ? Side::left : Side::right;
      for (int i = 0; i < 150; ++i) {
        const auto count = static_cast<std::uint32_t>(TextSessionProbe::counts(*session, index(side)).first);
        const std::uint32_t at = count == 0 ? 0 : rng() % count;
        const std::uint32_t remove = count == 0 ? 0 : std::min<std::uint32_t>(rng() % 3, count - at);
        const std::vector<std::string> insert{"int edited" + std::to_string(i) + ";", "// c"};
        // Another thread may shrink the side between the count and the
        // edit: then the range check answers, which is a fine outcome too.
        const auto result = session->replaceLines(side, at, remove, insert,
                                                  std::vector<std::uint8_t>{1, 2});
        if (!result) {
          ASSERT_EQ(result.error().kind(), EngineError::Case::InvalidArgument);
        }
        (void)session->setEol(side, at, static_cast<std::uint8_t>(i % 4));
        if (i % 50 == 49) session->swapSides();
      }
    });
  }
  for (int differ = 0; differ < 2; ++differ) {
    threads.emplace_back([&, differ] {
      TextRules rules;
      rules.ignoreComments = differ == 1;
      rules.compareEol = differ == 0;
      while (!stop.load()) {
        const auto r = session->diff(rules);
        ASSERT_TRUE(r) << r.error().errorDescription();
        expect_consistent(*r);
        ++diffs;
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      for (const Side side : {Side::left, Side::right}) {
        if (const auto h = session->highlight(side)) {
          ASSERT_EQ(h->lineStarts.size() % 4, 0u);
          for (std::size_t line = 0; line < h->lineCount(); ++line) {
            for (const Token& t : h->lineTokens(line).to_vector()) ASSERT_LE(t.kind, 14);
          }
        }
        (void)session->wrapCounts(side, 0, 1000, 8, 4);
      }
    }
  });

  threads[0].join();
  threads[1].join();
  stop = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_GT(diffs.load(), 0);

  for (const std::size_t side : {0u, 1u}) {
    const auto [lines, eols] = TextSessionProbe::counts(*session, side);
    EXPECT_EQ(lines, eols);
  }
  const auto final_diff = session->diff(TextRules{});
  ASSERT_TRUE(final_diff);
  expect_consistent(*final_diff);
  EXPECT_EQ(final_diff->stats.totalRows > 0, true);
}

TEST(TextSessionThreads, ARunningCallKeepsTheSessionAlive) {
  auto session = TextSession::create();
  const auto lines = source_lines(300, 3);
  ASSERT_TRUE(session->replaceLines(Side::left, 0, 1, lines,
                                    std::vector<std::uint8_t>(lines.size(), 1)));
  session->setSyntax(Side::left, "c");
  const std::weak_ptr<TextSession> watch = session;

  // Holding the left highlight gate stops a comment-ignoring diff inside the
  // call, after it took its own holder of the session.
  std::mutex& gate = TextSessionProbe::impl(*session).sides[0].gate;
  gate.lock();
  TextSession* raw = session.get();
  Result<DiffResult> result = fail(EngineError::Cancelled{});
  std::thread worker([&] {
    TextRules rules;
    rules.ignoreComments = true;
    result = raw->diff(rules);
  });
  while (watch.use_count() < 2) std::this_thread::yield();
  session.reset();  // the application's last handle
  EXPECT_FALSE(watch.expired());
  gate.unlock();
  worker.join();
  ASSERT_TRUE(result) << "the diff completed";
  EXPECT_EQ(result->stats.totalRows, 300u);
  EXPECT_TRUE(watch.expired());
}

TEST(MergeSessionThreads, LoadsWhileMerging) {
  testing::TempDir dir;
  const std::string a = dir.file("a", "1\n2\n3\n4\n");
  const std::string b = dir.file("b", "1\n2\nX\n4\n");
  const auto session = MergeSession::create();
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    for (int i = 0; i < 60; ++i) {
      ASSERT_TRUE(session->load(static_cast<MergeInput>(i % 3), i % 2 ? a : b, std::nullopt));
    }
    stop = true;
  });
  while (!stop.load()) {
    const MergeResult r = session->merge();
    std::uint32_t base = 0;
    for (const MergeRegion& region : r.regions) {
      ASSERT_EQ(region.baseStart, base);
      base += region.baseLen;
    }
  }
  loader.join();
}

}  // namespace
}  // namespace tarvel::api
