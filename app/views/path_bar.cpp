/*
 * Two compared folders are shown side by side, and whatever the user does to change them is passed
 * out through callbacks. showPaths writes paths_, and refreshField writes a field back from it, so
 * typed text can be dropped at any moment without losing the shown folder. Return and list choices
 * meet in commit, which resolves the text, drops input that changes nothing and otherwise calls
 * onCommit; the field then waits for the owner's showPaths. The lists are copies of the history in
 * the shared settings, compared with it again before a list opens. Children are placed by hand in
 * layoutBar, with no layout object.
 */
#include "app/views/path_bar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <string>
#include <vector>

#include "app/models/folder/path_history.h"
#include "app/models/json/stored_path.h"
#include "app/platform/file_names.h"
#include "app/platform/settings.h"
#include "app/views/file_drop_view.h"
#include "app/views/internal/look.h"
#include "app/views/symbol_icon.h"

namespace tarvel::views {

using api::Side;

namespace {

constexpr const char* kHistoryKey = "folderPathHistory";
// The bytes of the history's paths that are not UTF-8, parallel to it.
constexpr const char* kHistoryBytesKey = "folderPathHistoryRawPaths";
constexpr Side kSides[2] = {Side::left, Side::right};

// The combo box of one side. It tells the bar when its list is about to
// open and when editing ended by anything but Return.
class PathComboBox final : public QComboBox {
 public:
  explicit PathComboBox(QWidget* parent) : QComboBox(parent) {}

  std::function<void()> onWillPopUp;
  std::function<void()> onEditingAbandoned;

  void showPopup() override {
    // The callback runs before the base class opens the list, so items it refills are already in
    // this opening.
    if (onWillPopUp) onWillPopUp();
    QComboBox::showPopup();
  }

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    QComboBox::focusOutEvent(event);
    // Opening the list, working in it or leaving the window does not end
    // editing.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
    if (view()->isVisible()) return;
    if (onEditingAbandoned) onEditingAbandoned();
  }
};

// Replaces a list's items without touching what the field shows. An item
// shows its path as the field would and keeps the path itself as its data.
void setItemsKeepingText(QComboBox* combo, const QStringList& paths) {
  // Read before clear(), because emptying an editable combo box also empties its edit field.
  const QString text = combo->currentText();
  const QSignalBlocker quiet(combo);
  combo->clear();
  for (const QString& path : paths) combo->addItem(platform::escapedPath(path), path);
  // Qt makes the first item added to an empty combo box the current one and writes it into the
  // field. Index -1 undoes that, and the saved text then goes back.
  combo->setCurrentIndex(-1);
  combo->setEditText(text);
}

// Reads the item data, not the item text: the text may be escaped, while callers compare with real
// paths.
QStringList itemsOf(const QComboBox* combo) {
  QStringList paths;
  for (int i = 0; i < combo->count(); ++i) paths.append(combo->itemData(i).toString());
  return paths;
}

// "~" and "~/..." to the home folder, relative paths against the current
// folder, then "." and ".." resolved.
QString standardised(const QString& typed) {
  QString path = typed;
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
    // With the home folder "/home/u", "~/docs" gives "/home/u" + "/docs". A text such as "~bob" is
    // not expanded and counts as a relative path.
    path = QDir::homePath() + path.mid(1);
  }
  // Has to come before cleanPath, so that a leading ".." has a folder to climb from: "../x" typed
  // while the current folder is "/a/b" becomes "/a/b/../x", then "/a/x".
  if (QDir::isRelativePath(path)) path = QDir::current().absoluteFilePath(path);
  return QDir::cleanPath(path);
}

}  // namespace

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
  for (Side side : kSides) {
    const std::size_t i = api::index(side);
    const bool left = side == Side::left;

    auto* container = new FileDropView(this);
    container->setCornerRadius(6);
    QPointer<PathBar> bar(this);
    container->onDrop = [bar, side](const QList<QUrl>& urls) {
      if (!bar || !bar->onDrop) return false;
      // A copy is called, so the function stays alive even if the handler replaces onDrop or
      // destroys the bar while it runs.
      std::function<bool(Side, const QList<QUrl>&)> drop = bar->onDrop;
      return drop(side, urls);
    };

    auto* combo = new PathComboBox(container);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(14);
    combo->setFont(internal::systemFont(internal::kSmallFontPixels));
    combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
    const QString placeholder = left ? QStringLiteral("左侧文件夹") : QStringLiteral("右侧文件夹");
    combo->lineEdit()->setPlaceholderText(placeholder);
    combo->setAccessibleName(placeholder);
    connect(combo->lineEdit(), &QLineEdit::returnPressed, this, [this, side] { commit(side); });
    // A choice from the list: committed after the list has closed.
    connect(combo, &QComboBox::activated, this, [this, combo, side](int index) {
      const QString chosen = combo->itemData(index).toString();
      // The path is captured now, since the list may be refilled before the timer fires. With the
      // combo box as context, the call is dropped if the box is destroyed first.
      QTimer::singleShot(0, combo, [this, side, chosen] { commit(side, chosen); });
    });
    combo->onWillPopUp = [this, combo] {
      const QStringList stored = history();
      // Picks up folders recorded since the last fill, and leaves the items alone when nothing
      // changed.
      if (itemsOf(combo) != stored) setItemsKeepingText(combo, stored);
    };
    combo->onEditingAbandoned = [this, side] { refreshField(side); };

    auto* browse = new QToolButton(container);
    browse->setIcon(symbolIcon(QStringLiteral("folder")));
    const QString browseTip =
        left ? QStringLiteral("选择左侧文件夹…") : QStringLiteral("选择右侧文件夹…");
    browse->setToolTip(browseTip);
    browse->setAccessibleName(browseTip);
    connect(browse, &QToolButton::clicked, this, [this, side] {
      if (std::function<void(Side)> f = onBrowse) f(side);
    });

    fields_[i] = combo;
    browse_[i] = browse;
    containers_[i] = container;
  }

  swap_ = new QToolButton(this);
  swap_->setAutoRaise(true);
  swap_->setIcon(secondarySymbolIcon(QStringLiteral("arrow.left.arrow.right")));
  swap_->setToolTip(QStringLiteral("交换左右"));
  swap_->setAccessibleName(QStringLiteral("交换左右"));
  connect(swap_, &QToolButton::clicked, this, [this] {
    if (std::function<void()> f = onSwap) f();
  });
  swap_->raise();

  // Both calls go through fields_, so they must follow the loop that fills it. paths_ still holds
  // its initial "/" for each side here.
  showPaths(paths_[0], paths_[1]);
  reloadHistory();
}

