/*
 * Shows the stored comparison defaults and presets, and turns button presses into calls on the
 * stored options. Control runs in a loop: an action saves, the change notification calls
 * refresh(), and refresh() reads the stored values back into the labels, presets_ and the table.
 * Table row i stands for presets_[i], so both are rebuilt together and the selection is carried
 * over by name. Renaming and deleting are coroutines that wait on a sheet, and the page may be
 * destroyed during the wait. updateButtons() has to run after a sheet opens and after it closes,
 * because nothing here listens for sheets.
 */
#include "app/settings/folder_settings_page.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "app/folder/folder_rules_editor.h"
#include "app/folder/folder_rules_form.h"
#include "app/models/sessions/session_options.h"
#include "app/models/sessions/session_texts.h"
#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/shell/name_prompt.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::settings {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* valueLabel() {
  auto* label = new QLabel;
  // The text holds user-written patterns, which must not be read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // A fixed width gives the wrapped text its full height in the grid; a
  // label free to shrink is laid out one line high and clipped.
  label->setFixedWidth(kGridNoteWidth);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QPushButton* button(const QString& title) {
  auto* b = new QPushButton(title);
  b->setAccessibleName(title);
  // Keeps Return in a dialog from pressing whichever of these buttons has the focus.
  b->setAutoDefault(false);
  return b;
}

// Sets the accessible name along with the text, so a screen reader does not announce an earlier
// value.
void setLabel(QLabel* label, const QString& text) {
  label->setText(text);
  label->setAccessibleName(text);
}

// An empty list gives `none`, since its meaning differs by caller: no exclusions, but all files
// for inclusions. Three spaces keep neighbouring patterns apart even when a pattern contains a
// space itself.
QString joinPatterns(const std::vector<std::string>& patterns, const QString& none) {
  if (patterns.empty()) return none;
  QStringList parts;
  for (const std::string& p : patterns) parts << qs(p);
  return parts.join(QStringLiteral("   "));
}

}  // namespace

QString criteriaSummary(const api::Criteria& criteria) {
  if (const auto* quick = std::get_if<api::Criteria::Quick>(&criteria.value)) {
    // %1 takes the tolerance and %2 the ending, which also closes the bracket. A tolerance of 2
    // with ignoreDstShift off ends in "容差 2 秒）"; with it on, the ending names the ignored one-hour
    // shift as well.
    return QStringLiteral("快速：大小与修改时间（容差 %1%2")
        .arg(quick->toleranceSecs)
        .arg(quick->ignoreDstShift ? QStringLiteral(" 秒，忽略整 1 小时偏差）")
                                   : QStringLiteral(" 秒）"));
  }
  if (const auto* rules = std::get_if<api::Criteria::Rules>(&criteria.value)) {
    return QStringLiteral("规则：按文本规则比较（%1）").arg(qs(models::rulesSummary(rules->rules)));
  }
  // Reached when the criteria are neither Quick nor Rules; a new alternative would be described as
  // a content comparison until it gets a branch above.
  return QStringLiteral("内容：逐字节比较");
}

QString presetSummary(const api::FolderOptions& options) {
  QStringList parts;
  parts << qs(models::criteriaTitle(models::CriteriaMirror(options.criteria).kind));
  // The whole list is compared with the default one, but the number shown is its full length, not
  // the size of the difference. Adding one pattern to a default list of three shows 4, and a list
  // the user emptied shows 0.
  if (options.exclude != api::defaultFolderOptions().exclude)
    parts << QStringLiteral("排除 %1 条").arg(options.exclude.size());
  if (!options.include.empty()) parts << QStringLiteral("包含 %1 条").arg(options.include.size());
  if (!options.showHidden) parts << QStringLiteral("不含隐藏项");
  return parts.join(QStringLiteral(" · "));
}

