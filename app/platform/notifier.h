// The application-wide notification centre: named notifications, posted with
// an optional object and a user-info map, observed through NotificationTokens.
//
// Delivery always happens on the main thread. A post made there reaches every
// observer synchronously, before post() returns; a post made on another
// thread is queued for the main thread (through the main queue) and never
// runs an observer on the poster's thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace tarvel::platform {

struct Notification {
  QString name;
  // Null when posted without an object, or when the object has gone by the
  // time a queued notification is delivered.
  QPointer<QObject> object;
  QVariantMap userInfo;
};

class Notifier final : public QObject {
  Q_OBJECT

 public:
  // Made on first use (on any thread); it belongs to the main thread and
  // lives until the process ends.
  static Notifier& shared();

  // Any thread. Without an application the notification is dropped.
  void post(const QString& name, QObject* object = nullptr, const QVariantMap& userInfo = {});

 signals:
  // Emitted on the main thread only.
  void posted(const tarvel::platform::Notification& n);

 private:
  Notifier() = default;
};

// The observers of one owner. The owner keeps exactly one, in a field named
// `observers`, made with it and never replaced, so that its observers end
// with it. Main thread only.
class NotificationTokens {
 public:
  NotificationTokens();
  // Disconnects every token, in the order they were added.
  ~NotificationTokens();

  NotificationTokens(const NotificationTokens&) = delete;
  NotificationTokens& operator=(const NotificationTokens&) = delete;
  NotificationTokens(NotificationTokens&&) = delete;
  NotificationTokens& operator=(NotificationTokens&&) = delete;

  // Runs `handler` for each notification called `name`; with an `object`,
  // only for those posted with that object (none once the object is gone),
  // with nullptr for any. A handler may destroy the owner (and so these
  // tokens) while it runs; no handler of the owner runs after that.
  void observe(const QString& name, QObject* object,
               std::function<void(const Notification&)> handler);

 private:
  std::vector<QMetaObject::Connection> tokens_;
};

// The names of the application's notifications.
namespace names {
inline constexpr char autoRefreshSettingDidChange[] = "TarvelCompare.autoRefreshSettingDidChange";
inline constexpr char editorTextSettingsDidChange[] = "TarvelCompare.editorTextSettingsDidChange";
inline constexpr char comparisonDefaultsDidChange[] = "TarvelCompare.comparisonDefaultsDidChange";
inline constexpr char appearanceSettingDidChange[] = "TarvelCompare.appearanceSettingDidChange";
inline constexpr char syntaxHighlightingDidChange[] = "TarvelCompare.syntaxHighlightingDidChange";
inline constexpr char textComparisonDidSave[] = "TarvelCompare.textComparisonDidSave";
}  // namespace names

}  // namespace tarvel::platform

Q_DECLARE_METATYPE(tarvel::platform::Notification)
