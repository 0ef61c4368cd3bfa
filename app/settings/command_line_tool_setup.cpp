/*
 * Installs the link to trv and words everything the user is told about it. install is a coroutine
 * that runs its checks in a fixed order, asks before replacing a foreign link, then makes the link
 * directly or through a privileged command, and finally reads the link again to decide whether it
 * succeeded. Its alerts are sheets on the given window, awaited one at a time. The privileged
 * command comes in as a parameter, with runPrivileged as the implementation here. gitConfiguration
 * stands apart and only builds text.
 */
#include "app/settings/command_line_tool_setup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <cstring>

#include "app/platform/one_shot.h"
#include "app/platform/sheet.h"

namespace tarvel::settings {

namespace Installer = models::CommandLineToolInstaller;
using models::CommandLineToolError;
using models::CommandLineToolState;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Builds the box without showing it; showFailure hands it to runAlertSheet and does not delete it
// itself.
QMessageBox* failureAlert(const QString& informative) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("无法安装命令行工具"),
                              QStringLiteral("无法安装命令行工具"));
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(informative);
  box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
  return box;
}

QString notALinkText(const std::string& path) {
  return QStringLiteral(
             "“%1”已存在，而且不是符号链接。为免覆盖你的文件，Tarvel Compare "
             "不会替换它；请先把它移走或改名，再重新安装。")
      .arg(qs(path));
}

// Takes the text by value, because a coroutine's reference parameters may dangle once it has been
// suspended.
QCoro::Task<> showFailure(QWidget* window, QString informative) {
  QMessageBox* box = failureAlert(informative);
  auto sheet = platform::runAlertSheet(window, box);
  co_await sheet;
}

// True only if the replace button itself was chosen. Escape counts as cancel, and a sheet that
// ends without any button gives null, which also means no.
QCoro::Task<bool> confirmReplace(QWidget* window, std::string link, std::string destination,
                                 bool broken) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("要替换现有的 trv 吗？"),
                              QStringLiteral("要替换现有的 trv 吗？"));
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(
      broken ? QStringLiteral("“%1”指向“%2”，那里已经没有文件了。替换后它将指向这个 App 里的 trv。")
                   .arg(qs(link), qs(destination))
             : QStringLiteral("“%1”目前指向“%2”。替换后它将指向这个 App 里的 trv。")
                   .arg(qs(link), qs(destination)));
  QAbstractButton* replace = box->addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
  QAbstractButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(qobject_cast<QPushButton*>(replace));
  box->setEscapeButton(cancel);
  auto sheet = platform::runAlertSheet(window, box);
  QAbstractButton* chosen = co_await sheet;
  co_return chosen != nullptr&& chosen == replace;
}

}  // namespace

ToolLocations ToolLocations::standard() {
  ToolLocations where;
  where.linkPath = Installer::standardLinkPath();
  where.toolPath = Installer::helperPath();
  where.executablePath = QCoreApplication::applicationFilePath().toStdString();
  return where;
}

// Runs argv[0] with the remaining entries as separate arguments, with no shell in between, so
// spaces and quotes in paths need no escaping. The status is the exit code when the program ended
// normally and a negative errno value otherwise, which keeps the two apart: an exit with 126 gives
// 126, a crash gives -EINTR.
QCoro::Task<PrivilegedRun> runPrivileged(std::vector<std::string> argv) {
  if (argv.empty()) co_return PrivilegedRun{-EINVAL, {}};
  // Lives in the coroutine's frame, so it survives the wait below and is still there when its
  // error output is read.
  QProcess process;
  QStringList arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) arguments << qs(argv[i]);
  platform::OneShot<int> done;
  QObject::connect(&process, &QProcess::finished, &process,
                   [done](int code, QProcess::ExitStatus status) {
                     done.complete(status == QProcess::NormalExit ? code : -EINTR);
                   });
  // A program that cannot start never emits finished, so without this the wait would not end.
  // Other errors are left alone, as a crash is followed by finished. Both connections are made
  // before start, which may already report the failure.
  QObject::connect(&process, &QProcess::errorOccurred, &process, [done](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) done.complete(-ENOENT);
  });
  process.start(qs(argv[0]), arguments);
  const int status = co_await done;
  co_return PrivilegedRun{status, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
}

