/*
 * Builds the errors of the socket layer. Only os takes a code; the other kinds store 0, which
 * keeps equality between them a matter of kind and text.
 */
#include "engine-interface/ipc/error.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace tarvel_ipc {

IoError IoError::os(int code) {
  // On Linux with glibc, ENOENT gives "No such file or directory (os error 2)".
  return {IoErrorKind::Os, code, fmt::format("{} (os error {})", std::strerror(code), code)};
}

IoError IoError::invalid_data(std::string text) {
  return {IoErrorKind::InvalidData, 0, std::move(text)};
}

IoError IoError::invalid_input(std::string text) {
  return {IoErrorKind::InvalidInput, 0, std::move(text)};
}

IoError IoError::permission_denied(std::string text) {
  return {IoErrorKind::PermissionDenied, 0, std::move(text)};
}

IoError IoError::write_zero() {
  return {IoErrorKind::WriteZero, 0, "failed to write whole buffer"};
}

}  // namespace tarvel_ipc
