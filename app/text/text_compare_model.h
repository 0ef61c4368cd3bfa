// The model behind one two-way text comparison window. It owns the engine
// session that holds both sides' lines, one document per side (the editable
// `TextBuffer` and the facts of its file), the comparison rules and the rows
// of the last applied diff. It loads both files at once in the background,
// re-diffs the sides when something asks for it (at once on the main thread
// while that is cheap, else in the background after a short delay), chooses
// each side's language and runs its highlighting in the background, and
// answers the panes' soft-wrap questions. The window learns what changed
// through the callbacks below.
//
// Background work follows one pattern: the values a job needs (the session,
// the rules, a generation number) are captured on the main thread, the
// engine call runs in Engine::background, and its result is applied back on
// the main thread only while the generation still matches; a job holds the
// model weakly and ends without effect once the model is gone. At most one
// diff and one highlight run per side are in flight; requests that arrive
// meanwhile set a pending flag that causes exactly one follow-up run.
//
// Every edit of a side passes through one operation of the model (`replace`,
// and `setEol` for one line's ending) that changes the buffer (raising its
// version), counts the change, mirrors it into the session and then asks for
// a re-diff and new highlighting; a job started before such a change sees an
// older generation or version and is dropped. Saving writes a side through
// the engine's safe writer.
//
// Ownership: shared (the window controller owns it; the panes and commands
// hold references); jobs hold it weakly. Main thread only: every method and
// callback runs there. Not copyable.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/engine-client/engine.h"
#include "app/engine-client/protocols.h"
#include "app/models/json/uuid.h"
#include "app/models/merge/syntax_highlight_state.h"
#include "app/models/merge/undo_manager.h"
#include "app/models/text/change_count.h"
#include "app/models/text/row_map.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/wrap_counts.h"
#include "app/platform/notifier.h"
#include "app/text/job_clock.h"
#include "engine-interface/api/records.h"

namespace tarvel::text {

namespace internal {
class JobTask;
}

// When a re-diff leaves the main thread. Typing stays fast: a comparison
// whose diff comes back within the slow round trip is re-diffed inside the
// keystroke's event; anything larger or slower goes to the background,
// where the delay folds the diffs of fast typing into one.
struct DiffSchedule {
  // More lines than this in both buffers together: background.
  std::int64_t lineLimit = 200'000;
  // More bytes of text than this in both buffers together: background, even
  // for a few lines (a line of megabytes would hold its key for the whole
  // diff).
  std::int64_t byteLimit = 4 * 1024 * 1024;
  JobClock::Duration largeInputDelay = std::chrono::milliseconds(150);
  // A last round trip (start of a diff until its result is back on the
  // main thread) at least this long, or a diff that needs comment masks:
  // background after `slowInputDelay`.
  JobClock::Duration slowRoundTrip = std::chrono::milliseconds(25);
  JobClock::Duration slowInputDelay = std::chrono::milliseconds(30);
};

// What a text model works with besides its session; tests replace the
// clock and the thresholds.
struct TextModelEnvironment {
  std::shared_ptr<JobClock> clock;  // none: the system clock
  DiffSchedule schedule;
  // Makes the session of `TextCompareModel::open` and `blank`; none: a new
  // engine session.
  std::function<std::shared_ptr<client::TextSessionProtocol>()> makeSession;
};

class TextCompareModel;

// What a successful `TextCompareModel::open` gives: the model, never null.
// (A type of its own rather than a bare shared pointer: QCoro's debug check
// compares a task's handle with nullptr, and GCC 12 loops on that when a
// null pointer converts to the task's result.)
struct OpenedComparison {
  explicit OpenedComparison(std::shared_ptr<TextCompareModel> model) : model(std::move(model)) {}
  std::shared_ptr<TextCompareModel> model;
};

class TextCompareModel : public std::enable_shared_from_this<TextCompareModel> {
 public:
  using Side = api::Side;
  using Duration = JobClock::Duration;

