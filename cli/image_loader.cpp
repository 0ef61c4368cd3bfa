// trv's side of the image report: loads the module that holds it (with the
// image decoders and their libraries) from beside the running program, and
// runs it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/image_module.h"
#include "cli/paths.h"
#include "cli/reports.h"

namespace trv::image_report {

namespace {

// The folder of the running program, from /proc/self/exe.
std::string program_folder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return ".";
  path.resize(static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

Outcome report(const std::string& left, const std::string& right, std::uint8_t tolerance, int fd) {
  const std::string module = program_folder() + "/" + kImageModuleName;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(std::string("cannot load the image report: ") +
                           (why != nullptr ? std::string(why) : shown_name(module)));
  }
  using Entry = decltype(&trv_image_report);
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "trv_image_report"));
  if (entry == nullptr) {
    return std::unexpected("cannot load the image report: " + shown_name(module) + " has no entry");
  }
  char* message = nullptr;
  const int code = entry(left.c_str(), right.c_str(), tolerance, fd, &message);
  if (code >= 0) return static_cast<std::uint8_t>(code);
  std::string text = message != nullptr ? message : "out of memory";
  std::free(message);
  return std::unexpected(std::move(text));
}

}  // namespace trv::image_report
