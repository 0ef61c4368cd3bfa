// Edits of the text comparison model over the real engine: counting changes
// (edits, undos and redos through the window's undo history), the line-ending
// counts kept as lines change, the mirror into the engine session and its
// repair when the session refuses an edit, line-ending changes, refusals
// while a side loads, the exchange of the sides, and the ending shown for a
// changed row.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine-client/engine_objects.h"
#include "app/models/merge/undo_manager.h"
#include "app/text/tests/faulty_session.h"
#include "app/text/tests/support.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_window_texts.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {
namespace {

using api::Eol;
using api::Side;
using models::TextPosition;
using models::TextRange;
using models::TextSlice;
using testing::faulty;
using testing::FaultySession;
using testing::ManualClock;
using testing::openNow;
using testing::Pending;
using testing::ScriptedSession;
using testing::TempDir;
using Model = TextCompareModel;

// With compareEol on, two lines whose text agrees but whose endings differ count as a difference.
// sessionHoldsBuffers depends on this: a session that still held LF where the buffer has CRLF
// would pass a comparison of the text alone.
api::TextRules eolRules() {
  api::TextRules rules = client::exactTextRules();
  rules.compareEol = true;
  return rules;
}

// Lines per ending counted afresh.
std::array<std::int64_t, 4> recount(const models::TextBuffer& buffer) {
  // The numeric value of Eol is the index, so the array lines up with a document's eolCounts. A
  // last line without an ending is counted too: "one\r\ntwo" gives one line for CRLF and one for
  // no ending, so the four counts add up to lineCount().
  std::array<std::int64_t, 4> counts{};
  for (std::int64_t line = 0; line < buffer.lineCount(); ++line) {
    ++counts[static_cast<std::size_t>(buffer.eol(line))];
  }
  return counts;
}

// Whether the session holds both buffers as they are: its own diff (endings
// compared) equals the diff of the buffers' texts written to files and
// loaded afresh.
::testing::AssertionResult sessionHoldsBuffers(const Model& model, const TempDir& dir) {
  // Works in three steps: both buffers are saved under fixed names in dir, the model's session is
  // diffed as it stands, and those rows are compared with the ones engineRows gets from the files.
  // The session's diff runs for real here, so a test that checks session->diffs has to compare
  // that count before calling this.
  std::string paths[2];
  for (const Side side : client::kAllSides) {
    const models::TextBuffer& buffer = model.document(side).buffer;
    paths[api::index(side)] = dir.path(side == Side::left ? "check-l.txt" : "check-r.txt");
    // joinedUTF8() puts a plain newline between lines whatever their real endings are. The endings
    // travel separately in eolBytes(), and both are needed to write the file as the buffer has it.
    const auto written = api::saveJoined(paths[api::index(side)], buffer.joinedUTF8(),
                                         buffer.eolBytes(), "UTF-8", false, std::nullopt);
    if (!written) return ::testing::AssertionFailure() << "could not write the check file";
  }
  const auto held = model.session()->diff(eolRules(), nullptr);
  if (!held) return ::testing::AssertionFailure() << "the session's diff failed";
  if (models::RowMap(*held) != testing::engineRows(paths[0], paths[1], eolRules())) {
    return ::testing::AssertionFailure() << "the session holds another text than the buffers";
  }
  return ::testing::AssertionSuccess();
}

// dir_ lives as long as one test, and every open() writes left and right under the same names in
// it. A second open() with the same extension therefore overwrites the files of the first, which
// matters to a test that reloads from disk.
class TextModelEditTest : public ::testing::Test {
 protected:
  // A failed open is reported here as a non-fatal failure and comes back as null, so the caller
  // has to ASSERT the pointer before using it. The extension becomes part of the file names, which
  // lets a test choose a language for highlighting.
  std::shared_ptr<Model> open(const std::string& left, const std::string& right,
                              Model::Environment environment = {},
                              api::TextRules rules = client::exactTextRules(),
                              const char* extension = ".txt") {
    auto opened = openNow(dir_.file(std::string("left") + extension, left),
                          dir_.file(std::string("right") + extension, right),
                          std::move(environment), std::move(rules));
    EXPECT_TRUE(opened) << opened.error().errorDescription();
    return opened ? *opened : nullptr;
  }
  TempDir dir_;
};

TEST_F(TextModelEditTest, TypingUndoAndRedoCountAsTheirOwnKinds) {
  auto model = open("alpha\nbeta\n", "alpha\nbeta\n");
  ASSERT_TRUE(model);
  auto undo = std::make_shared<models::UndoManager>();
  // The model gets the same manager that the inverse edits are registered with. That is how a
  // replace made while the manager is undoing can lower the change count instead of raising it.
  model->setUndoManager(undo);
  // The pane's way: each edit registers the edit that undoes it.
  std::function<void(models::EditRecord)> registerInverse = [&](models::EditRecord record) {
    // The record is captured by value because the parameter is gone by the time the undo runs,
    // while registerInverse is captured by reference because it calls itself. The replace made
    // during an undo returns a record of its own, and registering that one is what gives the
    // manager its redo.
    undo->registerUndo(this, [&, record] {
      registerInverse(model->replace(record.range, record.removed, Side::left));
    });
  };
  // Column 5 is the end of "alpha", so the line becomes "alpha!". The undo replaces the inserted
  // text with nothing, and the redo puts "!" back in the same place.
  registerInverse(model->replace({{0, 5}, {0, 5}}, TextSlice({"!"}, {}), Side::left));
  const auto& changes = model->document(Side::left).changes;
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(changes.isDirty());
  EXPECT_TRUE(model->rowMapIsCurrent()) << "a small comparison re-diffs inside the edit";
  EXPECT_EQ(model->rowMap().stats().sections, 1u);

  ASSERT_TRUE(undo->undo());
  EXPECT_EQ(model->document(Side::left).buffer.joinedUTF8(), "alpha\nbeta");
  // The count goes 1, 0, 1 over edit, undo and redo. Had the undo been taken for a new edit the
  // count would be 2, and the side would stay dirty although its text is back to the loaded one.
  EXPECT_EQ(changes.count(), 0) << "the replayed undo counts as an undo";
  EXPECT_FALSE(changes.isDirty());
  EXPECT_EQ(model->rowMap().stats().sections, 0u);

  ASSERT_TRUE(undo->redo());
  EXPECT_EQ(model->document(Side::left).buffer.joinedUTF8(), "alpha!\nbeta");
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(changes.isDirty());

  // A continuation of typing counts once with the change it continues.
  model->replace({{0, 6}, {0, 6}}, TextSlice({"?"}, {}), Side::left,
                 Model::Recording::continuation);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(model->hasUnsavedChanges());
}

TEST_F(TextModelEditTest, AnEmptyEditRecordsNothingButStillMirrorsAndRediffs) {
  auto model = open("a\nb\n", "a\nc\n");
  ASSERT_TRUE(model);
  // The callbacks append to one list, so the comparison at the end checks their order as well as
  // their arguments. They are set after the open, which keeps the events of loading out of the
  // list.
  std::vector<std::string> events;
  model->onLinesReplaced = [&](Side side, std::int64_t start, std::int64_t removed,
                               std::int64_t inserted) {
    events.push_back((side == Side::left ? "lines L " : "lines R ") + std::to_string(start) + " " +
                     std::to_string(removed) + " " + std::to_string(inserted));
  };
  model->onBufferChanged = [&](Side) { events.push_back("buffer"); };
  model->onRowsChanged = [&] { events.push_back("rows"); };
  const std::int64_t version = model->document(Side::right).buffer.version();
  // An empty range and an empty slice leave the text as it is. The record describes that same
  // empty range, yet the edit still runs its full course: the version rises and the callbacks
  // fire, only the change count stays at 0.
  const models::EditRecord record = model->replace({{1, 0}, {1, 0}}, TextSlice(), Side::right);
  EXPECT_EQ(record.range, (TextRange{{1, 0}, {1, 0}}));
  EXPECT_TRUE(record.removed.isEmpty());
  EXPECT_EQ(model->document(Side::right).changes.count(), 0);
  EXPECT_GT(model->document(Side::right).buffer.version(), version);
  EXPECT_EQ(events, (std::vector<std::string>{"lines R 1 1 1", "buffer", "rows"}));
}

// An edit of a table of them: its name, the range replaced and the text
// put there.
struct EditCase {
  // Positions are {line, column}, both from zero. A slice of n segments carries n - 1 endings, one
  // for each break between segments: {"p", "q", ""} with two CRLFs is two whole lines, and an
  // empty slice deletes the range.
  const char* name;
  TextRange range;
  TextSlice slice;
};

TEST_F(TextModelEditTest, LineEndingCountsFollowEveryEditAndMatchACount) {
  auto model = open("one\r\ntwo\nthree\r\nfour", "x\n");
  ASSERT_TRUE(model);
  const models::TextBuffer& buffer = model->document(Side::left).buffer;
  // The edits build on one another, so their order matters. Deleting the first CRLF gives
  // "onetwo", "three", "four"; the paste puts "p" and "q" above them; the replacement from {1, 0}
  // to {3, 2} then joins "r" to the "ree" left of "three", giving "p", "rree", "four". Positions
  // such as {99, 99} lie past the end and stand for it.
  const EditCase cases[] = {
      {"delete a CRLF break", {{0, 3}, {1, 0}}, TextSlice()},
      {"paste two CRLF lines", {{0, 0}, {0, 0}}, TextSlice({"p", "q", ""}, {Eol::crLf, Eol::crLf})},
      {"replace across three lines", {{1, 0}, {3, 2}}, TextSlice({"r"}, {})},
      {"insert an LF at the end", {{99, 99}, {99, 99}}, TextSlice({"", ""}, {Eol::lf})},
      {"break mid-line with CR", {{0, 1}, {0, 1}}, TextSlice({"", ""}, {Eol::cr})},
      {"replace everything", {{0, 0}, {99, 99}}, TextSlice({"z"}, {})},
      {"text with its own breaks in one segment", {{0, 0}, {0, 0}}, TextSlice({"a\r\nb\nc"}, {})},
  };
  for (const EditCase& c : cases) {
    model->replace(c.range, c.slice, Side::left);
    EXPECT_EQ(model->document(Side::left).eolCounts, recount(buffer)) << c.name;
    EXPECT_EQ(eolSummary(model->document(Side::left).eolCounts), eolSummary(recount(buffer)))
        << c.name;
  }
  // A change of ending moves one line from one count to another without going through replace, so
  // it is checked on its own. The session is compared once after this, covering the sum of all the
  // edits above.
  model->setEol(Eol::cr, 0, Side::left);
  EXPECT_EQ(model->document(Side::left).eolCounts, recount(buffer)) << "after setEol";
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
}

// Range and slice are taken by value so that the coroutine's frame owns them while it is
// suspended. The model is only referenced and has to outlive the task. The slice moves into a
// shared constant object, as prepareReplace takes it in that form.
QCoro::Task<client::Outcome<Model::PreparedReplace>> preparing(Model& model, TextRange range,
                                                                TextSlice slice, Side side) {
  auto call =
      model.prepareReplace(range, std::make_shared<const TextSlice>(std::move(slice)), side);
  co_return co_await call;
}

// wait() hands out a reference to the result stored in pending, which is destroyed on return. The
// outcome is therefore moved out, and the caller owns the prepared edit.
client::Outcome<Model::PreparedReplace> prepareNow(Model& model, TextRange range, TextSlice slice,
                                                   Side side) {
  Pending<client::Outcome<Model::PreparedReplace>> pending(
      preparing(model, range, std::move(slice), side));
  return std::move(pending.wait());
}

// A large edit is made on another thread from the side as it stands and
// taken in on the main thread: the buffer, the ending counts, the change
// count, the record and the session's text end as `replace` leaves them,
// and the session takes the lines prepared over there instead of copying
// them here. A change of the side in between makes it stale, and nothing
// changes then; a change of the other side does not.
TEST_F(TextModelEditTest, APreparedEditEndsAsReplaceLeavesItOrChangesNothing) {
  const std::string left = "one\r\ntwo\nthree\r\nfour";
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("line " + std::to_string(i));
  const EditCase cases[] = {
      {"delete a CRLF break", {{0, 3}, {1, 0}}, TextSlice()},
      {"paste two CRLF lines", {{0, 0}, {0, 0}}, TextSlice({"p", "q", ""}, {Eol::crLf, Eol::crLf})},
      {"replace across three lines", {{1, 0}, {3, 2}}, TextSlice({"r"}, {})},
      {"text with its own breaks in one segment", {{1, 1}, {1, 1}}, TextSlice({"a\r\nb\nc"}, {})},
      {"everything replaced by many lines",
       {{0, 0}, {3, 4}},
       TextSlice(many, std::vector<Eol>(many.size() - 1, Eol::lf))},
      {"everything deleted", {{0, 0}, {3, 4}}, TextSlice()},
  };
  // Each case opens the same text twice. The twin takes the edit through replace and supplies the
  // expected record, text and endings; the model takes it through prepareReplace and
  // applyPrepared. Opening afresh keeps the cases independent and the session's counters at the
  // start.
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<FaultySession>();
    auto model = open(left, "x\n", faulty(session));
    auto twin = open(left, "x\n");
    ASSERT_TRUE(model && twin);
    const models::EditRecord expected = twin->replace(c.range, c.slice, Side::left);
    const models::TextBuffer& buffer = model->document(Side::left).buffer;

    client::Outcome<Model::PreparedReplace> prepared =
        prepareNow(*model, c.range, c.slice, Side::left);
    ASSERT_TRUE(prepared);
    // The CRLFs of the file do not show in this text because joinedUTF8() joins with plain
    // newlines. That is why the endings are compared through eolBytes() further down.
    EXPECT_EQ(buffer.joinedUTF8(), "one\ntwo\nthree\nfour") << "preparing changed the side";
    EXPECT_FALSE(model->document(Side::left).changes.isDirty());
    // Taken after preparing and before applying, so the later comparison isolates what
    // applyPrepared itself does. It must end in one commit of the prepared lines and no further
    // replace on the session.
    const int replaces = session->replaces;
    // The prepared edit is moved in and used up, whether it applies or not. An empty optional
    // means that it was stale and that the side was left alone.
    const std::optional<models::EditRecord> record = model->applyPrepared(std::move(*prepared));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(buffer.joinedUTF8(), twin->document(Side::left).buffer.joinedUTF8());
    EXPECT_EQ(buffer.eolBytes(), twin->document(Side::left).buffer.eolBytes());
    EXPECT_EQ(model->document(Side::left).eolCounts, recount(buffer));
    EXPECT_EQ(model->document(Side::left).changes.count(), 1);
    EXPECT_EQ(session->commits, 1);
    EXPECT_EQ(session->replaces, replaces) << "the lines were copied into the session here";
    EXPECT_EQ(session->preparesOnCallingThread, 0);
    EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
    testing::settle(*model);
    testing::settle(*twin);
  }

