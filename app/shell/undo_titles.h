// The Edit menu's titles for undo and redo: the verb, followed by the name
// of the step it would undo or redo when that step has one
// ("撤销 复制到右侧"); the bare verb otherwise.
#pragma once

#include <QString>
#include <string>

namespace tarvel::shell {

inline QString undoStepTitle(const char* verb, const std::string& name) {
  QString title = QString::fromUtf8(verb);
  if (!name.empty()) title += QLatin1Char(' ') + QString::fromStdString(name);
  return title;
}

inline QString undoMenuTitle(const std::string& stepName) {
  return undoStepTitle("撤销", stepName);
}
inline QString redoMenuTitle(const std::string& stepName) {
  return undoStepTitle("重做", stepName);
}

}  // namespace tarvel::shell
