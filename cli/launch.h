// Starting the application when nobody answers on its socket. The
// application outlives the tool: it is started detached, in its own session,
// with its standard streams on the null device, so that a caller waiting for
// the tool's output (a pipe, a version-control program) is never held up by
// the application.
#pragma once

#include <expected>
#include <string>

namespace trv::launch {

// The name of the application's executable.
inline constexpr char kAppName[] = "TarvelCompare";

// The arguments after the program name; the application reads them as a
// setting and then does not show its start window.
inline constexpr char kLaunchedArg[] = "-TarvelLaunchedByCLI";
inline constexpr char kLaunchedValue[] = "YES";

// The executable to start: `TARVEL_APP` when set and not empty, else the
// application beside the tool's own executable (links resolved) when it is
// there, else the first one found on `PATH`. When none is found, the name
// beside the tool, so that the failure names a path.
std::string application_path();

// Starts `executable` detached (two forks, a new session, the root folder as
// working folder, standard streams on the null device, default signal
// handling) with the launch arguments; the environment, `TARVEL_SOCKET`
// among it (made absolute when it is relative), is passed on. Returns once
// the program has been executed, or the message "<executable>: <system
// error>" when it could not be (reported back from the child through a
// close-on-exec pipe).
std::expected<void, std::string> start_detached(const std::string& executable);

}  // namespace trv::launch
