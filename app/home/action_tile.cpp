/*
 * Paints a clickable tile by hand: a symbol on a rounded square, a title, a subtitle of at most
 * two lines and an optional key hint at the right. Measuring and painting share one path: the
 * tile's width gives the text width, that gives the wrapped subtitle lines, and their number gives
 * the height. The layout's height request and the paint code both follow it, so a change to
 * spacing or fonts has to be made in both. Hover is the only state the tile keeps for itself
 * besides its texts; focus and enabled state are read from the widget while painting.
 */
#include "app/home/action_tile.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "app/home/home_style.h"

namespace tarvel::home {
namespace {

constexpr int kPadding = 8;
// Also the least height of the content, so a tile is never asked to be lower than 8 + 36 + 8 = 52.
constexpr int kIconSide = 36;
constexpr int kIconSymbol = 18;
constexpr int kSpacing = 12;
constexpr int kLineSpacing = 2;
// Least space kept between the text and the key hint.
constexpr int kMinGap = 4;
constexpr qreal kCornerRadius = 10;
constexpr qreal kIconRadius = 8;

}  // namespace

ActionTile::ActionTile(QString symbol, QString title, QString subtitle, QString shortcut,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      shortcut_(std::move(shortcut)) {
  setText(title_);
  setAccessibleName(title_);
  setAccessibleDescription(subtitle_);
  setToolTip(subtitle_);
  setAttribute(Qt::WA_Hover);
  // Focus comes by Tab and not by a click, so clicking with the mouse does not bring up the focus
  // ring.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::ArrowCursor);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without this flag layouts would not call heightForWidth(), and a subtitle that wraps would get
  // no extra room.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    // Calling an empty std::function throws, so a tile may be built without an action.
    if (action) action();
  });
}

// Width left for title and subtitle. At 276 without a hint this is 276 - (16 + 36 + 12) = 212; a
// hint 30 wide takes 34 more and leaves 178.
int ActionTile::textWidth(int width) const {
  int used = 2 * kPadding + kIconSide + kSpacing;
  if (!shortcut_.isEmpty()) {
    const QFontMetrics caption(textFont(TextStyle::caption, font()));
    used += kMinGap + caption.horizontalAdvance(shortcut_);
  }
  // The floor of 40 keeps the wrap width positive on a very narrow tile.
  return std::max(40, width - used);
}

QStringList ActionTile::subtitleLines(int width) const {
  const QFont captionFont = textFont(TextStyle::caption, font());
  const QFontMetrics metrics(captionFont);
  const int available = textWidth(width);
  QTextLayout layout(subtitle_, captionFont);
  QTextOption option;
  // Breaks at words where possible, but inside a word that is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before textLength() is read, because it decides how much text the
    // line takes.
    line.setLineWidth(available);
    if (lines.size() == 1) {
      // The second line takes the rest, cut at its end.
      lines.append(metrics.elidedText(subtitle_.mid(line.textStart()), Qt::ElideRight, available));
      break;
    }
    lines.append(subtitle_.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return lines;
}

// With a body height of 17 and a caption height of 14, two subtitle lines make 17 + 2 + 28 = 47
// and a tile of 63. One line makes 33, less than the icon's 36, so the tile is 52.
int ActionTile::heightForWidth(int width) const {
  const QFontMetrics body(textFont(TextStyle::bodyMedium, font()));
  const QFontMetrics caption(textFont(TextStyle::caption, font()));
  const int lines = static_cast<int>(subtitleLines(width).size());
  const int text = body.height() + kLineSpacing + lines * caption.height();
  return 2 * kPadding + std::max(kIconSide, text);
}

QSize ActionTile::sizeHint() const {
  const int width = 276;
  return {width, heightForWidth(width)};
}

void ActionTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const bool enabled = isEnabled();
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

  if (hovering_ && enabled) {
    QColor fill = primaryColor(pal);
    fill.setAlphaF(0.07);
    QPainterPath path;
    path.addRoundedRect(area, kCornerRadius, kCornerRadius);
    painter.fillPath(path, fill);
  }
  if (hasFocus()) {
    // The ring's path lies 1.5 inside the widget and half the pen is 0.75, so the stroke is not
    // clipped at the edge.
    QPen pen(accentColor(pal), 1.5);
    painter.setPen(pen);
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
  }

  // The same sum as in heightForWidth(), taken at the real width; it is needed to centre the text
  // when the tile is taller than its text.
  const int textHeight = [&] {
    const QFontMetrics body(textFont(TextStyle::bodyMedium, font()));
    const QFontMetrics caption(textFont(TextStyle::caption, font()));
    return body.height() + kLineSpacing +
           static_cast<int>(subtitleLines(width()).size()) * caption.height();
  }();
  const int contentHeight = height() - 2 * kPadding;

  // The symbol on its square.
  const QRectF square(kPadding, kPadding + (contentHeight - kIconSide) / 2.0, kIconSide, kIconSide);
  QPainterPath squarePath;
  squarePath.addRoundedRect(square, kIconRadius, kIconRadius);
  QColor squareFill = accentColor(pal);
  if (!enabled) {
    squareFill = secondaryColor(pal);
    squareFill.setAlphaF(0.14);
  }
  painter.fillPath(squarePath, squareFill);
  const QColor symbolColor = enabled ? QColor(Qt::white) : secondaryColor(pal);
  const QPixmap symbol = symbolPixmap(symbol_, kIconSymbol, symbolColor, devicePixelRatioF());
  // With no pixmap the coloured square is still drawn, just empty.
  if (!symbol.isNull()) {
    const QPointF at(square.center().x() - kIconSymbol / 2.0,
                     square.center().y() - kIconSymbol / 2.0);
    painter.drawPixmap(at, symbol);
  }

  // Title and subtitle.
  const int textLeft = kPadding + kIconSide + kSpacing;
  const int available = textWidth(width());
  // Text taller than the content area starts at the padding instead of moving above it. In a tile
  // 63 high, text of 33 starts at 8 + (47 - 33) / 2 = 15.
  int y = kPadding + std::max(0, (contentHeight - textHeight) / 2);
  const QFont titleFont = textFont(TextStyle::bodyMedium, font());
  const QFontMetrics titleMetrics(titleFont);
  painter.setFont(titleFont);
  painter.setPen(enabled ? primaryColor(pal) : secondaryColor(pal));
  painter.drawText(QRect(textLeft, y, available, titleMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(title_, Qt::ElideRight, available));
  y += titleMetrics.height() + kLineSpacing;
  const QFont captionFont = textFont(TextStyle::caption, font());
  const QFontMetrics captionMetrics(captionFont);
  painter.setFont(captionFont);
  painter.setPen(secondaryColor(pal));
  for (const QString& line : subtitleLines(width())) {
    painter.drawText(QRect(textLeft, y, available, captionMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, line);
    y += captionMetrics.height();
  }

  // The key hint at the right end.
  if (!shortcut_.isEmpty()) {
    // Still uses the caption font set for the subtitle, the one textWidth() measured the hint with
    // when it reserved this space.
    painter.setPen(tertiaryColor(pal));
    painter.drawText(QRect(0, 0, width() - kPadding, height()), Qt::AlignRight | Qt::AlignVCenter,
                     shortcut_);
  }
}

void ActionTile::enterEvent(QEnterEvent* event) {
  // Set even on a disabled tile; paintEvent() checks the enabled state before it draws the tint.
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ActionTile::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ActionTile::changeEvent(QEvent* event) {
  // A new font changes line heights and wrapping, so the layout has to ask for the size again.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

}  // namespace tarvel::home
