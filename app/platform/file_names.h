// File names between the system's bytes, the application's strings and the
// screen.
//
// Linux names are bytes; most are UTF-8, some are not (copied from old
// media, made by other programs). Qt's own conversion turns every ill-formed
// byte into U+FFFD, so a name read that way no longer finds its file. Here
// each byte of an ill-formed sequence becomes the lone surrogate U+DC80 +
// (byte - 0x80) instead, which no well-formed UTF-8 can produce, so the
// exact bytes come back when the string is turned into a path again. Such
// a string is for paths only: it is shown through shownName(), and what
// shownName() makes of it is never read back as a path.
//
// A name on screen must not be able to spoof what is around it: shownName()
// makes every bidirectional control of a name visible and isolates a name
// holding right-to-left text, so neither can reorder the title, header or
// message it stands in.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::platform {

// The bytes of a path as a string: UTF-8 where well-formed, each other byte
// (0x80 to 0xFF) as U+DC80 to U+DCFF.
QString pathFromBytes(QByteArrayView bytes);
// The inverse: the exact bytes pathFromBytes() was given. Any other lone
// surrogate (never made by pathFromBytes) is written as U+FFFD.
QByteArray pathBytes(const QString& path);

// Whether `c` is a bidirectional formatting character: the embeddings and
// overrides U+202A to U+202E, the isolates U+2066 to U+2069, and the marks
// U+200E, U+200F and U+061C.
bool isBidiControl(char32_t c);

// `path` with each byte that is not UTF-8 (see above) written out as
// "\xE9", as the engine writes it; nothing else changed. What a path field
// shows; never a path itself.
QString escapedPath(const QString& path);

// A file name or path as the interface shows it, by the rule the
// command-line tool shows names by (tarvel_core::shown_name), so that every
// shown text stands for exactly one name:
// - a byte that is not UTF-8 (see above) shows escaped as "\xE9", and a
//   lone surrogate of another kind as U+FFFD;
// - a control character shows escaped ("\n", "\t", "\x1b");
// - every bidirectional control is replaced by its visible form "<U+202E>",
//   so that an override in "bidi-\u202Etxt.exe" reads as what it is; so is
//   every other character that draws nothing (a zero-width space, a soft
//   hyphen, a line separator), unless a script or an emoji needs it where
//   it stands, and every character drawn as blank but the plain space (a
//   no-break space, an ideographic space, the Braille blank);
// - a name that begins or ends with a space (or begins with a double quote)
//   shows between double quotes;
// - a backslash that would read as the start of an escape is doubled: a
//   name holding the four characters "\xE9" shows as "\\xE9"; and the "<"
//   of a "<U+" is escaped: a name holding the eight characters "<U+202E>"
//   shows as "\<U+202E>";
// - a name holding right-to-left text is wrapped in U+2068 FIRST STRONG
//   ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, so its direction stays
//   inside it. A name without such text cannot reorder what is around it
//   and is returned without them.
QString shownName(const QString& name);

// shownName() of a name or path given as bytes, as UTF-8: what the
// Qt-free texts of the models take to show a name.
std::string shownNameUtf8(std::string_view bytes);

// Text the user typed, such as a session's name, as the interface shows
// it: as typed, backslashes and all, for it names no file and is never read
// back as one. Only what could forge or reorder what is around it is
// escaped as shownName() escapes it: a control character ("\n", "\x1b")
// and a bidirectional control ("<U+202E>"); and text holding right-to-left
// characters is isolated as a name is.
QString shownText(const QString& text);
// shownText() of UTF-8 text, as UTF-8.
std::string shownTextUtf8(std::string_view text);

// The last component of a path given as bytes (a trailing "/" ignored; "/"
// itself for the root), shown as shownName() shows it.
QString shownFileName(std::string_view path);
// What a comparison calls one of its sides: "/dev/null" whole for the null
// device (its last component alone, "null", reads as a file of that name),
// else shownFileName().
QString shownSideName(std::string_view path);
// "left ↔ right" of two paths' side names, the title of a two-way
// comparison window.
QString pairTitle(std::string_view left, std::string_view right);

// `name` cut in the middle to at most `limit` characters (a surrogate pair
// counts as one and is never split), with "…" where the middle was; as it
// is when it fits. A name of a hundred thousand characters in a message
// would stall the window that lays it out.
QString elidedName(const QString& name, qsizetype limit);

// The "file:" URL of an absolute path, every byte of its name but the
// unreserved ones and "/" percent-encoded, so a name that is not UTF-8
// reaches another program as the bytes it is.
QString fileUrl(const QString& path);

// The path of a local "file:" URL (a drop, a notification) by the bytes
// its escapes stand for; QUrl::toLocalFile() would turn a byte that is not
// UTF-8 into U+FFFD. Empty for a URL that names no local file.
QString localFilePath(const QUrl& url);

// For an argument written as a "file:" URL (scheme in any letter case), as
// launchers pass files: the local path it names, percent-decoded to bytes
// and read by pathFromBytes(); an empty string when it names nothing on this
// machine (another host, no absolute path). None when the argument is no
// "file:" URL. "file:///p", "file:/p" and "file://localhost/p" are local.
std::optional<QString> fileUrlPath(const QString& argument);

}  // namespace tarvel::platform
