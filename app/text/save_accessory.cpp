/*
 * Builds the encoding choices of the text window from the engine's encoding list, which is fetched
 * once and shared by the reopen menu and the save row. The menu sends an index into that list,
 * while the save row's pop-up carries the encoding's name as item data, so titles are for display
 * only. In the save row, each change of encoding passes through `updateBomBox`, which enables and
 * resets the mark's box. The getters read the widgets' current state, so the row needs no separate
 * result.
 */
#include "app/text/save_accessory.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "app/shell/main_menu.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

namespace {

// The engine's encodings: the same list for the whole process.
const std::vector<std::string>& engineEncodings() {
  static const std::vector<std::string> encodings = api::textEncodings();
  return encodings;
}

QString qname(const std::string& name) { return QString::fromStdString(name); }

}  // namespace

QString encodingMenuTitle(const QString& name) {
  static const std::array<std::pair<const char*, const char*>, 14> groups{{
      {"UTF-8", "Unicode"},
      {"UTF-16LE", "Unicode"},
      {"UTF-16BE", "Unicode"},
      {"GBK", "简体中文"},
      {"GB18030", "简体中文"},
      {"BIG5", "繁体中文"},
      {"SHIFT_JIS", "日文"},
      {"EUC-JP", "日文"},
      {"ISO-2022-JP", "日文"},
      {"EUC-KR", "韩文"},
      {"WINDOWS-1252", "西欧"},
      {"ISO-8859-2", "中欧"},
      {"WINDOWS-1251", "西里尔文"},
      {"KOI8-R", "西里尔文"},
  }};
  // Only the comparison ignores case; the title keeps the caller's spelling, so "gbk" becomes
  // "简体中文 (gbk)".
  const QString upper = name.toUpper();
  for (const auto& [key, group] : groups) {
    if (upper == QLatin1String(key)) {
      return QString::fromUtf8(group) + QStringLiteral(" (") + name + QStringLiteral(")");
    }
  }
  return name;
}

void fillReopenEncodingMenu(QMenu* menu) {
  // Items already present mean an earlier call filled the menu; going on would append every
  // encoding a second time.
  if (!menu || !menu->actions().isEmpty()) return;
  QAction* automatic = menu->addAction(QStringLiteral("自动识别"));
  shell::MainMenu::bind(automatic, shell::Command{QStringLiteral("reopenWithEncoding"), -1});
  menu->addSeparator();
  const std::vector<std::string>& encodings = engineEncodings();
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    QAction* item = menu->addAction(encodingMenuTitle(qname(encodings[i])));
    // The tag is the position in the engine's unmodified list, so it must not be taken from the
    // save row's list, where an extra first entry can shift every index by one.
    shell::MainMenu::bind(
        item, shell::Command{QStringLiteral("reopenWithEncoding"), static_cast<int>(i)});
  }
}

SaveAccessory::SaveAccessory(const std::string& encoding, bool hasBom, QWidget* parent)
    : QWidget(parent),
      popup_(new QComboBox(this)),
      bomBox_(new QCheckBox(QStringLiteral("包含 BOM"), this)),
      lineEndings_(new QComboBox(this)),
      originalEncoding_(encoding),
      originalBom_(hasBom) {
  auto* row = new QHBoxLayout(this);
  row->setSpacing(8);
  row->setContentsMargins(16, 10, 16, 10);
  auto* label = new QLabel(QStringLiteral("编码："), this);
  label->setBuddy(popup_);
  row->addWidget(label);
  row->addWidget(popup_);
  row->addWidget(bomBox_);
  auto* endingLabel = new QLabel(QStringLiteral("换行符："), this);
  endingLabel->setBuddy(lineEndings_);
  row->addSpacing(8);
  row->addWidget(endingLabel);
  row->addWidget(lineEndings_);
  row->addStretch(1);
  popup_->setAccessibleName(QStringLiteral("编码"));
  bomBox_->setAccessibleName(bomBox_->text());
  lineEndings_->setAccessibleName(QStringLiteral("换行符"));

  // A name the engine spells differently (or does not list) comes first,
  // so the side's own encoding is always on offer.
  std::vector<std::string> names = engineEncodings();
  // The search is case-sensitive: for a side's "utf-8" and a listed "UTF-8", both are offered, the
  // side's spelling first. `names` is a copy, so the insertion leaves the shared list alone.
  if (std::find(names.begin(), names.end(), encoding) == names.end()) {
    names.insert(names.begin(), encoding);
  }
  for (const std::string& name : names)
    popup_->addItem(encodingMenuTitle(qname(name)), qname(name));
  const int selected = popup_->findData(qname(encoding));
  popup_->setCurrentIndex(std::max(selected, 0));

  // This entry carries no data, which `lineEnding()` reads as no choice.
  lineEndings_->addItem(QStringLiteral("保持原样"));
  lineEndings_->addItem(QStringLiteral("LF"), int(api::Eol::lf));
  lineEndings_->addItem(QStringLiteral("CRLF"), int(api::Eol::crLf));
  lineEndings_->addItem(QStringLiteral("CR"), int(api::Eol::cr));

  bomBox_->setChecked(hasBom);
  updateBomBox(false);
  // Connected only after the pop-up is filled and set, because those steps also change its index
  // and would reset the box.
  connect(popup_, &QComboBox::currentIndexChanged, this, [this] { updateBomBox(true); });
}

std::string SaveAccessory::selectedEncoding() const {
  const QVariant data = popup_->currentData();
  if (popup_->currentIndex() < 0 || !data.canConvert<QString>()) return originalEncoding_;
  return data.toString().toStdString();
}

// A disabled box may still be checked, as for a GBK side opened with `hasBom` true, so both states
// count.
bool SaveAccessory::writesBom() const { return bomBox_->isEnabled() && bomBox_->isChecked(); }

std::optional<api::Eol> SaveAccessory::lineEnding() const {
  const QVariant data = lineEndings_->currentData();
  if (!data.isValid()) return std::nullopt;
  return static_cast<api::Eol>(data.toInt());
}

void SaveAccessory::updateBomBox(bool resetState) {
  const std::string encoding = selectedEncoding();
  const QString upper = qname(encoding).toUpper();
  bomBox_->setEnabled(upper.startsWith(QStringLiteral("UTF-")));
  if (!resetState) return;
  // Going from UTF-8 without a mark to UTF-16LE checks the box, and going back clears it again; a
  // mark set by hand is lost at each change of encoding.
  if (encoding == originalEncoding_) {
    bomBox_->setChecked(originalBom_);
  } else {
    bomBox_->setChecked(upper.startsWith(QStringLiteral("UTF-16")));
  }
}

}  // namespace tarvel::text