  // One side's text and the facts of its file. A value.
  struct Document {
    // The file's path as the file system spells it; none for an untitled
    // side. "/dev/null" stands for a missing side.
    std::optional<std::string> url;
    models::TextBuffer buffer;
    // As read at load or written by the last save; all 0 when untitled.
    api::FileStamp stamp;
    // Buffer version at the last load (0) or save.
    std::int64_t savedVersion = 0;
    models::ChangeCount changes;
    // The engine judged the file binary; the side cannot be edited.
    bool isBinary = false;
    // Decoding lost something, or saving would not give the same bytes back.
    bool lossy = false;
    // Decoding replaced bytes it could not read by U+FFFD (its lines compare
    // by those bytes); cleared by a save, which writes the U+FFFD.
    bool decodedWithReplacements = false;
    // The encoding the user forced; used again by a reload that keeps it.
    std::optional<std::string> forcedEncoding;
    // A newer file on disk the user chose to keep this text over.
    std::optional<api::FileStamp> keptStamp;
    // New for every loaded or blank document. Awaiting work finds its
    // document by it, since sides can be swapped meanwhile.
    models::Uuid identity;
    // Lines per line ending, indexed by the ending's code (none, LF, CRLF,
    // CR).
    std::array<std::int64_t, 4> eolCounts{};

    // `eolCounts` over the counted lines only (`TextBuffer::countedLineCount`):
    // what the status compares, as a reload of the saved text would count.
    std::array<std::int64_t, 4> countedEolCounts() const;
    bool isNullDevice() const;
    // "/dev/null", "未命名" without a file, else the file's name as the
    // interface shows it (platform::shownName).
    QString title() const;

    // Loads the file into that side of the session and builds its document.
    // Any thread (runs inside Engine::background).
    static api::Result<Document> load(client::TextSessionProtocol& session, Side side,
                                      const std::string& path,
                                      const std::optional<std::string>& forcedEncoding);
    // One empty line without an ending, UTF-8, no file.
    static Document untitled();
  };

  enum class BinaryComparison { notBinary, pending, equal, different, failed };

  // The encoding a reload asks for.
  struct EncodingRequest {
    enum class Kind { keep, automatic, named };
    Kind kind = Kind::keep;
    std::string name;  // for `named`

    // The side's forced encoding when it keeps its file; none for a new file.
    static EncodingRequest keep() { return {}; }
    // The engine detects the encoding.
    static EncodingRequest automatic() { return {Kind::automatic, {}}; }
    static EncodingRequest named(std::string name) { return {Kind::named, std::move(name)}; }
  };

  using Environment = TextModelEnvironment;

  // Loads both files at once and returns a model whose first diff has been
  // applied (unless it failed: see `diffFailure`) and whose binary check is
  // done. `defaultRules` are the stored default rules; rules the engine
  // refuses give way to the exact rules. Fails with the error of the left
  // file when it cannot be loaded, else with that of the right one.
  static QCoro::Task<client::Outcome<OpenedComparison>> open(std::string left, std::string right,
                                                             api::TextRules defaultRules,
                                                             Environment environment = {});
  // Two untitled, empty sides, diffed.
  static std::shared_ptr<TextCompareModel> blank(api::TextRules defaultRules,
                                                 Environment environment = {});
  // A model over a session and two documents it already holds; nothing is
  // diffed or highlighted yet.
  static std::shared_ptr<TextCompareModel> make(
      std::shared_ptr<client::TextSessionProtocol> session, Document left, Document right,
      api::TextRules rules, Environment environment = {});

  ~TextCompareModel();
  TextCompareModel(const TextCompareModel&) = delete;
  TextCompareModel& operator=(const TextCompareModel&) = delete;

  // --- Callbacks, set by the window's view controller. Each runs once the
  // model's state for that change is complete.