QSize PathBar::sizeHint() const { return {QWidget::sizeHint().width(), 32}; }

void PathBar::showPaths(const QString& left, const QString& right) {
  // Set before the loop, because refreshField takes its text from paths_.
  paths_ = {left, right};
  for (Side side : kSides) {
    refreshField(side);
    fields_[api::index(side)]->setToolTip(
        internal::plainToolTip(platform::shownName(displayForm(paths_[api::index(side)]))));
  }
}

void PathBar::refreshField(Side side) {
  QComboBox* combo = fields_[api::index(side)];
  combo->setEditText(fieldText(side));
  // The end of a long path is the part worth seeing.
  combo->lineEdit()->setCursorPosition(static_cast<int>(combo->currentText().size()));
}

void PathBar::reloadHistory() {
  const QStringList stored = history();
  for (QComboBox* combo : fields_) setItemsKeepingText(combo, stored);
}

QStringList PathBar::history() {
  QStringList list;
  models::SettingsStore& settings = platform::settingsStore();
  const std::optional<models::JSONValue> texts = settings.value(kHistoryKey);
  if (!texts) return list;
  const std::optional<models::JSONValue> bytes = settings.value(kHistoryBytesKey);
  // The byte list is optional: without it the texts are read alone, with a null pointer in its
  // place.
  const std::optional<std::vector<std::string>> paths =
      models::readStoredPathList(*texts, bytes ? &*bytes : nullptr);
  if (!paths) return list;
  for (const std::string& path : *paths) list.append(platform::pathFromBytes(QByteArray::fromStdString(path)));
  return list;
}

