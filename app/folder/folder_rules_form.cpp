/*
 * Builds the folder rules form and the dialog around it, and keeps the controls and one
 * FolderRulesEditor in step. A user's change runs from a control's signal into the editor's set(),
 * whose changed() brings control back to refresh(), which copies the fields into the controls that
 * differ. Signal blockers in refresh() stop that copy from being written back as if the user had
 * made it. Buttons call the editor directly, and the dialog turns a rejection into the editor's
 * cancel, so it stays open until dismiss() is called.
 */
#include "app/folder/folder_rules_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvel::folder {

namespace {

using Kind = FolderRulesEditor::Kind;

// Starts from the application's default font and changes only size and weight, so the family
// follows the platform. Sizes are in pixels like the fixed widths and heights of this form.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// Plain text is forced because QLabel otherwise guesses the format: a title or pattern that looks
// like markup would be rendered instead of shown as typed.
QLabel* label(const QString& text, QWidget* parent, const QFont& font) {
  auto* made = new QLabel(text, parent);
  made->setTextFormat(Qt::PlainText);
  made->setFont(font);
  made->setAccessibleName(text);
  return made;
}

// Secondary text in the callout font, wrapping as far as it needs.
QLabel* note(const QString& text, QWidget* parent) {
  QLabel* made = label(text, parent, pixelFont(12));
  made->setWordWrap(true);
  QPalette palette = made->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  made->setPalette(palette);
  return made;
}

// A note in a criterion's detail column, which lines its rows up on the
// left: given the column's whole width, or it would take the narrow,
// squashed shape a wrapping label guesses for itself.
QLabel* detailNote(QLabel* made) {
  // The form's width less the root's side margins and the detail column's indent: 580 - 2 * 20 -
  // 20 = 520 pixels. The 20s repeat the margins set in the FolderRulesView constructor, so they
  // have to change together.
  made->setMinimumWidth(FolderRulesView::kWidth - 2 * 20 - 20);
  return made;
}

QCheckBox* checkbox(const QString& text, QWidget* parent, const QString& tip = {}) {
  auto* box = new QCheckBox(text, parent);
  box->setAccessibleName(text);
  if (!tip.isEmpty()) box->setToolTip(tip);
  return box;
}

QPushButton* button(const QString& text, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setAccessibleName(text);
  // Push buttons inside a QDialog are auto-default unless told otherwise, and one with the focus
  // would then take Return. With this off, Return goes to the button marked as default, which is
  // Apply.
  made->setAutoDefault(false);
  return made;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// With an owner the layout is installed on that widget at once; without one it belongs to nobody
// until the caller adds it to another layout. Margins start at zero, so callers that need an
// indent set it afterwards.
QVBoxLayout* column(int spacing, QWidget* owner = nullptr) {
  auto* layout = owner ? new QVBoxLayout(owner) : new QVBoxLayout;
  layout->setSpacing(spacing);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return layout;
}

// True for an empty text and for one made only of tabs and Unicode space separators, so " \t" is
// blank while "a " is not. refresh() uses it to decide whether a preset can be saved.
bool isBlankName(const QString& text) {
  for (QChar c : text) {
    if (c != QChar(u'\t') && c.category() != QChar::Separator_Space) return false;
  }
  return true;
}

// Appends the default exclude patterns, two spaces apart, to the fixed help text. The result is a
// snapshot: the constructor asks for it once.
QString excludeHint(const api::FolderOptions& defaults) {
  QStringList parts;
  for (const std::string& pattern : defaults.exclude) parts << QString::fromStdString(pattern);
  return QStringLiteral(
             "每行一个 glob，不区分大小写。以 / 结尾只匹配文件夹，含 / "
             "的按相对根的路径匹配，其余匹配任意层级的名字。默认排除：") +
         parts.join(QStringLiteral("  "));
}

}  // namespace

// --- WhitespacePicker -------------------------------------------------------

WhitespacePicker::WhitespacePicker(QWidget* parent) : QComboBox(parent) {
  // Each item carries its enum value as item data, so selection() and setSelection() work by value
  // and the menu order can change freely.
  for (const auto& [value, title] : choices()) addItem(title, static_cast<int>(value));
  setAccessibleName(QStringLiteral("空白"));
  setToolTip(QStringLiteral("空白"));
  // Fires for setCurrentIndex() as well as for a user's choice, so code that only mirrors a value
  // into the picker has to block the picker's signals, as refresh() does.
  connect(this, &QComboBox::currentIndexChanged, this,
          [this](int) { emit selectionChanged(selection()); });
}

std::vector<std::pair<api::Whitespace, QString>> WhitespacePicker::choices() {
  return {
      {api::Whitespace::exact, QStringLiteral("精确比较")},
      {api::Whitespace::ignoreLeading, QStringLiteral("忽略行首空白")},
      {api::Whitespace::ignoreTrailing, QStringLiteral("忽略行尾空白")},
      {api::Whitespace::ignoreLeadingTrailing, QStringLiteral("忽略首尾空白")},
      {api::Whitespace::ignoreAll, QStringLiteral("忽略所有空白")},
      {api::Whitespace::ignoreAmount, QStringLiteral("忽略空白数量变化")},
  };
}

api::Whitespace WhitespacePicker::selection() const {
  return static_cast<api::Whitespace>(currentData().toInt());
}

// A value that is not in the menu leaves the current choice alone, and setting the value already
// shown does nothing. An actual change emits selectionChanged().
void WhitespacePicker::setSelection(api::Whitespace whitespace) {
  const int at = findData(static_cast<int>(whitespace));
  if (at >= 0 && at != currentIndex()) setCurrentIndex(at);
}

QPlainTextEdit* makePatternEditor(int height, QWidget* parent) {
  auto* editor = new QPlainTextEdit(parent);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  editor->setFont(mono);
  editor->setFixedHeight(height);
  // Without wrapping, one visible row is one line of text, and so one pattern.
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab moves on to the next control instead of being typed into the pattern, which keeps the form
  // usable from the keyboard.
  editor->setTabChangesFocus(true);
  editor->document()->setDocumentMargin(4);
  return editor;
}

// --- FolderRulesView --------------------------------------------------------

FolderRulesView::FolderRulesView(FolderRulesEditor* editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
  // The view only borrows the editor: it stores the pointer and takes no ownership, so the editor
  // has to stay alive for as long as the controls can be used.
  setFixedWidth(kWidth);
  auto* root = column(14, this);
  root->setContentsMargins(20, 20, 20, 20);

  root->addWidget(label(editor_->title(), this, pixelFont(13, QFont::Bold)));

  // Criteria.
  auto* criteria = column(6);
  criteria->addWidget(label(QStringLiteral("比较准则"), this, pixelFont(11, QFont::DemiBold)));
  kinds_ = new QButtonGroup(this);
  const QString titles[3] = {QStringLiteral("快速（大小与修改时间）"),
                             QStringLiteral("内容（逐字节）"), QStringLiteral("规则（文本规则）")};
  for (int k = 0; k < 3; ++k) {
    auto* radio = new QRadioButton(titles[k], this);
    radio->setAccessibleName(titles[k]);
    // The button id is the numeric value of Kind (quick 0, content 1, rules 2). The idToggled
    // handler casts it back, and kindButtons_ and details_ are indexed by it, so the order of
    // titles and of the branches below must match the enum.
    kinds_->addButton(radio, k);
    kindButtons_[k] = radio;
    criteria->addWidget(radio);
    // A container per criterion lets refresh() show or hide the whole group of options with one
    // call.
    auto* detail = new QWidget(this);
    auto* inner = column(6, detail);
    inner->setContentsMargins(20, 0, 0, 2);
    details_[k] = detail;
    criteria->addWidget(detail);
    if (k == 0) {
      auto* row = new QHBoxLayout;
      row->setSpacing(6);
      row->addWidget(label(QStringLiteral("修改时间容差"), detail, pixelFont(13)));
      tolerance_ = new QLineEdit(detail);
      tolerance_->setFixedWidth(48);
      tolerance_->setAlignment(Qt::AlignRight);
      tolerance_->setAccessibleName(QStringLiteral("修改时间容差"));
      row->addWidget(tolerance_);
      auto* stepper = new QVBoxLayout;
      stepper->setSpacing(0);
      stepUp_ = new QToolButton(detail);
      stepUp_->setArrowType(Qt::UpArrow);
      stepUp_->setAccessibleName(QStringLiteral("增加"));
      stepUp_->setFixedSize(16, 11);
      stepDown_ = new QToolButton(detail);
      stepDown_->setArrowType(Qt::DownArrow);
      stepDown_->setAccessibleName(QStringLiteral("减少"));
      stepDown_->setFixedSize(16, 11);
      stepper->addWidget(stepUp_);
      stepper->addWidget(stepDown_);
      row->addLayout(stepper);
      row->addWidget(label(QStringLiteral("秒"), detail, pixelFont(13)));
      row->addStretch(1);
      inner->addLayout(row);
      ignoreDst_ = checkbox(QStringLiteral("忽略夏令时 / 时区的整 1 小时偏差"), detail);
      inner->addWidget(ignoreDst_);
    } else if (k == 1) {
      inner->addWidget(detailNote(
          note(QStringLiteral("大小相同的文件逐字节比较；大小不同直接判为不同。"), detail)));
    } else {
      ignoreCase_ = checkbox(QStringLiteral("忽略大小写"), detail);
      inner->addWidget(ignoreCase_);
      auto* pickerRow = new QHBoxLayout;
      pickerRow->setSpacing(6);
      pickerRow->addWidget(label(QStringLiteral("空白"), detail, pixelFont(13)));
      whitespace_ = new WhitespacePicker(detail);
      whitespace_->setMaximumWidth(300);
      pickerRow->addWidget(whitespace_);
      pickerRow->addStretch(1);
      inner->addLayout(pickerRow);
      ignoreBlank_ = checkbox(QStringLiteral("忽略空行"), detail);
      inner->addWidget(ignoreBlank_);
      compareEol_ =
          checkbox(QStringLiteral("比较换行符"), detail,
                   QStringLiteral("换行符不同（CRLF / LF / CR，末行有没有换行符）也算差异"));
      inner->addWidget(compareEol_);
      ignoreComments_ =
          checkbox(QStringLiteral("忽略注释"), detail,
                   QStringLiteral("按文件的语言认出注释：只改了注释、增删整行注释算不重要差异"));
      inner->addWidget(ignoreComments_);
      const QString regexTitle = QStringLiteral("不重要文本（正则表达式，每行一个）");
      inner->addWidget(label(regexTitle, detail, pixelFont(13)));
      regex_ = makePatternEditor(48, detail);
      regex_->setAccessibleName(regexTitle);
      inner->addWidget(regex_);
      inner->addWidget(
          detailNote(note(QStringLiteral("只有不重要差异的文件算作“不重要”（蓝色）。"), detail)));
    }
  }
  root->addLayout(criteria);
  root->addWidget(divider(this));

  // Filters.
  auto* filters = column(8);
  filters->addWidget(label(QStringLiteral("过滤器"), this, pixelFont(11, QFont::DemiBold)));
  auto* columns = new QHBoxLayout;
  columns->setSpacing(12);
  // Makes one titled editor and stores it in the member passed by reference. The equal stretch of
  // 1 lets the two columns share the width evenly.
  const auto patternColumn = [&](const QString& title, QPlainTextEdit*& editorOut) {
    auto* box = column(4);
    box->addWidget(label(title, this, pixelFont(13)));
    editorOut = makePatternEditor(84, this);
    editorOut->setAccessibleName(title);
    box->addWidget(editorOut);
    columns->addLayout(box, 1);
  };
  patternColumn(QStringLiteral("排除"), exclude_);
  patternColumn(QStringLiteral("包含（留空 = 全部文件）"), include_);
  filters->addLayout(columns);
  hint_ = note(excludeHint(editor_->defaults()), this);
  filters->addWidget(hint_);
  auto* switches = new QHBoxLayout;
  showHidden_ = checkbox(QStringLiteral("显示隐藏文件"), this);
  followLinks_ = checkbox(QStringLiteral("进入目录的符号链接"), this,
                          QStringLiteral("默认不进入，避免链接成环"));
  restore_ = button(QStringLiteral("恢复默认过滤器"), this);
  switches->addWidget(showHidden_);
  switches->addWidget(followLinks_);
  switches->addStretch(1);
  switches->addWidget(restore_);
  filters->addLayout(switches);
  root->addLayout(filters);

  // The error of the last validation.
  errorLine_ = new QWidget(this);
  auto* errorRow = new QHBoxLayout(errorLine_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(6);
  auto* symbol = new QLabel(errorLine_);
  symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14));
  symbol->setAlignment(Qt::AlignTop);
  errorText_ = new QLabel(errorLine_);
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setWordWrap(true);
  errorText_->setFont(pixelFont(12));
  QPalette red = errorText_->palette();
  red.setColor(QPalette::WindowText, QColor(0xD1, 0x24, 0x2F));
  errorText_->setPalette(red);
  errorRow->addWidget(symbol, 0, Qt::AlignTop);
  errorRow->addWidget(errorText_, 1);
  errorLine_->hide();
  root->addWidget(errorLine_);
  root->addWidget(divider(this));

