// Whole documents compared byte for byte with reviewed files in golden/, and
// every one of those files checked by an HTML validator.
//
// After a deliberate change of the output, regenerate with
//   TARVEL_UPDATE_GOLDEN=1 <build>/engine/report/tarvel_report_test --gtest_filter='ReportGolden*'
// and review the files by eye before committing them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/report/report.h"
#include "engine/report/tests/samples.h"
#include "engine/report/tests/support.h"

namespace tarvel_core::report {
namespace {

namespace fs = std::filesystem;
using testing::StringWriter;

// Without TARVEL_SOURCE_DIR the path is relative to the working directory, so the test then has to
// run from the source root.
fs::path golden_dir() {
  const char* root = std::getenv("TARVEL_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / "engine/report/tests/golden";
}

// Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
// cannot be opened reads as an empty string, so callers check that it exists first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page is built only when render is called. The HTML check uses just the file name and so
// renders nothing.
struct GoldenCase {
  std::string file;
  std::function<std::string()> render;
};

// The labels contain an angle bracket and an apostrophe so that the reviewed files also show
// escaping.
std::string text_doc(std::uint8_t view, bool chinese) {
  HtmlOptions options;
  options.leftLabel = "left/<sample>.c";
  options.rightLabel = "right/sample's.c";
  options.unsaved = chinese;  // one language of each shows the note
  options.chinese = chinese;
  options.view = view;
  options.context = 2;
  StringWriter w;
  EXPECT_TRUE(text(w.writer, testing::sample_text(), options, labels_of(options)).has_value());
  return w.take();
}

// Starts from the sample folder and replaces only the criteria and the hidden-files setting; the
// tree, the other options and the excluded count come from the sample. The view number picks the
// filter through folder_filter().
std::string folder_doc(std::uint8_t view, bool chinese, folder::model::Criteria criteria,
                       bool show_hidden) {
  FolderSource source = testing::sample_folder();
  source.options.criteria = std::move(criteria);
  source.options.showHidden = show_hidden;
  HtmlOptions options;
  options.leftLabel = "/left";
  options.rightLabel = "/right & co";
  options.chinese = chinese;
  options.view = view;
  StringWriter w;
  EXPECT_TRUE(folder(w.writer, source.tree, source.options, folder_filter(view), source.excluded,
                     labels_of(options))
                  .has_value());
  return w.take();
}

// Two languages times four views give eight text pages, and four folder pages follow, twelve in
// all.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  for (const bool chinese : {false, true}) {
    for (std::uint8_t view = 0; view < 4; ++view) {
      // The lambda copies view and chinese because it runs after the loop has ended; references
      // would dangle. A name comes out as, for example, "text-en-view0.html".
      cases.push_back({std::string("text-") + (chinese ? "zh" : "en") + "-view" +
                           std::to_string(view) + ".html",
                       [view, chinese] { return text_doc(view, chinese); }});
    }
  }
  // Shared by two folder pages, and copied into their lambdas since this variable is gone when
  // they run. The pattern in angle brackets must be escaped in the header.
  text::TextRules folder_rules;
  folder_rules.ignoreCase = true;
  folder_rules.whitespace = text::Whitespace::ignoreAll;
  folder_rules.unimportantRegexes = {"<date>", "v\\d+"};
  // The view number must agree with the file name: 0 is all, 1 differences, 3 same and 4 orphans.
  cases.push_back({"folder-en-all.html", [] {
                     return folder_doc(0, false, folder::model::QuickCriteria{2, true}, true);
                   }});
  cases.push_back({"folder-zh-differences.html",
                   [] { return folder_doc(1, true, folder::model::ContentCriteria{}, false); }});
  cases.push_back({"folder-en-orphans.html", [folder_rules] {
                     return folder_doc(4, false, folder::model::RulesCriteria{folder_rules}, true);
                   }});
  cases.push_back({"folder-zh-same.html", [folder_rules] {
                     return folder_doc(3, true, folder::model::RulesCriteria{folder_rules}, true);
                   }});
  return cases;
}

TEST(ReportGolden, DocumentsMatchTheReviewedFiles) {
  // Being set is enough, whatever the value, even 0. In this mode the files are overwritten and
  // nothing is compared, so a pass says nothing about the output.
  const bool update = std::getenv("TARVEL_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase& c : golden_cases()) {
    const fs::path path = golden_dir() / c.file;
    const std::string doc = c.render();
    if (update) {
      std::ofstream(path, std::ios::binary) << doc;
      continue;
    }
    // A missing file ends the test at once, while a differing one is reported and the loop goes
    // on, so one run lists every changed page.
    ASSERT_TRUE(fs::exists(path)) << path << " is missing; regenerate the golden files";
    EXPECT_EQ(doc, read_file(path)) << c.file;
  }
}

// Runs the validator quietly: only errors and warnings are printed.
struct TidyResult {
  // Stays -1 if the process could not be started or did not exit normally, so neither can be
  // mistaken for success.
  int status = -1;
  std::string output;
};

TidyResult run_tidy(const fs::path& file) {
  // popen hands over only standard output, so the error stream, where tidy writes its messages, is
  // joined to it.
  const std::string command = "tidy -errors -q '" + file.string() + "' 2>&1";
  TidyResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Output is read to its end before this call, because pclose waits for the process, which could
  // otherwise still be writing into a full pipe.
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

TEST(ReportGolden, EveryGoldenDocumentIsValidHtml) {
  // Fails instead of skipping, so a machine without the validator cannot pass unnoticed.
  ASSERT_EQ(std::system("command -v tidy >/dev/null 2>&1"), 0)
      << "the HTML validator 'tidy' is not installed (scripts/setup.sh installs it)";
  std::size_t checked = 0;
  for (const GoldenCase& c : golden_cases()) {
    const fs::path path = golden_dir() / c.file;
    ASSERT_TRUE(fs::exists(path)) << path;
    const TidyResult tidy = run_tidy(path);
    // tidy exits with 1 for warnings and 2 for errors, so 0 rules out both.
    EXPECT_EQ(tidy.status, 0) << c.file << ":\n" << tidy.output;
    EXPECT_EQ(tidy.output, "") << c.file;
    ++checked;
  }
  // Guards against a loop that checked too little. Adding or removing a golden case means changing
  // this number.
  EXPECT_EQ(checked, 12u);
}

// The validator itself notices a broken document, so a clean run means
// something.
TEST(ReportGolden, ValidatorRejectsABrokenDocument) {
  testing::ScratchDir dir;
  const fs::path broken = dir.path() / "broken.html";
  std::string doc = text_doc(0, false);
  // Eight is the length of the correct closing tag. If the page had no such tag, replace would
  // throw, so an unbroken page never reaches the validator.
  doc.replace(doc.find("</thead>"), 8, "</thed>");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // tidy opens it.
  std::ofstream(broken, std::ios::binary) << doc;
  const TidyResult tidy = run_tidy(broken);
  EXPECT_NE(tidy.status, 0) << tidy.output;
  EXPECT_NE(tidy.output, "");
}

}  // namespace
}  // namespace tarvel_core::report
