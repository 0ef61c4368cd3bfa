// Saving a side: to its own file with the check that nobody changed the file
// since it was read, or to another file, encoding and byte-order mark (and,
// if asked, one line ending for every line). The engine writes safely
// through a temporary file beside the target; the document is found again
// by its identity when the write ends, since the sides may have been
// exchanged meanwhile.
#include <QFile>
#include <algorithm>
#include <utility>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/shell/error_texts.h"
#include "app/text/text_compare_model.h"
#include "engine-interface/api/functions.h"
#include "app/platform/file_names.h"

namespace tarvel::text {

using client::Outcome;

QString TextCompareModel::SaveError::description() const {
  switch (kind) {
    case Kind::noFile:
      return QStringLiteral("这一侧还没有文件。");
    case Kind::modifiedOnDisk: {
      return QStringLiteral("“") + platform::shownFileName(path) + QStringLiteral("”已在磁盘上被其他程序修改。");
    }
    case Kind::failed:
      break;
  }
  if (!cause) return QStringLiteral("未知错误");
  return shell::ErrorValue(*cause).informativeText();
}

QCoro::Task<TextCompareModel::SaveOutcome> TextCompareModel::save(Side side, bool overwrite) {
  const Document& document = documents_[api::index(side)];
  if (!document.url) co_return std::unexpected(SaveError{SaveError::Kind::noFile, {}, {}});
  std::optional<api::FileStamp> expected;
  // The kept stamp does not count: after keeping the own text over a newer
  // file, saving asks before overwriting it.
  if (!overwrite) expected = document.stamp;
  QCoro::Task<SaveOutcome> write =
      runWrite(weak_from_this(), side, *document.url, document.buffer.encoding(),
               document.buffer.hasBom(), expected, std::nullopt, false,
               api::WriteMode::createOrReplace);
  co_return co_await write;
}

QCoro::Task<TextCompareModel::SaveOutcome> TextCompareModel::saveAs(
    Side side, std::string path, std::string encoding, bool hasBom,
    std::optional<api::Eol> lineEnding, api::WriteMode mode) {
  QCoro::Task<SaveOutcome> write =
      runWrite(weak_from_this(), side, std::move(path), std::move(encoding), hasBom, std::nullopt,
               lineEnding, true, mode);
  co_return co_await write;
}

QCoro::Task<TextCompareModel::SaveOutcome> TextCompareModel::runWrite(
    std::weak_ptr<TextCompareModel> weak, Side side, std::string path, std::string encoding,
    bool hasBom, std::optional<api::FileStamp> expectedStamp, std::optional<api::Eol> lineEnding,
    bool saveAs, api::WriteMode mode) {
  std::shared_ptr<TextCompareModel> model = weak.lock();
  if (!model) co_return std::unexpected(SaveError{SaveError::Kind::failed, {}, {}});
  // What is written is the text as it is now; edits made while the write
  // runs stay unsaved.
  const Document& document = model->documents_[api::index(side)];
  const models::Uuid identity = document.identity;
  const std::string oldEncoding = document.buffer.encoding();
  const std::int64_t version = document.buffer.version();
  const models::ChangeCount::Snapshot snapshot = document.changes.snapshot();
  models::TextLines lines = document.buffer.lines();
  ++model->savesInFlight_;
  ++model->savedStateBoundary_;
  model.reset();

  auto write = client::Engine::background(
      [lines = std::move(lines), path, encoding, hasBom, expectedStamp, lineEnding, mode] {
        const std::string text = lines.joinedUTF8();
        std::vector<std::uint8_t> eols = lines.eolBytes();
        if (lineEnding) {
          for (std::uint8_t& eol : eols) {
            if (eol != static_cast<std::uint8_t>(api::Eol::none)) {
              eol = static_cast<std::uint8_t>(*lineEnding);
            }
          }
        }
        return api::saveJoined(path, text, eols, encoding, hasBom, expectedStamp, mode);
      });
  Outcome<api::FileStamp> written = co_await write;

  model = weak.lock();
  if (!model) {
    if (!written)
      co_return std::unexpected(SaveError{SaveError::Kind::failed, {}, written.error()});
    co_return std::optional<Side>();
  }
  --model->savesInFlight_;
  ++model->saveEpoch_;
  ++model->savedStateBoundary_;
  if (!written) {
    const api::EngineError* engine = written.error().engineError();
    if (engine && std::holds_alternative<api::EngineError::ModifiedOnDisk>(engine->value)) {
      co_return std::unexpected(SaveError{SaveError::Kind::modifiedOnDisk, path, {}});
    }
    co_return std::unexpected(SaveError{SaveError::Kind::failed, {}, written.error()});
  }

  std::optional<Side> holder;
  for (const Side s : client::kAllSides) {
    if (model->documents_[api::index(s)].identity == identity) {
      holder = s;
      break;
    }
  }
  if (!holder) co_return holder;
  Document& saved = model->documents_[api::index(*holder)];
  saved.buffer.setEncoding(encoding);
  saved.buffer.setHasBom(hasBom);
  saved.stamp = *written;
  saved.keptStamp.reset();
  saved.savedVersion = version;
  saved.changes.markSaved(snapshot);
  saved.lossy = false;
  // The file now holds the replacement characters themselves: the side's
  // lines compare by their text from now on.
  const bool replacementsWritten = saved.decodedWithReplacements;
  saved.decodedWithReplacements = false;
  if (replacementsWritten) model->session_->textWritten(*holder);
  if (saveAs) {
    saved.url = path;
    if (encoding != oldEncoding) saved.forcedEncoding = encoding;
  }
  if (lineEnding) model->adoptLineEnding(*holder, *lineEnding);
  if (saveAs) model->applySyntax(*holder, true);
  if (replacementsWritten) model->rediff();
  if (model->onBufferChanged) model->onBufferChanged(*holder);
  co_return holder;
}

void TextCompareModel::adoptLineEnding(Side side, api::Eol eol) {
  const std::size_t s = api::index(side);
  Document& document = documents_[s];
  models::TextBuffer& buffer = document.buffer;
  const bool unchanged = buffer.version() == document.savedVersion;
  bool changed = false;
  const std::int64_t count = buffer.lineCount();
  for (std::int64_t line = 0; line < count; ++line) {
    const api::Eol old = buffer.eol(line);
    if (old == api::Eol::none || old == eol) continue;
    buffer.setEol(eol, line);
    changed = true;
  }
  if (!changed) return;
  std::array<std::int64_t, 4> counts{};
  counts[static_cast<std::size_t>(api::Eol::none)] = document.eolCounts[0];
  counts[static_cast<std::size_t>(eol)] = count - document.eolCounts[0];
  document.eolCounts = counts;
  buffer.setDefaultEol(eol);
  // The file holds these endings now: the side is as saved unless it was
  // edited while the write ran.
  if (unchanged) document.savedVersion = buffer.version();
  if (resyncSession(side)) restartSyntax(side);
  if (rules_.compareEol) rediff();
}

}  // namespace tarvel::text