  // Presets.
  auto* presetRow = new QHBoxLayout;
  presetRow->setSpacing(8);
  presetRow->addWidget(label(QStringLiteral("预设"), this, pixelFont(13)));
  presetPicker_ = new QComboBox(this);
  presetPicker_->setFixedWidth(200);
  presetPicker_->setAccessibleName(QStringLiteral("预设"));
  presetRow->addWidget(presetPicker_);
  delete_ = button(QStringLiteral("删除"), this);
  presetRow->addWidget(delete_);
  presetRow->addStretch(1);
  presetName_ = new QLineEdit(this);
  presetName_->setPlaceholderText(QStringLiteral("新预设名称"));
  presetName_->setAccessibleName(QStringLiteral("新预设名称"));
  presetName_->setFixedWidth(130);
  // The filter sees key presses before the field does, which lets eventFilter() take Return away
  // from the dialog's default button.
  presetName_->installEventFilter(this);
  presetRow->addWidget(presetName_);
  save_ = button(QStringLiteral("存为预设"), this);
  presetRow->addWidget(save_);
  root->addLayout(presetRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = button(QStringLiteral("取消"), this);
  apply_ = button(QStringLiteral("应用"), this);
  // Makes Return in the dialog press Apply wherever the focused control does not use the key
  // itself.
  apply_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  root->addLayout(buttons);

  // Controls write their fields.
  FolderRulesEditor* e = editor_;
  // The radio's state, however it changed (keys, an assistive tool), picks
  // the criteria.
  connect(kinds_, &QButtonGroup::idToggled, this, [e](int id, bool on) {
    // Switching criteria toggles two radios, the old one off and the new one on. Only the one
    // turned on may write, or the old criterion would be stored as well.
    if (on) e->set(&FolderRulesEditor::kind, static_cast<Kind>(id));
  });
  // Text that is no number in the user's locale, such as an empty field in the middle of an edit,
  // leaves the last value in place. With 2 stored, clearing the field keeps 2, and typing 15
  // stores 1 and then 15.
  connect(tolerance_, &QLineEdit::textChanged, this, [e](const QString& text) {
    bool ok = false;
    const qlonglong value = QLocale().toLongLong(text, &ok);
    if (ok) e->set(&FolderRulesEditor::toleranceSecs, std::int64_t(value));
  });
  // Steps from the stored value, not from the text, and keeps the result within 0 to 86400
  // seconds. At 0, stepping down clamps -1 back to 0, set() sees no difference and changed() is
  // not emitted.
  const auto step = [e](int by) {
    const std::int64_t value = std::clamp<std::int64_t>(e->toleranceSecs + by, 0, 86400);
    e->set(&FolderRulesEditor::toleranceSecs, value);
  };
  // The handlers copy step, since the local is gone by the time a button is clicked.
  connect(stepUp_, &QToolButton::clicked, this, [step] { step(1); });
  connect(stepDown_, &QToolButton::clicked, this, [step] { step(-1); });
  const auto bindBox = [this](QCheckBox* box, bool FolderRulesEditor::*field) {
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { editor_->set(field, on); });
  };
  bindBox(ignoreDst_, &FolderRulesEditor::ignoreDstShift);
  bindBox(ignoreCase_, &FolderRulesEditor::ignoreCase);
  bindBox(ignoreBlank_, &FolderRulesEditor::ignoreBlankLines);
  bindBox(compareEol_, &FolderRulesEditor::compareEol);
  bindBox(ignoreComments_, &FolderRulesEditor::ignoreComments);
  bindBox(showHidden_, &FolderRulesEditor::showHidden);
  bindBox(followLinks_, &FolderRulesEditor::followDirSymlinks);
  connect(whitespace_, &WhitespacePicker::selectionChanged, this,
          [e](api::Whitespace w) { e->set(&FolderRulesEditor::whitespace, w); });
  // Stores the whole text on each edit; splitting it into patterns is left to the editor.
  const auto bindText = [this](QPlainTextEdit* edit, QString FolderRulesEditor::*field) {
    connect(edit, &QPlainTextEdit::textChanged, this,
            [this, edit, field] { editor_->set(field, edit->toPlainText()); });
  };
  bindText(regex_, &FolderRulesEditor::regexText);
  bindText(exclude_, &FolderRulesEditor::excludeText);
  bindText(include_, &FolderRulesEditor::includeText);
  connect(restore_, &QPushButton::clicked, e, &FolderRulesEditor::restoreDefaultFilters);
  // activated comes only from the user, not from refresh() setting the index, and it comes even
  // when the current row is picked again, so a preset can be reloaded over later edits. The row
  // for no preset carries an empty name, which leaves the fields as they are.
  connect(presetPicker_, &QComboBox::activated, this, [this](int index) {
    editor_->setSelectedPreset(presetPicker_->itemData(index).toString());
  });
  connect(delete_, &QPushButton::clicked, e, &FolderRulesEditor::deletePreset);
  connect(presetName_, &QLineEdit::textChanged, this,
          [e](const QString& text) { e->set(&FolderRulesEditor::newPresetName, text); });
  connect(save_, &QPushButton::clicked, e, &FolderRulesEditor::saveAsPreset);
  connect(cancel_, &QPushButton::clicked, e, &FolderRulesEditor::cancel);
  connect(apply_, &QPushButton::clicked, e, &FolderRulesEditor::validateAndApply);
  // Using the view as the context object ends the connection when the view is destroyed, even if
  // the editor lives on.
  connect(editor_, &FolderRulesEditor::changed, this, [this] { refresh(); });
  // The controls still hold their widget defaults here; this first call gives them the editor's
  // values and shows the right detail.
  refresh();
}

