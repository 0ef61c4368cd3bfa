// The model's documents, its creation (two files or blank), the reload of one
// side, the binary check and the titles.
#include "app/text/text_compare_model.h"

#include <QFile>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/engine-client/engine_objects.h"
#include "app/engine-client/readable_files.h"
#include "app/platform/notifier.h"
#include "app/shell/app_settings.h"
#include "app/text/internal/job_task.h"
#include "engine-interface/api/functions.h"
#include "app/platform/file_names.h"

namespace tarvel::text {

using client::CallError;
using client::Outcome;

namespace {

constexpr char kNullDevice[] = "/dev/null";

std::shared_ptr<client::TextSessionProtocol> newSession(
    const TextCompareModel::Environment& environment) {
  if (environment.makeSession) return environment.makeSession();
  return std::make_shared<client::EngineTextSession>();
}

// Whether the engine can use a rule set: its patterns compile.
bool rulesAreUsable(const api::TextRules& rules) {
  try {
    return client::Engine::diffNow({}, {}, rules).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Documents

std::array<std::int64_t, 4> TextCompareModel::Document::countedEolCounts() const {
  std::array<std::int64_t, 4> counts = eolCounts;
  // Only the uncounted place after the last break has no ending and is
  // left out; a blank side's counts never had it.
  if (buffer.countedLineCount() < buffer.lineCount()) {
    counts[0] = std::max<std::int64_t>(counts[0] - 1, 0);
  }
  return counts;
}

bool TextCompareModel::Document::isNullDevice() const { return url && *url == kNullDevice; }

QString TextCompareModel::Document::title() const {
  if (!url) return QStringLiteral("未命名");
  return platform::shownSideName(*url);
}

api::Result<TextCompareModel::Document> TextCompareModel::Document::load(
    client::TextSessionProtocol& session, Side side, const std::string& path,
    const std::optional<std::string>& forcedEncoding) {
  api::Result<api::LoadedText> loaded = session.load(side, path, forcedEncoding);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The buffer is split here, off the main thread: for a large file it is
  // the most expensive part of a load after the engine's own work.
  Document document{
      .url = path,
      .buffer = models::TextBuffer(*loaded),
      .stamp = loaded->stamp,
      .savedVersion = 0,
      .changes = {},
      .isBinary = loaded->isBinary,
      .lossy = loaded->lossy || loaded->irreversible,
      .decodedWithReplacements = loaded->lossy,
      .forcedEncoding = forcedEncoding,
      .keptStamp = std::nullopt,
      .identity = models::Uuid::random(),
      .eolCounts = {},
  };
  const api::Bytes& eols = loaded->eols;
  if (document.buffer.eolCountMismatch()) {
    // The buffer made up the endings the engine did not give: the counts
    // follow the buffer, which every later edit adjusts them by.
    for (std::int64_t line = 0; line < document.buffer.lineCount(); ++line) {
      ++document.eolCounts[std::min<std::size_t>(
          static_cast<std::size_t>(document.buffer.eol(line)), 3)];
    }
    return document;
  }
  for (std::size_t line = 0; line < eols.size(); ++line) {
    // Codes past CR cannot come from the engine; the buffer reads them as
    // no ending, and so do the counts, which edits adjust by the buffer.
    const std::uint8_t code = eols.data()[line];
    ++document.eolCounts[code <= 3 ? code : 0];
  }
  return document;
}

TextCompareModel::Document TextCompareModel::Document::untitled() {
  return Document{
      .url = std::nullopt,
      .buffer = models::TextBuffer({std::string()}, {api::Eol::none}, "UTF-8", false),
      .stamp = {},
      .savedVersion = 0,
      .changes = {},
      .isBinary = false,
      .lossy = false,
      .decodedWithReplacements = false,
      .forcedEncoding = std::nullopt,
      .keptStamp = std::nullopt,
      .identity = models::Uuid::random(),
      .eolCounts = {},
  };
}

// ---------------------------------------------------------------------------
// Creation

TextCompareModel::TextCompareModel(Passkey, std::shared_ptr<client::TextSessionProtocol> session,
                                   Document left, Document right, api::TextRules rules,
                                   Environment environment)
    : session_(std::move(session)),
      documents_{std::move(left), std::move(right)},
      rules_(std::move(rules)),
      rowMap_(models::RowMap::empty()),
      highlightingEnabled_(shell::AppSettings::syntaxHighlighting()),
      clock_(environment.clock ? std::move(environment.clock) : JobClock::system()),
      schedule_(environment.schedule) {
  // The session holds the documents' lines as they were loaded.
  for (const Side side : client::kAllSides) {
    sessionLines_[api::index(side)] = documents_[api::index(side)].buffer.lineCount();
    fitSessionToCountedLines(side);
  }
}

void TextCompareModel::fitSessionToCountedLines(Side side) {
  const models::TextBuffer& buffer = documents_[api::index(side)].buffer;
  const std::int64_t counted = buffer.countedLineCount();
  if (counted < buffer.lineCount()) mirrorLines(side, counted, buffer.lineCount() - counted, 0);
}

TextCompareModel::~TextCompareModel() {
  // Jobs still waiting out their delay end now, so nobody waits for them in
  // vain; running ones find the model gone and end by themselves, their
  // highlighting stopped at once.
  if (diffTask_) diffTask_->cancel();
  diffCancel_->cancel();
  for (const auto& task : highlightTasks_) {
    if (task) task->cancel();
  }
  for (const auto& cancel : highlightCancel_) {
    if (cancel) cancel->cancel();
  }
}

std::shared_ptr<TextCompareModel> TextCompareModel::make(
    std::shared_ptr<client::TextSessionProtocol> session, Document left, Document right,
    api::TextRules rules, Environment environment) {
  auto model = std::make_shared<TextCompareModel>(Passkey{}, std::move(session), std::move(left),
                                                  std::move(right), std::move(rules),
                                                  std::move(environment));
  std::weak_ptr<TextCompareModel> weak = model;
  model->observers_.observe(QString::fromLatin1(platform::names::syntaxHighlightingDidChange),
                            nullptr, [weak](const platform::Notification&) {
                              if (auto self = weak.lock()) self->highlightingSettingChanged();
                            });
  return model;
}

void TextCompareModel::adoptCheckedRules() {
  // Stored rules the engine refuses (a pattern that no longer compiles)
  // would fail every diff; the comparison starts exact instead, silently.
  if (!rulesAreUsable(rules_)) setRules(client::exactTextRules());
}

QCoro::Task<Outcome<OpenedComparison>> TextCompareModel::open(std::string left, std::string right,
                                                              api::TextRules defaultRules,
                                                              Environment environment) {
  std::shared_ptr<client::TextSessionProtocol> session = newSession(environment);
  // Both files load at the same time, each into its own side of the session.
  auto leftLoad = client::Engine::background(
      [session, path = std::move(left)] { return Document::load(*session, Side::left, path, {}); });
  auto rightLoad = client::Engine::background([session, path = std::move(right)] {
    return Document::load(*session, Side::right, path, {});
  });
  Outcome<Document> leftDocument = co_await leftLoad;
  Outcome<Document> rightDocument = co_await rightLoad;
  if (!leftDocument) co_return std::unexpected(std::move(leftDocument.error()));
  if (!rightDocument) co_return std::unexpected(std::move(rightDocument.error()));

  std::shared_ptr<TextCompareModel> model =
      make(std::move(session), std::move(*leftDocument), std::move(*rightDocument),
           std::move(defaultRules), std::move(environment));
  model->adoptCheckedRules();
  for (const Side side : client::kAllSides) model->applySyntax(side, false);
  QCoro::Task<> binaryCheck = model->checkBinary();
  co_await binaryCheck;
  model->scheduleDiff(Duration::zero(), true);
  QCoro::Task<> settled = model->diffSettled();
  co_await settled;
  co_return OpenedComparison(std::move(model));
}

std::shared_ptr<TextCompareModel> TextCompareModel::blank(api::TextRules defaultRules,
                                                          Environment environment) {
  std::shared_ptr<client::TextSessionProtocol> session = newSession(environment);
  auto model = make(std::move(session), Document::untitled(), Document::untitled(),
                    std::move(defaultRules), std::move(environment));
  model->adoptCheckedRules();
  model->rediff();
  return model;
}

// ---------------------------------------------------------------------------
// Reloading

QCoro::Task<Outcome<bool>> TextCompareModel::reload(Side side, std::optional<std::string> url,
                                                    EncodingRequest encoding) {
  const std::size_t s = api::index(side);
  if (loading_[s] || savesInFlight_ != 0) co_return false;
  const bool newFile = url.has_value();
  std::optional<std::string> path = newFile ? std::move(url) : documents_[s].url;
  if (!path) co_return false;
  std::optional<std::string> forced;
  switch (encoding.kind) {
    case EncodingRequest::Kind::keep:
      if (!newFile) forced = documents_[s].forcedEncoding;
      break;
    case EncodingRequest::Kind::automatic:
      break;
    case EncodingRequest::Kind::named:
      forced = std::move(encoding.name);
      break;
  }

  loading_[s] = true;
  ++generation_;
  if (diffTask_) diffTask_->cancel();
  rowMapIsCurrent_ = false;

  std::weak_ptr<TextCompareModel> weak = weak_from_this();
  auto load =
      client::Engine::background([session = session_, side, path = std::move(*path), forced] {
        return Document::load(*session, side, path, forced);
      });
  Outcome<Document> loaded = co_await load;
  std::shared_ptr<TextCompareModel> self = weak.lock();
  if (!self) co_return false;

  if (!loaded) {
    loading_[s] = false;
    if (!anyLoading()) rediff();
    co_return std::unexpected(std::move(loaded.error()));
  }

  documents_[s] = std::move(*loaded);
  // The load replaced the session's side whole: it holds the text again.
  sessionLines_[s] = documents_[s].buffer.lineCount();
  outOfSync_[s] = false;
  fitSessionToCountedLines(side);
  const std::array<Side, 1> reloaded{side};
  bumpVersions(reloaded);
  syntax_[s].reset();
  syntaxLanguage_[s].reset();
  cancelHighlight(side);
  applySyntax(side, true);
  if (onDocumentReplaced) onDocumentReplaced(side);
  loading_[s] = false;
  if (onBufferChanged) onBufferChanged(side);
  scheduleHighlight(side, Duration::zero(), true);

  QCoro::Task<> binaryCheck = checkBinary();
  co_await binaryCheck;
  self = weak.lock();
  if (!self) co_return false;
  // With the other side still loading, its reload diffs when it ends.
  if (anyLoading()) co_return true;
  scheduleDiff(Duration::zero(), true);
  QCoro::Task<> settled = diffSettled();
  co_await settled;
  co_return true;
}

QCoro::Task<> TextCompareModel::checkBinary() {
  const std::int64_t check = ++binaryCheck_;
  if (!hasBinarySide()) {
    binaryComparison_ = BinaryComparison::notBinary;
    co_return;
  }
  if (!documents_[0].url || !documents_[1].url) {
    binaryComparison_ = BinaryComparison::different;
    co_return;
  }
  binaryComparison_ = BinaryComparison::pending;
  std::weak_ptr<TextCompareModel> weak = weak_from_this();
  auto compare =
      client::Engine::background([left = *documents_[0].url,
                                  right = *documents_[1].url]() -> api::Result<bool> {
        for (const std::string* path : {&left, &right}) {
          if (auto readable = client::checkReadable(*path); !readable) {
            return std::unexpected(std::move(readable.error()));
          }
        }
        return api::compareFiles(left, right);
      });
  Outcome<bool> equal = co_await compare;
  std::shared_ptr<TextCompareModel> self = weak.lock();
  // A newer check (after another reload) decides; this one compared files
  // that may no longer be the documents' files.
  if (!self || check != binaryCheck_) co_return;
  if (!equal) {
    binaryComparison_ = BinaryComparison::failed;
  } else {
    binaryComparison_ = *equal ? BinaryComparison::equal : BinaryComparison::different;
  }
}

void TextCompareModel::bumpVersions(std::span<const Side> sides) {
  ++savedStateBoundary_;
  std::int64_t highest = std::max(documents_[0].buffer.version(), documents_[1].buffer.version());
  for (const Side side : sides) {
    Document& document = documents_[api::index(side)];
    const std::int64_t grown = document.buffer.advanceVersion(highest + 1);
    document.savedVersion += grown;
    highest = document.buffer.version();
  }
}

// ---------------------------------------------------------------------------
// Derived values

bool TextCompareModel::hasBinarySide() const noexcept {
  return documents_[0].isBinary || documents_[1].isBinary;
}

QString TextCompareModel::title() const {
  if (!documents_[0].url && !documents_[1].url) return QStringLiteral("空白文本对比");
  return documents_[0].title() + QStringLiteral(" ↔ ") + documents_[1].title();
}

}  // namespace tarvel::text
