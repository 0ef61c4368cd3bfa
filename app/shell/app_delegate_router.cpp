// The router and the openers of each window kind: a pair of paths becomes a
// registered, shown comparison window, recorded among the recent ones when
// the request asks for it.
#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include "app/engine-client/readable_files.h"
#include "app/models/sessions/recent_comparisons_store.h"
#include "app/models/sessions/session_store.h"
#include "app/models/sessions/session_texts.h"
#include "app/platform/file_names.h"
#include "app/platform/main_gate.h"
#include "app/platform/sheet.h"
#include "app/platform/window_registry.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_settings.h"
#include "app/shell/comparison_window.h"
#include "app/shell/opening_alerts.h"
#include "app/shell/routing_rules.h"
#include "app/shell/shared/finder_menu_plan.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine-interface/api/functions.h"

namespace tarvel::shell {
namespace {

using models::ComparisonKind;

// Kept as UTF-8 bytes and turned into QString where an alert is made; QString::fromUtf8 must be
// used for that, not a Latin-1 conversion.
constexpr char kOpenFailedTitle[] = "无法打开对比";
constexpr char kMergeFailedTitle[] = "无法打开三方合并";

// The bytes of the file name, as the engine and the stores take them, not a UTF-8 rendering that
// could name another file.
std::string path(const QString& text) { return platform::pathBytes(text).toStdString(); }

// The kinds that compare two single files. open() uses it to tell whether the kind of a saved
// session can stand for a pair of files; folder and merge cannot.
bool isFileKind(ComparisonKind kind) {
  return kind == ComparisonKind::text || kind == ComparisonKind::table ||
         kind == ComparisonKind::hex || kind == ComparisonKind::image;
}

// The error of a window that could not be made (a loader that gave neither
// a window nor an error).
ErrorValue noWindowError() { return ErrorValue::described(QStringLiteral("无法创建对比窗口。")); }

}  // namespace

// The pointer leads into this object and is valid as long as it is. A row that is not null may
// still be empty, so callers test both the pointer and the row before they load.
const FileWindowKind* WindowKinds::file(ComparisonKind kind) const {
  switch (kind) {
    case ComparisonKind::text:
      return &text;
    case ComparisonKind::table:
      return &table;
    case ComparisonKind::hex:
      return &hex;
    case ComparisonKind::image:
      return &image;
    case ComparisonKind::folder:
    case ComparisonKind::merge:
      return nullptr;
  }
  return nullptr;
}

// True when a window of this kind can be made. Folder and merge have rows of their own types and
// are asked directly; the others go through file().
bool WindowKinds::has(ComparisonKind kind) const {
  if (kind == ComparisonKind::folder) return static_cast<bool>(folder);
  if (kind == ComparisonKind::merge) return static_cast<bool>(merge);
  const FileWindowKind* row = file(kind);
  return row && *row;
}

QString kindTitle(ComparisonKind kind) {
  switch (kind) {
    case ComparisonKind::text:
      return QStringLiteral("文本对比");
    case ComparisonKind::folder:
      return QStringLiteral("文件夹对比");
    case ComparisonKind::merge:
      return QStringLiteral("三方合并");
    case ComparisonKind::table:
      return QStringLiteral("表格对比");
    case ComparisonKind::hex:
      return QStringLiteral("十六进制对比");
    case ComparisonKind::image:
      return QStringLiteral("图片对比");
  }
  // Reached only by a value outside the enumeration; the switch covers the named kinds.
  return {};
}

ErrorValue unavailableKindError(ComparisonKind kind) {
  return ErrorValue::described(QStringLiteral("这个版本还不能打开%1。").arg(kindTitle(kind)));
}

// ---------------------------------------------------------------------------
// The router

void AppDelegate::open(const QString& left, const QString& right, std::optional<bool> origin,
                       std::optional<models::SessionDescriptor> session, ComparisonWindow* parent) {
  // Pipes, devices and sockets are refused before anything reads them: a
  // read would wait for a writer that may never come.
  if (std::optional<ErrorValue> refused = refuseSpecialFiles(left, right)) {
    // The alert is put off rather than run here, so open() returns to its caller at once in this
    // case too.
    scheduleAlert(errorAlert(*refused, QString::fromUtf8(kOpenFailedTitle)), origin);
    return;
  }
  const bool leftFolder = pathKind(path(left)) == PathKind::folder;
  const bool rightFolder = pathKind(path(right)) == PathKind::folder;
  if (leftFolder && rightFolder) {
    // A saved session of another kind, say text for paths that are folders by now, has no rules
    // for a folder window. The pair then opens without it.
    if (session && session->kind != ComparisonKind::folder) session.reset();
    openFolders(left, right, origin, std::move(session), false);
    return;
  }
  if (leftFolder != rightFolder) {
    scheduleAlert(fileAndFolderAlert(), origin);
    return;
  }
  // The kind of a saved session wins over what the files look like: two pictures saved as a hex
  // comparison open as hex again. Without such a session the names, settings and contents decide.
  ComparisonKind kind =
      session && isFileKind(session->kind) ? session->kind : kindForFiles(left, right);
  // Until every kind has its window, a pair whose kind has none opens as
  // text: the text window shows binary files by their bytes' equality.
  if (!kinds_.has(kind) && kinds_.has(ComparisonKind::text)) kind = ComparisonKind::text;
  // Must come after the fallback above. A hex session whose window is missing has become text by
  // now, and its hex settings must not reach the text window.
  if (session && session->kind != kind) session.reset();
  startFileOpener(kind, left, right, origin, std::move(session), parent);
}

ComparisonKind AppDelegate::kindForFiles(const QString& left, const QString& right) const {
  // Three answers: binary, not binary, or nullopt when the file could not be read. The last is
  // kept apart so that the rules do not take an unreadable file for text.
  const auto isBinary = [](const std::string& file) -> std::optional<bool> {
    // Read on this thread: what replaced the file since it was looked at
    // must not be a FIFO that holds it.
    if (!client::checkReadable(file)) return std::nullopt;
    const api::Result<bool> binary = api::fileIsBinary(file);
    if (!binary) return std::nullopt;
    return *binary;
  };
  // Qualified because the member function of the same name hides the free one that holds the
  // rules.
  return shell::kindForFiles(path(left), path(right), AppSettings::openImagesAsImages(),
                             AppSettings::openTablesAsTables(), isBinary);
}

// Looks at the left side first and answers the error of the first special file found. Files and
// folders pass, so a mixed pair is left to the caller.
std::optional<ErrorValue> AppDelegate::refuseSpecialFiles(const QString& left,
                                                          const QString& right) const {
  for (const QString* side : {&left, &right}) {
    const std::string p = path(*side);
    if (pathKind(p) != PathKind::special) continue;
    return ErrorValue(client::notRegularFileError(p));
  }
  return std::nullopt;
}

// Called after a failed opening, so that the user is not left with an alert dismissed and no
// window at all. Any visible window that is neither dialog, popup nor tooltip keeps Home away,
// even one that is not a comparison.
void AppDelegate::showHomeIfNothingOpen() {
  // A load counted in cliLoading holds Home back as well, even while there is no comparison window
  // yet.
  if (!sessions_.empty() || cliLoading != 0) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Panels (dialogs) and popups do not count.
    if (!w->isVisible() || qobject_cast<QDialog*>(w)) continue;
    if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
    return;
  }
  showHome();
}

