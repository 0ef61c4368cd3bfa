// The hex model over the real engine on generated pairs: its counts against
// the command-line tool's report, the row cache and its fetch rule, folded
// comparison runs, reload failures, swapping and the disk check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>

#include "app/engine-client/tests/support.h"
#include "app/hex-image/hex_compare_model.h"
#include "app/hex-image/tests/hex_support.h"

namespace tarvel::heximage {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;
using models::IndexRange;
using namespace heximage::testing;

// --- Row texts ------------------------------------------------------------

TEST(HexRowText, SlotsAndGaps) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i);
  bytes[3] = 0x00;
  bytes[4] = 0x7F;
  bytes[5] = 0x20;
  struct Case {
    std::uint16_t mask;
    int count;
    std::string hex;
    std::string text;
  };
  const Case cases[] = {
      {0xFFFF, 16, "41 42 43 00 7f 20 47 48  49 4a 4b 4c 4d 4e 4f 50", "ABC.. GHIJKLMNOP"},
      // Only the first three cells of a short last row.
      {0x0007, 3, "41 42 43" + std::string(40, ' '), "ABC             "},
      // A row whose left side starts after inserted right bytes.
      {0xFF00, 16, "                         49 4a 4b 4c 4d 4e 4f 50", "        IJKLMNOP"},
      // Mask bits beyond the count are ignored.
      {0xFFFF, 1, "41" + std::string(46, ' '), "A               "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexRowText(bytes, c.mask, c.count), c.hex);
    EXPECT_EQ(hexRowText(bytes, c.mask, c.count).size(), 48u);
    EXPECT_EQ(printableRowText(bytes, c.mask, c.count), c.text);
  }
}

TEST(HexRowText, OffsetOfASlotCountsOnlyTheSidesBytes) {
  HexRow row;
  row.leftOffset = 0x100;
  row.leftMask = 0b1010'0000'0000'1101;  // slots 0, 2, 3, 13, 15
  row.count = 16;
  struct Case {
    int slot;
    std::optional<std::uint64_t> offset;
  };
  for (const Case& c :
       {Case{0, 0x100}, Case{1, std::nullopt}, Case{2, 0x101}, Case{3, 0x102}, Case{13, 0x103},
        Case{15, 0x104}, Case{16, std::nullopt}, Case{-1, std::nullopt}}) {
    EXPECT_EQ(row.offset(c.slot, api::Side::left), c.offset) << c.slot;
  }
  // No right offset: nothing on the right, whatever the mask says.
  row.rightMask = 0xFFFF;
  EXPECT_EQ(row.offset(0, api::Side::right), std::nullopt);
}

TEST(HexRowText, AShortBufferDecodesToNoRows) {
  EXPECT_TRUE(decodeHexRows(api::Bytes::copy(std::string(55, '\0'))).empty());
  std::string record(56, '\0');
  for (int i = 0; i < 8; ++i) record[i] = '\xFF';  // left offset -1
  record[8] = 0x10;                                // right offset 16
  record[32] = 'Z';
  record[50] = 1;  // right mask: slot 0
  record[52] = 1;
  record[54] = 1;
  auto rows = decodeHexRows(api::Bytes::copy(record + std::string(20, '\0')));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].leftOffset, std::nullopt);
  EXPECT_EQ(rows[0].rightOffset, 16u);
  EXPECT_EQ(rows[0].rightText.substr(0, 1), "Z");
  EXPECT_EQ(rows[0].leftHex, std::string(48, ' '));
}

// --- The model over the engine -------------------------------------------

struct Pair {
  TempDir dir;
  std::string left;
  std::string right;
};

// Inserted, deleted and changed bytes in a random file.
std::unique_ptr<Pair> makePair(std::size_t size = 20000) {
  auto pair = std::make_unique<Pair>();
  const std::string a = randomBytes(size, 7);
  std::string b = a.substr(0, 1000) + "INSERTED" + a.substr(1000, 5000);
  b += static_cast<char>(a[6000] ^ 0x5A);
  b += a.substr(6001, 4000) + a.substr(10100);
  pair->left = pair->dir.file("left.bin", a);
  pair->right = pair->dir.file("right.bin", b);
  return pair;
}

