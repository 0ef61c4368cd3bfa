#include "engine/text/internal/encoding_detect.h"

#include <memory>

#include <uchardet.h>

namespace tarvel_core::text::encoding::internal {

std::string detector_answer(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
      uchardet_new(), &uchardet_delete);
  if (!detector) return {};
  // No top-level-domain hint or language preference: the content alone decides.
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return {};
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
