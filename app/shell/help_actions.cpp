/*
 * Builds web and mail addresses for the desktop to open, and finds the newest crash file that
 * belongs to our programs. For crash reports, each configured folder is listed, the lists are
 * pooled in folder order, and the pool is filtered by file name and compared by modification time;
 * the winner is revealed, or an alert names a folder. The address and name rules keep no state
 * between calls. The object itself holds the folders, the notices path and the notices window,
 * which is made on first use and reused.
 */
#include "app/shell/help_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>
#include <iterator>

#include "app/platform/desktop.h"
#include "app/shell/acknowledgements_window.h"

namespace tarvel::shell {
namespace {

QString orUnknown(const QString& value) { return value.isEmpty() ? QStringLiteral("?") : value; }

// toPercentEncoding encodes the UTF-8 bytes and returns pure ASCII, so reading it back as Latin-1
// loses nothing.
QString percentEncoded(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The programs whose reports we look for: the application, the file-manager
// extension's helper and the command-line tool.
const QStringList& reportedPrograms() {
  // One static list returned by reference: callers take begin() and end() from separate calls, and
  // the two iterators must belong to the same object.
  static const QStringList names = {QStringLiteral("TarvelCompare"),
                                    QStringLiteral("TarvelFinderSync"),
                                    QStringLiteral("tarvel-compare-menu"), QStringLiteral("trv")};
  return names;
}

// The kernel keeps a program's name in 15 characters: a longer one is cut.
constexpr qsizetype kKernelNameLength = 15;

// Works on views into the name. "core.TarvelCompare.1000.x" loses "core.", the next dot is found
// at index 13, and the 13 characters before it are the program.
bool isCoredumpName(QStringView fileName) {
  static const QLatin1String kPrefix("core.");
  if (!fileName.startsWith(kPrefix)) return false;
  const QStringView rest = fileName.sliced(kPrefix.size());
  const qsizetype dot = rest.indexOf(QLatin1Char('.'));
  // -1 means no second dot, 0 an empty program name as in "core..1000"; neither is a report, and
  // first(dot) needs a length that is not negative.
  if (dot <= 0) return false;
  const QStringView program = rest.first(dot);
  // A cut name is matched the other way round: "tarvel-compare-menu" has 19 characters and arrives
  // as "tarvel-compare-", which the full name starts with. Requiring exactly 15 characters keeps a
  // short program name such as "t" from matching "trv".
  return std::any_of(reportedPrograms().begin(), reportedPrograms().end(), [&](const QString& name) {
    return program.startsWith(name) ||
           (program.size() == kKernelNameLength && name.startsWith(program));
  });
}

}  // namespace

QString firstInterfaceLanguage() { return QStringLiteral("zh-Hans"); }

// Parsing the joined string as a whole is what turns "#" into the start of a fragment; set as a
// path it would be encoded. Nothing is put between the parts, so the root must end in "/".
QUrl websiteUrl(const QString& path, const QString& firstLanguage) {
  QString address = QString::fromLatin1(kWebsiteRoot);
  if (firstLanguage.startsWith(QLatin1String("zh"))) address += QLatin1String("zh/");
  return QUrl(address + path);
}

SupportInfo SupportInfo::current() {
  SupportInfo info;
  info.shortVersion = orUnknown(QCoreApplication::applicationVersion());
  info.buildVersion = orUnknown(QStringLiteral(TARVEL_BUILD_VERSION));
  // The distribution when os-release names it; else the kernel, which every
  // Linux system can name.
  const QString product = QSysInfo::productType();
  if (!product.isEmpty() && product != QLatin1String("unknown")) {
    info.systemName = product;
    info.systemVersion = orUnknown(QSysInfo::productVersion());
  } else {
    info.systemName = orUnknown(QSysInfo::kernelType());
    info.systemVersion = orUnknown(QSysInfo::kernelVersion());
  }
  info.language = orUnknown(firstInterfaceLanguage());
  return info;
}

QString supportMailBody(const SupportInfo& info) {
  // The two empty entries put two CR LF pairs before the version line. The two-value arg() fills
  // both places in one pass, so a "%2" inside a version would not be replaced in turn.
  const QStringList lines = {
      QString(),
      QString(),
      QStringLiteral("Tarvel Compare %1 (%2)").arg(info.shortVersion, info.buildVersion),
      info.systemName + QLatin1Char(' ') + info.systemVersion,
      QStringLiteral("Language ") + info.language,
  };
  return lines.join(QStringLiteral("\r\n"));
}

QUrl supportMailUrl(const SupportInfo& info) {
  const QString subject = QStringLiteral("Tarvel Compare ") + info.shortVersion;
  // Each value is encoded before joining, so an "&", "=" or "#" inside one cannot end it early.
  const QString query = QStringLiteral("subject=") + percentEncoded(subject) +
                        QStringLiteral("&body=") + percentEncoded(supportMailBody(info));
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QString::fromLatin1(kSupportAddress));
  // The query is already encoded. Strict mode takes it without repairing it, and a malformed one
  // makes the URL invalid, in which case contactSupport opens nothing.
  url.setQuery(query, QUrl::StrictMode);
  return url;
}

std::vector<ListedFile> listFolder(const QString& folder) {
  std::vector<ListedFile> items;
  const QDir dir(folder);
  if (!dir.exists()) return items;
  // Subfolders and special entries are listed too; the name rule sorts them out later. Unsorted
  // leaves the order to the file system, which decides between reports with equal times.
  const QFileInfoList entries = dir.entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  items.reserve(static_cast<std::size_t>(entries.size()));
  for (const QFileInfo& entry : entries) {
    // An invalid time becomes "none", so newestCrashReport compares valid dates alone.
    const QDateTime modified = entry.lastModified();
    items.push_back({entry.absoluteFilePath(),
                     modified.isValid() ? std::optional<QDateTime>(modified) : std::nullopt});
  }
  return items;
}

// "_usr_bin_TarvelCompare.1000.crash" loses ".crash", then ".1000", and what follows the last "_"
// is "TarvelCompare".
bool isCrashReportName(const QString& fileName) {
  if (isCoredumpName(fileName)) return true;
  static const QLatin1String kExtension(".crash");
  if (!fileName.endsWith(kExtension)) return false;
  QStringView stem = QStringView(fileName).chopped(kExtension.size());
  // Drop the ".<uid>" apport adds after the program's path.
  const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) {
    const QStringView uid = stem.mid(dot + 1);
    // all_of is true for an empty range, hence the separate test for a stem ending in a dot. A
    // last part that is not all digits stays, as it may belong to the program's name.
    if (!uid.isEmpty() &&
        std::all_of(uid.begin(), uid.end(), [](QChar c) { return c.isDigit(); })) {
      stem = stem.left(dot);
    }
  }
  // The program's base name: what follows the last "_" of its mangled path.
  const QStringView program = stem.mid(stem.lastIndexOf(QLatin1Char('_')) + 1);
  // With no "_" in the stem, lastIndexOf gives -1 and the view starts at 0, so the whole stem is
  // compared.
  return std::any_of(reportedPrograms().begin(), reportedPrograms().end(),
                     [&](const QString& name) { return program.startsWith(name); });
}