// A closed window can still be in the list for a while, so isClosed() is asked as well as the
// pointer. A null parent gives an empty list, not the windows without a parent.
std::vector<ComparisonWindow*> AppDelegate::openChildren(const ComparisonWindow* parent) const {
  std::vector<ComparisonWindow*> children;
  for (const auto& window : sessions_)
    if (window && parent && window->parentSession.data() == parent && !window->isClosed())
      children.push_back(window.data());
  return children;
}

QCoro::Task<> AppDelegate::runAlert(QMessageBox* alert, std::optional<bool> origin) {
  QPointer<AppDelegate> self(this);
  auto shown = platform::runAlertSheet(panelWindow(), alert);
  co_await shown;
  // origin has three states here: true or false brings Home back if nothing else is open, while
  // nullopt marks a request that leaves Home alone.
  if (self && origin) self->showHomeIfNothingOpen();
}

// Shows the alert in a later turn of the main loop. Both the delegate and the box are watched, so
// if either is gone by then nothing is shown.
void AppDelegate::scheduleAlert(QMessageBox* alert, std::optional<bool> origin) {
  QPointer<AppDelegate> self(this);
  QPointer<QMessageBox> box(alert);
  platform::performOnMainRunLoop(this, [self, box, origin] {
    if (!self || !box) return;
    QCoro::Task<> running = self->runAlert(box.data(), origin);
  });
}

