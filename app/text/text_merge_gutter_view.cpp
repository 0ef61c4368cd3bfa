#include "app/text/text_merge_gutter_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "app/platform/beep.h"
#include "app/platform/close_requests.h"
#include "app/views/internal/look.h"

namespace tarvel::text {

namespace {

using models::RowKind;

// The visible range is computed in visual lines: a scroll position or size
// beyond this many lines is not a real geometry.
constexpr double kMaxVisualLine = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4);

// A button may be going away inside its own click (the copy it started
// rebuilds the strip): it leaves after the event.
void dispose(QWidget* button) {
  button->hide();
  button->deleteLater();
}

bool heldByModal(const QWidget* widget) {
  return platform::blockedByModalWindow(widget->window()->windowHandle());
}

// The strip: its shown buttons are its children, in the order of their
// keys (row, then target).
class StripAccessible final : public QAccessibleWidget {
 public:
  explicit StripAccessible(TextMergeGutterView* strip) : QAccessibleWidget(strip) {}

  int childCount() const override { return static_cast<int>(shown().size()); }

  QAccessibleInterface* child(int index) const override {
    const std::vector<QWidget*> list = shown();
    if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(list[static_cast<std::size_t>(index)]);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    const std::vector<QWidget*> list = shown();
    const auto it = std::ranges::find(list, child->object());
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
  }

 private:
  std::vector<QWidget*> shown() const {
    std::vector<QWidget*> list;
    for (const auto& [key, button] : static_cast<TextMergeGutterView*>(widget())->buttons()) {
      list.push_back(button);
    }
    return list;
  }
};

// QAccessibleWidget is its own action interface.
class ArrowAccessible final : public QAccessibleWidget {
 public:
  explicit ArrowAccessible(TextMergeGutterView::ArrowButton* button)
      : QAccessibleWidget(button, QAccessible::Button) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.pressed = arrow()->isDown();
    return state;
  }

  QStringList actionNames() const override {
    return pressable() ? QStringList{pressAction()} : QStringList{};
  }

  void doAction(const QString& name) override {
    if (name == pressAction() && pressable()) arrow()->click();
  }

  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  TextMergeGutterView::ArrowButton* arrow() const {
    return static_cast<TextMergeGutterView::ArrowButton*>(widget());
  }
  bool pressable() const {
    auto* strip = static_cast<TextMergeGutterView*>(arrow()->parentWidget());
    return strip != nullptr && strip->offers(arrow()) && !heldByModal(strip);
  }
};

// The strip and its buttons have no meta objects of their own: known by
// their types, not their class names.
QAccessibleInterface* gutterAccessible(const QString& /*className*/, QObject* object) {
  if (auto* arrow = dynamic_cast<TextMergeGutterView::ArrowButton*>(object)) {
    return new ArrowAccessible(arrow);
  }
  if (auto* strip = dynamic_cast<TextMergeGutterView*>(object)) return new StripAccessible(strip);
  return nullptr;
}

TextMergeGutterView::Band::Fill fillOf(const models::Row& row) {
  using Fill = TextMergeGutterView::Band::Fill;
  switch (row.kind) {
    case RowKind::unimportant:
      return Fill::textBackground;
    case RowKind::changed:
      return Fill::changed;
    case RowKind::leftOnly:
    case RowKind::rightOnly:
      return row.important ? Fill::inserted : Fill::filler;
    case RowKind::same:
      break;
  }
  return Fill::changed;
}

}  // namespace