  struct Stale {
    const char* name;
    std::function<void(Model&)> meanwhile;
    bool applies;
  };
  // The applies flag says whether the prepared edit of the left side may still land. An edit of
  // the right side leaves the left as it was prepared from. A left edit changes that text, and an
  // exchange puts another document on the left, so both make it stale.
  const Stale stale[] = {
      {"the other side edited",
       [](Model& m) { m.replace({{0, 0}, {0, 0}}, TextSlice({"!"}, {}), Side::right); }, true},
      {"the side edited",
       [](Model& m) { m.replace({{0, 0}, {0, 0}}, TextSlice({"!"}, {}), Side::left); }, false},
      {"the sides exchanged", [](Model& m) { ASSERT_TRUE(m.swapSides()); }, false},
  };
  for (const Stale& c : stale) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<FaultySession>();
    auto model = open(left, "x\n", faulty(session));
    ASSERT_TRUE(model);
    client::Outcome<Model::PreparedReplace> prepared =
        prepareNow(*model, {{0, 0}, {3, 4}}, TextSlice({"new"}, {}), Side::left);
    ASSERT_TRUE(prepared);
    c.meanwhile(*model);
    // Text and count are read after the change in between, not before it. For "the side edited"
    // the count is already 1 and must stay 1; for "the other side edited" the left count goes from
    // 0 to 1 and the text becomes "new".
    const std::string before = model->document(Side::left).buffer.joinedUTF8();
    const std::int64_t changes = model->document(Side::left).changes.count();
    const std::optional<models::EditRecord> record = model->applyPrepared(std::move(*prepared));
    EXPECT_EQ(record.has_value(), c.applies);
    EXPECT_EQ(model->document(Side::left).buffer.joinedUTF8(), c.applies ? "new" : before);
    EXPECT_EQ(model->document(Side::left).changes.count(), changes + (c.applies ? 1 : 0));
    EXPECT_EQ(model->document(Side::left).eolCounts,
              recount(model->document(Side::left).buffer));
    EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
    testing::settle(*model);
  }
}