FolderSettingsPage::FolderSettingsPage()
    : criteria_(valueLabel()),
      exclude_(valueLabel()),
      include_(valueLabel()),
      flags_(valueLabel()),
      edit_(button(QStringLiteral("编辑…"))),
      reset_(button(QStringLiteral("恢复默认"))),
      table_(new QTableWidget(0, 2)),
      emptyNote_(note(
          QStringLiteral("还没有预设。在文件夹对比的“比较准则与过滤器”里可以把当前设置存为预设。"),
          kGridNoteWidth)),
      rename_(button(QStringLiteral("重命名…"))),
      delete_(button(QStringLiteral("删除…"))),
      use_(button(QStringLiteral("设为默认"))) {
  setWindowTitle(QStringLiteral("文件夹"));
  table_->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("准则与过滤器")});
  table_->setAccessibleName(QStringLiteral("已保存的预设"));
  table_->setColumnWidth(0, 180);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->setAlternatingRowColors(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Names are not edited in the cells; a double click opens the rename prompt instead, which
  // checks the new name against the store.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The height does not depend on the number of presets; a longer list scrolls inside the table.
  table_->setFixedSize(kPageColumnWidth, 128);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);

  connect(edit_, &QPushButton::clicked, this, [this] { editDefaults(); });
  connect(reset_, &QPushButton::clicked, this, [this] { resetDefaults(); });
  connect(rename_, &QPushButton::clicked, this, [this] { renamePreset(); });
  connect(delete_, &QPushButton::clicked, this, [this] { deletePreset(); });
  connect(use_, &QPushButton::clicked, this, [this] { usePresetAsDefault(); });
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { renamePreset(); });

  // The controls were created without a parent; placing them in the page's layouts hands their
  // ownership to the page's widget tree.
  layOutPage(this,
             {heading(QStringLiteral("默认比较准则与过滤器")),
              note(QStringLiteral("新打开的文件夹对比使用这些设置（git difftool -d "
                                  "的目录对比总是按内容比较）；已保存的会话按各自保存的选项打开。"),
                   kPageColumnWidth),
              grid({
                  {gridLabel(QStringLiteral("比较准则：")), criteria_},
                  {gridLabel(QStringLiteral("排除：")), exclude_},
                  {gridLabel(QStringLiteral("包含：")), include_},
                  {gridLabel(QStringLiteral("选项：")), flags_},
                  {nullptr, row({edit_, reset_})},
              }),
              separator(), heading(QStringLiteral("已保存的预设")), table_, emptyNote_,
              row({rename_, delete_, use_})});

  // Fills the page once before the first notification can arrive.
  refresh();
  observers.observe(QString::fromLatin1(platform::names::comparisonDefaultsDidChange), nullptr,
                    [this](const platform::Notification&) { refresh(); });
}

// Reads the store again before the page appears, so presets saved while it was hidden are listed.
void FolderSettingsPage::showEvent(QShowEvent* event) {
  refresh();
  QWidget::showEvent(event);
}

void FolderSettingsPage::refresh() {
  const api::FolderOptions defaults = folder::StoredFolderOptions::loadDefault();
  setLabel(criteria_, criteriaSummary(defaults.criteria));
  setLabel(exclude_, joinPatterns(defaults.exclude, QStringLiteral("无")));
  setLabel(include_, joinPatterns(defaults.include, QStringLiteral("全部文件")));
  setLabel(flags_, (defaults.showHidden ? QStringLiteral("显示隐藏文件")
                                        : QStringLiteral("不显示隐藏文件")) +
                       QStringLiteral(" · ") +
                       (defaults.followDirSymlinks ? QStringLiteral("进入目录的符号链接")
                                                   : QStringLiteral("不进入目录的符号链接")));
  // Resetting is offered just while the stored defaults differ from the engine's. This depends on
  // stored values and not on the selection, so it is set here and not in updateButtons().
  reset_->setEnabled(defaults != api::defaultFolderOptions());

  // The name is copied because selectedPreset() points into presets_, and the next assignment
  // replaces that vector's contents.
  std::optional<std::string> selected;
  if (const folder::FolderPreset* preset = selectedPreset()) selected = preset->name;
  presets_ = folder::FolderPreset::loadAll();
  {
    // Rebuilding the rows would otherwise emit selection changes and run updateButtons() against a
    // half-filled table.
    const QSignalBlocker quiet(table_);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(presets_.size()));
    for (std::size_t i = 0; i < presets_.size(); ++i) {
      const api::FolderOptions options = presets_[i].options.folderOptions();
      auto* name = new QTableWidgetItem(qs(presets_[i].name));
      auto* summary = new QTableWidgetItem(presetSummary(options));
      // The cell has room for the short summary; the tool tip spells out the criteria in full.
      summary->setToolTip(criteriaSummary(options.criteria));
      summary->setForeground(palette().color(QPalette::PlaceholderText));
      table_->setItem(static_cast<int>(i), 0, name);
      table_->setItem(static_cast<int>(i), 1, summary);
    }
  }
  // Selecting by name follows a preset whose row has moved. A preset that is gone leaves nothing
  // to select, and updateButtons() below then disables its actions.
  if (selected) selectPreset(*selected);
  emptyNote_->setVisible(presets_.empty());
  updateButtons();
  // Showing or hiding the empty note and rewrapping the labels change the page's height, so the
  // window is fitted again. The check skips this while the page is not the one on show, as during
  // construction.
  if (SettingsWindow::isShownPage(this)) SettingsWindow::of(this)->fitWindowToPage();
}

