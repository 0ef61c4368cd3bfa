/*
 * Shows the stored text settings in the page's controls and writes changes back by two routes.
 * Font, size and tab width go straight to the application settings, while comparison rules pass
 * through a rules editor whose callback saves them. Both kinds of change come back as
 * notifications that reload the controls, and loading_ is set during a reload so that the signals
 * it raises store nothing. knownDefaults_ holds the rules the page last loaded or saved, which
 * lets it tell its own save from a change made elsewhere. Typed patterns wait for a timer; any
 * other rule change applies at once and takes the waiting text along.
 */
#include "app/settings/text_settings_page.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSet>
#include <algorithm>
#include <map>

#include "app/models/settings/editor_settings.h"
#include "app/platform/settings.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/shell/app_settings.h"
#include "app/views/editor_metrics.h"
#include "app/views/rules_editor.h"

namespace tarvel::settings {

namespace {

QCheckBox* checkbox(const QString& title, const QString& tip = {}) {
  auto* box = new QCheckBox(title);
  box->setAccessibleName(title);
  if (!tip.isEmpty()) box->setToolTip(tip);
  return box;
}

// A combo box has no caption of its own, so the accessible name is what a screen reader can
// announce.
QComboBox* popup(const QString& name) {
  auto* box = new QComboBox;
  box->setAccessibleName(name);
  return box;
}

const QString kRegexHint = QStringLiteral("匹配到的部分算作不重要差异。");

}  // namespace

// The list is built on the first call and then kept, so a font installed later is not offered
// until the next start. Callers share this one list; reloadFontControls copies it before adding an
// entry.
const std::vector<MonospacedFont>& monospacedFonts() {
  static const std::vector<MonospacedFont> fonts = [] {
    std::vector<MonospacedFont> list;
    QSet<QString> seen;
    // Taken by value because the name may be shortened in place.
    for (QString family : QFontDatabase::families()) {
      // Qt names a family that several foundries supply once per foundry,
      // as "Family [foundry]"; the menu offers the family once.
      if (const qsizetype bracket = family.lastIndexOf(QLatin1String(" ["));
          bracket > 0 && family.endsWith(u']') && QFontDatabase::hasFamily(family.left(bracket)))
        family.truncate(bracket);
      if (family.startsWith(QLatin1Char('.')) || QFontDatabase::isPrivateFamily(family)) continue;
      // The check against seen comes after the shortening, so a second foundry's entry for the
      // same family is dropped here.
      if (!QFontDatabase::isFixedPitch(family) || seen.contains(family)) continue;
      seen.insert(family);
      list.push_back({family, family.toStdString()});
    }
    QCollator collator;
    // Numeric mode compares digit runs as numbers, which puts "Mono 9" before "Mono 10".
    collator.setNumericMode(true);
    std::stable_sort(list.begin(), list.end(),
                     [&](const MonospacedFont& a, const MonospacedFont& b) {
                       return collator.compare(a.title, b.title) < 0;
                     });
    return list;
  }();
  return fonts;
}

QString systemFontItemTitle() {
  return QStringLiteral("系统等宽字体（%1）")
      .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TextSettingsPage::TextSettingsPage()
    : font_(popup(QStringLiteral("字体："))),
      size_(popup(QStringLiteral("字号"))),
      tab_(popup(QStringLiteral("制表符宽度："))),
      preview_(new QLabel(QStringLiteral("AaBbCc 0O 1lI {}[] => 塔维"))),
      syntax_(checkbox(QStringLiteral("语法高亮"),
                       QStringLiteral("按文件的语言给代码着色（语言可在“视图 > 语法”里改）"))),
      ignoreCase_(checkbox(QStringLiteral("忽略大小写"))),
      whitespace_(popup(QStringLiteral("空白："))),
      ignoreBlankLines_(checkbox(QStringLiteral("忽略空行"))),
      compareEol_(
          checkbox(QStringLiteral("比较换行符"),
                   QStringLiteral("换行符不同（CRLF / LF / CR，末行有没有换行符）也算差异"))),
      ignoreComments_(
          checkbox(QStringLiteral("忽略注释"),
                   QStringLiteral("按文件的语言认出注释：只改了注释、增删整行注释算不重要差异"))),
      patterns_(new QPlainTextEdit),
      regexStatus_(note(QString(), kGridNoteWidth)) {
  setWindowTitle(QStringLiteral("文本"));
  // The number is kept as item data as well as text, and saving and selecting both go by the data.
  // Tab widths need this more plainly, since their titles read "4 列".
  for (int size = 9; size <= 24; ++size) size_->addItem(QString::number(size), size);
  for (std::int64_t width : models::EditorTextSettings::tabWidths)
    tab_->addItem(QStringLiteral("%1 列").arg(width), static_cast<int>(width));
  preview_->setTextFormat(Qt::PlainText);
  preview_->setToolTip(QStringLiteral("预览"));
  preview_->setAccessibleName(QStringLiteral("预览"));
  // Items are added in the order of whitespaceChoices(), and the item index is later used as an
  // index into that list. Sorting the box or adding an item in front would select the wrong mode.
  for (const views::WhitespaceChoice& choice : views::whitespaceChoices())
    whitespace_->addItem(QString::fromUtf8(choice.title));

  patterns_->setAccessibleName(QStringLiteral("不重要文本（正则表达式，每行一个）"));
  // Tab moves on to the next control instead of typing a tab character, so keyboard users can
  // leave the box.
  patterns_->setTabChangesFocus(true);
  patterns_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  patterns_->setFont(mono);
  patterns_->setFixedSize(380, 72);

  // Single shot, and started again by each edit, so a run of quick keystrokes ends in one commit.
  regexCommit_.setSingleShot(true);
  regexCommit_.setInterval(views::RulesEditor::kDelayMs);
  connect(&regexCommit_, &QTimer::timeout, this, [this] {
    ensureEditor().applyNow();
    updateRegexStatus();
  });

  // Each control applies its state however it changed (a click, a key, an
  // assistive tool); the reloads that show stored values apply nothing.
  for (QComboBox* box : {font_, size_, tab_})
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      if (!loading_) fontChanged();
    });
  connect(syntax_, &QCheckBox::toggled, this, [this](bool on) {
    if (!loading_) shell::AppSettings::setSyntaxHighlighting(on);
  });
  for (QCheckBox* box : {ignoreCase_, ignoreBlankLines_, compareEol_, ignoreComments_})
    connect(box, &QCheckBox::toggled, this, [this] {
      if (!loading_) rulesChanged();
    });
  connect(whitespace_, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) rulesChanged();
  });
  connect(patterns_, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_) patternsChanged();
  });

  auto* patternLabel = gridLabel(QStringLiteral("不重要文本："));
  layOutPage(this,
             {grid({
                  {gridLabel(QStringLiteral("字体：")), row({font_, size_})},
                  {nullptr, preview_},
                  {gridLabel(QStringLiteral("制表符宽度：")), tab_},
                  {nullptr, note(QStringLiteral("作用于文本对比的两栏与细节窗格、三方合并的各栏；"
                                                "已打开的窗口立即更新。"),
                                 kGridNoteWidth)},
                  {nullptr, syntax_},
              }),
              separator(), heading(QStringLiteral("默认比较规则")),
              note(QStringLiteral("新打开的文本对比使用这些规则；已打开的对比可在“操作 > "
                                  "比较规则…”中单独调整。"),
                   kPageColumnWidth),
              grid({
                  {nullptr, ignoreCase_},
                  {gridLabel(QStringLiteral("空白：")), whitespace_},
                  {nullptr, ignoreBlankLines_},
                  {nullptr, compareEol_},
                  {nullptr, ignoreComments_},
                  {patternLabel, patterns_},
                  {nullptr, regexStatus_},
              })});

  // The first load needs the size and tab items added above, because it selects by searching them.
  // The signals are already connected here, so it relies on loading_ to keep from storing what it
  // shows.
  reloadFontControls();
  reloadRuleControls();

  observers.observe(QString::fromLatin1(platform::names::editorTextSettingsDidChange), nullptr,
                    [this](const platform::Notification&) { reloadFontControls(); });
  // The page's own saves update knownDefaults_ first, so they compare equal here and cause no
  // reload. A change skipped because of the focus leaves knownDefaults_ as it was, so showEvent
  // still sees the difference later.
  observers.observe(
      QString::fromLatin1(platform::names::comparisonDefaultsDidChange), nullptr,
      [this](const platform::Notification&) {
        // Typed patterns are never overwritten from outside.
        if (views::storedDefaultTextRules() != knownDefaults_ && !patterns_->hasFocus())
          reloadRuleControls();
      });
}

