// Pieces of the safe writer exposed to its own tests: the seams that let a
// test provoke name collisions, the link fallback of the exclusive move, a
// change of the target while the new content is written, and the overrun
// limit of the byte comparison without reading half a gigabyte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text/write.h"

namespace tarvel_core::text::internal {

// How many names `SaveTempFile::create_for` tries before giving up.
inline constexpr unsigned kMaxTempAttempts = 65'536;

// Gives the six-character suffix of the temporary name for an attempt
// (0-based).
using SuffixSource = std::function<std::string(unsigned attempt)>;

// Six characters drawn uniformly from A-Z, a-z, 0-9 by this thread's
// generator, which is re-seeded from the system's entropy source before the
// fourth attempt (a run of collisions hints at a generator shared by
// processes that started alike).
std::string random_suffix(unsigned attempt);

// Whether a temporary file may be created without a name.
enum class TempName { unnamedWherePossible, named };

struct SaveTempAccess {
  // Creates the temporary file for `target` without removing stale ones.
  static Result<SaveTempFile> create(const std::string& target, const SuffixSource& suffix,
                                     TempName name = TempName::named);
  static void release(SaveTempFile& temp) { temp.release(); }
  static int link_name(SaveTempFile& temp) { return temp.link_name(); }
};

// The exclusive move for file systems that refuse an exclusive rename, and
// of every unnamed temporary file: a hard link under the target name (which
// fails when the name exists), then the temporary name (if any) is removed.
Result<FileStamp> persist_by_link(SaveTempFile temp, const std::string& target);

// Points inside `write_atomic` where a test may act like another program.
struct WriteHooks {
  // After the new content is written and synced, before the stamp re-check
  // and the move into place.
  std::function<void()> after_content_synced;
  // Once the file is in place under the target's name, before its stamp
  // goes back to the caller.
  std::function<void()> after_moved;
};

Result<FileStamp> write_atomic(const std::string& path, std::string_view bytes,
                               const std::optional<FileStamp>& expected, const WriteHooks& hooks,
                               WriteMode mode = WriteMode::createOrReplace);

Result<bool> files_equal(const std::string& a, const std::string& b, std::span<char> buffer_a,
                         std::span<char> buffer_b, const std::function<bool()>& stop,
                         std::uint64_t overrun_limit);
Result<bool> files_equal(const std::string& a, const std::string& b, std::uint64_t overrun_limit);

}  // namespace tarvel_core::text::internal
