// Names typed or pasted into the open and save panels are taken as they
// stand: a double quote inside a name is part of it, only a text that
// begins with one (and names no file as it stands) lists names, a name that
// names nothing is refused with its name, and a new name holding a line
// break (which the field shows as a space) is refused with its escaped
// form. What a save through a symbolic link writes over is the file the
// link leads to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "app/platform/file_names.h"
#include "app/platform/open_panel.h"
#include "app/platform/panel_paths.h"
#include "app/platform/save_panel.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

class PanelNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    for (const char* name : {"q/b.txt", "q/a\"b.txt", "q/c.txt", "q/\"c.txt\"", "q/zz.txt",
                             "q/x\ny.txt", "other/stranger.txt"}) {
      QDir().mkpath(QFileInfo(at(name)).path());
      QFile file(at(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(name) + "\n");
    }
    ASSERT_EQ(::symlink("../other/stranger.txt", pathBytes(at("q/lnk.txt")).constData()), 0);
    ASSERT_EQ(::symlink("../other/none.txt", pathBytes(at("q/dead.txt")).constData()), 0);
  }
  QString at(const QString& relative) const { return root.path() + u'/' + relative; }

  // The panel's alert, once it shows; null when none does.
  static QMessageBox* alertOn(QWidget* panel) {
    QMessageBox* shown = nullptr;
    testing::spinUntil(
        [&] {
          for (QMessageBox* box : panel->findChildren<QMessageBox*>())
            if (box->isVisible()) shown = box;
          return shown != nullptr;
        },
        10000);
    return shown;
  }

  // Puts `text` into the panel's field as a paste does, and presses Return.
  static void enter(FilePanel& panel, const QString& text) {
    auto* field = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // Where a user's keys go: the panel in front, its field focused (the
    // panel writes its list's selection into a field without the focus).
    QApplication::setActiveWindow(&panel);
    field->setFocus();
    ASSERT_TRUE(testing::spinUntil([&] { return field->hasFocus(); }, 10000));
    field->selectAll();
    field->insert(text);
    ASSERT_EQ(field->text(), text);
    QTest::keyClick(field, Qt::Key_Return);
    testing::drainEvents();
  }

  QTemporaryDir root;
};

