// The PNM family: PBM (P1, P4), PGM (P2, P5), PPM (P3, P6) in text or raw
// form, and PAM (P7) with one to four channels. Samples above 255 levels are
// two bytes, most significant first; every sample is scaled from its maximum
// value to 8 bits.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/image/internal/decoder.h"

namespace tarvel_core::image::internal {

namespace {

bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

struct Cursor {
  Bytes b;
  std::size_t pos = 0;

  bool done() const { return pos >= b.size(); }

  // Whitespace and "#" comments up to the end of their line.
  void skip_blank() {
    while (!done()) {
      if (is_space(b[pos])) {
        ++pos;
      } else if (b[pos] == '#') {
        while (!done() && b[pos] != '\n' && b[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }

  bool number(std::uint32_t& out) {
    skip_blank();
    if (done() || !is_digit(b[pos])) return false;
    std::uint64_t v = 0;
    while (!done() && is_digit(b[pos])) {
      v = v * 10 + (b[pos++] - '0');
      if (v > UINT32_MAX) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  // One line of a PAM header, without its end.
  std::string_view line() {
    const std::size_t start = pos;
    while (!done() && b[pos] != '\n') ++pos;
    std::string_view text(reinterpret_cast<const char*>(b.data()) + start, pos - start);
    if (!done()) ++pos;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
  }
};

struct Header {
  bool read = false;  // its text was read to its end, whatever it says
  char kind = 0;  // '1' to '7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 1;
  std::uint32_t maxval = 1;
};

bool pam_header(Cursor& c, Header& h) {
  bool width = false, height = false, depth = false, maxval = false;
  for (;;) {
    if (c.done()) return false;
    std::string_view text = c.line();
    while (!text.empty() && is_space(static_cast<std::uint8_t>(text.front()))) {
      text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '#') continue;
    const auto space = text.find_first_of(" \t");
    const std::string_view key = text.substr(0, space);
    if (key == "ENDHDR") {
      h.read = true;
      break;
    }
    if (key == "TUPLTYPE") continue;  // the channel count says enough
    Cursor value{{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, key.size()};
    std::uint32_t v = 0;
    if (!value.number(v)) return false;
    if (key == "WIDTH") {
      h.width = v;
      width = true;
    } else if (key == "HEIGHT") {
      h.height = v;
      height = true;
    } else if (key == "DEPTH") {
      h.channels = v;
      depth = true;
    } else if (key == "MAXVAL") {
      h.maxval = v;
      maxval = true;
    } else {
      return false;
    }
  }
  return width && height && depth && maxval && h.channels >= 1 && h.channels <= 4;
}

bool read_header(Cursor& c, Header& h) {
  if (c.b.size() < 2 || c.b[0] != 'P' || c.b[1] < '1' || c.b[1] > '7') return false;
  h.kind = static_cast<char>(c.b[1]);
  c.pos = 2;
  if (h.kind == '7') {
    if (c.done() || !is_space(c.b[c.pos])) return false;
    c.line();
    if (!pam_header(c, h)) return false;
  } else {
    if (!c.number(h.width) || !c.number(h.height)) return false;
    if (h.kind != '1' && h.kind != '4' && !c.number(h.maxval)) return false;
    h.channels = h.kind == '3' || h.kind == '6' ? 3 : 1;
    // Text rasters are separated by any whitespace; a raw raster starts
    // after exactly one whitespace byte.
    if (h.kind >= '4') {
      if (c.done() || !is_space(c.b[c.pos])) return false;
      ++c.pos;
    }
    h.read = true;
  }
  return h.maxval >= 1 && h.maxval <= 65535;
}

}  // namespace

Decoded decode_pnm(Bytes bytes, const Limits& limits, std::vector<std::uint8_t>* reuse) {
  Cursor c{bytes, 0};
  Header h;
  // A header that the file ends inside was cut short; one that reads as
  // no header is no such file.
  if (!read_header(c, h)) return !h.read && c.done() ? damaged() : undecodable();
  const bool bitmap = h.kind == '1' || h.kind == '4';
  const std::uint32_t sample_bytes = h.maxval < 256 ? 1 : 2;
  const std::uint32_t bits = bitmap ? 1 : h.channels * sample_bytes * 8;
  const auto admitted = admit(h.width, h.height, bits, limits);
  if (!admitted) return std::unexpected(admitted.error());

  const std::size_t pixels = static_cast<std::size_t>(h.width) * h.height;
  const std::size_t pixel_bytes = std::size_t{h.channels} * sample_bytes;
  const bool raw = h.kind >= '5';
  // Samples that end before the picture does: the file was cut short.
  if (raw && (bytes.size() - c.pos) / pixel_bytes < pixels) return damaged();
  if (raw && sample_bytes == 1 && h.maxval == 255 && h.channels == 4) {
    // Already the layout we want.
    if (reuse != nullptr && reuse->data() == bytes.data()) {
      std::memmove(reuse->data(), reuse->data() + c.pos, pixels * 4);
      reuse->resize(pixels * 4);
      return Rgba8{h.width, h.height, std::move(*reuse), false};
    }
    const std::uint8_t* in = bytes.data() + c.pos;
    return Rgba8{h.width, h.height, std::vector<std::uint8_t>(in, in + pixels * 4), false};
  }

  std::vector<std::uint8_t> rgba = rgba_buffer(h.width, h.height);
  // Samples of more than 8 bits are kept at 16 bits as well.
  std::vector<std::uint16_t> deep;
  if (h.maxval > 255 && !bitmap) {
    if (pixels > *admitted / 8) return undecodable();
    deep.resize(pixels * 4);
  }
  const auto put_deep = [&](std::size_t i, std::uint32_t k, std::uint32_t v) {
    const auto wide = static_cast<std::uint16_t>(
        (std::uint64_t{std::min(v, h.maxval)} * 65535 + h.maxval / 2) / h.maxval);
    std::uint16_t* out = deep.data() + i * 4;
    if (h.channels <= 2) {
      if (k == 0) out[0] = out[1] = out[2] = wide;
      if (k == 1) out[3] = wide;
      if (h.channels == 1) out[3] = 65535;
    } else {
      out[k] = wide;
      if (h.channels == 3) out[3] = 65535;
    }
  };
  // A PBM bit of 1 is black; elsewhere samples grow towards white.
  auto put = [&](std::size_t i, const std::uint8_t (&s)[4]) {
    std::uint8_t* out = rgba.data() + i * 4;
    if (h.channels <= 2) {
      out[0] = out[1] = out[2] = s[0];
      out[3] = h.channels == 2 ? s[1] : 255;
    } else {
      out[0] = s[0];
      out[1] = s[1];
      out[2] = s[2];
      out[3] = h.channels == 4 ? s[3] : 255;
    }
  };

  if (h.kind == '4') {
    const std::size_t stride = (static_cast<std::size_t>(h.width) + 7) / 8;
    if (bytes.size() - c.pos < stride * h.height) return damaged();
    for (std::uint32_t y = 0; y < h.height; ++y) {
      const std::uint8_t* row = bytes.data() + c.pos + y * stride;
      for (std::uint32_t x = 0; x < h.width; ++x) {
        const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
        put(static_cast<std::size_t>(y) * h.width + x, {black ? std::uint8_t{0} : std::uint8_t{255}});
      }
    }
  } else if (h.kind == '1') {
    for (std::size_t i = 0; i < pixels; ++i) {
      c.skip_blank();
      if (c.done()) return damaged();
      if (c.b[c.pos] != '0' && c.b[c.pos] != '1') return undecodable();
      const bool black = c.b[c.pos++] == '1';
      put(i, {black ? std::uint8_t{0} : std::uint8_t{255}});
    }
  } else if (h.kind == '2' || h.kind == '3') {
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint8_t s[4] = {};
      for (std::uint32_t k = 0; k < h.channels; ++k) {
        std::uint32_t v = 0;
        if (!c.number(v)) return c.done() ? damaged() : undecodable();
        s[k] = scale_to_8(v, h.maxval);
        if (!deep.empty()) put_deep(i, k, v);
      }
      put(i, s);
    }
  } else {
    const std::uint8_t* in = bytes.data() + c.pos;
    {
      // Every sample value scaled once, not once per sample.
      std::vector<std::uint8_t> scaled(std::size_t{h.maxval} + 1);
      for (std::uint32_t v = 0; v <= h.maxval; ++v) scaled[v] = scale_to_8(v, h.maxval);
      auto sample = [&](const std::uint8_t* p) {
        const std::uint32_t v = sample_bytes == 1 ? p[0] : (std::uint32_t{p[0]} << 8) | p[1];
        return scaled[std::min(v, h.maxval)];
      };
      std::uint8_t* out = rgba.data();
      for (std::size_t i = 0; i < pixels; ++i, out += 4, in += pixel_bytes) {
        const std::uint8_t s0 = sample(in);
        if (h.channels <= 2) {
          out[0] = out[1] = out[2] = s0;
          out[3] = h.channels == 2 ? sample(in + sample_bytes) : 255;
        } else {
          out[0] = s0;
          out[1] = sample(in + sample_bytes);
          out[2] = sample(in + 2 * sample_bytes);
          out[3] = h.channels == 4 ? sample(in + 3 * sample_bytes) : 255;
        }
      }
    }
    if (!deep.empty()) {
      in = bytes.data() + c.pos;
      for (std::size_t i = 0; i < pixels; ++i) {
        for (std::uint32_t k = 0; k < h.channels; ++k, in += 2) {
          put_deep(i, k, (std::uint32_t{in[0]} << 8) | in[1]);
        }
      }
    }
  }
  premultiply16(deep);
  Rgba8 out{h.width, h.height, std::move(rgba), false};
  out.deep = std::move(deep);
  return out;
}

}  // namespace tarvel_core::image::internal
