// A small real sample of every language of the table, each with at least a
// comment or string and a keyword or name worth colouring.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvel_core::syntax::testing {

// Both fields are views of string literals, which live as long as the program, so a Sample can be
// copied freely and owns nothing. A Sample made from a temporary string would dangle.
struct Sample {
  // Looked up by exact comparison, and the first match wins, so a second entry with the same id
  // would not be reached that way.
  std::string_view id;
  std::string_view text;
};

// Adjacent literals join into one text, so each source line has to carry its own line feed. Only
// the last entry does not end in one; the others yield an empty last line in lines_of.
inline constexpr Sample kSamples[] = {
    {"swift",
     "import Foundation\n// greet\nfunc greet(_ name: String) -> String {\n"
     "  return \"Hi \\(name)\"\n}\n"},
    {"objc",
     "#import <Foundation/Foundation.h>\n// a class\n@interface Foo : NSObject\n"
     "@property int x;\n@end\n"},
    {"c",
     "#include <stdio.h>\n/* main */\nint main(void) {\n  printf(\"%d\\n\", 42);\n"
     "  return 0;\n}\n"},
    {"cpp",
     "#include <vector>\nnamespace n {\ntemplate <class T> class A {\n public:\n"
     "  int f() const { return 1; }  // one\n};\n}\n"},
    {"rust", "// entry\nfn main() {\n    let v = vec![1, 2];\n    println!(\"{}\", v.len());\n}\n"},
    {"go", "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(len(\"x\")) // c\n}\n"},
    {"python", "import os\n# comment\ndef f(x):\n    return \"s\" + str(x)\n"},
    {"javascript",
     "// c\nconst x = <div className=\"a\">{1}</div>;\n"
     "function f() { return \"s\"; }\n"},
    {"typescript", "interface A { x: number }\nconst a: A = { x: 1 }; // c\n"},
    {"tsx", "const e = <Foo bar=\"1\" />; // c\n"},
    {"java",
     "package a;\n/** doc */\npublic class A {\n"
     "  public static void main(String[] args) { int x = 1; }\n}\n"},
    {"kotlin",
     "package a.b\n\nimport x.y\n\nclass A {\n"
     "  fun f(n: Int): String = \"v=${n + 1}\" // c\n}\n"},
    {"csharp",
     "using System;\nclass A {\n  static void Main() { Console.WriteLine(\"hi\"); }\n}"
     " // c\n"},
    {"php", "<?php\n// c\nfunction f($x) { return \"s\" . $x; }\n"},
    {"ruby", "# c\ndef f(x)\n  puts \"s#{x}\"\nend\n"},
    {"bash", "#!/bin/bash\n# c\nif [ -n \"$1\" ]; then echo \"x\"; fi\n"},
    {"lua", "-- c\nlocal function f(x) return \"s\" .. x end\n"},
    {"sql", "-- c\nSELECT a, 1 FROM t WHERE b = 'x';\n"},
    {"html", "<!-- c -->\n<p class=\"a\">x</p>\n<script>var x = 1;</script>\n"},
    {"css", "/* c */\n.a { color: red; margin: 1px; }\n"},
    {"xml", "<?xml version=\"1.0\"?>\n<!-- c -->\n<a b=\"1\">x</a>\n"},
    {"json", "{\"a\": [1, true, null, \"s\"]}\n"},
    {"yaml", "# c\na: 1\nb: \"s\"\n"},
    {"toml", "# c\n[a]\nb = 1\nc = \"s\"\n"},
    {"markdown", "# Title\n\nSome *text* and `code`.\n\n```rust\nfn main() {}\n```\n"},
    {"make", "# c\nall: main.o\n\t$(CC) -o $@ $^\n"},
    {"markdown_inline", "Some *emph* and `code` and [link](http://x)."},
};

// The lines of a text, split at line feeds; a text that ends with one has an
// empty last line.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  // Each search runs on what is left of the text, so nl counts from the start of the current line.
  // Removing nl + 1 characters drops the line with its feed; without the + 1 the same feed would
  // be found forever.
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(nl + 1)) {
    // Copied into a string, so the lines outlive the text they came from. A carriage return before
    // the feed stays in the line.
    lines.emplace_back(text.substr(0, nl));
  }
  // The rest after the last feed, or the whole text when it has none. The result therefore has at
  // least one line: "a\nb" gives "a" and "b", and an empty text gives one empty line.
  lines.emplace_back(text);
  return lines;
}

}  // namespace tarvel_core::syntax::testing
