#include "engine/shown_name.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "engine/error.h"
#include "engine/utf8.h"

namespace tarvel_core {

namespace {

// One piece of a name: a valid character, or a run of bytes that is not
// UTF-8 (`valid` false, `cp` unused).
struct Piece {
  std::string_view bytes;
  char32_t cp = 0;
  bool valid = true;
};

std::vector<Piece> pieces_of(std::string_view text) {
  std::vector<Piece> out;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t len = utf8::sequence(begin + i, end, consumed);
    if (len == 0) {
      out.push_back({text.substr(i, consumed), 0, false});
      i += consumed;
      continue;
    }
    out.push_back({text.substr(i, len), utf8::code_point(begin + i, len), true});
    i += len;
  }
  return out;
}

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;

// C0, DEL and C1: a terminal obeys them.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f); }

// What draws nothing of its own, or moves the text around it: the format
// characters (bidirectional controls, joiners, the soft hyphen, the
// byte-order mark, tags), the line and paragraph separators, and whatever
// other assigned character Unicode says a renderer leaves unseen (variation
// selectors, fillers).
bool draws_nothing(char32_t c) {
  const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
         (type != U_UNASSIGNED &&
          u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT));
}

// What is drawn as blank space though it is not the plain space: the other
// space separators (the no-break, figure, thin and ideographic spaces and
// the like), the Braille blank and the null notehead. Beside a space or a
// letter each reads as a space or as nothing. The Ogham space mark is
// drawn as a stroke and is not among them.
bool blank_like(char32_t c) {
  if (c == 0x2800 || c == 0x1D159) return true;
  return c != 0x1680 && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool is_letter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool is_pictographic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

UScriptCode script_of(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

// Whether a joiner or non-joiner beside `c` does work in its script: a
// virama (the Indic scripts' conjuncts and half forms) or a letter that
// joins cursively (Arabic, Syriac, Mongolian and the like).
bool joiner_matters_beside(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_getCombiningClass(cp) == 9) return true;
  const auto joining = static_cast<UJoiningType>(u_getIntPropertyValue(cp, UCHAR_JOINING_TYPE));
  return joining == U_JT_DUAL_JOINING || joining == U_JT_LEFT_JOINING ||
         joining == U_JT_RIGHT_JOINING || joining == U_JT_JOIN_CAUSING;
}

bool is_variation_selector(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_VARIATION_SELECTOR);
}

// The character `piece` stands for, or none for bytes that are not UTF-8.
const Piece* valid_at(const std::vector<Piece>& pieces, std::size_t i) {
  return i < pieces.size() && pieces[i].valid ? &pieces[i] : nullptr;
}

// Whether the character that draws nothing at `i` is one a script or an
// emoji needs and reads naturally where it stands, so it stays as it is:
// - a joiner between two pictographs (an emoji sequence such as a family),
//   a pictograph before it perhaps carrying its skin tone or presentation
//   selector;
// - a joiner or non-joiner between two letters or marks of one script
//   that uses them (a Devanagari conjunct, a Persian word);
// - a variation selector after the emoji, Mongolian letter or ideograph it
//   selects a form of.
// Beside ASCII, at either end of a name or beside another such character
// it is written out.
bool kept_in_place(const std::vector<Piece>& pieces, std::size_t i) {
  const char32_t c = pieces[i].cp;
  const Piece* before = i > 0 ? valid_at(pieces, i - 1) : nullptr;
  const Piece* after = valid_at(pieces, i + 1);
  if (before == nullptr || before->cp < 0x80) return false;
  if (is_variation_selector(c)) {
    const char32_t b = before->cp;
    if (c >= 0xFE0E && c <= 0xFE0F) {
      return u_hasBinaryProperty(static_cast<UChar32>(b), UCHAR_EMOJI) != 0;
    }
    if (c >= 0xE0100) return u_hasBinaryProperty(static_cast<UChar32>(b), UCHAR_IDEOGRAPHIC) != 0;
    return script_of(b) == USCRIPT_MONGOLIAN && is_letter(b);
  }
  if (c != kZeroWidthJoiner && c != kZeroWidthNonJoiner) return false;
  if (after == nullptr || after->cp < 0x80) return false;
  if (c == kZeroWidthJoiner && is_pictographic(after->cp)) {
    // Back over the skin tone and presentation selector of the emoji before.
    std::size_t j = i - 1;
    while (j > 0 && pieces[j].valid &&
           (pieces[j].cp == 0xFE0F ||
            u_hasBinaryProperty(static_cast<UChar32>(pieces[j].cp), UCHAR_EMOJI_MODIFIER))) {
      --j;
    }
    if (pieces[j].valid && is_pictographic(pieces[j].cp)) return true;
  }
  // Back over the marks (vowel signs, viramas, harakat) to the letter they sit on.
  std::size_t j = i - 1;
  while (j > 0 && pieces[j].valid && is_mark(pieces[j].cp) && !joiner_matters_beside(pieces[j].cp)) {
    --j;
  }
  const Piece& base = pieces[j];
  if (!base.valid || base.cp < 0x80 || !(is_letter(base.cp) || is_mark(base.cp))) return false;
  if (!(is_letter(after->cp) || is_mark(after->cp))) return false;
  const UScriptCode script = script_of(base.cp);
  if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script != script_of(after->cp)) {
    return false;
  }
  return joiner_matters_beside(before->cp) || joiner_matters_beside(base.cp) ||
         joiner_matters_beside(after->cp);
}

