// The entry of the image report module that trv loads on demand.
#pragma once

#include <cstdint>

// Runs the image report of LEFT and RIGHT, writing it to `fd`. Returns the
// exit code (0 or 1), or -1 with the message (to be released with free) in
// `message`.
extern "C" __attribute__((visibility("default"))) int trv_image_report(
    const char* left, const char* right, std::uint8_t tolerance, int fd, char** message);

// The module's file name, looked for beside the running program.
inline constexpr const char* kImageModuleName = "trv-image.so";
