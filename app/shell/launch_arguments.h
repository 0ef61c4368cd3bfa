// What the application was started with: the files and compare links to
// open, and whether the command-line tool launched it.
//
// The command-line tool starts the application with the pair
// "-TarvelLaunchedByCLI YES"; the pair is taken out before the rest is read
// as files, or "YES" would be opened as a file. Relative file arguments are
// resolved against the folder the application was started in; "file:" URLs
// naming this machine (as launchers pass files) become their paths. Other
// URLs (a web address handed to every registered program) are ignored,
// unless a file of that relative name exists.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvel::shell {

struct LaunchArguments {
  bool launchedByCLI = false;
  // Absolute file paths and compare links ("tarvelcompare:" links are kept
  // as given), in order; a "file:" URL naming another machine is kept as
  // given, for the refusal.
  QStringList items;
};

inline constexpr char kLaunchedByCLIFlag[] = "-TarvelLaunchedByCLI";

// The program's arguments after its name, each read byte for byte
// (platform::pathFromBytes), so a name that is not UTF-8 still finds its
// file; QCoreApplication::arguments() would have replaced those bytes.
QStringList argumentsFromBytes(int argc, const char* const* argv);

// `arguments` without the program name. The flag's value counts as true for
// "YES", "true" and "1" (letter case ignored), as a boolean user default
// would; the pair is removed whatever its value. A flag without a value is
// removed too.
LaunchArguments parseLaunchArguments(const QStringList& arguments, const QString& workingFolder);

// Whether `item` is a compare link (scheme compared without regard to case).
bool isCompareLink(const QString& item);

}  // namespace tarvel::shell
