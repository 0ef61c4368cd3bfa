/*
 * Sends notifications through the Qt signal of one shared object; each observer is a connection to
 * it that does its own filtering by name and object.
 */
#include "app/platform/notifier.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

#include "app/engine-client/main_queue.h"

namespace tarvel::platform {

Notifier& Notifier::shared() {
  // Never destroyed: observers and queued posts may outlive any owner we
  // could give it, and it holds nothing but connections.
  static Notifier* const instance = [] {
    auto* notifier = new Notifier;
    // First use may come on another thread, and only an object's current thread may move it, so
    // this follows creation directly.
    if (QCoreApplication* app = QCoreApplication::instance()) notifier->moveToThread(app->thread());
    return notifier;
  }();
  return *instance;
}

void Notifier::post(const QString& name, QObject* object, const QVariantMap& userInfo) {
  Notification n{name, object, userInfo};
  if (client::isMainThread()) {
    emit posted(n);
    return;
  }
  client::postToMain([n = std::move(n)] { emit Notifier::shared().posted(n); });
}

NotificationTokens::NotificationTokens() = default;

NotificationTokens::~NotificationTokens() {
  // These connections have no receiver object to end them, so without this the handlers would
  // outlive their owner.
  for (const QMetaObject::Connection& token : tokens_) QObject::disconnect(token);
}

void NotificationTokens::observe(const QString& name, QObject* object,
                                 std::function<void(const Notification&)> handler) {
  // Remembered apart from the pointer, which turns null when the object dies; otherwise that
  // observer would start to accept notifications from any object.
  const bool filtered = object != nullptr;
  QPointer<QObject> sender(object);
  tokens_.push_back(QObject::connect(
      &Notifier::shared(), &Notifier::posted,
      [name, filtered, sender, handler = std::move(handler)](const Notification& n) {
        if (n.name != name) return;
        if (filtered && (sender.isNull() || n.object.data() != sender.data())) return;
        handler(n);
      }));
}

}  // namespace tarvel::platform
