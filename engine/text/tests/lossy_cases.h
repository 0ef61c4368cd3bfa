// Pairs of files that decode to the same text: whose bytes differ only where
// decoding replaced them, which every comparison of texts must tell apart,
// and whose bytes differ in no line's meaning, which every comparison must
// still call equal. The automatic encoding detection reads each as named.
// Also three-way cases of the same kind for the merge.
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

// Three versions of a UTF-8 text of five lines whose second line holds bytes
// decoding replaces, and what their merge must give: a change made only in
// those bytes is a change, two different such changes are a conflict, equal
// bytes stay equal. The region kinds are written one letter each: U
// unchanged, L left change, R right change, B both same, C conflict.
struct LossyMergeCase {
  const char* name;
  std::string base;
  std::string left;
  std::string right;
  const char* kinds;
  int conflicts;
  int left_changes;
  int right_changes;
  int both_same;
  // The output as first shown (a conflict shows the base), saved as UTF-8
  // with LF: the replaced bytes of whichever side it took are written as
  // U+FFFD.
  std::string output;
  // The output's line whose replacement characters stand for bytes of a
  // side (1-based, 0 for none), and that side: 'L', 'B' or 'R'.
  int replaced_line;
  char replaced_from;
};

// Whether a file of these cases holds a byte UTF-8 never uses, which its
// decoding replaces.
inline bool holds_replaced_bytes(const std::string& bytes) {
  return bytes.find_first_of("\xFD\xFE\xFF") != std::string::npos;
}

inline std::vector<LossyMergeCase> lossy_merge_cases() {
  std::string zh;  // a UTF-8 line the detector takes for UTF-8
  for (int i = 0; i < 20; ++i) zh += "\xE4\xB8\xAD\xE6\x96\x87\xE5\x86\x85\xE5\xAE\xB9 ";
  zh += "\n";
  const auto text = [&](const std::string& second, const std::string& fourth) {
    return zh + second + "\n" + zh + fourth + "\n" + zh;
  };
  const std::string ff = "bad:\xFF here";
  const std::string fe = "bad:\xFE here";
  const std::string fd = "bad:\xFD here";
  const std::string shown = "bad:\xEF\xBF\xBD here";  // the character itself, written as UTF-8
  const std::string other = "other line";
  const std::string changed = "other LINE";
  const std::string base = text(ff, other);
  return {
      {"the replaced bytes changed on one side, another line on the other", base, text(fe, other),
       text(ff, changed), "ULURU", 0, 1, 1, 0, text(shown, changed), 2, 'L'},
      {"the same bytes on every side, another line changed on one", base, text(ff, other),
       text(ff, changed), "URU", 0, 0, 1, 0, text(shown, changed), 2, 'L'},
      {"the same replaced bytes changed alike on both sides", base, text(fe, other),
       text(fe, other), "UBU", 0, 0, 0, 1, text(shown, other), 2, 'L'},
      {"the replaced bytes changed differently on the two sides", base, text(fe, other),
       text(fd, other), "UCU", 1, 0, 0, 0, text(shown, other), 2, 'B'},
      {"replaced bytes changed on one side, the text of that line on the other", base,
       text(fe, other), text("bad:\xFF HERE", other), "UCU", 1, 0, 0, 0, text(shown, other), 2,
       'B'},
      // The left holds the replacement character itself: no byte of it was
      // lost, so it is the left's change, and writing it loses nothing.
      {"a side not lossy anywhere against replaced bytes", base, text(shown, other),
       text(ff, changed), "ULURU", 0, 1, 1, 0, text(shown, changed), 0, ' '},
  };
}

}  // namespace tarvel_core::text::testing
