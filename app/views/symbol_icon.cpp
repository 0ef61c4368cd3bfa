/*
 * Looks a symbol name up in one table and answers with a theme icon or an icon whose engine draws
 * a bundled SVG. The engine holds just the path and the choice of colour; it reads the file and
 * fills the shape whenever a pixmap is requested, which is how a palette change reaches an
 * existing icon. PixmapIconEngine::paint turns a paint request into a pixmap request in device
 * pixels.
 */
#include "app/views/symbol_icon.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <optional>

namespace tarvel::views {
namespace {

struct Symbol {
  const char* name;
  const char* themeName;  // a freedesktop icon of the same meaning, or null
};

// Both lookups search this table, so a name without a row is unknown even if its SVG exists. The
// name is also the SVG's file name.
constexpr Symbol kSymbols[] = {
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"folder", "folder"},
    {"arrow.left.arrow.right", nullptr},
    {"equal.circle", nullptr},
    {"notequal.circle", nullptr},
    {"exclamationmark.triangle", "dialog-warning"},
    // The merge window's toolbar.
    {"chevron.up", "go-up"},
    {"chevron.down", "go-down"},
    {"rectangle.lefthalf.filled", nullptr},
    {"rectangle.righthalf.filled", nullptr},
    {"text.line.first.and.arrowtriangle.forward", nullptr},
    {"text.line.last.and.arrowtriangle.forward", nullptr},
    {"arrow.uturn.backward", nullptr},
    {"square.and.arrow.down", "document-save"},
    // The settings window's tabs and the command-line tool's states.
    {"gearshape", "preferences-system"},
    {"doc.text", "text-x-generic"},
    {"terminal", "utilities-terminal"},
    {"minus.circle", nullptr},
    {"checkmark.circle.fill", nullptr},
    {"xmark.octagon.fill", nullptr},
    {"exclamationmark.triangle.fill", nullptr},
    {"info.circle", nullptr},
    // The rows of recent comparisons and sessions.
    {"questionmark.circle", "dialog-question"},
    {"arrow.triangle.merge", "vcs-merge"},
    // The folder window: a stopped scan, the cancel button, synchronising.
    {"stop.circle", nullptr},
    {"xmark.circle.fill", nullptr},
    {"arrow.triangle.2.circlepath", nullptr},
    // The groups of planned folder operations.
    {"folder.badge.plus", nullptr},
    {"plus.circle.fill", nullptr},
    {"arrow.triangle.2.circlepath.circle.fill", nullptr},
    {"pencil.circle.fill", nullptr},
    {"clock.fill", nullptr},
    {"trash.fill", nullptr},
    {"trash.slash.fill", nullptr},
    // The table, hex and image windows' toolbars.
    {"arrow.up", "go-up"},
    {"arrow.down", "go-down"},
    {"slider.horizontal.3", nullptr},
    {"doc.plaintext", nullptr},
    {"arrow.clockwise", "view-refresh"},
    {"arrow.left.and.right", nullptr},
    {"arrow.left.and.right.text.vertical", nullptr},
    {"minus.magnifyingglass", "zoom-out"},
    {"plus.magnifyingglass", "zoom-in"},
    {"1.magnifyingglass", "zoom-original"},
    {"arrow.up.left.and.arrow.down.right", "zoom-fit-best"},
    {"photo", nullptr},
};

// Paints the SVG's shape in one colour, chosen when painting.
class SymbolEngine final : public PixmapIconEngine {
 public:
  SymbolEngine(QString path, QColor tint, bool secondary = false)
      : path_(std::move(path)), tint_(tint), secondary_(secondary) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    if (size.isEmpty()) return {};
    QImageReader reader(path_);
    // Square symbols fill the smaller side, centred.
    const int side = std::min(size.width(), size.height());
    // Set before read() so that the SVG is rendered at this size, not scaled afterwards.
    reader.setScaledSize(QSize(side, side));
    QImage shape = reader.read();
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // An unreadable file gives a transparent pixmap of the requested size.
    if (shape.isNull()) return QPixmap::fromImage(out);
    QPainter p(&out);
    // A 24 by 16 request gives a 16 pixel symbol drawn at x = 4, y = 0.
    p.drawImage((size.width() - side) / 2, (size.height() - side) / 2, shape);
    // SourceIn keeps the fill only where the shape has alpha, so the SVG's own colours don't
    // matter, just its coverage.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour(mode));
    p.end();
    return QPixmap::fromImage(out);
  }

  // pixmap() pads to the full request, so no smaller size is reported.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new SymbolEngine(path_, tint_, secondary_); }
  QString key() const override { return QStringLiteral("tarvel-symbol"); }

 private:
  QColor colour(QIcon::Mode mode) const {
    const QPalette palette = QGuiApplication::palette();
    // Disabled is tested first: it overrides a tint and the secondary colour alike.
    if (mode == QIcon::Disabled) return palette.color(QPalette::Disabled, QPalette::ButtonText);
    if (tint_.isValid()) return tint_;
    if (secondary_) {
      QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
      colour.setAlphaF(0.5f);
      return colour;
    }
    return palette.color(QPalette::Active, QPalette::ButtonText);
  }

  QString path_;
  QColor tint_;
  bool secondary_;
};

// Gives an empty string for a name outside the table. A path returned here is not checked for
// existence; callers do that.
QString pathOf(const QString& name) {
  for (const Symbol& symbol : kSymbols) {
    if (name == QLatin1String(symbol.name)) return QStringLiteral(":/views/icons/%1.svg").arg(name);
  }
  return {};
}

}  // namespace

void PixmapIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                             QIcon::State state) {
  // At ratio 2 a 16 by 16 rect requests 32 by 32 pixels, which are drawn back into the 16 by 16
  // rect. Without a device the ratio is 1.
  const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
  QPixmap pm = pixmap(rect.size() * ratio, mode, state);
  pm.setDevicePixelRatio(ratio);
  painter->drawPixmap(rect, pm);
}

QIcon symbolIcon(const QString& name, const QColor& tint) {
  for (const Symbol& symbol : kSymbols) {
    if (name != QLatin1String(symbol.name)) continue;
    // A theme icon brings its own colours and would ignore the tint, so a tinted request goes
    // straight to the SVG.
    if (!tint.isValid() && symbol.themeName != nullptr) {
      const QString themeName = QString::fromLatin1(symbol.themeName);
      if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    }
    const QString path = pathOf(name);
    // A null icon, not a blank one, lets symbolIconOr notice the failure and try its fallback.
    if (!QFile::exists(path)) return {};
    return QIcon(new SymbolEngine(path, tint));
  }
  return {};
}

QIcon symbolIconOr(const QString& name, const QString& fallback) {
  const QIcon icon = symbolIcon(name);
  return icon.isNull() ? symbolIcon(fallback) : icon;
}

QIcon secondarySymbolIcon(const QString& name) {
  const QString path = pathOf(name);
  if (path.isEmpty() || !QFile::exists(path)) return {};
  // The tint must stay invalid here, since colour() prefers a valid tint to the secondary flag.
  return QIcon(new SymbolEngine(path, QColor(), true));
}

}  // namespace tarvel::views
