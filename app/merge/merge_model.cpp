/*
 * Turns three input paths and an optional output path into one MergeModel, in a coroutine that
 * hands the slow steps to the background and resumes between them. The three loads fill one shared
 * session, whose merge takes no arguments and so has to come after them. The regions it gives are
 * checked against the inputs' line counts before the initial output is built from them. A failed
 * load travels inside its Input, so a model still comes back; a failed merge, or no regions for
 * inputs with text, ends the load with an error.
 */
#include "app/merge/merge_model.h"

#include <algorithm>
#include <cstring>

#include "app/engine-client/engine.h"
#include "app/engine-client/engine_objects.h"
#include "app/models/merge/replaced_lines.h"
#include "engine-interface/api/functions.h"

namespace tarvel::merge {
namespace {

using client::CallError;
namespace Engine = client::Engine;
using client::Outcome;

constexpr const char* kNoRegions = "the merge found no regions in inputs that hold text";

// The three inputs are each one empty line: the only inputs for which an
// empty region list is a true answer.
bool allEmpty(const std::array<MergeModel::Input, 3>& inputs) {
  for (const MergeModel::Input& input : inputs) {
    if (input.buffer.lineCount() != 1 || !input.buffer.line(0).empty()) return false;
  }
  return true;
}

client::Background<MergeModel::Input> loadInput(const MergeModel::Session& session,
                                                api::MergeInput which, const std::string& path) {
  // Session and path are captured by value, since the call runs apart from the caller's frame. A
  // failed load is returned as an Input with its error set, so the Outcome itself fails only when
  // the call broke off.
  return Engine::background([session, which, path]() -> MergeModel::Input {
    api::Result<api::LoadedText> loaded = session->load(which, path, std::nullopt);
    if (!loaded) return failedInput(path, CallError(std::move(loaded.error())));
    return makeInput(path, *loaded);
  });
}

}  // namespace

bool isASCII(std::string_view bytes) noexcept {
  // The top bit of each of eight bytes, so one test covers a whole word. For 20 bytes the first
  // loop takes 0 to 7 and 8 to 15, and the second takes 16 to 19 singly.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    // Copied because the bytes may not be aligned for a 64-bit read. Byte order does not matter,
    // as the mask is the same in every byte.
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0) return false;
  }
  return true;
}

MergeModel::Input makeInput(std::string path, const api::LoadedText& loaded) {
  MergeModel::Input input;
  input.path = std::move(path);
  input.buffer = models::TextBuffer(loaded);
  input.stamp = loaded.stamp;
  input.isBinary = loaded.isBinary;
  // Wider than decodedWithReplacements: text that decoded fully but would not save back to the
  // same bytes sets only this one.
  input.lossy = loaded.lossy || loaded.irreversible;
  input.decodedWithReplacements = loaded.lossy;
  if (loaded.lossy) input.replacedLines = models::linesWithReplacements(input.buffer);
  std::array<bool, 4> seen{};
  for (std::size_t i = 0; i < loaded.eols.size(); ++i) {
    // Values above 3 share the last slot, which keeps the index inside the array. The order of
    // eolKinds comes from the loop below, not from the file: a CR line followed by an LF line
    // still gives lf, cr.
    seen[std::min<std::uint8_t>(loaded.eols[i], 3)] = true;
  }
  for (const api::Eol eol : {api::Eol::lf, api::Eol::crLf, api::Eol::cr}) {
    if (seen[static_cast<std::size_t>(eol)]) input.eolKinds.push_back(eol);
  }
  input.isASCII = isASCII(
      std::string_view(reinterpret_cast<const char*>(loaded.text.data()), loaded.text.size()));
  return input;
}

MergeModel::Input failedInput(std::string path, CallError error) {
  MergeModel::Input input;
  input.path = std::move(path);
  input.buffer = models::TextBuffer({std::string()}, {api::Eol::none}, "UTF-8", false);
  input.error.emplace(std::move(error));
  return input;
}

std::vector<api::MergeRegion> validatedRegions(const std::vector<api::MergeRegion>& regions,
                                               std::int64_t left, std::int64_t base,
                                               std::int64_t right) {
  // An empty list passes through as it is; load has already refused one that came from inputs with
  // text. A list that does not fit the three line counts is given up whole, not repaired.
  if (regions.empty() || models::MergeLayout::isValid(regions, left, base, right)) return regions;
  return models::MergeLayout::wholeFileConflict(left, base, right);
}

