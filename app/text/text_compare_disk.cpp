// The text model's look at its files on disk: which documents' files were
// changed, replaced, deleted or made unreadable by another program.
#include "app/engine-client/engine.h"
#include "app/shell/error_texts.h"
#include "app/text/text_compare_model.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

namespace {

constexpr char kNullDevice[] = "/dev/null";

}  // namespace

// Results come back one per path and in the same order; checkDisk matches them to identities by
// index. It reads no model state, which lets it run in a background job.
std::vector<TextCompareModel::DiskProbe> TextCompareModel::probe(
    const std::vector<std::string>& paths) {
  std::vector<DiskProbe> probes;
  probes.reserve(paths.size());
  for (const std::string& path : paths) {
    api::Result<api::FileStamp> stamp = api::fileStamp(path);
    if (stamp) {
      probes.push_back({DiskProbe::Kind::stamp, *stamp, {}});
      continue;
    }
    // Only an I/O error marked notFound counts as missing. Any other failure becomes unreadable
    // and carries its message for the user.
    const api::EngineError& error = stamp.error();
    const auto* io = error.get_if<api::EngineError::Io>();
    if (io && io->notFound) {
      probes.push_back({DiskProbe::Kind::missing, {}, {}});
    } else {
      probes.push_back(
          {DiskProbe::Kind::unreadable, {}, QString::fromStdString(shell::userMessage(error))});
    }
  }
  return probes;
}

// Finds where a document sits now, since the sides can be exchanged or reloaded while a probe
// runs. Nullopt means that neither side holds it any more.
std::optional<TextCompareModel::Side> TextCompareModel::sideWithIdentity(
    const models::Uuid& identity) const {
  for (const Side side : {Side::left, Side::right}) {
    if (documents_[api::index(side)].identity == identity) return side;
  }
  return std::nullopt;
}

// Records a second file state that checkDisk accepts beside the document's own stamp, so the same
// change is not reported again unless flagged. A further write gives a different stamp and is
// reported.
void TextCompareModel::keepStamp(Side side, api::FileStamp stamp) {
  documents_[api::index(side)].keptStamp = stamp;
  forgetSaved(side);
}

void TextCompareModel::forgetSaved(Side side) {
  // The side no longer equals the file whatever undo reaches: undone back to
  // its load it would pass for saved and go unasked at a close.
  documents_[api::index(side)].changes.forgetSaved();
}

// An unchanged side has no entry, but neither does a skipped one or an abandoned check, so an
// empty map does not prove that the files are unchanged. Identities in `flagged` are reported as
// modified even when their stamp is known.
QCoro::Task<std::map<TextCompareModel::Side, TextCompareModel::DiskChange>>
TextCompareModel::checkDisk(std::set<models::Uuid> flagged) {
  std::map<Side, DiskChange> changes;
  if (savesInFlight_ != 0) co_return changes;
  // Compared again after the wait: a save that starts and ends meanwhile would leave
  // savesInFlight_ at 0 both times.
  const std::int64_t epoch = saveEpoch_;
  // Parallel to `paths`: with the left side skipped, index 0 is the right side's document, so an
  // index is not a side.
  std::vector<models::Uuid> identities;
  std::vector<std::string> paths;
  for (const Side side : {Side::left, Side::right}) {
    const Document& document = documents_[api::index(side)];
    if (!document.url || *document.url == kNullDevice || loading_[api::index(side)]) continue;
    identities.push_back(document.identity);
    paths.push_back(*document.url);
  }
  if (paths.empty()) co_return changes;

  // The model may be destroyed during the wait, so no member is touched until the lock succeeds.
  std::weak_ptr<TextCompareModel> weak = weak_from_this();
  auto probing = client::Engine::background([paths] { return probe(paths); });
  client::Outcome<std::vector<DiskProbe>> probes = co_await probing;
  std::shared_ptr<TextCompareModel> self = weak.lock();
  if (!self || !probes) co_return changes;
  // A save changes the file's stamp: what was seen across one says nothing.
  if (saveEpoch_ != epoch || savesInFlight_ != 0 || probes->size() != identities.size()) {
    co_return changes;
  }
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const std::optional<Side> side = sideWithIdentity(identities[i]);
    if (!side || loading_[api::index(*side)]) continue;
    const Document& document = documents_[api::index(*side)];
    const DiskProbe& found = (*probes)[i];
    switch (found.kind) {
      case DiskProbe::Kind::unreadable:
        changes[*side] = {DiskChange::Kind::unreadable, {}, found.message};
        break;
      case DiskProbe::Kind::missing:
        changes[*side] = {DiskChange::Kind::deleted, {}, {}};
        break;
      case DiskProbe::Kind::stamp: {
        const bool known = found.stamp == document.stamp ||
                           (document.keptStamp && found.stamp == *document.keptStamp);
        // Leaves the switch without an entry for this side.
        if (known && !flagged.contains(identities[i])) break;
        changes[*side] = {DiskChange::Kind::modified, found.stamp, {}};
        break;
      }
    }
  }
  co_return changes;
}

}  // namespace tarvel::text
