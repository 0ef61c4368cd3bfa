/*
 * Keeps one immutable rule set in a function-local static, so callers share a reference instead of
 * building copies.
 */
#include "app/engine-client/conveniences.h"

namespace tarvel::client {

const api::TextRules& exactTextRules() {
  static const api::TextRules rules{
      .ignoreCase = false,
      .whitespace = api::Whitespace::exact,
      .unimportantRegexes = {},
      .ignoreBlankLines = false,
      .compareEol = false,
      .ignoreComments = false,
  };
  return rules;
}

}  // namespace tarvel::client
