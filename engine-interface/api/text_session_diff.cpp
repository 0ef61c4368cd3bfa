/*
 * Compares the two sides of a text session and packs the outcome for the API. Each side is copied
 * out of the session first, and highlighting, masking and diffing all read those two copies.
 * Comment masks join in only when the rules ignore comments; otherwise both mask pointers stay
 * null. Errors from the core are converted before they leave.
 */
#include "engine-interface/api/text_session.h"

#include <chrono>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/text_session_impl.h"
#include "engine-interface/api/pack.h"
#include "engine/text/diff.h"

namespace tarvel::api {

namespace syntax = tarvel_core::syntax;
using internal::SideCopy;
using internal::session_call;

Result<DiffResult> TextSession::diff(const TextRules& rules, std::shared_ptr<CancelToken> cancel) {
  constexpr const char* op = "TextSession.diff";
  return session_call(*this, op, [&]() -> Result<DiffResult> {
    const auto start = std::chrono::steady_clock::now();
    const tarvel_core::text::TextRules core_rules = to_core(rules, op);
    const SideCopy left = impl_->copy_side(0, rules.compareEol);
    const SideCopy right = impl_->copy_side(1, rules.compareEol);

    // These three live outside the branch because the mask pointers that rule_masks derives from
    // them are used by the diff further down. Both as_text values are also read for the result
    // when comments count, and are then still in their default state.
    syntax::SideComments left_comments;
    syntax::SideComments right_comments;
    const tarvel_core::text::LineMasks no_masks;
    const tarvel_core::text::LineMasks* left_masks = nullptr;
    const tarvel_core::text::LineMasks* right_masks = nullptr;
    if (rules.ignoreComments) {
      // Without a side's masks its comments would count: a stopped run
      // gives no diff rather than that one.
      const auto* flag = cancel ? &cancel->flag() : nullptr;
      left_comments = impl_->cached_highlight(0, left, flag);
      right_comments = impl_->cached_highlight(1, right, flag);
      if (cancel && cancel->isCancelled())
        return std::unexpected(EngineError{EngineError::Cancelled{}});
      const syntax::RuleMasks masks = syntax::rule_masks(left_comments, right_comments, no_masks);
      left_masks = masks.left;
      right_masks = masks.right;
    }
    // Stays empty unless line endings count, the same flag that copy_side received for both sides.
    std::optional<tarvel_core::text::diff::EolArrays> eols;
    if (rules.compareEol) eols = tarvel_core::text::diff::EolArrays{left.eols, right.eols};

    auto output = tarvel_core::text::diff::diff_impl(
        std::span<const std::string_view>(left.lines->lines()),
        std::span<const std::string_view>(right.lines->lines()), eols, left_masks, right_masks,
        core_rules, /*with_inline=*/true,
        tarvel_core::text::diff::LossyPair{left.lossy.get(), right.lossy.get()});
    if (!output) return std::unexpected(from_core(output.error()));
    // The time covers copying, highlighting and diffing, but not the packing, since the argument
    // is evaluated before the call.
    DiffResult result =
        pack_diff_result(output->blocks, output->stats, internal::micros_since(start));
    result.leftCommentsAsText = to_api(left_comments.as_text);
    result.rightCommentsAsText = to_api(right_comments.as_text);
    return result;
  });
}

}  // namespace tarvel::api