TEST_F(TextModelEditTest, LineEndingChangesCountAndRediffOnlyWhenTheyMatter) {
  struct Case {
    const char* name;
    bool compareEol;
    Eol to;
    bool counted;
    bool rediffs;
  };
  // counted is whether the change count rises, and rediffs whether the session is asked for new
  // rows. Setting the ending a line already has does neither, and a real change under rules that
  // ignore endings is counted but cannot alter the rows.
  const Case cases[] = {
      {"the same ending", true, Eol::lf, false, false},
      {"another ending, endings ignored", false, Eol::crLf, true, false},
      {"another ending, endings compared", true, Eol::crLf, true, true},
  };
  for (const Case& c : cases) {
    auto session = std::make_shared<FaultySession>();
    api::TextRules rules = client::exactTextRules();
    rules.compareEol = c.compareEol;
    auto model = open("a\nb\n", "a\nb\n", faulty(session), rules);
    ASSERT_TRUE(model);
    int buffers = 0;
    model->onBufferChanged = [&](Side) { ++buffers; };
    // Opening has already diffed, so the count is taken here and only diffs made by setEol are
    // measured.
    const int diffs = session->diffs;
    // setEol returns the ending the line had before, which is what an undo has to put back. Here
    // that is LF in all three cases, the unchanged one included.
    EXPECT_EQ(model->setEol(c.to, 0, Side::left), Eol::lf) << c.name;
    EXPECT_EQ(model->document(Side::left).changes.count(), c.counted ? 1 : 0) << c.name;
    EXPECT_EQ(session->diffs > diffs, c.rediffs) << c.name;
    // The buffer callback fires once even when the ending stays the same. The check after it
    // compares endings whatever the model's rules say, so the session must receive the new ending
    // even where it is not compared.
    EXPECT_EQ(buffers, 1) << c.name;
    EXPECT_TRUE(sessionHoldsBuffers(*model, dir_)) << c.name;
  }
}

