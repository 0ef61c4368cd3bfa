// Any bytes as one message line. Beyond not crashing: a decoded message
// encodes to one line that decodes back to it, and a refusal has a short
// UTF-8 text that survives the trip back to the client inside an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine-interface/ipc/protocol.h"
#include "engine/error.h"

using tarvel_ipc::protocol::decode;
using tarvel_ipc::protocol::encode;
using tarvel_ipc::protocol::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = decode(line);
  if (message) {
    const std::string again = encode(*message);
    if (again.find('\n') != again.size() - 1) std::abort();
    auto back = decode(again);
    if (!back || !(*back == *message)) std::abort();
    return 0;
  }
  const std::string& text = message.error().text;
  if (message.error().kind != tarvel_ipc::IoErrorKind::InvalidData) std::abort();
  if (text.size() > 1024 || tarvel_core::to_utf8_lossy(text) != text) std::abort();
  auto answer = decode(encode(Message::Error{"", text}));
  if (!answer || answer->as<Message::Error>()->message != text) std::abort();
  return 0;
}
