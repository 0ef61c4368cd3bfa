// Recognising an image file by its leading bytes, else by its extension.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/image/image.h"

namespace tarvel_core::image {

namespace {

// The magic is a view rather than a C string so that its length counts zero bytes: "II*\0"sv is
// four bytes long, where a length found by searching for the terminator would give three. The
// offset counts from the start of the file and is non-zero only for the two AVIF entries.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  ImageFormat format;
};

using namespace std::string_view_literals;

// Checked in order; the first match wins. Prefixes that look alike (PNM's
// "P1" to "P7") are short, so a text file starting with them is taken for an
// image and then refused by the decoder.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, ImageFormat::Png},
    Signature{0, "\xff\xd8\xff"sv, ImageFormat::Jpeg},
    Signature{0, "GIF87a"sv, ImageFormat::Gif},
    Signature{0, "GIF89a"sv, ImageFormat::Gif},
    Signature{0, "II*\0"sv, ImageFormat::Tiff},
    Signature{0, "MM\0*"sv, ImageFormat::Tiff},
    Signature{0, "II+\0"sv, ImageFormat::Tiff},  // BigTIFF
    Signature{0, "MM\0+"sv, ImageFormat::Tiff},
    Signature{0, "DDS "sv, ImageFormat::Dds},
    Signature{0, "BM"sv, ImageFormat::Bmp},
    Signature{0, "\0\0\1\0"sv, ImageFormat::Ico},
    Signature{0, "#?RADIANCE"sv, ImageFormat::Hdr},
    Signature{0, "#?RGBE"sv, ImageFormat::Hdr},
    Signature{0, "P1"sv, ImageFormat::Pnm},
    Signature{0, "P2"sv, ImageFormat::Pnm},
    Signature{0, "P3"sv, ImageFormat::Pnm},
    Signature{0, "P4"sv, ImageFormat::Pnm},
    Signature{0, "P5"sv, ImageFormat::Pnm},
    Signature{0, "P6"sv, ImageFormat::Pnm},
    Signature{0, "P7"sv, ImageFormat::Pnm},
    Signature{0, "farbfeld"sv, ImageFormat::Farbfeld},
    Signature{4, "ftypavif"sv, ImageFormat::Avif},
    Signature{4, "ftypavis"sv, ImageFormat::Avif},
    Signature{0, "\x76\x2f\x31\x01"sv, ImageFormat::OpenExr},
    Signature{0, "qoif"sv, ImageFormat::Qoi},
};

// The extension is stored in lower case and without its dot, because detect_format compares it for
// equality with what lower_extension returns.
struct Extension {
  std::string_view ext;
  ImageFormat format;
};

// Tga and Pcx have no entry among the signatures, so this table is the only way either of them is
// recognised.
constexpr std::array kExtensions{
    Extension{"png", ImageFormat::Png},       Extension{"jpg", ImageFormat::Jpeg},
    Extension{"jpeg", ImageFormat::Jpeg},     Extension{"gif", ImageFormat::Gif},
    Extension{"webp", ImageFormat::WebP},     Extension{"tif", ImageFormat::Tiff},
    Extension{"tiff", ImageFormat::Tiff},     Extension{"tga", ImageFormat::Tga},
    Extension{"bmp", ImageFormat::Bmp},       Extension{"ico", ImageFormat::Ico},
    Extension{"pbm", ImageFormat::Pnm},       Extension{"pgm", ImageFormat::Pnm},
    Extension{"ppm", ImageFormat::Pnm},       Extension{"pam", ImageFormat::Pnm},
    Extension{"pnm", ImageFormat::Pnm},       Extension{"qoi", ImageFormat::Qoi},
    Extension{"hdr", ImageFormat::Hdr},       Extension{"exr", ImageFormat::OpenExr},
    Extension{"dds", ImageFormat::Dds},       Extension{"ff", ImageFormat::Farbfeld},
    Extension{"avif", ImageFormat::Avif},     Extension{"pcx", ImageFormat::Pcx},
};

// Bytes 4 to 7 of a RIFF file hold a length that varies from file to file, so the two fixed parts
// are compared separately and cannot form one Signature entry. The size test must come first: it
// keeps both comparisons inside the span.
bool webp_signature(std::span<const std::uint8_t> b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
         std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

// The text after the last dot of the last path component, lower-cased
// (ASCII only: no extension of ours has other letters).
std::string lower_extension(std::string_view path) {
  // The directory is cut off before the dot is looked for, so a dot in a folder name does not
  // count: "a.b/readme" gives no extension, not "b/readme".
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  // A name ending in a dot gives an empty string here, which matches no entry of kExtensions. A
  // leading dot counts like any other, so ".png" gives "png".
  std::string ext(name.substr(dot + 1));
  // Comparing with the letter range directly keeps the result independent of the locale and leaves
  // the bytes of UTF-8 letters as they are.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return ext;
}

}  // namespace

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    // Without the file's bytes the member of the family is unknown, so "pbm" stands for all of
    // them; the overload taking the bytes refines it.
    case ImageFormat::Pnm: return "pbm";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Tga: return "tga";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Qoi: return "qoi";
    case ImageFormat::Hdr: return "hdr";
    case ImageFormat::OpenExr: return "exr";
    case ImageFormat::Dds: return "dds";
    case ImageFormat::Farbfeld: return "ff";
    case ImageFormat::Avif: return "avif";
    case ImageFormat::Pcx: return "pcx";
  }
  // Reached only by a value that is none of the enumerators, and gives an empty name.
  return {};
}

std::string_view format_name(ImageFormat format, std::span<const std::uint8_t> bytes) {
  // The first byte is checked because the format may have come from the extension alone. Bytes
  // starting with "P5" give "pgm"; a file too short, or starting with anything but "P1" to "P7",
  // falls through to the plain name "pbm".
  if (format == ImageFormat::Pnm && bytes.size() >= 2 && bytes[0] == 'P') {
    // The member of the family the magic number names: black and white,
    // grey or colour, in text or in binary, or the arbitrary map.
    switch (bytes[1]) {
      case '1':
      case '4': return "pbm";
      case '2':
      case '5': return "pgm";
      case '3':
      case '6': return "ppm";
      case '7': return "pam";
      default: break;
    }
  }
  return format_name(format);
}

bool is_decodable(ImageFormat format) {
  // Relies on the order of the enumerators: Ico must stay the last format with a decoder. One
  // placed after it counts as recognised only, so giving such a format a decoder means moving it
  // up or changing this bound.
  return static_cast<std::uint8_t>(format) <= static_cast<std::uint8_t>(ImageFormat::Ico);
}

std::optional<ImageFormat> signature_format(std::span<const std::uint8_t> bytes) {
  if (webp_signature(bytes)) return ImageFormat::WebP;
  for (const auto& sig : kSignatures) {
    // The length is tested before the comparison so that a short file is passed over and never
    // read beyond its end; an AVIF entry, for example, needs 4 + 8 = 12 bytes.
    if (bytes.size() >= sig.offset + sig.magic.size() &&
        std::memcmp(bytes.data() + sig.offset, sig.magic.data(), sig.magic.size()) == 0) {
      return sig.format;
    }
  }
  return std::nullopt;
}

std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> bytes,
                                         std::string_view path) {
  // The content outranks the name: PNG bytes in a file called photo.jpg give Png, and the path is
  // then not looked at.
  if (const auto format = signature_format(bytes)) return format;
  const std::string ext = lower_extension(path);
  for (const auto& e : kExtensions) {
    if (e.ext == ext) return e.format;
  }
  return std::nullopt;
}

}  // namespace tarvel_core::image