// Whether the piece at `i` is not shown as it is: bytes that are not UTF-8,
// a control, a character that draws nothing where it stands, or in a name
// (`name`) one drawn as blank that is not the plain space. A message keeps
// its own spaces.
bool written_out(const std::vector<Piece>& pieces, std::size_t i, bool name) {
  const Piece& piece = pieces[i];
  if (!piece.valid || is_control(piece.cp)) return true;
  // No other ASCII character is written out (the plain space stays): names
  // are mostly ASCII, and this runs for every character of each.
  if (piece.cp < 0x80) return false;
  if (name && blank_like(piece.cp)) return true;
  return draws_nothing(piece.cp) && !kept_in_place(pieces, i);
}

// The start of the form a character that draws nothing is written in; a
// literal one is written with its "<" escaped.
constexpr std::string_view kCodePointForm = "<U+";

// Whether a backslash at `i` would read as the start of an escape.
bool reads_as_escape(const std::vector<Piece>& pieces, std::size_t i, std::string_view rest) {
  if (i + 1 >= pieces.size()) return false;
  if (written_out(pieces, i + 1, true)) return true;
  switch (rest[0]) {
    case 'n':
    case 'r':
    case 't':
    case 'x':
    case '\\':
      return true;
    default:
      return rest.starts_with(kCodePointForm);
  }
}

void append_written_out(std::string& out, const Piece& piece) {
  if (!piece.valid) {
    out += escape_invalid_utf8(piece.bytes);
    return;
  }
  if (!is_control(piece.cp)) {
    out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(piece.cp));
    return;
  }
  switch (piece.cp) {
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      constexpr char kDigits[] = "0123456789abcdef";
      for (const char byte : piece.bytes) {
        const auto b = static_cast<unsigned char>(byte);
        out.append("\\x");
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
      }
  }
}

// Whether a name is shown between double quotes: one that begins or ends
// with a space, whose spaces would otherwise read as indentation or vanish
// at the end of a line, and one that begins with a double quote itself, so
// that a shown name begins with one exactly when it is quoted.
bool quoted(std::string_view text) {
  return text.starts_with(' ') || text.ends_with(' ') || text.starts_with('"');
}

}  // namespace

std::string shown_name(std::string_view text, ShownForm form) {
  const std::vector<Piece> pieces = pieces_of(text);
  std::string out;
  out.reserve(text.size() + 2);
  const bool quote = form.escapeLiterals && quoted(text);
  if (quote) out.push_back('"');
  const char* const start = text.data();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (written_out(pieces, i, form.escapeLiterals)) {
      append_written_out(out, piece);
      continue;
    }
    const std::string_view rest = text.substr(static_cast<std::size_t>(piece.bytes.data() - start));
    if (form.escapeLiterals && rest.starts_with(kCodePointForm)) out.push_back('\\');
    out.append(piece.bytes);
    if (form.escapeLiterals && piece.cp == '\\' && reads_as_escape(pieces, i, rest.substr(1))) {
      out.push_back('\\');
    }
  }
  if (quote) out.push_back('"');
  return out;
}

}  // namespace tarvel_core
