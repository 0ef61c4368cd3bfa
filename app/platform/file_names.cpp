#include "app/platform/file_names.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include "engine/error.h"
#include "engine/shown_name.h"
#include "engine/utf8.h"

namespace tarvel::platform {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + a byte of 0x80 to 0xFF
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or
// 0 when there is none (overlong forms, surrogates and values past U+10FFFF
// are ill-formed).
qsizetype sequenceLength(QByteArrayView bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t consumed = 0;
  return static_cast<qsizetype>(
      tarvel_core::utf8::sequence(p, p + bytes.size(), consumed));
}

bool isEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

bool isRightToLeft(QChar::Direction direction) {
  return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

// `shown` in U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE
// when it holds right-to-left text, so its direction stays inside it.
QString isolated(const QString& shown) {
  bool rightToLeft = false;
  for (qsizetype i = 0; i < shown.size() && !rightToLeft; ++i) {
    const char16_t unit = shown[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < shown.size()) {
      rightToLeft =
          isRightToLeft(QChar::direction(QChar::surrogateToUcs4(unit, shown[++i].unicode())));
    } else {
      rightToLeft = isRightToLeft(QChar::direction(unit));
    }
  }
  if (!rightToLeft) return shown;
  return QChar(kFirstStrongIsolate) + shown + QChar(kPopDirectionalIsolate);
}

}  // namespace

QString pathFromBytes(QByteArrayView bytes) {
  QString path;
  path.reserve(bytes.size());
  qsizetype i = 0;
  while (i < bytes.size()) {
    // The well-formed run from here, decoded at once; a U+FEFF at its start
    // is part of the name, not a byte-order mark to drop.
    qsizetype end = i;
    while (end < bytes.size()) {
      const qsizetype length = sequenceLength(bytes.sliced(end));
      if (length == 0) break;
      end += length;
    }
    if (end > i) {
      QStringDecoder decoder(QStringDecoder::Utf8,
                             QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
      path.append(decoder(bytes.sliced(i, end - i)));
      i = end;
      continue;
    }
    path.append(QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]))));
    ++i;
  }
  return path;
}

QByteArray pathBytes(const QString& path) {
  QByteArray bytes;
  bytes.reserve(path.size());
  qsizetype run = 0;  // start of the run of ordinary characters
  const auto flush = [&](qsizetype end) {
    if (end > run) bytes.append(QStringView(path).sliced(run, end - run).toUtf8());
  };
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < path.size() &&
        QChar::isLowSurrogate(path[i + 1].unicode())) {
      ++i;
      continue;
    }
    if (!QChar::isSurrogate(unit)) continue;
    flush(i);
    if (isEscapedByte(unit)) {
      bytes.append(static_cast<char>(unit - kEscapeBase));
    } else {
      bytes.append("\xEF\xBF\xBD");
    }
    run = i + 1;
  }
  flush(path.size());
  return bytes;
}

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

QString escapedPath(const QString& path) {
  qsizetype i = 0;
  while (i < path.size() && !isEscapedByte(path[i].unicode())) ++i;
  if (i == path.size()) return path;
  QString escaped = path.first(i);
  while (i < path.size()) {
    if (!isEscapedByte(path[i].unicode())) {
      escaped.append(path[i++]);
      continue;
    }
    // The run of bytes that are not UTF-8, written as the engine writes
    // them, so a name reads the same in every window and report.
    std::string bytes;
    for (; i < path.size() && isEscapedByte(path[i].unicode()); ++i) {
      bytes.push_back(static_cast<char>(path[i].unicode() - kEscapeBase));
    }
    escaped.append(QString::fromStdString(tarvel_core::escape_invalid_utf8(bytes)));
  }
  return escaped;
}

QString shownName(const QString& name) {
  // The rule trv shows names by; what it makes is ASCII where the name was
  // not plain text.
  const QString shown =
      QString::fromStdString(tarvel_core::shown_name(pathBytes(name).toStdString()));
  return isolated(shown);
}

std::string shownNameUtf8(std::string_view bytes) {
  return shownName(pathFromBytes(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))))
      .toStdString();
}

QString shownText(const QString& text) {
  // The engine's form for text in messages: its controls escaped, its
  // backslashes left as they are.
  return isolated(QString::fromStdString(
      tarvel_core::shown_name(text.toStdString(), {.escapeLiterals = false})));
}

std::string shownTextUtf8(std::string_view text) {
  return shownText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
      .toStdString();
}

QString shownFileName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return shownName(pathFromBytes(QByteArrayView(path.data(), static_cast<qsizetype>(path.size()))));
}

QString shownSideName(std::string_view path) {
  if (path == "/dev/null") return QStringLiteral("/dev/null");
  return shownFileName(path);
}

QString pairTitle(std::string_view left, std::string_view right) {
  return shownSideName(left) + QStringLiteral(" ↔ ") + shownSideName(right);
}

QString elidedName(const QString& name, qsizetype limit) {
  if (name.size() <= limit || limit < 3) return name;
  // UTF-16 positions that do not fall inside a surrogate pair.
  const auto startOfCharacter = [&](qsizetype i) {
    if (i > 0 && i < name.size() && QChar::isLowSurrogate(name[i].unicode()) &&
        QChar::isHighSurrogate(name[i - 1].unicode())) {
      return i - 1;
    }
    return i;
  };
  const qsizetype kept = limit - 1;
  const qsizetype head = startOfCharacter(kept / 2 + kept % 2);
  const qsizetype tail = name.size() - kept / 2;
  const qsizetype tailStart = tail < name.size() && QChar::isLowSurrogate(name[tail].unicode()) ? tail + 1 : tail;
  return name.first(head) + QChar(0x2026) + name.sliced(tailStart);
}

QString fileUrl(const QString& path) {
  return QStringLiteral("file://") + QString::fromLatin1(pathBytes(path).toPercentEncoding("/"));
}

QString localFilePath(const QUrl& url) {
  if (!url.isLocalFile()) return QString();
  return fileUrlPath(url.toString(QUrl::FullyEncoded)).value_or(QString());
}

std::optional<QString> fileUrlPath(const QString& argument) {
  static const QLatin1String kScheme("file:");
  if (!argument.startsWith(kScheme, Qt::CaseInsensitive)) return std::nullopt;
  QStringView rest = QStringView(argument).sliced(kScheme.size());
  if (rest.startsWith(QLatin1String("//"))) {
    rest = rest.sliced(2);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QStringView host = slash < 0 ? rest : rest.first(slash);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
      return QString();
    }
    if (slash < 0) return QString();
    rest = rest.sliced(slash);
  }
  // A query or fragment names no part of a file.
  const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
  if (end >= 0) rest = rest.first(end);
  if (!rest.startsWith(QLatin1Char('/'))) return QString();
  // Percent escapes are bytes of the name; what is not escaped is UTF-8.
  const QByteArray bytes = QByteArray::fromPercentEncoding(pathBytes(rest.toString()));
  // No name holds a NUL; passed on, "%00" would split one item into two.
  if (bytes.contains('\0')) return QString();
  return pathFromBytes(bytes);
}

}  // namespace tarvel::platform
