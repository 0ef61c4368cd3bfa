// The counts trv's report gives for a pair, for the tests that check the
// windows' counts against the command-line tool.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <regex>
#include <string>

#include "engine-interface/api/records.h"

namespace tarvel::text::testing {

// trv as the tests find it: $TARVEL_TRV, else the one built beside them;
// empty when there is none.
inline QString trvPath() {
#ifdef TARVEL_TRV_PATH
  return qEnvironmentVariable("TARVEL_TRV", QStringLiteral(TARVEL_TRV_PATH));
#else
  return qEnvironmentVariable("TARVEL_TRV");
#endif
}

struct TrvReport {
  // sections, important, changed, left only, right only, unimportant.
  std::array<std::string, 6> counts;
  int exitCode = 0;
};

// The counts of `trv --report [options] left right`; none, with a test
// failure, when trv does not finish or prints no counts.
inline std::optional<TrvReport> trvReport(const QString& trv, const std::string& left,
                                          const std::string& right,
                                          const QStringList& options = {}) {
  QProcess process;
  QStringList arguments{QStringLiteral("--report")};
  arguments << options << QString::fromStdString(left) << QString::fromStdString(right);
  process.start(trv, arguments);
  if (!process.waitForFinished(60000)) {
    ADD_FAILURE() << "trv did not finish";
    return std::nullopt;
  }
  const std::string report = process.readAllStandardOutput().toStdString();
  static const std::regex counts(
      "# sections=(\\d+) important=(\\d+) changed=(\\d+) left_only=(\\d+) right_only=(\\d+) "
      "unimportant=(\\d+)");
  std::smatch m;
  if (!std::regex_search(report, m, counts)) {
    ADD_FAILURE() << "no counts in trv's report:\n" << report;
    return std::nullopt;
  }
  TrvReport found;
  for (std::size_t i = 0; i < found.counts.size(); ++i) {
    found.counts[i] = m[static_cast<int>(i) + 1].str();
  }
  found.exitCode = process.exitCode();
  return found;
}

// The window's counts are trv's.
inline void expectTrvCounts(const std::array<std::string, 6>& counts, const api::DiffStats& stats) {
  EXPECT_EQ(std::stoul(counts[0]), stats.sections);
  EXPECT_EQ(std::stoul(counts[1]), stats.importantSections);
  EXPECT_EQ(std::stoul(counts[2]), stats.changedRows);
  EXPECT_EQ(std::stoul(counts[3]), stats.leftOnlyRows);
  EXPECT_EQ(std::stoul(counts[4]), stats.rightOnlyRows);
  EXPECT_EQ(std::stoul(counts[5]), stats.unimportantRows);
}

}  // namespace tarvel::text::testing
