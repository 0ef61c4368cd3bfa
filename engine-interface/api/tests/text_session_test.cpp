/*
 * Exercises a text session, which holds a left and a right side of lines with their endings and
 * can load, edit, compare, highlight and wrap them. Edits go in through replaceLines, or in two
 * steps through prepareLines and commitLines. TextSessionProbe lets the tests look at lines,
 * endings, versions and caches behind the public calls. Two rules recur: a refused call leaves the
 * side as it was, and a side's version tells whether its cached highlights are current. One test
 * needs fork and /proc, because it limits the memory of a child process.
 */
#include "engine-interface/api/text_session.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "engine-interface/api/internal/load.h"
#include "engine-interface/api/internal/text_session_impl.h"
#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api {
namespace {

using internal::TextSessionProbe;
using testing::TempDir;
using testing::to_string;

std::vector<std::uint8_t> bytes_of(const Bytes& b) { return {b.begin(), b.end()}; }

EngineError invalid(std::string message) {
  return EngineError{EngineError::InvalidArgument{std::move(message)}};
}

// Replaces the whole side by `lines` with LF endings, the last without one.
void set_lines(TextSession& s, Side side, std::vector<std::string> lines) {
  // The present line count makes the replacement cover the whole side. A new session is not empty:
  // it has one empty line, so the count is then 1.
  const auto before = TextSessionProbe::counts(s, index(side)).first;
  std::vector<std::uint8_t> eols(lines.size(), 1);
  // back() must not be called on an empty vector, which is the case when `lines` is empty.
  if (!eols.empty()) eols.back() = 0;
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_TRUE(s.replaceLines(side, 0, static_cast<std::uint32_t>(before), lines, eols));
}

TEST(TextSessionLoad, LoadedTextAndSideOfAFile) {
  TempDir dir;
  auto s = TextSession::create();
  const auto loaded = s->load(Side::left, dir.file("a.txt", "one\r\ntwo\nthree"), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().errorDescription();
  EXPECT_EQ(to_string(loaded->text), "one\ntwo\nthree");
  // The endings are kept apart from the text, one byte per line: 2 for CRLF, 1 for LF, 0 for a
  // last line without one. In the text itself they are all LF.
  EXPECT_EQ(bytes_of(loaded->eols), (std::vector<std::uint8_t>{2, 1, 0}));
  EXPECT_EQ(loaded->encoding, "UTF-8");
  EXPECT_FALSE(loaded->isBinary);
  // The stamp has the size of the file, 5 + 4 + 5 bytes with its CRLF, and not the 13 bytes of the
  // text returned.
  EXPECT_EQ(loaded->stamp.size, 14u);
  EXPECT_EQ(TextSessionProbe::lines(*s, 0), (std::vector<std::string>{"one", "two", "three"}));
  // The side that was not loaded still has the single line a session starts with.
  EXPECT_EQ(TextSessionProbe::counts(*s, 1), (std::pair<std::size_t, std::size_t>{1, 1}));
}

TEST(TextSessionLoad, EmptyAndBinaryFilesAreOneEmptyLine) {
  TempDir dir;
  auto s = TextSession::create();
  const auto empty = s->load(Side::right, dir.file("e", ""), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->text.empty());
  // Even an empty file has one line, and so one ending byte.
  EXPECT_EQ(bytes_of(empty->eols), std::vector<std::uint8_t>{0});
  EXPECT_EQ(TextSessionProbe::lines(*s, 1), std::vector<std::string>{""});

  const auto binary =
      s->load(Side::left, dir.file("b", std::string("\x01\x02\0\0abc", 7)), std::nullopt);
  ASSERT_TRUE(binary);
  // Binary content is no failure: the load succeeds, sets this flag and hands out no text.
  EXPECT_TRUE(binary->isBinary);
  EXPECT_TRUE(binary->text.empty());
  EXPECT_EQ(bytes_of(binary->eols), std::vector<std::uint8_t>{0});
  EXPECT_EQ(binary->encoding, "UTF-8");
}

TEST(TextSessionLoad, FailuresLeaveTheSideAsItWas) {
  TempDir dir;
  auto s = TextSession::create();
  ASSERT_TRUE(s->load(Side::left, dir.file("a", "keep\n"), std::nullopt));
  s->setSyntax(Side::left, "c");
  const auto missing = s->load(Side::left, dir.path("missing"), std::nullopt);
  ASSERT_FALSE(missing);
  const auto* io = missing.error().get_if<EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->notFound);
  EXPECT_FALSE(io->permissionDenied);
  EXPECT_EQ(io->message, "No such file or directory (os error 2)");
  EXPECT_EQ(io->path, dir.path("missing"));

  // The file itself exists, so the name of the encoding is what fails the load.
  const auto unknown = s->load(Side::left, dir.file("b", "x"), std::string("klingon"));
  EXPECT_EQ(unknown.error(), EngineError{EngineError::UnknownEncoding{"klingon"}});
  EXPECT_EQ(TextSessionProbe::lines(*s, 0), std::vector<std::string>{"keep"});
  // The language survived the failed loads; a successful load clears it.
  EXPECT_TRUE(s->highlight(Side::left).has_value());
  ASSERT_TRUE(s->load(Side::left, dir.file("c", "int x;\n"), std::string("windows-1252")));
  EXPECT_FALSE(s->highlight(Side::left).has_value());
}

// A file that alone would take a session more than a comparison may take is
// refused before the session holds it: the open's OutOfMemory error says how
// much it needs and the limit, and the side keeps what it had. Run in a child
// whose address space may grow by 256 MiB only, which is then the limit.
TEST(TextSessionLoad, AFileOverTheMemoryAComparisonMayTakeIsRefused) {
  TempDir dir;
  // A line break is one byte in the file but a whole line in the session, so a file of 8 MB needs
  // many times its size in memory.
  constexpr std::uint64_t kLines = 8'000'000;
  const std::string path = dir.file("breaks", std::string(kLines, '\n'));
  auto s = TextSession::create();
  ASSERT_TRUE(s->load(Side::left, dir.file("a", "keep\n"), std::nullopt));
  // The file and the loaded session are made before the fork, so the child starts with both and
  // the limit it sets does not touch the parent.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // A test failure recorded in the child would not reach the parent, so each check has an exit
  // code of its own. _exit also skips the destructors, which keeps the child from removing the
  // parent's scratch folder.
  if (pid == 0) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // The first number in statm is the size of the process's address space in pages.
    statm >> pages;
    const std::uint64_t room = std::uint64_t{256} << 20;
    // The limit covers the address space as a whole, so what is already in use is added to the 256
    // MiB of room.
    const rlimit cap{pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + room,
                     RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(10);
    const auto loaded = s->load(Side::left, path, std::nullopt);
    if (loaded) ::_exit(11);
    const auto* memory = loaded.error().get_if<EngineError::OutOfMemory>();
    if (memory == nullptr) ::_exit(12);
    // The need is worked out from the line count: two bytes and kSideLineMemory for each of the
    // 8,000,000 lines.
    if (memory->size != 2 * kLines + internal::kSideLineMemory * kLines) ::_exit(13);
    // The limit reported has to lie between 128 and 256 MiB. An exact value would depend on what
    // the child has mapped by then.
    if (memory->limit > room || memory->limit < room / 2) ::_exit(14);
    if (TextSessionProbe::lines(*s, 0) != std::vector<std::string>{"keep"}) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code, so this has to hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TextSessionLoad, EachLoadDrawsANewLoadId) {
  TempDir dir;
  auto s = TextSession::create();
  const auto a = TextSessionProbe::load_id(*s, 0);
  const auto b = TextSessionProbe::load_id(*s, 1);
  EXPECT_NE(a, b);
  ASSERT_TRUE(s->load(Side::left, dir.file("a", "x"), std::nullopt));
  // The new id is above those of both sides, so ids are not counted per side and an old one does
  // not come back.
  EXPECT_GT(TextSessionProbe::load_id(*s, 0), std::max(a, b));
}

TEST(TextSessionEdit, ChecksComeInOrderAndChangeNothing) {
  auto s = TextSession::create();
  set_lines(*s, Side::left, {"1", "2", "3", "4", "5", "6", "7"});
  const std::vector<std::string> two{"a", "b"};
  struct Row {
    std::uint32_t start, remove;
    std::vector<std::string> lines;
    std::vector<std::uint8_t> eols;
    EngineError error;
  };
  // The first row has three endings for two lines as well as the bad byte 7, and the second a bad
  // byte as well as a bad range, so the error shows which check ran first. In the last row the
  // end, 4294967295 + 4294967295 = 8589934590, does not fit 32 bits; a wrapped sum would show up
  // in the message.
  const Row rows[] = {
      // The count mismatch wins over a bad byte, both over the range.
      {9, 9, two, {1, 7, 1}, {EngineError::Mismatch{2, 3}}},
      {9, 9, two, {1, 4}, invalid("bad line-ending byte")},
      {5, 4, two, {1, 1}, invalid("replace_lines 5..9 out of bounds (7 lines)")},
      {4294967295u, 4294967295u, {}, {},
       invalid("replace_lines 4294967295..8589934590 out of bounds (7 lines)")},
  };
  for (const Row& row : rows) {
    const auto result = s->replaceLines(Side::left, row.start, row.remove, row.lines, row.eols);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.error) << result.error().errorDescription();
  }
  EXPECT_EQ(TextSessionProbe::lines(*s, 0),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(TextSessionProbe::counts(*s, 0), (std::pair<std::size_t, std::size_t>{7, 7}));
}

TEST(TextSessionEdit, ReplaceAppendAndRemoveEverything) {
  auto s = TextSession::create();
  set_lines(*s, Side::right, {"a", "b", "c"});
  const std::vector<std::string> mid{"X", "", "Y"};
  // One line gives way to three, so the number of lines may change and the line after them moves
  // from position 2 to 4.
  ASSERT_TRUE(s->replaceLines(Side::right, 1, 1, mid, std::vector<std::uint8_t>{2, 2, 3}));
  EXPECT_EQ(TextSessionProbe::lines(*s, 1), (std::vector<std::string>{"a", "X", "", "Y", "c"}));
  const std::vector<std::string> tail{"end"};
  // A start equal to the line count, with nothing to remove, is in range and appends.
  ASSERT_TRUE(s->replaceLines(Side::right, 5, 0, tail, std::vector<std::uint8_t>{0}));
  EXPECT_EQ(TextSessionProbe::lines(*s, 1).back(), "end");
  ASSERT_TRUE(s->replaceLines(Side::right, 0, 6, {}, {}));
  // Removing all six lines leaves none, unlike a new session or an empty file, which have one
  // empty line.
  EXPECT_EQ(TextSessionProbe::counts(*s, 1), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_TRUE(s->wrapCounts(Side::right, 0, 10, 1, 4).empty());
}

TEST(TextSessionEdit, ManySmallEditsKeepTheTextIntact) {
  // Enough edits to make the line store merge its edit buffers several times.
  auto s = TextSession::create();
  // The model starts with the one empty line of a new session and then takes the same edits as the
  // side.
  std::vector<std::string> expected{""};
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i);
    // The modulus is one more than the size, so the position may also be the end, where the
    // insertion appends.
    const auto at = static_cast<std::uint32_t>((i * 7) % (expected.size() + 1));
    const std::vector<std::string> one{line};
    ASSERT_TRUE(s->replaceLines(Side::left, at, 0, one, std::vector<std::uint8_t>{1}));
    expected.insert(expected.begin() + at, line);
    if (i % 3 == 0) {
      // A line has just been inserted, so the size is not zero here and the position lies within
      // it.
      const auto drop = static_cast<std::uint32_t>(i % expected.size());
      ASSERT_TRUE(s->replaceLines(Side::left, drop, 1, {}, {}));
      expected.erase(expected.begin() + drop);
    }
  }
  EXPECT_EQ(TextSessionProbe::lines(*s, 0), expected);
  // Bounds the number of owners the line store holds after 200 insertions, which a store that kept
  // one for each edit would exceed.
  EXPECT_LE(TextSessionProbe::impl(*s).sides[0].state.lines->owner_count(), 17u);
}

TEST(TextSessionEdit, PreparedLinesAreTakenInOnlyWhileTheSideIsUnchanged) {
  using Core = tarvel_core::text::Eol;
  const std::vector<std::string_view> two{"X", "Y"};
  const std::vector<std::uint8_t> crlf{2, 2};
  const std::vector<std::string> edited{"1", "X", "Y", "4"};
  // What happens to the side between preparing and taking in, and whether
  // the prepared lines then count.
  struct Row {
    const char* meanwhile;
    std::function<void(TextSession&, TempDir&)> change;
    bool taken;
  };
  const Row rows[] = {
      {"nothing", [](TextSession&, TempDir&) {}, true},
      // An ending changes no line: it stays.
      {"an ending set", [](TextSession& s, TempDir&) { ASSERT_TRUE(s.setEol(Side::left, 3, 3)); },
       true},
      {"an edit",
       [](TextSession& s, TempDir&) {
         ASSERT_TRUE(s.replaceLines(Side::left, 0, 1, std::vector<std::string>{"one"},
                                    std::vector<std::uint8_t>{1}));
       },
       false},
      {"a load",
       [](TextSession& s, TempDir& dir) {
         // The file holds the same four lines as the side, so it is the load itself and not a
         // change of content that makes the prepared lines stale.
         ASSERT_TRUE(s.load(Side::left, dir.file("f.txt", "1\n2\n3\n4"), std::nullopt));
       },
       false},
      {"the sides exchanged", [](TextSession& s, TempDir&) { s.swapSides(); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meanwhile);
    auto s = TextSession::create();
    TempDir dir;
    set_lines(*s, Side::left, {"1", "2", "3", "4"});
    set_lines(*s, Side::right, {"r"});
    auto prepared = s->prepareLines(Side::left, 1, 2, two, crlf, {});
    ASSERT_TRUE(prepared);
    // Preparing changes nothing.
    EXPECT_EQ(TextSessionProbe::lines(*s, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
    row.change(*s, dir);
    // Lines and version are read after the change and before the commit, since the change may move
    // both. What is compared below is the effect of the commit alone.
    const std::vector<std::string> left = TextSessionProbe::lines(*s, 0);
    const std::vector<std::string> right = TextSessionProbe::lines(*s, 1);
    const auto version = TextSessionProbe::impl(*s).sides[0].state.version;
    const Result<bool> taken = s->commitLines(std::move(*prepared));
    // Stale lines are no error: the call succeeds and its value says whether they were taken in.
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, row.taken);
    EXPECT_EQ(TextSessionProbe::lines(*s, 0), row.taken ? edited : left);
    EXPECT_EQ(TextSessionProbe::lines(*s, 1), right);
    // Lines taken in count as one edit, and lines turned away must not raise the version.
    EXPECT_EQ(TextSessionProbe::impl(*s).sides[0].state.version, version + (row.taken ? 1 : 0));
    // Lines and endings are kept in separate lists, which have to stay equal in length.
    EXPECT_EQ(TextSessionProbe::counts(*s, 0).first, TextSessionProbe::counts(*s, 0).second);
    if (row.taken) {
      // The two new lines bring their CRLF. The last line keeps whatever ending it has at the
      // commit, so a Cr set after the preparation is not undone.
      const std::vector<Core>& eols = TextSessionProbe::impl(*s).sides[0].state.eols;
      EXPECT_EQ(eols, (std::vector<Core>{Core::Lf, Core::CrLf, Core::CrLf,
                                         std::string(row.meanwhile) == "an ending set"
                                             ? Core::Cr
                                             : Core::None}));
    }
  }
}

// Lines of a lossy load compare by the bytes behind their replacement
// characters until an edit replaces them or the side is written as it
// stands; the other lines move along with edits above them.
TEST(TextSessionEdit, LossyLinesCompareByTheirBytesUntilReplacedOrWritten) {
  TempDir dir;
  // The byte order mark declares UTF-8, in which 0xFF and 0xFE do not occur, so both are replaced
  // by the same character on loading.
  const std::string marked = "\xEF\xBB\xBF";
  const std::string fffd = "\xEF\xBF\xBD";
  auto s = TextSession::create();
  // Compares the sides as they now stand and gives the number of differing sections. A failed
  // comparison is recorded and counts as 0.
  const auto sections = [&] {
    const auto diff = s->diff(TextRules{});
    EXPECT_TRUE(diff);
    return diff ? diff->stats.sections : 0u;
  };
  ASSERT_TRUE(s->load(Side::left, dir.file("l", marked + "a\nbad:\xFF\n"), std::nullopt));
  ASSERT_TRUE(s->load(Side::right, dir.file("r", marked + "a\nbad:\xFE\n"), std::nullopt));
  // The shown text is equal on both sides, so this one section can only come from the bytes behind
  // it.
  EXPECT_EQ(sections(), 1u);
  // An edit above moves the lossy lines along: still one difference.
  ASSERT_TRUE(s->replaceLines(Side::left, 0, 1, std::vector<std::string>{"a", "b"},
                              std::vector<std::uint8_t>{1, 1}));
  ASSERT_TRUE(s->replaceLines(Side::right, 0, 1, std::vector<std::string>{"a", "b"},
                              std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(sections(), 1u);
  // Typing the replacement character over both: the lines are new text.
  const std::vector<std::string> typed{"bad:" + fffd};
  ASSERT_TRUE(s->replaceLines(Side::left, 2, 1, typed, std::vector<std::uint8_t>{1}));
  // Only the left line is new text so far; the right one still counts by its byte 0xFE.
  EXPECT_EQ(sections(), 1u);
  auto prepared = s->prepareLines(Side::right, 2, 1, std::vector<std::string_view>{typed[0]},
                                  std::vector<std::uint8_t>{1}, {});
  ASSERT_TRUE(prepared);
  // The right side is replaced through the two-step way, which has to drop the old bytes just as
  // replaceLines did on the left.
  ASSERT_TRUE(s->commitLines(std::move(*prepared)));
  EXPECT_EQ(sections(), 0u);

  // Equal bytes are equal; written as it stands, a side holds the
  // replacement character itself, which the other side's bytes are not.
  ASSERT_TRUE(s->load(Side::left, dir.file("l2", marked + "bad:\xFF\n"), std::nullopt));
  ASSERT_TRUE(s->load(Side::right, dir.file("r2", marked + "bad:\xFF\n"), std::nullopt));
  EXPECT_EQ(sections(), 0u);
  s->textWritten(Side::left);
  EXPECT_EQ(sections(), 1u);
  s->textWritten(Side::right);
  EXPECT_EQ(sections(), 0u);
}

TEST(TextSessionEdit, PreparingChecksAsReplacingDoes) {
  auto s = TextSession::create();
  set_lines(*s, Side::left, {"1", "2", "3"});
  const std::vector<std::string_view> two{"a", "b"};
  const auto mismatch = s->prepareLines(Side::left, 0, 1, two, std::vector<std::uint8_t>{1}, {});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), (EngineError{EngineError::Mismatch{2, 1}}));
  const auto bad = s->prepareLines(Side::left, 0, 1, two, std::vector<std::uint8_t>{1, 9}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), invalid("bad line-ending byte"));
  const auto outside = s->prepareLines(Side::left, 2, 2, two, std::vector<std::uint8_t>{1, 1}, {});
  ASSERT_FALSE(outside);
  // The message speaks of replace_lines although prepareLines was called: both report a bad range
  // in the same words. The end is 2 + 2 = 4, past the 3 lines.
  EXPECT_EQ(outside.error(), invalid("replace_lines 2..4 out of bounds (3 lines)"));
  // Nothing prepared is nothing taken in.
  EXPECT_EQ(s->commitLines(TextSession::PreparedLines()), Result<bool>(false));
  EXPECT_EQ(TextSessionProbe::lines(*s, 0), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(TextSessionEdit, SetEolChecks) {
  auto s = TextSession::create();
  set_lines(*s, Side::left, {"1", "2", "3", "4", "5", "6", "7"});
  // Both arguments are wrong, and the error shows that the ending byte is checked before the line.
  EXPECT_EQ(s->setEol(Side::left, 99, 4).error(), invalid("bad line-ending byte"));
  // Lines count from 0, so 7 is the first one outside; the last, 6, is accepted below.
  EXPECT_EQ(s->setEol(Side::left, 7, 1).error(),
            invalid("set_eol line 7 out of bounds (7 lines)"));
  EXPECT_TRUE(s->setEol(Side::left, 6, 2));
  EXPECT_EQ(TextSessionProbe::impl(*s).sides[0].state.eols[6], tarvel_core::text::Eol::CrLf);
}

TEST(TextSessionHighlight, VersionsCacheAndLanguage) {
  auto s = TextSession::create();
  set_lines(*s, Side::left, {"int main() {", "  return 0; // done", "}"});
  EXPECT_FALSE(s->highlight(Side::left)) << "no language yet";
  s->setSyntax(Side::left, "c");
  const auto first = s->highlight(Side::left);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version, 1u);  // one edit so far
  EXPECT_EQ(first->lineCount(), 3u);
  bool comment = false;
  for (const Token& t : first->lineTokens(1).to_vector()) comment |= t.kind == 1;
  EXPECT_TRUE(comment);
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 0), 1u);

  // The same language again keeps the cache; an empty edit still raises the
  // version, so the next request computes afresh for the new version.
  s->setSyntax(Side::left, "c");
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 0), 1u);
  // Nothing is removed and nothing inserted, yet the call counts as an edit.
  ASSERT_TRUE(s->replaceLines(Side::left, 0, 0, {}, {}));
  const auto second = s->highlight(Side::left);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->version, 2u);
  // The text is unchanged, so the tokens computed again must have the same content.
  EXPECT_EQ(second->tokens, first->tokens);
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 0), 2u);

  // A line-ending change keeps version and cache.
  ASSERT_TRUE(s->setEol(Side::left, 0, 2));
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 0), 2u);

  // Another language drops the cache; an unknown one clears the language.
  s->setSyntax(Side::left, "rust");
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 0), std::nullopt);
  s->setSyntax(Side::left, "no-such-language");
  EXPECT_FALSE(s->highlight(Side::left));
}