TextMergeGutterView::TextMergeGutterView(QWidget* parent) : QWidget(parent) {
  // Installed before the first query for this strip; Qt keeps one copy.
  QAccessible::installFactory(&gutterAccessible);
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void TextMergeGutterView::clear() {
  bands_.clear();
  for (const auto& [key, button] : buttons_) {
    button->setRetired(true);
    retired_.emplace(key, button);
  }
  buttons_.clear();
  if (!retired_.empty() && !putAwayQueued_) {
    putAwayQueued_ = true;
    QTimer::singleShot(0, this, [this] { putAwayRetired(); });
  }
  QWidget::update();
}

void TextMergeGutterView::putAwayRetired() {
  putAwayQueued_ = false;
  for (const auto& [key, button] : retired_) putAway(button);
  retired_.clear();
}

void TextMergeGutterView::putAway(ArrowButton* button) {
  button->hide();
  button->setRetired(false);
  if (!hidden_.emplace(button->key(), button).second) dispose(button);
}

TextMergeGutterView::ArrowButton* TextMergeGutterView::takeButton(const Key& key) {
  using Buttons = std::map<Key, ArrowButton*>;
  const auto take = [](Buttons& from, Buttons::iterator it) {
    ArrowButton* button = it->second;
    from.erase(it);
    return button;
  };
  // Keys are ordered by row and side first: the run's buttons of any
  // generation lie together.
  const auto sameRun = [&](Buttons& in) {
    auto it = in.lower_bound(Key{key.row, key.target, std::numeric_limits<std::int64_t>::min()});
    return it != in.end() && it->first.row == key.row && it->first.target == key.target
               ? it
               : in.end();
  };
  if (auto own = buttons_.find(key); own != buttons_.end()) return take(buttons_, own);
  ArrowButton* button = nullptr;
  for (Buttons* shown : {&buttons_, &retired_}) {
    auto it = sameRun(*shown);
    if (it != shown->end() && !it->second->isDown()) {
      button = take(*shown, it);
      break;
    }
  }
  if (!button) {
    auto any = std::find_if(retired_.begin(), retired_.end(),
                            [](const auto& entry) { return !entry.second->isDown(); });
    if (any != retired_.end()) button = take(retired_, any);
  }
  if (button) {
    button->setKey(key);
    button->setRetired(false);
    return button;
  }
  if (!hidden_.empty()) {
    // Its own put-away button when the key comes back, else the run's,
    // else any.
    auto spare = hidden_.find(key);
    if (spare == hidden_.end()) spare = sameRun(hidden_);
    if (spare == hidden_.end()) spare = hidden_.begin();
    button = take(hidden_, spare);
    button->setKey(key);
    button->show();
    return button;
  }
  button = new ArrowButton(key, this);
  connect(button, &QAbstractButton::clicked, this, [this, button] { copyDifference(button); });
  button->show();
  return button;
}

void TextMergeGutterView::updateBands(const models::RowMap& rowMap,
                                      const models::DisplayMap& display,
                                      const models::RowHeights& heights, QRectF clipRect,
                                      double scrollOffset, double lineHeight,
                                      std::optional<ButtonContext> buttons) {
  const std::int64_t n = display.count();
  const double height = clipRect.height();
  if (!(height > 0) || !(lineHeight > 0) || n <= 0 || !std::isfinite(scrollOffset) ||
      !std::isfinite(height) || !std::isfinite(clipRect.top())) {
    clear();
    return;
  }
  const double firstLine = std::floor(std::max(scrollOffset, 0.0) / lineHeight);
  const double lastLine = std::ceil((height + scrollOffset) / lineHeight);
  if (!(firstLine < kMaxVisualLine) || !(lastLine < kMaxVisualLine)) {
    clear();
    return;
  }
  const std::int64_t first =
      std::min(n, heights.displayAtVisualLine(static_cast<std::int64_t>(firstLine)));
  const std::int64_t end =
      std::min(n, 1 + heights.displayAtVisualLine(static_cast<std::int64_t>(lastLine)));

  bands_.clear();
  std::map<Key, ArrowButton*> kept;
  const double top0 = clipRect.top();
  const double bottom0 = clipRect.bottom();
  for (std::int64_t i = std::max<std::int64_t>(first, 0); i < end;) {
    const std::optional<std::int64_t> row = display.rowIndexForDisplay(i);
    if (!row || *row >= rowMap.rowCount()) {
      ++i;
      continue;
    }
    const models::Row r = rowMap.row(*row);
    if (r.kind == RowKind::same) {
      ++i;
      continue;
    }
    // The run: following shown rows of the same block and kind.
    std::int64_t j = i + 1;
    while (j < end) {
      const std::optional<std::int64_t> next = display.rowIndexForDisplay(j);
      if (!next || *next != *row + (j - i) || *next >= rowMap.rowCount()) break;
      const models::Row s = rowMap.row(*next);
      if (s.block != r.block || s.kind != r.kind) break;
      ++j;
    }
    const double top = std::max(
        top0, top0 + static_cast<double>(heights.visualStart(i)) * lineHeight - scrollOffset);
    const double bottom = std::min(
        bottom0, top0 + static_cast<double>(heights.visualStart(j)) * lineHeight - scrollOffset);
    const QRectF rect(1, top, kWidth - 2, std::max(0.0, bottom - top));
    bands_.push_back(Band{rect, fillOf(r), *row});
    const double h = std::min(rect.height(), lineHeight);
    if (buttons && h >= kMinimumButtonHeight) {
      std::vector<api::Side> targets;
      if (r.kind == RowKind::changed || r.kind == RowKind::unimportant) {
        targets = {api::Side::left, api::Side::right};
      } else {
        targets = {r.kind == RowKind::leftOnly ? api::Side::right : api::Side::left};
      }
      for (const api::Side target : targets) {
        const Key key{*row, target, buttons->generation};
        ArrowButton* button = takeButton(key);
        const double x = targets.size() == 1 ? 13 : (target == api::Side::left ? 2 : 24);
        const QRect place = QRectF(x, rect.center().y() - h / 2, 20, h).toRect();
        if (button->geometry() != place) button->setGeometry(place);
        const bool enabled = !buttons->canEdit || buttons->canEdit(target);
        button->setEnabled(enabled);
        button->setTint(r.kind == RowKind::leftOnly || r.kind == RowKind::rightOnly
                            ? views::resolve(views::ThemeColor::rulerInserted, this)
                            : views::internal::accentColor(palette()));
        kept.emplace(key, button);
      }
    }
    i = j;
  }
  // Buttons no run asked for again are put away hidden rather than
  // deleted: a filter switched back and forth, or a page scrolled back,
  // asks for the same runs again, and any new run can take one. Beyond a
  // screenful, those farthest from the rows in view go first.
  for (const auto& [key, button] : buttons_) putAway(button);
  for (const auto& [key, button] : retired_) putAway(button);
  retired_.clear();
  const std::int64_t middle =
      display[std::clamp<std::int64_t>((first + end) / 2, 0, n - 1)].rows.lower;
  while (hidden_.size() > kHiddenButtons) {
    // Keys are ordered by row: the farthest is at one end.
    const auto last = std::prev(hidden_.end());
    const bool dropFirst = middle - hidden_.begin()->first.row > last->first.row - middle;
    const auto gone = dropFirst ? hidden_.begin() : last;
    dispose(gone->second);
    hidden_.erase(gone);
  }
  buttons_ = std::move(kept);
  QWidget::update();
}

bool TextMergeGutterView::answers(const ArrowButton* button) const {
  const auto found = buttons_.find(button->key());
  return found != buttons_.end() && found->second == button && button->isEnabled();
}

bool TextMergeGutterView::offers(const ArrowButton* button) const {
  if (!button->isEnabled()) return false;
  for (const std::map<Key, ArrowButton*>* shown : {&buttons_, &retired_}) {
    const auto found = shown->find(button->key());
    if (found != shown->end() && found->second == button) return true;
  }
  return false;
}

void TextMergeGutterView::copyDifference(ArrowButton* sender) {
  const QPoint at = sender->geometry().center();
  if (keepClick && keepClick(at)) return;
  if (!answers(sender)) {
    // A blank button of rows just rebuilt, with nothing to wait for: the
    // click is made as a waiting one is, on the strip brought up to date
    // for the rows now, and refused out loud only when no arrow is there.
    // One put away cannot be reached.
    if (!offers(sender)) return;
    if (refreshNow) refreshNow();
    if (!clickAt(at)) platform::beep();
    return;
  }
  const Key key = sender->key();
  if (onCopy) onCopy(key.row, key.target, key.generation);
}

bool TextMergeGutterView::clickAt(QPoint at) {
  for (const auto& [key, button] : buttons_) {
    if (!button->geometry().contains(at)) continue;
    if (!button->isEnabled() || !onCopy) return false;
    const Key copied = key;  // the copy rebuilds the strip
    onCopy(copied.row, copied.target, copied.generation);
    return true;
  }
  return false;
}

void TextMergeGutterView::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes here too.
  event->setAccepted(event->button() == Qt::LeftButton);
}