// ---------------------------------------------------------------------------
// Openers

void AppDelegate::startFileOpener(ComparisonKind kind, const QString& left, const QString& right,
                                  std::optional<bool> origin,
                                  std::optional<models::SessionDescriptor> session,
                                  ComparisonWindow* parent) {
  // With a parent the caller's origin is replaced. A recordable parent gives false, so a failure
  // may bring Home back; another parent gives nullopt, so Home is left alone. Neither closes Home.
  if (parent) origin = recordable_.contains(parent) ? std::optional<bool>(false) : std::nullopt;
  // The task runs on by itself after this returns. Its parameters are copies, so the caller's
  // strings need not outlive the call.
  QCoro::Task<QPointer<ComparisonWindow>> opening =
      openFileWindow(kind, left, right, origin, std::move(session), QPointer(parent));
}

// Opens the pair as another kind and closes the old window afterwards. On failure the old window
// stays open, and the opener has already scheduled the alert.
QCoro::Task<bool> AppDelegate::openFileWindowReplacing(ComparisonKind kind, QString left,
                                                       QString right,
                                                       QPointer<ComparisonWindow> from) {
  if (!from) co_return false;
  // The new window takes the place of the old one, so it gets the old one's parent and not the old
  // window itself, which is about to close.
  QPointer<ComparisonWindow> parent = from->parentSession;
  // Without a parent this is false: the replacement is recorded and Home stays as it is. With one,
  // the same rule as in startFileOpener() applies.
  const std::optional<bool> origin =
      parent && !recordable_.contains(parent.data()) ? std::nullopt : std::optional<bool>(false);
  QCoro::Task<QPointer<ComparisonWindow>> opening =
      openFileWindow(kind, std::move(left), std::move(right), origin, std::nullopt, parent);
  QPointer<ComparisonWindow> opened = co_await opening;
  if (!opened) co_return false;
  // Only now that the new window is there does the old one go.
  if (from && !from->isClosed()) from->close();
  co_return true;
}

