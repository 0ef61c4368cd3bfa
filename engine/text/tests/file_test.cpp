#include "engine/text/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/read_whole.h"
#include "engine/tests/peak_memory.h"

namespace tarvel_core::text::file {
namespace {

namespace fs = std::filesystem;
using encoding::Encoding;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvel-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Readable by the unprivileged child of the permission test.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

struct LoadCase {
  const char* name;
  std::string bytes;
  std::optional<std::string_view> forced;
  std::vector<std::string> lines;
  std::vector<Eol> eols;
  Encoding encoding;
  bool hasBom = false, isBinary = false, lossy = false;
};

TEST_F(TextFileTest, LoadsAndSplits) {
  const LoadCase cases[] = {
      {"empty file", "", {}, {}, {}, Encoding::Utf8},
      {"only a line feed", "\n", {}, {""}, {Eol::Lf}, Encoding::Utf8},
      {"CR then CRLF", "a\r\r\n", {}, {"a", ""}, {Eol::Cr, Eol::CrLf}, Encoding::Utf8},
      {"UTF-8 mark and invalid rest", "\xEF\xBB\xBFx\xFFy\n", {}, {"x\xEF\xBF\xBDy"}, {Eol::Lf},
       Encoding::Utf8, true, false, true},
      {"UTF-16LE with CRLF", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), {}, {"a", "b"},
       {Eol::CrLf, Eol::None}, Encoding::Utf16Le, true},
      {"binary", std::string("\x7F" "ELF\0\0\0", 7), {}, {}, {}, Encoding::Utf8, false, true},
      {"forced windows-1252 keeps the UTF-8 mark", "\xEF\xBB\xBFok", "cp1252",
       {"\xC3\xAF\xC2\xBB\xC2\xBFok"}, {Eol::None}, Encoding::Windows1252},
      {"forced encoding on NUL content is text", std::string("a\0b", 3), " UTF-16BE ",
       {"\xE6\x84\x80\xEF\xBF\xBD"}, {Eol::None}, Encoding::Utf16Be, false, false, true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("f", c.bytes);
    auto loaded = load_text(path, c.forced);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_EQ(loaded->lines.to_strings(), c.lines);
    EXPECT_EQ(loaded->eols, c.eols);
    EXPECT_EQ(loaded->encoding, c.encoding);
    EXPECT_EQ(loaded->hasBom, c.hasBom);
    EXPECT_EQ(loaded->isBinary, c.isBinary);
    EXPECT_EQ(loaded->lossy, c.lossy);
    EXPECT_FALSE(loaded->irreversible);
    EXPECT_EQ(loaded->stamp, *stamp(path));
    EXPECT_EQ(loaded->stamp.size, c.bytes.size());
  }
}

TEST_F(TextFileTest, LoadingEqualsDecodingThenSplitting) {
  // Loading checks UTF-8 while splitting; whatever it concludes must be what
  // decoding the whole file and splitting the text gives. Long enough for
  // the block path, with marks, forced encodings and malformed bytes late.
  std::string body;
  for (int i = 0; i < 40; ++i) body += "line \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\r\n";
  const std::string marked = "\xEF\xBB\xBF" + body;
  const std::string bad_late = body + "caf\xE9\n";
  const std::string bad_marked = marked + "\xED\xA0\x80 end";
  const std::string latin = std::string(200, 'a') + "\xE9t\xE9\r";
  const std::optional<std::string_view> none;
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {body, none},       {marked, none},       {bad_late, none},   {bad_marked, none},
      {latin, none},      {body, "utf-8"},      {marked, "utf8"},   {bad_late, "utf-8"},
      {bad_marked, "utf-8"}, {marked, "windows-1252"}, {"\xEF\xBB\xBF", none},
      {"\xEF\xBB\xBF\xC3", none},
  };
  int n = 0;
  for (const auto& [bytes, forced] : cases) {
    SCOPED_TRACE(n);
    const std::string path = write("case" + std::to_string(n++), bytes);
    auto loaded = load_text(path, forced);
    ASSERT_TRUE(loaded.has_value());
    std::optional<Encoding> forced_encoding;
    if (forced) forced_encoding = *encoding::lookup(*forced);
    auto decoded = encoding::decode(bytes, forced_encoding);
    ASSERT_TRUE(decoded.has_value());
    const auto split = lines::split_lines(decoded->text);
    EXPECT_EQ(loaded->lines, split.lines);
    EXPECT_EQ(loaded->eols, split.eols);
    EXPECT_EQ(loaded->encoding, decoded->encoding);
    EXPECT_EQ(loaded->hasBom, decoded->hasBom);
    EXPECT_EQ(loaded->lossy, decoded->lossy);
    EXPECT_EQ(loaded->irreversible, decoded->irreversible);
  }
}

TEST_F(TextFileTest, ForcedLegacyEncodingReportsIrreversible) {
  // NEC row 13 (87 90) and JIS (81 E0) both decode to U+2252.
  std::string sjis;
  for (int i = 0; i < 200; ++i) sjis += "\x82\xA0\x82\xA2\x82\xA4\x93\xFA\x96\x7B\x8C\xEA\n";
  const std::string path = write("sjis.txt", sjis + "\x87\x90\n");
  auto loaded = load_text(path, "shift_jis");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->encoding, Encoding::ShiftJis);
  EXPECT_TRUE(loaded->irreversible);
  EXPECT_FALSE(loaded->lossy);
  EXPECT_EQ(loaded->lines.size(), 201u);
  EXPECT_EQ(loaded->lines[0], "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  EXPECT_EQ(loaded->lines[200], "\xE2\x89\x92");
}

// The lines a lossy decoding replaced something in carry a digest of their
// own bytes, so two files that decode alike are told apart where their bytes
// differ, and only there.
TEST_F(TextFileTest, LinesDecodedWithReplacementsCarryTheirBytes) {
  const std::string le_text("a\0\n\0", 4);
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    std::optional<std::string_view> forced;
    std::vector<std::uint32_t> lossy;  // the lines of `a` listed
    bool same_bytes;                   // the listed lines of both stand for equal bytes
  };
  const Case cases[] = {
      {"UTF-8, invalid bytes that differ", "ok\nbad:\xFF\nok\n", "ok\nbad:\xFE\nok\n", "utf-8",
       {1}, false},
      {"UTF-8, sequences cut short", "ok\nbad:\xE4\xB8\n", "ok\nbad:\xE4\n", "utf-8", {1}, false},
      {"UTF-8, equal bytes behind a mark or none", "\xEF\xBB\xBF" "ok\nbad:\xFF\n",
       "ok\nbad:\xFF\n", "utf-8", {1}, true},
      {"UTF-16LE, odd last bytes", "\xFF\xFE" + le_text + "X", "\xFF\xFE" + le_text + "Y", {},
       {1}, false},
      {"UTF-16BE, odd last bytes on a line", std::string("\xFE\xFF\0a", 4) + "X",
       std::string("\xFE\xFF\0a", 4) + "Y", {}, {0}, false},
      {"windows-1253, unmapped bytes", "x\n\xD2\nx\n", "x\n\xFF\nx\n", "windows-1253", {1}, false},
      {"GBK, invalid lead bytes", "\xD6\xD0\n\xFF\n", "\xD6\xD0\n\xFE\n", "gbk", {1}, false},
      // A line feed inside a JIS X 0208 run is no break: the lines of the
      // bytes and the text do not match, and the whole file tells them apart.
      {"ISO-2022-JP, lines that do not match", "\x1B$B\n\x1B(Bok\nx\n", "\x1B$B\n\x1B(Bok\ny\n",
       "iso-2022-jp", {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = load_text(write("a", c.a), c.forced);
    auto b = load_text(write("b", c.b), c.forced);
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_TRUE(a->lossy && b->lossy);
    std::vector<std::uint32_t> listed;
    for (const LossyLines::Entry& entry : a->lossyLines.entries()) listed.push_back(entry.line);
    EXPECT_EQ(listed, c.lossy);
    EXPECT_EQ(a->lossyLines.entries().size(), b->lossyLines.entries().size());
    for (const std::uint32_t line : c.lossy) {
      ASSERT_NE(b->lossyLines.find(line), nullptr);
      EXPECT_EQ(*a->lossyLines.find(line) == *b->lossyLines.find(line), c.same_bytes);
    }
  }
  // A text decoded without loss lists nothing.
  auto plain = load_text(write("plain", "ok\n\xEF\xBF\xBD\n"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->lossyLines.empty());
}

TEST(LossyLines, EditsDropTheReplacedLinesAndMoveTheRest) {
  const LossyLines::Digest d{1};
  LossyLines lines({{2, d}, {5, d}, {9, d}});
  lines.replace(4, 2, 3);  // lines 4 and 5 become three new lines
  EXPECT_NE(lines.find(2), nullptr);
  EXPECT_EQ(lines.find(5), nullptr);
  EXPECT_EQ(lines.find(9), nullptr);
  EXPECT_NE(lines.find(10), nullptr);
  EXPECT_EQ(lines.entries().size(), 2u);
  lines.replace(0, 11, 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(TextFileTest, Failures) {
  const std::string missing = (dir_ / "missing.txt").string();
  auto r = load_text(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::Io);
  EXPECT_TRUE(r.error().is_not_found());
  EXPECT_EQ(r.error().to_string(), missing + ": No such file or directory (os error 2)");

  // A name that is no label fails before the file is looked at.
  r = load_text(missing, "utf-7");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::UnknownEncoding);
  EXPECT_EQ(r.error().to_string(), "unknown encoding: utf-7");

  r = load_text(dir_.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::Io);
  EXPECT_EQ(r.error().os_code, EISDIR);
  EXPECT_EQ(r.error().to_string(), dir_.string() + ": Is a directory (os error 21)");

  auto b = is_binary_file(missing);
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(b.error().is_not_found());
  EXPECT_EQ(is_binary_file(dir_.string()).error().os_code, EISDIR);
}

TEST_F(TextFileTest, PairLoadsEachSideAsAlone) {
  // Large pairs load on two threads, small ones in turn; each side must come
  // out as load_text makes it, failures included and kept to their side.
  std::string big_utf8;
  std::string big_legacy;
  for (int i = 0; big_utf8.size() < kParallelLoadBytes + 10; ++i) {
    big_utf8 += "line " + std::to_string(i) + " caf\xC3\xA9\r\n";
    big_legacy += "ligne " + std::to_string(i) + " caf\xE9\n";
  }
  const std::string a = write("a.txt", big_utf8);
  const std::string b = write("b.txt", big_legacy);
  const std::string small = write("small.txt", "x\ny");
  const std::string missing = (dir_ / "missing.txt").string();
  const auto same = [](const Result<TextFile>& got, const Result<TextFile>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().to_string(), want.error().to_string());
      return;
    }
    EXPECT_TRUE(std::equal(got->lines.begin(), got->lines.end(), want->lines.begin(),
                           want->lines.end()));
    EXPECT_EQ(got->eols, want->eols);
    EXPECT_EQ(got->encoding, want->encoding);
    EXPECT_EQ(got->lossy, want->lossy);
  };
  const std::pair<std::string, std::string> pairs[] = {
      {a, b}, {b, a}, {a, small}, {small, small}, {missing, a}, {a, missing}, {a, dir_.string()}};
  for (const auto& [left, right] : pairs) {
    SCOPED_TRACE(left + " | " + right);
    const LoadedPair got = load_text_pair(left, right);
    same(got.left, load_text(left));
    same(got.right, load_text(right));
  }
  // The legacy side went through detection and decoding.
  EXPECT_NE(load_text_pair(a, b).right->encoding, Encoding::Utf8);
}

TEST_F(TextFileTest, SizeLimit) {
  // A sparse file one byte over the limit is refused from its size alone.
  const std::string over = (dir_ / "over").string();
  {
    const int fd = ::open(over.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxFileSize + 1)), 0);
    ::close(fd);
  }
  auto r = read_capped(over);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::TooLarge);
  EXPECT_EQ(r.error().to_string(), "file too large: 536870913 bytes (limit 536870912)");
  EXPECT_EQ(load_text(over).error().kind, ErrorCase::TooLarge);

  // A device that reports size 0 and never ends is cut one byte past the limit.
  r = read_capped("/dev/zero");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCase::TooLarge);
  EXPECT_EQ(r.error().limit, 536870912u);
  EXPECT_EQ(r.error().to_string(), "file too large: 536870913 bytes (limit 536870912)");
}

