// The merge model over the real engine: the three inputs and the output's
// stamp read at the same time, the regions laid out (and the fallback when
// they do not fit), what keeps a merge from being shown, the input that
// decides the output's encoding, and the merges that are refused.
#include "app/merge/merge_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/merge/tests/support.h"
#include "engine-interface/api/functions.h"

namespace tarvel::merge {
namespace {

using api::Eol;
using api::RegionKind;
using testing::loadNow;
using testing::ScriptedMergeSession;
using testing::TempDir;

// Ten lines; left changes line 1, right changes line 8, both change line 5
// differently.
struct ThreeWay {
  std::string base, left, right;
};
// One loop builds the three texts, so line i sits at the same index in each. At i == 1 only left
// differs, at i == 8 only right, and at i == 5 both do, with different words. Tests below count on
// exactly one conflict and on ten lines per file, so a change here shifts their expected values.
ThreeWay threeWay() {
  ThreeWay t;
  for (int i = 0; i < 10; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    t.base += line;
    t.left += i == 1 ? "LEFT 1\n" : i == 5 ? "left 5\n" : line;
    t.right += i == 8 ? "RIGHT 8\n" : i == 5 ? "right 5\n" : line;
  }
  return t;
}

// Drops the line ranges and keeps the kinds in region order, so a test can state the layout of a
// merge without spelling out its line numbers.
std::vector<RegionKind> kinds(const std::vector<api::MergeRegion>& regions) {
  std::vector<RegionKind> out;
  for (const auto& r : regions) out.push_back(r.kind);
  return out;
}

TEST(MergeModelLoad, MergesThreeFilesAndReadsTheOutputStampOnlyWhenThereIsAFile) {
  TempDir dir;
  const ThreeWay t = threeWay();
  const std::string base = dir.file("base.txt", t.base);
  const std::string left = dir.file("left.txt", t.left);
  const std::string right = dir.file("right.txt", t.right);
  const std::string existing = dir.file("out.txt", "old\n");

  auto withOutput = loadNow(left, base, right, existing);
  // The result must be checked before it is dereferenced. ASSERT leaves the test at once on
  // failure, where EXPECT would go on and read a model that is not there.
  ASSERT_TRUE(withOutput.has_value()) << withOutput.error().errorDescription();
  const MergeModel& m = **withOutput;
  EXPECT_FALSE(m.problem());
  EXPECT_EQ(kinds(m.regions()),
            (std::vector{RegionKind::unchanged, RegionKind::leftChange, RegionKind::unchanged,
                         RegionKind::conflict, RegionKind::unchanged, RegionKind::rightChange,
                         RegionKind::unchanged}));
  // The two lists agree because the engine's regions fit the inputs. When they do not fit,
  // regions() is replaced while result() keeps what the engine gave.
  EXPECT_EQ(m.regions(), m.result().regions);
  EXPECT_EQ(m.result().conflicts, 1u);
  EXPECT_EQ(m.left().buffer.line(1), "LEFT 1");
  EXPECT_EQ(m.base().path, base);
  EXPECT_EQ(m.outputPath(), existing);
  EXPECT_EQ(m.requestedOutputPath(), existing);
  ASSERT_TRUE(m.outputStamp());
  // Nothing writes to the file between the load and this second reading, so the two stamps must be
  // equal.
  EXPECT_EQ(*m.outputStamp(), *api::fileStamp(existing));
  EXPECT_EQ(m.left().stamp, *api::fileStamp(left));

  // A path whose file does not exist yet: asked for, nothing to protect.
  auto fresh = loadNow(left, base, right, dir.path("new.txt"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->outputPath(), dir.path("new.txt"));
  EXPECT_EQ((*fresh)->requestedOutputPath(), dir.path("new.txt"));
  EXPECT_FALSE((*fresh)->outputStamp());

  // With no output argument both path getters are empty, unlike the case above, where the path is
  // known and only the stamp is absent.
  auto none = loadNow(left, base, right);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE((*none)->outputPath());
  EXPECT_FALSE((*none)->requestedOutputPath());
  EXPECT_FALSE((*none)->outputStamp());
}

// The output as a window first shows it is built while loading, away from
// the window: a line of megabytes is converted there. Its long lines are
// known by the input lines they are, counted past a line that U+2028 cuts
// in two in the output.
TEST(MergeModelLoad, BuildsTheOutputAsFirstShownWhileLoading) {
  TempDir dir;
  const std::string unchanged(9000, 'u');
  // The line is 9001 bytes long, so index 4500 falls among the dashes. Left and right replace that
  // same byte with different letters, which makes the line a conflict.
  const std::string conflicted = "c" + std::string(9000, '-');
  const auto changed = [&](char c) {
    std::string line = conflicted;
    line[4500] = c;
    return line;
  };
  const std::string head = "a\nx\xE2\x80\xA8y\n" + unchanged + "\nmid\n";
  const std::string base = dir.file("base.txt", head + conflicted + "\nend\n");
  const std::string left = dir.file("left.txt", head + changed('L') + "\nend\n");
  const std::string right = dir.file("right.txt", head + changed('R') + "\nend\n");
  auto loaded = loadNow(left, base, right);
  ASSERT_TRUE(loaded.has_value());
  const MergeModel& m = **loaded;
  const MergeModel::InitialOutput* initial = m.initialOutput();
  ASSERT_NE(initial, nullptr);
  std::vector<models::MergeOutputBuilder::InitialLongLine> expectedLongLines;
  // The expected value comes from calling the builder directly on the model's own regions and
  // buffers, so the test checks that loading stored that same text, tracker and list of long
  // lines.
  const models::MergeOutputBuilder::Initial expected = models::MergeOutputBuilder::initial(
      m.regions(), models::MergeSources{m.left().buffer, m.base().buffer, m.right().buffer},
      &expectedLongLines);
  // EXPECT_TRUE around the comparison keeps a mismatch from printing texts thousands of characters
  // long.
  EXPECT_TRUE(initial->text->text() == expected.text);
  // Six input lines, plus one for the cut at U+2028, plus the empty line after the final newline,
  // give eight.
  EXPECT_EQ(initial->text->lines().lineCount(), 8);
  EXPECT_EQ(initial->tracker, expected.tracker);
  using LongLine = models::MergeOutputBuilder::InitialLongLine;
  // Each entry reads output line, column, input line. The unchanged line is named by the left
  // input, while the conflict is first shown with its base text and so is named by base.
  EXPECT_EQ(initial->longLines,
            (std::vector<LongLine>{{3, models::MergeColumn::left, 2},
                                   {5, models::MergeColumn::base, 4}}));
  EXPECT_EQ(initial->longLines, expectedLongLines);
  // Following an entry back to its input line and converting those bytes must give the output line
  // again; a wrong column or a line number off by one would show here.
  for (const LongLine& line : initial->longLines) {
    const std::string_view bytes = m.input(line.column).buffer.line(line.line);
    EXPECT_TRUE(initial->text->line(line.outputLine) ==
                models::MergeOutputBuilder::toUTF16(bytes));
  }

  // Nothing is built for a merge that cannot be shown.
  const std::string binary = dir.file("binary.bin", std::string("\0\1\2", 3));
  auto refused = loadNow(binary, base, right);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE((*refused)->problem());
  EXPECT_EQ((*refused)->initialOutput(), nullptr);
}

TEST(MergeModelLoad, LoadsTheThreeInputsAtTheSameTime) {
  TempDir dir;
  const ThreeWay t = threeWay();
  auto session = std::make_shared<ScriptedMergeSession>();
  // Each load waits until all three have started: loads made one after the
  // other would each wait in vain.
  std::mutex mutex;
  // The mutex guards started. Waiting releases it, which lets the other loads enter the callback
  // and raise the count.
  std::condition_variable arrived;
  int started = 0;
  std::atomic<bool> allTogether{true};
  session->beforeLoad = [&](api::MergeInput) {
    std::unique_lock lock(mutex);
    ++started;
    arrived.notify_all();
    // The predicate is tested again at each wake-up, so a spurious one does no harm. If loads ran
    // one after the other, the first two would each time out after five seconds and clear the
    // flag, and the test would fail instead of hanging.
    if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return started >= 3; })) {
      allTogether = false;
    }
  };
  auto model = loadNow(dir.file("l", t.left), dir.file("b", t.base), dir.file("r", t.right),
                       std::nullopt, session);
  ASSERT_TRUE(model.has_value());
  EXPECT_TRUE(allTogether);
  EXPECT_EQ((*model)->result().conflicts, 1u);
}

