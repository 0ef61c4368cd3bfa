// Opening and reloading comparisons with the real engine on real files: both
// sides load at once, the rows are the engine's, load failures carry the
// engine's error, reloads replace one side and re-diff.
#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <fstream>

#include "app/engine-client/engine_objects.h"
#include "app/text/tests/support.h"
#include "app/text/tests/trv_report.h"
#include "app/text/text_compare_model.h"

namespace tarvel::text {
namespace {

using api::Side;
using client::CallError;
using testing::CallbackLog;
using testing::engineRows;
using testing::ManualClock;
using testing::openNow;
using testing::Pending;
using testing::ScriptedSession;
using testing::TempDir;
using Model = TextCompareModel;

// Lines are joined by plain newlines, and the ending of the last line does not show: a file
// "a\nb\n" reads here as "a\nb". The expected texts in these tests therefore end without a
// newline.
std::string bufferText(const models::TextBuffer& buffer) { return buffer.joinedUTF8(); }

TEST(TextModelLoadTest, BothSidesLoadAtOnceAndTheRowsAreTheEngines) {
  TempDir dir;
  const std::string left = dir.file("left.txt", "alpha\nbeta\ngamma\ndelta\n");
  const std::string right = dir.file("right.txt", "alpha\nBETA\ngamma\nepsilon\nzeta\n");
  auto session = std::make_shared<ScriptedSession>();
  // Each load waits until the other has started too: loads made one after
  // the other never get past this.
  session->loadGates[0].hold();
  session->loadGates[1].hold();
  Pending<client::Outcome<OpenedComparison>> open(
      Model::open(left, right, client::exactTextRules(),
                  testing::scripted(session, std::make_shared<ManualClock>())));
  EXPECT_TRUE(session->loadGates[0].waitHeld(1));
  EXPECT_TRUE(session->loadGates[1].waitHeld(1))
      << "the right load did not start while the left one ran";
  session->loadGates[0].open();
  session->loadGates[1].open();
  // The reference points into the result that open keeps, and the model below is reached through
  // it. open therefore has to live until the end of the test.
  auto& opened = open.wait();
  ASSERT_TRUE(opened) << opened.error().errorDescription();
  const Model& model = *opened->model;

  EXPECT_EQ(bufferText(model.document(Side::left).buffer), "alpha\nbeta\ngamma\ndelta");
  EXPECT_EQ(bufferText(model.document(Side::right).buffer), "alpha\nBETA\ngamma\nepsilon\nzeta");
  EXPECT_TRUE(model.rowMapIsCurrent());
  EXPECT_FALSE(model.diffFailure().has_value());
  EXPECT_EQ(model.rowMap(), engineRows(left, right));
  // The first section is "beta" against "BETA". The second is "delta" against "epsilon" and
  // "zeta", which are adjacent lines and so make one section together.
  EXPECT_EQ(model.rowMap().stats().importantSections, 2u);
  EXPECT_EQ(session->diffs, 1) << "opening diffs once";
  EXPECT_EQ(model.binaryComparison(), Model::BinaryComparison::notBinary);
  EXPECT_EQ(model.title(), QStringLiteral("left.txt ↔ right.txt"));
  EXPECT_NE(model.document(Side::left).identity, model.document(Side::right).identity);
}

// The counts of the window's status line are those of `trv --report` on the
// same pair.
TEST(TextModelLoadTest, StatusCountsMatchTheCommandLineReport) {
  const QString trv = testing::trvPath();
  // The program is built separately and may be absent, in which case there is nothing to compare
  // with and the test is skipped instead of failed.
  if (trv.isEmpty()) GTEST_SKIP() << "trv is not built here";
  struct Case {
    const char* name;
    std::string left;
    std::string right;
  };
  std::string longLeft;
  std::string longRight;
  for (int i = 0; i < 3000; ++i) {
    longLeft += "row " + std::to_string(i) + "\n";
    // The continue also skips the insertion below, so a row left out on the right brings no extra
    // line with it. Of 3000 rows, 31 are left only. Row 1363 meets both conditions, which leaves
    // 26 inserted lines instead of 27, and the right side ends with 2995 lines. Row 1848 would be
    // upper case but is left out too, so 73 rows are changed.
    if (i % 97 == 5) continue;  // left only
    longRight += (i % 41 == 3 ? "ROW " : "row ") + std::to_string(i) + "\n";
    if (i % 113 == 7) longRight += "inserted " + std::to_string(i) + "\n";  // right only
  }
  const Case cases[] = {
      {"identical", "a\nb\nc\n", "a\nb\nc\n"},
      {"changed, added and removed", "a\nb\nc\nd\n", "a\nB\nc\ne\nf\n"},
      {"line endings differ only", "a\r\nb\r\n", "a\nb\n"},
      {"many scattered blocks", longLeft, longRight},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = dir.file("l.txt", c.left);
    const std::string right = dir.file("r.txt", c.right);
    auto opened = openNow(left, right, {});
    ASSERT_TRUE(opened);
    const api::DiffStats& stats = (*opened)->rowMap().stats();

    const std::optional<testing::TrvReport> report = testing::trvReport(trv, left, right);
    ASSERT_TRUE(report);
    testing::expectTrvCounts(report->counts, stats);
    // The exit code follows the important sections alone: 1 if there is at least one, otherwise 0.
    // It is checked against the model's statistics, so a disagreement over what counts as
    // important shows here even if the totals agree.
    EXPECT_EQ(report->exitCode, stats.importantSections != 0 ? 1 : 0);
  }
}

TEST(TextModelLoadTest, AFileThatCannotBeLoadedFailsTheOpenWithTheEnginesError) {
  TempDir dir;
  const std::string text = dir.file("text.txt", "hello\n");
  const std::string missing = dir.path("missing.txt");
  const std::string otherMissing = dir.path("other-missing.txt");
  const std::string folder = dir.path("folder");
  std::filesystem::create_directory(folder);
  // The file is created empty and closed first, because resize_file needs an existing file.
  // Growing it then sets the size without writing any content.
  const std::string huge = dir.path("huge.bin");
  std::ofstream(huge).close();
  // Sparse: one byte past the engine's 512 MiB limit, without the disk space.
  std::filesystem::resize_file(huge, 536'870'913);

  // notFound and io are both the engine's Io error and differ only in its notFound flag, so they
  // share a branch of the switch below. tooLarge is an error type of its own and names no path,
  // which is why that case leaves the path empty.
  enum class Expect { notFound, io, tooLarge };
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    Expect expect;
    std::string path;  // named by an Io error
  };
  const Case cases[] = {
      {"missing left", missing, text, Expect::notFound, missing},
      {"missing right", text, missing, Expect::notFound, missing},
      {"both missing: the left error", missing, otherMissing, Expect::notFound, missing},
      {"a folder", text, folder, Expect::io, folder},
      {"too large", huge, text, Expect::tooLarge, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = openNow(c.left, c.right, {});
    ASSERT_FALSE(opened);
    // Null would mean that the open failed for a reason that did not come from the engine. The
    // assertion stops the test there, before the error is dereferenced.
    const api::EngineError* error = opened.error().engineError();
    ASSERT_NE(error, nullptr) << opened.error().errorDescription();
    switch (c.expect) {
      case Expect::notFound:
      case Expect::io: {
        const auto* io = error->get_if<api::EngineError::Io>();
        ASSERT_NE(io, nullptr) << opened.error().errorDescription();
        // With both files absent the path must be the left one. Both loads run at once, so the
        // choice may not depend on which of them fails first.
        EXPECT_EQ(io->path, c.path);
        EXPECT_EQ(io->notFound, c.expect == Expect::notFound);
        break;
      }
      case Expect::tooLarge: {
        const auto* tooLarge = error->get_if<api::EngineError::TooLarge>();
        ASSERT_NE(tooLarge, nullptr) << opened.error().errorDescription();
        // 512 times 1024 times 1024 is 536,870,912. The file is one byte larger, which makes it
        // the smallest size that has to be refused.
        EXPECT_EQ(tooLarge->limit, 536'870'912u);
        EXPECT_GT(tooLarge->size, tooLarge->limit);
        break;
      }
    }
  }
}

TEST(TextModelLoadTest, DocumentsKeepTheFactsOfTheirFiles) {
  TempDir dir;
  // One line for each ending and a last one without any, so all four counts are 1. The bytes add
  // up to 3 + 6 + 3 + 4 = 16, the size that the file stamp has to show.
  const std::string mixed = dir.file("mixed.txt", "lf\ncrlf\r\ncr\rlast");
  const std::string single = dir.file("single.txt", "only line");
  auto opened = openNow(mixed, single, {});
  ASSERT_TRUE(opened);
  const Model& model = **opened;
  const Model::Document& left = model.document(Side::left);
  const Model::Document& right = model.document(Side::right);
  EXPECT_EQ(left.eolCounts, (std::array<std::int64_t, 4>{1, 1, 1, 1}));
  // A single line without an ending is counted in the first slot, so that slot stands for "no
  // ending" and the other three for the real ones.
  EXPECT_EQ(right.eolCounts, (std::array<std::int64_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(left.url, mixed);
  // A document starts at version 0 and counts as saved there. After a reload both numbers are
  // higher but still equal.
  EXPECT_EQ(left.savedVersion, 0);
  EXPECT_FALSE(left.changes.isDirty());
  EXPECT_FALSE(left.lossy);
  EXPECT_FALSE(left.forcedEncoding.has_value());
  EXPECT_NE(left.stamp, api::FileStamp{});
  EXPECT_EQ(left.stamp.size, 16u);
  EXPECT_EQ(left.buffer.encoding(), "UTF-8");

  // A side that stands for a missing file.
  auto nullOpened = openNow(single, "/dev/null", {});
  ASSERT_TRUE(nullOpened);
  EXPECT_TRUE((*nullOpened)->document(Side::right).isNullDevice());
  EXPECT_FALSE((*nullOpened)->document(Side::left).isNullDevice());
  EXPECT_EQ((*nullOpened)->title(), QStringLiteral("single.txt ↔ /dev/null"));
  // The null device has no content, so the one line of the other file makes up the only section.
  EXPECT_EQ((*nullOpened)->rowMap().stats().importantSections, 1u);

  // Text forced into an encoding it does not fit is lossy.
  const std::string latin = dir.file("latin.txt", "caf\xe9\n");
  auto lossyOpened = openNow(latin, single, {});
  ASSERT_TRUE(lossyOpened);
  // Detection picks an encoding in which the byte e9 is a letter, so nothing is lost. In UTF-8
  // that byte has to be followed by continuation bytes, and a newline is none, so forcing UTF-8
  // makes the same file lossy.
  EXPECT_FALSE((*lossyOpened)->document(Side::left).lossy);
  Pending<client::Outcome<bool>> reload(
      (*lossyOpened)->reload(Side::left, std::nullopt, Model::EncodingRequest::named("UTF-8")));
  ASSERT_TRUE(reload.wait());
  EXPECT_TRUE((*lossyOpened)->document(Side::left).lossy);
  EXPECT_EQ((*lossyOpened)->document(Side::left).forcedEncoding, "UTF-8");
}

TEST(TextModelLoadTest, ABlankComparisonIsTwoEmptyUntitledSides) {
  // blank() returns the model itself and not a task, so the checks follow with no waiting in
  // between. The session is scripted only to count the diffs.
  auto session = std::make_shared<ScriptedSession>();
  auto model = Model::blank(client::exactTextRules(),
                            testing::scripted(session, std::make_shared<ManualClock>()));
  EXPECT_EQ(model->title(), QStringLiteral("空白文本对比"));
  for (const Side side : client::kAllSides) {
    const Model::Document& document = model->document(side);
    EXPECT_EQ(document.title(), QStringLiteral("未命名"));
    EXPECT_EQ(document.buffer.lineCount(), 1);
    EXPECT_EQ(document.buffer.line(0), "");
    // An untitled side has one empty line in its buffer but counts no endings at all, not even
    // that line as one without an ending. A file "only line" gives {1, 0, 0, 0} instead.
    EXPECT_EQ(document.eolCounts, (std::array<std::int64_t, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(model->syntaxLanguage(side).has_value());
  }
  EXPECT_NE(model->document(Side::left).identity, model->document(Side::right).identity);
  // Diffed at once, on the main thread.
  EXPECT_TRUE(model->rowMapIsCurrent());
  EXPECT_EQ(model->rowMap().stats().sections, 0u);
  EXPECT_EQ(session->diffs, 1);
}

TEST(TextModelLoadTest, DefaultRulesTheEngineRefusesGiveWayToExactRules) {
  TempDir dir;
  const std::string left = dir.file("l.txt", "a\n");
  const std::string right = dir.file("r.txt", "A\n");
  api::TextRules broken = client::exactTextRules();
  // ignoreCase is valid by itself and shows how far the fallback goes. If only the broken pattern
  // were dropped, "a" and "A" would be equal and there would be no important section; with the
  // exact rules there is one.
  broken.ignoreCase = true;
  broken.unimportantRegexes = {"(unclosed"};
  auto opened = openNow(left, right, {}, broken);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->rules(), client::exactTextRules());
  EXPECT_TRUE((*opened)->rowMapIsCurrent());
  EXPECT_FALSE((*opened)->diffFailure().has_value());
  EXPECT_EQ((*opened)->rowMap().stats().importantSections, 1u) << "case counts again";

  api::TextRules good = client::exactTextRules();
  good.ignoreCase = true;
  // The counterpart to the broken rules: without the bad pattern the same files keep ignoreCase,
  // and the difference in case is no longer important.
  auto kept = openNow(left, right, {}, good);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->rules(), good);
  EXPECT_EQ((*kept)->rowMap().stats().importantSections, 0u);

  // A blank comparison has no files to load but still diffs its two empty sides, so it needs rules
  // that the engine accepts and falls back in the same way.
  auto blank = Model::blank(broken);
  EXPECT_EQ(blank->rules(), client::exactTextRules());
}

TEST(TextModelLoadTest, TheByteComparisonDecidesBetweenBinarySides) {
  TempDir dir;
  // The length has to be given because the text starts with a zero byte; read as a C string it
  // would be empty. It is 4 control bytes plus the 7 characters of " binary", 11 in all.
  const std::string binary(std::string("\x00\x01\x02\x03 binary", 11));
  const std::string a = dir.file("a.bin", binary);
  const std::string b = dir.file("b.bin", binary);
  const std::string c = dir.file("c.bin", binary + "x");
  const std::string text = dir.file("t.txt", "text\n");
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    Model::BinaryComparison expect;
  };
  // Equal bytes need two binary sides. One binary side against text is different, and two text
  // sides are notBinary even when they are the same file, as here.
  const Case cases[] = {
      {"equal bytes", a, b, Model::BinaryComparison::equal},
      {"different bytes", a, c, Model::BinaryComparison::different},
      {"binary against text", text, a, Model::BinaryComparison::different},
      {"text only", text, text, Model::BinaryComparison::notBinary},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto opened = openNow(k.left, k.right, {});
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->binaryComparison(), k.expect);
  }

  // A binary side has no language, whatever its name says.
  const std::string script = dir.file("binary.py", binary);
  auto named = openNow(script, text, {});
  ASSERT_TRUE(named);
  EXPECT_TRUE((*named)->document(Side::left).isBinary);
  EXPECT_FALSE((*named)->syntaxLanguage(Side::left).has_value());

  // A file that can no longer be read makes the check fail.
  auto opened = openNow(a, c, {});
  ASSERT_TRUE(opened);
  // Both sides are loaded by now, so the model still has its documents. Removing the file affects
  // only checkBinary, which reads the files again, and the earlier result must give way to failed.
  std::filesystem::remove(c);
  Pending<void> check((*opened)->checkBinary());
  check.wait();
  EXPECT_EQ((*opened)->binaryComparison(), Model::BinaryComparison::failed);

  // Against an untitled side nothing is read: the sides differ.
  auto session = std::make_shared<client::EngineTextSession>();
  // The document is built by hand so that its url can be changed before the model exists. It now
  // names a file that is not there: if the check read it the result would be failed, so different
  // shows that nothing was read.
  auto binaryDocument = Model::Document::load(*session, Side::left, a, {});
  ASSERT_TRUE(binaryDocument);
  binaryDocument->url = dir.path("gone-before-the-check.bin");
  auto mixed = Model::make(session, std::move(*binaryDocument), Model::Document::untitled(),
                           client::exactTextRules());
  Pending<void> untitledCheck(mixed->checkBinary());
  untitledCheck.wait();
  EXPECT_EQ(mixed->binaryComparison(), Model::BinaryComparison::different);
}

TEST(TextModelLoadTest, AReloadPutsANewDocumentOnItsSideAndRediffs) {
  TempDir dir;
  const std::string left = dir.file("l.txt", "a\nb\nc\n");
  const std::string right = dir.file("r.txt", "a\nb\nc\n");
  const std::string other = dir.file("o.txt", "a\nx\nc\nd\n");
  auto session = std::make_shared<ScriptedSession>();
  // Declared before the comparison and so destroyed after it, which keeps the log alive for as
  // long as the model may call back. It is attached once the open is done, so the first diff is
  // not in its events.
  CallbackLog log;
  auto opened = openNow(left, right, testing::scripted(session, std::make_shared<ManualClock>()));
  ASSERT_TRUE(opened);
  Model& model = **opened;
  log.attach(model);
  const models::Uuid before = model.document(Side::right).identity;
  const std::int64_t highest = std::max(model.document(Side::left).buffer.version(),
                                        model.document(Side::right).buffer.version());
  // The generation rises as soon as a reload begins, not when the new text arrives. Work started
  // under the old number can then be told apart while the load is still running.
  const std::int64_t generation = model.generation();

  session->loadGates[1].hold(1);
  Pending<client::Outcome<bool>> reload(
      model.reload(Side::right, other, Model::EncodingRequest::keep()));
  // The reload is stopped inside the engine's load here, so the next three checks see the state in
  // between: the side is loading, the rows are no longer current, and the old document is still in
  // place.
  ASSERT_TRUE(session->loadGates[1].waitHeld(1));
  EXPECT_TRUE(model.isLoading(Side::right));
  EXPECT_FALSE(model.rowMapIsCurrent());
  EXPECT_GT(model.generation(), generation);
  session->loadGates[1].open();
  auto& reloaded = reload.wait();
  ASSERT_TRUE(reloaded) << reloaded.error().errorDescription();
  EXPECT_TRUE(*reloaded);

  const Model::Document& document = model.document(Side::right);
  EXPECT_EQ(document.url, other);
  EXPECT_NE(document.identity, before);
  EXPECT_EQ(bufferText(document.buffer), "a\nx\nc\nd");
  // The new buffer does not start at 0 again but above both sides' earlier versions, so a version
  // seen before the reload cannot stand for the new text. The saved version moves with it and the
  // side stays clean.
  EXPECT_GT(document.buffer.version(), highest) << "above every earlier version";
  EXPECT_EQ(document.buffer.version(), document.savedVersion) << "and still saved";
  EXPECT_FALSE(model.isLoading(Side::right));
  EXPECT_TRUE(model.rowMapIsCurrent());
  EXPECT_EQ(model.rowMap(), engineRows(left, other));
  // The new document is announced first, then its buffer, and the rows last, once the diff of the
  // new text is in.
  EXPECT_EQ(log.events, (std::vector<std::string>{"document R", "buffer R", "rows"}));
  EXPECT_EQ(model.title(), QStringLiteral("l.txt ↔ o.txt"));
}

TEST(TextModelLoadTest, AReloadChoosesItsEncodingByTheRequest) {
  TempDir dir;
  // "café" in windows-1252, which also reads as (lossy) UTF-8.
  const std::string latin = dir.file("latin.txt", "caf\xe9\n");
  const std::string plain = dir.file("plain.txt", "cafe\n");
  auto opened = openNow(latin, plain, {});
  ASSERT_TRUE(opened);
  Model& model = **opened;

  struct Step {
    const char* name;
    // Empty means the file that is on the side at the moment, which is not the same one throughout
    // the table.
    std::optional<std::string> url;
    Model::EncodingRequest request;
    std::optional<std::string> forced;  // afterwards
    std::string encoding;               // of the buffer afterwards
  };
  // The steps run on one model and start from where the last one ended. The third puts plain.txt
  // on the side and thereby drops the forced encoding; keep holds on to it only for the same file.
  // The last two steps thus work on plain.txt, where automatic clears the forced encoding again.
  const Step steps[] = {
      {"named", std::nullopt, Model::EncodingRequest::named("windows-1252"), "windows-1252",
       "windows-1252"},
      {"keep, same file: the forced encoding stays", std::nullopt, Model::EncodingRequest::keep(),
       "windows-1252", "windows-1252"},
      {"keep, new file: detected", plain, Model::EncodingRequest::keep(), std::nullopt, "UTF-8"},
      {"named again", std::nullopt, Model::EncodingRequest::named("windows-1252"), "windows-1252",
       "windows-1252"},
      {"automatic", std::nullopt, Model::EncodingRequest::automatic(), std::nullopt, "UTF-8"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Pending<client::Outcome<bool>> reload(model.reload(Side::left, step.url, step.request));
    auto& result = reload.wait();
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_TRUE(*result);
    EXPECT_EQ(model.document(Side::left).forcedEncoding, step.forced);
    EXPECT_EQ(model.document(Side::left).buffer.encoding(), step.encoding);
  }
  EXPECT_EQ(model.document(Side::left).url, plain);

  // An unknown encoding is the engine's error; the side stays as it was.
  const models::Uuid identity = model.document(Side::left).identity;
  // The file itself is readable, so the failure comes from the encoding name alone. The identity
  // is compared afterwards because a reload that had gone through would have given the side a new
  // one.
  Pending<client::Outcome<bool>> unknown(
      model.reload(Side::left, std::nullopt, Model::EncodingRequest::named("no-such-encoding")));
  auto& failed = unknown.wait();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<api::EngineError::UnknownEncoding>());
  EXPECT_EQ(model.document(Side::left).identity, identity);
}

TEST(TextModelLoadTest, AFailedReloadKeepsTheSideAndRediffs) {
  TempDir dir;
  const std::string left = dir.file("l.txt", "a\nb\n");
  const std::string right = dir.file("r.txt", "a\nc\n");
  auto session = std::make_shared<ScriptedSession>();
  CallbackLog log;
  auto opened = openNow(left, right, testing::scripted(session, std::make_shared<ManualClock>()));
  ASSERT_TRUE(opened);
  Model& model = **opened;
  log.attach(model);
  const models::Uuid identity = model.document(Side::left).identity;
  const models::RowMap rows = model.rowMap();
  // The diff count and a copy of the rows are kept because the reload makes the rows outdated as
  // soon as it starts. When it fails nothing has changed, yet one more diff is needed to make them
  // current again, and it must give the same rows.
  const int diffs = session->diffs;

  const std::string missing = dir.path("missing.txt");
  Pending<client::Outcome<bool>> reload(
      model.reload(Side::left, missing, Model::EncodingRequest::keep()));
  auto& result = reload.wait();
  ASSERT_FALSE(result);
  const auto* io = result.error().engineError()->get_if<api::EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->notFound);
  EXPECT_EQ(io->path, missing);
  EXPECT_EQ(model.document(Side::left).identity, identity);
  EXPECT_EQ(model.document(Side::left).url, left);
  EXPECT_FALSE(model.isLoading(Side::left));
  // Re-diffed (at once: the comparison is small and quick).
  EXPECT_EQ(session->diffs, diffs + 1);
  EXPECT_TRUE(model.rowMapIsCurrent());
  EXPECT_EQ(model.rowMap(), rows);
  // No document or buffer event may appear, since the side kept its document. Only the new rows
  // are announced.
  EXPECT_EQ(log.events, (std::vector<std::string>{"rows"}));
}

TEST(TextModelLoadTest, ReloadsRefuseWhatTheyCannotDo) {
  TempDir dir;
  const std::string left = dir.file("l.txt", "a\n");
  const std::string right = dir.file("r.txt", "b\n");
  auto session = std::make_shared<ScriptedSession>();
  auto opened = openNow(left, right, testing::scripted(session, std::make_shared<ManualClock>()));
  ASSERT_TRUE(opened);
  Model& model = **opened;

  session->loadGates[0].hold();
  Pending<client::Outcome<bool>> first(
      model.reload(Side::left, std::nullopt, Model::EncodingRequest::keep()));
  ASSERT_TRUE(session->loadGates[0].waitHeld(1));
  // The same side again while it loads.
  Pending<client::Outcome<bool>> second(
      model.reload(Side::left, std::nullopt, Model::EncodingRequest::keep()));
  // The second reload is finished at once, while the first is still held at the gate. It neither
  // waits for that load nor queues up behind it.
  ASSERT_TRUE(second.done());
  ASSERT_TRUE(second.wait());
  // A refusal is a successful outcome with the value false, unlike a failed load, which carries an
  // error. Callers have to check both the outcome and its value.
  EXPECT_FALSE(*second.wait());
  session->loadGates[0].open();
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(*first.wait());

  // An untitled side has no file to reload from.
  auto blank = Model::blank(client::exactTextRules());
  Pending<client::Outcome<bool>> untitled(
      blank->reload(Side::right, std::nullopt, Model::EncodingRequest::automatic()));
  ASSERT_TRUE(untitled.wait());
  EXPECT_FALSE(*untitled.wait());
}

TEST(TextModelLoadTest, WhileTheOtherSideLoadsAReloadLeavesTheDiffToIt) {
  TempDir dir;
  const std::string left = dir.file("l.txt", "a\nb\n");
  const std::string right = dir.file("r.txt", "a\nb\n");
  const std::string newLeft = dir.file("nl.txt", "a\nB\n");
  const std::string newRight = dir.file("nr.txt", "z\nb\n");
  auto session = std::make_shared<ScriptedSession>();
  CallbackLog log;
  auto opened = openNow(left, right, testing::scripted(session, std::make_shared<ManualClock>()));
  ASSERT_TRUE(opened);
  Model& model = **opened;
  log.attach(model);
  const int diffs = session->diffs;

  // The right side is held first, so the left reload runs from start to end while the other side
  // is still loading.
  session->loadGates[1].hold();
  Pending<client::Outcome<bool>> rightReload(
      model.reload(Side::right, newRight, Model::EncodingRequest::keep()));
  ASSERT_TRUE(session->loadGates[1].waitHeld(1));
  Pending<client::Outcome<bool>> leftReload(
      model.reload(Side::left, newLeft, Model::EncodingRequest::keep()));
  ASSERT_TRUE(leftReload.wait());
  EXPECT_TRUE(*leftReload.wait());
  // The left text is already new, but a diff now would pair it with a right side that is about to
  // be replaced. The rows stay outdated until the last load is in.
  EXPECT_EQ(session->diffs, diffs) << "no diff while the right side loads";
  EXPECT_FALSE(model.rowMapIsCurrent());

  session->loadGates[1].open();
  ASSERT_TRUE(rightReload.wait());
  // One diff serves both reloads and sees both new texts, so the rows are also announced just
  // once.
  EXPECT_EQ(session->diffs, diffs + 1);
  EXPECT_TRUE(model.rowMapIsCurrent());
  EXPECT_EQ(model.rowMap(), engineRows(newLeft, newRight));
  EXPECT_EQ(log.rows, 1);
}

// A diff that began before a reload describes the old text: its result must
// never land on the new one, and the reload's own diff is the one applied.
TEST(TextModelLoadTest, ADiffStartedBeforeAReloadIsDropped) {
  TempDir dir;
  const std::string left = dir.file("l.txt", "a\nb\nc\n");
  const std::string right = dir.file("r.txt", "a\nb\nc\n");
  const std::string other = dir.file("o.txt", "q\nb\nc\nr\n");
  auto session = std::make_shared<ScriptedSession>();
  CallbackLog log;
  auto opened = openNow(left, right, testing::scripted(session, std::make_shared<ManualClock>()));
  ASSERT_TRUE(opened);
  Model& model = **opened;
  log.attach(model);
  const int diffs = session->diffs;

  // The gate catches the diff after it has started, so it is at work on the old text when the
  // reload begins. The zero delay makes it start without any move of the manual clock.
  session->diffGate.hold(1);
  model.scheduleDiff(Model::Duration::zero(), true);
  ASSERT_TRUE(session->diffGate.waitHeld(1));
  EXPECT_TRUE(model.diffRunning());
  Pending<client::Outcome<bool>> reload(
      model.reload(Side::left, other, Model::EncodingRequest::keep()));
  // The reload's diff waits for the running one and follows it.
  ASSERT_TRUE(testing::spinUntil([&] { return !model.isLoading(Side::left); }));
  // The left side already has its new text here, while the diff at the gate still belongs to the
  // old one. The reload's own diff is queued behind it, and the reload task is not done until that
  // diff has come in.
  EXPECT_TRUE(model.diffPending());
  EXPECT_FALSE(reload.done());
  session->diffGate.open();
  ASSERT_TRUE(reload.wait());
  // Two diffs ran, the held one and the one for the reload, but the rows are announced once. A
  // second announcement would mean that the outdated result had been shown before the right one.
  EXPECT_EQ(session->diffs, diffs + 2);
  EXPECT_EQ(log.rows, 1) << "only the second diff is applied";
  EXPECT_EQ(model.rowMap(), engineRows(other, right));
  EXPECT_TRUE(model.rowMapIsCurrent());
}

}  // namespace
}  // namespace tarvel::text
