// Loading a file into a session: the text engine's loader, then the
// interface's `LoadedText` (at least one line) and views of its lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"
#include "engine/text/lines.h"
#include "engine/text/lossy.h"

namespace tarvel::api::internal {

struct LoadedFile {
  LoadedText loaded;
  // The lines, viewing `loaded.text` (kept alive by it), one per ending.
  std::vector<std::string_view> lines;
  std::vector<tarvel_core::text::Eol> eols;
  // The lines decoding gave replacement characters; null when none.
  std::shared_ptr<const tarvel_core::text::LossyLines> lossy;
  // The loader split the file into no lines at all (an empty or binary
  // file): the one empty line above stands in for none.
  bool noLines = false;
};

// Loader errors come back converted; an empty or binary file becomes one
// empty line without a line ending. A file that alone would take a session
// more memory than a comparison may take is OutOfMemory (kSideLineMemory
// bytes a line besides its text twice), before the session holds it.
inline constexpr std::uint64_t kSideLineMemory = 42;
Result<LoadedFile> load_for_session(const std::string& path,
                                    const std::optional<std::string>& forced_encoding);

}  // namespace tarvel::api::internal
