// Comment markers inside literals, language by language, each followed by a
// change: a change of code after such a literal must count under the
// ignore-comments rule, and a change inside a real comment must not. Shared
// by the tests of every comparison that applies the rule.
#pragma once

#include <string>
#include <vector>

namespace tarvel_core::syntax::testing {

// Builds a table of before-and-after texts for checking which edits count as code when comments
// are ignored. Each row is made by one of two lambdas, one marking its edit as code and one as
// comment; both take the left text whole and derive the right one through changed(), so the two
// sides differ by one replacement. Most texts pair an opener inside a literal with a closer
// further on, so a reader that mistakes the literal for a comment would swallow the edited code
// and give the wrong verdict. The rows are independent of each other, and each call builds a new
// vector.
struct LiteralMarkerCase {
  // The three pointers are stored as given, not copied, so they must outlive the returned vector.
  // The rows below pass string literals or nullptr; the c_str() of a local string would dangle
  // once the function returns.
  const char* what;
  const char* file_name;  // the language comes from the name
  const char* syntax;     // a language forced by id, or nullptr
  std::string left;
  std::string right;
  bool important;  // the change is code
};

// `text` with its first `from` replaced by `to`.
inline std::string changed(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so `from` has to be long enough to hit the intended place
  // when a text repeats itself.
  const auto at = text.find(from);
  // When `from` does not occur, the text comes back unchanged and the row would compare two equal
  // sides. Each new row therefore needs a `from` that is spelled exactly as in its text.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline std::vector<LiteralMarkerCase> literal_marker_cases() {
  std::vector<LiteralMarkerCase> cases;
  // A code change: `from` becomes `to` somewhere after the literal.
  const auto code = [&](const char* what, const char* name, const std::string& text,
                        const std::string& from, const std::string& to,
                        const char* syntax = nullptr) {
    cases.push_back({what, name, syntax, text, changed(text, from, to), true});
  };
  // A change inside a real comment.
  const auto note = [&](const char* what, const char* name, const std::string& text,
                        const std::string& from, const std::string& to,
                        const char* syntax = nullptr) {
    cases.push_back({what, name, syntax, text, changed(text, from, to), false});
  };

  // A comment opened or closed by an edit changes which code counts on the
  // lines after it, though their bytes stay the same: the code that the
  // comment now takes in (or gives back) is a change.
  const std::string c_trailing =
      "    int timeout = 30; /* seconds */\n    connect(host, /* retries */ 3);\n"
      "    f(x, /* is_array = */ false);\n";
  for (const char* name : {"a.c", "a.cpp", "a.m", "a.cs"}) {
    code("comment left open takes in later code", name, c_trailing, "seconds */", "seconds");
    code("comment closed gives back later code", name, changed(c_trailing, "seconds */", "seconds"),
         "seconds", "seconds */");
  }
  code("comment left open takes in later code", "a.js",
       "let timeout = 30; /* seconds */\nconnect(host, /* retries */ 3);\n", "seconds */",
       "seconds");
  code("comment left open takes in later code", "a.ts",
       "let timeout = 30; /* seconds */\nconnect(host, /* retries */ 3);\n", "seconds */",
       "seconds");
  code("comment left open takes in later code", "a.css",
       "a { width: 30px; } /* seconds */\nb { color: /* retries */ red; }\n", "seconds */",
       "seconds");
  code("comment left open takes in later code", "A.java",
       "class A {\n  int timeout = 30; /* seconds */\n  int r = f(/* retries */ 3);\n}\n",
       "seconds */", "seconds");
  code("comment left open takes in later code", "a.go",
       "package main\n\nvar timeout = 30 /* seconds */\nvar r = f(/* retries */ 3)\n",
       "seconds */", "seconds");
  code("comment left open takes in later code", "a.sql",
       "SELECT 30 AS timeout; /* seconds */\nSELECT f(/* retries */ 3);\n", "seconds */",
       "seconds");
  // The open comment ends at the `-->` after `two`, so `<p>b</p>` is taken in and `<p>c</p>` is
  // not.
  code("comment left open takes in later code", "a.html",
       "<p>a</p> <!-- one -->\n<p>b</p> <!-- two --> <p>c</p>\n", "one -->", "one");
  // Here the first `]]` after the edit is the one behind `retries`, so `local r = f(` becomes
  // comment.
  code("comment left open takes in later code", "a.lua",
       "local timeout = 30 --[[ seconds ]]\nlocal r = f(--[[ retries ]] 3)\n", "seconds ]]",
       "seconds");
  // The closer stays where it was, so no code changes sides; compare the rows above, where the
  // same comment loses its closer.
  note("comment edited before a later comment", "a.c", c_trailing, "seconds */", "minutes */");

  const std::string c_define =
      "#include <stdio.h>\n#define LOG_GLOB \"/var/log/*.log\"\n\nstatic int retention_days = 7;\n"
      "\nint main(void) {\n    return 0;\n}\n\n/* Helpers below. */\n";
  for (const char* name : {"g.c", "g.cc", "g.hpp", "g.m", "g.h"}) {
    code("define with a glob string", name, c_define, "= 7;", "= 30;");
    code("define with a glob string, later line", name, c_define, "return 0;", "return 1;");
    note("define with a glob string, the comment after", name, c_define, "Helpers", "Tools");
  }
  const std::string c_lines =
      "#pragma message(\"/*\")\nint a = 1;\n#define P(x) \"/*\" #x\nint b = 1;\n#error \"/*\"\n"
      "int c = 1;\nconst char* s = \"//\"; int d = 1;\nchar e = '/'; int f = 1; /* end */\n";
  for (const char* name : {"p.c", "p.cpp", "p.m"}) {
    code("pragma message", name, c_lines, "a = 1", "a = 2");
    code("define with a stringized argument", name, c_lines, "b = 1", "b = 2");
    code("error directive", name, c_lines, "c = 1", "c = 2");
    // `d` shares the line with the string because a `//` wrongly taken as a comment hides no more
    // than the rest of its own line; on the next line the edit would prove nothing.
    code("string then code", name, c_lines, "d = 1", "d = 2");
    code("character then code", name, c_lines, "f = 1", "f = 2");
    note("comment after them all", name, c_lines, "end", "fin");
  }
  // An apostrophe not closed on its line runs to the line's end, as the C
  // preprocessor reads it: the directive's text holds no comment.
  const std::string c_prose =
      "#error don't do this /* x\nint y = 1; // */\n#warning it's /* w\nint z = 1; // one */\n";
  for (const char* name : {"e.c", "e.cpp", "e.m"}) {
    code("error directive with an apostrophe", name, c_prose, "y = 1", "y = 2");
    code("warning directive with an apostrophe", name, c_prose, "z = 1", "z = 2");
    note("comment after a directive with an apostrophe", name, c_prose, "one", "two");
  }
  code("raw string", "r.cpp", "auto s = R\"x(/* )x\";\nint a = 1;\n// */\n", "a = 1", "a = 2");
  code("Objective-C string", "o.m", "NSString *s = @\"/*\";\nint a = 1;\n// */\n", "a = 1",
       "a = 2");

  code("Swift string", "s.swift", "let s = \"/*\"\nlet a = 1\n// */\n", "a = 1", "a = 2");
  code("Swift raw string", "s.swift", "let s = #\"/*\"#\nlet a = 1\n// */\n", "a = 1", "a = 2");
  code("Swift multi-line string", "s.swift", "let s = \"\"\"\n/*\n\"\"\"\nlet a = 1\n// */\n",
       "a = 1", "a = 2");
  for (const char* interpolation : {"\\(\"/*\")", "\\(f(\"/*\"))", "\\(a.map { \"/*\" + $0 })"}) {
    code("Swift string inside an interpolation", "s.swift",
         std::string("let s = \"") + interpolation + "\"\nlet y = 1\nlet z = \"*/\"\n", "y = 1",
         "y = 2");
  }
  note("Swift comment after an interpolation", "s.swift",
       "let s = \"\\(\"/*\")\" // one\nlet y = 1\n", "one", "two");
  note("Swift comment after a string", "s.swift", "let s = \"/*\"\nlet a = 1 // one\n", "one",
       "two");

  code("Rust string", "r.rs", "let s = \"/*\";\nlet a = 1;\n// */\n", "a = 1", "a = 2");
  code("Rust raw string", "r.rs", "let s = r#\"/*\"#;\nlet a = 1;\n// */\n", "a = 1", "a = 2");
  // `'a` is a lifetime and has no closing quote, while `'/'` is a character; pairing up the
  // apostrophes blindly would misplace the literals.
  code("Rust character", "r.rs", "fn f<'a>(x: &'a str) -> char { '/' }\nlet a = 1; // c\n", "a = 1",
       "a = 2");
  note("Rust comment after a lifetime", "r.rs", "fn f<'a>(x: &'a str) {} // it's one\n", "one",
       "two");

  code("Go raw string", "g.go", "var s = `/*`\nvar a = 1\n// */\n", "a = 1", "a = 2");
  code("Go string and rune", "g.go", "var s, r = \"//\", '/'\nvar a = 1\n", "a = 1", "a = 2");

  code("Python string", "p.py", "s = \"#\"; a = 1\n", "a = 1", "a = 2");
  code("Python triple string", "p.py", "s = '''\n# x\n'''\na = 1\n", "a = 1", "a = 2");
  // The string goes on after the replacement field, so the `#` behind `{x}` is still text.
  code("Python f-string", "p.py", "s = f\"{x}#\"; a = 1\n", "a = 1", "a = 2");
  note("Python comment after a string", "p.py", "s = \"#\"  # one\n", "one", "two");

  for (const char* name : {"j.js", "t.ts", "x.tsx"}) {
    code("string", name, "const s = \"/*\";\nlet a = 1;\n// */\n", "a = 1", "a = 2");
    code("template string", name, "const s = `/*`;\nlet a = 1;\n// */\n", "a = 1", "a = 2");
    code("regular expression", name, "const r = /\\/*/g;\nlet a = 1;\n// */\n", "a = 1", "a = 2");
    // The counterpart: this slash divides. Read as the start of a regular expression, it would
    // pair with the first slash of `//` and the comment would be lost.
    note("comment after a division", name, "let a = b / c; // one\n", "one", "two");
  }

  code("Java string", "J.java", "String s = \"/*\";\nint a = 1;\n// */\n", "a = 1", "a = 2");
  code("Java text block", "J.java", "String s = \"\"\"\n/*\n\"\"\";\nint a = 1;\n// */\n", "a = 1",
       "a = 2");
  code("Java escaped line feed ending a comment", "J.java", "// \\u000a int y = 1;\n", "y = 1",
       "y = 2");
  code("Java escaped comment end", "J.java", "/* x \\u002a/ int y = 1; /* */\n", "y = 1", "y = 2");
  // A backslash preceded by an odd number of backslashes starts no Unicode escape. The second one
  // here follows one other, so no line feed arises and `one` stays in the comment.
  note("Java escaped backslash in a comment", "J.java", "// \\\\u000a one\nint y = 1;\n", "one",
       "two");
  code("Java character", "J.java", "char c = '/'; int a = 1;\n", "a = 1", "a = 2");

  code("Kotlin string", "k.kt", "val s = \"/*\"\nval a = 1\n// */\n", "a = 1", "a = 2");
  code("Kotlin raw string", "k.kt", "val s = \"\"\"/*\"\"\"\nval a = 1\n// */\n", "a = 1", "a = 2");
  // The template holds a string of its own, so the inner quotes do not end the outer string.
  code("Kotlin template", "k.kt", "val s = \"${\"/*\"}\"\nval a = 1\n// */\n", "a = 1", "a = 2");

  code("C# string", "c.cs", "var s = \"/*\";\nvar a = 1;\n// */\n", "a = 1", "a = 2");
  code("C# verbatim string", "c.cs", "var s = @\"/*\";\nvar a = 1;\n// */\n", "a = 1", "a = 2");
  code("C# interpolated string", "c.cs", "var s = $\"{x}/*\";\nvar a = 1;\n// */\n", "a = 1",
       "a = 2");
  for (const char* directive : {"#region", "#endregion", "#pragma", "#error", "#warning"}) {
    code("C# directive message", "c.cs", std::string(directive) + " a /* b\nvar y = 1; // */\n",
         "y = 1", "y = 2");
  }
  note("C# comment after a pragma", "c.cs", "#pragma warning disable CS1 // one\nvar y = 1;\n",
       "one", "two");
  code("C# raw string", "c.cs", "var s = \"\"\"\n/*\n\"\"\";\nvar a = 1;\n// */\n", "a = 1",
       "a = 2");

  // `$a`, `$b` and `$c` each follow their literal on the same line, so a marker wrongly read there
  // hides the edit. The heredoc body has a line that looks like a comment but is text up to `EOT`.
  const std::string php =
      "<?php\n$s = \"#\"; $a = 1;\n$t = '//'; $b = 1;\n$u = \"/*\"; $c = 1; // */\n"
      "$h = <<<EOT\n# x\nEOT;\n$d = 1; # one\n";
  code("PHP hash in a string", "p.php", php, "$a = 1", "$a = 2");
  code("PHP slashes in a string", "p.php", php, "$b = 1", "$b = 2");
  code("PHP block opener in a string", "p.php", php, "$c = 1", "$c = 2");
  code("PHP heredoc", "p.php", php, "$d = 1", "$d = 2");
  note("PHP comment after them", "p.php", php, "one", "two");

  const std::string ruby =
      "s = \"#\"; a = 1\nt = %q(#); b = 1\nc = ?#; d = 1\nh = <<~EOS\n  # x\nEOS\ne = 1\n"
      "r = /#/; f = 1 # one\n";
  code("Ruby string", "r.rb", ruby, "a = 1", "a = 2");
  code("Ruby percent string", "r.rb", ruby, "b = 1", "b = 2");
  // `?#` is a one-character string, so the code after it on the line still counts.
  code("Ruby character", "r.rb", ruby, "d = 1", "d = 2");
  code("Ruby heredoc", "r.rb", ruby, "e = 1", "e = 2");
  code("Ruby regular expression", "r.rb", ruby, "f = 1", "f = 2");
  note("Ruby comment after them", "r.rb", ruby, "one", "two");

  const std::string shell =
      "s=\"#\"; a=1\nt='#'; b=1\necho ${x#y} $#; c=1\ncat <<EOF\n# x\nEOF\nd=1 # one\n";
  code("shell double quotes", "s.sh", shell, "a=1", "a=2");
  code("shell single quotes", "s.sh", shell, "b=1", "b=2");
  // In `${x#y}` the `#` is an operator and in `$#` it is part of the parameter's name; in the
  // shell a comment starts only where a word could start.
  code("shell parameter expansion", "s.sh", shell, "c=1", "c=2");
  code("shell heredoc", "s.sh", shell, "d=1", "d=2");
  note("shell comment after them", "s.sh", shell, "one", "two");

  code("Lua string", "l.lua", "local s = \"--[[\"\nlocal a = 1\n-- ]]\n", "a = 1", "a = 2");
  code("Lua single-quoted string", "l.lua", "local s = '--'; local a = 1\n", "a = 1", "a = 2");
  // A long string closes only at a bracket with the same number of equals signs, here `]==]`. The
  // `]]` on the last line would close the `--[[` if that were taken as a comment.
  code("Lua long string", "l.lua", "local s = [==[ --[[ ]==]\nlocal a = 1\n-- ]]\n", "a = 1",
       "a = 2");
  note("Lua comment after a string", "l.lua", "local s = \"--[[\" -- one\n", "one", "two");

  const std::string sql =
      "SELECT '--' AS a, 1 AS b;\nSELECT '/*' AS c, 1 AS d;\nSELECT \"x--y\", 1 AS e; -- one\n";
  code("SQL string with a line marker", "q.sql", sql, "1 AS b", "2 AS b");
  code("SQL string with a block marker", "q.sql", sql, "1 AS d", "2 AS d");
  code("SQL quoted name", "q.sql", sql, "1 AS e", "2 AS e");
  note("SQL comment after them", "q.sql", sql, "one", "two");
  // Brackets around a name quote it, so `--` is part of the name and `1 FROM` is code.
  code("SQL bracketed name", "q.sql", "SELECT [a--b], 1 FROM t;\n", "1 FROM", "2 FROM");
  // After `ARRAY` the same bracket opens a list of elements, where `--` starts a real comment. The
  // two rows together keep a reader from treating every bracket alike.
  note("SQL comment inside an array", "q.sql", "SELECT ARRAY[1, -- one\n  2];\n", "one", "two");

  const std::string html =
      "<p title=\"<!--\">a</p>\n<p>b</p>\n<script>var s = \"<!--\"; var c = 1;</script>\n"
      "<p>d</p> <!-- one -->\n";
  code("HTML attribute value", "h.html", html, "<p>b</p>", "<p>B</p>");
  code("HTML script string", "h.html", html, "c = 1", "c = 2");
  // The content of a text area is text, so its `<!--` opens nothing. The comment on the last line
  // supplies the `-->` that would otherwise hide the paragraph.
  code("HTML text area", "h.html", "<textarea><!-- x </textarea>\n<p>a</p>\n<!-- -->\n", "<p>a</p>",
       "<p>b</p>");
  note("HTML comment after them", "h.html", html, "one", "two");
  // Even a complete `<!-- 1 -->` is plain content in these elements, so the edit inside it counts.
  for (const char* element : {"xmp", "iframe", "noembed", "noframes"}) {
    code("HTML raw-text element", "h.html",
         std::string("<") + element + "><!-- 1 --></" + element + ">\n", "1", "2");
  }
  // Nothing ends this element, not even an end tag, so everything after it is text.
  code("HTML plain text to the end", "h.html", "<plaintext><!-- 1 -->\n", "1", "2");
  // `<!-->` is already a whole, empty comment; ` 1 -->` after it is text. The next two rows do the
  // same with `<!--->` and `--!>` as the early end.
  code("HTML empty comment", "h.html", "<p>a<!--> 1 --></p>\n", "1", "2");
  code("HTML empty comment with a dash", "h.html", "<p>a<!---> 1 --></p>\n", "1", "2");
  code("HTML comment closed by --!>", "h.html", "<p>a<!-- x --!> 1 --></p>\n", "1", "2");
  // The unquoted value `<!--` ends at the space, so `href=x1` is a second attribute. The `-->` at
  // the end would close a comment opened there by mistake.
  code("HTML unquoted attribute value", "h.html", "<a title=<!-- href=x1>y</a> -->\n", "x1", "x2");

  const std::string css =
      "a::before { content: \"/*\"; width: 1px; }\nb { background: url(\"/*x\"); color: red; }\n"
      "c { background: url(/*y); color: red; }\nd[title='/*'] { top: 0; } /* one */\n";
  code("CSS string", "s.css", css, "1px", "2px");
  code("CSS url with quotes", "s.css", css, "color: red", "color: blue");
  code("CSS url without quotes", "s.css", css, "red; }\nd", "blue; }\nd");
  code("CSS attribute selector", "s.css", css, "top: 0", "top: 1");
  note("CSS comment after them", "s.css", css, "one", "two");

  const std::string xml =
      "<a b=\"&lt;!--\" c=\"<!--\">x</a>\n<d><![CDATA[<!--]]></d>\n<e>y</e> <!-- one -->\n";
  code("XML attribute value", "x.xml", xml, "x</a>", "z</a>");
  // The `<!--` is character data that ends at `]]>`; read as a comment, it would run to the `-->`
  // of the last line and hide the `e` element.
  code("XML character data", "x.xml", xml, "<e>y</e>", "<e>z</e>");
  note("XML comment after them", "x.xml", xml, "one", "two");

  code("JSON string", "j.json", "{\"a\": \"/*\", \"b\": 1,\n \"c\": \"//\", \"d\": 1}\n",
       "\"b\": 1", "\"b\": 2");
  code("JSON string, later line", "j.json",
       "{\"a\": \"/*\", \"b\": 1,\n \"c\": \"//\", \"d\": 1}\n", "\"d\": 1", "\"d\": 2");

  const std::string yaml = "a: \"# x\"\nb: 1\nc: '# y'\nd: 1\ne: |\n  # z\nf: a#b\ng: 1 # one\n";
  code("YAML double quotes", "y.yaml", yaml, "b: 1", "b: 2");
  code("YAML single quotes", "y.yaml", yaml, "d: 1", "d: 2");
  // The indented line belongs to the block scalar opened by `|`, so it is the value itself that
  // changes here, not code after it.
  code("YAML block scalar", "y.yaml", yaml, "# z", "# Z");
  // In YAML a `#` starts a comment only after white space, so `a#b` is a single value.
  code("YAML plain scalar", "y.yaml", yaml, "a#b", "a#c");
  note("YAML comment after them", "y.yaml", yaml, "one", "two");

  const std::string toml = "a = \"#\"\nb = 1\nc = '#'\nd = \"\"\"\n#\n\"\"\"\ne = 1 # one\n";
  code("TOML basic string", "t.toml", toml, "b = 1", "b = 2");
  code("TOML multi-line string", "t.toml", toml, "e = 1", "e = 2");
  note("TOML comment after them", "t.toml", toml, "one", "two");

  // The only `-->` is in the last line, so a `<!--` taken from the code span or the attribute
  // would hide the text up to there. The fence carries C with its own opener and bait.
  const std::string markdown =
      "Code `<!--` here.\n\nText one.\n\n```c\n#define X \"/*\"\nint a = 1;\n// */\n```\n\n"
      "<div title=\"<!--\">b</div>\n\n<!-- one -->\n";
  code("Markdown code span", "m.md", markdown, "Text one", "Text two");
  code("Markdown fenced C", "m.md", markdown, "a = 1", "a = 2");
  code("Markdown HTML block", "m.md", markdown, ">b</div>", ">c</div>");
  // A terminal session's transcript has no comments: its root prompts are
  // commands; a shell fence still reads its comments.
  for (const char* session : {"console", "shell-session", "sh-session", "terminal"}) {
    code("Markdown terminal session", "m.md",
         std::string("```") + session + "\n# apt-get install nginx\n```\n", "nginx", "apache2");
  }
  note("Markdown shell fence comment", "m.md", "```sh\n# one\nx=1\n```\n", "one", "two");
  code("Markdown link title", "m.md", "[a](http://x \"<!-- 1 -->\")\n", "1", "2");
  code("Markdown link destination", "m.md", "[a](<http://x/<!--1-->>)\n", "1", "2");
  // The one row that forces a syntax: the name ends in `.txt`, so the id picks the inline grammar.
  code("Markdown inline code span", "m.txt", "Code `<!--` here, text one.\n", "one", "two",
       "markdown_inline");

  // Recipe lines begin with a tab and are shell commands, so the shell's quotes decide whether a
  // `#` is text.
  const std::string make = "X = 1\nall:\n\techo \"#x\"; a=1\n\techo '#'; b=1 # one\n";
  code("Makefile recipe double quotes", "Makefile", make, "a=1", "a=2");
  code("Makefile recipe single quotes", "Makefile", make, "b=1", "b=2");
  // Uses its own text, with the comment at the top level of the makefile instead of inside a
  // recipe.
  note("Makefile comment", "Makefile", "# one\nX = 1\n", "one", "two");

  return cases;
}

}  // namespace tarvel_core::syntax::testing