// Defined here because the header only declares RulesEditor, and deleting it through the
// unique_ptr needs the complete type.
TextSettingsPage::~TextSettingsPage() = default;

// Rule controls are reloaded only if the stored rules have changed. A pattern that failed its
// check, such as "(ab", was never stored, so it stays in the box with its error when the page is
// hidden and shown again.
void TextSettingsPage::showEvent(QShowEvent* event) {
  reloadFontControls();
  if (views::storedDefaultTextRules() != knownDefaults_) reloadRuleControls();
  QWidget::showEvent(event);
}

void TextSettingsPage::reloadFontControls() {
  // Clearing and refilling the boxes raises their change signals; without the flag, half-filled
  // controls would be stored. The rollback restores the earlier value on every way out.
  const QScopedValueRollback<bool> showingStored(loading_, true);
  const auto s = models::EditorTextSettings::load(platform::settingsStore());
  font_->clear();
  // The invalid QVariant marks the system font: fontChanged reads it as no font name.
  font_->addItem(systemFontItemTitle(), QVariant());
  font_->insertSeparator(1);
  std::vector<MonospacedFont> entries = monospacedFonts();
  // A stored family missing from the system gets an entry of its own. Its title carries the suffix
  // but its data is the bare name, so changing only the size keeps that family stored.
  if (s.fontName && std::none_of(entries.begin(), entries.end(), [&](const MonospacedFont& f) {
        return f.fontName == *s.fontName;
      })) {
    entries.push_back(
        {QString::fromStdString(*s.fontName) + QStringLiteral("（不可用）"), *s.fontName});
  }
  int selected = 0;
  for (const MonospacedFont& entry : entries) {
    font_->addItem(entry.title, QString::fromStdString(entry.fontName));
    // The index is taken from the box rather than the loop because the system item and separator
    // come first: the first family sits at 2. With no stored name, 0 stays selected.
    if (s.fontName && entry.fontName == *s.fontName) selected = font_->count() - 1;
  }
  font_->setCurrentIndex(selected);
  size_->setCurrentIndex(size_->findData(static_cast<int>(s.fontSize)));
  tab_->setCurrentIndex(tab_->findData(static_cast<int>(s.tabWidth)));
  // Exactly the font the text panes use, fallback included.
  preview_->setFont(views::EditorMetrics::current().font);
  syntax_->setChecked(shell::AppSettings::syntaxHighlighting());
}

