// Highlighting throughput of run_highlight, on inputs built at run time from
// real sources found on the machine:
// - C++: the standard library headers (/usr/include/c++), concatenated up to
//   the 8 MiB limit of one run;
// - Markdown: prose paragraphs with many fenced blocks (C++, Python, shell
//   and JSON from the system), each fence highlighted through injection.
// Reports bytes/s (the joined size: line bytes plus one line feed per line).
// BM_ParseOnlyCpp8MiB parses the same C++ text with the grammar alone, no
// queries: the floor under which highlighting cannot go, so the difference
// is what the queries and the highlighting run add.
// BM_Nesting: brackets nested to a depth, one line, in JSON, C and Python,
// left open (the parser's error recovery gathers the brackets under one
// node, and the query cursor looks through all later brackets at each one)
// or closed. Reports the time
// per MiB ("s_per_MiB") and whether the run gave highlights ("highlighted").
//
// BM_Unclosed: one line of unclosed `{` in JSON, C and JavaScript and of
// unclosed `(` in Python; the JSON row "json_string" has a string half-way,
// after which error recovery slows with every brace. Each run is bounded by
// its work budget: the time per MiB stays within a bound linear in size.
// BM_RealSource: real sources and a copy of them edited the way a user
// would (every 294th line, in turn, cut to half its length, removed, or
// followed by its first half): the first 50,000 lines of the system's npm
// modules' .js files, and up to 3 MB of the system's shell scripts (.sh
// files and files that start with "#!/bin/sh" or "#!/bin/bash" under /usr/bin,
// /usr/sbin, /usr/share, /usr/lib and /etc), each sorted by path. The half lines leave error nodes
// the queries walk over. A row whose source is missing on the machine says so.
//
//   highlight_bench [--benchmark_filter=...]
//   TARVEL_BENCH_CPP_ROOT=/path overrides where the C++ files come from.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/syntax/grammars.h"
#include "engine/syntax/highlight.h"

namespace {

namespace fs = std::filesystem;
using tarvel_core::syntax::Highlights;
using tarvel_core::syntax::MAX_HIGHLIGHT_BYTES;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Regular files under `root` whose names pass `keep`, in a stable order.
std::vector<fs::path> files_under(const fs::path& root, bool (*keep)(const fs::path&)) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && keep(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void append_lines(std::vector<std::string>& lines, std::uint64_t& joined, const std::string& text,
                  std::uint64_t limit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (joined + line.size() + 1 > limit) return;
    joined += line.size() + 1;
    lines.push_back(std::move(line));
    if (nl == text.size()) break;
    start = nl + 1;
  }
}

bool is_cpp_header(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext.empty() || ext == ".h" || ext == ".hpp" || ext == ".tcc";
}
bool is_c_header(const fs::path& p) { return p.extension() == ".h"; }
bool is_python(const fs::path& p) { return p.extension() == ".py"; }
bool is_json(const fs::path& p) { return p.extension() == ".json"; }
bool is_shell(const fs::path& p) { return p.extension() == ".sh"; }

const std::vector<std::string>& cpp_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::uint64_t joined = 0;
    const char* root = std::getenv("TARVEL_BENCH_CPP_ROOT");
    const auto files = files_under(root ? root : "/usr/include/c++", &is_cpp_header);
    // Repeat the set if the machine has fewer headers than the limit.
    for (int round = 0; round < 8 && joined + 4096 < MAX_HIGHLIGHT_BYTES && !files.empty();
         ++round) {
      for (const auto& f : files) {
        append_lines(out, joined, read_file(f), MAX_HIGHLIGHT_BYTES);
        if (joined + 4096 >= MAX_HIGHLIGHT_BYTES) break;
      }
    }
    return out;
  }();
  return lines;
}

