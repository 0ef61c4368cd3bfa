/*
 * Extends Qt's accessibility tree with a factory that looks for a mark kept as a property on the
 * widget. A marked host gets an interface that appends its visible popups, and a popup directly
 * under it gets one that leads back to the host. The popups are looked up anew on each query, so
 * indexes shift as they show and hide. Menus are handled apart, by a handler on their triggered
 * signal.
 */
#include "app/platform/popup_access.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace tarvel::platform {
namespace {

constexpr char kProperty[] = "tarvelExposesPopups";

class PopupHost final : public QAccessibleWidget {
 public:
  explicit PopupHost(QWidget* host) : QAccessibleWidget(host) {}

  int childCount() const override {
    return QAccessibleWidget::childCount() + static_cast<int>(popups().size());
  }

  QAccessibleInterface* child(int index) const override {
    const int own = QAccessibleWidget::childCount();
    // With three children of its own and one popup, the host counts four, and index 3 is popup 0.
    if (index < own) return QAccessibleWidget::child(index);
    const QList<QWidget*> shown = popups();
    if (index - own >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown.at(index - own));
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const int own = QAccessibleWidget::indexOfChild(child); own >= 0) return own;
    if (child == nullptr) return -1;
    // An object that is no widget casts to null, which the list never holds, so it ends as -1.
    const int at = static_cast<int>(popups().indexOf(qobject_cast<QWidget*>(child->object())));
    return at < 0 ? -1 : QAccessibleWidget::childCount() + at;
  }

 private:
  QList<QWidget*> popups() const {
    QList<QWidget*> shown;
    // Direct children only, to agree with hostFactory(), which looks just at a popup's parent.
    for (QWidget* child : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->windowType() == Qt::Popup && child->isVisible()) shown.append(child);
    }
    return shown;
  }
};

// A popup of a marked host: a window of its own that names the host, not
// the application, as its parent.
class HostedPopup final : public QAccessibleWidget {
 public:
  explicit HostedPopup(QWidget* popup) : QAccessibleWidget(popup, QAccessible::Window) {}

  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(widget()->parentWidget());
  }
};

bool isHost(const QObject* object) {
  return object != nullptr && object->isWidgetType() && object->property(kProperty).toBool();
}

QAccessibleInterface* hostFactory(const QString&, QObject* object) {
  if (isHost(object)) return new PopupHost(static_cast<QWidget*>(object));
  if (object != nullptr && object->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(object);
    // Visibility is not asked: Qt keeps the interface it makes, and the popup may be shown later.
    if (widget->windowType() == Qt::Popup && isHost(widget->parentWidget()))
      return new HostedPopup(widget);
  }
  // Null lets Qt go on to its other factories.
  return nullptr;
}

}  // namespace

void exposeChildPopups(QWidget* host) {
  // Installing again is a no-op.
  QAccessible::installFactory(&hostFactory);
  host->setProperty(kProperty, true);
}

void closeMenusWhenTriggered(QMenu* menu) {
  static constexpr char kMarked[] = "tarvelClosesWhenTriggered";
  // The mark keeps a second call from connecting another handler.
  if (menu == nullptr || menu->property(kMarked).toBool()) return;
  menu->setProperty(kMarked, true);
  QObject::connect(menu, &QMenu::triggered, menu, [] {
    // Each close takes one menu of the open chain away; the bound keeps a
    // menu that refuses to close from holding the loop.
    for (int i = 0; i < 16; ++i) {
      // Asked again each round, since a close changes which popup is active; one that is no menu
      // ends the loop and stays open.
      auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (open == nullptr) break;
      open->close();
    }
  });
}

}  // namespace tarvel::platform