// Runs for any of the three boxes and passes all three values together, so the two that did not
// change are written back as shown.
void TextSettingsPage::fontChanged() {
  const QVariant name = font_->currentData();
  std::optional<std::string> fontName;
  if (name.isValid() && !name.toString().isEmpty()) fontName = name.toString().toStdString();
  shell::AppSettings::setEditorText(fontName, size_->currentData().toInt(),
                                    tab_->currentData().toInt());
}

std::unique_ptr<views::RulesEditor> TextSettingsPage::makeEditor(const api::TextRules& rules) {
  QPointer<TextSettingsPage> self(this);
  return std::make_unique<views::RulesEditor>(rules, [self](const api::TextRules& checked) {
    // Must come before the save. The notice of the save then finds the stored rules equal to
    // knownDefaults_, and the page does not replace the very editor whose callback is running.
    if (self) self->knownDefaults_ = checked;
    views::saveDefaultTextRules(checked);
  });
}

// The reference holds only until reloadRuleControls puts a new editor in place, so callers fetch
// it anew each time and don't keep it.
views::RulesEditor& TextSettingsPage::ensureEditor() {
  if (!editor_) {
    const api::TextRules rules = views::storedDefaultTextRules();
    knownDefaults_ = rules;
    editor_ = makeEditor(rules);
  }
  return *editor_;
}