// Reads the stored list back, lets PathHistory::record work out the new one and writes that. Paths
// cross into the models as bytes, so names that are not UTF-8 survive the round trip.
void PathBar::recordHistory(const QString& folder) {
  std::vector<std::string> old;
  for (const QString& entry : history()) old.push_back(platform::pathBytes(entry).toStdString());
  models::StoredPathList stored = models::storedPathList(
      models::PathHistory::record(platform::pathBytes(displayForm(folder)).toStdString(), old));
  models::SettingsStore& settings = platform::settingsStore();
  settings.setValue(kHistoryKey, std::move(stored.texts));
  if (stored.bytes) {
    settings.setValue(kHistoryBytesKey, std::move(*stored.bytes));
  } else {
    // Bytes left over from the previous list would be read next to texts they do not belong to.
    settings.removeValue(kHistoryBytesKey);
  }
}

QString PathBar::fieldText(Side side) const {
  return platform::escapedPath(displayForm(paths_[api::index(side)]));
}

QString PathBar::displayForm(const QString& path) {
  // The size check keeps "/" from becoming empty. One slash at most is cut: "/a//" becomes "/a/".
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) return path.chopped(1);
  return path;
}

void PathBar::setDivider(std::optional<std::pair<double, double>> divider) {
  if (divider == divider_) return;
  divider_ = divider;
  layoutBar();
}

// Runs for Return without `chosen`, and for a list choice with it. Empty text, untouched text and
// text that resolves to the folder already shown all end in refreshField with no callback.
void PathBar::commit(Side side, std::optional<QString> chosen) {
  QComboBox* combo = fields_[api::index(side)];
  const QString typed = combo->currentText().trimmed();
  if (typed.isEmpty()) {
    refreshField(side);
    return;
  }
  // A folder whose name is not UTF-8 shows escaped; that text, left as it
  // is, still means the folder, never a path spelled with the escapes.
  if (typed == fieldText(side).trimmed()) {
    refreshField(side);
    return;
  }
  // So does an entry of the list, chosen, or typed or completed as it shows
  // (unless that text is itself an entry's path).
  QString path = standardised(typed);
  // The choice arrives a moment late, so it counts only while the field still shows that entry;
  // text changed in between is handled as typed.
  if (chosen && combo->currentText() == platform::escapedPath(*chosen)) {
    // Taken from the entry itself, because resolving its escaped text would name a different
    // folder.
    path = *chosen;
  } else if (const int item = combo->findText(typed); item >= 0 && !itemsOf(combo).contains(path)) {
    path = combo->itemData(item).toString();
  }
  // Both sides are resolved and stripped before comparing: with "/a/b/" shown, typing "/a/./b"
  // gives "/a/b" on each side, so the field is reset and nothing is reported.
  if (displayForm(path) == displayForm(standardised(paths_[api::index(side)]))) {
    refreshField(side);
    return;
  }
  if (std::function<void(Side, const QString&)> f = onCommit) f(side, path);
}

void PathBar::resizeEvent(QResizeEvent*) { layoutBar(); }

// At 800 by 32 without a divider the gap runs from 386 to 414. The left container is then 378 by
// 26, its button starts at x 350 and its field is 342 wide, leaving 4 between them. The swap
// button, 22 wide, lands at x 389, centred on 400.
void PathBar::layoutBar() {
  const double w = width();
  const double h = height();
  // Too small to divide: the children keep the geometry they had.
  if (w <= 120 || h <= 10) return;
  double lower = w / 2 - 14;
  double upper = w / 2 + 14;
  if (divider_ && std::isfinite(divider_->first) && divider_->first >= 60 &&
      divider_->second <= w - 60) {
    lower = divider_->first;
    upper = divider_->second;
  }
  const QRectF areas[2] = {QRectF(0, 0, std::max(lower, 0.0), h),
                           QRectF(upper, 0, std::max(w - upper, 0.0), h)};
  for (std::size_t i = 0; i < 2; ++i) {
    const QRect frame = areas[i].adjusted(4, 3, -4, -3).toRect();
    containers_[i]->setGeometry(frame);
    const int cw = frame.width();
    const int ch = frame.height();
    const int buttonX = cw - 26 - 2;
    browse_[i]->setGeometry(buttonX, (ch - 20) / 2, 26, 20);
    const int fh = fields_[i]->sizeHint().height();
    fields_[i]->setGeometry(4, (ch - fh) / 2, std::max(buttonX - 8, 40), fh);
  }
  swap_->setGeometry(static_cast<int>(std::lround((lower + upper - 22) / 2)),
                     static_cast<int>(std::lround((h - 20) / 2)), 22, 20);
}

}  // namespace tarvel::views
