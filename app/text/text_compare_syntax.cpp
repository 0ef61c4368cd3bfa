// Languages, highlight runs and soft-wrap questions of the model.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/shell/app_settings.h"
#include "app/text/internal/job_task.h"
#include "app/text/text_compare_model.h"
#include "app/views/editor_metrics.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

using client::Outcome;

namespace {

// Detection looks at the start of a file only: enough for a shebang or a
// mode line, and cheap for any file size.
constexpr std::int64_t kDetectionLines = 40;
// And no more of them than this: the menus ask for the detected language on
// every key, and a minified file's first line may hold megabytes.
constexpr std::size_t kDetectionBytes = 64 * 1024;

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t clampU32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, kU32Max));
}

std::uint32_t currentTabWidth() { return clampU32(views::EditorMetrics::current().tabWidth); }

}  // namespace

// ---------------------------------------------------------------------------
// Languages

void TextCompareModel::setSyntaxChoice(std::optional<std::string> choice) {
  if (choice == syntaxChoice_) return;
  syntaxChoice_ = std::move(choice);
  // Both sides first, then one diff: diffing after the left side alone
  // would compare under a language mix that is never shown.
  bool changed = false;
  for (const Side side : client::kAllSides) changed = installSyntax(side) || changed;
  if (changed && rules_.ignoreComments) rediff();
}

const std::vector<api::SyntaxLanguage>& TextCompareModel::knownLanguages() {
  // The engine's table does not change while the process runs.
  static const std::vector<api::SyntaxLanguage> languages = api::syntaxLanguages();
  return languages;
}

std::optional<std::string> TextCompareModel::languageName(std::string_view id) {
  for (const api::SyntaxLanguage& language : knownLanguages()) {
    if (language.id == id) return language.name;
  }
  return std::nullopt;
}

std::optional<std::string> TextCompareModel::detectedLanguage(Side side) const {
  const Document& document = this->document(side);
  if (document.isBinary) return std::nullopt;
  std::string head;
  const std::int64_t lines = std::min(document.buffer.lineCount(), kDetectionLines);
  for (std::int64_t line = 0; line < lines && head.size() < kDetectionBytes; ++line) {
    if (line > 0) head += '\n';
    head += document.buffer.line(line).substr(0, kDetectionBytes - head.size());
  }
  std::string fileName;
  if (document.url) {
    const std::string& path = *document.url;
    fileName = path.substr(path.find_last_of('/') + 1);
  }
  try {
    return api::detectSyntax(fileName, head);
  } catch (const std::exception&) {
    return std::nullopt;  // no language is always a safe answer
  }
}

void TextCompareModel::applySyntax(Side side, bool rediff) {
  // Which lines are comments depends on the language.
  if (installSyntax(side) && rediff && rules_.ignoreComments) this->rediff();
}

bool TextCompareModel::installSyntax(Side side) {
  const std::size_t s = api::index(side);
  std::optional<std::string> language;
  if (!syntaxChoice_) {
    language = detectedLanguage(side);
  } else if (syntaxChoice_->empty()) {
    language = std::nullopt;
  } else if (languageName(*syntaxChoice_)) {
    language = syntaxChoice_;
  } else {
    language = detectedLanguage(side);
  }
  // Told also when unchanged: a reloaded side of the session starts without
  // a language.
  session_->setSyntax(side, language);
  if (language != syntaxLanguage_[s]) {
    syntaxLanguage_[s] = std::move(language);
    syntax_[s].invalidate();
    cancelHighlight(side);
    if (onSyntaxChanged) onSyntaxChanged();
    scheduleHighlight(side, Duration::zero(), true);
    return true;
  }
  if (!syntax_[s].isCurrent()) scheduleHighlight(side, Duration::zero(), true);
  return false;
}

// ---------------------------------------------------------------------------
// Highlight runs

void TextCompareModel::scheduleHighlight(Side side, Duration delay, bool immediate) {
  const std::size_t s = api::index(side);
  if (!highlightingEnabled_ || !syntaxLanguage_[s] || loading_[s] || outOfSync_[s] ||
      syntax_[s].isCurrent()) {
    return;
  }
  if (highlightRunning_[s]) {
    highlightPending_[s] = true;
    return;
  }
  // Typing restarts the delay, so a burst of edits costs one run.
  if (highlightTasks_[s]) highlightTasks_[s]->cancel();
  auto task = std::make_shared<internal::JobTask>();
  highlightTasks_[s] = task;
  std::weak_ptr<TextCompareModel> weak = weak_from_this();
  if (immediate) {
    task->begin();
    runHighlightJob(std::move(weak), side, std::move(task));
    return;
  }
  std::weak_ptr<internal::JobTask> weakTask = task;
  task->setTimer(clock_->start(delay, [weak, side, weakTask] {
    std::shared_ptr<internal::JobTask> task = weakTask.lock();
    if (task && task->begin()) runHighlightJob(weak, side, std::move(task));
  }));
}