void TextMergeGutterView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  event->accept();
  // Between the buttons, or on a disabled one: a click only counts when
  // it waits, for the buttons its turn will show.
  const QPoint at = event->position().toPoint();
  if (rect().contains(at) && keepClick) keepClick(at);
}

// ---------------------------------------------------------------------------
// Arrow buttons

TextMergeGutterView::ArrowButton::ArrowButton(Key key, QWidget* parent)
    : QAbstractButton(parent), key_(key) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  nameForTarget();
}

void TextMergeGutterView::ArrowButton::setKey(Key key) {
  const bool retarget = key.target != key_.target;
  key_ = key;
  if (retarget) nameForTarget();
}

void TextMergeGutterView::ArrowButton::nameForTarget() {
  const QString tip = key_.target == api::Side::right ? QStringLiteral("复制此差异块到右侧")
                                                      : QStringLiteral("复制此差异块到左侧");
  setToolTip(tip);
  setAccessibleName(tip);
}

void TextMergeGutterView::ArrowButton::setRetired(bool retired) {
  if (retired == retired_) return;
  retired_ = retired;
  update();
}

void TextMergeGutterView::ArrowButton::setTint(QColor tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

void TextMergeGutterView::ArrowButton::paintEvent(QPaintEvent*) {
  if (retired_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& p = palette();
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isDown() ? p.color(QPalette::Highlight).lighter(150)
                            : p.color(QPalette::Button));
  painter.drawRoundedRect(box, 3, 3);
  QColor ink = tint_;
  if (!isEnabled() || !ink.isValid()) {
    ink = p.color(QPalette::WindowText);
    ink.setAlphaF(0.26f);
  }
  // An arrow 11 pixels long, pointing at the target side.
  const QPointF c = box.center();
  const double half = std::min(5.5, box.height() / 2 - 1.5);
  const double dir = key_.target == api::Side::right ? 1 : -1;
  QPen pen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const QPointF tip(c.x() + dir * 5.5, c.y());
  painter.drawLine(QPointF(c.x() - dir * 5.5, c.y()), tip);
  painter.drawLine(tip, QPointF(tip.x() - dir * half * 0.8, c.y() - half * 0.8));
  painter.drawLine(tip, QPointF(tip.x() - dir * half * 0.8, c.y() + half * 0.8));
}

QColor TextMergeGutterView::fillColor(Band::Fill fill) const {
  switch (fill) {
    case Band::Fill::textBackground:
      return views::internal::textBackgroundColor(palette());
    case Band::Fill::changed:
      return views::resolve(views::ThemeColor::changedRowBackground, this);
    case Band::Fill::inserted:
      return views::resolve(views::ThemeColor::insertedRowBackground, this);
    case Band::Fill::filler:
      return views::resolve(views::ThemeColor::fillerRowBackground, this);
  }
  return {};
}

void TextMergeGutterView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), views::resolve(views::ThemeColor::gutterBackground, this));
  for (const Band& band : bands_) painter.fillRect(band.rect, fillColor(band.fill));
  const QColor separator = views::resolve(views::ThemeColor::gutterSeparator, this);
  painter.fillRect(QRectF(0, 0, 1, height()), separator);
  painter.fillRect(QRectF(width() - 1, 0, 1, height()), separator);
}

}  // namespace tarvel::text
