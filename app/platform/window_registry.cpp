/*
 * Keeps two lists of the same widgets, one by registration and one by activation, and emits
 * changed when either is altered. Activation reaches bringToFront by two routes: the event filter
 * that add installs on each window, and the application's focusWindowChanged signal. A window
 * leaves through forget, whether by remove or by its destruction, so the lists stay in step.
 */
#include "app/platform/window_registry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tarvel::platform {

WindowRegistry& WindowRegistry::shared() {
  // Never destroyed: windows may unregister while the application ends.
  static WindowRegistry* const registry = new WindowRegistry;
  return *registry;
}

WindowRegistry::WindowRegistry() {
  // Without a QGuiApplication at this moment the cast gives null, and only the event filters
  // report activation.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::focusWindowChanged, this, &WindowRegistry::focusWindowChanged);
  }
}

void WindowRegistry::add(QWidget* window) {
  if (window == nullptr || inOrder_.contains(window)) return;
  inOrder_.append(window);
  frontToBack_.prepend(window);
  window->installEventFilter(this);
  // Only the lists are touched: the window is half destroyed by now.
  connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
  emit changed();
}

void WindowRegistry::remove(QWidget* window) {
  if (window == nullptr || !inOrder_.contains(window)) return;
  window->removeEventFilter(this);
  // Otherwise the later destruction would still call forget, and a window added again would be
  // connected twice.
  disconnect(window, &QObject::destroyed, this, nullptr);
  forget(window);
}

void WindowRegistry::forget(QWidget* window) {
  const bool removed = inOrder_.removeOne(window);
  frontToBack_.removeOne(window);
  if (removed) emit changed();
}

void WindowRegistry::bringToFront(QWidget* window) {
  const qsizetype at = frontToBack_.indexOf(window);
  // -1 means not registered and 0 already in front; neither emits changed.
  if (at <= 0) return;
  frontToBack_.move(at, 0);
  emit changed();
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
    bringToFront(static_cast<QWidget*>(watched));
  }
  // The filter only watches; false lets the window handle the event as usual.
  return false;
}

void WindowRegistry::focusWindowChanged(QWindow* focus) {
  // A dialog or sheet that takes the focus brings its window forward.
  for (QWindow* w = focus; w != nullptr; w = w->transientParent()) {
    for (QWidget* window : std::as_const(frontToBack_)) {
      if (window->windowHandle() == w) {
        bringToFront(window);
        return;
      }
    }
  }
}

}  // namespace tarvel::platform
