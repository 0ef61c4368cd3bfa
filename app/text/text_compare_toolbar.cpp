/*
 * Builds a tool bar whose actions hold their command as properties, so clicks, lookups and state
 * updates share one list of items. A plain button sends its command when triggered, while a filter
 * segment sends it when it becomes checked. After the router has performed a command, the enabled
 * and checked states are read back from it, so the buttons show what the window accepted. A flag
 * keeps that read-back from being taken for a new choice, and a second one merges refreshes asked
 * for during the same event.
 */
#include "app/text/text_compare_toolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "app/platform/appearance.h"
#include "app/platform/beep.h"
#include "app/platform/state_action.h"
#include "app/shell/command_router.h"
#include "app/views/symbol_icon.h"

namespace tarvel::text {

namespace {

// Keys of the dynamic properties that tie an action to its command. `add` writes both; `send`,
// `item` and `refresh` read them back, so a new item needs no handler of its own.
constexpr char kCommandProperty[] = "tarvelCommand";
constexpr char kTagProperty[] = "tarvelTag";

// The toolbar's symbols drawn as paths in the button text colour of the
// palette at paint time, so they follow light and dark: arrows up and down,
// arrow shapes left and right, three sliders, and a clockwise arrow.
class SymbolEngine final : public QIconEngine {
 public:
  explicit SymbolEngine(QString name) : name_(std::move(name)) {}
  // The name is the engine's whole state, so a copied icon needs nothing else to draw the same
  // symbol.
  QIconEngine* clone() const override { return new SymbolEngine(name_); }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap image(size);
    // A new pixmap's contents are undefined, and `paint` draws strokes without a background.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return image;
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QApplication::palette();
    QColor ink = palette.color(QPalette::ButtonText);
    if (mode == QIcon::Disabled) {
      // Faded onto the tool bar's colour beforehand: a translucent stroke
      // of a whole outline is cut into pieces for Qt's thread pool, which
      // the main thread then waits for, each time the button repaints.
      ink.setAlphaF(0.35f);
      ink = platform::blended(ink, palette.color(QPalette::Window));
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Symbols are drawn in a 16 by 16 grid, fitted to the shorter side and centred. A rect of 32
    // by 20 gives s = 20: the origin moves right by 6 and each grid unit becomes 1.25 wide.
    const double s = std::min(rect.width(), rect.height());
    painter->translate(rect.x() + (rect.width() - s) / 2, rect.y() + (rect.height() - s) / 2);
    painter->scale(s / 16.0, s / 16.0);
    QPen pen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    if (name_ == u"arrow.up" || name_ == u"arrow.down") {
      // `d` is the direction along y, which grows downwards. For up, d = -1: the shaft runs from y
      // = 14 to the tip at y = 2, and the head's strokes end at y = 6.
      const double d = name_ == u"arrow.up" ? -1 : 1;
      painter->drawLine(QPointF(8, 8 - 6 * d), QPointF(8, 8 + 6 * d));
      painter->drawLine(QPointF(8, 8 + 6 * d), QPointF(4, 8 + 2 * d));
      painter->drawLine(QPointF(8, 8 + 6 * d), QPointF(12, 8 + 2 * d));
    } else if (name_ == u"arrowshape.left" || name_ == u"arrowshape.right") {
      // `d` mirrors one outline about x = 8. To the right the tip is at 14.5 and the tail at 2; to
      // the left they are at 1.5 and 14.
      const double d = name_ == u"arrowshape.right" ? 1 : -1;
      QPainterPath shape;
      shape.moveTo(8 + 6.5 * d, 8);
      shape.lineTo(8 + 0.5 * d, 2.5);
      shape.lineTo(8 + 0.5 * d, 5.5);
      shape.lineTo(8 - 6 * d, 5.5);
      shape.lineTo(8 - 6 * d, 10.5);
      shape.lineTo(8 + 0.5 * d, 10.5);
      shape.lineTo(8 + 0.5 * d, 13.5);
      shape.closeSubpath();
      painter->drawPath(shape);
    } else if (name_ == u"slider.horizontal.3") {
      const double knobs[] = {5, 11, 7};
      for (int i = 0; i < 3; ++i) {
        const double y = 3.5 + 4.5 * i;
        painter->drawLine(QPointF(1.5, y), QPointF(14.5, y));
        painter->setBrush(ink);
        painter->drawEllipse(QPointF(knobs[i], y), 1.6, 1.6);
        painter->setBrush(Qt::NoBrush);
      }
    } else if (name_ == u"arrow.clockwise") {
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
      // starts at 60 degrees and sweeps 300, leaving the gap at the upper right; the two lines
      // form the arrowhead at the arc's start, near (10.8, 3.2).
      painter->drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 300 * 16);
      painter->drawLine(QPointF(10.8, 3.2), QPointF(13.2, 3.0));
      painter->drawLine(QPointF(10.8, 3.2), QPointF(11.4, 5.6));
    }
    painter->restore();
  }

 private:
  QString name_;
};

// The icon takes ownership of the engine. A name that `paint` has no branch for gives an empty
// picture, not an error.
QIcon symbol(const QString& name) {
  if (name == u"arrow.left.arrow.right") return views::symbolIcon(name);
  return QIcon(new SymbolEngine(name));
}

}  // namespace

