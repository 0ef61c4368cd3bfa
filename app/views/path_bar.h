// The strip of the folder window that shows the two compared folders and
// lets the user change them. Each side has an editable combo box with the
// folder's path and a list of recently compared folders, a folder button
// that asks for a folder panel, and a container that takes folders dragged
// onto it; a swap button between the sides asks to exchange them. The bar
// never opens a folder itself: it reports through callbacks and the folder
// window decides.
//
// Typed text is confirmed with Return only; Tab, a click elsewhere and
// anything else that ends editing throw it away. The combo boxes never put
// typed text into their lists: the lists are the folder history under the
// settings key "folderPathHistory" (with the bytes of folders that are not
// UTF-8 in "folderPathHistoryRawPaths"), read when the bar is made, when
// told to reload and whenever a list opens. An entry chosen from a list is
// confirmed once the list has closed.
//
// The bar writes paths in their display form: the plain path, without one
// trailing "/" (except "/" itself).
//
// Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "engine-interface/api/records.h"

class QComboBox;
class QToolButton;

namespace tarvel::views {

class FileDropView;

class PathBar final : public QWidget {
 public:
  explicit PathBar(QWidget* parent = nullptr);

  // The user confirmed a folder for a side that differs from the shown one:
  // an absolute path, "~" expanded, "." and ".." resolved, no trailing
  // "/". The bar shows it only once the owner calls showPaths.
  std::function<void(api::Side, const QString& path)> onCommit;
  // The side's folder button was clicked.
  std::function<void(api::Side)> onBrowse;
  // Files or folders were dropped on the side; the result is the drop's
  // success.
  std::function<bool(api::Side, const QList<QUrl>& urls)> onDrop;
  // The swap button was clicked (the owner performs its swap command).
  std::function<void()> onSwap;

  // The folders shown; writes both fields and their tooltips (shown as
  // plain text).
  void showPaths(const QString& left, const QString& right);
  const std::array<QString, 2>& paths() const noexcept { return paths_; }
  // Writes the side's shown folder into its field again, dropping what the
  // user typed there.
  void refreshField(api::Side side);
  // Loads the history into both lists.
  void reloadHistory();

  // Puts a folder first in the stored history (at most 20 entries, no
  // duplicates). Touches no bar: owners call reloadHistory() afterwards.
  static void recordHistory(const QString& folder);
  // The stored history, most recent first (empty when none, or when the
  // stored value is not a list of strings).
  static QStringList history();
  // "/a/b/" -> "/a/b"; "/" stays.
  static QString displayForm(const QString& path);

  // Where the owner wants the gap between the sides (lower and upper x),
  // e.g. above its outline's status column; none, or a range closer than
  // 60 to either edge, centres a 28-wide gap. Lays the bar out again when
  // it changed.
  void setDivider(std::optional<std::pair<double, double>> divider);

  QComboBox* field(api::Side side) const noexcept { return fields_[api::index(side)]; }
  QToolButton* browseButton(api::Side side) const noexcept { return browse_[api::index(side)]; }
  FileDropView* container(api::Side side) const noexcept { return containers_[api::index(side)]; }
  QToolButton* swapButton() const noexcept { return swap_; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // `chosen`: the path of the list entry just chosen, taken while the field
  // still shows it.
  void commit(api::Side side, std::optional<QString> chosen = std::nullopt);
  void layoutBar();
  // What the side's field shows of its folder: bytes that are not UTF-8
  // escaped.
  QString fieldText(api::Side side) const;

  std::array<QComboBox*, 2> fields_{};
  std::array<QToolButton*, 2> browse_{};
  std::array<FileDropView*, 2> containers_{};
  QToolButton* swap_ = nullptr;
  std::array<QString, 2> paths_{QStringLiteral("/"), QStringLiteral("/")};
  std::optional<std::pair<double, double>> divider_;
};

}  // namespace tarvel::views
