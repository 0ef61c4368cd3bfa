// Window-modal sheets, awaited from coroutines.
//
// A sheet is a QDialog (often a QMessageBox) shown window-modal on a window
// with open(), never exec(): the window's own event loop keeps running. A
// window shows one sheet at a time; later sheets wait, in the order they were
// asked for, until the ones before them have ended.
//
// The awaiting coroutine resumes exactly once, on the main queue after the
// event that ended the sheet: with the dialog's finished() code, or with
// {Rejected, finished = false} when the dialog was destroyed before it
// finished (the window closed under it, or someone deleted it). Any ending
// other than the dialog's accept or confirm button (title-bar close, Escape,
// the window going away) gives QDialog::Rejected, or for a QMessageBox the
// code of its escape button. After it finishes the dialog is deleted with
// deleteLater(), once the awaiting code has run to its next suspension: that
// code can still read the dialog's fields.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <qcoro/qcorotask.h>

class QAbstractButton;
class QMessageBox;
class QPushButton;
class QWidget;

namespace tarvel::platform {

struct SheetResult {
  int code = QDialog::Rejected;
  // False: the dialog was destroyed before it finished.
  bool finished = false;
};

// Shows `dialog` on `window` once no earlier sheet of that window is left,
// and gives how it ended. A message box is first fitted to its texts
// (fitAlertWidth). The dialog's parent becomes `window` (keeping its
// window flags), so it goes away with the window, also while it waits. A
// null window: the dialog keeps its parent and waits behind the other
// window-less sheets. A null dialog ends at once, unfinished.
QCoro::Task<SheetResult> runSheet(QWidget* window, QDialog* dialog);

// runSheet for a message box with buttons of its own: the button the user
// clicked, or nullptr when the box ended any other way (Escape, close, the
// window going away, a finish made in code).
QCoro::Task<QAbstractButton*> runAlertSheet(QWidget* window, QMessageBox* box);

// Adds buttons that stand left to right in the order given, whatever the
// desktop's button layout (a role would let Qt reorder them by platform);
// the first becomes the default. Each carries its title as its accessible
// name. The caller names the escape button.
QList<QPushButton*> addButtonsInOrder(QMessageBox* box, const QStringList& titles);

// The type of the event a window is sent (posted, after the awaiting code
// has resumed) when its last sheet has ended, so that controls a sheet kept
// disabled come back without waiting for some other change.
QEvent::Type sheetsEndedEvent();

// Whether a sheet is showing on `window` or waiting for it.
bool hasSheet(const QWidget* window);
// hasSheet, or a modal window of `window`'s own (an alert, a dialog) is up.
bool hasSheetOrDialog(const QWidget* window);

// The sheets of `window`, the one showing first, then the waiting ones in
// order (the quit review ends them newest first).
QList<QDialog*> sheets(const QWidget* window);

}  // namespace tarvel::platform