// Prose taken from the system's documentation, for the paragraphs between
// the fences.
std::vector<std::string> prose_paragraphs() {
  std::vector<std::string> paragraphs;
  for (const char* p : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                        "/usr/share/common-licenses/GPL-2"}) {
    std::string text = read_file(p);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\n\n", start);
      if (end == std::string::npos) end = text.size();
      std::string para = text.substr(start, end - start);
      if (para.find_first_not_of(" \n\t") != std::string::npos) paragraphs.push_back(para);
      start = end + 2;
    }
  }
  if (paragraphs.empty())
    paragraphs.push_back("Some *emphasis*, `code` and a [link](https://example.org).");
  return paragraphs;
}

const std::vector<std::string>& markdown_lines() {
  static const std::vector<std::string> lines = [] {
    struct Source {
      const char* language;
      std::vector<fs::path> files;
    };
    std::vector<Source> sources = {
        {"cpp", files_under("/usr/include/c++", &is_cpp_header)},
        {"c", files_under("/usr/include/linux", &is_c_header)},
        {"python", files_under("/usr/lib/python3", &is_python)},
        {"json", files_under("/usr/share", &is_json)},
        {"bash", files_under("/usr/share", &is_shell)},
    };
    std::erase_if(sources, [](const Source& s) { return s.files.empty(); });
    const auto paragraphs = prose_paragraphs();
    std::vector<std::string> out;
    std::uint64_t joined = 0;
    std::size_t para = 0;
    std::vector<std::size_t> next_file(sources.size(), 0);
    for (std::size_t block = 0; joined + 4096 < MAX_HIGHLIGHT_BYTES && !sources.empty(); ++block) {
      const std::string heading = "## Section " + std::to_string(block + 1) + "\n\n";
      append_lines(out, joined, heading + paragraphs[para++ % paragraphs.size()] + "\n",
                   MAX_HIGHLIGHT_BYTES);
      Source& s = sources[block % sources.size()];
      std::string code = read_file(s.files[next_file[block % sources.size()]++ % s.files.size()]);
      // Keep blocks modest, as in a document: at most about 60 lines each.
      std::size_t cut = 0;
      for (int n = 0; n < 60 && cut != std::string::npos; ++n) cut = code.find('\n', cut + 1);
      if (cut != std::string::npos) code.resize(cut);
      append_lines(out, joined, std::string("```") + s.language + "\n" + code + "\n```\n",
                   MAX_HIGHLIGHT_BYTES);
    }
    return out;
  }();
  return lines;
}

std::uint64_t joined_size(const std::vector<std::string>& lines) {
  std::uint64_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  return n;
}

void run(benchmark::State& state, const char* id, const std::vector<std::string>& lines) {
  const auto* lang = tarvel_core::syntax::languages::by_id(id);
  if (lang == nullptr || lines.empty()) {
    state.SkipWithError("no input");
    return;
  }
  // Build the configurations (query compilation) outside the timing.
  if (!tarvel_core::syntax::run_highlight(*lang, lines)) {
    state.SkipWithError("highlighting failed");
    return;
  }
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto h = tarvel_core::syntax::run_highlight(*lang, lines);
    tokens = h ? h->tokens.size() : 0;
    benchmark::DoNotOptimize(h);
  }
  const auto bytes = joined_size(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_HighlightCpp8MiB(benchmark::State& state) { run(state, "cpp", cpp_lines()); }
void BM_HighlightMarkdownWithFences(benchmark::State& state) {
  run(state, "markdown", markdown_lines());
}

void BM_ParseOnlyCpp8MiB(benchmark::State& state) {
  std::string source;
  for (const auto& l : cpp_lines()) {
    source += l;
    source += '\n';
  }
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tarvel_core::syntax::grammar("cpp"));
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(),
                                          static_cast<std::uint32_t>(source.size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<std::int64_t>(source.size() * state.iterations()));
}

