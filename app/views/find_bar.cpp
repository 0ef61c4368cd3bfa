/*
 * Builds and paints a one-row search strip whose controls and command keys report through four
 * callbacks set by the owner, run by call(). Control signals reach call() directly, while keys
 * take one of three routes: eventFilter() sees the field's keys first, passOn() redirects those
 * that land on a guarded pane, and keyPressEvent() picks up an Escape that bubbled up from a
 * control. The owner's own writes do not echo back, because the field is watched through
 * textEdited and the check box through the writingCase_ flag.
 */
#include "app/views/find_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"
#include "app/views/symbol_icon.h"

namespace tarvel::views {

namespace {

constexpr int kBarHeight = 32;

// Both values go into one arg() call, so a percent sign in the text is not taken for a place
// marker. NativeText spells the keys as the platform does.
QString withKeys(const char* text, QKeySequence keys) {
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(text),
                                       keys.toString(QKeySequence::NativeText));
}

bool isReturn(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// The modifiers that choose a command; the keypad flag of Enter is not one.
Qt::KeyboardModifiers chosen(const QKeyEvent* key) {
  return key->modifiers() & ~Qt::KeypadModifier;
}

}  // namespace

// Children are created in the order the members are declared, which is also Qt's default Tab
// order: field, back, forward, case box, done.
FindBar::FindBar(QWidget* parent)
    : QWidget(parent),
      field_(new QLineEdit(this)),
      steps_{new QToolButton(this), new QToolButton(this)},
      caseToggle_(new QCheckBox(QStringLiteral("区分大小写"), this)),
      counter_(new internal::ElidedLabel(Qt::ElideRight, this)),
      done_(new QPushButton(QStringLiteral("完成"), this)) {
  const QString placeholder = QStringLiteral("在当前栏中查找");
  field_->setPlaceholderText(placeholder);
  field_->setAccessibleName(placeholder);
  field_->setFont(internal::systemFont(internal::kRegularFontPixels));
  field_->setClearButtonEnabled(true);
  field_->setFixedWidth(280);
  field_->installEventFilter(this);
  // Typing and the clear button; not the owner's own writes.
  connect(field_, &QLineEdit::textEdited, this, [this] { call(onQueryChanged); });

  const char* stepNames[2] = {"查找上一个", "查找下一个"};
  // Used for the tooltips alone; no shortcut is registered here. The three arrays run parallel to
  // steps_: index 0 steps back, 1 forward.
  const QKeySequence stepKeys[2] = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
                                    QKeySequence(Qt::CTRL | Qt::Key_G)};
  const char* stepSymbols[2] = {"chevron.left", "chevron.right"};
  for (int i = 0; i < 2; ++i) {
    QToolButton* step = steps_[i];
    step->setIcon(symbolIcon(QString::fromLatin1(stepSymbols[i])));
    step->setAccessibleName(QString::fromUtf8(stepNames[i]));
    step->setToolTip(withKeys(stepNames[i], stepKeys[i]));
    step->setFixedWidth(26);
    // A click leaves the focus where it is, so the user can go on typing in the field; Tab still
    // reaches the button.
    step->setFocusPolicy(Qt::TabFocus);
  }
  connect(steps_[0], &QToolButton::clicked, this, [this] { call(onPrevious); });
  connect(steps_[1], &QToolButton::clicked, this, [this] { call(onNext); });

  caseToggle_->setAccessibleName(caseToggle_->text());
  caseToggle_->setFont(internal::systemFont(internal::kSmallFontPixels));
  // Every change of state: a click, Space, or the action an assistive tool
  // runs (which toggles without a click); the owner's writes go through
  // setCaseSensitive(), which is quiet.
  connect(caseToggle_, &QCheckBox::toggled, this, [this] {
    if (!writingCase_) call(onQueryChanged);
  });

  counter_->setFont(internal::systemFont(11));
  counter_->setSecondary(true);