TEST_F(PanelNames, AnOpenPanelOpensWhatTheFieldNamesOrSaysWhatItCannotFind) {
  struct Case {
    const char* what;
    QString typed;             // in the panel's folder, q
    QStringList opened;        // relative to the root; empty: refused
    QString refusal = {};      // the alert's text; "%R" stands for the root
  };
  const QString r = root.path();
  const std::vector<Case> cases{
      {"a name holding a double quote", "a\"b.txt", {"q/a\"b.txt"}},
      {"the same, its whole path", at("q/a\"b.txt"), {"q/a\"b.txt"}},
      {"a name that begins with a double quote, as it stands", "\"c.txt\"", {"q/\"c.txt\""}},
      {"a list of names", "\"b.txt\" \"zz.txt\"", {"q/b.txt", "q/zz.txt"}},
      {"a list of one name", "\"zz.txt\"", {"q/zz.txt"}},
      {"a link: the name typed", "lnk.txt", {"q/lnk.txt"}},
      {"a name holding a line break", "x\ny.txt", {"q/x\ny.txt"}},
      {"a missing name holding a double quote, a namesake of its end there", "a\"zz.txt", {},
       "找不到“%R/q/a\"zz.txt”。"},
      {"a missing name in a list", "\"b.txt\" \"nope.txt\"", {}, "找不到“%R/q/nope.txt”。"},
      {"a missing name", "nope.txt", {}, "找不到“%R/q/nope.txt”。"},
      {"a dangling link", "dead.txt", {}, "找不到“%R/q/dead.txt”。"},
      {"a missing name holding a line break", "x\nzz.txt", {}, "找不到“%R/q/x\\nzz.txt”。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenPanel panel;
    panel.setFileMode(QFileDialog::ExistingFiles);
    panel.showFolder(at("q"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    enter(panel, c.typed);
    if (!c.opened.isEmpty()) {
      EXPECT_FALSE(panel.isVisible());
      EXPECT_EQ(panel.result(), QDialog::Accepted);
      QStringList expected;
      for (const QString& name : c.opened) expected << at(name);
      EXPECT_EQ(panel.chosenPaths().join(u'|').toStdString(), expected.join(u'|').toStdString());
      continue;
    }
    QMessageBox* alert = alertOn(&panel);
    ASSERT_NE(alert, nullptr) << "nothing was said";
    QString refusal = c.refusal;
    refusal.replace(QStringLiteral("%R"), r);
    EXPECT_EQ(alert->text().toStdString(), refusal.toStdString());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_NE(panel.result(), QDialog::Accepted);
    alert->button(QMessageBox::Ok)->click();
    testing::drainEvents();
    // The panel is still there for another name.
    enter(panel, QStringLiteral("zz.txt"));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.chosenPaths(), QStringList{at("q/zz.txt")});
  }
}

TEST_F(PanelNames, ASavePanelWritesTheNameAsItStandsAndNoNewNameItCannotShow) {
  struct Case {
    const char* what;
    QString typed;
    QString chosen;          // relative to the root; empty: refused
    QString refusal = {};
  };
  const std::vector<Case> cases{
      {"a name holding a double quote", "n\"ew.txt", "q/n\"ew.txt"},
      {"a name that begins with a double quote", "\"new.txt\"", "q/\"new.txt\""},
      {"a file with a line break already there (the window asks)", "x\ny.txt", "q/x\ny.txt"},
      {"a link (the window asks)", "lnk.txt", "q/lnk.txt"},
      {"a new name holding a line break", "a\nb.txt", {},
       "“a\\nb.txt”中有控制字符（例如换行），不能用作文件名。"},
      {"a new name holding a tab", "a\tb.txt", {},
       "“a\\tb.txt”中有控制字符（例如换行），不能用作文件名。"},
      {"a new name holding a line separator", QStringLiteral("a\u2028b.txt"), {},
       "“a<U+2028>b.txt”中有控制字符（例如换行），不能用作文件名。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavePanel panel(nullptr, QStringLiteral("保存"), QStringLiteral("保存"));
    panel.propose(at("q"), QStringLiteral("b.txt"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    enter(panel, c.typed);
    if (!c.chosen.isEmpty()) {
      EXPECT_FALSE(panel.isVisible());
      EXPECT_EQ(pathBytes(panel.chosenPath()).toStdString(),
                pathBytes(at(c.chosen)).toStdString());
      continue;
    }
    QMessageBox* alert = alertOn(&panel);
    ASSERT_NE(alert, nullptr) << "nothing was said";
    EXPECT_EQ(alert->text().toStdString(), c.refusal.toStdString());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.chosenPath(), QString());
    alert->button(QMessageBox::Ok)->click();
    testing::drainEvents();
    EXPECT_FALSE(QFile::exists(at("q/" + c.typed)));
  }
}

TEST_F(PanelNames, ASaveThroughALinkWritesOverTheFileItLeadsTo) {
  using Kind = WriteTarget::Kind;
  struct Case {
    const char* what;
    QString path;
    Kind kind;
    QString file;
  };
  const std::vector<Case> cases{
      {"a free name", at("q/new.txt"), Kind::free, at("q/new.txt")},
      {"a file", at("q/b.txt"), Kind::file, at("q/b.txt")},
      {"a link to a file", at("q/lnk.txt"), Kind::link, at("other/stranger.txt")},
      {"a link to nothing", at("q/dead.txt"), Kind::danglingLink, at("other/none.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteTarget target = writeTarget(c.path);
    EXPECT_EQ(target.kind, c.kind);
    // The file a link leads to comes out canonical, as the writer finds it.
    const QString expected =
        c.kind == Kind::link ? QFileInfo(c.file).canonicalFilePath() : c.file;
    EXPECT_EQ(target.file.toStdString(), expected.toStdString());
  }
}

}  // namespace
}  // namespace tarvel::platform