QRadioButton* FolderRulesView::kindButton(Kind kind) const {
  return kindButtons_[static_cast<int>(kind)];
}
QWidget* FolderRulesView::detail(Kind kind) const { return details_[static_cast<int>(kind)]; }

bool FolderRulesView::eventFilter(QObject* watched, QEvent* event) {
  // Return in the name field saves a preset; it never reaches Apply.
  if (watched == presetName_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Return is the main key and Key_Enter the one on the keypad; both have to be caught.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      editor_->saveAsPreset();
      // Returning true ends the event here. Passed on, it would travel from the line edit up to
      // the dialog, which answers Return by pressing its default button.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Brings each control to the editor's value, touching the inputs only where they differ. It also
// runs in the middle of the user's own edit, since that edit causes changed(), so the control
// being typed in already matches and keeps its cursor. A control added here needs the same
// comparison and signal blocking.
void FolderRulesView::refresh() {
  const FolderRulesEditor& e = *editor_;
  const int kind = static_cast<int>(e.kind);
  if (!kindButtons_[kind]->isChecked()) {
    // The blocker is on the group because idToggled, the signal that writes the criterion, is the
    // group's. The group is exclusive, so checking one radio unchecks the other.
    QSignalBlocker block(kinds_);
    kindButtons_[kind]->setChecked(true);
  }
  for (int k = 0; k < 3; ++k) details_[k]->setVisible(k == kind);

  bool ok = false;
  // Compares numbers, not text, so "05" stays as typed while the value is 5. Text that does not
  // parse is replaced by the stored value at the next refresh, whichever field caused it.
  const qlonglong shown = QLocale().toLongLong(tolerance_->text(), &ok);
  if (!ok || shown != e.toleranceSecs) {
    QSignalBlocker block(tolerance_);
    // Written with the same locale that parses it, so group separators added here are read back
    // correctly.
    tolerance_->setText(QLocale().toString(qlonglong(e.toleranceSecs)));
  }
  const auto setBox = [](QCheckBox* box, bool on) {
    if (box->isChecked() == on) return;
    QSignalBlocker block(box);
    box->setChecked(on);
  };
  setBox(ignoreDst_, e.ignoreDstShift);
  setBox(ignoreCase_, e.ignoreCase);
  setBox(ignoreBlank_, e.ignoreBlankLines);
  setBox(compareEol_, e.compareEol);
  setBox(ignoreComments_, e.ignoreComments);
  setBox(showHidden_, e.showHidden);
  setBox(followLinks_, e.followDirSymlinks);
  {
    QSignalBlocker block(whitespace_);
    whitespace_->setSelection(e.whitespace);
  }
  const auto setText = [](QPlainTextEdit* edit, const QString& text) {
    // setPlainText() resets the cursor and the undo history, so replacing equal text would disturb
    // the user at each keystroke.
    if (edit->toPlainText() == text) return;
    QSignalBlocker block(edit);
    edit->setPlainText(text);
  };
  setText(regex_, e.regexText);
  setText(exclude_, e.excludeText);
  setText(include_, e.includeText);

  if (e.error) {
    errorText_->setText(*e.error);
    errorText_->setAccessibleName(*e.error);
  }
  // The label keeps its old text once the error is cleared; hiding the row is what removes it from
  // view.
  errorLine_->setVisible(e.error.has_value());

  {
    // Clearing and refilling the picker moves its current index; the blocker keeps those steps
    // from being reported.
    QSignalBlocker block(presetPicker_);
    QStringList wanted{QStringLiteral("（无）")};
    for (const FolderPreset& preset : e.presets) wanted << QString::fromStdString(preset.name);
    // The list is rebuilt only if the row count or a name, in order, differs. Two presets want
    // three rows, the first being the one for none; on the first call the picker has no rows, so
    // it is filled. Only names matter here, as a preset's options are loaded by the editor when it
    // is chosen.
    bool same = presetPicker_->count() == wanted.size();
    for (int i = 0; same && i < wanted.size(); ++i) same = presetPicker_->itemText(i) == wanted[i];
    if (!same) {
      presetPicker_->clear();
      presetPicker_->addItem(wanted[0], QString());
      for (const FolderPreset& preset : e.presets) {
        const QString name = QString::fromStdString(preset.name);
        presetPicker_->addItem(name, name);
      }
    }
    // Looked up by item data, so the caption of the first row is never taken for a preset's name.
    // A selection that is not in the list falls back to row 0.
    const int at = presetPicker_->findData(e.selectedPreset());
    presetPicker_->setCurrentIndex(at >= 0 ? at : 0);
  }
  delete_->setEnabled(!e.selectedPreset().isEmpty());
  if (presetName_->text() != e.newPresetName) {
    QSignalBlocker block(presetName_);
    presetName_->setText(e.newPresetName);
  }
  save_->setEnabled(!isBlankName(e.newPresetName));
  // Read only when refresh() runs, so a validation that starts or ends shows here only once the
  // editor emits changed().
  apply_->setEnabled(!e.validating());
}

// --- FolderRulesSheet -------------------------------------------------------

FolderRulesSheet::FolderRulesSheet(FolderRulesEditor* editor, QWidget* parent)
    : QDialog(parent), editor_(editor) {
  // Replaces whatever parent the editor had, so it is deleted with the sheet. Callers must not
  // delete it themselves or use it after the sheet is gone.
  editor_->setParent(this);
  setWindowTitle(editor_->title());
  setAccessibleName(editor_->title());
  form_ = new FolderRulesView(editor_, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  // Exactly as large as the form, also when details come and go.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Does not call QDialog::reject(), so Escape or closing the window leaves the sheet open until the
// presenter's cancel callback dismisses it.
void FolderRulesSheet::reject() { editor_->cancel(); }

// Goes straight to QDialog::done(), which hides the dialog and reports the result. Closing through
// reject() instead would only call the editor's cancel again.
void FolderRulesSheet::dismiss(bool applied) { QDialog::done(applied ? Accepted : Rejected); }

}  // namespace tarvel::folder