#ifdef TARVEL_TRV_PATH
std::string runTool(const std::string& args) {
  std::string out;
  FILE* pipe = ::popen((std::string(TARVEL_TRV_PATH) + " " + args).c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}
#endif

TEST(HexModel, CountsEqualTheToolsHexReport) {
#ifndef TARVEL_TRV_PATH
  GTEST_SKIP() << "built without the command-line tool";
#else
  auto pair = makePair();
  for (bool align : {true, false}) {
    auto model = openModel(pair->left, pair->right, align);
    ASSERT_TRUE(model.has_value());
    const std::string report =
        runTool(std::string("--report --hex ") + (align ? "" : "--by-offset ") + pair->left + " " +
                pair->right);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m,
                                  std::regex("# sections=(\\d+) rows=(\\d+) changed_bytes=(\\d+) "
                                             "left_only_bytes=(\\d+) right_only_bytes=(\\d+)")))
        << report.substr(report.size() > 400 ? report.size() - 400 : 0);
    const api::HexSummary& s = (*model)->summary();
    EXPECT_EQ(std::to_string((*model)->rowMap().sections().size()), m[1]) << align;
    EXPECT_EQ(std::to_string(s.changedBytes), m[3]) << align;
    EXPECT_EQ(std::to_string(s.leftOnlyBytes), m[4]) << align;
    EXPECT_EQ(std::to_string(s.rightOnlyBytes), m[5]) << align;
    EXPECT_EQ(s.aligned, align);
    if (align) {
      EXPECT_EQ(s.leftOnlyBytes, 99u);  // bytes 10001 to 10099
      EXPECT_EQ(s.rightOnlyBytes, 8u);
      EXPECT_EQ(s.changedBytes, 1u);
    }
  }
#endif
}

TEST(HexModel, OpenFailureIsTheEnginesError) {
  TempDir dir;
  auto model = openModel(dir.path("nope"), dir.file("r", "x"), true);
  ASSERT_FALSE(model.has_value());
  EXPECT_NE(model.error().errorDescription().find("nope"), std::string::npos)
      << model.error().errorDescription();
}

TEST(HexModel, RowsComeFromTheCacheAndOnlyMissingRunsAreFetched) {
  auto pair = makePair();
  Opened o = openCounting(pair->left, pair->right, true);
  ASSERT_TRUE(o.model);
  auto& calls = o.session->lastSnapshot->calls;
  const std::int64_t rowCount = o.model->rowMap().rowCount();
  ASSERT_GT(rowCount, 1000);

  auto rows = o.model->rows({10, 20});
  EXPECT_EQ(rows.size(), 10u);
  EXPECT_THAT(calls, ::testing::ElementsAre(IndexRange{10, 20}));
  // All cached: no engine call.
  EXPECT_EQ(o.model->rows({12, 18}).size(), 6u);
  EXPECT_EQ(calls.size(), 1u);
  // Missing on both sides of a cached middle: one run from the first to the
  // last missing row.
  EXPECT_EQ(o.model->rows({5, 25}).size(), 20u);
  EXPECT_THAT(calls, ::testing::ElementsAre(IndexRange{10, 20}, IndexRange{5, 25}));
  // Clamped to the map; a range past the end asks nothing.
  EXPECT_EQ(o.model->rows({rowCount - 2, rowCount + 50}).size(), 2u);
  EXPECT_EQ(calls.back(), (IndexRange{rowCount - 2, rowCount}));
  const std::size_t before = calls.size();
  EXPECT_TRUE(o.model->rows({rowCount, rowCount + 5}).empty());
  EXPECT_TRUE(o.model->rows({-5, 0}).empty());
  EXPECT_FALSE(o.model->row(rowCount).has_value());
  EXPECT_EQ(calls.size(), before);

  // The rows carry the file's bytes at their offsets.
  const HexRow first = *o.model->row(0);
  EXPECT_EQ(first.leftOffset, 0u);
  EXPECT_EQ(first.rightOffset, 0u);
  EXPECT_EQ(first.count, 16);
  std::ifstream in(pair->left, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first.left[i], static_cast<std::uint8_t>(head[i]));
}

TEST(HexModel, TheCacheIsDroppedWholeOncePastItsLimit) {
  auto pair = makePair(200000);
  Opened o = openCounting(pair->left, pair->right, false);
  ASSERT_TRUE(o.model);
  EXPECT_EQ(o.model->rows({0, 4001}).size(), 4001u);
  EXPECT_EQ(o.model->cachedRowCount(), 4001u);
  // Full: the next miss empties the cache and fetches the whole range.
  EXPECT_EQ(o.model->rows({4000, 4010}).size(), 10u);
  EXPECT_EQ(o.session->lastSnapshot->calls.back(), (IndexRange{4000, 4010}));
  EXPECT_EQ(o.model->cachedRowCount(), 10u);
}

TEST(HexModel, RequestsDuringARunFoldIntoOneFollowUp) {
  auto pair = makePair();
  Opened o = openCounting(pair->left, pair->right, true);
  ASSERT_TRUE(o.model);
  int changed = 0;
  o.model->onResultChanged = [&] { ++changed; };
  o.model->rows({0, 5});
  ASSERT_GT(o.model->cachedRowCount(), 0u);

  o.model->aligned = false;
  // Held in the background until all three requests are made (a run that
  // ends quickly could otherwise come back in between).
  o.session->hold = true;
  o.model->recompare();
  EXPECT_TRUE(o.model->isComparing());
  o.model->recompare();
  o.model->recompare();
  EXPECT_TRUE(o.model->isPending());
  o.session->hold = false;
  ASSERT_TRUE(spinUntil([&] { return changed > 0 && !o.model->isComparing(); }));
  // One run at open, the first run (dropped) and one follow-up.
  EXPECT_EQ(o.session->compares.load(), 3);
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(o.model->summary().aligned);
  EXPECT_EQ(o.model->cachedRowCount(), 0u);
}

