// The one entry of the image report module (trv-image.so), which trv loads
// only when it runs an image report: the decoders' libraries stay out of
// every other start of trv. Plain C types cross the boundary, so the module
// and trv need not share a C++ runtime.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "cli/image_module.h"
#include "cli/reports.h"

int trv_image_report(const char* left, const char* right, std::uint8_t tolerance, int fd,
                     char** message) {
  std::string error;
  try {
    const trv::Outcome outcome = trv::image_report::report(left, right, tolerance, fd);
    if (outcome) return *outcome;
    error = outcome.error();
  } catch (const std::exception& e) {
    // Nothing may unwind into the caller; only memory runs out here.
    error = e.what();
  }
  *message = static_cast<char*>(std::malloc(error.size() + 1));
  if (*message != nullptr) std::memcpy(*message, error.c_str(), error.size() + 1);
  return -1;
}