// One line of `depth` opening brackets in a statement of the language, closed
// again when `closed`.
std::vector<std::string> nesting_lines(const std::string& id, std::int64_t depth, bool closed) {
  const auto n = static_cast<std::size_t>(depth);
  std::string open;
  std::string close;
  std::string line;
  if (id == "json") {
    open = "[";
    close = "]";
  } else if (id == "c") {
    line = "int x = ";
    open = "(";
    close = ")";
  } else {
    line = "x = ";
    open = "[";
    close = "]";
  }
  line.reserve(line.size() + n * 2 + 2);
  for (std::size_t i = 0; i < n; ++i) line += open;
  line += '1';
  if (closed) {
    for (std::size_t i = 0; i < n; ++i) line += close;
    if (id == "c") line += ';';
  }
  return {line};
}

// Times highlighting runs over `lines`; the time per MiB and whether the
// run gave highlights (none when its budget stopped it).
void time_runs(benchmark::State& state, const tarvel_core::syntax::Language& lang,
               const std::vector<std::string>& lines) {
  bool highlighted = false;
  for (auto _ : state) {
    auto h = tarvel_core::syntax::run_highlight(lang, lines);
    highlighted = h != nullptr;
    benchmark::DoNotOptimize(h);
  }
  const auto bytes = joined_size(lines);
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MiB"] = mib;
  state.counters["s_per_MiB"] = benchmark::Counter(
      mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["highlighted"] = highlighted ? 1 : 0;
}

void BM_Nesting(benchmark::State& state, const char* id, bool closed) {
  const auto* lang = tarvel_core::syntax::languages::by_id(id);
  const std::vector<std::string> lines = nesting_lines(id, state.range(0), closed);
  if (lang == nullptr || lang->config() == nullptr) {
    state.SkipWithError("no language");
    return;
  }
  time_runs(state, *lang, lines);
}

// One line of `bytes` unclosed brackets in a statement of the language.
std::vector<std::string> unclosed_lines(const std::string& id, std::int64_t bytes) {
  const auto n = static_cast<std::size_t>(bytes);
  if (id == "json_string") return {std::string(n / 2, '{') + "\"a\"" + std::string(n / 2, '{')};
  if (id == "json" || id == "javascript") return {std::string(n, '{')};
  if (id == "c") return {"int f(void) " + std::string(n, '{')};
  return {"x = " + std::string(n, '(')};
}

void BM_Unclosed(benchmark::State& state, const char* id, const char* language) {
  const auto* lang = tarvel_core::syntax::languages::by_id(language);
  const std::vector<std::string> lines = unclosed_lines(id, state.range(0));
  if (lang == nullptr || lang->config() == nullptr) {
    state.SkipWithError("no language");
    return;
  }
  time_runs(state, *lang, lines);
}

bool is_js(const fs::path& p) { return p.extension() == ".js"; }

// A shell script by its name or its first line.
bool is_shell_script(const fs::path& p) {
  if (p.extension() == ".sh") return true;
  std::ifstream in(p, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
  return h.starts_with("#!/bin/sh") || h.starts_with("#!/bin/bash");
}

// Lines of `files` in order, up to `max_lines` lines or `max_bytes` joined.
std::vector<std::string> lines_of_files(const std::vector<fs::path>& files, std::size_t max_lines,
                                        std::uint64_t max_bytes) {
  std::vector<std::string> out;
  std::uint64_t joined = 0;
  for (const auto& f : files) {
    append_lines(out, joined, read_file(f), max_bytes);
    if (out.size() >= max_lines || joined + 4096 >= max_bytes) break;
  }
  if (out.size() > max_lines) out.resize(max_lines);
  return out;
}

// The same lines edited: every 294th line in turn cut to half its length,
// removed, or followed by its first half.
std::vector<std::string> edited(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size() + lines.size() / 294);
  std::size_t edit = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % 294 != 293) {
      out.push_back(lines[i]);
      continue;
    }
    const std::string half = lines[i].substr(0, lines[i].size() / 2);
    switch (edit++ % 3) {
      case 0:
        out.push_back(half);
        break;
      case 1:
        break;
      default:
        out.push_back(lines[i]);
        out.push_back(half);
        break;
    }
  }
  return out;
}

