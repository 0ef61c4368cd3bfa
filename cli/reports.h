// The entry points of the table, image and byte reports. Each writes its
// report to `fd` and returns the exit code (0 no differences, 1 differences)
// or the message the entry prints after "trv: " before exiting with 2.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace trv {

using Outcome = std::expected<std::uint8_t, std::string>;

namespace table_report {
// What the entry has already settled for a table report.
struct Choices {
  std::optional<char> delimiter;  // none: detected from the content
  std::optional<bool> header;     // none: detected
};
// A pair of tables whose comparison would take more than `memory_limit`
// bytes is refused (OutOfMemory's message) before it is compared.
Outcome run(const Cli& cli, const Choices& choices, int fd, std::uint64_t memory_limit);
}  // namespace table_report

namespace image_report {
Outcome report(const std::string& left, const std::string& right, std::uint8_t tolerance, int fd);
}  // namespace image_report

namespace hex_report {
Outcome report(const std::string& left, const std::string& right, bool aligned, int fd);
// The aligned report with files over `hold_limit` bytes read where needed
// rather than held whole; `report` passes the engine's limit.
Outcome aligned_report(const std::string& left, const std::string& right, int fd,
                       std::uint64_t hold_limit);
// The report by offset, with files over `hold_limit` bytes read block by
// block rather than held whole; `report` passes a block's size.
Outcome offset_report(const std::string& left, const std::string& right, int fd,
                      std::uint64_t hold_limit);
}  // namespace hex_report

}  // namespace trv