TEST(HexModel, AFailedReloadReportsAndKeepsTheResult) {
  auto pair = makePair();
  auto model = openModel(pair->left, pair->right, true);
  ASSERT_TRUE(model.has_value());
  std::vector<std::string> events;
  (*model)->onError = [&](const client::CallError& e) {
    events.push_back("error:" + e.errorDescription());
  };
  (*model)->onResultChanged = [&] { events.push_back("changed"); };
  const api::HexSummary before = (*model)->summary();
  std::filesystem::remove(pair->right);
  (*model)->reloadRequested = true;
  (*model)->recompare();
  EXPECT_FALSE((*model)->reloadRequested);
  ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
  EXPECT_NE(events[0].find("error:"), std::string::npos);
  EXPECT_EQ(events[1], "changed");
  EXPECT_EQ((*model)->summary(), before);
}

TEST(HexModel, SwapExchangesPathsAndTheNextResult) {
  auto pair = makePair();
  Opened o = openCounting(pair->left, pair->right, true);
  ASSERT_TRUE(o.model);
  const auto before = o.model->summary();
  bool changed = false;
  o.model->onResultChanged = [&] { changed = true; };
  // Held in the background, so the new result cannot arrive meanwhile.
  o.session->hold = true;
  o.model->swapSides();
  EXPECT_EQ(o.model->leftPath(), pair->right);
  EXPECT_EQ(o.model->title(), "right.bin ↔ left.bin");
  // The old result stays until the new one arrives.
  EXPECT_EQ(o.model->summary(), before);
  o.session->hold = false;
  ASSERT_TRUE(spinUntil([&] { return changed; }));
  EXPECT_EQ(o.model->summary().leftOnlyBytes, before.rightOnlyBytes);
  EXPECT_EQ(o.model->summary().rightOnlyBytes, before.leftOnlyBytes);
  EXPECT_EQ(o.model->summary().left.path, pair->right);
}

TEST(HexModel, ARunOutlivedByItsModelIsDropped) {
  auto pair = makePair();
  auto model = openModel(pair->left, pair->right, true);
  ASSERT_TRUE(model.has_value());
  // A run that is already done when it is awaited reports at once, while the
  // model still lives; only a report after the model is gone is a fault.
  bool gone = false;
  bool calledAfterGone = false;
  (*model)->onResultChanged = [&] { calledAfterGone = calledAfterGone || gone; };
  (*model)->recompare();
  std::weak_ptr<HexCompareModel> weak = *model;
  model->reset();
  gone = true;
  EXPECT_TRUE(weak.expired());
  client::testing::spinFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(calledAfterGone);
}

QCoro::Task<> changedInto(std::shared_ptr<HexCompareModel> model,
                          std::optional<client::Outcome<bool>>& out) {
  QCoro::Task<client::Outcome<bool>> task = model->filesChangedOnDisk();
  out.emplace(co_await task);
}

client::Outcome<bool> filesChanged(const std::shared_ptr<HexCompareModel>& model) {
  std::optional<client::Outcome<bool>> out;
  QCoro::Task<> task = changedInto(model, out);
  if (!spinUntil([&] { return out.has_value(); })) std::abort();
  return std::move(*out);
}

TEST(HexModel, DiskCheckSeesChangesAndMissingFiles) {
  auto pair = makePair();
  auto model = openModel(pair->left, pair->right, true);
  ASSERT_TRUE(model.has_value());
  auto unchanged = filesChanged(*model);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(*unchanged);

  pair->dir.file("right.bin", "shorter now");
  auto changed = filesChanged(*model);
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(*changed);

  std::filesystem::remove(pair->left);
  EXPECT_FALSE(filesChanged(*model).has_value());
}

TEST(HexModel, DevNullIsNotChecked) {
  TempDir dir;
  auto model = openModel("/dev/null", dir.file("r", "abc"), true);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ((*model)->summary().rightOnlyBytes, 3u);
  auto changed = filesChanged(*model);
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(*changed);
}

TEST(HexModel, SessionDescriptorCarriesAlignmentAndFilter) {
  auto pair = makePair();
  auto model = openModel(pair->left, pair->right, false);
  ASSERT_TRUE(model.has_value());
  const auto d = (*model)->sessionDescriptor(models::ViewFilter::differences);
  EXPECT_EQ(d.kind, models::ComparisonKind::hex);
  EXPECT_EQ(d.left, pair->left);
  EXPECT_EQ(d.right, pair->right);
  ASSERT_TRUE(d.hex.has_value());
  EXPECT_FALSE(d.hex->aligned);
  EXPECT_EQ(d.hex->filter, "differences");
  EXPECT_FALSE(d.text || d.table || d.image || d.folder || d.name);
  EXPECT_NE(d.id, (*model)->sessionDescriptor(models::ViewFilter::all).id);
}

}  // namespace
}  // namespace tarvel::heximage