  // A diff result became `rowMap`.
  std::function<void()> onRowsChanged;
  // The side's buffer changed (an edit, a line-ending change, a completed
  // reload, a save-as to another file).
  std::function<void(Side)> onBufferChanged;
  // An edit replaced `removed` lines of the side at `start` by `inserted`.
  // While it runs, `editUnderWay()` tells what the edit did within them.
  std::function<void(Side, std::int64_t start, std::int64_t removed, std::int64_t inserted)>
      onLinesReplaced;
  // A reload or a swap put a new document on the side.
  std::function<void(Side)> onDocumentReplaced;
  // A side's language changed, highlight data arrived, or highlighting was
  // switched on or off.
  std::function<void()> onSyntaxChanged;
  // A diff of the current text failed: `diffFailure` says why. The rows of
  // the last successful diff stay (no longer current); the window says so in
  // its status line until `onRowsChanged` reports a new result.
  std::function<void()> onDiffFailed;

  // --- State.

  const std::shared_ptr<client::TextSessionProtocol>& session() const noexcept { return session_; }
  const Document& document(Side side) const noexcept { return documents_[api::index(side)]; }
  const api::TextRules& rules() const noexcept { return rules_; }
  // A different value re-diffs.
  void setRules(api::TextRules rules);
  // The rows of the last applied diff; empty before the first.
  const models::RowMap& rowMap() const noexcept { return rowMap_; }
  // `rowMap` describes the current text of both sides.
  bool rowMapIsCurrent() const noexcept { return rowMapIsCurrent_; }
  // Why the last diff of the current text failed; none once a result is
  // applied.
  const std::optional<client::CallError>& diffFailure() const noexcept { return diffFailure_; }
  // Per side (left first), why the last applied diff compared that side's
  // comments as text although the rules ignore comments; none where the
  // rule held, or did not apply.
  using CommentsAsText = std::array<std::optional<api::CommentsAsText>, 2>;
  const CommentsAsText& commentsAsText() const noexcept { return commentsAsText_; }
  // The engine's own time for the last applied diff, in microseconds.
  std::uint64_t lastDiffMicros() const noexcept { return lastDiffMicros_; }
  Duration lastRoundTrip() const noexcept { return lastRoundTrip_; }
  // The side's file is being read by a reload.
  bool isLoading(Side side) const noexcept { return loading_[api::index(side)]; }
  bool anyLoading() const noexcept { return loading_[0] || loading_[1]; }
  BinaryComparison binaryComparison() const noexcept { return binaryComparison_; }
  int savesInFlight() const noexcept { return savesInFlight_; }
  // Moves on with every diff request, reload start and swap; a result is
  // applied only under the generation it was started with.
  std::int64_t generation() const noexcept { return generation_; }
  bool diffRunning() const noexcept { return diffRunning_; }
  // The rules ignore comments and a side has a language: a diff needs that
  // side's parse, so it always runs in the background.
  bool needsCommentMasks() const noexcept;
  bool diffPending() const noexcept { return diffPending_; }
  // A background diff waits out its delay or runs: a new `rowMap` is on
  // its way.
  bool rediffUnderWay() const noexcept;

  bool hasBinarySide() const noexcept;
  // "left ↔ right" once a side has a file, else "空白文本对比".
  QString title() const;

  // --- Loading.

  // Reloads one side from its own file, or from `url`. True when it
  // reloaded; false when it refused (the side is loading, a save runs, no
  // file) or the model went away meanwhile. A failed load leaves the side
  // as it was and fails with the engine's error.
  QCoro::Task<client::Outcome<bool>> reload(Side side, std::optional<std::string> url,
                                            EncodingRequest encoding);
  // Works out `binaryComparison` from the files.
  QCoro::Task<> checkBinary();

  // --- Re-diffing.

  // Asks for a new diff: now on the main thread when that is cheap and
  // needs no parse, else in the background after a delay.
  void rediff();
  // Asks for a background diff after `delay` (none with `immediate`); a
  // request while one runs is folded into one follow-up run.
  void scheduleDiff(Duration delay, bool immediate);
  // Completes when the diff job under way (if any) has ended.
  QCoro::Task<> diffSettled();
  // Raises the buffer versions of the listed sides above every version the
  // model had, keeping each side's distance to its saved version.
  void bumpVersions(std::span<const Side> sides);