// The strings are taken by value so that they live in the coroutine's frame across each co_await;
// references to a caller's temporaries could dangle.
QCoro::Task<Outcome<LoadedMerge>> MergeModel::load(std::string left, std::string base,
                                                   std::string right,
                                                   std::optional<std::string> output,
                                                   Session session) {
  if (!session) session = std::make_shared<client::EngineMergeSession>();
  // All four start before any is awaited, so they run at the same time.
  auto leftCall = loadInput(session, api::MergeInput::left, left);
  auto baseCall = loadInput(session, api::MergeInput::base, base);
  auto rightCall = loadInput(session, api::MergeInput::right, right);
  auto stampCall = Engine::background([output]() -> std::optional<api::FileStamp> {
    if (!output) return std::nullopt;
    api::Result<api::FileStamp> stamp = api::fileStamp(*output);
    if (!stamp) return std::nullopt;  // not there yet, or not stampable: nothing to protect
    return *stamp;
  });

  std::array<Input, 3> inputs;
  const std::array<const std::string*, 3> paths{&left, &base, &right};
  Outcome<Input> loadedLeft = co_await leftCall;
  Outcome<Input> loadedBase = co_await baseCall;
  Outcome<Input> loadedRight = co_await rightCall;
  std::array<Outcome<Input>*, 3> loaded{&loadedLeft, &loadedBase, &loadedRight};
  for (std::size_t i = 0; i < 3; ++i) {
    // A call that broke off counts as that input's failed load.
    inputs[i] = *loaded[i] ? std::move(**loaded[i]) : failedInput(*paths[i], loaded[i]->error());
  }
  Outcome<std::optional<api::FileStamp>> stamp = co_await stampCall;

  api::MergeResult result;
  bool merged = false;
  // One unreadable or binary input is enough to skip the merge. Result and regions then stay
  // empty, and problem() gives the reason.
  const bool mergeable = std::ranges::none_of(
      inputs, [](const Input& input) { return input.error.has_value() || input.isBinary; });
  if (mergeable) {
    auto mergeCall = Engine::background([session] { return session->merge(); });
    Outcome<api::MergeResult> merge = co_await mergeCall;
    if (!merge) co_return std::unexpected(merge.error());
    result = std::move(*merge);
    merged = true;
    if (result.regions.empty() && !allEmpty(inputs)) {
      co_return std::unexpected(CallError(client::InternalError{"MergeSession.merge", kNoRegions}));
    }
  }

  // The constructor is private, so std::make_shared cannot reach it.
  auto model = std::shared_ptr<MergeModel>(new MergeModel());
  model->session_ = std::move(session);
  model->inputs_ = std::move(inputs);
  model->outputPath_ = output;
  model->requestedOutputPath_ = output;
  // A stamp call that broke off counts the same as a file without a stamp.
  model->outputStamp_ = stamp ? *stamp : std::nullopt;
  model->result_ = std::move(result);
  if (merged) {
    model->regions_ =
        validatedRegions(model->result_.regions, model->left().buffer.countedLineCount(),
                         model->base().buffer.countedLineCount(),
                         model->right().buffer.countedLineCount());
  }
  // No problem means no input failed or is binary, the same test as for merging, so the regions
  // are set by now.
  if (!model->problem()) {
    auto building = Engine::background(
        [regions = model->regions_,
         sources = models::MergeSources{model->left().buffer, model->base().buffer,
                                        model->right().buffer}] {
          return buildInitialOutput(regions, sources);
        });
    Outcome<std::shared_ptr<InitialOutput>> built = co_await building;
    // Without it the window builds the output itself.
    if (built) model->initial_ = std::move(*built);
  }
  co_return LoadedMerge(std::move(model));
}

std::shared_ptr<MergeModel::InitialOutput> MergeModel::buildInitialOutput(
    const std::vector<api::MergeRegion>& regions, const models::MergeSources& sources) {
  auto out = std::make_shared<InitialOutput>();
  // The builder fills longLines through the pointer, so the result object has to exist before the
  // call.
  models::MergeOutputBuilder::Initial initial =
      models::MergeOutputBuilder::initial(regions, sources, &out->longLines);
  out->text = std::make_unique<MergeOutputText>(std::move(initial.text));
  out->tracker = std::move(initial.tracker);
  return out;
}

// Runs no engine call: the result is taken as given, and neither a session nor an initial output
// is set.
std::shared_ptr<MergeModel> MergeModel::make(std::array<Input, 3> inputs,
                                             std::optional<std::string> output,
                                             std::optional<api::FileStamp> outputStamp,
                                             api::MergeResult result) {
  auto model = std::shared_ptr<MergeModel>(new MergeModel());
  model->inputs_ = std::move(inputs);
  model->outputPath_ = output;
  model->requestedOutputPath_ = std::move(output);
  model->outputStamp_ = outputStamp;
  model->result_ = std::move(result);
  if (!model->problem()) {
    model->regions_ =
        validatedRegions(model->result_.regions, model->left().buffer.countedLineCount(),
                         model->base().buffer.countedLineCount(),
                         model->right().buffer.countedLineCount());
  }
  return model;
}

// A failed load outranks binary inputs: with a binary left and an unreadable base, only the base
// is reported. Binary paths are collected over all three inputs.
std::optional<MergeModel::Problem> MergeModel::problem() const {
  for (const Input& input : inputs_) {
    if (input.error) return Problem{Problem::Kind::unreadable, {input.path}, input.error};
  }
  Problem binary{Problem::Kind::binary, {}, std::nullopt};
  for (const Input& input : inputs_) {
    if (input.isBinary) binary.paths.push_back(input.path);
  }
  if (!binary.paths.empty()) return binary;
  return std::nullopt;
}

const MergeModel::Input& MergeModel::encodingSource() const noexcept {
  // Right is asked before base. With a plain ASCII left without a mark, and both others holding
  // accented letters, the right one is chosen.
  for (const Input* input : {&left(), &right(), &base()}) {
    if (input->error) continue;
    if (input->buffer.hasBom() || !input->isASCII) return *input;
  }
  // Also reached when the left input itself failed, so the result may carry an error.
  return left();
}

}  // namespace tarvel::merge