// Gives a pointer into presets_, or null without a usable selection. It is valid until the next
// refresh(), so callers must copy what they need before saving or waiting.
const folder::FolderPreset* FolderSettingsPage::selectedPreset() const {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  if (items.isEmpty()) return nullptr;
  const int row = items.front()->row();
  if (row < 0 || static_cast<std::size_t>(row) >= presets_.size()) return nullptr;
  return &presets_[static_cast<std::size_t>(row)];
}

// Searches the list as last loaded; a name that is not in it leaves the selection as it was.
void FolderSettingsPage::selectPreset(const std::string& name) {
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    if (presets_[i].name == name) {
      table_->selectRow(static_cast<int>(i));
      return;
    }
  }
}

// The preset buttons need a selected row and a window without a sheet; editing the defaults needs
// just the latter.
void FolderSettingsPage::updateButtons() {
  const bool free = !platform::hasSheet(window());
  const bool chosen = selectedPreset() != nullptr;
  rename_->setEnabled(chosen && free);
  delete_->setEnabled(chosen && free);
  use_->setEnabled(chosen && free);
  edit_->setEnabled(free);
}

void FolderSettingsPage::editDefaults() {
  QWidget* host = window();
  if (rulesSheet_ || platform::hasSheet(host)) {
    platform::beep();
    return;
  }
  // The editor's callbacks can run after the page is gone, so they hold a guarded pointer that
  // turns null instead of `this`.
  QPointer<FolderSettingsPage> self(this);
  auto* editor = new folder::FolderRulesEditor(
      folder::StoredFolderOptions::loadDefault(), QStringLiteral("默认比较准则与过滤器"),
      api::defaultFolderOptions(),
      [self](const api::FolderOptions& options) {
        // Saving notifies, which refreshes this page.
        folder::StoredFolderOptions::saveDefault(options);
        // The options are saved before this test, so they are kept even when the page no longer
        // exists. Clearing rulesSheet_ afterwards lets editDefaults() open a new sheet without
        // waiting for the old object to be destroyed.
        if (!self || !self->rulesSheet_) return;
        self->rulesSheet_->dismiss(true);
        self->rulesSheet_.clear();
        self->updateButtons();
      },
      [self] {
        if (!self || !self->rulesSheet_) return;
        self->rulesSheet_->dismiss(false);
        self->rulesSheet_.clear();
        self->updateButtons();
      });
  auto* sheet = new folder::FolderRulesSheet(editor, host);
  rulesSheet_ = sheet;
  // The result is not awaited, because the outcome arrives through the two callbacks above.
  auto showing = platform::runSheet(host, sheet);
  (void)showing;
  updateButtons();
}

