/*
 * Builds HTML reports from a text session or a folder comparison and writes them to disk. Both
 * `htmlReport` methods gather the converted options and a text or folder source into one const
 * `Impl`, which the returned report owns. `write` works from that `Impl` alone and changes nothing
 * in it, so one report can be written more than once, to different paths, without going back to
 * the session or comparison.
 */
#include "engine-interface/api/html_report.h"

#include <utility>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/internal/call.h"
#include "engine-interface/api/internal/folder_state.h"
#include "engine-interface/api/internal/text_session_impl.h"
#include "engine-interface/api/text_session.h"
#include "engine/report/report.h"

namespace tarvel::api {

namespace report = tarvel_core::report;

struct HtmlReport::Impl {
  report::HtmlOptions options;
  report::ReportSource source;
};

namespace {

report::HtmlOptions to_core(const HtmlOptions& o) {
  // The values are matched by position, so their order must follow the field order of the engine's
  // struct; two swapped strings would still compile.
  return report::HtmlOptions{o.leftLabel, o.rightLabel, o.leftPath, o.rightPath,
                             o.unsaved,   o.chinese,    o.view,     o.context};
}

// One text side as the report keeps it: the side's line list shared through
// an aliasing pointer that owns the side's line store, so the texts stay
// alive and unchanged whatever the session does later.
report::ReportSide report_side(const internal::SideCopy& copy) {
  report::ReportSide side;
  side.lines =
      std::shared_ptr<const std::vector<std::string_view>>(copy.lines, &copy.lines->lines());
  side.eols = copy.eols;
  side.syntax = copy.language;
  side.lossy = copy.lossy;
  side.encoding = copy.encoding;
  side.has_bom = copy.has_bom;
  return side;
}

}  // namespace

HtmlReport::HtmlReport(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because destroying the `unique_ptr` needs the complete
// `Impl`.
HtmlReport::~HtmlReport() = default;

Result<void> HtmlReport::write(const std::string& path, WriteMode mode) const {
  return internal::guarded("HtmlReport.write", [&]() -> Result<void> {
    const report::Labels labels = report::labels_of(impl_->options);
    const std::vector<std::string> inputs = report::inputs_of(impl_->options);
    return from_core(
        report::write(path, inputs, impl_->source, impl_->options, labels, to_core(mode)));
  });
}

std::shared_ptr<HtmlReport> TextSession::htmlReport(const TextRules& rules,
                                                    const HtmlOptions& options) {
  constexpr const char* op = "TextSession.htmlReport";
  return internal::session_call(*this, op, [&] {
    report::TextSource text;
    text.rules = tarvel::api::to_core(rules, op);
    // Side 0 is the left and side 1 the right.
    text.left = report_side(impl_->copy_side(0, true));
    text.right = report_side(impl_->copy_side(1, true));
    auto impl = std::make_unique<const HtmlReport::Impl>(
        HtmlReport::Impl{to_core(options), report::ReportSource(std::move(text))});
    return std::shared_ptr<HtmlReport>(new HtmlReport(std::move(impl)));
  });
}

Result<std::shared_ptr<HtmlReport>> FolderComparison::htmlReport(const HtmlOptions& options) {
  return internal::comparison_call(
      *this, "FolderComparison.htmlReport", [&]() -> Result<std::shared_ptr<HtmlReport>> {
        report::FolderSource folder;
        {
          // The tree and its excluded figure are taken under one shared lock, so no writer holding
          // `tree_mutex` can come between them. Without a tree the call ends with NotScanned and
          // no report is made.
          std::shared_lock lock(impl_->tree_mutex);
          if (!impl_->tree) return fail(EngineError::NotScanned{});
          folder.tree = *impl_->tree;
          folder.excluded = impl_->figures.excluded;
        }
        {
          // The options have their own mutex, taken only after the tree lock is released; this
          // call never holds both, so it imposes no lock order.
          std::lock_guard lock(impl_->settings_mutex);
          folder.options = impl_->options;
        }
        auto impl = std::make_unique<const HtmlReport::Impl>(
            HtmlReport::Impl{to_core(options), report::ReportSource(std::move(folder))});
        return std::shared_ptr<HtmlReport>(new HtmlReport(std::move(impl)));
      });
}

}  // namespace tarvel::api