void TextCompareModel::cancelHighlight(Side side) {
  const std::size_t s = api::index(side);
  ++syntaxGeneration_[s];
  highlightPending_[s] = false;
  if (highlightTasks_[s]) highlightTasks_[s]->cancel();
  // A run under way would only be dropped.
  if (highlightCancel_[s]) highlightCancel_[s]->cancel();
}

bool TextCompareModel::startHighlightJob(Side side) {
  const std::size_t s = api::index(side);
  if (highlightRunning_[s] || !highlightingEnabled_ || !syntaxLanguage_[s] || loading_[s] ||
      outOfSync_[s]) {
    return false;
  }
  highlightRunning_[s] = true;
  highlightPending_[s] = false;
  return true;
}

bool TextCompareModel::finishHighlight(Side side, std::optional<api::SyntaxHighlights> result,
                                       std::int64_t jobGeneration) {
  const std::size_t s = api::index(side);
  highlightRunning_[s] = false;
  if (jobGeneration == syntaxGeneration_[s] && result) {
    // The state itself refuses data older than the text it follows.
    syntax_[s].install(result->version, std::move(result->lineStarts), std::move(result->tokens));
    if (onSyntaxChanged) onSyntaxChanged();
  }
  return highlightPending_[s] && highlightingEnabled_ && !loading_[s];
}

QCoro::Task<> TextCompareModel::runHighlightJob(std::weak_ptr<TextCompareModel> weak, Side side,
                                                std::shared_ptr<internal::JobTask> task) {
  for (;;) {
    std::shared_ptr<TextCompareModel> model = weak.lock();
    if (!model || !model->startHighlightJob(side)) break;
    const std::int64_t generation = model->syntaxGeneration_[api::index(side)];
    auto cancel = api::CancelToken::create();
    model->highlightCancel_[api::index(side)] = cancel;
    auto call = client::Engine::background(
        [session = model->session_, side, cancel] { return session->highlight(side, cancel); },
        cancel);
    model.reset();
    Outcome<std::optional<api::SyntaxHighlights>> outcome = co_await call;
    model = weak.lock();
    if (!model) break;
    // An engine fault is treated like an answer without data: the last
    // installed snapshot stays.
    std::optional<api::SyntaxHighlights> result;
    if (outcome) result = std::move(*outcome);
    if (!model->finishHighlight(side, std::move(result), generation)) break;
  }
  task->end();
}

models::SyntaxRuns TextCompareModel::syntaxTokens(Side side, std::int64_t line) const {
  if (!highlightingEnabled_) return {};
  return syntax_[api::index(side)].tokens(line);
}

void TextCompareModel::highlightingSettingChanged() {
  highlightingEnabled_ = shell::AppSettings::syntaxHighlighting();
  if (highlightingEnabled_) {
    for (const Side side : client::kAllSides) scheduleHighlight(side, Duration::zero(), true);
  }
  if (onSyntaxChanged) onSyntaxChanged();
}

// ---------------------------------------------------------------------------
// Soft wrap

std::vector<std::int64_t> TextCompareModel::wrapBreaks(Side side, std::int64_t line,
                                                       std::int64_t columns) const {
  std::vector<std::int64_t> starts{0};
  // The session's lines are not this side's text.
  if (isOutOfSync(side)) return starts;
  std::vector<std::uint32_t> breaks;
  try {
    breaks = session_->wrapBreaks(side, clampU32(line), clampU32(columns), currentTabWidth());
  } catch (const std::exception&) {
    return starts;  // drawn unwrapped rather than not at all
  }
  starts.insert(starts.end(), breaks.begin(), breaks.end());
  return starts;
}

QCoro::Task<Outcome<std::array<models::WrapCounts, 2>>> TextCompareModel::wrapCounts(
    std::int64_t columns) const {
  auto call = client::Engine::background([session = session_, columns = clampU32(columns),
                                          tabWidth = currentTabWidth(), outOfSync = outOfSync_] {
    std::array<models::WrapCounts, 2> counts;
    for (const Side side : client::kAllSides) {
      // Unwrapped rather than wrapped as another text.
      if (outOfSync[api::index(side)]) continue;
      const api::Bytes packed =
          session->wrapCounts(side, 0, static_cast<std::uint32_t>(kU32Max), columns, tabWidth);
      counts[api::index(side)] = models::WrapCounts(std::span(packed.data(), packed.size()));
    }
    return counts;
  });
  co_return co_await call;
}

}  // namespace tarvel::text