const std::vector<std::string>& js_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<fs::path> files = files_under("/usr/lib/node_modules", &is_js);
    const auto shared = files_under("/usr/share/nodejs", &is_js);
    files.insert(files.end(), shared.begin(), shared.end());
    std::sort(files.begin(), files.end());
    return lines_of_files(files, 50'000, MAX_HIGHLIGHT_BYTES);
  }();
  return lines;
}

const std::vector<std::string>& shell_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<fs::path> files;
    for (const char* root : {"/usr/bin", "/usr/sbin", "/usr/share", "/usr/lib", "/etc"}) {
      const auto found = files_under(root, &is_shell_script);
      files.insert(files.end(), found.begin(), found.end());
    }
    std::sort(files.begin(), files.end());
    return lines_of_files(files, SIZE_MAX, 3'000'000);
  }();
  return lines;
}

void BM_RealSource(benchmark::State& state, const char* language, bool edit) {
  const bool js = std::string_view(language) == "javascript";
  const std::vector<std::string>& source = js ? js_lines() : shell_lines();
  if (source.empty()) {
    state.SkipWithError(
        js ? "no .js files under /usr/lib/node_modules or /usr/share/nodejs"
           : "no shell scripts under /usr/bin, /usr/sbin, /usr/share, /usr/lib or /etc");
    return;
  }
  const std::vector<std::string> lines = edit ? edited(source) : source;
  const auto* lang = tarvel_core::syntax::languages::by_id(language);
  state.counters["lines"] = static_cast<double>(lines.size());
  time_runs(state, *lang, lines);
}

BENCHMARK(BM_ParseOnlyCpp8MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_HighlightCpp8MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_HighlightMarkdownWithFences)->Unit(benchmark::kMillisecond)->MinTime(3.0);
// Depths up to 1 MiB of brackets, one run per row: open nesting took
// quadratic time before the highlighting run had a budget (about an hour at
// 1 MiB), so on such code its deep rows are best left out with
// --benchmark_filter.
void open_depths(benchmark::internal::Benchmark* b) {
  for (const std::int64_t depth : {10'000, 20'000, 50'000, 100'000, 1 << 20}) b->Arg(depth);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}
void closed_depths(benchmark::internal::Benchmark* b) {
  for (const std::int64_t depth : {100'000, 1 << 19}) b->Arg(depth);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK_CAPTURE(BM_Nesting, json_open, "json", false)->Apply(open_depths);
BENCHMARK_CAPTURE(BM_Nesting, c_open, "c", false)->Apply(open_depths);
BENCHMARK_CAPTURE(BM_Nesting, python_open, "python", false)->Apply(open_depths);
BENCHMARK_CAPTURE(BM_Nesting, json_closed, "json", true)->Apply(closed_depths);
BENCHMARK_CAPTURE(BM_Nesting, c_closed, "c", true)->Apply(closed_depths);
BENCHMARK_CAPTURE(BM_Nesting, python_closed, "python", true)->Apply(closed_depths);

void unclosed_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t bytes : {40'000, 200'000, 1'000'000}) b->Arg(bytes);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK_CAPTURE(BM_Unclosed, json, "json", "json")->Apply(unclosed_sizes);
BENCHMARK_CAPTURE(BM_Unclosed, json_string, "json_string", "json")->Apply(unclosed_sizes);
BENCHMARK_CAPTURE(BM_Unclosed, c, "c", "c")->Apply(unclosed_sizes);
BENCHMARK_CAPTURE(BM_Unclosed, javascript, "javascript", "javascript")->Apply(unclosed_sizes);
BENCHMARK_CAPTURE(BM_Unclosed, python, "python", "python")->Apply(unclosed_sizes);

BENCHMARK_CAPTURE(BM_RealSource, javascript, "javascript", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RealSource, javascript_edited, "javascript", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RealSource, shell, "bash", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RealSource, shell_edited, "bash", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