  done_->setAccessibleName(done_->text());
  done_->setFont(internal::systemFont(internal::kSmallFontPixels));
  done_->setAutoDefault(false);
  connect(done_, &QPushButton::clicked, this, [this] { call(onDone); });

  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the controls off the pixel row where paintEvent() draws the
  // separator.
  row->setContentsMargins(10, 0, 10, 1);
  row->setSpacing(8);
  row->addWidget(field_, 0, Qt::AlignVCenter);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(2);
  segments->addWidget(steps_[0]);
  segments->addWidget(steps_[1]);
  row->addLayout(segments);
  // Comes on top of the row's spacing of 8, so the gap before the check box is 14.
  row->addSpacing(14 - 8);
  row->addWidget(caseToggle_, 0, Qt::AlignVCenter);
  // Takes the flexible room before the done button, and gives it up first.
  row->addWidget(counter_, 1, Qt::AlignVCenter);
  row->addWidget(done_, 0, Qt::AlignVCenter);
}

// The accessible name carries the full text, even when the label shows it shortened.
void FindBar::setCounterText(const QString& text) {
  counter_->setText(text);
  counter_->setAccessibleName(text);
}

QString FindBar::counterText() const { return counter_->text(); }

// setChecked() emits toggled before it returns, so the flag has to be up around the call;
// otherwise the owner's write would come back as onQueryChanged.
void FindBar::setCaseSensitive(bool on) {
  writingCase_ = true;
  caseToggle_->setChecked(on);
  writingCase_ = false;
}

QSize FindBar::sizeHint() const { return {QWidget::sizeHint().width(), kBarHeight}; }

void FindBar::call(const std::function<void()>& callback) {
  // A copy: the callback may replace itself or close the bar.
  if (std::function<void()> f = callback) f();
}

void FindBar::guard(QWidget* pane) { pane->installEventFilter(this); }

// Key presses, key releases and input method text are redirected only if the bar is visible and
// one of its descendants has the focus. With the focus on the pane itself or elsewhere, the pane
// handles the event as usual.
bool FindBar::passOn(QObject* pane, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
      break;
    default:
      return false;
  }
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus == pane || !isVisible() || !isAncestorOf(focus)) return false;
  // Delivered at once. If the focused control is the field, the event passes through eventFilter()
  // again with the field as `watched`, so a redirected Return or Escape acts as if typed there.
  QCoreApplication::sendEvent(focus, event);
  return true;
}

// Serves the field and the guarded panes alike, told apart by `watched`.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return passOn(watched, event) || QWidget::eventFilter(watched, event);
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
    return QWidget::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = chosen(key);
  const bool escape = key->key() == Qt::Key_Escape && mods == Qt::NoModifier;
  const bool next = isReturn(key) && mods == Qt::NoModifier;
  // Modifiers must match exactly: Shift+Alt+Return also steps back, but Ctrl+Return is neither
  // command and goes on to the field.
  const bool previous = isReturn(key) && (mods == Qt::ShiftModifier || mods == Qt::AltModifier ||
                                          mods == (Qt::ShiftModifier | Qt::AltModifier));
  if (!escape && !next && !previous) return QWidget::eventFilter(watched, event);
  // Qt asks with ShortcutOverride before it tries shortcuts; once accepted, the key arrives again
  // as a KeyPress. The callback runs only for that second event, so one press acts once.
  if (event->type() == QEvent::ShortcutOverride) {
    // The field keeps these keys even where the window has shortcuts on them.
    event->accept();
    return true;
  }
  call(escape ? onDone : next ? onNext : onPrevious);
  return true;
}

void FindBar::keyPressEvent(QKeyEvent* event) {
  // Escape that the focused control (check box, buttons) did not take.
  if (event->key() == Qt::Key_Escape && chosen(event) == Qt::NoModifier) {
    call(onDone);
    return;
  }
  QWidget::keyPressEvent(event);
}

void FindBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), internal::windowBackgroundColor(palette()));
  // Drawn after the fill, which would cover it. At a height of 32 this is row 31.
  painter.fillRect(QRect(0, height() - 1, width(), 1), internal::separatorColor(palette()));
}

}  // namespace tarvel::views