TEST(MergeModelLoad, AFailedOrBinaryInputGivesAProblemAndNoMerge) {
  TempDir dir;
  const std::string text = dir.file("text.txt", "a\nb\n");
  // The explicit length of 11 is needed because the literal starts with a NUL byte; without it the
  // string would end there and the file would be empty.
  const std::string binary = dir.file("bin.dat", std::string("\0\1\2\3\0binary", 11));
  const std::string missing = dir.path("missing.txt");

  struct Case {
    const char* name;
    std::string left, base, right;
    MergeModel::Problem::Kind kind;
    // The paths expected in the problem, in order. A file given for two inputs is listed twice, as
    // the last case shows.
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      // A load error wins over binary content, and only the first is named.
      {"left unreadable, right binary",
       missing,
       text,
       binary,
       MergeModel::Problem::Kind::unreadable,
       {missing}},
      {"base and right unreadable",
       text,
       missing,
       dir.path("gone.txt"),
       MergeModel::Problem::Kind::unreadable,
       {missing}},
      // Every binary input is listed, left first.
      {"left and right binary",
       binary,
       text,
       binary,
       MergeModel::Problem::Kind::binary,
       {binary, binary}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = loadNow(c.left, c.base, c.right, dir.path("out.txt"));
    // An input that cannot be read does not fail the load: a model still comes back and carries
    // the problem. A merge that itself fails gives an error and no model.
    ASSERT_TRUE(model.has_value());
    const std::optional<MergeModel::Problem> problem = (*model)->problem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, c.kind);
    EXPECT_EQ(problem->paths, c.paths);
    // Only an unreadable input brings an engine error with it; binary content is a problem without
    // one.
    EXPECT_EQ(problem->error.has_value(), c.kind == MergeModel::Problem::Kind::unreadable);
    EXPECT_TRUE((*model)->regions().empty());
    EXPECT_EQ((*model)->result(), api::MergeResult{});
  }

  // The failed input is one empty UTF-8 line carrying the engine's error;
  // the inputs that loaded are whole.
  auto model = loadNow(missing, text, text);
  ASSERT_TRUE(model.has_value());
  const MergeModel::Input& failed = (*model)->left();
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->is<api::EngineError::Io>());
  EXPECT_EQ(failed.path, missing);
  EXPECT_EQ(failed.buffer.lineCount(), 1);
  EXPECT_EQ(failed.buffer.line(0), "");
  EXPECT_EQ(failed.buffer.encoding(), "UTF-8");
  EXPECT_FALSE(failed.buffer.hasBom());
  EXPECT_EQ(failed.stamp, api::FileStamp{});
  EXPECT_TRUE(failed.eolKinds.empty());
  // No bytes means no byte outside ASCII, so a failed input counts as plain ASCII and does not
  // qualify to decide the output's encoding.
  EXPECT_TRUE(failed.isASCII);
  // The final newline ends the second line and does not open a third.
  EXPECT_EQ((*model)->base().buffer.lineCount(), 2);
  EXPECT_FALSE((*model)->base().error);
}

