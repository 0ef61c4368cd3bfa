#include "app/shell/launch_arguments.h"

#include <sys/stat.h>

#include "app/platform/file_names.h"

namespace tarvel::shell {

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "scheme:" at the start, as URLs begin.
bool hasUrlScheme(const QString& argument) {
  const qsizetype colon = argument.indexOf(u':');
  if (colon < 1 || !isAsciiLetter(argument[0])) return false;
  for (qsizetype i = 1; i < colon; ++i) {
    const QChar c = argument[i];
    if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
      return false;
  }
  return true;
}

bool exists(const QString& path) {
  struct stat info {};
  return ::lstat(platform::pathBytes(path).constData(), &info) == 0;
}

}  // namespace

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
    // By its slash: Qt counts ":name" (its resource paths) as absolute too.
    if (argument.startsWith(u'/')) {
      result.items.append(argument);
      continue;
    }
    // Joined, not cleaned: ".." after a link to a folder means the link's
    // parent on disk, which a textual clean-up would get wrong.
    const QString joined =
        workingFolder + (workingFolder.endsWith(u'/') ? "" : "/") + argument;
    // Another kind of link (a web address, a mail link) opens nothing; a
    // file whose name only looks like one ("notes:1.txt") is still a file.
    if (hasUrlScheme(argument) && !exists(joined)) continue;
    result.items.append(joined);
  }
  return result;
}

}  // namespace tarvel::shell
