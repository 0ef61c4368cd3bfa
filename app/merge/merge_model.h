// The document of one merge window: the three versions of a text file (left,
// base, right) as the engine loaded and decoded them, the stamp of an output
// file that already exists, the engine's three-way merge result and the
// regions the window lays out.
//
// Made only by `load`, which reads the three inputs and the output's stamp
// at the same time in the background and then merges. A failed or binary
// input does not make `load` fail: the model is returned and `problem` says
// why the merge cannot be shown. `load` fails when the merge itself cannot
// be made, and also when the engine answers no region at all for inputs that
// hold text (an empty output would otherwise save as a resolved merge).
//
// Paths are absolute file paths as the caller gave them (bytes of the file
// system, UTF-8 on this system).
//
// Shared between the window and its content; main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/engine-client/protocols.h"
#include "app/merge/merge_output_text.h"
#include "app/models/merge/merge_layout.h"
#include "app/models/merge/merge_output_builder.h"
#include "app/models/text/text_buffer.h"
#include "engine-interface/api/records.h"

namespace tarvel::merge {

class MergeModel;

// What a successful `MergeModel::load` gives: the model, never null. (A
// type of its own rather than a bare shared pointer: QCoro's debug check
// compares a task's handle with nullptr, and GCC 12 loops on that when a
// null pointer converts to the task's result.)
struct LoadedMerge {
  explicit LoadedMerge(std::shared_ptr<MergeModel> model) : model(std::move(model)) {}
  std::shared_ptr<MergeModel> model;
};

class MergeModel {
 public:
  struct Input {
    std::string path;
    models::TextBuffer buffer;
    api::FileStamp stamp;
    bool isBinary = false;
    // Some bytes could not be decoded, or saving in the same encoding would
    // not give the same bytes back.
    bool lossy = false;
    // Decoding replaced bytes it could not read by U+FFFD; these lines hold
    // it (increasing). The merge compares such lines by their bytes.
    bool decodedWithReplacements = false;
    std::vector<std::int64_t> replacedLines;
    // Why the load failed; none when it succeeded.
    std::optional<client::CallError> error;
    // The endings that end at least one line, in the order lf, crLf, cr.
    std::vector<api::Eol> eolKinds;
    // Every byte of the decoded text is below 0x80 (true for no text).
    bool isASCII = true;
  };

  struct Problem {
    enum class Kind { binary, unreadable };
    Kind kind = Kind::binary;
    // binary: every binary input in the order left, base, right;
    // unreadable: the first input that failed, alone.
    std::vector<std::string> paths;
    // unreadable: its error.
    std::optional<client::CallError> error;
  };

  using Session = std::shared_ptr<client::MergeSessionProtocol>;

  // Loads and merges. `session`: the engine object to use (tests pass a
  // fake); none makes a new engine session.
  static QCoro::Task<client::Outcome<LoadedMerge>> load(std::string left, std::string base,
                                                        std::string right,
                                                        std::optional<std::string> output,
                                                        Session session = nullptr);

  const Session& session() const noexcept { return session_; }
  const Input& left() const noexcept { return inputs_[0]; }
  const Input& base() const noexcept { return inputs_[1]; }
  const Input& right() const noexcept { return inputs_[2]; }
  const Input& input(models::MergeColumn column) const noexcept {
    return inputs_[static_cast<std::size_t>(column)];
  }
  // Where the output is saved now; a save under another name replaces it.
  const std::optional<std::string>& outputPath() const noexcept { return outputPath_; }
  void setOutputPath(std::string path) { outputPath_ = std::move(path); }
  // The output the caller asked for; none when no output was given.
  const std::optional<std::string>& requestedOutputPath() const noexcept {
    return requestedOutputPath_;
  }
  // The output file's stamp when loading; none without an output, when the
  // file did not exist or could not be stamped.
  const std::optional<api::FileStamp>& outputStamp() const noexcept { return outputStamp_; }
  // The engine's result as it came; empty when the merge was not run.
  const api::MergeResult& result() const noexcept { return result_; }
  // The regions laid out: the result's, or one conflict over the whole
  // files when they do not fit the inputs; empty when the merge was not run.
  const std::vector<api::MergeRegion>& regions() const noexcept { return regions_; }

  // The output as first made from the regions (MergeOutputBuilder::initial)
  // with its line index: `load` builds it in the background, so that a
  // window over lines of megabytes is not held up converting them.
  struct InitialOutput {
    std::unique_ptr<MergeOutputText> text;
    models::ConflictTracker tracker;
    std::vector<models::MergeOutputBuilder::InitialLongLine> longLines;
  };
  // Builds it (off the main thread, the model not yet shared).
  static std::shared_ptr<InitialOutput> buildInitialOutput(
      const std::vector<api::MergeRegion>& regions, const models::MergeSources& sources);
  // Hands it over, once; none when it was not built (a model made for
  // tests, a merge that cannot be shown) or was taken already.
  std::shared_ptr<InitialOutput> takeInitialOutput() noexcept { return std::move(initial_); }
  const InitialOutput* initialOutput() const noexcept { return initial_.get(); }

  // Why the merge cannot be shown; none when the three inputs are text.
  std::optional<Problem> problem() const;
  // The input whose encoding and byte-order mark the output starts with:
  // the first of left, right, base (in that order) that loaded, and has a
  // byte-order mark or text that is not pure ASCII; else left.
  const Input& encodingSource() const noexcept;

  // For tests of the window without the engine.
  static std::shared_ptr<MergeModel> make(std::array<Input, 3> inputs,
                                          std::optional<std::string> output,
                                          std::optional<api::FileStamp> outputStamp,
                                          api::MergeResult result);

 private:
  MergeModel() = default;

  Session session_;
  std::array<Input, 3> inputs_;
  std::optional<std::string> outputPath_;
  std::optional<std::string> requestedOutputPath_;
  std::optional<api::FileStamp> outputStamp_;
  api::MergeResult result_;
  std::vector<api::MergeRegion> regions_;
  std::shared_ptr<InitialOutput> initial_;
};

// An input from the engine's loaded text.
MergeModel::Input makeInput(std::string path, const api::LoadedText& loaded);
// An input whose load failed: one empty line, UTF-8, no mark, the error.
MergeModel::Input failedInput(std::string path, client::CallError error);
// Whether every byte is below 0x80.
bool isASCII(std::string_view bytes) noexcept;
// The regions the window lays out for a result over inputs of these line
// counts (see `MergeModel::regions`).
std::vector<api::MergeRegion> validatedRegions(const std::vector<api::MergeRegion>& regions,
                                               std::int64_t left, std::int64_t base,
                                               std::int64_t right);

}  // namespace tarvel::merge
