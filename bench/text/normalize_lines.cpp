// Cost of one line key under each kind of rule: the normaliser runs once per
// line of both sides of every comparison, so this is per-line overhead.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/text/rules.h"

namespace {

using tarvel_core::text::ByteRange;
using tarvel_core::text::KeyBuffer;
using tarvel_core::text::Normalizer;
using tarvel_core::text::TextRules;
using tarvel_core::text::Whitespace;

// Each line has a four-space indent and a double space before the closing brace, so every
// whitespace mode meets runs it may treat differently, and a "//" for the masked runs to find.
std::vector<std::string> code_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 4096; ++i) {
    lines.push_back("    if (Value_" + std::to_string(i) +
                    " != nullptr) { return Compute(x, y);  } // comment " + std::to_string(i));
  }
  return lines;
}

// These letters take two bytes each in UTF-8 and include capitals outside ASCII, so lowering case
// here can't be done by ASCII rules alone.
std::vector<std::string> cyrillic_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 4096; ++i) {
    lines.push_back("    Привет Мир, это ТЕСТ " + std::to_string(i) + " строки текста");
  }
  return lines;
}

void run(benchmark::State& state, const TextRules& rules, const std::vector<std::string>& lines,
         bool comment_masks) {
  // Built once before the timed loop, so the cost of preparing the rules and their patterns stays
  // out of the per-line figure.
  const Normalizer normalizer = *Normalizer::create(rules);
  std::vector<ByteRange> masks;
  KeyBuffer buffer;
  std::size_t total = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      // The mask vector and the key buffer live across all lines; clearing keeps the vector's
      // capacity, so a line normally adds no allocation of its own here.
      masks.clear();
      if (comment_masks) {
        const auto at = line.find("//");
        // The second number, 2^30, is far beyond the length of any line built here, so the range
        // isn't trimmed to the line before it is handed over.
        if (at != std::string::npos) masks.push_back({static_cast<std::uint32_t>(at), 1u << 30});
      }
      // Adding up the key sizes gives the results a use; together with DoNotOptimize below it
      // stops the compiler from dropping the calls.
      total += normalizer.normalize_masked(line, masks, buffer).size();
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}

TextRules rules(Whitespace mode, bool lower, std::vector<std::string> patterns = {}) {
  TextRules r;
  r.whitespace = mode;
  r.ignoreCase = lower;
  r.unimportantRegexes = std::move(patterns);
  return r;
}

// The lines are built on the first call and then shared by the benchmarks that use them, before
// their timed loops start.
const std::vector<std::string>& code() {
  static const std::vector<std::string> lines = code_lines();
  return lines;
}

const std::vector<std::string>& cyrillic() {
  static const std::vector<std::string> lines = cyrillic_lines();
  return lines;
}

void BM_Exact(benchmark::State& s) { run(s, rules(Whitespace::exact, false), code(), false); }
void BM_LeadingTrailing(benchmark::State& s) {
  run(s, rules(Whitespace::ignoreLeadingTrailing, false), code(), false);
}
void BM_Amount(benchmark::State& s) {
  run(s, rules(Whitespace::ignoreAmount, false), code(), false);
}
void BM_All(benchmark::State& s) { run(s, rules(Whitespace::ignoreAll, false), code(), false); }
void BM_AmountCase(benchmark::State& s) {
  run(s, rules(Whitespace::ignoreAmount, true), code(), false);
}
void BM_AmountCaseCyrillic(benchmark::State& s) {
  run(s, rules(Whitespace::ignoreAmount, true), cyrillic(), false);
}
void BM_CommentMasks(benchmark::State& s) { run(s, rules(Whitespace::exact, false), code(), true); }
void BM_OnePattern(benchmark::State& s) {
  run(s, rules(Whitespace::exact, false, {"//.*"}), code(), false);
}
// Combines masks with two patterns, so a line such as "Value_7 ... // comment 7" has matches both
// outside and inside its masked comment.
void BM_TwoPatternsAndMasks(benchmark::State& s) {
  run(s, rules(Whitespace::ignoreAmount, false, {"\\d+", "Value_"}), code(), true);
}

BENCHMARK(BM_Exact);
BENCHMARK(BM_LeadingTrailing);
BENCHMARK(BM_Amount);
BENCHMARK(BM_All);
BENCHMARK(BM_AmountCase);
BENCHMARK(BM_AmountCaseCyrillic);
BENCHMARK(BM_CommentMasks);
BENCHMARK(BM_OnePattern);
BENCHMARK(BM_TwoPatternsAndMasks);

}  // namespace

BENCHMARK_MAIN();
