// The engine object behind one three-way merge: the line lists of its three
// inputs (left, base, right), each loaded from a file, merged on request.
//
// Shared through std::shared_ptr; a running call keeps the session alive.
// One lock per input, held only to replace or copy the input's list (a
// shared, immutable key list, so a copy costs one reference count); no call
// holds two of them, and loads may run while a merge computes on its copies.
//
// The stored lines are merge keys: a last line without a line ending keeps
// an LF after its text, so it never equals the same line with an ending.
// The session keeps no line endings; callers have each input's LoadedText.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::api {

class MergeSession : public std::enable_shared_from_this<MergeSession> {
 public:
  // Each input holds one empty line without a line ending.
  static std::shared_ptr<MergeSession> create();
  ~MergeSession();
  MergeSession(const MergeSession&) = delete;
  MergeSession& operator=(const MergeSession&) = delete;

  // Replaces the input's lines by the file's (none for an empty file, as
  // the engine splits it). Loader errors (Io, TooLarge,
  // UnknownEncoding) leave the input as it was.
  Result<LoadedText> load(MergeInput input, const std::string& path,
                          const std::optional<std::string>& forcedEncoding);

  // The merge of the three inputs as they are when each is copied;
  // `mergeMicros` counts from the start of the call.
  MergeResult merge();

 private:
  MergeSession();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::api
