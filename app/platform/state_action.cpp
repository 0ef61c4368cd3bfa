#include "app/platform/state_action.h"

#include <QAction>
#include <QActionGroup>
#include <QPointer>
#include <algorithm>
#include <memory>

namespace tarvel::platform {

void applyWhenChecked(QAction* action, std::function<void()> apply) {
  QObject::connect(action, &QAction::toggled, action, [apply = std::move(apply)](bool on) {
    if (on) apply();
  });
}

void keepOneChecked(QActionGroup* group) {
  QPointer<QActionGroup> guarded(group);
  // The choice unchecked last is the one to put back: several changes may
  // come within one event (a choice made, then toggled off).
  auto lastUnchecked = std::make_shared<QPointer<QAction>>();
  for (QAction* action : group->actions()) {
    QObject::connect(action, &QAction::toggled, group, [guarded, action, lastUnchecked](bool on) {
      if (on || !guarded) return;
      *lastUnchecked = action;
      // Decided once the present change is over: code that puts a state
      // back may uncheck the old choice before it checks the new one.
      QMetaObject::invokeMethod(
          guarded,
          [guarded, lastUnchecked] {
            if (!guarded || !*lastUnchecked) return;
            const QList<QAction*> choices = guarded->actions();
            if (std::ranges::any_of(choices, [](const QAction* a) { return a->isChecked(); })) {
              return;
            }
            (*lastUnchecked)->setChecked(true);
          },
          Qt::QueuedConnection);
    });
  }
}

}  // namespace tarvel::platform