TEST(TextSessionHighlight, SwapMovesTheCacheWithItsSide) {
  auto s = TextSession::create();
  set_lines(*s, Side::left, {"# heading"});
  set_lines(*s, Side::right, {"plain", "text"});
  s->setSyntax(Side::left, "markdown");
  const auto left = s->highlight(Side::left);
  ASSERT_TRUE(left);
  s->swapSides();
  // The highlights were computed while the text was on the left and are still there under index 1,
  // so the swap does not throw them away.
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 1), left->version);
  EXPECT_EQ(TextSessionProbe::cached_version(*s, 0), std::nullopt);
  EXPECT_EQ(TextSessionProbe::lines(*s, 0), (std::vector<std::string>{"plain", "text"}));
  // Equality covers the version as well, so the version moves along with the lines and the
  // language.
  EXPECT_EQ(s->highlight(Side::right), left);
  // The text now on the left came from the side for which no language was set.
  EXPECT_FALSE(s->highlight(Side::left));
}

TEST(TextSessionWrap, BreaksAndCounts) {
  auto s = TextSession::create();
  const std::string thirty(30, 'x');
  const std::string long_line = std::string(100, 'a');
  set_lines(*s, Side::left, {thirty, long_line, "\tx", thirty, long_line + long_line});

  EXPECT_TRUE(s->wrapBreaks(Side::left, 0, 80, 4).empty());
  // 100 letters at 80 columns take two rows, and the single break is the offset at which the
  // second begins.
  EXPECT_EQ(s->wrapBreaks(Side::left, 1, 80, 4), (std::vector<std::uint32_t>{80}));
  EXPECT_TRUE(s->wrapBreaks(Side::left, 5, 80, 4).empty());

  // Lines that take one row are left out; the TAB line is measured, and at
  // two columns with tab stops of 8 it wraps.
  const Bytes counts = s->wrapCounts(Side::left, 0, 100, 2, 8);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  // An entry is two words, the line and its number of rows, hence steps of 8 bytes.
  for (std::size_t at = 0; at < counts.size(); at += 8) {
    entries.emplace_back(counts.u32(at), counts.u32(at + 4));
  }
  // At two columns all five lines wrap. The request for 100 lines simply ends at the last one.
  ASSERT_EQ(entries.size(), 5u);
  // 100 letters in rows of 2 make 50.
  EXPECT_EQ(entries[1], (std::pair<std::uint32_t, std::uint32_t>{1, 50}));
  EXPECT_EQ(entries[2].first, 2u);
  EXPECT_GE(entries[2].second, 2u);

  const Bytes at80 = s->wrapCounts(Side::left, 1, 4, 80, 4);
  ASSERT_EQ(at80.size(), 16u);
  EXPECT_EQ(at80.u32(0), 1u);
  EXPECT_EQ(at80.u32(4), 2u);
  EXPECT_EQ(at80.u32(8), 4u);
  EXPECT_EQ(at80.u32(12), 3u);
  EXPECT_TRUE(s->wrapCounts(Side::left, 9, 4, 80, 4).empty());
  // Start and count add up to more than 32 bits hold, which must not turn into a range inside the
  // text.
  EXPECT_TRUE(s->wrapCounts(Side::left, 4294967295u, 4294967295u, 80, 4).empty());
}

TEST(TextSessionArguments, ASideOutsideItsCasesIsRefusedWithoutEffect) {
  auto s = TextSession::create();
  const std::vector<std::string> one{"x"};
  // A side that is not one of the cases throws, whereas bad lines or endings come back as an error
  // value.
  EXPECT_THROW((void)s->replaceLines(static_cast<Side>(2), 0, 1, one, std::vector<std::uint8_t>{0}),
               InternalFailure);
  EXPECT_THROW(s->setSyntax(static_cast<Side>(7), "c"), InternalFailure);
  // Both sides are checked, since a wrong index could have reached either of them.
  EXPECT_EQ(TextSessionProbe::lines(*s, 0), std::vector<std::string>{""});
  EXPECT_EQ(TextSessionProbe::lines(*s, 1), std::vector<std::string>{""});
  // The session keeps working afterwards.
  EXPECT_TRUE(s->replaceLines(Side::right, 0, 1, one, std::vector<std::uint8_t>{0}));
}

}  // namespace
}  // namespace tarvel::api
