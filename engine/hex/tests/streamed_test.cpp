#include "engine/hex/internal/streamed.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/hex/tests/check.h"  // printers

namespace tarvel_core::hex {
namespace {

namespace fs = std::filesystem;

// Small limits, so that files of a few hundred kilobytes are walked region
// by region as files of hundreds of megabytes are with the real ones.
constexpr StreamedLimits kSmall{.wholeMiddles = 0, .anchor = 2048, .region = 64u << 10};

class HexStreamed : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvel-hex-streamed-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Read where needed, however small.
  Source unheld(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto source = Source::open(path, 0);
    EXPECT_TRUE(source.has_value());
    return std::move(*source);
  }

  fs::path dir_;
};

std::string random_text(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

void flip(std::string& s, std::size_t at) { s[at] = static_cast<char>(~s[at]); }

// Walked region by region, the runs are those of the whole bytes held in
// memory: changes in place far apart and closer than an anchor, inserted
// and deleted stretches (the two sides fall out of step), repeated content,
// a side that ends inside equal content, and a middle with nothing equal
// anywhere, which outgrows a region and is aligned whole.
TEST_F(HexStreamed, RunsMatchTheWholeBytesHeldInMemory) {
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
    const HexComparison got = align_streamed(left, right, kSmall);
    EXPECT_EQ(got.runs(), want.runs());
    EXPECT_EQ(got.rowClasses(), want.rowClasses());
    EXPECT_EQ(got.changedBytes(), want.changedBytes());
    EXPECT_TRUE(got.aligned());
  }
}

}  // namespace
}  // namespace tarvel_core::hex
