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

// The first of the user's interface languages (from the default locale, so
// QLocale::setDefault can choose it), e.g. "zh-Hans-CN"; empty when none.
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

// Crash reports. The system keeps them in /var/crash (apport), one file per
// crashed program named after the program's full path with every "/" turned
// into "_", then "." and the user id, then ".crash", e.g.
// "_usr_bin_TarvelCompare.1000.crash".
inline constexpr char kCrashReportFolder[] = "/var/crash";

struct ListedFile {
  QString path;
  std::optional<QDateTime> modified;  // none when it could not be read
};

// The items of a folder (not recursive) in listing order; empty when the
// folder cannot be listed.
std::vector<ListedFile> listFolder(const QString& folder);

// Whether the file name is a crash report of the application, the
// file-manager extension or the command-line tool: extension exactly
// "crash", and the crashed program's base name (the last "_" part of the
// name before ".<uid>.crash") begins with "TarvelCompare",
// "TarvelFinderSync" or "trv". Letter case counts.
bool isCrashReportName(const QString& fileName);

// The path of the newest report among the listed items: the first one, then
// any later one modified strictly later (an undated item counts as older
// than all); none when no item is a report.
std::optional<QString> newestCrashReport(std::span<const ListedFile> items);

// The alert for no report found, naming the folder searched; not yet shown.
QMessageBox* noCrashReportAlert(const QString& folder, QWidget* parent = nullptr);

class HelpActions {
 public:
  // `crashFolder` and `noticesPath` are there for tests.
  explicit HelpActions(QString crashFolder = QString::fromLatin1(kCrashReportFolder),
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
  QString crashFolder_;
  QString noticesPath_;
  std::unique_ptr<AcknowledgementsWindow> notices_;
};

}  // namespace tarvel::shell
