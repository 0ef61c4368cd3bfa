/*
 * Builds the page's controls once and lets refresh fill them from the state of the link on disk.
 * refresh runs at the end of construction, when the page is shown, when its window is activated,
 * and before and after an installation, so the controls follow what is on disk and not what an
 * installation reported. install checks that a sheet can be shown, then runInstall waits for the
 * installer while installing_ keeps the button disabled. CodeBlock shows the git commands and
 * keeps their exact text for copySnippet.
 */
#include "app/settings/command_line_settings_page.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/platform/accessible_name_changes.h"
#include "app/platform/beep.h"
#include "app/platform/desktop.h"
#include "app/platform/sheet.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/views/symbol_icon.h"
#include "app/views/theme.h"

namespace tarvel::settings {

using models::CommandLineToolState;

namespace {
// The accessible name is set apart from the title, so code that changes the title later must
// change both, as refresh and copySnippet do. With autoDefault off, Enter in a dialog does not
// press the button merely because it has the focus.
QPushButton* button(const QString& title) {
  auto* b = new QPushButton(title);
  b->setAccessibleName(title);
  b->setAutoDefault(false);
  return b;
}

// Plain text keeps characters such as "<" or "&" in a path from being read as markup. A label made
// empty gets no accessible name here; whoever fills it sets one.
QLabel* plainLabel(const QString& text = {}) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  if (!text.isEmpty()) label->setAccessibleName(text);
  return label;
}

QLabel* snippetTitle(const QString& text) {
  QLabel* label = plainLabel(text);
  QFont font = label->font();
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}
}  // namespace

// --- CodeBlock

CodeBlock::CodeBlock() : field_(new QTextEdit(this)) {
  setFixedWidth(kPageColumnWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  // A read-only plain-text view: what it draws is the command itself, to be
  // copied into a terminal character for character.
  field_->setReadOnly(true);
  field_->setAcceptRichText(false);
  field_->setFrameShape(QFrame::NoFrame);
  field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A command has long words (paths, quoted options): it wraps anywhere.
  field_->setWordWrapMode(QTextOption::WrapAnywhere);
  // Lets the rounded background drawn by paintEvent show through behind the text.
  field_->viewport()->setAutoFillBackground(false);
  // With neither margin nor frame, the field's width is the width available to the text, which
  // fitHeight counts on.
  field_->document()->setDocumentMargin(0);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  field_->setFont(mono);
  field_->document()->setDefaultFont(mono);
  // 16 is the layout's left and right margins of 8 each.
  field_->setFixedWidth(kPageColumnWidth - 16);
  layout->addWidget(field_);
}

// Rebuilds the document with one block per line of text, since the hanging indent is a block
// format and applies to each command separately. text_ keeps the string as given, so copying does
// not depend on how the view wraps it.
void CodeBlock::setText(const QString& text) {
  text_ = text;
  field_->setAccessibleName(text);
  field_->clear();
  // Continuation lines start two characters in (a hanging indent), so each
  // command's start stands out.
  const qreal indent = 2 * QFontMetricsF(field_->font()).horizontalAdvance(QLatin1Char(' '));
  QTextBlockFormat hanging;
  // The two values cancel out on a block's first line: with an indent of 14 pixels the command
  // starts at 0 and its wrapped lines at 14.
  hanging.setLeftMargin(indent);
  hanging.setTextIndent(-indent);
  QTextCursor cursor(field_->document());
  bool first = true;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (first) {
      // A cleared document already holds one empty block. Inserting one for the first line too
      // would leave a blank line on top.
      cursor.setBlockFormat(hanging);
    } else {
      cursor.insertBlock(hanging);
    }
    first = false;
    cursor.insertText(line);
  }
  fitHeight();
}

// Lays the text out at the field's width first, because the height depends on where the lines
// wrap. The result is rounded up, 41.2 becoming 42, as the scroll bars are off and a cut last line
// could not be reached.
void CodeBlock::fitHeight() {
  QTextDocument* document = field_->document();
  document->setTextWidth(field_->width());
  field_->setFixedHeight(static_cast<int>(std::ceil(document->size().height())));
}

void CodeBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and inside
  // the widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.fillPath(path, palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  p.drawPath(path);
}

// --- CommandLineSettingsPage