// An input without end is read in chunks into memory that grows with what
// arrives, never by doubling: at its peak the limit, one chunk and the first
// guess, plus the eighth a sanitizer keeps as its shadow.
TEST_F(TextFileTest, AnEndlessInputTakesNoMoreMemoryThanTheLimit) {
  constexpr std::uint64_t kAllowed =
      kMaxFileSize + kMaxFileSize / 8 + kWholeReadChunk + (std::uint64_t{2} << 20);
  for (const bool room_to_grow : {false, true}) {
    SCOPED_TRACE(room_to_grow);
    std::optional<Result<FileContent>> read;
    const auto growth =
        testing::peak_growth([&] { read = read_capped("/dev/zero", room_to_grow); });
    ASSERT_TRUE(growth) << "the peak of resident memory cannot be reset";
    ASSERT_TRUE(read && !read->has_value());
    EXPECT_EQ(read->error(), EngineError::too_large(kMaxFileSize + 1, kMaxFileSize));
    EXPECT_LE(*growth, kAllowed) << *growth / (1 << 20) << " MiB";
  }
}

TEST_F(TextFileTest, FileOfExactlyTheLimitIsRead) {
  const std::string exact = (dir_ / "exact").string();
  {
    const int fd = ::open(exact.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxFileSize)), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(kMaxFileSize - 3)), 3);
    ::close(fd);
  }
  auto r = read_capped(exact);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->bytes.size(), kMaxFileSize);
  EXPECT_EQ(r->bytes.substr(kMaxFileSize - 3), "end");
  EXPECT_EQ(r->stamp.size, kMaxFileSize);
}

