/*
 * Compares two sequences of lines directly, without a session: it converts the rules, runs the
 * core's diff and packs blocks and statistics into one record, with core errors returned in the
 * interface's form.
 */
#include <chrono>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/functions.h"
#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/pack.h"
#include "engine/text/diff.h"

namespace tarvel::api {

Result<DiffResult> diffLines(std::span<const std::string> left, std::span<const std::string> right,
                             const TextRules& rules) {
  constexpr const char* op = "diffLines";
  return internal::guarded(op, [&]() -> Result<DiffResult> {
    const auto start = std::chrono::steady_clock::now();
    // No line endings and no comment masks: those rules need a session.
    tarvel_core::text::TextRules core_rules = to_core(rules, op);
    core_rules.compareEol = false;
    core_rules.ignoreComments = false;
    auto output = tarvel_core::text::diff::diff_impl(left, right, std::nullopt, nullptr, nullptr,
                                                     core_rules, /*with_inline=*/true);
    if (!output) return std::unexpected(from_core(output.error()));
    // The time is taken before packing starts, so it covers converting the rules and diffing but
    // not building the record.
    return pack_diff_result(output->blocks, output->stats, internal::micros_since(start));
  });
}

}  // namespace tarvel::api
