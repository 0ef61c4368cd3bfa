/*
 * Writes and strictly reads two URL forms, file URLs and compare links, working on bytes without a
 * URL library. Reading goes through splitURL, which cuts the text into views, then percentDecode
 * on the pieces, and for links a final check by isAcceptableLinkPath. Writing a link applies that
 * same check before percentEncodePath, so a link that is produced reads back to the same two
 * paths. The views in URLParts point into the caller's text and are valid only as long as it is.
 */
#include "app/shell/shared/compare_link.h"

#include <cstdint>

namespace tarvel::shell {
namespace {

constexpr std::string_view kHost = "compare";

// ASCII only and independent of the locale, so bytes above 0x7F pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; none for a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits give at most 15 * 16 + 15 = 255, so the value fits one byte; "%2F" gives 2 * 16 +
    // 15 = 47, a slash.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// A link's text as it may stand: no raw control characters or spaces (a
// URL carries them escaped). Bytes above 0x7F are let through: links typed
// or pasted by hand may hold letters unescaped.
bool plausibleURLText(std::string_view text) {
  // The unsigned type matters: as signed chars, bytes above 0x7F would be negative and be refused
  // along with the controls.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// The parts of a URL this module reads. The authority is present only after
// "//".
struct URLParts {
  std::string_view scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

std::optional<URLParts> splitURL(std::string_view text) {
  if (!plausibleURLText(text)) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  URLParts parts;
  parts.scheme = text.substr(0, colon);
  for (std::size_t i = 0; i < parts.scheme.size(); ++i) {
    const char c = parts.scheme[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // The first character must be a letter; digits, "+", "-" and "." are accepted from the second
    // on.
    if (!letter && (i == 0 || !other)) return std::nullopt;
  }
  // The fragment goes first, so a "?" after the "#" is not taken for the start of a query.
  std::string_view rest = text.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    parts.authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

// The host of an authority: without "user@" and without ":port".
std::string_view hostOf(std::string_view authority) {
  // The last "@" ends the user part, so "u@compare:80" comes out as "compare".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // Colons inside brackets belong to the address, so "[::1]:80" is cut after the "]" and not at
  // its first colon.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos)
    authority = authority.substr(0, colon);
  return authority;
}

// Length of the UTF-8 sequence at `i` and its code point, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates
// included).
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
  // `i` must be below s.size(), and `cp` is meaningful only when the result is not 0.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes through 0x2 and 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // E0 80 80 would decode to 0, below the minimum 0x800 for three bytes, and is refused as
  // overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool isAcceptableLinkPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (std::size_t i = 0; i < path.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8Sequence(path, i, cp);
    if (length == 0) return false;
    // C0 controls (NUL among them), DEL and the C1 controls.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += length;
  }
  return true;
}

std::string percentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  for (const char c : path) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      out.push_back(c);
      continue;
    }
    // Without the cast, a negative char would give a negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

std::optional<FileURL> FileURL::parse(std::string_view url) {
  const std::optional<URLParts> parts = splitURL(url);
  if (!parts || !equalsIgnoringCase(parts->scheme, "file")) return std::nullopt;
  // The whole authority is compared, so a port or user part, as in "localhost:80", is refused.
  if (parts->authority && !parts->authority->empty() &&
      !equalsIgnoringCase(*parts->authority, "localhost"))
    return std::nullopt;
  // Escapes are the bytes of the name, whatever they are; only a NUL, which
  // no name holds and which would cut the path short, is refused.
  std::optional<std::string> path = percentDecode(parts->path);
  if (!path || !path->starts_with('/') || path->find('\0') != std::string::npos)
    return std::nullopt;
  return FileURL{std::move(*path)};
}

std::string FileURL::string() const { return "file://" + percentEncodePath(path); }

std::optional<std::string> CompareLink::url(std::string_view left, std::string_view right) {
  const std::optional<FileURL> l = FileURL::parse(left);
  const std::optional<FileURL> r = FileURL::parse(right);
  if (!l || !r) return std::nullopt;
  return url(*l, *r);
}

std::optional<std::string> CompareLink::url(const FileURL& left, const FileURL& right) {
  if (!isAcceptableLinkPath(left.path) || !isAcceptableLinkPath(right.path)) return std::nullopt;
  std::string link(scheme);
  link += "://";
  link += kHost;
  link += "?left=" + percentEncodePath(left.path);
  link += "&right=" + percentEncodePath(right.path);
  return link;
}

bool CompareLink::hasScheme(std::string_view text) {
  // The size test comes first so that the character after the scheme exists when it is indexed.
  return text.size() > scheme.size() && text[scheme.size()] == ':' &&
         equalsIgnoringCase(text.substr(0, scheme.size()), scheme);
}

std::optional<ComparePaths> CompareLink::paths(std::string_view link) {
  const std::optional<URLParts> parts = splitURL(link);
  if (!parts || !equalsIgnoringCase(parts->scheme, scheme)) return std::nullopt;
  // Exactly, letter case included: a reader that lower-cases the host would
  // let "COMPARE" through.
  if (!parts->authority || hostOf(*parts->authority) != kHost) return std::nullopt;
  if (!parts->query) return std::nullopt;

  std::optional<std::string> left;
  std::optional<std::string> right;
  std::string_view query = *parts->query;
  while (true) {
    // Splitting precedes decoding, so an escaped "%26" or "%3D" inside a path is not taken for a
    // separator.
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    // Without an "=", `equals` is npos and the whole item is the name. Names are decoded too, so
    // "%6Ceft" counts as "left".
    const std::optional<std::string> name = percentDecode(item.substr(0, equals));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = percentDecode(item.substr(equals + 1));
      // A malformed escape makes the whole link malformed.
      if (!value) return std::nullopt;
    }
    // Later "left" items fall through unused, though a bad escape in one still refuses the link. A
    // first "left" without "=" is refused here; "left=" gives an empty value, which the final path
    // check refuses.
    if (*name == "left" && !left) {
      if (!value) return std::nullopt;
      left = std::move(value);
    } else if (*name == "right" && !right) {
      if (!value) return std::nullopt;
      right = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!left || !right) return std::nullopt;
  if (!isAcceptableLinkPath(*left) || !isAcceptableLinkPath(*right)) return std::nullopt;
  return ComparePaths{FileURL{std::move(*left)}, FileURL{std::move(*right)}};
}

}  // namespace tarvel::shell
