// The image report over files of several frames or pages and of 16-bit
// channels: every frame and every bit decides the verdict and the counts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/tests/run_trv.h"
#include "engine/image/tests/write_frames.h"

namespace trv {
namespace {

using proc::run_trv;
using proc::RunResult;
using proc::TempDir;
using proc::test_dir;
namespace img = tarvel_core::image::testing;

// Writes small images into a temporary folder, runs trv on a pair of them with --report --image,
// and checks the exit code, the report and the error text. Exit 0 means no difference beyond the
// tolerance, 1 a difference and 2 an input that cannot be read whole. Most tests walk a table of
// cases, so a new situation is usually one more row. The frames below are solid colours, so the
// expected counts follow from width times height: a 40×40 frame that changes counts 1600 pixels.
const img::TestFrame red = img::solid(40, 40, 255, 0, 0);
const img::TestFrame blue = img::solid(40, 40, 0, 0, 255);
const img::TestFrame green = img::solid(40, 40, 0, 128, 0);

TEST(TrvImageReport, AnimationsSayWhichFramesDiffer) {
  const TempDir dir;
  const std::string& d = dir.path();
  img::save(d + "/a1.gif", img::gif_bytes({red, blue}));
  img::save(d + "/a2.gif", img::gif_bytes({red, green}));
  const RunResult r = run_trv({"--report", "--image", "a1.gif", "a2.gif"}, {.cwd = d});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The whole report is compared here, not just its end. The first frames are equal, so no block
  // is printed for them and numbering starts at frame 2. From blue to green the blue channel moves
  // by 255 and the green one by 128, and max_delta takes the larger.
  EXPECT_EQ(r.out,
            "--- a1.gif (gif, 40×40, 2 frames)\n"
            "+++ a2.gif (gif, 40×40, 2 frames)\n"
            "@@ frame 2: different=1600 left_only=0 right_only=0 regions=1 @@\n"
            "@@ region 1: x=0 y=0 40×40, 1600 pixels @@\n"
            "# frames left=2 right=2 differing=1 (2)\n"
            "# different=1600 left_only=0 right_only=0 regions=1 max_delta=255 tolerance=0\n");
}

TEST(TrvImageReport, FramesAndDepthCases) {
  const TempDir dir;
  const std::string& d = dir.path();
  // 0x03E8 is 1000. The second frame has red at 1001, which has the same high byte, so a
  // comparison that first cut channels to 8 bits would miss it. The third has green at 1600.
  const img::TestFrame deep = img::solid16(4, 4, 0x03E8, 0x03E8, 0x03E8);
  const img::TestFrame deep_1 = img::solid16(4, 4, 0x03E9, 0x03E8, 0x03E8);
  const img::TestFrame deep_600 = img::solid16(4, 4, 0x03E8, 0x03E8 + 600, 0x03E8);
  img::save(d + "/rb.gif", img::gif_bytes({red, blue}));
  img::save(d + "/rg.gif", img::gif_bytes({red, green}));
  img::save(d + "/rbg.gif", img::gif_bytes({red, blue, green}));
  img::save(d + "/r.gif", img::gif_bytes({red}));
  img::write_tiff(d + "/rb.tiff", {red, blue});
  img::write_tiff(d + "/rg.tiff", {red, green});
  img::save(d + "/rb.webp", img::webp_bytes({red, blue}));
  img::save(d + "/rg.webp", img::webp_bytes({red, green}));
  img::save(d + "/d.png", img::png16_bytes(deep));
  img::save(d + "/d1.png", img::png16_bytes(deep_1));
  img::save(d + "/d600.png", img::png16_bytes(deep_600));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string frames;   // the frames line, empty when none is printed
    std::string summary;  // the last line
  };
  // A frame without a partner counts all its pixels as left_only or right_only and adds nothing to
  // max_delta: r.gif against rbg.gif gives 2 × 1600 = 3200 right_only and max_delta=0. For the
  // 16-bit pairs one step of tolerance is worth 257, so a gap of 600 exceeds 2 × 257 = 514 but not
  // 3 × 257 = 771. It is shown as 3, rounded up from 2.33. max_delta still reports a gap that the
  // tolerance forgives.
  const Case cases[] = {
      {{"rb.gif", "rb.gif"},
       0,
       "# frames left=2 right=2 differing=0\n",
       "# different=0 left_only=0 right_only=0 regions=0 max_delta=0 tolerance=0\n"},
      {{"rb.gif", "rg.gif"},
       1,
       "# frames left=2 right=2 differing=1 (2)\n",
       "# different=1600 left_only=0 right_only=0 regions=1 max_delta=255 tolerance=0\n"},
      {{"rbg.gif", "rb.gif"},
       1,
       "# frames left=3 right=2 differing=1 (3)\n",
       "# different=0 left_only=1600 right_only=0 regions=1 max_delta=0 tolerance=0\n"},
      {{"r.gif", "rbg.gif"},
       1,
       "# frames left=1 right=3 differing=2 (2-3)\n",
       "# different=0 left_only=0 right_only=3200 regions=2 max_delta=0 tolerance=0\n"},
      {{"rb.tiff", "rg.tiff"},
       1,
       "# frames left=2 right=2 differing=1 (2)\n",
       "# different=1600 left_only=0 right_only=0 regions=1 max_delta=255 tolerance=0\n"},
      {{"rb.webp", "rg.webp"},
       1,
       "# frames left=2 right=2 differing=1 (2)\n",
       "# different=1600 left_only=0 right_only=0 regions=1 max_delta=255 tolerance=0\n"},
      // 16-bit channels: 1/65535 apart is a difference shown as 1, within
      // a tolerance of 1 (257 at 16 bits) it is not; 600 apart is 3.
      {{"d.png", "d1.png"},
       1,
       "",
       "# different=16 left_only=0 right_only=0 regions=1 max_delta=1 tolerance=0\n"},
      {{"--tolerance", "1", "d.png", "d1.png"},
       0,
       "",
       "# different=0 left_only=0 right_only=0 regions=0 max_delta=1 tolerance=1\n"},
      {{"--tolerance", "2", "d.png", "d600.png"},
       1,
       "",
       "# different=16 left_only=0 right_only=0 regions=1 max_delta=3 tolerance=2\n"},
      {{"--tolerance", "3", "d.png", "d600.png"},
       0,
       "",
       "# different=0 left_only=0 right_only=0 regions=0 max_delta=3 tolerance=3\n"},
      {{"d.png", "d.png"},
       0,
       "",
       "# different=0 left_only=0 right_only=0 regions=0 max_delta=0 tolerance=0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--report", "--image"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_trv(args, {.cwd = d});
    // The file names are the last two arguments in each row, whatever options stand before them.
    const std::string where = c.args[c.args.size() - 2] + " " + c.args.back();
    EXPECT_EQ(r.exit_code, c.exit_code) << where << "\n" << r.out << r.err;
    // Joining the two strings also checks that the frames line comes directly before the summary.
    EXPECT_TRUE(r.out.ends_with(c.frames + c.summary)) << where << "\n" << r.out;
    // An empty string would match any ending, so the absence of a frames line needs a check of its
    // own. It searches the whole report, so a file name in such a row must not contain "frame".
    if (c.frames.empty()) {
      EXPECT_EQ(r.out.find("frame"), std::string::npos) << where << "\n" << r.out;
    }
  }
}

// Returns a copy of the first `keep` bytes. `keep` must not exceed the size, or the range runs
// past the end of the vector.
std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& bytes, std::size_t keep) {
  return {bytes.begin(), bytes.begin() + static_cast<long>(keep)};
}

// Follows "trv: " and the file name. It ends in the line break, so the error output can be
// compared as a whole, which also shows that nothing else was written.
const std::string kDamaged = ": damaged image (cut short or corrupt)\n";

// A GIF whose data ends inside any of its blocks is damaged and said to be;
// one cut right after a whole frame, or lacking only its trailer, is read
// as far as it goes, and a frame it lacks counts as one-sided.
TEST(TrvImageReport, AGifCutShortIsDamaged) {
  const TempDir dir;
  const std::string& d = dir.path();
  const img::TestFrame r = img::solid(40, 30, 255, 0, 0);
  const img::TestFrame b = img::solid(40, 30, 0, 0, 255);
  const img::TestFrame g = img::solid(40, 30, 0, 128, 0);
  const std::vector<std::uint8_t> whole = img::gif_bytes({r, b, g});
  // The block offsets are taken from the encoded bytes, so the cuts below land in the intended
  // block even if the encoder's output changes length.
  const img::GifBlocks blocks = img::gif_blocks(whole);
  img::save(d + "/whole.gif", whole);

  struct Case {
    const char* where;
    std::size_t keep;
    int exit_code;
    std::string tail;  // the report's last lines, or the message
  };
  const std::string same =
      "# frames left=3 right=3 differing=0\n"
      "# different=0 left_only=0 right_only=0 regions=0 max_delta=0 "
      "tolerance=0\n";
  // A GIF opens with 13 bytes of signature and screen description, so 10 falls inside them and 13
  // + 100 inside the colour table after them. The offsets count frames from 0: frame_end[1] keeps
  // two whole frames, and the missing third appears as 40 × 30 = 1200 right_only pixels. A file
  // that ends before its first frame is damaged, not an animation of no frames.
  const Case cases[] = {
      {"in the header", 10, 2, kDamaged},
      {"in the palette", 13 + 100, 2, kDamaged},
      {"before the first frame", blocks.header_end, 2, kDamaged},
      {"between frames", blocks.frame_end[1], 1,
       "# frames left=2 right=3 differing=1 (3)\n"
       "# different=0 left_only=0 right_only=1200 regions=1 max_delta=0 tolerance=0\n"},
      {"in a frame's control block", blocks.frame_start[2] + 3, 2, kDamaged},
      {"in a frame's description", blocks.description[2] + 5, 2, kDamaged},
      {"in a frame's data", whole.size() - 20, 2, kDamaged},
      {"only the trailer", whole.size() - 1, 0, same},
      {"nowhere", whole.size(), 0, same},
  };
  for (const Case& c : cases) {
    img::save(d + "/c.gif", cut(whole, c.keep));
    const RunResult res = run_trv({"--report", "--image", "c.gif", "whole.gif"}, {.cwd = d});
    EXPECT_EQ(res.exit_code, c.exit_code) << c.where << "\n" << res.out << res.err;
    // A damaged input yields the message alone: no part of a report may reach the output before
    // the damage is found.
    if (c.exit_code == 2) {
      EXPECT_EQ(res.err, "trv: c.gif" + c.tail) << c.where;
      EXPECT_EQ(res.out, "") << c.where;
    } else {
      EXPECT_TRUE(res.out.ends_with(c.tail)) << c.where << "\n" << res.out;
      EXPECT_EQ(res.err, "") << c.where;
    }
  }

  // Two animations that differ in one pixel of their third frame, each cut
  // 20 bytes short as by an interrupted download; and one cut at 90 %
  // against itself cut at 99 %. The left file is named first.
  img::save(d + "/ca.gif", cut(whole, whole.size() - 20));
  const std::vector<std::uint8_t> other = img::gif_bytes({r, b, img::with_pixel(g, 5, 5, 9, 9, 9)});
  img::save(d + "/cb.gif", cut(other, other.size() - 20));
  // Multiplying before dividing keeps the integer arithmetic from rounding the share down to 0.
  img::save(d + "/c90.gif", cut(whole, whole.size() * 90 / 100));
  img::save(d + "/c99.gif", cut(whole, whole.size() * 99 / 100));
  // The first pair runs in both orders, which shows that the name in the message follows the
  // position on the command line and not the content.
  for (const auto& [left, right] :
       {std::pair{"ca.gif", "cb.gif"}, std::pair{"cb.gif", "ca.gif"},
        std::pair{"c90.gif", "c99.gif"}, std::pair{"whole.gif", "c99.gif"}}) {
    const RunResult res = run_trv({"--report", "--image", left, right}, {.cwd = d});
    EXPECT_EQ(res.exit_code, 2) << left << " " << right << "\n" << res.out;
    // whole.gif is intact, so in that pair the right file must be named. The conversion to
    // std::string makes this a comparison of text; two char pointers would be compared by address.
    const std::string damaged = std::string(left) == "whole.gif" ? right : left;
    EXPECT_EQ(res.err, "trv: " + damaged + kDamaged);
  }
}

// Every format the report reads says the same of a file cut short.
TEST(TrvImageReport, EveryFormatCutShortIsDamaged) {
  const TempDir dir;
  const std::string& d = dir.path();
  const img::TestFrame r = img::solid(20, 10, 255, 0, 0);
  const std::string data = test_dir() + "/../../engine/image/tests/data/";
  // write_tiff writes to a path instead of returning bytes, so the table below reads the file
  // back.
  img::write_tiff(d + "/t.tiff", {r, r});
  std::string ppm = "P6\n20 10\n255\n";
  // The length 3 is needed because the pixel contains zero bytes, at which a plain C string would
  // end. 200 pixels fill the 20×10 picture.
  for (int i = 0; i < 200; ++i) ppm += std::string("\xff\x00\x00", 3);
  const std::pair<std::string, std::vector<std::uint8_t>> files[] = {
      {"png", img::png8_bytes(r)},
      {"jpg", img::read_bytes(data + "a8.jpg")},
      {"gif", img::gif_bytes({r})},
      {"webp", img::webp_bytes({r, img::solid(20, 10, 0, 0, 255)})},
      {"tiff", img::read_bytes(d + "/t.tiff")},
      {"bmp", img::read_bytes(data + "a-24.bmp")},
      {"ico", img::ico_bytes({{r}})},
      {"ppm", {ppm.begin(), ppm.end()}},
  };
  for (const auto& [ext, bytes] : files) {
    const std::string name = "cut." + ext;
    // Two thirds leaves the PPM its 13-byte header and 395 of its 600 pixel bytes, so the size is
    // readable but the pixels run out.
    img::save(d + "/" + name, cut(bytes, bytes.size() * 2 / 3));
    // The same file stands on both sides: equal bytes must not pass as equal pictures when they
    // cannot be decoded, and the message appears once.
    const RunResult res = run_trv({"--report", "--image", name, name}, {.cwd = d});
    EXPECT_EQ(res.exit_code, 2) << name << "\n" << res.out;
    EXPECT_EQ(res.err, "trv: " + name + kDamaged);
  }
}

// Every picture of an icon is compared with the other icon's of the same
// size and depth; one the other lacks is one-sided.
TEST(TrvImageReport, IconsCompareEveryPicture) {
  const TempDir dir;
  const std::string& d = dir.path();
  const img::TestFrame big = img::solid(48, 48, 10, 20, 30);
  const img::TestFrame small = img::solid(16, 16, 200, 100, 50);
  const img::TestFrame dot = img::with_pixel(small, 3, 4, 0, 0, 0);
  const img::TestFrame mid = img::solid(32, 32, 5, 5, 5);

  // Pictures of 48 × 48 and 16 × 16, one pixel apart in the small one.
  img::save(d + "/a.ico", img::ico_bytes({{big}, {small}}));
  img::save(d + "/b.ico", img::ico_bytes({{big}, {dot}}));
  const RunResult ab = run_trv({"--report", "--image", "a.ico", "b.ico"}, {.cwd = d});
  EXPECT_EQ(ab.exit_code, 1) << ab.err;
  // The line for a frame of an icon also gives its size and depth. The changed pixel goes from
  // 200, 100, 50 to black, so max_delta is 200.
  EXPECT_EQ(ab.out,
            "--- a.ico (ico, 48×48, 2 frames)\n"
            "+++ b.ico (ico, 48×48, 2 frames)\n"
            "@@ frame 2 (16×16, 32-bit): different=1 left_only=0 right_only=0 regions=1 @@\n"
            "@@ region 1: x=3 y=4 1×1, 1 pixel @@\n"
            "# frames left=2 right=2 differing=1 (2)\n"
            "# different=1 left_only=0 right_only=0 regions=1 max_delta=200 tolerance=0\n");

  struct Case {
    const char* what;
    std::vector<img::IconPicture> left;
    std::vector<img::IconPicture> right;
    int exit_code;
    std::string tail;
  };
  // Pictures pair up by size and depth, not by position, so a changed order still gives exit 0.
  // The 24-bit and 32-bit small pictures do not pair: each is one-sided with 16 × 16 = 256 pixels,
  // and the numbering reaches 3 though each file holds two. A picture given without a depth counts
  // as 32-bit. In the row where only the largest differs, 10, 20, 30 becomes 1, 1, 1, and the
  // widest gap is 29.
  const Case cases[] = {
      {"the same pictures in another order",
       {{small}, {big, 32, true}},
       {{big}, {small}},
       0,
       "# frames left=2 right=2 differing=0\n"
       "# different=0 left_only=0 right_only=0 regions=0 max_delta=0 tolerance=0\n"},
      {"a size the right one lacks",
       {{big}, {mid}, {small}},
       {{big}, {small}},
       1,
       "@@ frame 2 (32×32, 32-bit): different=0 left_only=1024 right_only=0 regions=1 @@\n"
       "@@ region 1: x=0 y=0 32×32, 1024 pixels @@\n"
       "# frames left=3 right=2 differing=1 (2)\n"
       "# different=0 left_only=1024 right_only=0 regions=1 max_delta=0 tolerance=0\n"},
      {"the small one at another depth",
       {{big}, {small, 24}},
       {{big}, {small}},
       1,
       "# frames left=2 right=2 differing=2 (2-3)\n"
       "# different=0 left_only=256 right_only=256 regions=2 max_delta=0 tolerance=0\n"},
      {"only the largest differs",
       {{img::with_pixel(big, 40, 40, 1, 1, 1)}, {small}},
       {{big}, {small}},
       1,
       "# frames left=2 right=2 differing=1 (1)\n"
       "# different=1 left_only=0 right_only=0 regions=1 max_delta=29 tolerance=0\n"},
      {"one picture each, alike",
       {{small}},
       {{small, 32, true}},
       0,
       "# different=0 left_only=0 right_only=0 regions=0 max_delta=0 tolerance=0\n"},
  };
  for (const Case& c : cases) {
    img::save(d + "/l.ico", img::ico_bytes(c.left));
    img::save(d + "/r.ico", img::ico_bytes(c.right));
    const RunResult res = run_trv({"--report", "--image", "l.ico", "r.ico"}, {.cwd = d});
    EXPECT_EQ(res.exit_code, c.exit_code) << c.what << "\n" << res.out << res.err;
    EXPECT_TRUE(res.out.ends_with(c.tail)) << c.what << "\n" << res.out;
  }
}

// Portable pixmaps are named by the member of the family they are.
TEST(TrvImageReport, PortableMapsAreNamedByWhatTheyAre) {
  const TempDir dir;
  const std::string& d = dir.path();
  // The lengths are those of header plus pixel data, so they must change with the text. In the P4
  // entry the single pixel is the top bit of a byte, 0x80.
  const std::pair<std::string, std::string> files[] = {
      {"a.ppm", std::string("P6\n1 1\n255\n\x01\x02\x03", 14)},
      {"a.pgm", std::string("P5\n1 1\n255\n\x01", 12)},
      {"a.pbm", std::string("P4\n1 1\n\x80", 8)},
      {"a.pam", std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", 47)},
      // Named by its bytes whatever its name says.
      {"b.pnm", "P3\n1 1\n255\n1 2 3\n"},
  };
  for (const auto& [name, bytes] : files) {
    dir.file(name, bytes);
    const RunResult res = run_trv({"--report", "--image", name, name}, {.cwd = d});
    EXPECT_EQ(res.exit_code, 0) << name << res.err;
    // The names are one letter and a dot before the extension, so substr(2) yields the expected
    // format. b.pnm is the exception: its P3 header makes it a ppm.
    const std::string format = name == "b.pnm" ? "ppm" : name.substr(2);
    EXPECT_TRUE(res.out.starts_with("--- " + name + " (" + format + ", 1×1)\n")) << res.out;
  }
}

}  // namespace
}  // namespace trv
