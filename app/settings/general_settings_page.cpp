/*
 * Binds the general settings to controls in both directions. A change by the user goes through a
 * signal handler to the store; refresh() brings stored values back, with refreshing_ set so that
 * the same handlers ignore it. It runs at construction, on showing, on the two observed
 * notifications and when the application becomes active. The file-manager line is read-only and
 * comes from a check for installed files.
 */
#include "app/settings/general_settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScopedValueRollback>
#include <QStandardPaths>

#include "app/models/settings/editor_settings.h"
#include "app/platform/settings.h"
#include "app/settings/settings_page.h"
#include "app/shell/app_settings.h"

namespace tarvel::settings {

namespace {
QCheckBox* checkbox(const QString& title) {
  auto* box = new QCheckBox(title);
  box->setAccessibleName(title);
  return box;
}
}  // namespace

// An empty check is replaced by the real one, since refresh() calls menuInstalled_ without testing
// it and calling an empty std::function throws.
GeneralSettingsPage::GeneralSettingsPage(MenuInstalledCheck menuInstalled)
    : menuInstalled_(menuInstalled ? std::move(menuInstalled)
                                   : MenuInstalledCheck(fileManagerMenuInstalled)),
      appearance_(new QComboBox),
      autoRefresh_(checkbox(QStringLiteral("文件变化后自动刷新"))),
      tables_(checkbox(QStringLiteral("CSV / TSV 文件用表格对比打开"))),
      images_(checkbox(QStringLiteral("图片用图片对比打开"))),
      fileManagerStatus_(new QLabel) {
  setWindowTitle(QStringLiteral("通用"));
  // Item index and the order of the appearance cases are the same.
  appearance_->addItems(
      {QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")});
  // The items go in before currentIndexChanged is connected. Adding the first one makes index 0
  // current, and with refreshing_ still false that would be stored as the user's choice.
  appearance_->setAccessibleName(QStringLiteral("外观："));
  fileManagerStatus_->setTextFormat(Qt::PlainText);

  // Each control stores its state however it changed (a click, a key, an
  // assistive tool); refresh() putting the stored values back stores nothing.
  connect(appearance_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!refreshing_) appearanceChanged(index);
  });
  connect(autoRefresh_, &QCheckBox::toggled, this, [this](bool on) {
    // Storing can notify this page and so run refresh() from inside the handler; the control
    // already shows the new value, and refreshing_ blocks a second store.
    if (!refreshing_) shell::AppSettings::setAutoRefresh(on);
  });
  connect(tables_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    platform::settingsStore().setValue(shell::AppSettings::kOpenTablesAsTablesKey,
                                       models::JSONValue::boolean(on));
  });
  connect(images_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    platform::settingsStore().setValue(shell::AppSettings::kOpenImagesAsImagesKey,
                                       models::JSONValue::boolean(on));
  });

  layOutPage(
      this,
      {grid({
          {gridLabel(QStringLiteral("外观：")), appearance_},
          {nullptr, note(QStringLiteral("“跟随系统”时随桌面的外观设置在浅色与深色之间切换。"),
                         kGridNoteWidth)},
          {gridLabel(QStringLiteral("打开：")), tables_},
          {nullptr, note(QStringLiteral(
                             "两个 .csv / .tsv 文件（含 git difftool 给的）按列对齐、逐单元格比较；"
                             "关掉则按文本对比打开。对比窗口里随时可以用“操作 > 以文本对比打开 / "
                             "以表格对比打开”换一种。"),
                         kGridNoteWidth)},
          {nullptr, images_},
          {nullptr, note(QStringLiteral("两张图片（PNG、JPEG、GIF、TIFF…）逐像素对比；"
                                        "关掉则按字节（十六进制对比）打开。"),
                         kGridNoteWidth)},
          {gridLabel(QStringLiteral("文件管理器：")), fileManagerStatus_},
          {nullptr,
           note(QStringLiteral("启用后在文件管理器里选中两个文件或两个文件夹，右键“用 Tarvel "
                               "Compare 对比”；也可以先把一项“选为对比的左侧”，再在另一项上"
                               "右键与它对比。"),
                kGridNoteWidth)},
          {gridLabel(QStringLiteral("刷新：")), autoRefresh_},
          {nullptr, note(QStringLiteral("适用于文本、文件夹、表格、十六进制和图片对比；"
                                        "有未保存修改时先提示。"),
                         kGridNoteWidth)},
      })});

  // Runs after the connections are made; refreshing_ keeps these first values from being written
  // back.
  refresh();
  const auto again = [this](const platform::Notification&) { refresh(); };
  observers.observe(QString::fromLatin1(platform::names::appearanceSettingDidChange), nullptr,
                    again);
  observers.observe(QString::fromLatin1(platform::names::autoRefreshSettingDidChange), nullptr,
                    again);
  // Coming back to the application shows a menu installed meanwhile.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // Other states, such as losing the focus to another application, need no new reading.
            if (state == Qt::ApplicationActive) refresh();
          });
}