  // --- Editing. Every change of a side's text passes through `replace` and
  // `setEol`: the buffer changes (its version grows), the change is counted
  // for the unsaved state, mirrored into the session, and a re-diff and new
  // highlighting are asked for.

  // How an edit counts for the unsaved state: a change of its own, or the
  // continuation of the previous one (typing coalesced into one undo step
  // counts once, as its undo does). A continuation never crosses
  // `savedStateBoundary`.
  enum class Recording { change, continuation };

  // Replaces a range of the side with a slice; returns where the new text
  // lies and what it replaced. A loading or binary side is left alone: the
  // record then starts and ends at the clamped start and removed nothing.
  models::EditRecord replace(models::TextRange range, const models::TextSlice& slice, Side side,
                             Recording recording = Recording::change);
  // What `replace` would make of a side, built on another thread: the
  // side's buffer with the edit made, its record, how the ending counts
  // change, and the session's new lines. Taken in by `applyPrepared`.
  struct PreparedReplace {
    Side side = Side::left;
    models::Uuid identity;
    std::int64_t baseVersion = 0;
    models::TextBuffer edited;
    models::EditRecord record;
    std::array<std::int64_t, 4> eolDelta{};
    std::optional<api::TextSession::PreparedLines> sessionLines;
    // How the edit counts for the unsaved state: as the undo history was
    // doing when it was asked for (an undo step prepared in the background
    // lands after the history has run it).
    models::ChangeCount::Kind kind = models::ChangeCount::Kind::edit;
  };
  // While it lives, the model's changes count as `kind` whatever the undo
  // history is doing: for the parts of an undo or redo step that land after
  // the history has run it.
  class ReplayScope {
   public:
    ReplayScope(TextCompareModel& model, models::ChangeCount::Kind kind)
        : model_(model), was_(std::exchange(model.replayedKind_, kind)) {}
    ~ReplayScope() { model_.replayedKind_ = was_; }
    ReplayScope(const ReplayScope&) = delete;
    ReplayScope& operator=(const ReplayScope&) = delete;

   private:
    TextCompareModel& model_;
    std::optional<models::ChangeCount::Kind> was_;
  };
  // Starts building, on the background pool, what replace(range, slice,
  // side) would do to the side as it is now: for an edit of so many lines
  // that making it here would hold the window. Await it on the main thread.
  // The slice may be read meanwhile by other work, never changed. `after`
  // runs over there too, on the side as the edit leaves it: work on the
  // new text that would otherwise be done here once it lands.
  using AfterEdit =
      std::move_only_function<void(const models::TextBuffer& edited, const models::EditRecord&)>;
  client::Background<PreparedReplace> prepareReplace(models::TextRange range,
                                                     std::shared_ptr<const models::TextSlice> slice,
                                                     Side side, AfterEdit after = {});
  // Makes a prepared edit the side's, with everything `replace` does after
  // editing the buffer, when the side is still the document it was
  // prepared from and unchanged since; none (nothing changes) otherwise.
  std::optional<models::EditRecord> applyPrepared(PreparedReplace prepared,
                                                  Recording recording = Recording::change);
  // The record of the edit whose `onLinesReplaced` runs (where its new text
  // lies and what it replaced); null at any other time.
  const models::EditRecord* editUnderWay() const noexcept { return editUnderWay_; }
  // Sets one line's ending; returns the previous one (the current one, and
  // nothing changes, for a loading or binary side or a line that does not
  // exist).
  api::Eol setEol(api::Eol eol, std::int64_t line, Side side);
  // Exchanges the two sides with everything that belongs to them; false
  // (nothing changes) while a side loads or a save runs.
  bool swapSides();
  // The ending of the side's line in a changed row whose two lines end
  // differently, while endings are compared; none otherwise.
  std::optional<api::Eol> differingEol(std::int64_t row, Side side) const;
  // The undo history whose replays count as undo and redo changes (the
  // window's). Without one every change counts as an edit.
  void setUndoManager(std::weak_ptr<models::UndoManager> manager);

