// What trv loads: nothing but what the report at hand needs. The dynamic
// loader's own trace (LD_DEBUG=libs, on standard error) tells which shared
// libraries a run brought in.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/run_trv.h"
#include "engine/text/diff.h"
#include "engine/text/file.h"

namespace trv {
namespace {

using proc::run_trv;
using proc::RunOptions;
using proc::RunResult;
using proc::TempDir;

// The libraries a run loaded, as the loader names them ("calling init: X").
std::vector<std::string> loaded(const RunResult& r) {
  std::vector<std::string> libs;
  std::size_t at = 0;
  while ((at = r.err.find("calling init: ", at)) != std::string::npos) {
    at += 14;
    libs.push_back(r.err.substr(at, r.err.find('\n', at) - at));
  }
  return libs;
}

bool loads(const RunResult& r, std::string_view name) {
  for (const std::string& lib : loaded(r)) {
    if (lib.find(name) != std::string::npos) return true;
  }
  return false;
}

const RunOptions kTraced{.env = {"LD_DEBUG=libs"}};

// Loaded only by the reports that need them.
const std::vector<std::string_view> kLazy = {"libtbb", "libpng", "libjpeg", "libgif",
                                             "libtiff", "libwebp", "libdeflate"};
#if defined(TRV_STATIC_RUNTIME)
// Linked in, never loaded.
const std::vector<std::string_view> kBuiltIn = {"libstdc++", "libicu", "libre2", "libuchardet",
                                                "libfmt", "libxxhash"};
#else
const std::vector<std::string_view> kBuiltIn;
#endif

TEST(Startup, SmallRunsLoadOnlyWhatTheyNeed) {
  TempDir dir;
  const std::string a = dir.file("a.txt", "one\ntwo\n");
  const std::string b = dir.file("b.txt", "one\nthree\n");
  const std::vector<std::vector<std::string>> runs = {
      {"--version"}, {"--report", a, b}, {"--report", "--inline", a, b}, {"--report", a, b, a}};
  for (const auto& args : runs) {
    const RunResult r = run_trv(args, kTraced);
    ASSERT_GE(r.exit_code, 0) << args[0];
    ASSERT_FALSE(loaded(r).empty()) << "no loader trace: " << r.err;
    for (const auto lib : kLazy) EXPECT_FALSE(loads(r, lib)) << args.back() << " loaded " << lib;
    for (const auto lib : kBuiltIn) EXPECT_FALSE(loads(r, lib)) << args.back() << " loaded " << lib;
  }
}

TEST(Startup, LargeComparisonsRunOnThePoolWithTheSameResult) {
  // Enough changed lines for both passes to share their work.
  TempDir dir;
  std::string left;
  std::string right;
  for (int i = 0; i < 6000; ++i) {
    left += fmt::format("line {} of the left file, value {}\n", i, i * 7);
    right += i % 3 == 0 ? fmt::format("line {} of the right file, value {}\n", i, i * 11)
                        : fmt::format("line {} of the left file, value {}\n", i, i * 7);
  }
  const std::string a = dir.file("a.txt", left);
  const std::string b = dir.file("b.txt", right);
  const RunResult r = run_trv({"--report", "--inline", a, b}, kTraced);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(loads(r, "libtbb"));

  // The in-process comparison (the pool linked as usual) agrees.
  const auto lf = tarvel_core::text::file::load_text(a);
  const auto rf = tarvel_core::text::file::load_text(b);
  ASSERT_TRUE(lf && rf);
  const auto d = tarvel_core::text::diff::diff_impl(lf->lines, rf->lines, std::nullopt, nullptr,
                                                    nullptr, {}, true);
  ASSERT_TRUE(d.has_value());
  const auto& s = d->stats;
  const std::string summary = fmt::format(
      "# sections={} important={} changed={} left_only={} right_only={} unimportant={}\n",
      s.sections, s.importantSections, s.changedRows, s.leftOnlyRows, s.rightOnlyRows,
      s.unimportantRows);
  ASSERT_GE(r.out.size(), summary.size());
  EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
  EXPECT_EQ(s.changedRows, 2000u);
}

TEST(Startup, ImageReportsLoadTheirModule) {
  // A 1x1 grey PGM and one pixel lighter: decoded by the module.
  TempDir dir;
  const std::string a = dir.file("a.pgm", std::string("P5\n1 1\n255\n\x40", 12));
  const std::string b = dir.file("b.pgm", std::string("P5\n1 1\n255\n\x41", 12));
  const RunResult r = run_trv({"--report", "--image", a, b}, kTraced);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(loads(r, "trv-image.so"));
  EXPECT_NE(r.out.find("different=1"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace trv
