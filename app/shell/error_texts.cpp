#include "app/shell/error_texts.h"

#include <QLabel>
#include <QMessageBox>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/models/folder/folder_display.h"
#include "app/platform/alert_width.h"
#include "app/platform/file_names.h"
#include "engine/error.h"

namespace tarvel::shell {
namespace {

using api::EngineError;

// The last component of a path, as file managers name an item: trailing
// slashes do not count, the root is "/", an empty path gives "".
std::string fileName(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Byte counts are in the folder window's size column style, so a size reads
// the same in an alert as in the list it came from; a size and the limit it
// is over that would read alike are both written out in bytes. The helper shows values
// above the largest signed 64-bit number as that number. The number and its
// unit are joined by a no-break space, so a wrapped message keeps them
// together.
std::string unbroken(std::string text) {
  for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at))
    text.replace(at, 1, "\u00A0");
  return text;
}

// Splits at every line break of Unicode's line-boundary rules (LF, CR, CR LF,
// VT, FF, NEL, LS, PS) and drops the empty pieces. Works on UTF-8 bytes: the
// multi-byte breaks cannot occur inside another character's encoding.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  auto cut = [&](std::size_t breakLength) {
    if (i > start) lines.push_back(text.substr(start, i - start));
    i += breakLength;
    start = i;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      cut(1);
    } else if (rest.starts_with("\xC2\x85")) {
      cut(2);
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      cut(3);
    } else {
      ++i;
    }
  }
  if (i > start) lines.push_back(text.substr(start, i - start));
  return lines;
}

// The regular-expression engine's own words: its last line, without the
// "error: " it may begin with.
std::string regexHint(const std::string& message) {
  const std::vector<std::string_view> lines = nonEmptyLines(message);
  std::string_view hint = lines.empty() ? std::string_view(message) : lines.back();
  if (hint.starts_with("error: ")) hint.remove_prefix(7);
  return std::string(hint);
}

// A name or pattern in a message: its bidirectional controls shown and its
// direction isolated, so it cannot reorder the message around it.
std::string quoted(std::string_view text) { return "“" + platform::shownNameUtf8(text) + "”"; }

}  // namespace

std::string userMessage(const EngineError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, EngineError::Io>) {
          const std::string name = quoted(fileName(e.path));
          if (e.notFound) return "找不到" + name + "。";
          if (e.permissionDenied) return "没有访问" + name + "的权限，或者它是只读文件。";
          if (e.message == tarvel_core::kReportOverwritesInput) {
            return name + "是对比中的文件，报告不能替换它。";
          }
          return "读写" + name + "时出错：" + e.message;
        } else if constexpr (std::is_same_v<Case, EngineError::TooLarge>) {
          const auto [size, limit] = models::FolderFormatting::distinctSizes(e.size, e.limit);
          return "文件太大（" + unbroken(size) + "），超过了 " + unbroken(limit) + " 的上限。";
        } else if constexpr (std::is_same_v<Case, EngineError::UnknownEncoding>) {
          return "不支持编码" + quoted(e.name) + "。";
        } else if constexpr (std::is_same_v<Case, EngineError::Unmappable>) {
          return "文本中有无法用 " + e.encoding + " 表示的字符。";
        } else if constexpr (std::is_same_v<Case, EngineError::InvalidRegex>) {
          return "正则表达式" + quoted(e.pattern) + "无效。";
        } else if constexpr (std::is_same_v<Case, EngineError::Mismatch>) {
          return "内部错误：行数与换行符数量不一致（" + std::to_string(e.lines) + " / " +
                 std::to_string(e.eols) + "）。";
        } else if constexpr (std::is_same_v<Case, EngineError::InvalidArgument>) {
          return "内部错误：" + e.message;
        } else if constexpr (std::is_same_v<Case, EngineError::ModifiedOnDisk>) {
          return quoted(fileName(e.path)) + "已在磁盘上被其他程序修改。";
        } else if constexpr (std::is_same_v<Case, EngineError::InvalidPattern>) {
          return "过滤规则" + quoted(e.pattern) + "无效。";
        } else if constexpr (std::is_same_v<Case, EngineError::NotADirectory>) {
          return quoted(fileName(e.path)) + "不是文件夹。";
        } else if constexpr (std::is_same_v<Case, EngineError::NotText>) {
          return quoted(fileName(e.path)) + "不是文本文件，不能按表格对比。";
        } else if constexpr (std::is_same_v<Case, EngineError::NotImage>) {
          if (e.damaged) return quoted(fileName(e.path)) + "已损坏（图片数据不完整或有误）。";
          return quoted(fileName(e.path)) + "不是能识别的图片。";
        } else if constexpr (std::is_same_v<Case, EngineError::InvalidName>) {
          return quoted(e.name) + "不能用作文件名。";
        } else if constexpr (std::is_same_v<Case, EngineError::UnknownPlan>) {
          return "这份操作计划已失效，请重新生成。";
        } else if constexpr (std::is_same_v<Case, EngineError::NotScanned>) {
          return "文件夹尚未扫描。";
        } else if constexpr (std::is_same_v<Case, EngineError::Cancelled>) {
          return "操作已取消。";
        } else {
          static_assert(std::is_same_v<Case, EngineError::OutOfMemory>);
          if (e.size == 0) {
            return "内存不足，无法完成（上限为 " +
                   unbroken(models::FolderFormatting::size(e.limit)) + "）。";
          }
          const auto [size, limit] = models::FolderFormatting::distinctSizes(e.size, e.limit);
          return "对比需要的内存太多（" + unbroken(size) + "），超过了 " + unbroken(limit) +
                 " 的上限。";
        }
      },
      error.value);
}

