// The text window and its files on disk: automatic refresh, the disk check
// and its notice (keep my edits, reload), reloading both sides, reopening a
// side in another encoding and replacing a side with a dropped file, with
// the question asked before unsaved edits are thrown away.
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <set>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/shell/app_settings.h"
#include "app/shell/auto_refresh.h"
#include "app/shell/error_texts.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/views/external_change_notice.h"
#include "app/views/file_drop_view.h"
#include "app/views/waiting_input.h"
#include "engine-interface/api/functions.h"
#include "app/platform/file_names.h"

namespace tarvel::text {

namespace {

using Controller = TextCompareViewController;
using shell::Verdict;

// Keeps the two sides in step with their files on disk and asks before unsaved edits are lost.
// Reloading, reopening and replacing a side pass through confirmDiscard and then loadSide, which
// brings in the text and puts caret and scroll back. The disk check reloads unedited sides without
// asking and records other changes in externalChanges_, keyed by document identity;
// updateExternalNotice draws the notice from that map. The work runs in coroutines, so after a
// co_await the methods test whether the controller still exists before they touch it.
constexpr char kNullDevice[] = "/dev/null";
constexpr std::array<api::Side, 2> kBothSides{api::Side::left, api::Side::right};

// The file's name as messages show it.
QString lastComponent(const std::string& path) { return platform::shownFileName(path); }

// A binary side counts as unedited whatever its change record says, so it neither sets off the
// discard question nor shows the keep button.
bool hasUnsavedEdits(const TextCompareModel::Document& document) {
  return !document.isBinary && document.changes.isDirty();
}

QString describe(const client::CallError& error) {
  if (const api::EngineError* engine = error.engineError()) {
    return QString::fromStdString(shell::userMessage(*engine));
  }
  return QString::fromStdString(error.errorDescription());
}

// The position of a name in this list is the tag of its menu command, read by both encodingRequest
// and validateDiskCommand. The list is fetched once, on first use, so the tags keep their meaning
// while the program runs.
const std::vector<std::string>& encodings() {
  static const std::vector<std::string> names = api::textEncodings();
  return names;
}

// The window becoming active asks for a disk check.
class ActivationWatch final : public QObject {
 public:
  // The controller is the parent, so the watch is deleted with it, and Qt drops an event filter
  // when the filter object is destroyed.
  ActivationWatch(Controller* controller, QWidget* window)
      : QObject(controller), controller_(controller) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only listens: the base class's result is returned, so the window still receives the
    // activation.
    if (event->type() == QEvent::WindowActivate && controller_) controller_->requestDiskCheck();
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<Controller> controller_;
};

// The guarded pointer is a parameter, so its copy lives in the coroutine's own frame. The task
// ends only when the check has ended, which lets a holder wait for it.
QCoro::Task<> checkDisk(QPointer<Controller> controller) {
  if (!controller) co_return;
  QCoro::Task<> check = controller->runDiskCheck();
  co_await check;
}

// validateDiskCommand and performDiskCommand branch on these same names. In the validation,
// whatever is neither a check nor a reload is treated as a reopening, so a new action here needs
// its own branch in both.
const QStringList& diskActions() {
  static const QStringList actions{QStringLiteral("reloadDocuments"),
                                   QStringLiteral("reopenWithEncoding"),
                                   QStringLiteral("checkForExternalChanges")};
  return actions;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

void Controller::installDiskHandling() {
  QPointer<Controller> self(this);
  // The notice's buttons decide what the side holds: behind what waits, as
  // the commands do, and looked at again then.
  externalNotice_->onKeep = [self] {
    if (!self) return;
    const auto keep = [](Controller& c) {
      if (!c.externallyChangedSide()) return platform::beep();
      c.keepExternalChange();
    };
    self->waiting_->commandInTurn(self.data(), keep);
  };
  externalNotice_->onReload = [self] {
    if (!self) return;
    const auto reload = [](Controller& c) {
      // reloadExternalChange would return silently when busy; testing here as well gives the user
      // a beep.
      if (!c.externallyChangedSide() || c.isBusy()) return platform::beep();
      c.reloadExternalChange();
    };
    self->waiting_->commandInTurn(self.data(), reload);
  };
  for (const Side side : kBothSides) {
    drops_[api::index(side)]->onDrop = [self, side](const QList<QUrl>& urls) {
      if (!self || urls.isEmpty()) return false;
      std::vector<QString> paths;
      // Two files fill both sides, whichever side they were dropped on; one file goes to the side
      // it was dropped on. Of three files dropped on the right, the first goes left, the second
      // right and the third is ignored.
      for (qsizetype i = 0; i < std::min<qsizetype>(urls.size(), 2); ++i) {
        paths.push_back(platform::localFilePath(urls[i]));
      }
      // The side and paths are captured by value, because the replacement may run long after the
      // drop event and its list of URLs are gone.
      const auto replace = [side, paths](Controller& c) {
        if (paths.size() == 1) {
          c.replaceSide(side, paths.front());
        } else {
          // The right side's question and load wait for the left side's.
          QCoro::Task<> replacing =
              c.replaceSidesInTurn({{Side::left, paths[0]}, {Side::right, paths[1]}});
        }
      };
      // A drop replaces what the keys and commands before it act on: it
      // takes its turn behind them and the work under way, as a reload
      // does, and is looked at again then.
      self->waiting_->commandInTurn(self.data(), replace);
      // True means the drop was taken, not that a side was replaced: the command may still be
      // waiting, and the user can decline the question about unsaved edits.
      return true;
    };
  }
}

void Controller::startAutoRefresh() {
  QWidget* w = window();
  // Starts at most once, and not before there is a window to watch.
  if (refreshMonitor_ || !w) return;
  QPointer<Controller> self(this);
  // The callbacks give the paths to watch, whether a check must hold off, and the check itself.
  // Once the controller is gone they answer with no paths, blocked, and a task that does nothing.
  refreshMonitor_ = std::make_unique<shell::AutoRefresh>(
      w, false,
      [self] {
        std::vector<std::string> paths;
        if (!self) return paths;
        for (const Side side : kBothSides) {
          if (const auto& url = self->model_->document(side).url) paths.push_back(*url);
        }
        return paths;
      },
      [self] { return !self || self->diskCheckBlocked(); }, [self] { return checkDisk(self); });
  refreshMonitor_->onWatchStateChanged = [self] {
    if (self) self->updateStatus();
  };
  // The monitor may have found out while being built that it cannot watch, before
  // onWatchStateChanged was set, so the status is brought up to date by hand.
  if (refreshMonitor_->cannotWatch()) updateStatus();
  new ActivationWatch(this, w);
}

// ---------------------------------------------------------------------------
// The disk check

void Controller::requestDiskCheck() {
  // With automatic refresh on, checks go through the monitor; if it has not been started yet, the
  // request does nothing.
  if (shell::AppSettings::autoRefresh()) {
    if (refreshMonitor_) refreshMonitor_->schedule();
    return;
  }
  // A QCoro task starts at once and runs on after its Task object goes out of scope, so nothing
  // here has to hold it. The other commands that start a task and return rely on the same.
  QCoro::Task<> check = checkDisk(QPointer<Controller>(this));
}

// A check can end in a reload, so it holds off while a side is loading or being saved, a sheet is
// open, a paste is being prepared, or a pane has marked text, that is, input still being composed.
// checkingDisk_ keeps a second check from starting beside the first.
bool Controller::diskCheckBlocked() const {
  if (checkingDisk_ || model_->anyLoading() || model_->savesInFlight() > 0 || windowHasSheet() ||
      pastePreparing()) {
    return true;
  }
  return std::any_of(panes_.begin(), panes_.end(),
                     [](const DiffPaneView* pane) { return pane->marked.has_value(); });
}

// Counts a check that is only scheduled as well as one that is running, whether the monitor
// started it or not.
bool Controller::lookingAtDisk() const {
  return checkingDisk_ ||
         (refreshMonitor_ && (refreshMonitor_->isPending() || refreshMonitor_->isRunning()));
}

QCoro::Task<> Controller::runDiskCheck() {
  if (diskCheckBlocked()) co_return;
  QPointer<Controller> self(this);
  // The shared pointer keeps the model alive across the waits below, even if the controller is
  // destroyed meanwhile.
  std::shared_ptr<TextCompareModel> model = model_;
  // Stays set through the loads further down, not just the probe, so that no other check begins
  // until the results have been dealt with.
  checkingDisk_ = true;
  std::set<models::Uuid> flagged;
  // Only sides already noted as deleted or unreadable are passed to the model; one noted as
  // modified is left out of the set.
  for (const auto& [identity, change] : externalChanges_) {
    if (change.kind != DiskChange::Kind::modified) flagged.insert(identity);
  }
  QCoro::Task<std::map<Side, DiskChange>> probing = model->checkDisk(std::move(flagged));
  const std::map<Side, DiskChange> found = co_await probing;
  if (!self) co_return;
  const bool composing = std::any_of(panes_.begin(), panes_.end(), [](const DiffPaneView* pane) {
    return pane->marked.has_value();
  });
  // Looked at again because a load, save, sheet or composition may have begun during the probe.
  // The findings may no longer fit, so they are dropped and the monitor, if there is one, is asked
  // for another check.
  if (model->anyLoading() || model->savesInFlight() > 0 || windowHasSheet() || composing) {
    if (refreshMonitor_) refreshMonitor_->schedule();
    checkingDisk_ = false;
    co_return;
  }
  // Findings are tied to document identities here. The loop below waits for loads, and by its next
  // round a side may hold another document; each identity is then looked up afresh, and skipped if
  // neither side carries it.
  std::vector<std::pair<models::Uuid, DiskChange>> pairs;
  for (const auto& [side, change] : found) {
    pairs.emplace_back(model->document(side).identity, change);
  }
  for (const auto& [identity, change] : pairs) {
    const std::optional<Side> side = model->sideWithIdentity(identity);
    if (!side) continue;
    // A deleted or unreadable file is only noted. There is nothing to load, and the text in the
    // window stays.
    if (change.kind != DiskChange::Kind::modified) {
      externalChanges_[identity] = change;
      continue;
    }
    const TextCompareModel::Document& document = model->document(*side);
    // A side is reloaded without a question only if that loses nothing: it has no unsaved edits
    // and no text being composed. Otherwise the change is recorded and the notice leaves the
    // choice to the user.
    const bool quiet = document.isBinary || !document.changes.isDirty();
    if (quiet && !panes_[api::index(*side)]->marked) {
      QCoro::Task<bool> loading = loadSide(*side, std::nullopt, EncodingRequest::keep(), false);
      const bool loaded = co_await loading;
      if (!self) co_return;
      // Clears an older note about the same document. If the load failed, loadSide has already
      // recorded the side as unreadable, and that entry must stay.
      if (loaded) externalChanges_.erase(identity);
    } else {
      externalChanges_[identity] = change;
    }
  }
  updateExternalNotice();
  checkingDisk_ = false;
}

// ---------------------------------------------------------------------------
// The notice

std::optional<Controller::Side> Controller::externallyChangedSide() const {
  // The left side comes first, so when both files have changed, the notice deals with the left one
  // and turns to the right one once that entry is gone.
  for (const Side side : kBothSides) {
    if (externalChanges_.contains(model_->document(side).identity)) return side;
  }
  return std::nullopt;
}

void Controller::updateExternalNotice() {
  // Entries for documents that neither side holds any more are dropped first, so the map does not
  // keep changes nobody can act on.
  std::erase_if(externalChanges_,
                [&](const auto& entry) { return !model_->sideWithIdentity(entry.first); });
  const std::optional<Side> side = externallyChangedSide();
  if (!side) {
    externalNotice_->hide();
    return;
  }
  const TextCompareModel::Document& document = model_->document(*side);
  // at() finds its entry here, because externallyChangedSide has just chosen the side by the
  // presence of this key.
  const DiskChange& change = externalChanges_.at(document.identity);
  const QString name = document.title();
  QString message;
  switch (change.kind) {
    case DiskChange::Kind::modified:
      message = QStringLiteral("“") + name + QStringLiteral("”已在磁盘上被其他程序修改。");
      break;
    case DiskChange::Kind::unreadable:
      message = QStringLiteral("无法载入“") + name + QStringLiteral("”。") + QLatin1Char(' ') +
                change.message;
      break;
    case DiskChange::Kind::deleted:
      message = QStringLiteral("“") + name + QStringLiteral("”已从磁盘上删除");
      break;
  }
  externalNotice_->setMessage(message);
  // Without unsaved edits there is nothing to keep, so that button is hidden.
  externalNotice_->setKeepVisible(hasUnsavedEdits(document));
  externalNotice_->show();
}

void Controller::forgetExternalChange(Side side) {
  if (externalChanges_.erase(model_->document(side).identity) > 0) updateExternalNotice();
}

void Controller::keepExternalChange() {
  const std::optional<Side> side = externallyChangedSide();
  if (!side) return;
  const models::Uuid identity = model_->document(*side).identity;
  const DiskChange change = externalChanges_.at(identity);
  // What keeping does depends on the kind: for a modified file the model is given the stamp the
  // probe found, for a deleted one it is told to forget the saved state, and for an unreadable one
  // only the entry goes. The notice then turns to the other side if that has an entry too.
  if (change.kind == DiskChange::Kind::modified) model_->keepStamp(*side, change.stamp);
  if (change.kind == DiskChange::Kind::deleted) model_->forgetSaved(*side);
  externalChanges_.erase(identity);
  updateExternalNotice();
}

void Controller::reloadExternalChange() {
  const std::optional<Side> side = externallyChangedSide();
  if (!side) return;
  if (isBusy()) return;
  const models::Uuid identity = model_->document(*side).identity;
  QPointer<Controller> self(this);
  // The lambda captures nothing and takes its values as parameters. Parameters are copied into the
  // coroutine's frame, while captures would belong to the lambda object, which is gone before the
  // question is answered.
  QCoro::Task<> reloading = [](QPointer<Controller> self, Side side,
                               models::Uuid identity) -> QCoro::Task<> {
    QCoro::Task<bool> asking = self->confirmDiscard({side}, QStringLiteral("重新载入（放弃修改）"));
    const bool confirmed = co_await asking;
    if (!self || !confirmed) co_return;
    // The answer was given for one document. If the side holds another by now, that one must not
    // be reloaded on the strength of it.
    if (self->model_->document(side).identity != identity) co_return;
    // Asked for by the user: a file that cannot be read (or is no longer a
    // file) is said in an alert, and the edits and the notice stay.
    QCoro::Task<bool> loading = self->loadSide(side, std::nullopt, EncodingRequest::keep(), true);
    const bool loaded = co_await loading;
    if (!self) co_return;
    if (loaded) self->externalChanges_.erase(identity);
    self->updateExternalNotice();
  }(self, *side, identity);
}

// ---------------------------------------------------------------------------
// Loading a side

QCoro::Task<bool> Controller::loadSide(Side side, std::optional<std::string> url,
                                       EncodingRequest encoding, bool alertOnFailure) {
  QPointer<Controller> self(this);
  std::shared_ptr<TextCompareModel> model = model_;
  const std::size_t i = api::index(side);
  // Name, scroll and caret are taken before the load, which can replace the document they belong
  // to. For a new file, messages use the name of the file being opened, not of the one still
  // shown.
  const QString name = url ? lastComponent(*url) : model->document(side).title();
  const QPointF scroll = panes_[i]->scrollOffset();
  const models::TextPosition caret = panes_[i]->caret;

  // Until the caret and scroll are back: what waits for the side goes on
  // from there.
  ++sidesReading_;
  QCoro::Task<client::Outcome<bool>> reloading = model->reload(side, std::move(url), encoding);
  const client::Outcome<bool> outcome = co_await reloading;
  if (!self) co_return outcome.value_or(false);
  // Balances the increment on each way out below, failures included, so that the side does not go
  // on counting as being read.
  --sidesReading_;
  if (!outcome) {
    // A failure is told in one of two ways. A load the user asked for shows an alert and leaves
    // externalChanges_ as it was; one started by the disk check records the side as unreadable and
    // lets the notice say so.
    if (alertOnFailure) {
      QMessageBox* alert =
          shell::errorAlert(shell::ErrorValue(outcome.error()),
                            QStringLiteral("无法载入“") + name + QStringLiteral("”。"));
      QCoro::Task<QAbstractButton*> showing = platform::runAlertSheet(window(), alert);
      co_await showing;
      co_return false;
    }
    externalChanges_[model->document(side).identity] =
        DiskChange{DiskChange::Kind::unreadable, {}, describe(outcome.error())};
    updateExternalNotice();
    co_return false;
  }
  // The call succeeded but reported false: the view is left alone, and waiting input is still told
  // that it may go on.
  if (!*outcome) {
    waiting_->editEnded();
    co_return false;
  }

  refreshAfterDocumentChange();
  // The active side is noted before the caret moves and put back afterwards, so that reloading the
  // other pane does not shift the focused side.
  const Side active = activeSide();
  DiffPaneView* pane = panes_[i];
  pane->moveCaret(model->document(side).buffer.clamp(caret), false);
  focusedSide_ = active;
  // The scroll offset is set after the caret, so it has the last word over any scrolling the caret
  // move causes. Waiting input is released at the very end and finds both in place.
  pane->setScrollOffset(scroll);
  revalidateMenus();
  waiting_->editEnded();
  co_return true;
}

// Answers true at once, without a question, when none of the given sides has unsaved edits. Only
// sides with edits count for the wording: one is named by its title, two share a general sentence.
QCoro::Task<bool> Controller::confirmDiscard(std::vector<Side> sides, QString actionTitle) {
  std::vector<Side> kept;
  for (const Side side : sides) {
    if (hasUnsavedEdits(model_->document(side))) kept.push_back(side);
  }
  if (kept.empty()) co_return true;
  const QString message = kept.size() == 1
                              ? QStringLiteral("“") + model_->document(kept.front()).title() +
                                    QStringLiteral("”有未保存的修改。")
                              : QStringLiteral("两侧都有未保存的修改。");
  auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::NoButton);
  // The message contains a file name. Qt would otherwise guess the format and might render markup
  // found in that name.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QStringLiteral("继续会放弃这些修改，且无法撤销。"));
  QPushButton* go = box->addButton(actionTitle, QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  go->setAccessibleName(actionTitle);
  cancel->setAccessibleName(QStringLiteral("取消"));
  box->setDefaultButton(go);
  box->setEscapeButton(cancel);
  QCoro::Task<QAbstractButton*> asking = platform::runAlertSheet(window(), box);
  QAbstractButton* clicked = co_await asking;
  // Only a click on the action button counts as consent; closing the box without a button gives
  // null and means no.
  co_return clicked != nullptr&& clicked == go;
}

// ---------------------------------------------------------------------------
// Reload, reopen, replace

QCoro::Task<> Controller::reloadAll() {
  QPointer<Controller> self(this);
  std::vector<Side> sides;
  for (const Side side : kBothSides) {
    const auto& url = model_->document(side).url;
    // A side without a file, or one standing on the null device, has nothing to read again and is
    // left out of both the question and the loads.
    if (url && *url != kNullDevice) sides.push_back(side);
  }
  if (sides.empty()) co_return;
  QCoro::Task<bool> asking = confirmDiscard(sides, QStringLiteral("放弃修改并重新载入"));
  const bool confirmed = co_await asking;
  if (!self || !confirmed) co_return;
  // Both loads run at once; each side keeps its forced encoding.
  std::vector<QCoro::Task<bool>> loads;
  // Each task starts as it is created, so the first load is under way when the second begins. The
  // loop after this one only collects the results, in order.
  for (const Side side : sides) {
    loads.push_back(loadSide(side, std::nullopt, EncodingRequest::keep(), true));
  }
  std::size_t reloaded = 0;
  for (QCoro::Task<bool>& load : loads) {
    if (co_await load) ++reloaded;
  }
  if (!self) co_return;
  // The message appears only if every side asked for was loaded. With two sides and one failure
  // the count is 1 of 2, and the alert of the failed load speaks for itself.
  if (reloaded == sides.size()) flashStatus(QStringLiteral("已重新载入"));
}

Controller::EncodingRequest Controller::encodingRequest(int tag) {
  const std::vector<std::string>& names = encodings();
  // The tag is tested for being negative before the cast, which would turn it into a huge index.
  // With five names, tags 0 to 4 pick one, while -1 and 5 both mean automatic.
  if (tag >= 0 && static_cast<std::size_t>(tag) < names.size()) {
    return EncodingRequest::named(names[static_cast<std::size_t>(tag)]);
  }
  return EncodingRequest::automatic();
}

QCoro::Task<> Controller::reopen(Side side, EncodingRequest encoding) {
  QPointer<Controller> self(this);
  QCoro::Task<bool> asking = confirmDiscard({side}, QStringLiteral("放弃修改并重新打开"));
  const bool confirmed = co_await asking;
  if (!self || !confirmed) co_return;
  QCoro::Task<bool> loading = loadSide(side, std::nullopt, std::move(encoding), true);
  const bool loaded = co_await loading;
  if (!self || !loaded) co_return;
  const TextCompareModel::Document& document = model_->document(side);
  // The encoding is read from the new buffer and not from the request, so an automatic reopening
  // names the encoding that was settled on.
  flashStatus(QStringLiteral("已按 ") + QString::fromStdString(document.buffer.encoding()) +
              QStringLiteral(" 重新打开“") + document.title() + QStringLiteral("”"));
}

void Controller::replaceSide(Side side, const QString& path) {
  // Refusals come before the question about unsaved edits, so nobody is asked to give up edits for
  // a replacement that cannot start.
  if (isBusy()) {
    platform::beep();
    flashStatus(QStringLiteral("请等当前的载入或保存完成后再试"));
    return;
  }
  const QFileInfo info(path);
  // A folder is turned away here, with a message of its own, and never reaches loadSide.
  if (info.isDir()) {
    auto* alert = new QMessageBox(
        QMessageBox::Warning, QString(),
        QStringLiteral("“") + info.fileName() + QStringLiteral("”是文件夹。"), QMessageBox::Ok);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(QStringLiteral("文本对比的每一侧只能是文件，请拖入文件。"));
    QCoro::Task<QAbstractButton*> showing = platform::runAlertSheet(window(), alert);
    return;
  }
  QCoro::Task<> replacing = runReplaceSide(side, platform::pathBytes(path).toStdString());
}

QCoro::Task<> Controller::runReplaceSide(Side side, std::string path) {
  QPointer<Controller> self(this);
  QCoro::Task<bool> asking = confirmDiscard({side}, QStringLiteral("放弃修改并替换"));
  const bool confirmed = co_await asking;
  if (!self || !confirmed) co_return;
  const QString name = lastComponent(path);
  // Unlike a reload, which keeps the side's forced encoding, a new file starts with automatic
  // detection: the choice made for the old file is not carried over.
  QCoro::Task<bool> loading = loadSide(side, path, EncodingRequest::automatic(), true);
  const bool loaded = co_await loading;
  if (!self || !loaded) co_return;
  flashStatus((side == Side::left ? QStringLiteral("左侧已换成“") : QStringLiteral("右侧已换成“")) +
              name + QStringLiteral("”"));
}

// ---------------------------------------------------------------------------
// Commands

bool Controller::isDiskCommand(const shell::Command& command) const {
  return diskActions().contains(command.action);
}

shell::Verdict Controller::validateDiskCommand(const shell::Command& command,
                                               std::optional<bool>& checked) {
  const QString& a = command.action;
  const auto verdict = [](bool on) { return on ? Verdict::enabled : Verdict::disabled; };
  // Enabled even while the window is busy; the check itself holds off when it is blocked.
  if (a == u"checkForExternalChanges") return Verdict::enabled;
  const bool busy = isBusy();
  if (a == u"reloadDocuments") {
    const bool anyFile = std::any_of(kBothSides.begin(), kBothSides.end(), [&](Side side) {
      const auto& url = model_->document(side).url;
      return url && *url != kNullDevice;
    });
    return verdict(!busy && anyFile);
  }
  const TextCompareModel::Document& document = model_->document(activeSide());
  // Tag -1 is the automatic choice, ticked while no encoding is forced. A named encoding is ticked
  // when the buffer uses it, ignoring case, so utf-8 matches UTF-8. Both can be ticked together:
  // the one tells how the encoding was chosen, the other which it is.
  if (command.tag == -1) {
    checked = !document.forcedEncoding.has_value();
  } else if (command.tag >= 0 && static_cast<std::size_t>(command.tag) < encodings().size()) {
    const QString name = QString::fromStdString(encodings()[static_cast<std::size_t>(command.tag)]);
    checked = !document.isBinary && name.compare(QString::fromStdString(document.buffer.encoding()),
                                                 Qt::CaseInsensitive) == 0;
  }
  return verdict(!busy && document.url && !document.isNullDevice());
}

void Controller::performDiskCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (a == u"checkForExternalChanges") {
    requestDiskCheck();
  } else if (a == u"reloadDocuments") {
    QCoro::Task<> reloading = reloadAll();
  } else if (a == u"reopenWithEncoding") {
    QCoro::Task<> reopening = reopen(activeSide(), encodingRequest(command.tag));
  }
}

}  // namespace tarvel::text
