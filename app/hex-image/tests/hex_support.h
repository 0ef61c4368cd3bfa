// Helpers of the hex tests: opening a model over the engine from the main
// thread, and a session whose snapshots count their row fetches.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/engine-client/tests/support.h"
#include "app/hex-image/hex_compare_model.h"

namespace tarvel::heximage::testing {

using client::testing::spinUntil;
using models::IndexRange;

// Builds repeatable test data and opens hex models synchronously for the tests. openModel starts
// the coroutine openInto and waits until it has filled the result. openCounting does the same with
// an opener that wraps the engine session in a CountingSession, which in turn wraps the snapshot
// of each successful comparison in a CountingSnapshot. Tests can therefore read the row ranges
// asked for and hold a comparison midway. The same length and seed give the same bytes, so a test
// can rebuild a file's content later.
inline std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Counts the snapshot's row fetches and what they asked for.
class CountingSnapshot final : public client::HexSnapshotProtocol {
 public:
  explicit CountingSnapshot(std::shared_ptr<client::HexSnapshotProtocol> inner)
      : inner_(std::move(inner)) {}
  std::uint64_t rowCount() override { return inner_->rowCount(); }
  api::Bytes rows(std::uint64_t start, std::uint32_t count) override {
    // Recorded before forwarding, as a half-open range: start 60 with count 4 is kept as 60 to 64.
    calls.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(start + count)});
    return inner_->rows(start, count);
  }
  std::vector<IndexRange> calls;

 private:
  std::shared_ptr<client::HexSnapshotProtocol> inner_;
};

class CountingSession final : public client::HexSessionProtocol {
 public:
  explicit CountingSession(std::shared_ptr<client::HexSessionProtocol> inner)
      : inner_(std::move(inner)) {}
  api::Result<client::HexResult> compare(bool align) override {
    // A test holds the comparison in the background while it looks at the
    // window's state during a run.
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counted once the hold is released and before the engine runs, so a failed comparison counts
    // too.
    ++compares;
    api::Result<client::HexResult> result = inner_->compare(align);
    // A failure leaves lastSnapshot at the one from the last successful comparison.
    if (!result) return result;
    lastSnapshot = std::make_shared<CountingSnapshot>(result->snapshot);
    result->snapshot = lastSnapshot;
    return result;
  }
  api::Result<void> reload() override { return inner_->reload(); }
  void swapSides() override { inner_->swapSides(); }
  std::atomic<int> compares{0};
  // While true, compare() blocks its calling thread, so the thread that clears this must be
  // another one.
  std::atomic<bool> hold{false};
  std::shared_ptr<CountingSnapshot> lastSnapshot;

 private:
  std::shared_ptr<client::HexSessionProtocol> inner_;
};

struct Opened {
  std::shared_ptr<HexCompareModel> model;
  std::shared_ptr<CountingSession> session;
};

// The paths are taken by value because the coroutine can outlive the caller's arguments; out is a
// reference and must live until it is filled.
inline QCoro::Task<> openInto(std::string left, std::string right, bool align,
                              std::optional<client::Outcome<std::shared_ptr<HexCompareModel>>>& out,
                              HexCompareModel::SessionOpener opener) {
  QCoro::Task<client::Outcome<OpenedHexModel>> task =
      HexCompareModel::open(std::move(left), std::move(right), align, std::move(opener));
  client::Outcome<OpenedHexModel> opened = co_await task;
  if (opened) {
    out.emplace(std::move(opened->model));
  } else {
    out.emplace(std::unexpected(std::move(opened.error())));
  }
}

inline client::Outcome<std::shared_ptr<HexCompareModel>> openModel(
    const std::string& left, const std::string& right, bool align,
    HexCompareModel::SessionOpener opener = HexCompareModel::engineOpener()) {
  std::optional<client::Outcome<std::shared_ptr<HexCompareModel>>> out;
  QCoro::Task<> task = openInto(left, right, align, out, std::move(opener));
  // Returning here without a result would leave the suspended coroutine with a reference to the
  // dead local out, so the process aborts.
  if (!spinUntil([&] { return out.has_value(); })) std::abort();
  return std::move(*out);
}

inline Opened openCounting(const std::string& left, const std::string& right, bool align) {
  // A shared slot that the opener fills when it runs; it stays null if the engine cannot open the
  // pair.
  auto session = std::make_shared<std::shared_ptr<CountingSession>>();
  auto opener =
      [session](const std::string& l,
                const std::string& r) -> api::Result<std::shared_ptr<client::HexSessionProtocol>> {
    auto inner = client::EngineHexSession::open(l, r);
    if (!inner) return std::unexpected(inner.error());
    *session = std::make_shared<CountingSession>(std::move(*inner));
    return std::shared_ptr<client::HexSessionProtocol>(*session);
  };
  auto model = openModel(left, right, align, opener);
  EXPECT_TRUE(model.has_value());
  // A failed open is recorded as a test failure but still returns, with a null model, so callers
  // check the model before using it.
  return {model ? *model : nullptr, *session};
}

}  // namespace tarvel::heximage::testing