TEST(MergeModelInputs, LineEndingKindsAndPureASCII) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    // The kinds come in the fixed order LF, CRLF, CR and not in order of appearance: the "every
    // kind" case has CRLF first in its text and LF last. A CRLF pair counts as one ending and adds
    // neither LF nor CR.
    std::vector<Eol> eolKinds;
    bool ascii;
  };
  const Case cases[] = {
      {"only CRLF", "a\r\nb\r\n", {Eol::crLf}, true},
      {"LF and CR, no final ending", "a\nb\rc", {Eol::lf, Eol::cr}, true},
      {"every kind", "a\r\nb\rc\nd", {Eol::lf, Eol::crLf, Eol::cr}, true},
      {"no line ending at all", "single line", {}, true},
      {"empty file", "", {}, true},
      {"non-ASCII past the eighth byte", "abcdefgh\xc3\xa9\n", {Eol::lf}, false},
      {"non-ASCII in the last partial word", "abcdefghij\xc3\xa9", {}, false},
      {"non-ASCII first", "\xe4\xb8\xad\n", {Eol::lf}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name serves every case, so the load has to follow the write within each round.
    const std::string path = dir.file("f.txt", c.bytes);
    auto model = loadNow(path, path, path);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ((*model)->left().eolKinds, c.eolKinds);
    EXPECT_EQ((*model)->left().isASCII, c.ascii);
  }
  // The word-at-a-time test against every position of a high byte.
  for (std::size_t length = 0; length < 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string s(length, 'x');
      // 0x80 is the lowest byte value outside ASCII: just the high bit is set.
      s[at] = static_cast<char>(0x80);
      EXPECT_FALSE(isASCII(s)) << length << " " << at;
    }
    EXPECT_TRUE(isASCII(std::string(length, 'x')));
  }
}

