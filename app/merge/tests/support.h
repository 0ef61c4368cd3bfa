// Helpers for the merge tests: loading a merge from files by spinning the
// event loop, and a merge session whose calls can be scripted.
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/engine-client/engine_objects.h"
#include "app/engine-client/tests/support.h"
#include "app/merge/merge_model.h"

namespace tarvel::merge::testing {

using client::testing::spinFor;
using client::testing::spinUntil;
using client::testing::TempDir;

inline QCoro::Task<> loadInto(std::string left, std::string base, std::string right,
                              std::optional<std::string> output, MergeModel::Session session,
                              std::optional<client::Outcome<LoadedMerge>>& out) {
  auto loading = MergeModel::load(std::move(left), std::move(base), std::move(right),
                                  std::move(output), std::move(session));
  client::Outcome<LoadedMerge> loaded = co_await loading;
  out.emplace(std::move(loaded));
}

// The bytes of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads and merges, spinning the event loop until the model is there.
inline client::Outcome<std::shared_ptr<MergeModel>> loadNow(
    const std::string& left, const std::string& base, const std::string& right,
    std::optional<std::string> output = std::nullopt, MergeModel::Session session = nullptr) {
  std::optional<client::Outcome<LoadedMerge>> out;
  QCoro::Task<> task = loadInto(left, base, right, std::move(output), std::move(session), out);
  if (!spinUntil([&] { return out.has_value(); })) {
    ADD_FAILURE() << "the merge did not load";
    std::abort();  // the coroutine still refers to `out`
  }
  if (!*out) return std::unexpected(out->error());
  return (*out)->model;
}

// The engine's own session, with hooks that may replace or watch each call.
// Every hook may run on any thread.
class ScriptedMergeSession final : public client::MergeSessionProtocol {
 public:
  std::function<void(api::MergeInput)> beforeLoad;
  std::function<api::MergeResult(api::MergeResult)> onMerge;

  api::Result<api::LoadedText> load(api::MergeInput input, const std::string& path,
                                    const std::optional<std::string>& forced) override {
    if (beforeLoad) beforeLoad(input);
    return engine_.load(input, path, forced);
  }
  api::MergeResult merge() override {
    api::MergeResult result = engine_.merge();
    return onMerge ? onMerge(std::move(result)) : result;
  }

 private:
  client::EngineMergeSession engine_;
};

}  // namespace tarvel::merge::testing