std::optional<std::string> recoveryHint(const EngineError& error) {
  if (const auto* io = error.get_if<EngineError::Io>()) {
    if (io->notFound) return "文件可能已被移动、重命名或删除。";
    if (io->permissionDenied) return "可以用“另存为…”保存到其他位置。";
    if (io->message == tarvel_core::kReportOverwritesInput) return "请为报告另选名称或位置。";
    return std::nullopt;
  }
  if (error.get_if<EngineError::UnknownEncoding>()) {
    return "请从“以其他编码重新打开”菜单中选择一种编码。";
  }
  if (error.get_if<EngineError::Unmappable>()) return "请用“另存为…”选择 UTF-8 等其他编码保存。";
  if (const auto* regex = error.get_if<EngineError::InvalidRegex>()) {
    return regexHint(regex->message);
  }
  if (error.get_if<EngineError::OutOfMemory>()) {
    return "可以关闭其他对比窗口后重试，或对比较小的文件。";
  }
  if (error.get_if<EngineError::ModifiedOnDisk>()) {
    return "可以先重新载入查看磁盘上的版本，或用“另存为…”保存到其他位置。";
  }
  return std::nullopt;
}

ErrorValue::ErrorValue(const client::CallError& error)
    : value_(error.engineError() != nullptr
                 ? decltype(value_)(*error.engineError())
                 : decltype(value_)(QString::fromStdString(error.errorDescription()))) {}

QString ErrorValue::informativeText() const {
  const EngineError* engine = engineError();
  if (engine == nullptr) return std::get<QString>(value_);
  std::string text = userMessage(*engine);
  if (const std::optional<std::string> hint = recoveryHint(*engine)) text += "\n" + *hint;
  return QString::fromStdString(text);
}

QMessageBox* errorAlert(const ErrorValue& error, const QString& title, QWidget* parent) {
  auto* alert = new QMessageBox(parent);
  alert->setIcon(QMessageBox::Warning);
  // Messages carry file names, which must never be read as markup.
  alert->setTextFormat(Qt::PlainText);
  alert->setText(title);
  alert->setInformativeText(error.informativeText());
  if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  alert->setStandardButtons(QMessageBox::Ok);
  // Some are opened without the sheet queue, which would fit them.
  platform::fitAlertWidth(alert);
  return alert;
}

}  // namespace tarvel::shell
