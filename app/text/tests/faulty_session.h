// An engine session whose line replacements and ending changes can be made
// to fail, for the tests of the model's repair of a session that refused an
// edit.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/engine-client/engine_objects.h"
#include "app/engine-client/protocols.h"
#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text::testing {

// The engine's session, whose line replacements and ending changes can be
// made to fail (with an error, or by throwing as an internal fault does).
class FaultySession final : public client::TextSessionProtocol {
 public:
  std::atomic<int> refusedReplaces{0};  // the next this many are refused
  std::atomic<int> thrownReplaces{0};   // the next this many throw
  std::atomic<int> refusedEols{0};
  std::atomic<int> diffs{0};
  std::atomic<int> replaces{0};

  api::Result<api::DiffResult> diff(const api::TextRules& rules,
                                    std::shared_ptr<api::CancelToken> cancel) override {
    ++diffs;
    return inner_->diff(rules, std::move(cancel));
  }
  std::optional<api::SyntaxHighlights> highlight(
      api::Side side, std::shared_ptr<api::CancelToken> cancel) override {
    return inner_->highlight(side, std::move(cancel));
  }
  api::Result<api::LoadedText> load(api::Side side, const std::string& path,
                                    const std::optional<std::string>& forced) override {
    return inner_->load(side, path, forced);
  }
  api::Result<void> replaceLines(api::Side side, std::uint32_t start, std::uint32_t remove,
                                 std::span<const std::string> lines,
                                 std::span<const std::uint8_t> eols) override {
    ++replaces;
    if (take(thrownReplaces)) {
      // A fault after part of the work: the side is left consistent but
      // not as the caller expects (its first line goes).
      (void)inner_->replaceLines(side, 0, 1, {}, {});
      throw api::InternalFailure("TextSession.replaceLines", "injected fault");
    }
    if (take(refusedReplaces)) {
      return std::unexpected(api::EngineError{api::EngineError::InvalidArgument{"refused"}});
    }
    return inner_->replaceLines(side, start, remove, lines, eols);
  }
  // Lines handed over as views: the faults are those of a copied edit; the
  // bytes of the lines that came shared are kept in `sharedLines`.
  api::Result<void> replaceSharedLines(
      api::Side side, std::uint32_t start, std::uint32_t remove,
      std::span<const std::string_view> lines, std::span<const std::uint8_t> eols,
      std::span<const api::TextSession::SharedBytes> shared) override {
    if (thrownReplaces.load() > 0 || refusedReplaces.load() > 0) {
      return TextSessionProtocol::replaceSharedLines(side, start, remove, lines, eols, shared);
    }
    ++replaces;
    for (const api::TextSession::SharedBytes& bytes : shared) sharedLines.push_back(bytes.bytes);
    return inner_->replaceSharedLines(side, start, remove, lines, eols, shared);
  }
  std::vector<std::string_view> sharedLines;

  // Edits prepared aside: the faults above do not touch them (a refused or
  // thrown replacement makes the model mirror the edit the ordinary way).
  std::atomic<int> prepares{0};
  std::atomic<int> commits{0};
  std::atomic<int> preparesOnCallingThread{0};  // of `mainThread`
  std::thread::id mainThread = std::this_thread::get_id();
  std::optional<api::TextSession::PreparedLines> prepareLines(
      api::Side side, std::uint32_t start, std::uint32_t remove,
      std::span<const std::string_view> lines, std::span<const std::uint8_t> eols,
      std::span<const api::TextSession::SharedBytes> shared) override {
    ++prepares;
    if (std::this_thread::get_id() == mainThread) ++preparesOnCallingThread;
    return inner_->prepareLines(side, start, remove, lines, eols, shared);
  }
  api::Result<bool> commitLines(api::TextSession::PreparedLines prepared) override {
    ++commits;
    return inner_->commitLines(std::move(prepared));
  }

  api::Result<void> setEol(api::Side side, std::uint32_t line, std::uint8_t eol) override {
    if (take(refusedEols)) {
      return std::unexpected(api::EngineError{api::EngineError::InvalidArgument{"refused"}});
    }
    return inner_->setEol(side, line, eol);
  }
  void setSyntax(api::Side side, const std::optional<std::string>& language) override {
    inner_->setSyntax(side, language);
  }
  void swapSides() override { inner_->swapSides(); }
  std::vector<std::uint32_t> wrapBreaks(api::Side side, std::uint32_t line, std::uint32_t columns,
                                        std::uint32_t tabWidth) override {
    return inner_->wrapBreaks(side, line, columns, tabWidth);
  }
  api::Bytes wrapCounts(api::Side side, std::uint32_t start, std::uint32_t count,
                        std::uint32_t columns, std::uint32_t tabWidth) override {
    return inner_->wrapCounts(side, start, count, columns, tabWidth);
  }

 private:
  static bool take(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
  }
  std::shared_ptr<client::EngineTextSession> inner_ = std::make_shared<client::EngineTextSession>();
};

inline TextCompareModel::Environment faulty(std::shared_ptr<FaultySession> session) {
  TextCompareModel::Environment environment;
  environment.clock = std::make_shared<ManualClock>();
  environment.makeSession = [session] { return session; };
  return environment;
}

}  // namespace tarvel::text::testing