  // The session refused to take the side's text (a refused mirrored edit
  // whose repair failed too): diffs, highlighting and soft-wrap answers of
  // the session would describe another text, so the rows stay not current
  // and the side gets no highlighting until a later edit or a reload puts
  // the text back.
  bool isOutOfSync(Side side) const noexcept { return outOfSync_[api::index(side)]; }
  bool anyOutOfSync() const noexcept { return outOfSync_[0] || outOfSync_[1]; }

  // --- Saving.

  // Why a save wrote nothing.
  struct SaveError {
    enum class Kind {
      noFile,          // the side has no file (save it under a name instead)
      modifiedOnDisk,  // another program changed the file since it was read
      failed,          // the engine's error, or an internal failure
    };
    Kind kind = Kind::failed;
    std::string path;                        // the file, for modifiedOnDisk
    std::optional<client::CallError> cause;  // for failed
    // "“name”已在磁盘上被其他程序修改。", or the cause's description.
    QString description() const;
  };
  // The side that holds the saved document when the save ends (none when no
  // side does any more), or why nothing was written.
  using SaveOutcome = std::expected<std::optional<Side>, SaveError>;

  // Writes the side to its own file in its own encoding, mark and endings.
  // Unless `overwrite`, the file must still be the one read at load or
  // written by the last save (else modifiedOnDisk, nothing written).
  QCoro::Task<SaveOutcome> save(Side side, bool overwrite);
  // Writes the side to `path` in `encoding` (with a byte-order mark when
  // `hasBom`), without the stamp check, and makes that the side's file.
  // `lineEnding`: every line that has an ending is written with this one,
  // and the side's lines take it once the file is written; none keeps each
  // line's own. `mode` createOnly: `path` was found free and is written only
  // while it still is (else modifiedOnDisk, nothing written).
  QCoro::Task<SaveOutcome> saveAs(Side side, std::string path, std::string encoding, bool hasBom,
                                  std::optional<api::Eol> lineEnding = std::nullopt,
                                  api::WriteMode mode = api::WriteMode::createOrReplace);
  // Grows at the end of every save, successful or not: a disk check that
  // ran across a save can tell.
  std::int64_t saveEpoch() const noexcept { return saveEpoch_; }
  // Moves on whenever what counts as saved may change: a save starts or
  // ends, a side is reloaded, the sides are exchanged. An edit after it is
  // an undo step and a change of its own, never the continuation of one
  // made before it: else the saved state would hold text the file lacks.
  std::int64_t savedStateBoundary() const noexcept { return savedStateBoundary_; }

  // --- Changes on disk (text_compare_disk.cpp).

  // What a disk check found for one document.
  struct DiskChange {
    enum class Kind { modified, unreadable, deleted };
    Kind kind = Kind::modified;
    api::FileStamp stamp;  // modified: the stamp now on disk
    QString message;       // unreadable: why
    friend bool operator==(const DiskChange&, const DiskChange&) = default;
  };
  // The state of one file on disk.
  struct DiskProbe {
    enum class Kind { stamp, unreadable, missing };
    Kind kind = Kind::stamp;
    api::FileStamp stamp;
    QString message;
  };
  // Probes the files of both sides (not the null device, untitled or
  // loading sides) and gives, per side that now holds a probed document,
  // what changed: a file that cannot be read, one that is gone, or a stamp
  // other than the loaded (or kept) one; the documents in `flagged` are
  // reported whenever their file can be read. Nothing when a save ran or
  // ends meanwhile.
  QCoro::Task<std::map<Side, DiskChange>> checkDisk(std::set<models::Uuid> flagged);
  // Any thread.
  static std::vector<DiskProbe> probe(const std::vector<std::string>& paths);
  // The side whose document has this identity, left first.
  std::optional<Side> sideWithIdentity(const models::Uuid& identity) const;
  // The user keeps the side's text over the file now on disk with `stamp`:
  // checks stay quiet until the file changes again, and the side counts as
  // edited until it is saved or loaded again.
  void keepStamp(Side side, api::FileStamp stamp);
  // The user keeps the side's text with its file gone or rewritten: the
  // side counts as edited until it is saved or loaded again.
  void forgetSaved(Side side);
  // Some side that is not binary has unsaved changes.
  bool hasUnsavedChanges() const noexcept;