TextCompareToolbar::TextCompareToolbar(QWidget* parent) : QToolBar(parent) {
  setObjectName(QStringLiteral("TarvelCompare.TextCompare"));
  setWindowTitle(QStringLiteral("工具栏"));
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonIconOnly);

  // The filter is one choice of four text segments.
  auto* filters = new QActionGroup(this);
  filters->setExclusive(true);
  const QString filterTitles[] = {QStringLiteral("全部"), QStringLiteral("差异"),
                                  QStringLiteral("上下文"), QStringLiteral("相同")};
  // The index doubles as the command's tag, which the controller compares with the numeric value
  // of its view filter. Reordering the titles alone would make a segment select another filter: 差异
  // sends 1 because it stands second.
  for (int tag = 0; tag < 4; ++tag) {
    QAction* segment = add(filterTitles[tag], QStringLiteral("setViewFilter"), {}, tag);
    segment->setCheckable(true);
    segment->setChecked(tag == 0);
    segment->setToolTip(QStringLiteral("视图过滤：") + filterTitles[tag]);
    filters->addAction(segment);
    // The filter follows the segment's state, not only its clicks; the
    // router's own state put back by refresh() is not a choice.
    QPointer<TextCompareToolbar> self(this);
    platform::applyWhenChecked(segment, [self, segment] {
      if (self && !self->refreshing_) self->send(segment);
    });
  }
  platform::keepOneChecked(filters);
  addSpace(false);
  add(QStringLiteral("上一处差异"), QStringLiteral("previousDifference"),
      QStringLiteral("arrow.up"));
  add(QStringLiteral("下一处差异"), QStringLiteral("nextDifference"), QStringLiteral("arrow.down"));
  addSpace(false);
  add(QStringLiteral("复制到左侧"), QStringLiteral("copyToLeft"),
      QStringLiteral("arrowshape.left"));
  add(QStringLiteral("复制到右侧"), QStringLiteral("copyToRight"),
      QStringLiteral("arrowshape.right"));
  addSpace(true);
  add(QStringLiteral("交换左右"), QStringLiteral("swapSides"),
      QStringLiteral("arrow.left.arrow.right"));
  add(QStringLiteral("比较规则"), QStringLiteral("showRules"),
      QStringLiteral("slider.horizontal.3"));
  add(QStringLiteral("重新载入"), QStringLiteral("reloadDocuments"),
      QStringLiteral("arrow.clockwise"));

  // Focus moving between the panes changes what the copies would take.
  QPointer<TextCompareToolbar> self(this);
  // The signal comes in the middle of a focus change, so the router is asked only once that event
  // is done.
  connect(qApp, &QApplication::focusChanged, this, [self] {
    if (self) self->scheduleRefresh();
  });
}

QAction* TextCompareToolbar::add(const QString& text, const QString& action, const QString& name,
                                 int tag) {
  QAction* item = addAction(text);
  item->setToolTip(text);
  item->setProperty(kCommandProperty, action);
  item->setProperty(kTagProperty, tag);
  if (!name.isEmpty()) item->setIcon(symbol(name));
  QPointer<TextCompareToolbar> self(this);
  connect(item, &QAction::triggered, this, [self, item] {
    // Checkable items act when checked (above); choosing the checked one
    // again only re-syncs the segments with the router.
    if (!self) return;
    if (item->isCheckable()) {
      self->refresh();
      return;
    }
    self->send(item);
  });
  items_.push_back(item);
  return item;
}

// Performing the command may destroy this tool bar, so no member is touched afterwards until
// `self` has been checked. `sending_` is set first so that code run by the command can ask which
// item it came from. The refresh also puts a segment back when the router's filter did not follow
// it.
void TextCompareToolbar::send(QAction* item) {
  QPointer<TextCompareToolbar> self(this);
  sending_ = item;
  shell::CommandRouter::perform(window(), shell::Command{item->property(kCommandProperty).toString(),
                                                         item->property(kTagProperty).toInt()});
  if (!self) return;
  sending_ = nullptr;
  refresh();
}

// Spacers never enter `items_`, so `refresh` and `item` don't meet them. The flexible one takes
// the spare width and pushes the items added after it to the far end.
void TextCompareToolbar::addSpace(bool flexible) {
  auto* space = new QWidget(this);
  if (flexible) {
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  } else {
    space->setFixedWidth(12);
  }
  addWidget(space);
}

QAction* TextCompareToolbar::item(const QString& action, int tag) const {
  for (QAction* each : items_) {
    // The four filter segments share one action name, so the tag must match too; the other items
    // have tag 0.
    if (each->property(kCommandProperty).toString() == action &&
        each->property(kTagProperty).toInt() == tag) {
      return each;
    }
  }
  return nullptr;
}

void TextCompareToolbar::refresh() {
  // Cleared first, so a direct refresh also settles a queued one: its timer then finds the flag
  // false and does nothing.
  refreshQueued_ = false;
  refreshing_ = true;
  QWidget* w = window();
  for (QAction* each : items_) {
    const shell::Command command{each->property(kCommandProperty).toString(),
                                 each->property(kTagProperty).toInt()};
    const shell::CommandState state = shell::CommandRouter::state(w, command);
    each->setEnabled(state.enabled);
    // A state without a checked value leaves the segment as it is.
    if (each->isCheckable() && state.checked) each->setChecked(*state.checked);
  }
  refreshing_ = false;
}

void TextCompareToolbar::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QPointer<TextCompareToolbar> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->refreshQueued_) self->refresh();
  });
}

}  // namespace tarvel::text
