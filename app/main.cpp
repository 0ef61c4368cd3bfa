// TarvelCompare: the application. A second launch hands its files (or a
// bare "reopen") to the instance already running and ends.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <filesystem>
#include <system_error>

#include "app/engine-client/main_queue.h"
#include "app/platform/appearance.h"
#include "app/platform/blocked_keys.h"
#include "app/platform/close_requests.h"
#include "app/platform/file_names.h"
#include "app/platform/instance_forwarder.h"
#include "app/platform/memory_return.h"
#include "app/platform/qt_texts.h"
#include "app/shell/app_delegate.h"
#include "app/shell/cli_sessions.h"
#include "app/shell/command_router.h"
#include "app/shell/kinds/window_kinds.h"
#include "app/shell/launch_arguments.h"
#include "app/shell/tarvel_application.h"
#include "engine-interface/ipc/socket_path.h"

namespace {

// The folder relative arguments are read against, byte for byte.
QString currentFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? QDir::currentPath() : tarvel::platform::pathFromBytes(folder.native());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvel;
  platform::MemoryReturn::tuneHeap();
  platform::useChineseFormats();
  shell::TarvelApplication app(argc, argv);
  platform::captureSystemPalette();
  platform::installQtChineseTexts(&app);

  const shell::LaunchArguments launch =
      shell::parseLaunchArguments(shell::argumentsFromBytes(argc, argv), currentFolder());
  // The command-line tool launches the application only when none answers
  // its socket; a launch of its own that finds one running has nothing to
  // hand over.
  if (platform::InstanceForwarder::forward(launch.launchedByCLI ? QStringList{} : launch.items)) {
    return 0;
  }

  // Closing a window from its title bar while a sheet is up.
  platform::CloseRequestRelay closeRequests;
  // Keys typed to a window just as a sheet comes up over it.
  platform::BlockedKeyRelay blockedKeys;

  shell::AppDelegate delegate(launch);
  app.setDelegate(&delegate);
  delegate.setWindowKinds(shell::allWindowKinds());
  shell::CommandRouter::setApplicationResponder(&delegate);

  platform::InstanceForwarder forwarder;
  QObject::connect(&forwarder, &platform::InstanceForwarder::received, &delegate,
                   &shell::AppDelegate::handleIncoming);
  forwarder.listen();

  // The bridge to trv: the requests it answers are all answered once quitting
  // is decided (after the quit review; the recents are recorded by then).
  shell::CliSessions cli(delegate);
  delegate.quitApplication = [&cli] {
    cli.stop();
    QApplication::quit();
  };

  QTimer::singleShot(0, &delegate, [&delegate, &cli] {
    delegate.applicationDidFinishLaunching();
    // Without a server (another instance serves the socket, its folder is
    // not ours) the application runs on; trv then finds nobody.
    cli.start(tarvel_ipc::default_socket_path());
  });
  const int status = app.exec();
  // Work still running at the quit (highlighting, a diff) is told to stop
  // and waited for, and work posted just before the quit (a sheet that
  // closed as the last operation stopped) still resumes its coroutines, so
  // none is left suspended; a bound keeps a chain of them from holding the
  // exit.
  client::endBackgroundWork();
  client::runQueuedMainWork(10'000);
  shell::CommandRouter::setApplicationResponder(nullptr);
  return status;
}