  // --- Languages and highlighting.

  // None: detect per side; "": no language; else a language id (an unknown
  // one counts as none). A different value re-applies both sides.
  const std::optional<std::string>& syntaxChoice() const noexcept { return syntaxChoice_; }
  void setSyntaxChoice(std::optional<std::string> choice);
  // The language in force on a side.
  const std::optional<std::string>& syntaxLanguage(Side side) const noexcept {
    return syntaxLanguage_[api::index(side)];
  }
  const models::SyntaxHighlightState& syntax(Side side) const noexcept {
    return syntax_[api::index(side)];
  }
  std::int64_t syntaxGeneration(Side side) const noexcept {
    return syntaxGeneration_[api::index(side)];
  }
  bool highlightRunning(Side side) const noexcept { return highlightRunning_[api::index(side)]; }
  bool highlightPending(Side side) const noexcept { return highlightPending_[api::index(side)]; }
  bool highlightingEnabled() const noexcept { return highlightingEnabled_; }

  // Chooses and installs the language of a side; `rediff` re-diffs when
  // comments are ignored and the language changed.
  void applySyntax(Side side, bool rediff);
  // The language the engine detects from the side's file name and first 40
  // lines; none for a binary side.
  std::optional<std::string> detectedLanguage(Side side) const;
  // The languages the engine can highlight, read once per process.
  static const std::vector<api::SyntaxLanguage>& knownLanguages();
  static std::optional<std::string> languageName(std::string_view id);
  // Asks for a highlight run of a side after `delay` (none with
  // `immediate`).
  void scheduleHighlight(Side side, Duration delay, bool immediate);
  // Makes any run of the side stale and cancels one still waiting.
  void cancelHighlight(Side side);
  // The tokens of one line; none while highlighting is off.
  models::SyntaxRuns syntaxTokens(Side side, std::int64_t line) const;
  // Follows the application's syntax-highlighting switch.
  void highlightingSettingChanged();

  // --- Soft wrap.

  // The UTF-16 offsets at which the visual lines of a line start when
  // wrapped at `columns`: 0, then the engine's breaks.
  std::vector<std::int64_t> wrapBreaks(Side side, std::int64_t line, std::int64_t columns) const;
  // The visual line counts of both sides (left first) at `columns`.
  QCoro::Task<client::Outcome<std::array<models::WrapCounts, 2>>> wrapCounts(
      std::int64_t columns) const;

 private:
  struct Passkey {};

 public:
  TextCompareModel(Passkey, std::shared_ptr<client::TextSessionProtocol> session, Document left,
                   Document right, api::TextRules rules, Environment environment);

