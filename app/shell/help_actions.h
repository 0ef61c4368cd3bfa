// The Help menu's commands: two pages of the web site, a support mail with
// the version, system and language filled in, the newest crash report of our
// programs shown in the file manager, and the open-source notices window.
// The address and text rules are plain functions so they can be tested
// without a desktop; the actions go through the platform's desktop seam.
//
// Main thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QMessageBox;
class QWidget;

namespace tarvel::shell {

class AcknowledgementsWindow;

inline constexpr char kWebsiteRoot[] = "https://tarvel.example/";
inline constexpr char kSupportAddress[] = "support@tarvel.example";
inline constexpr char kHelpPage[] = "compare#faq";
inline constexpr char kLicensePage[] = "compare-license";

// The language the interface is shown in: its texts are Simplified Chinese
// whatever the system's locale, so "zh-Hans". Help pages, reports and the
// support mail follow it, so that they speak the language of the windows.
QString firstInterfaceLanguage();

// The web site root, then "zh/" when `firstLanguage` begins with "zh", then
// `path` as given ("compare#faq" keeps its fragment).
QUrl websiteUrl(const QString& path, const QString& firstLanguage);

// What a support mail tells about this copy of the program. Missing values
// are "?".
struct SupportInfo {
  QString shortVersion;   // "1.0.0"
  QString buildVersion;   // the build the short version came from
  QString systemName;     // the distribution's id, e.g. "debian"
  QString systemVersion;  // e.g. "12"
  QString language;       // e.g. "zh-Hans-CN"

  // This process: the application's version, the build number compiled in,
  // the system from QSysInfo (the kernel's name and version when the
  // distribution is unknown), the first interface language.
  static SupportInfo current();
};

// Five lines joined by CR LF, none after the last: two empty lines for the
// user's words, then "Tarvel Compare <short> (<build>)", "<system>
// <version>" and "Language <language>".
QString supportMailBody(const SupportInfo& info);
// mailto:<support address>?subject=...&body=..., every value percent-encoded
// except the URL-safe characters (so CR LF is %0D%0A and a space %20).
QUrl supportMailUrl(const SupportInfo& info);

// Crash reports. Debian keeps them where its crash handler puts them:
// systemd-coredump (the usual one) in /var/lib/systemd/coredump, one file per
// crash named "core.", the program's name as the kernel knows it (at most
// 15 characters), then the user id, boot id, process id and time, each
// after a ".", often with a compression suffix, e.g.
// "core.TarvelCompare.1000.<boot id>.4242.1700000000000000.zst"; apport, when it
// is installed, in /var/crash, one file per program named after its full
// path with every "/" turned into "_", then "." and the user id, then
// ".crash", e.g. "_usr_bin_TarvelCompare.1000.crash". Searched in that order.
inline constexpr char kCoredumpFolder[] = "/var/lib/systemd/coredump";
inline constexpr char kCrashReportFolder[] = "/var/crash";

struct ListedFile {
  QString path;
  std::optional<QDateTime> modified;  // none when it could not be read
};

// The items of a folder (not recursive) in listing order; empty when the
// folder cannot be listed.
std::vector<ListedFile> listFolder(const QString& folder);

// Whether the file name is a crash report of the application, the
// file-manager extension's helper or the command-line tool. An apport
// report: extension exactly "crash", and the crashed program's base name
// (the last "_" part of the name before ".<uid>.crash") begins with
// "TarvelCompare", "TarvelFinderSync", "tarvel-compare-menu" or "trv". A
// systemd-coredump file: "core." and then a program name of the same kind
// (cut to the kernel's 15 characters), "." and the rest. Letter case counts.
bool isCrashReportName(const QString& fileName);

// The path of the newest report among the listed items: the first one, then
// any later one modified strictly later (an undated item counts as older
// than all); none when no item is a report.
std::optional<QString> newestCrashReport(std::span<const ListedFile> items);

// The alert for no report found, naming the folder where reports are kept
// and, for systemd-coredump's, the command that lists them; not yet shown.
QMessageBox* noCrashReportAlert(const QString& folder, QWidget* parent = nullptr);

class HelpActions {
 public:
  // `crashFolders` (searched together; the first that exists is the one
  // the alert names) and `noticesPath` are there for tests.
  explicit HelpActions(QStringList crashFolders = {QString::fromLatin1(kCoredumpFolder),
                                                   QString::fromLatin1(kCrashReportFolder)},
                       QString noticesPath = {});
  ~HelpActions();
  HelpActions(const HelpActions&) = delete;
  HelpActions& operator=(const HelpActions&) = delete;

  void showHelpFAQ();
  void showLicenseAgreement();
  void contactSupport();
  // Reveals the newest report in the file manager, or shows the alert
  // (application-modal, deleted on close), which it returns.
  QMessageBox* showCrashReports();
  // Creates the notices window on first use and keeps it; shows it, raises
  // and activates it.
  void showAcknowledgements();

  // Null before the first showAcknowledgements().
  AcknowledgementsWindow* acknowledgementsWindow() const { return notices_.get(); }

 private:
  QStringList crashFolders_;
  QString noticesPath_;
  std::unique_ptr<AcknowledgementsWindow> notices_;
};

}  // namespace tarvel::shell
