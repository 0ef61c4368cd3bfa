// Lines as the text window counts them: an empty side has none, and the
// empty place after a last line break is no line to compare. After an edit
// and a save, the header, the status and the rows are those of a reload of
// the saved bytes, and the counts those of the command-line tool.
#include <QRegularExpression>

#include "app/text/tests/trv_report.h"
#include "app/text/tests/window_support.h"
#include "engine/text/tests/lossy_cases.h"

namespace tarvel::text {
namespace {

using api::Side;
using testing::EditingWindowTest;
using testing::readFile;
using testing::spinUntil;

// What a window shows of its comparison, the caret left out (it stays where
// the user left it, which a reload does not know).
struct Shown {
  std::string leftHeader;
  std::string rightHeader;
  std::string status;
  models::RowMap rows = models::RowMap::empty();
};

class TextWindowCountsTest : public EditingWindowTest {
 protected:
  bool settled() {
    return spinUntil([&] {
      return model_->rowMapIsCurrent() && model_->savesInFlight() == 0 && !model_->anyLoading();
    });
  }
  Shown shown() {
    // The status is written once the rows are applied; the caret's place
    // and language close it.
    controller().updateStatus();
    static const QRegularExpression caret(QStringLiteral("  ·  行 \\d+，列 \\d+.*$"));
    return {controller().header(Side::left)->accessibleName().toStdString(),
            controller().header(Side::right)->accessibleName().toStdString(),
            controller().statusLabel()->text().remove(caret).toStdString(), model_->rowMap()};
  }
  static std::int64_t headerLines(const std::string& header) {
    static const QRegularExpression lines(QStringLiteral("(\\d+) 行$"));
    const QRegularExpressionMatch m = lines.match(QString::fromStdString(header));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
  }
};

TEST_F(TextWindowCountsTest, AfterAnEditAndASaveTheWindowShowsWhatAReloadShowsAndTrvCounts) {
  const QString trv = testing::trvPath();
  if (trv.isEmpty()) GTEST_SKIP() << "trv is not built here";
  enum class Edit { none, deleteLastLinesText, deleteEverything };
  struct Case {
    const char* name;
    std::string left;
    std::string right;
    Edit edit;
    std::string saved;   // the left file afterwards
    std::int64_t lines;  // the left header's count, as the engine splits `saved`
  };
  const Case cases[] = {
      {"an empty side", "", "1\n2\n3\n4\n5\n6\n", Edit::none, "", 0},
      {"one line feed", "\n", "x\n", Edit::none, "\n", 1},
      {"a line without a break", "a", "a\n", Edit::none, "a", 1},
      {"a line with a break", "a\n", "a\nb\n", Edit::none, "a\n", 1},
      {"the last line's text deleted", "a\nb", "a\nc\n", Edit::deleteLastLinesText, "a\n", 1},
      {"everything deleted", "a\nb\n", "x\ny\n", Edit::deleteEverything, "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = dir_.file("l" + std::to_string(n) + ".txt", c.left);
    const std::string right = dir_.file("r" + std::to_string(n) + ".txt", c.right);
    ++n;
    open(left, right);
    ASSERT_TRUE(settled());
    switch (c.edit) {
      case Edit::none:
        break;
      case Edit::deleteLastLinesText:
        pane(Side::left)->moveCaret({buffer(Side::left).lineCount() - 1, 0}, false);
        key(Side::left, Qt::Key_Home);
        key(Side::left, Qt::Key_End, Qt::ShiftModifier);
        key(Side::left, Qt::Key_Delete);
        break;
      case Edit::deleteEverything:
        key(Side::left, Qt::Key_A, Qt::ControlModifier);
        key(Side::left, Qt::Key_Delete);
        break;
    }
    if (c.edit != Edit::none) {
      ASSERT_TRUE(perform("saveDocument"));
      ASSERT_TRUE(spinUntil([&] {
        return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
      }));
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(readFile(left), c.saved);
    const Shown edited = shown();
    EXPECT_EQ(headerLines(edited.leftHeader), c.lines) << edited.leftHeader;

    const std::optional<testing::TrvReport> report = testing::trvReport(trv, left, right);
    ASSERT_TRUE(report);
    testing::expectTrvCounts(report->counts, edited.rows.stats());

    delete window_.data();
    open(left, right);
    ASSERT_TRUE(settled());
    const Shown reloaded = shown();
    EXPECT_EQ(edited.leftHeader, reloaded.leftHeader);
    EXPECT_EQ(edited.rightHeader, reloaded.rightHeader);
    EXPECT_EQ(edited.status, reloaded.status);
    EXPECT_EQ(edited.rows, reloaded.rows);
    delete window_.data();
  }
}

// Files that decode to the same text: the window counts a difference where
// their bytes differ behind replacement characters, as trv does, and its
// header says which side was decoded with replacements.
TEST_F(TextWindowCountsTest, BytesBehindReplacementCharactersCountAsTrvCountsThem) {
  const QString trv = testing::trvPath();
  int n = 0;
  for (const auto& c : tarvel_core::text::testing::lossy_cases()) {
    SCOPED_TRACE(c.name);
    const std::string left = dir_.file("lossy-l" + std::to_string(n) + ".txt", c.left);
    const std::string right = dir_.file("lossy-r" + std::to_string(n) + ".txt", c.right);
    ++n;
    open(left, right);
    ASSERT_TRUE(settled());
    const Shown window = shown();
    EXPECT_EQ(window.rows.stats().sections, c.differ ? 1u : 0u) << window.status;
    for (const Side side : {Side::left, Side::right}) {
      const std::string& header = side == Side::left ? window.leftHeader : window.rightHeader;
      const bool lossy = model_->document(side).decodedWithReplacements;
      EXPECT_EQ(header.find("  ·  有损  ·  ") != std::string::npos, lossy) << header;
    }
    if (!trv.isEmpty()) {
      const std::optional<testing::TrvReport> report = testing::trvReport(trv, left, right);
      ASSERT_TRUE(report);
      testing::expectTrvCounts(report->counts, window.rows.stats());
    }
    delete window_.data();
  }
}

}  // namespace
}  // namespace tarvel::text
