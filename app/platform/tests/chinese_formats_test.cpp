// Under a session locale that is not Chinese, Qt's own file panel still
// speaks the interface's Chinese: the kinds of files and folders, sizes and
// dates. The program starts as the application does (formats chosen before
// the application object, Qt's texts loaded after it), in an English
// session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/qt_texts.h"

namespace tarvel::platform {
namespace {

// What the environment said before the program changed anything.
QByteArray gStartingLocale;
QByteArray gStartingLanguage;

TEST(ChineseFormats, TheFilePanelNamesKindsSizesAndDatesInChinese) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
  QFile notes(dir.filePath(QStringLiteral("notes.md")));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write(QByteArray(500, 'a'));
  notes.close();
  QFile big(dir.filePath(QStringLiteral("big.txt")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(QByteArray(5000, 'a'));
  big.close();

  QFileDialog panel(nullptr, QString(), dir.path());
  panel.setOption(QFileDialog::DontUseNativeDialog);
  auto* model = panel.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  const QModelIndex root = model->index(dir.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) == 3; }));
  auto cell = [&](const QString& name, int column) {
    return model->index(dir.filePath(name), column).data().toString();
  };
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  EXPECT_EQ(cell(QStringLiteral("sub"), 2), QStringLiteral("文件夹"));
  EXPECT_EQ(cell(QStringLiteral("notes.md"), 2), QStringLiteral("Markdown 文档"));
  EXPECT_EQ(cell(QStringLiteral("notes.md"), 1), QStringLiteral("500 字节"));
  EXPECT_EQ(cell(QStringLiteral("big.txt"), 1), chinese.formattedDataSize(5000));
  const QDateTime modified = model->lastModified(model->index(dir.filePath("notes.md")));
  EXPECT_EQ(cell(QStringLiteral("notes.md"), 3), chinese.toString(modified, QLocale::ShortFormat));
  EXPECT_NE(cell(QStringLiteral("notes.md"), 3),
            QLocale(QLocale::English, QLocale::UnitedStates).toString(modified, QLocale::ShortFormat));

  // Programs started from the application get the session's locale.
  EXPECT_EQ(qgetenv("LC_ALL"), gStartingLocale);
  EXPECT_EQ(qgetenv("LANGUAGE"), gStartingLanguage);
}

}  // namespace
}  // namespace tarvel::platform

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // An English session, also when run by hand.
  if (qEnvironmentVariableIsEmpty("LC_ALL")) qputenv("LC_ALL", "en_US.UTF-8");
  tarvel::platform::gStartingLocale = qgetenv("LC_ALL");
  tarvel::platform::gStartingLanguage = qgetenv("LANGUAGE");
  tarvel::platform::useChineseFormats();
  QApplication app(argc, argv);
  tarvel::platform::installQtChineseTexts(&app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
