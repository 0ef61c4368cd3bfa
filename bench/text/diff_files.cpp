// Compares two files the way a text comparison window does: loads both sides
// (in parallel), runs the two-way line comparison with inline spans, and
// prints the counters and the time of each phase. Used to time the whole
// comparison end to end and to check results on real files.
//
//   diff_files [--check] [--no-inline] [--repeat N] [--ignore-case]
//              [--ignore-ws MODE] [--ignore-blank] [--threads N] LEFT RIGHT
//
// --check compares line endings too, runs every invariant of the result and
// rebuilds the right file from the rows applied left to right (same blocks
// from the left lines and endings): it must equal the right file line for
// line and ending for ending, and, for a UTF-8 file without a byte-order
// mark, byte for byte.
// Exit status: 0 when equal, 1 when different, 2 on a usage or load error,
// 3 when a check failed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include <fmt/core.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_invoke.h>

#include "engine/text/diff.h"
#include "engine/text/file.h"
#include "engine/text/tests/diff_invariants.h"

namespace text = tarvel_core::text;
namespace diff = tarvel_core::text::diff;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int usage() {
  std::fputs(
      "usage: diff_files [--check] [--no-inline] [--repeat N] [--ignore-case]\n"
      "                  [--ignore-ws MODE] [--ignore-blank] [--threads N] LEFT RIGHT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  bool with_inline = true;
  int repeat = 1;
  int threads = 0;
  text::TextRules rules;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (a == "--no-inline") {
      with_inline = false;
    } else if (a == "--ignore-case") {
      rules.ignoreCase = true;
    } else if (a == "--ignore-blank") {
      rules.ignoreBlankLines = true;
    } else if (a == "--ignore-ws" && i + 1 < argc) {
      const auto ws = text::whitespace_from_index(static_cast<std::uint32_t>(std::atoi(argv[++i])));
      if (!ws) return usage();
      rules.whitespace = *ws;
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      paths.emplace_back(a);
    }
  }
  if (paths.size() != 2) return usage();
  if (check) rules.compareEol = true;

  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);

  const auto start = Clock::now();
  tarvel_core::Result<text::file::TextFile> left;
  tarvel_core::Result<text::file::TextFile> right;
  tbb::parallel_invoke([&] { left = text::file::load_text(paths[0]); },
                       [&] { right = text::file::load_text(paths[1]); });
  for (const auto* side : {&left, &right}) {
    if (!*side) {
      std::fprintf(stderr, "diff_files: %s\n", side->error().to_string().c_str());
      return 2;
    }
  }
  const double load_ms = ms_since(start);

  double best_ms = 0;
  tarvel_core::Result<diff::DiffOutput> out;
  for (int r = 0; r < repeat; ++r) {
    const auto t = Clock::now();
    out = diff::diff_impl(left->lines, right->lines,
                          diff::EolArrays{left->eols, right->eols}, nullptr, nullptr, rules,
                          with_inline);
    const double ms = ms_since(t);
    if (r == 0 || ms < best_ms) best_ms = ms;
  }
  const double total_ms = ms_since(start);
  if (!out) {
    std::fprintf(stderr, "diff_files: %s\n", out.error().to_string().c_str());
    return 2;
  }

  // A digest of the whole result (FNV-1a over every field), so runs with
  // different thread counts can be compared.
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  const auto mix = [&digest](std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
      digest ^= (v >> (8 * k)) & 0xFF;
      digest *= 0x100000001b3ULL;
    }
  };
  std::size_t spans = 0;
  for (const diff::DiffBlock& b : out->blocks) {
    mix(static_cast<std::uint64_t>(b.kind));
    mix(b.leftStart), mix(b.leftLen), mix(b.rightStart), mix(b.rightLen), mix(b.important);
    for (const diff::RowPair& row : b.rows) {
      spans += row.leftSpans.size() + row.rightSpans.size();
      mix(row.left ? *row.left + 1ULL : 0), mix(row.right ? *row.right + 1ULL : 0);
      for (const auto* list : {&row.leftSpans, &row.rightSpans}) {
        mix(list->size());
        for (const diff::Span& sp : *list) mix(sp.start), mix(sp.len), mix(sp.important);
      }
    }
  }
  const diff::DiffStats& s = out->stats;
  fmt::print(stderr,
             "lines {} {} blocks {} sections {} changed {} leftOnly {} rightOnly {} spans {}\n"
             "load {:.1f} ms diff {:.1f} ms total {:.1f} ms peak {} MiB digest {:016x}\n",
             left->lines.size(), right->lines.size(), out->blocks.size(), s.sections,
             s.changedRows, s.leftOnlyRows, s.rightOnlyRows, spans, load_ms, best_ms, total_ms,
             peak_rss_kib() / 1024, digest);

  if (check) {
    std::vector<std::string_view> lv(left->lines.begin(), left->lines.end());
    std::vector<std::string_view> rv(right->lines.begin(), right->lines.end());
    const auto normalizer = text::Normalizer::create(rules);
    diff::testing::CheckInput in{lv, rv, &*normalizer};
    in.with_inline = with_inline;
    in.eols = diff::EolArrays{left->eols, right->eols};
    const std::string broken = diff::testing::check_invariants(*out, in);
    if (!broken.empty()) {
      std::fprintf(stderr, "CHECK FAILED: %s\n", broken.c_str());
      return 3;
    }
    // Rebuild the right file, endings included: same blocks take the left
    // lines and endings, so they must be identical in both.
    std::string rebuilt;
    const auto add = [&](std::string_view line, text::Eol eol) {
      rebuilt.append(line);
      rebuilt.append(eol == text::Eol::Lf ? "\n" : eol == text::Eol::CrLf ? "\r\n" : eol == text::Eol::Cr ? "\r" : "");
    };
    for (const diff::DiffBlock& b : out->blocks) {
      if (b.kind == diff::BlockKind::same) {
        for (std::uint32_t t = 0; t < b.leftLen; ++t) add(lv[b.leftStart + t], left->eols[b.leftStart + t]);
      } else if (b.kind == diff::BlockKind::changed) {
        for (const diff::RowPair& row : b.rows) {
          if (row.right) add(rv[*row.right], right->eols[*row.right]);
        }
      } else if (b.kind != diff::BlockKind::leftOnly) {
        for (std::uint32_t t = 0; t < b.rightLen; ++t) add(rv[b.rightStart + t], right->eols[b.rightStart + t]);
      }
    }
    std::string expected;
    for (std::size_t i = 0; i < rv.size(); ++i) {
      const text::Eol eol = right->eols[i];
      expected.append(rv[i]);
      expected.append(eol == text::Eol::Lf ? "\n" : eol == text::Eol::CrLf ? "\r\n" : eol == text::Eol::Cr ? "\r" : "");
    }
    if (rebuilt != expected) {
      std::fputs("CHECK FAILED: the rebuilt right side differs\n", stderr);
      return 3;
    }
    if (right->encoding == text::encoding::Encoding::Utf8 && !right->hasBom && !right->lossy) {
      const auto bytes = text::file::read_capped(paths[1]);
      if (!bytes || bytes->bytes != rebuilt) {
        std::fputs("CHECK FAILED: the rebuilt right side differs from the file's bytes\n", stderr);
        return 3;
      }
      std::fputs("bytes ok\n", stderr);
    }
    std::fputs("check ok\n", stderr);
  }
  return out->blocks.size() == 1 && out->blocks[0].kind == diff::BlockKind::same ? 0
         : out->blocks.empty()                                                  ? 0
                                                                                : 1;
}
