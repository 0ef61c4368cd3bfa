// Puts the command-line tool on the user's command path: "trv" in
// /usr/local/bin as a symbolic link to the trv beside the application. Tells
// the state of the link and the git configuration commands to show, and runs
// an installation with its questions and failures as sheets on the settings
// window. The privileged route runs pkexec without freezing the window.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/settings/command_line_tool_installer.h"

class QWidget;

namespace tarvel::settings {

// Where the link goes and what it points to; tests use folders of their own.
struct ToolLocations {
  std::string linkPath;  // "/usr/local/bin/trv"
  std::string toolPath;  // the trv beside the application
  // The running executable, for the temporary-location test.
  std::string executablePath;

  static ToolLocations standard();
};

// Runs the privileged command's argument vector and gives its exit status
// (negative: an error number when it could not be started) and what it
// wrote on its error output. The default starts the process and awaits it.
struct PrivilegedRun {
  int status = 0;
  QString errorOutput;
};
using PrivilegedRunner = std::function<QCoro::Task<PrivilegedRun>(std::vector<std::string> argv)>;
QCoro::Task<PrivilegedRun> runPrivileged(std::vector<std::string> argv);

namespace CommandLineToolSetup {

models::CommandLineToolState currentState(const ToolLocations& where);

// The difftool and the mergetool commands, lines joined by line feeds, none
// at the end. The tool is the bare "trv" when installed or when its path
// holds a quote, dollar sign, back quote or backslash; otherwise its path
// in double quotes.
std::pair<std::string, std::string> gitConfiguration(bool installed, const std::string& toolPath);

// A location a link to would soon break: an executable under /tmp, or one
// run from inside an AppImage (mounted under /tmp while it runs).
bool isTemporaryLocation(const std::string& executablePath);

// The failure text of an installer error (the system's reason included).
QString errorText(const models::CommandLineToolError& error, const ToolLocations& where);

// The whole installation, each question and failure a sheet on `window`;
// true only when at its end the link points at the tool. Declining a
// question or dismissing the authentication prompt ends quietly.
QCoro::Task<bool> install(QWidget* window, ToolLocations where,
                          PrivilegedRunner privileged = runPrivileged,
                          models::CommandLineToolInstaller::WritableCheck writable =
                              models::CommandLineToolInstaller::folderWritable);

}  // namespace CommandLineToolSetup

}  // namespace tarvel::settings