QCoro::Task<QPointer<ComparisonWindow>> AppDelegate::openFileWindow(
    ComparisonKind kind, QString left, QString right, std::optional<bool> origin,
    std::optional<models::SessionDescriptor> session, QPointer<ComparisonWindow> parent) {
  QPointer<AppDelegate> self(this);
  // Noted before the wait. If the parent is destroyed while the files load, the QPointer turns
  // null, and the child would otherwise pass for a window of its own and be recorded.
  const bool hadParent = !parent.isNull();
  const FileWindowKind* row = kinds_.file(kind);
  if (!row || !*row) {
    scheduleAlert(errorAlert(unavailableKindError(kind), QString::fromUtf8(kOpenFailedTitle)),
                  origin);
    co_return QPointer<ComparisonWindow>();
  }
  // Checked here too, since the panels and openFileWindowReplacing() come straight to this
  // function without passing open().
  if (std::optional<ErrorValue> refused = refuseSpecialFiles(left, right)) {
    scheduleAlert(errorAlert(*refused, QString::fromUtf8(kOpenFailedTitle)), origin);
    co_return QPointer<ComparisonWindow>();
  }
  // A copy in the coroutine's frame, so the loader and applySession stay alive through the wait
  // even if the delegate and its kinds_ are gone.
  const FileWindowKind kindRow = *row;
  auto loading = kindRow.load(left, right, session);
  LoadedWindow loaded = co_await loading;
  if (!self) {
    // Nobody is left to register the window, so it is deleted here; deleting null after a failed
    // load does nothing.
    delete loaded.window;
    co_return QPointer<ComparisonWindow>();
  }
  if (!loaded.window) {
    scheduleAlert(
        errorAlert(loaded.error.value_or(noWindowError()), QString::fromUtf8(kOpenFailedTitle)),
        origin);
    co_return QPointer<ComparisonWindow>();
  }
  QPointer<ComparisonWindow> window(loaded.window);
  // Set before present(), so the window already has its parent when it is registered and shown.
  window->parentSession = parent;
  // A window opened from another is never recorded itself.
  present(window, hadParent ? std::nullopt : origin);
  if (session && kindRow.applySession) kindRow.applySession(*window, *session);
  if (session) tellUnappliedRules(window.data(), *session);
  // nullopt ends here: the window is open, but it is not recorded and Home is not closed.
  if (!origin) co_return window;
  // Registered and set up first, so the recorded session holds the
  // applied settings.
  if (!hadParent) recordOpened(kind, left, right, window);
  if (*origin) closeHome();
  co_return window;
}

// Makes and registers a folder window without waiting and without an alert. Errors go back to the
// caller: openFolders() shows them, openWindow() passes them on.
std::expected<ComparisonWindow*, ErrorValue> AppDelegate::openFolderWindow(
    const QString& left, const QString& right, std::optional<bool> origin,
    std::optional<models::SessionDescriptor> session) {
  if (!kinds_.folder) return std::unexpected(unavailableKindError(ComparisonKind::folder));
  std::expected<ComparisonWindow*, ErrorValue> made =
      kinds_.folder.create(left, right, std::move(session));
  if (!made) return made;
  // The maker can also succeed with a null pointer. That becomes an error here, so callers may use
  // the window without testing it.
  if (!*made) return std::unexpected(noWindowError());
  present(*made, origin);
  return made;
}

bool AppDelegate::openFolders(const QString& left, const QString& right, std::optional<bool> origin,
                              std::optional<models::SessionDescriptor> session, bool sync) {
  // Kept because session is moved into the window below, and its rules are still needed to tell
  // which of them could not be applied.
  std::optional<models::SessionDescriptor> stored = session;
  std::expected<ComparisonWindow*, ErrorValue> made =
      openFolderWindow(left, right, origin, std::move(session));
  if (!made) {
    scheduleAlert(errorAlert(made.error(), QString::fromUtf8(kOpenFailedTitle)), origin);
    return false;
  }
  ComparisonWindow* window = *made;
  if (stored) tellUnappliedRules(window, *stored);
  // Set before the event loop runs again, so before the first scan ends.
  if (sync && kinds_.folder.syncAfterFirstScan) kinds_.folder.syncAfterFirstScan(*window);
  // Recording and closing Home go by origin as for files: true does both, false only records,
  // nullopt does neither.
  if (origin) {
    recordOpened(ComparisonKind::folder, left, right, window);
    if (*origin) closeHome();
  }
  return true;
}

void AppDelegate::beginMerge(const QString& left, const QString& right, const QString& base,
                             std::optional<QString> output, std::optional<bool> origin) {
  QCoro::Task<> opening = openMergeWindow(left, right, base, std::move(output), origin);
}

