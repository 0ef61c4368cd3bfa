// The image report over files of several frames or pages and of 16-bit
// channels: every frame and every bit decides the verdict and the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/run_trv.h"
#include "engine/image/tests/write_frames.h"

namespace trv {
namespace {

using proc::run_trv;
using proc::RunResult;
using proc::TempDir;
namespace img = tarvel_core::image::testing;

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
    const std::string where = c.args[c.args.size() - 2] + " " + c.args.back();
    EXPECT_EQ(r.exit_code, c.exit_code) << where << "\n" << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.frames + c.summary)) << where << "\n" << r.out;
    if (c.frames.empty()) {
      EXPECT_EQ(r.out.find("frame"), std::string::npos) << where << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace trv