CommandLineSettingsPage::CommandLineSettingsPage(ToolLocations where, PrivilegedRunner privileged)
    : where_(std::move(where)),
      privileged_(std::move(privileged)),
      statusIcon_(new QLabel),
      statusText_(plainLabel()),
      statusDetail_(note(QString(), kGridNoteWidth)),
      installButton_(button(QString())),
      revealButton_(button(QStringLiteral("在文件管理器中显示"))),
      copyDifftool_(button(QStringLiteral("复制"))),
      copyMergetool_(button(QStringLiteral("复制"))),
      difftool_(new CodeBlock),
      mergetool_(new CodeBlock) {
  setWindowTitle(QStringLiteral("命令行"));
  statusIcon_->setFixedSize(16, 16);
  QFont medium = statusText_->font();
  medium.setPixelSize(13);
  medium.setWeight(QFont::Medium);
  statusText_->setFont(medium);
  statusDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  connect(installButton_, &QPushButton::clicked, this, [this] { install(); });
  connect(revealButton_, &QPushButton::clicked, this, [this] {
    // The link itself, not what it points to.
    platform::Desktop::shared().reveal({QString::fromStdString(where_.linkPath)});
  });
  connect(copyDifftool_, &QPushButton::clicked, this,
          [this] { copySnippet(difftool_->text(), copyDifftool_); });
  connect(copyMergetool_, &QPushButton::clicked, this,
          [this] { copySnippet(mergetool_->text(), copyMergetool_); });

  layOutPage(
      this,
      {heading(QStringLiteral("命令行工具")),
       grid({
           {gridLabel(QStringLiteral("trv：")), row({statusIcon_, statusText_}, 5)},
           {nullptr, statusDetail_},
           {nullptr, row({installButton_, revealButton_})},
           {nullptr,
            note(QStringLiteral("装好后可以在终端里打开对比：trv 左 右（两个文件或两个文件夹）；"
                                "trv 左 右 基准 输出 打开三方合并。安装位置需要管理员权限时，"
                                "系统会请你输入密码。"),
                 kGridNoteWidth)},
       }),
       separator(), heading(QStringLiteral("git 集成")),
       note(QStringLiteral("在终端里运行下面的命令，git difftool 与 git mergetool 就会用 Tarvel "
                           "Compare 打开。"),
            kPageColumnWidth),
       row({snippetTitle(QStringLiteral("git difftool")), copyDifftool_}), difftool_,
       row({snippetTitle(QStringLiteral("git mergetool")), copyMergetool_}), mergetool_});
  // The install button, the status labels and both code blocks are still empty at this point; this
  // gives them their first contents.
  refresh();
}

