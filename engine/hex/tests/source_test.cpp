#include "engine/hex/source.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/hex/internal/streamed.h"
#include "engine/hex/stream.h"
#include "engine/hex/tests/check.h"

namespace tarvel_core::hex {
namespace {

namespace fs = std::filesystem;

class HexSource : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvel-hex-source-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Opened to be read where needed, however small (an empty file has
  // nothing to read).
  Source unheld(const std::string& name, const std::string& bytes) {
    auto source = Source::open(write(name, bytes), 0);
    EXPECT_TRUE(source.has_value());
    EXPECT_EQ(source->isHeld(), bytes.empty());
    return std::move(*source);
  }

  fs::path dir_;
};

void expect_same(const HexComparison& got, const HexComparison& want) {
  EXPECT_EQ(got.runs(), want.runs());
  EXPECT_EQ(got.starts(), want.starts());
  EXPECT_EQ(got.rowClasses(), want.rowClasses());
  EXPECT_EQ(got.changedBytes(), want.changedBytes());
  EXPECT_EQ(got.leftOnlyBytes(), want.leftOnlyBytes());
  EXPECT_EQ(got.rightOnlyBytes(), want.rightOnlyBytes());
  EXPECT_EQ(got.aligned(), want.aligned());
}

std::string random_text(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Files read block by block give exactly the runs of the same bytes held
// whole, in both modes: differences on and across block edges, one side
// ending inside or at the end of a block, empty sides.
TEST_F(HexSource, ComparisonMatchesTheBytesHeldWhole) {
  std::mt19937_64 rng(5);
  const std::size_t block = kStreamBlock;
  const std::string base = random_text(rng, 2 * block + 100);
  struct Case {
    const char* name;
    std::string left;
    std::string right;
  };
  std::vector<Case> cases;
  cases.push_back({"equal", base, base});
  std::string across = base;
  for (std::size_t k = block - 3; k < block + 3; ++k) across[k] = static_cast<char>(~across[k]);
  cases.push_back({"changes across a block edge", base, across});
  std::string edges = base;
  edges[0] = static_cast<char>(~edges[0]);
  edges[block - 1] = static_cast<char>(~edges[block - 1]);
  edges[2 * block] = static_cast<char>(~edges[2 * block]);
  cases.push_back({"changes on block edges", base, edges});
  cases.push_back({"right ends inside a block", base, base.substr(0, block + 7)});
  cases.push_back({"left ends at a block's end", base.substr(0, block), base});
  cases.push_back({"left empty", "", base.substr(0, 40)});
  cases.push_back({"both empty", "", ""});
  std::string inserted = base;
  inserted.insert(block / 2, "INSERTED");
  cases.push_back({"an insertion", base, inserted});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source left = unheld("l", c.left);
    const Source right = unheld("r", c.right);
    for (const bool align : {false, true}) {
      SCOPED_TRACE(align ? "aligned" : "by offset");
      const auto got = compare(left, right, align);
      ASSERT_TRUE(got) << got.error().to_string();
      expect_same(*got, compare(c.left, c.right, align));
    }
  }
}

// Small limits, so that files of a few hundred kilobytes are walked region
// by region as files of hundreds of megabytes are with the real ones.
constexpr StreamedLimits kSmall{.wholeMiddles = 0, .anchor = 2048, .region = 64u << 10};

void flip(std::string& s, std::size_t at) { s[at] = static_cast<char>(~s[at]); }

// Walked region by region, the runs are those of the whole bytes held in
// memory: changes in place far apart and closer than an anchor, inserted
// and deleted stretches (the two sides fall out of step), repeated content,
// a side that ends inside equal content, and a middle with nothing equal
// anywhere, which outgrows a region and is aligned whole.
TEST_F(HexSource, AlignedRegionByRegionMatchesTheWholeBytesHeldInMemory) {
  std::mt19937_64 rng(11);
  const std::string base = random_text(rng, 200'000);
  struct Case {
    const char* name;
    std::string left;
    std::string right;
  };
  std::vector<Case> cases;

  std::string scattered = base;
  for (std::size_t at = 1000; at < base.size() - 1000; at += 3000 + rng() % 7000) {
    flip(scattered, at);
  }
  cases.push_back({"scattered changes in place", base, scattered});

  std::string close = base;
  for (std::size_t at : {50'000u, 50'300u, 51'000u, 51'900u, 150'000u}) flip(close, at);
  cases.push_back({"changes closer than an anchor", base, close});

  std::string inserted = base;
  inserted.insert(80'000, random_text(rng, 1000));
  flip(inserted, 40'000);
  flip(inserted, 140'000);
  cases.push_back({"an insertion between changes", base, inserted});

  std::string deleted = base;
  deleted.erase(90'000, 15'000);
  deleted.erase(40'000, 10);
  flip(deleted, 170'000);
  cases.push_back({"deletions", base, deleted});

  std::string zeros = base;
  std::fill(zeros.begin() + 40'000, zeros.begin() + 120'000, '\0');
  std::string zeros_changed = zeros;
  flip(zeros_changed, 30'000);
  flip(zeros_changed, 80'000);
  flip(zeros_changed, 150'000);
  cases.push_back({"repeated chunks of zeros", zeros, zeros_changed});

  std::string longer = base + base.substr(0, 20'000);
  flip(longer, 10'000);
  cases.push_back({"the right side runs on past the left's end", base, longer});

  std::string replaced = base;
  const std::string other = random_text(rng, 120'000);
  std::copy(other.begin(), other.end(), replaced.begin() + 40'000);
  cases.push_back({"a middle that outgrows a region", base, replaced});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source left = unheld("l", c.left);
    const Source right = unheld("r", c.right);
    const HexComparison want = compare(c.left, c.right, true);
    const auto got = align_streamed(left, right, kSmall);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->runs(), want.runs());
    EXPECT_EQ(got->rowClasses(), want.rowClasses());
    EXPECT_EQ(got->changedBytes(), want.changedBytes());
    EXPECT_TRUE(got->aligned());
  }
}

TEST_F(HexSource, ReadsZerosPastTheEnd) {
  const Source source = unheld("f", "abcdef");
  std::array<std::uint8_t, 8> out{};
  out.fill(0xEE);
  source.read(3, out);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "def");
  EXPECT_EQ(std::count(out.begin() + 3, out.end(), 0), 5);
  out.fill(0xEE);
  source.read(100, out);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 8);
}

// A file replaced by another (the safe way of saving) keeps showing what was
// opened; one cut short in place shows 0 where its bytes went, never past
// its size as opened.
TEST_F(HexSource, ReplacedAndTruncatedFiles) {
  const Source replaced = unheld("a", "original bytes");
  write("a.new", "new content!!!");
  fs::rename(dir_ / "a.new", dir_ / "a");
  std::string scratch;
  const auto whole = replaced.whole(scratch);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "original bytes");

  const Source truncated = unheld("b", "0123456789");
  fs::resize_file(dir_ / "b", 4);
  // A read says how much of what it was asked for the file still had.
  std::array<std::uint8_t, 8> part{};
  EXPECT_EQ(truncated.read(2, part), 2u);
  EXPECT_EQ(std::string(part.begin(), part.begin() + 2), "23");
  EXPECT_EQ(truncated.read(6, part), 0u);
  // Read for comparing, the bytes that are gone are an error, not zeros.
  const auto cut = truncated.whole(scratch);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), EngineError::modified_on_disk((dir_ / "b").string()));
  EXPECT_TRUE(truncated.readFully(0, std::span(part).first(4)));
  EXPECT_FALSE(truncated.readFully(2, std::span(part).first(3)));
}

// A file cut short after it was opened fails every comparison that would
// need its lost bytes, whichever side it is, wherever the cut falls and
// whichever way the pair is compared, instead of counting the zeros read in
// their place as equal or different bytes. A cut the comparison never needs
// to read past still compares.
TEST_F(HexSource, AFileCutShortAfterOpeningFailsTheComparison) {
  std::mt19937_64 rng(23);
  const std::string base = random_text(rng, 300'000);
  std::string edited = base;
  for (std::size_t at = 20'000; at < 280'000; at += 37'000) flip(edited, at);
  edited.insert(150'000, random_text(rng, 700));
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    bool cut_left;
    std::size_t keep;  // bytes the cut file keeps
  };
  const std::vector<Case> cases = {
      {"right cut inside the differing middle", base, edited, false, 100'000},
      {"left cut inside the differing middle", base, edited, true, 100'000},
      {"cut inside the equal end", base, edited, false, edited.size() - 10},
      {"cut inside the equal start", base, edited, true, 5'000},
      {"cut to nothing", base, edited, false, 0},
      {"longer side cut in its own tail", base + random_text(rng, 50'000), base, true,
       base.size() + 20'000},
      {"added bytes cut", base, base + random_text(rng, 70'000), false, base.size() + 100},
  };
  struct Mode {
    const char* name;
    std::function<Result<HexComparison>(const Source&, const Source&)> run;
  };
  const std::vector<Mode> modes = {
      {"by offset", [](const Source& l, const Source& r) { return compare(l, r, false); }},
      {"aligned", [](const Source& l, const Source& r) { return compare(l, r, true); }},
      {"aligned region by region",
       [](const Source& l, const Source& r) { return align_streamed(l, r, kSmall); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.name);
      const Source left = unheld("l", c.left);
      const Source right = unheld("r", c.right);
      const fs::path cut = dir_ / (c.cut_left ? "l" : "r");
      fs::resize_file(cut, c.keep);
      const auto got = mode.run(left, right);
      ASSERT_FALSE(got) << "compared " << got->changedBytes() << " changed bytes";
      EXPECT_EQ(got.error(), EngineError::modified_on_disk(cut.string()));
    }
  }

  // A file grown since it was opened still has every byte the comparison
  // reads: it compares as the bytes opened.
  const Source left = unheld("l", base);
  const Source right = unheld("r", edited);
  std::ofstream(dir_ / "r", std::ios::binary | std::ios::app) << "grown since";
  for (const bool align : {false, true}) {
    const auto got = compare(left, right, align);
    ASSERT_TRUE(got) << got.error().to_string();
    expect_same(*got, compare(base, edited, align));
  }
}

// A FIFO is held whole from the one descriptor that examined it: with nobody
// writing to it, opening it neither waits for a writer nor fails.
TEST_F(HexSource, AFifoWithoutAWriterIsHeldEmptyWithoutWaiting) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] { return Source::open(fifo); });
  // The limit only keeps a broken open from hanging the test: a writer
  // then lets it go.
  if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    opening.wait();
    FAIL() << "opening a FIFO without a writer waited for one";
  }
  auto source = opening.get();
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_TRUE(source->isHeld());
  EXPECT_EQ(source->size(), 0u);
}

TEST_F(HexSource, WhatIsHeldAndWhatFails) {
  const std::string small = write("small", "tiny");
  auto held = Source::open(small);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->isHeld());
  EXPECT_EQ(held->size(), 4u);
  EXPECT_EQ(held->stamp().size, 4u);

  // Not a regular file: read whole whatever the limit.
  auto device = Source::open("/dev/null", 0);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->isHeld());
  EXPECT_EQ(device->size(), 0u);

  auto missing = Source::open((dir_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorCase::Io);
  EXPECT_EQ(missing.error().path, (dir_ / "missing").string());

  // Sparse: no disk space is used.
  const std::string huge = write("huge", "");
  fs::resize_file(huge, text::file::kMaxFileSize + 1);
  auto large = Source::open(huge, 0);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind, ErrorCase::TooLarge);
}

}  // namespace
}  // namespace tarvel_core::hex
