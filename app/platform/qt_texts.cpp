#include "app/platform/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tarvel::platform {

namespace {

// The texts of Qt's file panel that its Chinese catalogue lacks: the kind
// its file model gives folders and other entries that are not files.
class MissingQtTexts final : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    (void)disambiguation;
    (void)n;
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0 || sourceText == nullptr) return {};
    if (qstrcmp(sourceText, "Folder") == 0) return QStringLiteral("文件夹");
    if (qstrcmp(sourceText, "Drive") == 0) return QStringLiteral("驱动器");
    if (qstrcmp(sourceText, "Unknown") == 0) return QStringLiteral("未知");
    return {};
  }
  bool isEmpty() const override { return false; }
};

// An environment variable put back as it was (set or not) when the scope
// ends.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const QByteArray& value)
      : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedVariable() {
    if (wasSet_)
      qputenv(name_, saved_);
    else
      qunsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool wasSet_;
  QByteArray saved_;
};

}  // namespace

void useChineseFormats() {
  {
    // Qt reads the system locale once, from LC_ALL (and LANGUAGE, which
    // may override it), at its first use.
    const ScopedVariable all("LC_ALL", "zh_CN.UTF-8");
    const ScopedVariable language("LANGUAGE", "zh_CN");
    (void)QLocale::system().name();
  }
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

bool installQtChineseTexts(QCoreApplication* app) {
  // Asked after Qt's own catalogue, which is installed later.
  QCoreApplication::installTranslator(new MissingQtTexts(app));
  auto* translator = new QTranslator(app);
  // "qt" is the catalogue that pulls in qtbase's.
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                        QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace tarvel::platform
