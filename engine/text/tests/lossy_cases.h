// Pairs of files that decode to the same text: whose bytes differ only where
// decoding replaced them, which every comparison of texts must tell apart,
// and whose bytes differ in no line's meaning, which every comparison must
// still call equal. The automatic encoding detection reads each as named.
#pragma once

#include <string>
#include <vector>

namespace tarvel_core::text::testing {

struct LossyCase {
  const char* name;
  std::string left;
  std::string right;
  bool differ;  // one changed line (line 2, or the last one) when set
};

inline std::vector<LossyCase> lossy_cases() {
  std::string zh;  // a UTF-8 line the detector takes for UTF-8
  for (int i = 0; i < 20; ++i) zh += "\xE4\xB8\xAD\xE6\x96\x87\xE5\x86\x85\xE5\xAE\xB9 ";
  zh += "\n";
  std::string gbk;  // the same characters in GBK
  for (int i = 0; i < 20; ++i) gbk += "\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD ";
  gbk += "\n";
  const auto around = [](const std::string& line, const std::string& middle) {
    return line + middle + line;
  };
  std::string le;  // "hello world\n" four times in UTF-16LE, and in UTF-16BE
  std::string be;
  for (int i = 0; i < 4; ++i) {
    for (const char c : std::string("hello world\n")) {
      le += c;
      le += '\0';
      be += '\0';
      be += c;
    }
  }
  std::string same_text_le = "\xFF\xFE";  // "\u4E2D\u6587\n" three times
  for (int i = 0; i < 3; ++i) same_text_le += std::string("\x2D\x4E\x87\x65\n\0", 6);
  return {
      {"UTF-8, invalid bytes that differ", around(zh, "bad:\xFF\n"), around(zh, "bad:\xFE\n"),
       true},
      {"UTF-8, invalid bytes that are equal, behind a mark or none",
       "\xEF\xBB\xBF" + around(zh, "bad:\xFF\n"), around(zh, "bad:\xFF\n"), false},
      {"UTF-8, sequences cut short", around(zh, "bad:\xE4\xB8\n"), around(zh, "bad:\xE4\n"), true},
      {"UTF-16LE, odd last bytes", le + "X", le + "Y", true},
      {"UTF-16LE with a mark, odd last bytes", "\xFF\xFE" + le + "X", "\xFF\xFE" + le + "Y", true},
      {"UTF-16BE with a mark, odd last bytes", "\xFE\xFF" + be + "X", "\xFE\xFF" + be + "Y", true},
      {"one side lossy, the other not", around(zh, "bad:\xFF\n"),
       around(zh, "bad:\xEF\xBF\xBD\n"), true},
      {"GBK, invalid bytes that differ", around(gbk, "bad:\xFF\n"), around(gbk, "bad:\xFE\n"),
       true},
      {"the same text in two encodings", "\xE4\xB8\xAD\xE6\x96\x87\n\xE4\xB8\xAD\xE6\x96\x87\n"
                                         "\xE4\xB8\xAD\xE6\x96\x87\n",
       same_text_le, false},
  };
}

}  // namespace tarvel_core::text::testing
