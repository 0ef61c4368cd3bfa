// Conversions between the engine core's values and the interface's records,
// shared by every engine object of the interface.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"
#include "engine/error.h"
#include "engine/syntax/highlight.h"
#include "engine/text/rules.h"
#include "engine/text/stamp.h"
#include "engine/text/write.h"

namespace tarvel::api {

// The interface form of a core error: paths as UTF-8 with U+FFFD for invalid
// bytes; an I/O error's message is the system's description and
// " (os error N)", with the not-found and permission-denied flags. Never fails.
EngineError from_core(const tarvel_core::EngineError& error);

template <class T>
Result<T> from_core(tarvel_core::Result<T>&& result) {
  if (!result) return std::unexpected(from_core(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

FileStamp from_core(const tarvel_core::text::FileStamp& stamp);
tarvel_core::text::FileStamp to_core(const FileStamp& stamp);
tarvel_core::text::WriteMode to_core(WriteMode mode);

// The core rules. A whitespace value outside its cases is an argument that
// cannot be read: InternalFailure naming `operation` and the argument.
tarvel_core::text::TextRules to_core(const TextRules& rules, const char* operation);

// Why a side's comments were compared as text, in the interface's terms.
std::optional<CommentsAsText> to_api(std::optional<tarvel_core::syntax::CommentsAsText> reason);
std::optional<tarvel_core::syntax::CommentsAsText> to_core(std::optional<CommentsAsText> reason);

}  // namespace tarvel::api