TEST_F(TextModelEditTest, ARefusedMirroredEditPutsTheWholeSideIntoTheSessionAgain) {
  auto session = std::make_shared<FaultySession>();
  auto model = open("fn main() {\n  one();\n}\n", "fn main() {\n  two();\n}\n", faulty(session),
                    client::exactTextRules(), ".rs");
  ASSERT_TRUE(model);
  // The highlighting has to be finished before the refused edit. Otherwise the later check that it
  // is no longer current would hold without the repair having done anything.
  testing::settle(*model);
  ASSERT_TRUE(model->syntax(Side::left).isCurrent()) << "the side was highlighted";
  session->refusedReplaces = 1;
  model->replace({{1, 2}, {1, 5}}, TextSlice({"three"}, {}), Side::left);
  EXPECT_FALSE(model->isOutOfSync(Side::left));
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
  EXPECT_TRUE(model->rowMapIsCurrent());
  // The rows came from a diff made after the repair, so they equal a new diff of the session. Rows
  // worked out between the refusal and the repair would still describe "one()".
  EXPECT_EQ(model->rowMap(), models::RowMap(*session->diff(client::exactTextRules(), nullptr)));
  EXPECT_FALSE(model->syntax(Side::left).isCurrent())
      << "highlighting of the side starts over instead of following the edit";

  // The line-ending path repairs the same way.
  session->refusedEols = 1;
  model->setEol(Eol::cr, 2, Side::left);
  EXPECT_FALSE(model->isOutOfSync(Side::left));
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));

  // After an internal fault the count of the session's lines is learnt
  // from the session itself.
  session->thrownReplaces = 1;
  model->replace({{0, 0}, {0, 0}}, TextSlice({"// ", ""}, {Eol::lf}), Side::right);
  EXPECT_FALSE(model->isOutOfSync(Side::right));
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
  testing::settle(*model);
}

