// The syntax colouring of one merge window: one language, detected from the
// output's (or the left input's) file name and the start of the left input,
// serves the three columns and the output. Each column is highlighted once
// in the background; the output in the background when highlighting starts
// and again a moment after the user stops editing, one job at a time, its
// edits meanwhile recorded in its state so that a late result is mapped onto
// the current text or refused.
//
// The jobs are methods of `MergeViewController` (merge_syntax.cpp); this is
// their state. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/models/merge/syntax_highlight_state.h"
#include "engine-interface/api/progress.h"

namespace tarvel::merge {

struct MergeSyntax {
  // How long the output waits after an edit before it is highlighted again.
  static constexpr int kOutputDelayMillis = 200;
  // Lines of the left input that language detection looks at, and no more
  // bytes of them than this: a minified file's first line may hold
  // megabytes.
  static constexpr std::int64_t kDetectionLines = 40;
  static constexpr std::size_t kDetectionBytes = 64 * 1024;

  // The engine's language id; none when no language was recognised.
  std::optional<std::string> language;
  // Left, base and right.
  std::array<models::SyntaxHighlightState, 3> columns;
  models::SyntaxHighlightState output;
  // The application setting.
  bool enabled = false;
  // An output job is computing; another one is wanted when it ends.
  bool outputRunning = false;
  bool outputPending = false;
  // Stops every run of the window once it closes (and when the application
  // quits).
  std::shared_ptr<api::CancelToken> cancel = api::CancelToken::create();
};

}  // namespace tarvel::merge
