// Helpers of the report tests: rendering into a string, text sides made of
// literal lines, and scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/report.h"

namespace tarvel_core::report::testing {

// A writer that collects everything in `out`.
struct StringWriter {
  std::string out;
  Writer writer{[this](std::string_view bytes) -> Result<void> {
    out.append(bytes);
    return {};
  }};

  std::string take() {
    (void)writer.flush();
    return out;
  }
};

// A side of the given lines; every line ends in LF unless `eols` is given.
inline ReportSide side(std::vector<std::string> lines, std::vector<text::Eol> eols = {}) {
  struct Owner {
    std::vector<std::string> texts;
    std::vector<std::string_view> views;
  };
  auto owner = std::make_shared<Owner>();
  owner->texts = std::move(lines);
  owner->views.assign(owner->texts.begin(), owner->texts.end());
  if (eols.empty()) eols.assign(owner->texts.size(), text::Eol::Lf);
  // Shares the texts the way a session's lines are shared: the views keep
  // their owner alive.
  std::shared_ptr<const std::vector<std::string_view>> views(owner, &owner->views);
  return ReportSide{std::move(views), std::move(eols), nullptr};
}

inline std::string render_text(const TextSource& source, const HtmlOptions& options,
                               const Labels& labels = {}) {
  StringWriter w;
  auto done = text(w.writer, source, options, labels);
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().to_string());
  return w.take();
}

// The part of a document between "<tbody>" and "</tbody>".
inline std::string body_of(const std::string& doc) {
  const auto start = doc.find("<tbody>");
  const auto end = doc.find("</tbody>");
  if (start == std::string::npos || end == std::string::npos) return "<no table>";
  return doc.substr(start + 7, end - start - 7);
}

inline std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

// Names as every report shows them: each reads back to one file, and none
// brings a control character into the page.
struct ShownCase {
  std::string name;   // the bytes on disk
  std::string shown;  // as a report shows it
  std::string page;   // the same, escaped for the page
};

inline const std::vector<ShownCase>& shown_cases() {
  static const std::vector<ShownCase> cases = {
      {"caf\xe9.txt", "caf\\xE9.txt", "caf\\xE9.txt"},  // the byte E9
      // The four characters "\xE9": the backslash is doubled.
      {"caf\\xE9.txt", "caf\\\\xE9.txt", "caf\\\\xE9.txt"},
      {"esc\x1b[31m.txt", "esc\\x1b[31m.txt", "esc\\x1b[31m.txt"},  // a terminal control
      // A right-to-left override, by its code point.
      {"bidi-\xe2\x80\xaetxt.exe", "bidi-<U+202E>txt.exe", "bidi-&lt;U+202E&gt;txt.exe"},
      // The eight characters of that form in a name: their "<" is escaped.
      {"bidi-<U+202E>txt.exe", "bidi-\\<U+202E>txt.exe", "bidi-\\&lt;U+202E&gt;txt.exe"},
      {"plain.txt", "plain.txt", "plain.txt"},
      // A plain space stays; a character drawn as blank as it is is written
      // out, so the two names read apart.
      {"x y.txt", "x y.txt", "x y.txt"},
      {"x\u00A0y.txt", "x<U+00A0>y.txt", "x&lt;U+00A0&gt;y.txt"},
      {"x\u2007y.txt", "x<U+2007>y.txt", "x&lt;U+2007&gt;y.txt"},
      {"x\u3000y.txt", "x<U+3000>y.txt", "x&lt;U+3000&gt;y.txt"},
      {"x\u2800y.txt", "x<U+2800>y.txt", "x&lt;U+2800&gt;y.txt"},
      {"x\U0001D159y.txt", "x<U+1D159>y.txt", "x&lt;U+1D159&gt;y.txt"},
  };
  return cases;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvel-report-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvel_core::report::testing