 private:
  static QCoro::Task<> runDiffJob(std::weak_ptr<TextCompareModel> weak,
                                  std::shared_ptr<internal::JobTask> task);
  static QCoro::Task<> runHighlightJob(std::weak_ptr<TextCompareModel> weak, Side side,
                                       std::shared_ptr<internal::JobTask> task);
  void apply(models::RowMap rows, std::uint64_t diffMicros, Duration roundTrip,
             CommentsAsText commentsAsText);
  // The kind of change an edit made now is: undo or redo while the undo
  // history replays one, else an edit.
  models::ChangeCount::Kind changeKind() const;
  // Mirrors an applied edit of the side's lines into the session: `start`,
  // the old lines `removed` there and the buffer's lines now in their
  // place. Repairs the session when it refuses; false when the side is out
  // of sync afterwards.
  bool mirrorLines(Side side, std::int64_t start, std::int64_t removed, std::int64_t inserted);
  // What every edit does once the buffer holds it: counts the change,
  // mirrors it into the session (taking in `sessionLines` when they were
  // prepared for it), tells the views and asks for a new diff and
  // highlighting. `countedBefore`: the buffer's counted lines before it.
  void finishReplace(Side side, const models::EditRecord& record, Recording recording,
                     std::int64_t countedBefore,
                     std::optional<api::TextSession::PreparedLines> sessionLines);
  // After a load put the side's lines into the session as they were read:
  // an empty text is one empty line there, which the comparison does not
  // count; the session lets it go.
  void fitSessionToCountedLines(Side side);
  // Puts the side's whole buffer into the session; false when the session
  // refuses that too (the side is then out of sync).
  bool resyncSession(Side side);
  // How many lines the session holds for the side, asked of a diff; none
  // when that fails.
  std::optional<std::int64_t> sessionLineCountFromDiff(Side side) const;
  // After the side's text reached the session other than through a
  // mirrored edit: its highlighting starts over.
  void restartSyntax(Side side);
  static QCoro::Task<SaveOutcome> runWrite(std::weak_ptr<TextCompareModel> weak, Side side,
                                           std::string path, std::string encoding, bool hasBom,
                                           std::optional<api::FileStamp> expectedStamp,
                                           std::optional<api::Eol> lineEnding, bool saveAs,
                                           api::WriteMode mode);
  // Gives every line of the side that has an ending `eol` (the file was
  // written so); not a change of the text the user made.
  void adoptLineEnding(Side side, api::Eol eol);
  // Chooses and installs the language of a side; true when it changed.
  bool installSyntax(Side side);
  void diffFailed(client::CallError error);
  // Sets the rules a new model starts with: the given ones unless the
  // engine refuses them.
  void adoptCheckedRules();
  // Starts a highlight run of the side; false when none may start.
  bool startHighlightJob(Side side);
  // After a run; true when another run is to follow at once.
  bool finishHighlight(Side side, std::optional<api::SyntaxHighlights> result,
                       std::int64_t jobGeneration);

  std::shared_ptr<client::TextSessionProtocol> session_;
  // See ReplayScope.
  std::optional<models::ChangeCount::Kind> replayedKind_;
  std::array<Document, 2> documents_;
  api::TextRules rules_;
  models::RowMap rowMap_;
  bool rowMapIsCurrent_ = false;
  std::optional<client::CallError> diffFailure_;
  CommentsAsText commentsAsText_;
  std::uint64_t lastDiffMicros_ = 0;
  Duration lastRoundTrip_{0};
  std::array<bool, 2> loading_{false, false};
  BinaryComparison binaryComparison_ = BinaryComparison::notBinary;
  // Only the newest binary check may set the result.
  std::int64_t binaryCheck_ = 0;
  int savesInFlight_ = 0;
  std::int64_t saveEpoch_ = 0;
  std::int64_t savedStateBoundary_ = 0;
  std::weak_ptr<models::UndoManager> undoManager_;
  // Lines the session holds per side, as far as known (an internal failure
  // of the session leaves it unknown).
  std::array<std::optional<std::int64_t>, 2> sessionLines_;
  std::array<bool, 2> outOfSync_{false, false};

  std::shared_ptr<internal::JobTask> diffTask_;
  std::int64_t generation_ = 0;
  bool diffRunning_ = false;
  bool diffPending_ = false;
  // Stops the highlighting inside the model's diffs (comment masks) once the
  // model is gone.
  std::shared_ptr<api::CancelToken> diffCancel_ = api::CancelToken::create();

  std::optional<std::string> syntaxChoice_;
  std::array<std::optional<std::string>, 2> syntaxLanguage_;
  std::array<models::SyntaxHighlightState, 2> syntax_;
  std::array<std::int64_t, 2> syntaxGeneration_{0, 0};
  std::array<bool, 2> highlightRunning_{false, false};
  std::array<bool, 2> highlightPending_{false, false};
  std::array<std::shared_ptr<internal::JobTask>, 2> highlightTasks_;
  // Stops the run under way of each side once its result can only be
  // dropped (cancelHighlight) or the model is gone.
  std::array<std::shared_ptr<api::CancelToken>, 2> highlightCancel_;
  bool highlightingEnabled_;

  std::shared_ptr<JobClock> clock_;
  DiffSchedule schedule_;
  platform::NotificationTokens observers_;
  const models::EditRecord* editUnderWay_ = nullptr;
};

}  // namespace tarvel::text
