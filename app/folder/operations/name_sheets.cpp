/*
 * Asks for a file name or a modification time and turns the answer into a value an operation can
 * use. Each edit of a name runs through one check, spelling first and disk last, whose outcome
 * drives both the message and the confirm button. Confirming goes by that button's state, then
 * awaits the commit callback while a flag keeps the button off; success closes the sheet, a
 * returned problem leaves it open. Times are held in whole seconds and converted to nanoseconds
 * when read.
 */
#include "app/folder/operations/name_sheets.h"

#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <QDateTimeEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/views/internal/wrapping_label.h"

namespace tarvel::folder::ops {

namespace {

// lstat: a dangling link occupies its name too.
bool occupied(const QString& path) {
  struct stat info {};
  return ::lstat(platform::pathBytes(path).constData(), &info) == 0;
}

// Linux volumes are case-sensitive unless they say otherwise.
bool caseInsensitiveVolume(const QString& directory) {
  struct statfs info {};
  if (::statfs(platform::pathBytes(directory).constData(), &info) != 0) return false;
  constexpr long kExfat = 0x2011BAB0;
  return info.f_type == MSDOS_SUPER_MAGIC || info.f_type == kExfat;
}

}  // namespace

QString defaultFolderName(const QString& directory) {
  const QString base = QStringLiteral("未命名文件夹");
  // The first candidate carries no number and the second ends in 2. The loop stops at the first
  // name lstat can't find, so a missing directory yields the plain name at once.
  for (int n = 1;; ++n) {
    const QString name = n == 1 ? base : base + QStringLiteral(" %1").arg(n);
    if (!occupied(directory + u'/' + name)) return name;
  }
}

NameInputSheet::NameInputSheet(const QString& title, const QString& message,
                               const QString& confirmTitle, const QString& text,
                               const QString& directory, std::optional<QString> original,
                               bool selectsStem, QWidget* parent)
    : OperationSheet(false, 420, parent),
      directory_(directory),
      original_(std::move(original)),
      selectsStem_(selectsStem) {
  setTitle(title);
  setMessage(message);
  setConfirmTitle(confirmTitle);
  field_ = new QLineEdit(text);
  field_->setAccessibleName(QStringLiteral("名称"));
  // The problem names the name typed, which may be long and without spaces.
  problem_ = new views::internal::WrappingLabel;
  QPalette red = problem_->palette();
  red.setColor(QPalette::WindowText, QColor(255, 59, 48));
  problem_->setPalette(red);
  problem_->hide();
  addContent(field_);
  addContent(problem_, 4);
  addButtonRow();
  connect(field_, &QLineEdit::textChanged, this, [this] { validate(); });
  // The field got its text before the signal was connected, so the opening state needs its own
  // check.
  validate();
}

std::optional<QString> NameInputSheet::problemFor(const QString& name) const {
  if (name.isEmpty()) return QString();
  if (name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0))) {
    return QStringLiteral("“%1”不能用作文件名。").arg(name);
  }
  // The limit counts UTF-8 bytes, not characters: 85 Chinese characters of three bytes each make
  // 255 and pass, 86 make 258 and fail.
  const qsizetype bytes = name.toUtf8().size();
  if (bytes > 255) {
    return QString::fromStdString(
        fmt::format("名字太长（最多 {} 字节，当前 {} 字节）。", 255, bytes));
  }
  // Must come before the disk check: in a rename the item itself occupies its old name and would
  // be reported as a clash. On a volume that ignores case, changing "readme" to "README" finds
  // that same item, so it passes here too.
  if (original_) {
    if (name == *original_) return std::nullopt;
    // Another case of the same name is the same item only where the volume
    // ignores case.
    if (name.toLower() == original_->toLower() && caseInsensitiveVolume(directory_)) {
      return std::nullopt;
    }
  }
  if (occupied(directory_ + u'/' + name)) {
    return QStringLiteral("这里已经有名为“%1”的项目。").arg(name);
  }
  return std::nullopt;
}

void NameInputSheet::showProblem(const std::optional<QString>& text) {
  problem_->setText(text.value_or(QString()));
  problem_->setAccessibleName(problem_->text());
  problem_->setVisible(text && !text->isEmpty());
}

void NameInputSheet::validate() {
  const QString name = field_->text();
  const std::optional<QString> problem = problemFor(name);
  showProblem(problem);
  // problemFor accepts the unchanged original, so it is excluded here: confirming it would rename
  // nothing. The flag keeps typing during a commit from switching the button back on.
  confirmButton()->setEnabled(!problem && !(original_ && name == *original_) && !committing_);
}