// Writes `bytes` into a pipe's write end on a thread of its own, then closes
// that end; `bytes` must outlive the thread.
std::thread feed_pipe(int write_end, const std::string& bytes) {
  return std::thread([write_end, &bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(write_end, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(write_end);
  });
}

TEST_F(TextFileTest, PipesAreReadToTheirEnd) {
  // As a shell's process substitution hands them over: /dev/fd/N of a pipe,
  // whose reported size (0) says nothing about its length.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  std::thread writer = feed_pipe(fds[1], expected);
  auto loaded = load_text("/dev/fd/" + std::to_string(fds[0]));
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->lines.size(), 20000u);
  EXPECT_EQ(loaded->lines[19999], "line 19999");
  EXPECT_EQ(loaded->eols.back(), Eol::CrLf);
}

// Past its first guess, the reader's buffer has room for the whole limit;
// the part a pipe never fills must cost address space only, not memory.
TEST_F(TextFileTest, APipeLongerThanItsFirstGuessLeavesTheUnusedBufferUntouched) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Just over 4 MiB: most of the buffer is never used.
  const std::string sent((std::size_t{4} << 20) + 1, 'p');
  std::thread writer = feed_pipe(fds[1], sent);
  auto read = read_capped("/dev/fd/" + std::to_string(fds[0]));
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->bytes, sent);

  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto end_of_content = reinterpret_cast<std::uintptr_t>(read->bytes.data() + read->bytes.size());
  const auto end_of_buffer = reinterpret_cast<std::uintptr_t>(read->bytes.data() + read->bytes.capacity());
  const std::uintptr_t first = (end_of_content + page - 1) & ~(page - 1);
  const std::uintptr_t last = end_of_buffer & ~(page - 1);
  ASSERT_GT(last, first + (std::size_t{2} << 20)) << "the buffer grew past the content";
  std::vector<unsigned char> resident((last - first) / page);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
  const auto touched = static_cast<std::size_t>(
      std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
  // A huge page around the content's end may bring in up to 2 MiB of it.
  EXPECT_LE(touched * page, std::size_t{2} << 20) << touched << " of " << resident.size() << " pages";
}

TEST_F(TextFileTest, BinaryTestReadsOnlyTheHead) {
  std::string late(encoding::kProbeSize, 'a');
  late += '\0';
  EXPECT_EQ(is_binary_file(write("late", late)), false);
  std::string early = late;
  early[100] = '\0';
  EXPECT_EQ(is_binary_file(write("early", early)), true);
  EXPECT_EQ(is_binary_file(write("empty", "")), false);
  EXPECT_EQ(is_binary_file(write("utf16", std::string("\xFF\xFE" "a\0", 4))), false);
}

// Tests run as root, who may read anything: the check runs in a child that
// gives up root first and reports through its exit code.
TEST_F(TextFileTest, PermissionDeniedIsIo) {
  const std::string path = write("secret", "text\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (::geteuid() == 0) ::_exit(11);
    auto r = load_text(path);
    if (r.has_value()) ::_exit(12);
    if (r.error().kind != ErrorCase::Io || !r.error().is_permission_denied()) ::_exit(13);
    if (r.error().path != path) ::_exit(14);
    auto b = is_binary_file(path);
    if (b.has_value() || !b.error().is_permission_denied()) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "child failed at step " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace tarvel_core::text::file
