// Paths named in the open and save panels: read as text against the folder
// a panel is in, with the bytes of names that are not UTF-8 kept (Qt's
// QFileInfo and QDir listing pass a path through UTF-8 and lose them).
//
// Paths here are strings made by pathFromBytes(): any bytes.
#pragma once

#include <sys/stat.h>

#include <QString>
#include <optional>

namespace tarvel::platform {

// Whether Qt's file classes can find `path`: all of it is UTF-8.
bool qtCanReach(const QString& path);

// `path` with each "\xHH" of a byte from 0x80 on read as that byte: the
// form in which the application shows a name that is not UTF-8.
QString unescapedPath(const QString& path);

// `path` made absolute against `folder` ("~" for the home folder when
// `home` is set), with "." and ".." resolved as text.
QString absolutePanelPath(const QString& folder, const QString& path, bool home = true);

// The folder holding `path` (absolute): "/" for a name at the root.
QString parentPath(const QString& path);

// What the system says of the file at `path` (links followed), by its
// bytes; none when nothing is there or it cannot be reached.
std::optional<struct stat> statOf(const QString& path);
// Whether `path` is a folder, by its bytes.
bool isFolder(const QString& path);
// Whether anything is at `path` (a dangling link too), by its bytes: what
// a file written there would replace.
bool existsAt(const QString& path);

// What a save to `path` would write over, following a symbolic link at the
// end of the path as the safe writer does (it replaces the contents of the
// file the link leads to, and keeps the link).
struct WriteTarget {
  enum class Kind {
    free,          // nothing there: a new file
    file,          // a file (or folder) of that name
    link,          // a link to an existing file
    danglingLink,  // a link leading to nothing: no save can go through it
  };
  Kind kind = Kind::free;
  // The file whose bytes the save replaces: `path` itself, or, through a
  // link, the file it leads to (absolute); for a dangling link, where it
  // points.
  QString file;
};
WriteTarget writeTarget(const QString& path);

// Whether `name` holds a character that does not show as itself in a
// field: a control character (C0, DEL, C1) or a line or paragraph
// separator. A pasted line break shows as a space there.
bool hasControlCharacter(const QString& name);

}  // namespace tarvel::platform