// Loads and shows a merge window. output may be empty, in which case the place of the result is
// not fixed yet. Any failure ends in a scheduled alert with the merge title.
QCoro::Task<> AppDelegate::openMergeWindow(QString left, QString right, QString base,
                                           std::optional<QString> output,
                                           std::optional<bool> origin) {
  QPointer<AppDelegate> self(this);
  if (!kinds_.merge) {
    scheduleAlert(errorAlert(unavailableKindError(ComparisonKind::merge),
                             QString::fromUtf8(kMergeFailedTitle)),
                  origin);
    co_return;
  }
  auto loading = kinds_.merge.load(left, right, base, output);
  LoadedWindow loaded = co_await loading;
  if (!self) {
    // As for file windows, a window that finishes loading after the delegate is gone has no owner
    // here and is deleted.
    delete loaded.window;
    co_return;
  }
  if (!loaded.window) {
    scheduleAlert(
        errorAlert(loaded.error.value_or(noWindowError()), QString::fromUtf8(kMergeFailedTitle)),
        origin);
    co_return;
  }
  present(loaded.window, origin);
  if (!origin) co_return;
  // Merges are not recorded in the session store.
  std::optional<std::string> out;
  if (output) out = standardizedPath(path(*output));
  // Recorded directly and not through recordOpened(), which would record a session too and has no
  // place for base and output. The paths are standardized, as they are for the other kinds.
  recentComparisons().record(ComparisonKind::merge, standardizedPath(path(left)),
                             standardizedPath(path(right)), standardizedPath(path(base)),
                             std::move(out), models::currentTime());
  if (*origin) closeHome();
}

void AppDelegate::openBlankText() {
  // Read before present(), since the new window comes to the front and the answer would then be
  // false.
  const bool origin = isHomeFront();
  if (!kinds_.blankText) {
    refuseUnavailable(ComparisonKind::text, origin);
    return;
  }
  // Recordable, though a blank comparison has no session to record.
  present(kinds_.blankText(), origin);
  if (origin) closeHome();
}

void AppDelegate::refuseUnavailable(ComparisonKind kind, std::optional<bool> origin) {
  const QString title =
      QString::fromUtf8(kind == ComparisonKind::merge ? kMergeFailedTitle : kOpenFailedTitle);
  scheduleAlert(errorAlert(unavailableKindError(kind), title), origin);
}

// For callers that want the outcome itself: errors come back in the LoadedWindow instead of an
// alert. The nullopt origin keeps the pair out of the recent list and leaves Home alone.
QCoro::Task<LoadedWindow> AppDelegate::openWindow(QString left, QString right) {
  QPointer<AppDelegate> self(this);
  if (std::optional<ErrorValue> refused = refuseSpecialFiles(left, right))
    co_return LoadedWindow::failed(*refused);
  const bool leftFolder = pathKind(path(left)) == PathKind::folder;
  if (leftFolder && pathKind(path(right)) == PathKind::folder) {
    std::optional<models::SessionDescriptor> session;
    if (isDifftoolTempPair(path(left), path(right))) {
      // The temporary copies of a version-control folder diff carry fresh
      // times: only their content tells them apart.
      session = models::SessionDescriptor(ComparisonKind::folder, path(left), path(right));
      // Starts from the user's stored defaults, or the engine's if the folder kind offers none,
      // and then replaces the criteria alone. The other options stay as stored.
      api::FolderOptions options = kinds_.folder.storedDefaultOptions
                                       ? kinds_.folder.storedDefaultOptions()
                                       : api::defaultFolderOptions();
      options.criteria = api::Criteria::content();
      session->folder = models::FolderSessionOptions(options, api::DisplayFilter::all);
    }
    std::expected<ComparisonWindow*, ErrorValue> made =
        openFolderWindow(left, right, std::nullopt, std::move(session));
    if (!made) co_return LoadedWindow::failed(made.error());
    co_return LoadedWindow{*made, std::nullopt};
  }
  ComparisonKind kind = kindForFiles(left, right);
  // The same fallback to text as in open(), so a pair gets the same kind of window by either way.
  if (!kinds_.has(kind) && kinds_.has(ComparisonKind::text)) kind = ComparisonKind::text;
  const FileWindowKind* row = kinds_.file(kind);
  if (!row || !*row) co_return LoadedWindow::failed(unavailableKindError(kind));
  auto loading = row->load(left, right, std::nullopt);
  LoadedWindow loaded = co_await loading;
  if (!self) {
    delete loaded.window;
    co_return LoadedWindow::failed(noWindowError());
  }
  if (!loaded.window) co_return LoadedWindow::failed(loaded.error.value_or(noWindowError()));
  present(loaded.window, std::nullopt);
  co_return loaded;
}