void GeneralSettingsPage::showEvent(QShowEvent* event) {
  refresh();
  QWidget::showEvent(event);
}

void GeneralSettingsPage::refresh() {
  // Puts back the earlier value and not simply false, so a refresh() nested in another leaves the
  // flag set until the outer one ends. It also covers every way out of the function.
  const QScopedValueRollback<bool> putBack(refreshing_, true);
  const models::AppearanceSetting look = models::loadAppearance(platform::settingsStore());
  // Index 0, follow the system, stays when no case matches. If the stored look equals
  // kAppearanceSettings[2], index becomes 2 and the box shows "深色".
  int index = 0;
  for (std::size_t i = 0; i < models::kAppearanceSettings.size(); ++i)
    if (models::kAppearanceSettings[i] == look) index = static_cast<int>(i);
  appearance_->setCurrentIndex(index);
  autoRefresh_->setChecked(shell::AppSettings::autoRefresh());
  tables_->setChecked(shell::AppSettings::openTablesAsTables());
  images_->setChecked(shell::AppSettings::openImagesAsImages());
  // Checked anew at each refresh and not cached, because the menu can be installed or removed
  // while the application runs.
  const QString status =
      menuInstalled_() ? QStringLiteral("右键菜单已启用") : QStringLiteral("右键菜单未启用");
  fileManagerStatus_->setText(status);
  fileManagerStatus_->setAccessibleName(status);
}

void GeneralSettingsPage::appearanceChanged(int index) {
  // A combo box reports -1 when it has no current item. The sign is tested before the cast, which
  // would turn -1 into a huge index.
  if (index < 0 || static_cast<std::size_t>(index) >= models::kAppearanceSettings.size()) return;
  // Stores, applies and notifies; the notification refreshes this page.
  shell::AppSettings::setAppearance(models::kAppearanceSettings[static_cast<std::size_t>(index)]);
}

// One integration found in one place is enough for true; it does not tell which file manager has
// it, nor whether that file manager has loaded it.
bool fileManagerMenuInstalled() {
  // Where the install puts the menus: Nemo's actions and Dolphin's service
  // menu under a data folder (the user's, the system's, or the prefix the
  // application was installed to), Nautilus's module in its extension
  // folder.
  QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  // The prefix is the parent of the executable's folder: for /opt/tarvel/bin it is
  // /opt/tarvel/bin/.., which makes the data folder /opt/tarvel/bin/../share. The path need not be
  // tidied, as the file system resolves the "..".
  const QString prefix = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
  dataFolders << prefix + QStringLiteral("/share");
  for (const QString& folder : dataFolders) {
    for (const char* name : {"nemo/actions/tarvel-compare.nemo_action",
                             "kio/servicemenus/tarvelcompare-servicemenu.desktop"}) {
      // Tries both names in a folder before going on to the next. A symbolic link whose target is
      // missing does not count as existing.
      if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(name))) return true;
    }
  }
  // The module lies under library folders, which the data locations above do not cover, so these
  // are listed separately, with the prefix again for an installation elsewhere.
  for (const QString& lib : {QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib"),
                             prefix + QStringLiteral("/lib")}) {
    if (QFileInfo::exists(
            lib + QStringLiteral("/x86_64-linux-gnu/nautilus/extensions-4/libtarvel-nautilus.so")))
      return true;
  }
  return false;
}

}  // namespace tarvel::settings
