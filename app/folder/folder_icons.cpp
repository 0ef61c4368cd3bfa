/*
 * Turns an entry of the outline into an icon and keeps the result at two levels. icon() reduces
 * the entry to a key; on a miss lookFor() works out a look and a FolderIconEngine is wrapped
 * around it. Nothing is painted at that point: the engine paints when a pixmap is asked for and
 * keeps it by pixel side, appearance and mode, so a kept icon follows a switch between light and
 * dark by itself. Painting takes the theme's icon or a drawn shape, then the link badge, then the
 * fading for disabled.
 */
#include "app/folder/folder_icons.h"

#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <algorithm>

#include "app/platform/appearance.h"
#include "app/views/symbol_icon.h"

namespace tarvel::folder {

namespace {

enum class Shape { folder, document, generic };

// What a drawn document carries to tell its type apart at a glance.
enum class Category { plain, text, image, audio, video, archive, executable };

struct IconLook {
  Shape shape = Shape::document;
  Category category = Category::plain;
  QStringList themeNames;  // asked of the icon theme first, in order
  bool link = false;
};

// The order of the tests matters: text is asked last because many types derive from text/plain.
// image/svg+xml, say, descends from XML and so from text, but is caught by its prefix and counts
// as an image.
Category categoryOf(const QMimeType& mime) {
  const QString name = mime.name();
  if (name.startsWith(QLatin1String("image/"))) return Category::image;
  if (name.startsWith(QLatin1String("audio/"))) return Category::audio;
  if (name.startsWith(QLatin1String("video/"))) return Category::video;
  const QString generic = mime.genericIconName();
  if (generic == QLatin1String("package-x-generic")) return Category::archive;
  if (generic == QLatin1String("application-x-executable")) return Category::executable;
  if (mime.inherits(QStringLiteral("text/plain"))) return Category::text;
  return Category::plain;
}

// The drawn icons' colours, for a light or a dark window.
struct Colours {
  QColor page, pageLine, fold, text, folder, folderLine, folderTab;
};

// The values fill Colours by position, so they have to stay in the order of its members: page,
// pageLine, fold, text, folder, folderLine, folderTab.
Colours coloursFor(bool dark) {
  if (dark) {
    return {QColor(0xE4, 0xE4, 0xE8), QColor(0x8A, 0x8A, 0x90), QColor(0xC4, 0xC4, 0xCA),
            QColor(0x70, 0x70, 0x78), QColor(0x4C, 0x9E, 0xE6), QColor(0x2E, 0x78, 0xC0),
            QColor(0x3A, 0x88, 0xD4)};
  }
  return {QColor(0xFF, 0xFF, 0xFF), QColor(0x8E, 0x8E, 0x93), QColor(0xE2, 0xE2, 0xE6),
          QColor(0xB0, 0xB0, 0xB6), QColor(0x6C, 0xB8, 0xF6), QColor(0x3C, 0x8C, 0xD8),
          QColor(0x4E, 0xA2, 0xEC)};
}

QColor categoryColour(Category category) {
  switch (category) {
    case Category::image:
      return QColor(52, 199, 89);
    case Category::audio:
      return QColor(175, 82, 222);
    case Category::video:
      return QColor(255, 59, 48);
    case Category::archive:
      return QColor(162, 132, 94);
    case Category::executable:
      return QColor(88, 86, 214);
    case Category::plain:
    case Category::text:
      break;
  }
  // An invalid colour, which tells drawDocument() to leave out the band.
  return {};
}

// All drawing is in a 16-unit square scaled to the pixmap.
void drawDocument(QPainter& p, Category category, const Colours& c, bool dashed) {
  // The outline runs through half units so that a pen one unit wide fills whole pixels in a 16
  // pixel icon: the left edge at 3.5 covers 3 to 4.
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(9.5, 1.5);
  page.lineTo(12.5, 4.5);
  page.lineTo(12.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  p.setBrush(c.page);
  QPen line(c.pageLine, 1);
  line.setJoinStyle(Qt::MiterJoin);
  if (dashed) line.setDashPattern({1.5, 1.5});
  p.setPen(line);
  p.drawPath(page);
  // Left open: filling closes the triangle along the page's cut corner, while the pen draws just
  // the two inner edges.
  QPainterPath fold;
  fold.moveTo(9.5, 1.5);
  fold.lineTo(9.5, 4.5);
  fold.lineTo(12.5, 4.5);
  p.setBrush(c.fold);
  p.drawPath(fold);
  if (dashed) return;
  if (category == Category::text) {
    p.setPen(QPen(c.text, 1));
    for (const qreal y : {7.5, 9.5, 11.5}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    return;
  }
  if (const QColor band = categoryColour(category); band.isValid()) {
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRoundedRect(QRectF(5, 8, 6, 4.5), 1, 1);
  }
}

void drawFolder(QPainter& p, const Colours& c) {
  p.setPen(QPen(c.folderLine, 1));
  p.setBrush(c.folderTab);
  p.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);
  p.setBrush(c.folder);
  p.drawRoundedRect(QRectF(1.5, 5.5, 13, 8.5), 1.2, 1.2);
}

// A white rounded square in the lower left quarter with a black arrow
// turning up and to the right.
void drawLinkBadge(QPainter& p) {
  const QRectF badge = FolderIcons::badgeRect(16);
  p.save();
  // Antialiased edges stay inside the corner too.
  p.setClipRect(badge);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(badge, 2, 2);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0, 0, 0, 77), 0.5));
  // Inset by half the pen's width of 0.5, so the outline's outer edge falls on the badge's edge
  // instead of being clipped.
  p.drawRoundedRect(badge.adjusted(0.25, 0.25, -0.25, -0.25), 2, 2);
  const qreal x = badge.left();
  const qreal y = badge.top();
  QPainterPath stem;
  stem.moveTo(x + 2.2, y + 6.4);
  stem.lineTo(x + 2.2, y + 4.6);
  stem.quadTo(x + 2.2, y + 3.2, x + 3.6, y + 3.2);
  stem.lineTo(x + 5.0, y + 3.2);
  p.setPen(QPen(Qt::black, 1.3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  p.drawPath(stem);
  QPainterPath head;
  head.moveTo(x + 4.6, y + 1.4);
  head.lineTo(x + 6.6, y + 3.2);
  head.lineTo(x + 4.6, y + 5.0);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawPath(head);
  p.restore();
}

class FolderIconEngine final : public views::PixmapIconEngine {
 public:
  explicit FolderIconEngine(IconLook look) : look_(std::move(look)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    if (size.isEmpty()) return {};
    // Icons are square: a request for 24 by 16 gives 16 by 16. actualSize() has to answer by the
    // same rule.
    const int side = std::min(size.width(), size.height());
    const bool dark = platform::isDark(QGuiApplication::palette());
    // A 16 pixel icon in a dark window in normal mode is kept as "16|1|0". The state is left out
    // because it doesn't change the drawing.
    const QString key = QStringLiteral("%1|%2|%3").arg(side).arg(dark).arg(int(mode));
    if (const auto found = pixmaps_.constFind(key); found != pixmaps_.cend()) return *found;
    QPixmap made = render(side, dark, mode);
    pixmaps_.insert(key, made);
    return made;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }
  QIconEngine* clone() const override { return new FolderIconEngine(look_); }
  QString key() const override { return QStringLiteral("tarvel-folder-icon"); }

 private:
  QPixmap render(int side, bool dark, QIcon::Mode mode) const {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QIcon themed = themeIcon();
    if (!themed.isNull()) {
      // Drawn before the scaling, since the theme's pixmap is placed in pixels; a smaller one is
      // stretched to the full square.
      p.drawPixmap(QRect(0, 0, side, side), themed.pixmap(QSize(side, side), 1.0));
    }
    // From here on one unit is a sixteenth of the side, 2 pixels at side 32, for the shapes and
    // for the badge.
    p.scale(side / 16.0, side / 16.0);
    if (themed.isNull()) {
      const Colours colours = coloursFor(dark);
      switch (look_.shape) {
        case Shape::folder:
          drawFolder(p, colours);
          break;
        case Shape::document:
          drawDocument(p, look_.category, colours, false);
          break;
        case Shape::generic:
          drawDocument(p, Category::plain, colours, true);
          break;
      }
    }
    if (look_.link) drawLinkBadge(p);
    p.end();
    // Fading the finished image as a whole keeps covered parts hidden; drawing each shape at 0.4
    // would let the folder's tab show through its body.
    if (mode == QIcon::Disabled) {
      QImage faded(image.size(), image.format());
      faded.fill(Qt::transparent);
      QPainter f(&faded);
      f.setOpacity(0.4);
      f.drawImage(0, 0, image);
      f.end();
      image = faded;
    }
    return QPixmap::fromImage(image);
  }

  QIcon themeIcon() const {
    for (const QString& name : look_.themeNames) {
      if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    }
    return {};
  }

  IconLook look_;
  mutable QHash<QString, QPixmap> pixmaps_;
};

// Works on the last path component: "src/Main.CPP" gives "cpp" and "a.tar.gz" gives "gz", while
// ".profile", "name." and "README" give an empty string.
QString lowerExtension(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return {};
  return QString::fromUtf8(base.data() + dot + 1, static_cast<qsizetype>(base.size() - dot - 1))
      .toLower();
}

QChar kindLetter(api::EntryKind kind) {
  switch (kind) {
    case api::EntryKind::file:
      return QLatin1Char('f');
    case api::EntryKind::dir:
      return QLatin1Char('d');
    case api::EntryKind::symlink:
      return QLatin1Char('l');
    case api::EntryKind::other:
      break;
  }
  return QLatin1Char('o');
}

// Decides from the kind, the link flag, `isDir` and the extension alone, which are the parts of
// keyOf(). Anything else read here would give entries with one key the look of whichever came
// first.
IconLook lookFor(const api::FolderEntry& entry, bool isDir, const QString& extension) {
  IconLook look;
  look.link = entry.kind == api::EntryKind::symlink || entry.isSymlink;
  const bool folder =
      entry.kind == api::EntryKind::dir || (entry.kind == api::EntryKind::symlink && isDir);
  if (folder) {
    look.shape = Shape::folder;
    look.themeNames = {QStringLiteral("folder")};
    return look;
  }
  if (entry.kind == api::EntryKind::other) {
    look.shape = Shape::generic;
    return look;
  }
  look.shape = Shape::document;
  if (entry.kind == api::EntryKind::symlink) {
    look.themeNames = {QStringLiteral("inode-symlink")};
    return look;
  }
  if (!extension.isEmpty()) {
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension,
                                                           QMimeDatabase::MatchExtension);
    // An unknown extension yields the default type; the look then stays a plain page with no theme
    // names.
    if (mime.isValid() && !mime.isDefault()) {
      look.category = categoryOf(mime);
      look.themeNames = {mime.iconName(), mime.genericIconName()};
    }
  }
  return look;
}

}  // namespace

QRectF FolderIcons::badgeRect(qreal side) {
  const qreal half = side / 2;
  return {0, half, half, half};
}

// A file "Photo.JPG" gives "f|0|-|jpg" and a folder "d|0|d|". Folders drop the extension, so
// folders "a.d" and "b.old" share one icon.
QString FolderIcons::keyOf(const api::FolderEntry& entry, bool isDir) {
  return QString(kindLetter(entry.kind)) + QLatin1Char('|') +
         QLatin1Char(entry.isSymlink ? '1' : '0') + QLatin1Char('|') +
         QLatin1Char(isDir ? 'd' : '-') + QLatin1Char('|') +
         (isDir ? QString() : lowerExtension(entry.name));
}

QIcon FolderIcons::icon(const api::FolderEntry& entry, bool isDir) {
  const QString key = keyOf(entry, isDir);
  if (const auto found = cache_.constFind(key); found != cache_.cend()) return *found;
  // The QIcon owns the engine and its copies share it, so pixmaps painted for one row serve others
  // with the same key.
  QIcon made(
      new FolderIconEngine(lookFor(entry, isDir, isDir ? QString() : lowerExtension(entry.name))));
  cache_.insert(key, made);
  return made;
}

}  // namespace tarvel::folder