void TextSettingsPage::reloadRuleControls() {
  // A commit still waiting belongs to the text about to be replaced, so it is dropped before the
  // new editor exists.
  regexCommit_.stop();
  const QScopedValueRollback<bool> showingStored(loading_, true);
  const api::TextRules rules = views::storedDefaultTextRules();
  knownDefaults_ = rules;
  // A fresh editor also discards the old one's error and unsaved edits. The controls below are
  // filled from it, so it has to come first.
  editor_ = makeEditor(rules);
  ignoreCase_->setChecked(editor_->ignoreCase);
  ignoreBlankLines_->setChecked(editor_->ignoreBlankLines);
  compareEol_->setChecked(editor_->compareEol);
  ignoreComments_->setChecked(editor_->ignoreComments);
  const auto choices = views::whitespaceChoices();
  // If no choice has the editor's mode, the first item is shown.
  int index = 0;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].mode == editor_->whitespace) index = static_cast<int>(i);
  whitespace_->setCurrentIndex(index);
  // An equal text is left alone: the user's selection and undo stay.
  if (patterns_->toPlainText() != editor_->regexText) patterns_->setPlainText(editor_->regexText);
  updateRegexStatus();
}

// Copies every control except the pattern box into the editor; patternsChanged has already put
// that text there with each edit.
void TextSettingsPage::rulesChanged() {
  views::RulesEditor& editor = ensureEditor();
  editor.ignoreCase = ignoreCase_->isChecked();
  const auto choices = views::whitespaceChoices();
  const int index = whitespace_->currentIndex();
  // An index of -1 means nothing is selected, and the editor then keeps the mode it has.
  if (index >= 0 && static_cast<std::size_t>(index) < choices.size())
    editor.whitespace = choices[static_cast<std::size_t>(index)].mode;
  editor.ignoreBlankLines = ignoreBlankLines_->isChecked();
  editor.compareEol = compareEol_->isChecked();
  editor.ignoreComments = ignoreComments_->isChecked();
  // The apply below covers the typed text too, so the timer would only repeat it.
  regexCommit_.stop();
  // A pattern edit still waiting goes with it.
  editor.applyNow();
  updateRegexStatus();
}

// The editor gets the text at once but the check waits, so the status line keeps its last message
// until the timer fires.
void TextSettingsPage::patternsChanged() {
  ensureEditor().set(&views::RulesEditor::regexText, patterns_->toPlainText());
  regexCommit_.start();
}

void TextSettingsPage::updateRegexStatus() {
  // Without an editor there is no error to show, and the hint is used.
  const bool failed = editor_ && editor_->error.has_value();
  const QString text = failed ? *editor_->error : kRegexHint;
  regexStatus_->setText(text);
  regexStatus_->setAccessibleName(text);
  QPalette palette = regexStatus_->palette();
  palette.setColor(QPalette::WindowText,
                   failed ? QColor(255, 59, 48) : this->palette().color(QPalette::PlaceholderText));
  regexStatus_->setPalette(palette);
  // Makes the label draw with the colour role that was just set.
  regexStatus_->setForegroundRole(QPalette::WindowText);
  // An error can take more lines than the hint, so the window is fitted again. The constructor
  // also gets here, before the page is in any window, hence the check first.
  if (SettingsWindow::isShownPage(this)) SettingsWindow::of(this)->fitWindowToPage();
}

}  // namespace tarvel::settings
