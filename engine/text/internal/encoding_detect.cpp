#include "engine/text/internal/encoding_detect.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <uchardet.h>

namespace tarvel_core::text::encoding::internal {

namespace {

bool has_high_byte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The slice of `bytes` from `start` widened to whole lines: it begins after
// the first line feed at or after `start` (unless `start` is 0) and ends after
// the last line feed before `start + length` (unless it runs to the end). A
// slice without a line feed stays as it is. Line feeds are single bytes in
// every encoding that gets here, so the cuts never split a character.
std::string_view whole_lines(std::string_view bytes, std::size_t start, std::size_t length) {
  std::string_view slice = bytes.substr(start, length);
  if (start > 0) {
    const std::size_t lf = slice.find('\n');
    if (lf != std::string_view::npos) slice.remove_prefix(lf + 1);
  }
  if (start + length < bytes.size()) {
    const std::size_t lf = slice.rfind('\n');
    if (lf != std::string_view::npos) slice = slice.substr(0, lf + 1);
  }
  return slice;
}

// What the detector is given: a text up to kDetectWholeBytes whole; a larger
// one as kDetectSlices slices of whole lines spread evenly from its start to
// its end. The detector's statistics settle long before hundreds of
// megabytes, and feeding all of them made detection most of the time of
// loading such a file. When no slice holds a byte above 7F (the file has one,
// since it is not UTF-8), the lines around the first such byte are added.
std::vector<std::string_view> detector_input(std::string_view bytes) {
  if (bytes.size() <= kDetectWholeBytes) return {bytes};
  std::vector<std::string_view> slices;
  const std::size_t length = kDetectWholeBytes / kDetectSlices;
  const std::size_t span = bytes.size() - length;
  bool high = false;
  for (std::size_t k = 0; k < kDetectSlices; ++k) {
    const std::size_t start = span / (kDetectSlices - 1) * k + (k + 1 == kDetectSlices ? span % (kDetectSlices - 1) : 0);
    slices.push_back(whole_lines(bytes, start, length));
    high = high || has_high_byte(slices.back());
  }
  if (!high) {
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x80;
    });
    const auto at = static_cast<std::size_t>(first - bytes.begin());
    const std::size_t start = at > length / 2 ? at - length / 2 : 0;
    slices.push_back(whole_lines(bytes, start, std::min(length, bytes.size() - start)));
  }
  return slices;
}

}  // namespace

std::string detector_answer(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
      uchardet_new(), &uchardet_delete);
  if (!detector) return {};
  // No top-level-domain hint or language preference: the content alone decides.
  for (const std::string_view part : detector_input(bytes)) {
    if (uchardet_handle_data(detector.get(), part.data(), part.size()) != 0) return {};
  }
  uchardet_data_end(detector.get());
  const char* answer = uchardet_get_charset(detector.get());
  return answer ? std::string(answer) : std::string();
}

std::optional<Encoding> encoding_of_answer(std::string_view answer) {
  // Names the detector uses that are no label of the standard, or that must
  // mean something else here.
  static constexpr struct {
    std::string_view answer;
    Encoding encoding;
  } kOwnNames[] = {
      // The detector names every simplified-Chinese text gb18030; GBK is the
      // smaller encoding, widened again when a four-byte sequence shows up.
      {"GB18030", Encoding::Gbk},
      {"MAC-CYRILLIC", Encoding::XMacCyrillic},
      {"UHC", Encoding::EucKr},
      {"CP949", Encoding::EucKr},
  };
  for (const auto& own : kOwnNames) {
    if (own.answer == answer) return own.encoding;
  }
  auto found = lookup(answer);
  // "replacement" would turn the whole file into one U+FFFD.
  if (!found || *found == Encoding::Replacement) return std::nullopt;
  return *found;
}

}  // namespace tarvel_core::text::encoding::internal
