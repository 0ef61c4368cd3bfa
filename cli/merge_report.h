// The headless three-way merge: LEFT, RIGHT and BASE are loaded, each side
// is compared with BASE, the two change lists are walked into merge regions,
// and the whole merged text is printed region by region with conflict
// markers and a closing summary. Nothing is written to OUTPUT.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/text/file.h"
#include "engine/text/merge.h"

namespace trv::merge_report {

// One input: metadata checked first (a folder is refused), then loaded with
// the engine's loader; a binary file is refused. Failures are the message
// the tool prints after "trv: ".
std::expected<tarvel_core::text::file::TextFile, std::string> load(const std::string& path);

// The comparison keys of an input: each line's text, except that a last
// line without a line ending has its text followed by a line feed, so it
// never matches a terminated line, and a line decoded with replacements
// carries the digest of its bytes. An input without lines has no keys.
tarvel_core::text::merge::KeyList keys(const tarvel_core::text::file::TextFile& file);

// Nothing when merging the three loaded inputs fits in `memory_limit` bytes,
// else the message of the OutOfMemory error that says how much it needs.
std::expected<void, std::string> fits(const tarvel_core::text::file::TextFile& left,
                                      const tarvel_core::text::file::TextFile& right,
                                      const tarvel_core::text::file::TextFile& base,
                                      std::uint64_t memory_limit);

struct Input {
  std::string_view path;  // as given on the command line
  const tarvel_core::text::file::TextFile& file;
  const tarvel_core::text::merge::KeyList& keys;
};

// Merges and prints to `fd`. Returns 1 when a conflict remains, else 0; a
// failed write is "stdout: <error>".
std::expected<std::uint8_t, std::string> report(const Input& left, const Input& right,
                                                const Input& base, int fd);

}  // namespace trv::merge_report
