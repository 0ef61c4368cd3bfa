/*
 * Shows a text in a read-only view and searches it with a find bar that is made on first use. The
 * constructor loads the text and copies its blocks into lines_, so an index in lines_ is also a
 * block number in the document; selection() and select() convert between the two. Menu commands
 * arrive through performCommand() and typing through the bar's callbacks, and both search with
 * query_ and hand a match to select(). A changed selection then refreshes the counter. The view's
 * text must stay as the constructor left it, since nothing rebuilds lines_.
 */
#include "app/platform/window_frame.h"
#include "app/shell/acknowledgements_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/beep.h"
#include "app/platform/frame_autosave.h"
#include "app/views/find_bar.h"

namespace tarvel::shell {
namespace {

constexpr int kWidth = 780;
constexpr int kHeight = 620;
constexpr int kInsetX = 14;
constexpr int kInsetY = 12;

// The plain-text layout knows one document margin for all four sides; the
// viewport margins add the rest of the wider horizontal inset.
class NoticesView : public QPlainTextEdit {
 public:
  explicit NoticesView(QWidget* parent) : QPlainTextEdit(parent) {
    document()->setDocumentMargin(kInsetY);
    // Only the difference is added here: 14 - 12 = 2 pixels on the left and right, which with the
    // document margin makes 14 across and 12 above and below.
    setViewportMargins(kInsetX - kInsetY, 0, kInsetX - kInsetY, 0);
    // The margins take the text background, so the inset looks like part
    // of the page.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
  }
};

}  // namespace

QString AcknowledgementsWindow::defaultNoticesPath() {
  return QStringLiteral(":/ThirdPartyNotices.txt");
}

// Failures come back as ordinary text, so the caller can show the result without a check of its
// own.
QString AcknowledgementsWindow::readNotices(const QString& path) {
  const QString missing = QStringLiteral("找不到开源软件许可的文本。");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return missing;
  const QByteArray bytes = file.readAll();
  // readAll() has no failure result: a broken read just gives fewer bytes, so the file's error
  // state has to be asked afterwards.
  if (file.error() != QFileDevice::NoError) return missing;
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  // The decoder puts replacement characters where bytes are invalid and carries on, so only this
  // flag tells a damaged text from a good one.
  if (utf8.hasError()) return missing;
  return text;
}

AcknowledgementsWindow::AcknowledgementsWindow(const QString& noticesPath)
    : QMainWindow(nullptr), text_(new NoticesView(this)) {
  setWindowTitle(QStringLiteral("开源软件许可"));
  setMinimumSize(420, 300);
  resize(kWidth, kHeight);

  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  text_->setFont(font);
  text_->setPlainText(readNotices(noticesPath.isEmpty() ? defaultNoticesPath() : noticesPath));
  text_->setAccessibleName(windowTitle());

  // Has to come after setPlainText(): the blocks exist only then. Empty lines are kept as empty
  // strings, or the indexes would no longer match the block numbers.
  std::vector<std::string> lines;
  for (QTextBlock block = text_->document()->begin(); block.isValid(); block = block.next())
    lines.push_back(block.text().toStdString());
  lines_ = models::TextLines(lines);
  connect(text_, &QPlainTextEdit::selectionChanged, this, [this] { updateCounter(); });

  auto* content = new QWidget(this);
  // showFindBar() casts this layout to QVBoxLayout and appends the bar to it, so the type must
  // stay. The text's stretch of 1 gives it the height the fixed bar leaves.
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(text_, 1);
  setCentralWidget(content);

  platform::centreOnScreen(this);
  new platform::FrameAutosave(this, QString::fromLatin1(kFrameKey), minimumSize());
}

// isHidden() tells whether the bar itself was hidden, so an open bar still counts as shown while
// the whole window is hidden.
bool AcknowledgementsWindow::isFindBarShown() const { return bar_ && !bar_->isHidden(); }

bool AcknowledgementsWindow::respondsTo(const Command& command) const {
  const QString& a = command.action;
  return a == u"copy" || a == u"selectAll" || a == u"showFindBar" || a == u"findNext" ||
         a == u"findPrevious" || a == u"useSelectionForFind";
}

Verdict AcknowledgementsWindow::validateCommand(const Command& command,
                                                std::optional<bool>& checked) {
  (void)checked;
  // The other commands need no state: findNext without a query opens the bar, and
  // useSelectionForFind without a usable selection beeps.
  if (command.action != u"copy") return Verdict::enabled;
  // The field's own text when it has the focus, else the notices'.
  const bool selected = bar_ && QApplication::focusWidget() == bar_->field()
                            ? bar_->field()->hasSelectedText()
                            : text_->textCursor().hasSelection();
  return selected ? Verdict::enabled : Verdict::disabled;
}

void AcknowledgementsWindow::performCommand(const Command& command) {
  const QString& a = command.action;
  // Focus decides only copy and selectAll; the find commands act on the notices even while the
  // field is being typed in.
  const bool inField = bar_ && QApplication::focusWidget() == bar_->field();
  if (a == u"copy") {
    if (inField)
      bar_->field()->copy();
    else
      text_->copy();
  } else if (a == u"selectAll") {
    if (inField)
      bar_->field()->selectAll();
    else
      text_->selectAll();
  } else if (a == u"showFindBar") {
    showFindBar();
  } else if (a == u"findNext") {
    find(true);
  } else if (a == u"findPrevious") {
    find(false);
  } else if (a == u"useSelectionForFind") {
    useSelectionForFind();
  }
}

models::TextRange AcknowledgementsWindow::selection() const {
  const QTextCursor cursor = text_->textCursor();
  const QTextDocument* document = text_->document();
  auto at = [document](int position) {
    const QTextBlock block = document->findBlock(position);
    return models::TextPosition{block.blockNumber(), position - block.position()};
  };
  return {at(cursor.selectionStart()), at(cursor.selectionEnd())};
}

void AcknowledgementsWindow::showFindBar() {
  if (!bar_) {
    bar_ = new views::FindBar(centralWidget());
    bar_->setFixedHeight(32);
    // Hidden at first so that the block below also runs on the first opening.
    bar_->hide();
    static_cast<QVBoxLayout*>(centralWidget()->layout())->addWidget(bar_);
    bar_->onQueryChanged = [this] { queryChanged(); };
    bar_->onNext = [this] { find(true); };
    bar_->onPrevious = [this] { find(false); };
    bar_->onDone = [this] { closeFindBar(); };
  }
  // A bar that is already open keeps its typed query and origin_; it only gets the focus back.
  if (!isFindBarShown()) {
    bar_->field()->setText(QString::fromStdString(query_.text));
    bar_->setCaseSensitive(query_.caseSensitive);
    origin_ = selection().lower;
    bar_->show();
  }
  bar_->field()->setFocus(Qt::ShortcutFocusReason);
  bar_->field()->selectAll();
  count_.reset();
  updateCounter();
}

// query_ is kept, so find() can go on stepping with the bar closed.
void AcknowledgementsWindow::closeFindBar() {
  if (!isFindBarShown()) return;
  bar_->hide();
  text_->setFocus(Qt::OtherFocusReason);
}

void AcknowledgementsWindow::queryChanged() {
  query_.text = bar_->field()->text().toStdString();
  query_.caseSensitive = bar_->caseToggle()->isChecked();
  count_.reset();
  if (!query_.isEmpty()) {
    // Searching from origin_ and not from the selection lets a longer query settle on the same
    // match: typing "l", then "li", starts at one place both times.
    if (const auto match = models::TextSearch::find(query_, lines_, origin_, true)) {
      select(match);
    } else if (const auto shown = std::exchange(shownMatch_, std::nullopt);
               shown && *shown == selection()) {
      // A query that matches nothing leaves no match shown: the selection
      // the search made becomes a caret at its start; one of the user's
      // own stays.
      QTextCursor cursor = text_->textCursor();
      cursor.setPosition(cursor.selectionStart());
      text_->setTextCursor(cursor);
    }
  }
  updateCounter();
}

void AcknowledgementsWindow::find(bool forward) {
  // With the bar closed the field may be out of date, so query_ is used as it stands.
  if (isFindBarShown()) {
    query_.text = bar_->field()->text().toStdString();
    query_.caseSensitive = bar_->caseToggle()->isChecked();
  }
  if (query_.isEmpty()) {
    showFindBar();
    return;
  }
  const models::TextRange selected = selection();
  // Starting past the selection's end, or before its start when going back, keeps the selected
  // match from being found again.
  const auto match = models::TextSearch::find(query_, lines_,
                                              forward ? selected.upper : selected.lower, forward);
  // Later typing searches from the match stepped to; without a match the origin stays and select()
  // beeps.
  if (match) origin_ = match->range.lower;
  select(match);
}

void AcknowledgementsWindow::useSelectionForFind() {
  const models::TextRange selected = selection();
  // A query from several lines could not match, since the entries of lines_ hold no line
  // separators.
  if (selected.lower == selected.upper || selected.lower.line != selected.upper.line) {
    platform::beep();
    return;
  }
  query_.text = text_->textCursor().selectedText().toStdString();
  origin_ = selected.lower;
  count_.reset();
  if (isFindBarShown()) bar_->field()->setText(QString::fromStdString(query_.text));
  updateCounter();
}

void AcknowledgementsWindow::select(const std::optional<models::TextSearch::Match>& match) {
  if (!match) {
    platform::beep();
    return;
  }
  const QTextDocument* document = text_->document();
  // The reverse of selection(): a block starting at 3 and column 2 give position 5.
  auto position = [document](models::TextPosition p) {
    return document->findBlockByNumber(static_cast<int>(p.line)).position() +
           static_cast<int>(p.column);
  };
  QTextCursor cursor = text_->textCursor();
  cursor.setPosition(position(match->range.lower));
  cursor.setPosition(position(match->range.upper), QTextCursor::KeepAnchor);
  // This emits selectionChanged, so updateCounter() runs before shownMatch_ is set below and must
  // not depend on it.
  text_->setTextCursor(cursor);
  text_->ensureCursorVisible();
  shownMatch_ = match->range;
}

void AcknowledgementsWindow::updateCounter() {
  if (!isFindBarShown()) return;
  const models::FindCountKey key{query_, 0, 0};
  // The notices are short and never change: counted at once, once per query.
  if (!query_.isEmpty() && (!count_ || count_->key != key))
    count_ = models::countMatches(key, lines_, [] { return false; });
  // Done even when the count is reused, because the counter's text also takes the present
  // selection.
  bar_->setCounterText(
      QString::fromStdString(models::findCounter(count_, key, selection()).text()));
}

}  // namespace tarvel::shell
