#include "app/views/editor_metrics.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <memory>

#include "app/models/settings/editor_settings.h"
#include "app/models/settings/settings_store.h"
#include "app/platform/settings.h"

namespace tarvel::views {
namespace {

using models::EditorTextSettings;

TEST(EditorMetrics, LineGeometryFormulas) {
  struct Case {
    double ascent, descent, leading;
    LineGeometry expected;
  } cases[] = {
      {10.5, 2.5, 0, {16, 12}},    // 13 + 3 exactly; the box centred on a whole pixel
      {10, 3, 0, {16, 11}},        // 11.5 rounds down
      {11.2, 2.9, 0.4, {18, 13}},  // 17.5 rounds up; 11.2 + 1.95 rounds down
      {12, 4, 1, {20, 14}},        // leading widens the line, not the box offset
      {0, 0, 0, {3, 1}},          {9.01, 2, 0, {15, 11}},  // 14.01 still rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ascent << "/" << c.descent << "/" << c.leading);
    const LineGeometry g = lineGeometry(c.ascent, c.descent, c.leading);
    EXPECT_EQ(g.lineHeight, c.expected.lineHeight);
    EXPECT_EQ(g.baseline, c.expected.baseline);
  }
}

// Any installed family other than the system's fixed font, so that honouring
// a name can be told apart from falling back.
QString someInstalledFamily() {
  const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  for (const QString& family : QFontDatabase::families()) {
    if (family != fixed && !QFontDatabase::isPrivateFamily(family)) return family;
  }
  return {};
}

TEST(EditorMetrics, NamedFontMeasuredByItsMetrics) {
  const QString family = someInstalledFamily();
  if (family.isEmpty()) GTEST_SKIP() << "only one font family installed";
  const EditorMetrics m = EditorMetrics::make(family.toStdString(), 15, 4);
  EXPECT_EQ(m.font.family(), family);
  EXPECT_EQ(m.font.pixelSize(), 15);

  QFont font(family);
  font.setPixelSize(15);
  const QFontMetricsF fm(font);
  const LineGeometry g = lineGeometry(fm.ascent(), fm.descent(), fm.leading());
  EXPECT_EQ(m.lineHeight, g.lineHeight);
  EXPECT_EQ(m.baseline, g.baseline);
  EXPECT_EQ(m.charWidth, fm.horizontalAdvance(QStringLiteral("0")));
  EXPECT_GT(m.charWidth, 0);
  EXPECT_GE(m.lineHeight, fm.ascent() + fm.descent() + 3);
  EXPECT_EQ(m.tabWidth, 4);
}

TEST(EditorMetrics, UnknownOrNoNameGivesTheFixedFontAtTheSize) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const EditorMetrics unknown = EditorMetrics::make("No Such Font Family 7f3a", 14, 2);
  const EditorMetrics none = EditorMetrics::make(std::nullopt, 14, 2);
  for (const EditorMetrics* m : {&unknown, &none}) {
    EXPECT_EQ(m->font.family(), fixed.family());
    EXPECT_EQ(m->font.pixelSize(), 14);
    EXPECT_EQ(m->font.weight(), QFont::Normal);
    EXPECT_FALSE(m->font.italic());
    EXPECT_EQ(m->tabWidth, 2);
  }
  EXPECT_EQ(unknown, none);
  // A different size is a different metric.
  EXPECT_NE(EditorMetrics::make(std::nullopt, 13, 2), none);
}

TEST(EditorMetrics, SameInputsEqualAndTabWidthAloneDiffers) {
  const EditorMetrics four = EditorMetrics::make(std::nullopt, 12, 4);
  EXPECT_EQ(EditorMetrics::make(std::nullopt, 12, 4), four);
  const EditorMetrics eight = EditorMetrics::make(std::nullopt, 12, 8);
  EXPECT_NE(eight, four);
  EXPECT_EQ(eight.font, four.font);
  EXPECT_EQ(eight.lineHeight, four.lineHeight);
  EXPECT_EQ(eight.baseline, four.baseline);
  EXPECT_EQ(eight.charWidth, four.charWidth);
  EXPECT_EQ(eight.tabWidth, 8);
}

// The shared value is built once per process, so one test walks its life.
TEST(EditorMetrics, CurrentBuiltFromStoredSettingsThenReplaced) {
  auto stored = std::make_unique<models::MemorySettingsStore>();
  EditorTextSettings::make(std::nullopt, 17, 8).save(*stored);
  platform::installSettingsStore(std::move(stored));
  const EditorMetrics& first = EditorMetrics::current();
  EXPECT_EQ(first, EditorMetrics::make(std::nullopt, 17, 8));

  // Later stores are not read again: the value changes only by replacement.
  models::MemorySettingsStore other;
  EXPECT_EQ(&EditorMetrics::current(other), &first);
  EXPECT_EQ(EditorMetrics::current(other), EditorMetrics::make(std::nullopt, 17, 8));

  const EditorMetrics replacement = EditorMetrics::make(std::nullopt, 10, 2);
  EditorMetrics::replaceCurrent(replacement);
  EXPECT_EQ(EditorMetrics::current(), replacement);
  EXPECT_EQ(&EditorMetrics::current(), &first);  // replaced in place, references stay valid
}

}  // namespace
}  // namespace tarvel::views
