// Syntax colours of the merge window: language detection, the column jobs,
// the output job with its delay after edits, and the setting.
#include <QTimer>
#include <exception>

#include "app/engine-client/engine.h"
#include "app/merge/merge_model.h"
#include "app/merge/merge_view_controller.h"
#include "app/shell/app_settings.h"
#include "engine-interface/api/functions.h"

namespace tarvel::merge {

using models::MergeColumn;

namespace {

std::optional<std::string> detectLanguage(const MergeModel& model) {
  const std::optional<std::string>& named =
      model.requestedOutputPath() ? model.requestedOutputPath() : model.outputPath();
  const std::string& path = named ? *named : model.left().path;
  const std::string fileName = path.substr(path.find_last_of('/') + 1);
  const models::TextBuffer& left = model.left().buffer;
  std::string head;
  const std::int64_t lines = std::min(left.lineCount(), MergeSyntax::kDetectionLines);
  for (std::int64_t line = 0; line < lines && head.size() < MergeSyntax::kDetectionBytes; ++line) {
    if (line > 0) head += '\n';
    head += left.line(line).substr(0, MergeSyntax::kDetectionBytes - head.size());
  }
  try {
    return api::detectSyntax(fileName, head);
  } catch (const std::exception&) {
    return std::nullopt;  // uncoloured is always a safe answer
  }
}

std::optional<api::SyntaxHighlights> highlight(const std::string& language, const std::string& text,
                                               bool unicodeLineBreaks,
                                               std::shared_ptr<api::CancelToken> cancel) {
  try {
    return api::highlightText(language, text, unicodeLineBreaks, std::move(cancel));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void MergeViewController::startHighlighting() {
  if (!state_) return;
  syntax_->language = detectLanguage(*model_);
  if (!syntax_->enabled || !syntax_->language) return;
  for (const MergeColumn c : models::kMergeColumns) {
    // Column texts never change: data once there stays.
    if (syntax_->columns[static_cast<std::size_t>(c)].hasSnapshot()) continue;
    QCoro::Task<> job = highlightColumn(QPointer<MergeViewController>(this), c,
                                        *syntax_->language);  // runs on by itself
  }
  scheduleOutputHighlight(0, true);
}

QCoro::Task<> MergeViewController::highlightColumn(QPointer<MergeViewController> self,
                                                   MergeColumn column, std::string language) {
  auto call = client::Engine::background(
      [language, lines = self->model_->input(column).buffer.lines(),
       cancel = self->syntax_->cancel] {
        return highlight(language, lines.joinedUTF8(), false, cancel);
      },
      self->syntax_->cancel);
  client::Outcome<std::optional<api::SyntaxHighlights>> outcome = co_await call;
  if (!self || !outcome || !*outcome || self->syntax_->language != language) co_return;
  api::SyntaxHighlights& result = **outcome;
  self->syntax_->columns[static_cast<std::size_t>(column)].install(0, std::move(result.lineStarts),
                                                                   std::move(result.tokens));
  if (MergeColumnView* view = self->column(column)) view->viewport()->update();
}

void MergeViewController::scheduleOutputHighlight(int delayMillis, bool immediately) {
  if (!syntax_->enabled || !syntax_->language || !output_) return;
  if (syntax_->output.isCurrent()) return;
  if (syntax_->outputRunning) {
    syntax_->outputPending = true;
    return;
  }
  if (!outputHighlightTimer_) {
    outputHighlightTimer_ = new QTimer(this);
    outputHighlightTimer_->setSingleShot(true);
    connect(outputHighlightTimer_, &QTimer::timeout, this,
            [this] { QCoro::Task<> job = highlightOutput(QPointer<MergeViewController>(this)); });
  }
  // A newer schedule replaces a job still waiting: a burst of edits costs
  // one run, after its last edit.
  outputHighlightTimer_->stop();
  if (immediately) {
    QCoro::Task<> job = highlightOutput(QPointer<MergeViewController>(this));
    return;
  }
  outputHighlightTimer_->start(delayMillis);
}

QCoro::Task<> MergeViewController::highlightOutput(QPointer<MergeViewController> self) {
  for (;;) {
    if (!self || !self->syntax_->enabled || !self->syntax_->language || !self->output_) co_return;
    // Each UTF-16 unit takes at least a byte: a longer output would get no
    // highlights, so it is not copied for them after every edit.
    if (self->output_text_->length() > std::int64_t{api::kMaxHighlightBytes}) co_return;
    MergeSyntax& syntax = *self->syntax_;
    syntax.outputRunning = true;
    syntax.outputPending = false;
    const std::uint64_t version = syntax.output.version();
    const std::string language = *syntax.language;
    // Shared rather than copied (a copy held the main thread after every
    // burst of typing) and let go of once converted: an edit from then on
    // changes the window's text in place.
    auto call = client::Engine::background(
        [language, text = self->output_text_->snapshot(), cancel = syntax.cancel]() mutable {
          const std::string utf8 = QString::fromStdU16String(*text).toStdString();
          text.reset();
          return highlight(language, utf8, true, cancel);
        },
        syntax.cancel);
    client::Outcome<std::optional<api::SyntaxHighlights>> outcome = co_await call;
    if (!self) co_return;
    MergeSyntax& now = *self->syntax_;
    now.outputRunning = false;
    if (outcome && *outcome && now.language == language) {
      api::SyntaxHighlights& result = **outcome;
      // The state maps the data through the edits made meanwhile, or
      // refuses it.
      if (now.output.install(version, std::move(result.lineStarts), std::move(result.tokens))) {
        self->output_->viewport()->update();
      }
    }
    if (!now.outputPending) co_return;
  }
}

void MergeViewController::syntaxSettingDidChange() {
  syntax_->enabled = shell::AppSettings::syntaxHighlighting();
  if (syntax_->enabled) startHighlighting();
  redisplayAll();
}

}  // namespace tarvel::merge
