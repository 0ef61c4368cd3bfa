/*
 * Adapts Qt's file dialog so that the folder it is in can differ from the folder it lists.
 * showFolder() sets both and the note; folderShown() hears the model's root changes and, when the
 * panel did not cause them, forgets the unlisted folder and tells the subclass through
 * folderLeft().
 */
#include "app/platform/file_panel.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "app/platform/alert_width.h"
#include "app/platform/file_names.h"
#include "app/platform/panel_paths.h"
#include "app/platform/sheet.h"

namespace tarvel::platform {

FilePanel::FilePanel(QWidget* parent, const QString& title, QString rule)
    : QFileDialog(parent, title), rule_(std::move(rule)) {
  // Comes first: the lookups by object name below need the widgets of Qt's own dialog, which a
  // native one would not offer.
  setOption(QFileDialog::DontUseNativeDialog);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("unlistedFolderNote"));
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  note_->hide();
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(note_, grid->rowCount(), 0, 1, grid->columnCount());
  }
  // Up one folder from a folder Qt cannot show goes to the folder above
  // it, not above the one shown in its place.
  if (auto* up = findChild<QAbstractButton*>(QStringLiteral("toParentButton"))) {
    // Without this Qt's own handler would also run and go up from the folder shown.
    disconnect(up, nullptr, this, nullptr);
    connect(up, &QAbstractButton::clicked, this, [this] {
      if (unlisted_) {
        showFolder(parentPath(*unlisted_));
        // Called by hand, since folderShown() ignores the changes showFolder() makes. From an
        // unlisted folder inside another one, the panel is still in an unlisted folder afterwards.
        folderLeft();
      } else {
        QMetaObject::invokeMethod(this, "_q_navigateToParent");
      }
    });
  }
  if (auto* model = findChild<QFileSystemModel*>()) {
    connect(model, &QFileSystemModel::rootPathChanged, this, &FilePanel::folderShown);
  }
  shown_ = QDir::cleanPath(directory().absolutePath());
}

QLineEdit* FilePanel::field() const {
  return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void FilePanel::refuse(const QString& text, const QString& informative) {
  QMessageBox* alert = plainAlert(text, informative);
  QCoro::Task<QAbstractButton*> telling = runAlertSheet(this, alert);
}

QString FilePanel::folderPath() const {
  if (unlisted_) return *unlisted_;
  return QDir::cleanPath(directory().absolutePath());
}

void FilePanel::showFolder(const QString& folder) {
  unlisted_.reset();
  QString shown = QDir::cleanPath(folder);
  if (!qtCanReach(shown)) {
    unlisted_ = shown;
    // The nearest folder above it that Qt can show.
    do {
      // Goes up at least once and stops at "/" unchecked, so the loop ends. If only "b" in
      // "/a/b/c" is not UTF-8, "/a" is shown while `unlisted_` keeps "/a/b/c".
      shown = parentPath(shown);
    } while (shown != u"/" && !(qtCanReach(shown) && isFolder(shown)));
  }
  // setDirectory() can report the new root while it runs; the flag and the `shown_` set beforehand
  // keep folderShown() from taking that for the user leaving, which would clear `unlisted_`.
  entering_ = true;
  shown_ = shown;
  setDirectory(shown);
  entering_ = false;
  if (unlisted_) {
    note_->setText(QStringLiteral("此处无法列出文件夹“") + shownName(*unlisted_) +
                   QStringLiteral("”的内容（其名称不是 UTF-8）。") + rule_);
    note_->setAccessibleName(note_->text());
  }
  note_->setVisible(unlisted_.has_value());
}

void FilePanel::folderShown(const QString& folder) {
  if (entering_ || QDir::cleanPath(folder) == shown_) return;
  // The user went elsewhere (or the caller chose another folder before
  // the panel is shown).
  shown_ = QDir::cleanPath(folder);
  unlisted_.reset();
  note_->hide();
  if (isVisible()) folderLeft();
}

}  // namespace tarvel::platform