namespace CommandLineToolSetup {

CommandLineToolState currentState(const ToolLocations& where) {
  return Installer::state(where.linkPath, where.toolPath);
}

// Returns the difftool commands first and the mergetool commands second, one command per line with
// no newline at the end. The single quotes keep the user's shell from expanding $LOCAL and the
// others; git stores them and they are expanded when the tool runs.
std::pair<std::string, std::string> gitConfiguration(bool installed, const std::string& toolPath) {
  // git hands over paths as they are in the repository, so one may begin
  // with "-": after "--" trv takes every argument as a path.
  const bool awkward = toolPath.find_first_of("'\"$`\\") != std::string::npos;
  // The path goes inside double quotes within a single-quoted string, where a quote, "$",
  // backquote or backslash would break or change the command; such a path falls back to plain trv.
  // Not installed, /opt/my apps/trv becomes "/opt/my apps/trv" with its quotes, while
  // /opt/it's/trv becomes trv.
  const std::string tool = installed || awkward ? std::string("trv") : "\"" + toolPath + "\"";
  std::string difftool =
      "git config --global diff.tool tarvel\n"
      "git config --global difftool.tarvel.cmd '" +
      tool +
      " -- \"$LOCAL\" \"$REMOTE\"'\n"
      "git config --global difftool.trustExitCode true\n"
      "git config --global difftool.prompt false";
  std::string mergetool =
      "git config --global merge.tool tarvel\n"
      "git config --global mergetool.tarvel.cmd '" +
      tool +
      " -- \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"'\n"
      "git config --global mergetool.tarvel.trustExitCode true\n"
      "git config --global mergetool.keepBackup false\n"
      "git config --global mergetool.prompt false";
  return {std::move(difftool), std::move(mergetool)};
}

// Tells whether the program runs from a place that may vanish, which would leave the link pointing
// at nothing.
bool isTemporaryLocation(const std::string& executablePath) {
  const auto under = [&](std::string_view folder) {
    // The slash must follow the folder's name: /tmp/a/app is under /tmp, but /tmpfiles/app is not.
    // The size test comes first so that the index stays within the string.
    return executablePath.size() > folder.size() && executablePath.starts_with(folder) &&
           executablePath[folder.size()] == '/';
  };
  // An AppImage runs from a mount under /tmp named ".mount_…", and says so.
  return under("/tmp") || executablePath.find("/.mount_") != std::string::npos ||
         (qEnvironmentVariableIsSet("APPIMAGE") && qEnvironmentVariableIsSet("APPDIR") &&
          executablePath.starts_with(qEnvironmentVariable("APPDIR").toStdString() + "/"));
}

// errorNumber has two meanings: for system it is an errno value, for privilegedFailed it is the
// exit status shown as a number. The last return is reached only by a kind that no case names.
QString errorText(const CommandLineToolError& error, const ToolLocations& where) {
  using Kind = CommandLineToolError::Kind;
  switch (error.kind) {
    case Kind::notALink:
      return notALinkText(error.path.empty() ? where.linkPath : error.path);
    case Kind::helperMissing:
      return QStringLiteral("这个 App 里没有找到 trv（%1）。请重新安装 Tarvel Compare。")
          .arg(qs(error.path));
    case Kind::unsafePath:
      return QStringLiteral("路径“%1”含有控制字符或不是绝对路径，不能用来安装。")
          .arg(qs(error.path));
    case Kind::system:
      return QStringLiteral("处理“%1”时出错：%2")
          .arg(qs(error.path), QString::fromLocal8Bit(std::strerror(error.errorNumber)));
    case Kind::privilegedFailed:
      return QStringLiteral("以管理员身份安装失败（退出状态 %1）。").arg(error.errorNumber);
  }
  return QStringLiteral("未知错误");
}

// True only when the link is found installed at the end. Refusals and failures show an alert and
// give false; declining the replacement, a dismissed privileged run or the window's disappearance
// give false silently. The locations and the runner are taken by value because they are used after
// the coroutine has been suspended.
QCoro::Task<bool> install(QWidget* window, ToolLocations where, PrivilegedRunner privileged,
                          Installer::WritableCheck writable) {
  // The window can be destroyed during a wait, so wherever the work goes on after one, guard is
  // checked before window is used again.
  QPointer<QWidget> guard(window);
  if (::access(where.toolPath.c_str(), X_OK) != 0) {
    auto sheet = showFailure(
        window, QStringLiteral("这个 App 里没有找到 trv（%1）。请重新安装 Tarvel Compare。")
                    .arg(qs(where.toolPath)));
    co_await sheet;
    co_return false;
  }
  if (isTemporaryLocation(where.executablePath)) {
    auto sheet = showFailure(
        window,
        QStringLiteral("请先把 Tarvel Compare 安装到固定的位置（例如 /usr/local 或 ~/.local）并从"
                       "那里打开，再安装命令行工具：现在的位置是临时的，链接过后会失效。"));
    co_await sheet;
    co_return false;
  }
  // Read only after the earlier checks have passed, and before anything is changed. A link that is
  // missing or already right needs no question and goes straight on.
  const CommandLineToolState before = currentState(where);
  if (before.kind == CommandLineToolState::Kind::notALink) {
    auto sheet = showFailure(window, notALinkText(where.linkPath));
    co_await sheet;
    co_return false;
  }
  if (before.kind == CommandLineToolState::Kind::otherLink) {
    auto question = confirmReplace(window, where.linkPath, before.destination, before.broken);
    const bool replace = co_await question;
    if (!replace) co_return false;
  }
  if (!guard) co_return false;

  std::optional<CommandLineToolError> failure;
  if (Installer::needsPrivileges(where.linkPath, writable)) {
    auto argv = Installer::privilegedCommand(where.toolPath, where.linkPath);
    if (!argv) {
      failure = argv.error();
    } else {
      // The command runs here, once, without blocking. The callback given to installPrivileged
      // below starts nothing: it ignores its arguments and returns the status already obtained.
      auto running = privileged(*argv);
      const PrivilegedRun run = co_await running;
      if (!guard) co_return false;
      // The installer's own reading of the exit status.
      auto outcome =
          Installer::installPrivileged(where.toolPath, where.linkPath,
                                       [&](const std::vector<std::string>&) { return run.status; });
      if (outcome && *outcome == models::CommandLineToolInstaller::PrivilegedOutcome::dismissed)
        co_return false;
      if (!outcome) {
        // Only a failed command with some error output is shown in its own words; an empty output
        // or another kind of error goes through errorText.
        if (outcome.error().kind == CommandLineToolError::Kind::privilegedFailed &&
            !run.errorOutput.isEmpty()) {
          // pkexec's own message says more than its exit status.
          auto sheet = showFailure(window, run.errorOutput);
          co_await sheet;
          co_return false;
        }
        failure = outcome.error();
      }
    }
  } else if (auto done = Installer::install(where.toolPath, where.linkPath); !done) {
    failure = done.error();
  }
  if (failure) {
    auto sheet = showFailure(window, errorText(*failure, where));
    co_await sheet;
    co_return false;
  }
  // The disk has the last word: even after a reported success, a link that does not lead to this
  // tool counts as a failure.
  if (currentState(where).kind == CommandLineToolState::Kind::installed) co_return true;
  auto sheet = showFailure(
      window, QStringLiteral("安装完成后“%1”仍未指向这个 App 里的 trv。").arg(qs(where.linkPath)));
  co_await sheet;
  co_return false;
}

}  // namespace CommandLineToolSetup

}  // namespace tarvel::settings
