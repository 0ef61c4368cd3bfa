/*
 * Check boxes, a picker and a pattern field are kept in step with one rules editor. A user's
 * change goes through the editor's set(), whose changed() signal leads back to refresh(), which
 * writes the editor's state into the controls. The refreshing_ flag breaks that loop by making the
 * handlers ignore changes that refresh() itself causes. The same pass shows the error or the usual
 * hint, colours the pattern field and enables the default button. The editor is not owned here, so
 * the handlers check that it still exists.
 */
#include "app/views/rules_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/internal/look.h"
#include "app/views/rules_editor.h"
#include "app/views/symbol_icon.h"

namespace tarvel::views {

namespace {

constexpr int kCalloutPixels = 12;
const QColor kErrorRed(255, 59, 48);

QCheckBox* checkBox(const QString& title, QWidget* parent) {
  auto* box = new QCheckBox(title, parent);
  box->setAccessibleName(title);
  return box;
}

}  // namespace

RulesView::RulesView(RulesEditor& editor, QWidget* parent)
    : QWidget(parent),
      editor_(&editor),
      ignoreCase_(checkBox(QStringLiteral("忽略大小写"), this)),
      whitespace_(new QComboBox(this)),
      ignoreBlankLines_(checkBox(QStringLiteral("忽略空行"), this)),
      compareEol_(checkBox(QStringLiteral("比较换行符"), this)),
      ignoreComments_(checkBox(QStringLiteral("忽略注释"), this)),
      patterns_(new QPlainTextEdit(this)),
      statusIcon_(new QLabel(this)),
      status_(new QLabel(this)),
      makeDefault_(new QPushButton(QStringLiteral("设为默认"), this)) {
  setFixedWidth(kWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(12);

  auto* heading = new QLabel(QStringLiteral("比较规则"), this);
  heading->setFont(internal::systemFont(internal::kRegularFontPixels, QFont::Bold));
  heading->setAccessibleName(heading->text());
  stack->addWidget(heading);

  stack->addWidget(ignoreCase_);

  auto* whitespaceRow = new QHBoxLayout();
  whitespaceRow->setContentsMargins(0, 0, 0, 0);
  auto* whitespaceLabel = new QLabel(QStringLiteral("空白"), this);
  whitespaceLabel->setAccessibleName(whitespaceLabel->text());
  whitespaceLabel->setBuddy(whitespace_);
  for (const WhitespaceChoice& choice : whitespaceChoices()) {
    // The mode travels as the item's data: the change handler casts it back and refresh() searches
    // for it, so neither depends on the order of the list.
    whitespace_->addItem(QString::fromUtf8(choice.title), static_cast<int>(choice.mode));
  }
  whitespace_->setAccessibleName(QStringLiteral("空白"));
  whitespaceRow->addWidget(whitespaceLabel);
  whitespaceRow->addWidget(whitespace_, 1);
  stack->addLayout(whitespaceRow);

  stack->addWidget(ignoreBlankLines_);
  compareEol_->setToolTip(QStringLiteral("换行符不同（CRLF / LF / CR，末行有没有换行符）也算差异"));
  stack->addWidget(compareEol_);
  ignoreComments_->setToolTip(
      QStringLiteral("按文件的语言认出注释：只改了注释、增删整行注释算不重要差异"));
  stack->addWidget(ignoreComments_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  internal::setRoleColor(divider, QPalette::WindowText, internal::separatorColor(palette()));
  stack->addWidget(divider);

  auto* group = new QVBoxLayout();
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(6);
  auto* patternLabel = new QLabel(QStringLiteral("不重要文本（正则表达式，每行一个）"), this);
  patternLabel->setAccessibleName(patternLabel->text());
  patternLabel->setBuddy(patterns_);
  group->addWidget(patternLabel);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  patterns_->setFont(mono);
  patterns_->setFixedHeight(kPatternHeight);
  // Tab moves on to the next control instead of typing a tab character into a pattern.
  patterns_->setTabChangesFocus(true);
  patterns_->setLineWrapMode(QPlainTextEdit::NoWrap);
  patterns_->setAccessibleName(patternLabel->text());
  group->addWidget(patterns_);
  auto* statusRow = new QHBoxLayout();
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(4);
  statusIcon_->setFixedSize(14, 14);
  statusIcon_->setAlignment(Qt::AlignTop);
  // Error texts may quote a pattern; as plain text, something like "<b>" in it is shown and not
  // taken as markup.
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setFont(internal::systemFont(kCalloutPixels));
  statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
  statusRow->addWidget(status_, 1);
  group->addLayout(statusRow);
  stack->addLayout(group);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  makeDefault_->setToolTip(QStringLiteral("新打开的对比使用这些规则"));
  makeDefault_->setAccessibleName(makeDefault_->text());
  // In a dialog, Return could otherwise press this button and store the defaults unasked.
  makeDefault_->setAutoDefault(false);
  buttons->addWidget(makeDefault_);
  stack->addLayout(buttons);

  // The controls write the editor's fields; refresh() sets them back
  // without writing.
  const auto bindBox = [this](QCheckBox* box, bool RulesEditor::*field) {
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
      if (!refreshing_ && editor_) editor_->set(field, on);
    });
  };
  bindBox(ignoreCase_, &RulesEditor::ignoreCase);
  bindBox(ignoreBlankLines_, &RulesEditor::ignoreBlankLines);
  bindBox(compareEol_, &RulesEditor::compareEol);
  bindBox(ignoreComments_, &RulesEditor::ignoreComments);
  connect(whitespace_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 means that nothing is selected, so there is no mode to store.
    if (refreshing_ || !editor_ || index < 0) return;
    editor_->set(&RulesEditor::whitespace,
                 static_cast<api::Whitespace>(whitespace_->itemData(index).toInt()));
  });
  connect(patterns_, &QPlainTextEdit::textChanged, this, [this] {
    if (refreshing_ || !editor_) return;
    editor_->set(&RulesEditor::regexText, patterns_->toPlainText());
  });
  connect(makeDefault_, &QPushButton::clicked, this, [this] {
    if (editor_) editor_->saveAsDefault();
  });
  connect(editor_.data(), &RulesEditor::changed, this, [this] { refresh(); });
  // The editor sends no signal for the values it was built with, so the first fill is done by
  // hand.
  refresh();
}