// Reads the state once and derives every control from that single reading, so the icon, texts,
// buttons and snippets agree with each other. It is cheap to repeat and keeps nothing from the
// previous call except the button title it compares with.
void CommandLineSettingsPage::refresh() {
  state_ = CommandLineToolSetup::currentState(where_);
  const QString link = QString::fromStdString(where_.linkPath);
  const QString tool = QString::fromStdString(where_.toolPath);
  QString symbol, title, detail, action;
  QColor tint;
  switch (state_.kind) {
    case CommandLineToolState::Kind::notInstalled:
      symbol = QStringLiteral("minus.circle");
      tint = palette().color(QPalette::PlaceholderText);
      title = QStringLiteral("未安装");
      detail = QStringLiteral("将安装为“%1”，指向这个 App 里的 trv。").arg(link);
      action = QStringLiteral("安装…");
      break;
    case CommandLineToolState::Kind::installed:
      symbol = QStringLiteral("checkmark.circle.fill");
      tint = views::resolve(views::ThemeColor::mergeAccentGreen, this);
      title = QStringLiteral("已安装");
      detail = link + QStringLiteral(" → ") + tool;
      action = QStringLiteral("重新安装");
      break;
    case CommandLineToolState::Kind::notALink:
      symbol = QStringLiteral("xmark.octagon.fill");
      tint = views::resolve(views::ThemeColor::mergeAccentRed, this);
      title = QStringLiteral("已有同名文件");
      detail = QStringLiteral(
                   "“%1”不是符号链接。为免覆盖你的文件，不会替换它；请先把它移走或改名，再安装。")
                   .arg(link);
      action = QStringLiteral("安装…");
      break;
    case CommandLineToolState::Kind::otherLink:
      symbol = QStringLiteral("exclamationmark.triangle.fill");
      tint = views::resolve(views::ThemeColor::imageDiffAmber, this);
      // A link to a missing file and a link to another existing file share this case; only the
      // title, and below it the reveal button, tell them apart.
      title = state_.broken ? QStringLiteral("指向的文件已不存在") : QStringLiteral("指向其他位置");
      detail = link + QStringLiteral(" → ") + QString::fromStdString(state_.destination);
      action = QStringLiteral("替换…");
      break;
  }
  statusIcon_->setPixmap(views::symbolIcon(symbol, tint).pixmap(16, 16));
  statusIcon_->setAccessibleName(title);
  statusText_->setText(title);
  statusText_->setAccessibleName(title);
  statusDetail_->setText(detail);
  statusDetail_->setAccessibleName(detail);
  if (installButton_->text() != action) {
    // The button keeps the focus while installing turns it into another.
    installButton_->setText(action);
    installButton_->setAccessibleName(action);
    platform::announceNameChange(installButton_);
  }
  // With a file that is not a link in the way, the button stays disabled until a later refresh
  // finds it gone. While an installation runs, it stays disabled whatever the state.
  installButton_->setEnabled(!installing_ && state_.kind != CommandLineToolState::Kind::notALink);
  // Hidden when there is no link to show, and also when the link leads to nothing.
  revealButton_->setHidden(state_.kind == CommandLineToolState::Kind::notInstalled ||
                           (state_.kind == CommandLineToolState::Kind::otherLink && state_.broken));
  // The commands depend on the state too: once installed they call plain trv, before that they
  // generally name the full path of the tool.
  auto [diff, merge] = CommandLineToolSetup::gitConfiguration(
      state_.kind == CommandLineToolState::Kind::installed, where_.toolPath);
  difftool_->setText(QString::fromStdString(diff));
  mergetool_->setText(QString::fromStdString(merge));
  // The detail text and the code blocks may have changed height, so the window is fitted last,
  // after all texts are set.
  if (SettingsWindow::isShownPage(this)) SettingsWindow::of(this)->fitWindowToPage();
}

void CommandLineSettingsPage::install() {
  QWidget* w = window();
  // window() returns the page itself when it sits in no other window, and then there is nothing to
  // put a sheet on.
  if (installing_ || w == this || !w || platform::hasSheet(w)) {
    platform::beep();
    return;
  }
  // Set before refresh so that the button is already disabled when the installation starts.
  installing_ = true;
  refresh();
  runInstall();
}

// Waits for the installer and then looks at the disk again, ignoring the returned bool: success,
// failure and cancelling all end in the same refresh. The page can be destroyed while a sheet is
// open or the command runs, so after the wait no member may be touched before self is checked.
QCoro::Task<> CommandLineSettingsPage::runInstall() {
  QPointer<CommandLineSettingsPage> self(this);
  auto installing = CommandLineToolSetup::install(window(), where_, privileged_);
  co_await installing;
  if (!self) co_return;
  installing_ = false;
  refresh();
}

void CommandLineSettingsPage::copySnippet(const QString& text, QPushButton* button) {
  // The snippets have no newline at their end; adding one closes the last command's line when it
  // is pasted.
  QApplication::clipboard()->setText(text + QLatin1Char('\n'));
  button->setText(QStringLiteral("已复制"));
  button->setAccessibleName(QStringLiteral("已复制"));
  platform::announceNameChange(button);
  QPointer<QPushButton> guard(button);
  // Passing the button as context drops the timer's call if the button is destroyed within the 1.5
  // seconds.
  QTimer::singleShot(1500, button, [guard] {
    if (!guard) return;
    guard->setText(QStringLiteral("复制"));
    guard->setAccessibleName(QStringLiteral("复制"));
    platform::announceNameChange(guard);
  });
}

// Catches changes made to the link while the page was hidden, when the activation of the window
// does not reach it.
void CommandLineSettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

bool CommandLineSettingsPage::event(QEvent* event) {
  // The window coming to the front re-examines the link.
  if (event->type() == QEvent::WindowActivate) refresh();
  return QWidget::event(event);
}

}  // namespace tarvel::settings
