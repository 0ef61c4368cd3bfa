#include "app/shell/launch_arguments.h"

#include <QDir>

#include "app/platform/file_names.h"

namespace tarvel::shell {

bool isCompareLink(const QString& item) {
  return item.startsWith(QLatin1String("tarvelcompare:"), Qt::CaseInsensitive);
}

QStringList argumentsFromBytes(int argc, const char* const* argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(platform::pathFromBytes(argv[i]));
  return arguments;
}

LaunchArguments parseLaunchArguments(const QStringList& arguments, const QString& workingFolder) {
  LaunchArguments result;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String(kLaunchedByCLIFlag)) {
      if (i + 1 < arguments.size()) {
        const QString value = arguments[++i].toLower();
        result.launchedByCLI = value == u"yes" || value == u"true" || value == u"1";
      }
      continue;
    }
    if (argument.isEmpty()) continue;
    if (isCompareLink(argument)) {
      result.items.append(argument);
      continue;
    }
    // Launchers pass files as "file:" URLs; one naming another machine stays
    // a URL, for the refusal.
    if (const std::optional<QString> local = platform::fileUrlPath(argument)) {
      result.items.append(local->isEmpty() ? argument : *local);
      continue;
    }
    // Joined, not cleaned: ".." after a link to a folder means the link's
    // parent on disk, which a textual clean-up would get wrong.
    result.items.append(QDir::isAbsolutePath(argument)
                            ? argument
                            : workingFolder + (workingFolder.endsWith(u'/') ? "" : "/") + argument);
  }
  return result;
}

}  // namespace tarvel::shell
