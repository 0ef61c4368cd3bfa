/*
 * Translates errors, file stamps, write modes, text rules and comment reasons between the core's
 * types and the interface's, mostly by copying field by field. The functions keep no state and can
 * be called in any order. The two comment-reason conversions read one shared table, so they stay
 * inverse to each other, while the rules conversion checks the whitespace number before casting
 * it.
 */
#include "engine-interface/api/convert.h"

#include <utility>

#include "engine-interface/api/internal/call.h"

namespace tarvel::api {

// The core error is one flat struct, and `kind` decides which fields are read: `name` serves
// UnknownEncoding, Unmappable and InvalidName, while `size` and `limit` serve TooLarge and
// OutOfMemory. InvalidArgument has no branch because the interface raises that case itself.
EngineError from_core(const tarvel_core::EngineError& e) {
  using tarvel_core::ErrorCase;
  switch (e.kind) {
    case ErrorCase::Io:
      // Filled by position, and both flags are bool, so swapping them would still compile.
      return {EngineError::Io{e.path, e.io_description(), e.is_not_found(),
                              e.is_permission_denied()}};
    case ErrorCase::TooLarge:
      return {EngineError::TooLarge{e.size, e.limit}};
    case ErrorCase::UnknownEncoding:
      return {EngineError::UnknownEncoding{e.name}};
    case ErrorCase::Unmappable:
      return {EngineError::Unmappable{e.name}};
    case ErrorCase::InvalidRegex:
      return {EngineError::InvalidRegex{e.pattern, e.message}};
    case ErrorCase::Mismatch:
      return {EngineError::Mismatch{e.lines, e.eols}};
    case ErrorCase::ModifiedOnDisk:
      return {EngineError::ModifiedOnDisk{e.path}};
    case ErrorCase::InvalidPattern:
      return {EngineError::InvalidPattern{e.pattern, e.message}};
    case ErrorCase::NotADirectory:
      return {EngineError::NotADirectory{e.path}};
    case ErrorCase::NotText:
      return {EngineError::NotText{e.path}};
    case ErrorCase::NotImage:
      return {EngineError::NotImage{e.path, e.damaged}};
    case ErrorCase::InvalidName:
      return {EngineError::InvalidName{e.name}};
    case ErrorCase::UnknownPlan:
      return {EngineError::UnknownPlan{e.plan_id}};
    case ErrorCase::NotScanned:
      return {EngineError::NotScanned{}};
    case ErrorCase::Cancelled:
      return {EngineError::Cancelled{}};
    case ErrorCase::OutOfMemory:
      return {EngineError::OutOfMemory{e.size, e.limit}};
  }
  // A case number the core does not declare: a broken rule, not a user error.
  throw std::logic_error("engine error of unknown case");
}

FileStamp from_core(const tarvel_core::text::FileStamp& s) {
  return FileStamp{s.size, s.mtimeNs, s.ctimeNs, s.device, s.inode};
}

tarvel_core::text::FileStamp to_core(const FileStamp& s) {
  return tarvel_core::text::FileStamp{s.size, s.mtimeNs, s.ctimeNs, s.device, s.inode};
}

tarvel_core::text::WriteMode to_core(WriteMode mode) {
  // Anything but an explicit permission to replace only creates: the safe
  // reading of a value out of range.
  return mode == WriteMode::createOrReplace ? tarvel_core::text::WriteMode::createOrReplace
                                            : tarvel_core::text::WriteMode::createOnly;
}

tarvel_core::text::TextRules to_core(const TextRules& rules, const char* operation) {
  internal::require_case(operation, "rules.whitespace", "Whitespace", rules.whitespace);
  tarvel_core::text::TextRules core;
  core.ignoreCase = rules.ignoreCase;
  // The cast carries the number over unchanged, so both Whitespace enums must number their cases
  // alike.
  core.whitespace = static_cast<tarvel_core::text::Whitespace>(rules.whitespace);
  core.unimportantRegexes = rules.unimportantRegexes;
  core.ignoreBlankLines = rules.ignoreBlankLines;
  core.compareEol = rules.compareEol;
  core.ignoreComments = rules.ignoreComments;
  return core;
}

namespace {

// The reasons in both forms, case by case.
constexpr std::pair<tarvel_core::syntax::CommentsAsText, CommentsAsText> kCommentsAsText[] = {
    {tarvel_core::syntax::CommentsAsText::TooLarge, CommentsAsText::overHighlightLimit},
    {tarvel_core::syntax::CommentsAsText::BudgetSpent, CommentsAsText::budgetSpent},
    {tarvel_core::syntax::CommentsAsText::Cancelled, CommentsAsText::cancelled},
    {tarvel_core::syntax::CommentsAsText::Failed, CommentsAsText::failed},
};

}  // namespace

// An empty optional equals no table entry, so no reason stays no reason, while TooLarge comes out
// as overHighlightLimit. A reason missing from the table also gives nullopt, so a new one needs a
// row.
std::optional<CommentsAsText> to_api(std::optional<tarvel_core::syntax::CommentsAsText> reason) {
  for (const auto& [core, api] : kCommentsAsText) {
    if (reason == core) return api;
  }
  return std::nullopt;
}

// Walks the same table the other way, so overHighlightLimit gives TooLarge again.
std::optional<tarvel_core::syntax::CommentsAsText> to_core(std::optional<CommentsAsText> reason) {
  for (const auto& [core, api] : kCommentsAsText) {
    if (reason == api) return core;
  }
  return std::nullopt;
}

}  // namespace tarvel::api