void NameInputSheet::didPresent() {
  field_->setFocus();
  const QString name = field_->text();
  qsizetype length = name.size();
  if (selectsStem_) {
    // Leaves the extension out of the selection: "report.txt" has 10 characters and the suffix
    // "txt", so 10 - 3 - 1 = 6 selects "report". "archive.tar.gz" loses only ".gz", and ".bashrc"
    // is selected whole because its one dot is the leading one.
    const QString suffix = QFileInfo(name).suffix();
    const bool leadingDotOnly = name.startsWith(u'.') && name.count(u'.') == 1;
    if (!suffix.isEmpty() && !leadingDotOnly) length = name.size() - suffix.size() - 1;
  }
  field_->setSelection(0, static_cast<int>(std::max<qsizetype>(0, length)));
}

void NameInputSheet::confirm() {
  if (!confirmButton()->isEnabled() || !commit) {
    platform::beep();
    return;
  }
  committing_ = true;
  confirmButton()->setEnabled(false);
  // Dropping the QCoro task does not cancel it; the coroutine carries on after this function
  // returns.
  QCoro::Task<> running = runCommit(field_->text());
  (void)running;
}

QCoro::Task<> NameInputSheet::runCommit(QString name) {
  // The sheet may be destroyed while the commit is awaited, so after that point its members are
  // reached only through this guarded pointer.
  QPointer<NameInputSheet> self(this);
  QCoro::Task<std::optional<QString>> committing = commit(name);
  const std::optional<QString> problem = co_await committing;
  if (!self) co_return;
  self->committing_ = false;
  if (problem) {
    self->showProblem(problem);
    self->confirmButton()->setEnabled(true);
    platform::beep();
    co_return;
  }
  self->close(true);
}

TouchSheet::TouchSheet(int count, api::Side side, int matchable, QWidget* parent)
    : OperationSheet(false, 440, parent) {
  const QString sideText = QString::fromStdString(sideName(side));
  setTitle(count == 1 ? QStringLiteral("修改时间戳（%1）").arg(sideText)
                      : QStringLiteral("修改 %1 项的时间戳（%2）").arg(count).arg(sideText));
  setMessage(QStringLiteral("只改所选项目本身的修改时间，不改文件夹里的内容。"));
  setConfirmTitle(QStringLiteral("修改"));
  fixed_ = new QRadioButton(QStringLiteral("指定时间："));
  fixed_->setChecked(true);
  QString matchTitle =
      QStringLiteral("与另一侧（%1）一致").arg(QString::fromStdString(sideName(otherSide(side))));
  // With 5 items chosen and 3 matchable, the title adds that only 3 change; with 0 the choice is
  // also disabled.
  if (matchable < count) matchTitle += QStringLiteral("（只改两侧都有的 %1 项）").arg(matchable);
  match_ = new QRadioButton(matchTitle);
  match_->setEnabled(matchable > 0);
  fixed_->setAccessibleName(fixed_->text());
  match_->setAccessibleName(match_->text());
  picker_ = new QDateTimeEdit;
  picker_->setDisplayFormat(QStringLiteral("yyyy/M/d HH:mm:ss"));
  picker_->setAccessibleName(QStringLiteral("指定时间"));
  // Only times that signed 64-bit nanoseconds since 1970 can hold.
  picker_->setDateTimeRange(QDateTime::fromSecsSinceEpoch(-9'223'372'036LL + 1),
                            QDateTime::fromSecsSinceEpoch(9'223'372'036LL - 1));
  setPickerToNow();
  now_ = new QPushButton(QStringLiteral("现在"));
  now_->setAccessibleName(now_->text());
  now_->setAutoDefault(false);
  connect(now_, &QPushButton::clicked, this, [this] { setPickerToNow(); });
  // The picker serves the fixed time only, however the choice was made.
  connect(fixed_, &QRadioButton::toggled, this, [this](bool on) {
    picker_->setEnabled(on);
    now_->setEnabled(on);
  });
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(fixed_);
  row->addWidget(picker_, 1);
  row->addWidget(now_);
  addContent(row);
  addContent(match_);
  addButtonRow();
}

void TouchSheet::setPickerToNow() {
  // Whole seconds: the picker shows no fraction, so it holds none either.
  const qint64 seconds = QDateTime::currentSecsSinceEpoch();
  picker_->setDateTime(QDateTime::fromSecsSinceEpoch(seconds));
}

std::int64_t TouchSheet::chosenNanoseconds() const {
  // The second the picker shows, in integers: a fraction set in code is not
  // shown and so not used, and no floating point rounds the result.
  const qint64 milliseconds = picker_->dateTime().toMSecsSinceEpoch();
  // Rounds down, where plain division rounds towards zero: -1500 ms gives -1 with remainder -500,
  // so -2. The range set on the picker keeps the product on the next line within 64 bits.
  const qint64 seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
  return std::int64_t{seconds} * 1'000'000'000;
}

}  // namespace tarvel::folder::ops
