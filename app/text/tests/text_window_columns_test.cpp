// Wide characters in the text window over real files, offscreen: what a
// line draws is where the caret and clicks put its columns, for lines just
// under and just over the length drawn by windows, with word wrap off and
// on; a click on a drawn character, a typed one and a save put the typed
// character at that column, byte for byte.
#include <QImage>

#include "app/models/text/view_state.h"
#include "app/text/tests/pane_support.h"
#include "app/text/tests/window_support.h"
#include "app/text/text_compare_wrap.h"
#include "app/views/line_layout.h"

namespace tarvel::text {
namespace {

using api::Side;
using models::TextPosition;
using testing::EditingWindowTest;
using testing::settle;
using testing::spinUntil;

// The viewport's columns of pixels that hold ink (text darker than any
// background) in a band, the caret's rectangle left out.
std::vector<bool> inkColumns(DiffPaneView& pane, double top, double bottom) {
  const QImage image = pane.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double ratio = image.devicePixelRatio();
  const QRectF caret = pane.caretIndicatorGeometry().adjusted(-1, 0, 1, 0);
  std::vector<bool> ink(static_cast<std::size_t>(pane.viewport()->width()), false);
  for (int y = static_cast<int>(top * ratio); y < static_cast<int>(bottom * ratio); ++y) {
    for (int x = static_cast<int>(pane.gutterWidth() * ratio) + 1; x < image.width(); ++x) {
      const auto column = static_cast<std::size_t>(x / ratio);
      if (column >= ink.size() || caret.contains(x / ratio, caret.center().y())) continue;
      if (qGray(image.pixel(x, y)) < 100) ink[column] = true;
    }
  }
  return ink;
}

bool anyInk(const std::vector<bool>& ink, double from, double to) {
  for (auto x = static_cast<std::int64_t>(std::max(0.0, std::ceil(from)));
       x <= static_cast<std::int64_t>(to) && x < static_cast<std::int64_t>(ink.size()); ++x) {
    if (ink[static_cast<std::size_t>(x)]) return true;
  }
  return false;
}

class TextWindowColumnsTest : public EditingWindowTest {
 protected:
  // Word wrap on (a new window takes the last choice) and measured.
  void wrapOn() {
    if (!controller().wrap().wordWrap()) {
      ASSERT_TRUE(perform("toggleWordWrap"));
    }
    ASSERT_TRUE(spinUntil(
        [&] {
          const auto& wrap = controller().wrap();
          return !wrap.wrapTaskRunning() &&
                 controller().viewState().wrapColumns == wrap.columnsForWidth();
        },
        std::chrono::seconds(60)));
  }
  // The viewport x of a column's left edge and the top of its visual line.
  QPointF at(std::int64_t line, std::int64_t column) {
    DiffPaneView* left = pane(Side::left);
    const auto where = left->location(line, column);
    const QPointF scroll = left->scrollOffset();
    return {where.x + left->gutterWidth() + DiffPaneView::textInset - scroll.x(),
            where.y - scroll.y()};
  }
};

TEST_F(TextWindowColumnsTest, AClickedWideCharacterIsWhereItIsDrawnAndTypingThereIsSavedThere) {
  const std::int64_t lengths[] = {views::LaidOutLine::windowThreshold - 40,
                                  views::LaidOutLine::windowThreshold + 40};
  const char* pieces[] = {"中文字体汉", "中文 abc "};
  for (const bool wrap : {false, true}) {
    for (const char* piece : pieces) {
      for (const std::int64_t length : lengths) {
        SCOPED_TRACE(std::string(piece) + ", " + std::to_string(length) + " units" +
                     (wrap ? ", wrapped" : ""));
        QString text;
        while (text.size() < length) text += QString::fromUtf8(piece);
        const std::string before = text.toStdString();
        const std::int64_t w = text.size();  // the W's column
        const std::string left = dir_.file("l.txt", "短行\n" + before + "W\n");
        open(left, dir_.file("r.txt", "短行\n" + before + "Z\n"));
        if (wrap) {
          wrapOn();
        } else {
          ASSERT_FALSE(controller().viewState().wrapColumns);
        }
        DiffPaneView* pane = this->pane(Side::left);
        pane->moveCaret({1, w + 1}, true);
        settle(*model_);

        // The W is the line's last character, so the rightmost ink of its
        // visual line; it lies between the caret places before and after it.
        const double lh = pane->metrics().lineHeight;
        const double cw = pane->metrics().charWidth;
        const QPointF start = at(1, w);
        const QPointF end = at(1, w + 1);
        ASSERT_EQ(start.y(), end.y());
        const std::vector<bool> ink = inkColumns(*pane, start.y() + 1, start.y() + lh - 1);
        const auto right = std::find(ink.rbegin(), ink.rend(), true);
        ASSERT_NE(right, ink.rend()) << "nothing is drawn on the caret's visual line";
        auto r = static_cast<std::int64_t>(ink.rend() - right) - 1;
        std::int64_t l = r;
        while (l > 0 && ink[static_cast<std::size_t>(l - 1)]) --l;
        EXPECT_GE(static_cast<double>(l), start.x() - 1);
        EXPECT_LE(static_cast<double>(r), end.x() + 1);
        // The wide character before it ends left of it.
        if (start.x() > 3 * cw) {
          EXPECT_TRUE(anyInk(ink, start.x() - 2 * cw, start.x() - 1));
        }

        // A click on the left of the W's ink puts the caret before it;
        // typed there and saved, the X is in the file before the W.
        testing::click(*pane, QPointF(static_cast<double>(l) + (r - l) / 4.0, start.y() + lh / 2));
        EXPECT_EQ(pane->caret, (TextPosition{1, w}));
        type(Side::left, QStringLiteral("X"));
        ASSERT_TRUE(perform("saveDocument"));
        ASSERT_TRUE(spinUntil([&] {
          return model_->savesInFlight() == 0 && !model_->document(Side::left).changes.isDirty();
        }));
        EXPECT_TRUE(testing::readFile(left) == "短行\n" + before + "XW\n");
        delete window_.data();
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::text