// ---------------------------------------------------------------------------
// Recording

void AppDelegate::recordOpened(ComparisonKind kind, const QString& left, const QString& right,
                               ComparisonWindow* window) {
  std::string leftPath = standardizedPath(path(left));
  std::string rightPath = standardizedPath(path(right));
  recentComparisons().record(kind, leftPath, rightPath, std::nullopt, std::nullopt,
                             models::currentTime());
  // The strings are moved here, so this must stay after the recent list has used them. It must
  // also come before recordSession(), which looks the pair up to notice swapped sides.
  if (window) recordedPairs_[window] = {std::move(leftPath), std::move(rightPath)};
  recordSession(window);
}

// Stores the window's present settings as a session. If its sides were swapped since the last
// recording, it first turns the old entries round. A window that gives no session leaves both
// stores untouched.
void AppDelegate::recordSession(const ComparisonWindow* window) {
  std::optional<models::SessionDescriptor> session = sessionDescriptor(window);
  if (!session) return;
  // A window whose sides were swapped shows its pair the other way round:
  // its entry in the recent list turns with it, in its place, and the
  // session recorded under the old order goes, so the pair keeps one entry
  // that reopens as last shown, with the rules last used.
  if (auto pair = recordedPairs_.find(window); pair != recordedPairs_.end()) {
    const auto& [left, right] = pair->second;
    // Standardized as the remembered pair was, since the two are compared as plain strings.
    std::string nowLeft = standardizedPath(session->left);
    std::string nowRight = standardizedPath(session->right);
    // Recorded as (a, b) and now showing (b, a) counts as swapped. The same file on both sides is
    // left out, because (a, a) equals its own reverse and would be rewritten at every recording.
    if (left != right && nowLeft == right && nowRight == left) {
      std::vector<models::RecentComparison> items;
      for (models::RecentComparison entry : recentComparisons().list().items()) {
        // An older entry that already has the new order is dropped, or turning the other one would
        // leave two for the pair. Entries with a base are merges and stay as they are.
        if (!entry.base && entry.left == nowLeft && entry.right == nowRight) continue;
        if (!entry.base && entry.left == left && entry.right == right) {
          entry.left = nowLeft;
          entry.right = nowRight;
        }
        items.push_back(std::move(entry));
      }
      recentComparisons().setList(models::RecentComparisonList(std::move(items)));
      recentComparisons().save();
      // Must run before the next line: left and right are references into pair->second and would
      // name the new order once it is assigned.
      sessionStore().removeRecent(left, right);
      // The new order becomes the one to compare with, so swapping back from (b, a) to (a, b) is
      // noticed in turn.
      pair->second = {std::move(nowLeft), std::move(nowRight)};
    }
  }
  sessionStore().recordRecent(std::move(*session));
}

// Tells the user which saved rules did not take effect, one per line. Nothing is shown when they
// all did.
void AppDelegate::tellUnappliedRules(ComparisonWindow* window,
                                     const models::SessionDescriptor& session) {
  const std::vector<std::string> lines = models::unappliedRules(session, platform::shownTextUtf8);
  if (lines.empty() || !window) return;
  QStringList informative;
  for (const std::string& line : lines) informative << QString::fromStdString(line);
  QMessageBox* alert =
      plainAlert(QStringLiteral("有些保存的比较规则无法使用"), informative.join(u'\n'));
  // Not waited for: the sheet stays on the window while the caller goes on to record the
  // comparison.
  QCoro::Task<QAbstractButton*> shown = platform::runAlertSheet(window, alert);
}

// nullopt for a null window, and also when the window itself has no session to give, so callers
// need one test for both.
std::optional<models::SessionDescriptor> AppDelegate::sessionDescriptor(
    const ComparisonWindow* window) const {
  if (!window) return std::nullopt;
  return window->sessionDescriptor();
}

void AppDelegate::closeHome() {
  if (home_) home_->close();
}

}  // namespace tarvel::shell