QColor RulesView::patternBorderColor() const {
  if (editor_ && editor_->error) return kErrorRed;
  return internal::separatorColor(palette());
}

// Colours written into a style sheet do not follow the palette or the error, so the sheet is built
// again on every refresh. HexArgb keeps the alpha of a translucent colour.
void RulesView::stylePatternField() {
  const QColor border = patternBorderColor();
  const QColor background = internal::textBackgroundColor(palette());
  patterns_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 5px; padding: 4px;"
                     " background: %2; }")
          .arg(border.name(QColor::HexArgb), background.name(QColor::HexArgb)));
}

void RulesView::refresh() {
  if (!editor_) return;
  // The setters below emit their signals before they return, so the flag has to stay up until the
  // last of them is done. The status part after it writes no rule field and needs no guard.
  refreshing_ = true;
  ignoreCase_->setChecked(editor_->ignoreCase);
  ignoreBlankLines_->setChecked(editor_->ignoreBlankLines);
  compareEol_->setChecked(editor_->compareEol);
  ignoreComments_->setChecked(editor_->ignoreComments);
  const int index = whitespace_->findData(static_cast<int>(editor_->whitespace));
  // A mode that the picker does not list leaves the selection as it was.
  if (index >= 0) whitespace_->setCurrentIndex(index);
  // While the user types, the texts already match and the field is left alone; setPlainText would
  // move the cursor to the start and clear the undo history.
  if (patterns_->toPlainText() != editor_->regexText) patterns_->setPlainText(editor_->regexText);
  refreshing_ = false;

  const bool failed = editor_->error.has_value();
  const QString text = failed ? *editor_->error : QStringLiteral("匹配到的部分算作不重要差异。");
  status_->setText(text);
  status_->setAccessibleName(text);
  if (failed) {
    internal::setRoleColor(status_, QPalette::WindowText, kErrorRed);
    statusIcon_->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), kErrorRed)
                               .pixmap(QSize(14, 14), devicePixelRatioF()));
  } else {
    internal::setRoleColor(status_, QPalette::WindowText, internal::secondaryLabelColor(palette()));
    statusIcon_->clear();
  }
  statusIcon_->setVisible(failed);
  stylePatternField();
  // isDefault changes with a check, not with a keystroke, so after an edit the button can lag by
  // the length of the wait.
  makeDefault_->setEnabled(!editor_->isDefault && !failed);
}

void RulesView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Colours come from the palette: a change of appearance restyles.
  if (event->type() == QEvent::PaletteChange && !refreshing_) refresh();
}

}  // namespace tarvel::views