TEST(MergeModelInputs, TheOutputTakesTheEncodingOfTheFirstInputThatIsNotPlainASCII) {
  TempDir dir;
  const std::string ascii = dir.file("ascii.txt", "plain\n");
  const std::string chinese = dir.file("chinese.txt", "中文\n");
  // The text after the byte order mark is plain ASCII, yet the mark is enough for this input to be
  // chosen over plain ones.
  const std::string bom = dir.file("bom.txt", "\xef\xbb\xbfplain\n");
  const std::string missing = dir.path("missing.txt");
  struct Case {
    const char* name;
    std::string left, base, right;
    std::string expected;
  };
  // The order tried is left, right, base, and left again when none qualifies. In the first case
  // base has a byte order mark and would qualify too, but right comes before it.
  const Case cases[] = {
      {"right before base", ascii, bom, chinese, chinese},
      {"base when left and right are ASCII", ascii, bom, ascii, bom},
      {"left when all are ASCII", ascii, ascii, ascii, ascii},
      {"a failed input is skipped", missing, ascii, chinese, chinese},
      {"the failed left when nothing qualifies", missing, ascii, ascii, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = loadNow(c.left, c.base, c.right);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ((*model)->encodingSource().path, c.expected);
  }
  auto failed = loadNow(missing, ascii, ascii);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)->encodingSource().buffer.encoding(), "UTF-8");
  EXPECT_FALSE((*failed)->encodingSource().buffer.hasBom());
  auto marked = loadNow(ascii, bom, ascii);
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE((*marked)->encodingSource().buffer.hasBom());
}

TEST(MergeModelRegions, RegionsThatDoNotFitBecomeOneConflictOverTheWholeFiles) {
  TempDir dir;
  const ThreeWay t = threeWay();
  auto session = std::make_shared<ScriptedMergeSession>();
  // Keeps the engine's answer as it was before the callback removes a region, for the size
  // comparison at the end.
  api::MergeResult engine;
  session->onMerge = [&](api::MergeResult result) {
    engine = result;
    // A gap in the base lines: region 1 is dropped.
    result.regions.erase(result.regions.begin() + 1);
    return result;
  };
  auto model = loadNow(dir.file("l", t.left), dir.file("b", t.base), dir.file("r", t.right),
                       std::nullopt, session);
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ((*model)->regions().size(), 1u);
  EXPECT_EQ((*model)->regions()[0], (api::MergeRegion{RegionKind::conflict, 0, 10, 0, 10, 0, 10}));
  // The engine's own list and counts stay.
  EXPECT_EQ((*model)->result().regions.size(), engine.regions.size() - 1);
  EXPECT_EQ((*model)->result().conflicts, 1u);
}

TEST(MergeModelRegions, NoRegionForInputsThatHoldTextIsAFailedMerge) {
  TempDir dir;
  auto session = std::make_shared<ScriptedMergeSession>();
  session->onMerge = [](api::MergeResult result) {
    result.regions.clear();
    return result;
  };
  const std::string text = dir.file("t.txt", "a\n");
  // An empty list would leave the line "a" of each input unaccounted for, so the load returns an
  // internal error instead of a model with nothing to show.
  auto refused = loadNow(text, text, text, dir.path("out.txt"), session);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().internalError(), nullptr);
  EXPECT_FALSE(refused.error().internalError()->message.empty());

  // Three inputs of one empty line each: nothing to merge is the truth.
  const std::string empty = dir.file("e.txt", "");
  auto session2 = std::make_shared<ScriptedMergeSession>();
  session2->onMerge = [](api::MergeResult result) {
    result.regions.clear();
    return result;
  };
  auto accepted = loadNow(empty, empty, empty, std::nullopt, session2);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE((*accepted)->regions().empty());
  EXPECT_FALSE((*accepted)->problem());

  // What the engine itself answers for three empty files is laid out.
  auto real = loadNow(empty, empty, empty);
  ASSERT_TRUE(real.has_value());
  EXPECT_FALSE((*real)->problem());
}

TEST(MergeModelRegions, AMergeThatBreaksOffFailsTheLoad) {
  TempDir dir;
  auto session = std::make_shared<ScriptedMergeSession>();
  // The return type has to be written out: the body only throws, so it would be deduced as void
  // and the lambda would not fit a callback that returns a result.
  session->onMerge = [](api::MergeResult) -> api::MergeResult {
    throw api::InternalFailure("MergeSession.merge", "out of memory");
  };
  const std::string text = dir.file("t.txt", "a\n");
  auto model = loadNow(text, text, text, std::nullopt, session);
  // The exception does not escape to the caller. It arrives as the error of the returned value,
  // with its message kept word for word.
  ASSERT_FALSE(model.has_value());
  ASSERT_NE(model.error().internalError(), nullptr);
  EXPECT_EQ(model.error().internalError()->message, "out of memory");
}

}  // namespace
}  // namespace tarvel::merge