// A key in a long line hands the session the buffer's own bytes of the
// line, not a copy of them; short lines go as copies. The session then holds
// the text as the buffer does, edit after edit and through undo.
TEST_F(TextModelEditTest, AnEditOfALongLineSharesItsBytesWithTheSession) {
  const std::string longLine(100'000, 'a');
  auto session = std::make_shared<FaultySession>();
  auto model = open("[\n" + longLine + "\n]\n", "[\n" + longLine + "b\n]\n", faulty(session));
  ASSERT_TRUE(model);
  const models::TextBuffer& buffer = model->document(Side::left).buffer;
  for (int key = 0; key < 3; ++key) {
    // Cleared before every key so that the list holds just the lines shared by that one edit.
    session->sharedLines.clear();
    model->replace({{1, key * 1000}, {1, key * 1000}}, TextSlice({"é"}, {}), Side::left);
    ASSERT_EQ(session->sharedLines.size(), 1u) << "key " << key;
    // The addresses are compared, not the contents: equal text in a copy would fail here. The "é"
    // takes two bytes, so the first key makes a line of 100,002 bytes, and the session still gets
    // it without a copy.
    EXPECT_EQ(session->sharedLines[0].data(), buffer.line(1).data()) << "key " << key;
    EXPECT_TRUE(sessionHoldsBuffers(*model, dir_)) << "key " << key;
  }
  // A line split in two: both halves are long and shared; the short line
  // typed into is copied.
  session->sharedLines.clear();
  model->replace({{1, 50'000}, {1, 50'000}}, TextSlice({"", ""}, {Eol::lf}), Side::left);
  EXPECT_EQ(session->sharedLines.size(), 0u) << "halves under the sharing size are copied";
  model->replace({{3, 0}, {3, 0}}, TextSlice({"x"}, {}), Side::left);
  EXPECT_EQ(session->sharedLines.size(), 0u);
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
  // The three "é" add 3 to the 100,000, not 6, so lengthOfLine counts each as one unit although it
  // takes two bytes. Columns in positions follow the same count.
  EXPECT_EQ(buffer.lengthOfLine(1) + buffer.lengthOfLine(2), 100'003);
  testing::settle(*model);
}

TEST_F(TextModelEditTest, ASideTheSessionKeepsRefusingIsOutOfSyncUntilAnEditPutsItBack) {
  auto session = std::make_shared<FaultySession>();
  auto model = open("a\nb\nc\n", "a\nB\nc\n", faulty(session));
  ASSERT_TRUE(model);
  int failures = 0;
  model->onDiffFailed = [&] { ++failures; };
  // High enough that the attempt to put the whole side back is refused as well, not just the
  // mirrored edit. With a single refusal the repair would succeed and the side would never be out
  // of sync.
  session->refusedReplaces = 1000;
  model->replace({{0, 1}, {0, 1}}, TextSlice({"x"}, {}), Side::right);
  EXPECT_TRUE(model->isOutOfSync(Side::right));
  EXPECT_TRUE(model->anyOutOfSync());
  EXPECT_FALSE(model->rowMapIsCurrent()) << "rows of the other text are not current";
  const int diffs = session->diffs;
  // Both ways of asking for a diff are tried, the direct one and the scheduled one. The session
  // still lacks the "x" of "ax", so rows from it would describe a text that the buffer no longer
  // has.
  model->rediff();
  model->scheduleDiff(Model::Duration::zero(), true);
  testing::settle(*model);
  EXPECT_EQ(session->diffs, diffs) << "nothing is diffed against the wrong text";
  EXPECT_FALSE(model->rowMapIsCurrent());
  // The break positions would have to come from the session, which holds another text for this
  // line. The answer is then a single start at 0, so the line counts as unwrapped.
  EXPECT_EQ(model->wrapBreaks(Side::right, 0, 1), (std::vector<std::int64_t>{0}));
  EXPECT_FALSE(model->isOutOfSync(Side::left)) << "the other side is unaffected";

  session->refusedReplaces = 0;
  model->replace({{1, 0}, {1, 1}}, TextSlice({"b"}, {}), Side::right);
  EXPECT_FALSE(model->isOutOfSync(Side::right));
  EXPECT_TRUE(model->rowMapIsCurrent());
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
  EXPECT_EQ(model->document(Side::right).buffer.joinedUTF8(), "ax\nb\nc");
  // Being out of sync is a state of its own, asked for through isOutOfSync. It is not announced as
  // a failed diff.
  EXPECT_EQ(failures, 0);
}

TEST_F(TextModelEditTest, ALoadingSideTakesNoEdits) {
  auto session = std::make_shared<ScriptedSession>();
  auto model = open("a\n", "b\n", testing::scripted(session, std::make_shared<ManualClock>()));
  ASSERT_TRUE(model);
  // Gate 0 belongs to the left side. Holding it stops the reload halfway, so the refusals below
  // are checked while the side is certain to be loading.
  session->loadGates[0].hold(1);
  Pending<client::Outcome<bool>> reload(
      model->reload(Side::left, std::nullopt, Model::EncodingRequest::keep()));
  ASSERT_TRUE(model->isLoading(Side::left));
  const std::int64_t version = model->document(Side::left).buffer.version();
  const models::EditRecord record =
      model->replace({{0, 0}, {0, 1}}, TextSlice({"zz"}, {}), Side::left);
  // A refused edit returns an empty range at its start with nothing removed. Registered as an
  // undo, such a record would replace nothing with nothing. setEol likewise returns the ending
  // that the line keeps.
  EXPECT_EQ(record.range, (TextRange{{0, 0}, {0, 0}}));
  EXPECT_TRUE(record.removed.isEmpty());
  EXPECT_EQ(model->setEol(Eol::crLf, 0, Side::left), Eol::lf);
  EXPECT_EQ(model->document(Side::left).buffer.version(), version);
  EXPECT_EQ(model->document(Side::left).changes.count(), 0);
  EXPECT_FALSE(model->swapSides()) << "no swap while a side loads";
  session->loadGates[0].open();
  ASSERT_TRUE(reload.wait());
  testing::settle(*model);
}

TEST_F(TextModelEditTest, SwappingMirrorsCurrentRowsWithoutADiffAndKeepsEachDocumentsState) {
  auto session = std::make_shared<FaultySession>();
  auto model = open("left 1\nsame\n", "right 1\nsame\nextra\n", faulty(session));
  ASSERT_TRUE(model);
  // The edit makes the right side dirty while the left stays clean, so the checks below can tell
  // which document ended up where. The rows are current again after it, which is the condition for
  // mirroring them.
  model->replace({{1, 0}, {1, 0}}, TextSlice({"edited "}, {}), Side::right);
  const models::RowMap before = model->rowMap();
  const models::Uuid leftIdentity = model->document(Side::left).identity;
  // The highest version of both sides, taken before the exchange. Both documents must end above
  // it; otherwise a version already seen on a side could come to stand for the other document's
  // text.
  const std::int64_t highest = std::max(model->document(Side::left).buffer.version(),
                                        model->document(Side::right).buffer.version());
  std::vector<std::string> events;
  model->onDocumentReplaced = [&](Side side) {
    events.push_back(side == Side::left ? "document L" : "document R");
  };
  model->onRowsChanged = [&] { events.push_back("rows"); };
  const int diffs = session->diffs;
  ASSERT_TRUE(model->swapSides());
  EXPECT_EQ(session->diffs, diffs) << "current rows are mirrored, not diffed again";
  EXPECT_EQ(events, (std::vector<std::string>{"document L", "document R", "rows"}));
  EXPECT_EQ(model->rowMap(), before.mirrored());
  EXPECT_EQ(model->document(Side::right).identity, leftIdentity);
  EXPECT_TRUE(model->document(Side::left).changes.isDirty()) << "the edit went with its document";
  EXPECT_FALSE(model->document(Side::right).changes.isDirty());
  EXPECT_GT(model->document(Side::left).buffer.version(), highest);
  EXPECT_GT(model->document(Side::right).buffer.version(), highest);
  // The exchange raises the version of the clean document and its saved version together. If only
  // the buffer's version rose, an unedited document would look changed.
  EXPECT_EQ(
      model->document(Side::right).buffer.version() - model->document(Side::right).savedVersion, 0)
      << "a clean document stays at its saved version";
  EXPECT_TRUE(sessionHoldsBuffers(*model, dir_));
  // The rows of a fresh diff are the mirrored ones (read as the user sees
  // them: a mirrored map keeps the engine's tables the old way round).
  const models::RowMap fresh(*session->diff(client::exactTextRules(), nullptr));
  ASSERT_EQ(model->rowMap().rowCount(), fresh.rowCount());
  EXPECT_EQ(model->rowMap().stats(), fresh.stats());
  for (std::int64_t r = 0; r < fresh.rowCount(); ++r) {
    EXPECT_EQ(model->rowMap().row(r), fresh.row(r)) << "row " << r;
    for (const Side side : client::kAllSides) {
      EXPECT_EQ(model->rowMap().spans(r, side).to_vector(), fresh.spans(r, side).to_vector())
          << "row " << r;
    }
  }
  testing::settle(*model);
}

TEST_F(TextModelEditTest, SwappingWhileADiffIsPendingDiffsAgain) {
  auto session = std::make_shared<ScriptedSession>();
  auto clock = std::make_shared<ManualClock>();
  DiffSchedule schedule;
  schedule.lineLimit = 1;  // every re-diff goes to the background
  auto model = open("a\nb\n", "a\nc\n", testing::scripted(session, clock, schedule));
  ASSERT_TRUE(model);
  model->replace({{0, 0}, {0, 0}}, TextSlice({"x"}, {}), Side::left);
  // With a limit of one line the edit leaves its diff to the background, and the manual clock
  // keeps it waiting. The exchange therefore meets rows of the text before the edit, which it
  // cannot mirror.
  EXPECT_FALSE(model->rowMapIsCurrent());
  ASSERT_TRUE(model->swapSides());
  // Time moves only when the test moves it, and one second is enough to let the delayed diff
  // start. The edited text "xa" is on the right by then, and the rows have to come from a diff
  // made after the exchange.
  clock->advance(std::chrono::seconds(1));
  testing::settle(*model);
  ASSERT_TRUE(testing::spinUntil([&] { return model->rowMapIsCurrent(); }));
  EXPECT_EQ(model->document(Side::right).buffer.joinedUTF8(), "xa\nb");
  EXPECT_EQ(model->rowMap(), models::RowMap(*session->diff(client::exactTextRules(), nullptr)));
}

TEST_F(TextModelEditTest, TheDifferingEndingOfAChangedRow) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
    bool compareEol;
    std::int64_t row;
    // The endings expected for the two sides; empty means that none is shown. An ending is shown
    // only if the row is changed, the rules compare endings and the two endings differ: "a\r\n"
    // against "x\n" gives CRLF and LF, while "a\n" against "b\n" gives nothing.
    std::optional<Eol> left_;
    std::optional<Eol> right_;
  };
  const Case cases[] = {
      {"changed row, endings compared", "a\r\nb\n", "x\nb\n", true, 0, Eol::crLf, Eol::lf},
      {"changed row, endings ignored", "a\r\nb\n", "x\nb\n", false, 0, {}, {}},
      {"same row", "a\nb\n", "a\nc\n", true, 0, {}, {}},
      {"one-sided row", "a\n", "a\nb\n", true, 1, {}, {}},
      {"changed row, same ending", "a\n", "b\n", true, 0, {}, {}},
  };
  for (const Case& c : cases) {
    api::TextRules rules = client::exactTextRules();
    rules.compareEol = c.compareEol;
    auto model = open(c.left, c.right, {}, rules);
    ASSERT_TRUE(model) << c.name;
    EXPECT_EQ(model->differingEol(c.row, Side::left), c.left_) << c.name;
    EXPECT_EQ(model->differingEol(c.row, Side::right), c.right_) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::text
