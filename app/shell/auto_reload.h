// The disk check of the windows that only show their files (table, hex and
// image): when a file changed, both are read again and compared without a
// question; a failure keeps the last result on screen and is told in the
// status line ("无法刷新，保留上次结果：" and why) until a later reload
// succeeds, and while it is told every check reloads.
//
// It also owns the view's automatic refresh, made the first time the view is
// shown in a window, and answers the window becoming active: through the
// automatic refresh while the setting is on, else with a check at once. When
// the files cannot be watched (the system's limit of watches is reached) the
// owner's status is told so, and again when they can. The owner's closures
// are called on the main thread while the view lives.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/call_error.h"

class QWidget;

namespace tarvel::shell {

class AutoRefresh;

class AutoReload final : public QObject {
 public:
  struct Owner {
    // Whether a file's stamp differs from the one of the last result.
    std::function<QCoro::Task<client::Outcome<bool>>()> filesChanged;
    std::function<bool()> comparing;
    // Reads both files again and compares them.
    std::function<void()> reload;
    // The status text changed, or whether the files can be watched.
    std::function<void()> statusChanged;
    // The files to watch.
    std::function<std::vector<std::string>()> paths;
  };

  static constexpr char kStatusPrefix[] = "无法刷新，保留上次结果：";

  AutoReload(QWidget* view, Owner owner);

  // The one for a view over one model of a file pair: `changed` checks the
  // files' stamps, `restart` compares again (marked as a reload), `paths`
  // gives the model's two files, and the view's status line follows.
  template <class View, class Model, class Paths>
  static AutoReload* forPair(View* view, std::shared_ptr<Model> model,
                             QCoro::Task<client::Outcome<bool>> (Model::*changed)() const,
                             void (Model::*restart)(), Paths paths) {
    QPointer<View> self(view);
    return new AutoReload(view,
                          Owner{
                              .filesChanged = [model, changed] { return ((*model).*changed)(); },
                              .comparing = [model] { return model->isComparing(); },
                              .reload =
                                  [model, restart] {
                                    model->reloadRequested = true;
                                    ((*model).*restart)();
                                  },
                              .statusChanged =
                                  [self] {
                                    if (self) self->updateStatus();
                                  },
                              .paths = [model, paths] { return paths(*model); },
                          });
  }
  ~AutoReload() override;

  // The window became the active one.
  void windowBecameActive();
  // The check; ends when the reload it started is over. A check while one
  // runs, while the owner compares or while a sheet is open does nothing.
  QCoro::Task<> check();

  bool isChecking() const noexcept { return checking_; }
  // A reload started by a check runs: a result keeps the selection, an
  // error is the check's.
  bool isReloading() const noexcept { return reloading_; }
  // Takes a comparison error of the check's reload (true), which is then
  // told in the status line instead of an alert.
  bool takeError(const client::CallError& error);
  // While set, the whole status line.
  const std::optional<QString>& status() const noexcept { return status_; }
  // A check would be refused now.
  bool isBusy() const;
  // The automatic refresh has files to watch and no watch works.
  bool cannotWatch() const;
  AutoRefresh* monitor() const noexcept { return monitor_.get(); }

  static QString describe(const client::CallError& error);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool windowHasSheet() const;

  QPointer<QWidget> view_;
  Owner owner_;
  std::unique_ptr<AutoRefresh> monitor_;
  std::optional<QString> status_;
  std::optional<QString> reloadError_;
  bool checking_ = false;
  bool reloading_ = false;
};

}  // namespace tarvel::shell