void FolderSettingsPage::resetDefaults() {
  // The labels and the reset button are not touched here; they follow from the refresh that saving
  // sets off.
  folder::StoredFolderOptions::saveDefault(api::defaultFolderOptions());
}

void FolderSettingsPage::usePresetAsDefault() {
  const folder::FolderPreset* preset = selectedPreset();
  if (!preset) {
    platform::beep();
    return;
  }
  // Saving leads to refresh(), which replaces presets_, so `preset` must not be used after this
  // call.
  folder::StoredFolderOptions::saveDefault(preset->options.folderOptions());
}

void FolderSettingsPage::renamePreset() {
  const folder::FolderPreset* preset = selectedPreset();
  // A page that is its own window has no settings window to carry the sheet, and a second sheet
  // must not open over a first one.
  if (!preset || window() == this || platform::hasSheet(window())) return;
  // The preset is passed by value into the coroutine, whose copy outlives refreshes of presets_
  // during the wait.
  renameTask(*preset);
}

void FolderSettingsPage::deletePreset() {
  const folder::FolderPreset* preset = selectedPreset();
  if (!preset || window() == this || platform::hasSheet(window())) return;
  deleteTask(*preset);
}

QCoro::Task<> FolderSettingsPage::renameTask(folder::FolderPreset preset) {
  QPointer<FolderSettingsPage> self(this);
  QWidget* host = window();
  // The prompt is started here and awaited further down, so that updateButtons() in between sees
  // it open and disables the buttons.
  auto asking = shell::NamePrompt::ask(
      QStringLiteral("重命名预设"), criteriaSummary(preset.options.folderOptions().criteria),
      qs(preset.name), QStringLiteral("预设名称"), QStringLiteral("重命名"), host);
  updateButtons();
  const std::optional<QString> answer = co_await asking;
  // The page may have been destroyed during the wait; no member may be used before this test.
  if (!self) co_return;
  self->updateButtons();
  // Cancelling, an empty name and an unchanged name all leave the store alone.
  if (!answer || answer->isEmpty() || answer->toStdString() == preset.name) co_return;
  const std::string name = answer->toStdString();
  if (!folder::FolderPreset::rename(preset.name, name)) {
    // Mended: a preset that vanished meanwhile is not "a name taken"; the
    // list is read again instead.
    const auto all = folder::FolderPreset::loadAll();
    // A failed rename does not say why, so the list is read again: if the old name is still
    // stored, the new one is reported as taken.
    const bool stillThere = std::any_of(all.begin(), all.end(), [&](const folder::FolderPreset& p) {
      return p.name == preset.name;
    });
    if (!stillThere) {
      self->refresh();
      co_return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("已有名为“%1”的预设。").arg(*answer),
                        QStringLiteral("已有名为“%1”的预设。").arg(*answer), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("请换一个名字。"));
    auto sheet = platform::runAlertSheet(host, box);
    co_await sheet;
    if (self) self->updateButtons();
    co_return;
  }
  // Keeps the renamed preset selected, provided presets_ already holds the new name.
  self->selectPreset(name);
}

QCoro::Task<> FolderSettingsPage::deleteTask(folder::FolderPreset preset) {
  QPointer<FolderSettingsPage> self(this);
  QWidget* host = window();
  const QString message = QStringLiteral("要删除预设“%1”吗？").arg(qs(preset.name));
  auto* box = new QMessageBox(QMessageBox::Warning, message, message);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QStringLiteral("只删除这个保存的预设，不影响默认设置和已打开的对比。"));
  QAbstractButton* remove = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
  QAbstractButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  // Escape counts as cancelling, so closing the question with the keyboard deletes nothing.
  box->setEscapeButton(cancel);
  auto sheet = platform::runAlertSheet(host, box);
  updateButtons();
  QAbstractButton* chosen = co_await sheet;
  // If the page went away while the question was open, the preset stays, whatever the answer was.
  if (!self) co_return;
  self->updateButtons();
  // `remove` is just compared by address here, so it does not matter whether the box still exists.
  if (chosen == remove) folder::FolderPreset::remove(preset.name);
}

}  // namespace tarvel::settings