std::optional<QString> newestCrashReport(std::span<const ListedFile> items) {
  const ListedFile* newest = nullptr;
  for (const ListedFile& item : items) {
    if (!isCrashReportName(QFileInfo(item.path).fileName())) continue;
    // The first report is taken even without a date, so undated reports still give a result. After
    // that a dated one replaces an undated one, and a tie keeps the earlier: times none, 10:00,
    // 10:00 choose the second item.
    if (newest == nullptr) {
      newest = &item;
    } else if (item.modified && (!newest->modified || *item.modified > *newest->modified)) {
      newest = &item;
    }
  }
  if (newest == nullptr) return std::nullopt;
  return newest->path;
}

QMessageBox* noCrashReportAlert(const QString& folder, QWidget* parent) {
  auto* alert = new QMessageBox(parent);
  alert->setIcon(QMessageBox::Warning);
  // Plain text keeps the folder's name from being read as markup.
  alert->setTextFormat(Qt::PlainText);
  alert->setText(QStringLiteral("没有找到 Tarvel Compare 的崩溃报告。"));
  alert->setInformativeText(
      folder == QLatin1String(kCoredumpFolder)
          ? QStringLiteral("崩溃报告保存在 %1，也可以在终端里用“coredumpctl list TarvelCompare”查看。")
                .arg(folder)
          : QStringLiteral("崩溃报告保存在 %1。").arg(folder));
  alert->setStandardButtons(QMessageBox::Ok);
  return alert;
}

HelpActions::HelpActions(QStringList crashFolders, QString noticesPath)
    : crashFolders_(std::move(crashFolders)), noticesPath_(std::move(noticesPath)) {}

// Defined here because the header just declares AcknowledgementsWindow, and destroying the
// unique_ptr needs the complete type.
HelpActions::~HelpActions() = default;

void HelpActions::showHelpFAQ() {
  platform::Desktop::shared().openUrl(
      websiteUrl(QString::fromLatin1(kHelpPage), firstInterfaceLanguage()));
}

void HelpActions::showLicenseAgreement() {
  platform::Desktop::shared().openUrl(
      websiteUrl(QString::fromLatin1(kLicensePage), firstInterfaceLanguage()));
}

void HelpActions::contactSupport() {
  const QUrl url = supportMailUrl(SupportInfo::current());
  if (url.isValid()) platform::Desktop::shared().openUrl(url);
}

QMessageBox* HelpActions::showCrashReports() {
  std::vector<ListedFile> items;
  QString kept;  // where this system keeps reports: the first folder there is
  for (const QString& folder : crashFolders_) {
    std::vector<ListedFile> listed = listFolder(folder);
    // A folder that exists but yields no entries still counts, so the alert can name it.
    if (kept.isEmpty() && QFileInfo(folder).isDir()) kept = folder;
    items.insert(items.end(), std::make_move_iterator(listed.begin()),
                 std::make_move_iterator(listed.end()));
  }
  if (const std::optional<QString> newest = newestCrashReport(items)) {
    platform::Desktop::shared().reveal({*newest});
    return nullptr;
  }
  // value(0) gives an empty string when no folders are configured, where indexing would be out of
  // range.
  QMessageBox* alert = noCrashReportAlert(kept.isEmpty() ? crashFolders_.value(0) : kept);
  // The alert has no parent, so closing it is what frees it; the returned pointer must not be used
  // after that. show() returns at once, without waiting for an answer.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::ApplicationModal);
  alert->show();
  return alert;
}

void HelpActions::showAcknowledgements() {
  if (notices_ == nullptr) notices_ = std::make_unique<AcknowledgementsWindow>(noticesPath_);
  // show() alone may leave a window that is already open behind the others, hence raise and
  // activate.
  notices_->show();
  notices_->raise();
  notices_->activateWindow();
}

}  // namespace tarvel::shell
