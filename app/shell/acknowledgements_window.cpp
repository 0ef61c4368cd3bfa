#include "app/platform/window_frame.h"
#include "app/shell/acknowledgements_window.h"

#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextDocument>

#include "app/platform/frame_autosave.h"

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

QString AcknowledgementsWindow::readNotices(const QString& path) {
  const QString missing = QStringLiteral("找不到开源软件许可的文本。");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return missing;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return missing;
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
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

  setCentralWidget(text_);

  platform::centreOnScreen(this);
  new platform::FrameAutosave(this, QString::fromLatin1(kFrameKey), minimumSize());
}

}  // namespace tarvel::shell
