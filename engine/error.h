// The one error type of the engine core. Every fallible engine operation
// returns std::expected<T, EngineError>; nothing in the engine throws across
// its boundary or ends the process.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvel_core {

// The Io kind text of a report refused because its target is one of the
// compared inputs: the application recognises it to say it in its own words.
inline constexpr std::string_view kReportOverwritesInput =
    "report must not overwrite an input file";

// What the message of a damaged image says after its path and ": ".
inline constexpr std::string_view kDamagedImageText = "damaged image (cut short or corrupt)";

// Declaration order is the case number every converter uses.
enum class ErrorCase : std::uint8_t {
  Io,              // a file-system call failed
  TooLarge,        // a file is larger than an engine limit
  UnknownEncoding, // an encoding name is not recognised
  Unmappable,      // text cannot be represented in the target encoding
  InvalidRegex,    // an unimportant-text pattern does not compile
  Mismatch,        // lines and line endings given together differ in length
  ModifiedOnDisk,  // the file changed on disk since it was read
  InvalidPattern,  // an include or exclude pattern does not compile
  NotADirectory,   // a folder was expected
  NotText,         // a text file was expected
  NotImage,        // a decodable image was expected
  InvalidName,     // a file name for a new or renamed item is not acceptable
  UnknownPlan,     // a folder operation plan is unknown or already executed
  NotScanned,      // a folder operation needs a scanned comparison
  Cancelled,       // the caller's CancelToken was set
  // The work would take more memory than a comparison may, or memory ran
  // out. Last, so that the numbers of the cases before it stay as they were.
  OutOfMemory,
};

inline constexpr int kErrorCaseCount = 16;

// One flat record: each case uses the fields its comment names; the rest stay
// empty. Copyable, movable, no shared state.
struct EngineError {
  ErrorCase kind = ErrorCase::Io;

  // Io, ModifiedOnDisk, NotADirectory, NotText, NotImage: the path as the
  // file system has it (raw bytes, not necessarily UTF-8).
  std::string path;
  // Io: the operating-system error number (0 when the error carries only a
  // kind), and the kind's short description used when there is no number.
  int os_code = 0;
  std::string io_kind_text;

  // TooLarge: the file's size and the read limit. OutOfMemory: the bytes the
  // work needs (0 when memory simply ran out) and the bytes it may take.
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  // UnknownEncoding: the name as given; Unmappable: canonical encoding name;
  // InvalidName: the rejected file name.
  std::string name;
  std::string pattern;  // InvalidRegex, InvalidPattern
  std::string message;  // InvalidRegex, InvalidPattern: the compiler's words
  std::uint32_t lines = 0;  // Mismatch
  std::uint32_t eols = 0;   // Mismatch
  std::uint32_t plan_id = 0;  // UnknownPlan
  // NotImage: the file is of a format the engine reads, but its data ends
  // early (cut short) or is corrupt, as opposed to a file that is no image
  // the engine can read at all.
  bool damaged = false;

  static EngineError io(std::string path, int os_code);
  static EngineError io_kind(std::string path, std::string kind_text);
  static EngineError too_large(std::uint64_t size, std::uint64_t limit);
  static EngineError unknown_encoding(std::string name);
  static EngineError unmappable(std::string encoding);
  static EngineError invalid_regex(std::string pattern, std::string message);
  static EngineError mismatch(std::uint32_t lines, std::uint32_t eols);
  static EngineError modified_on_disk(std::string path);
  static EngineError invalid_pattern(std::string pattern, std::string message);
  static EngineError not_a_directory(std::string path);
  static EngineError not_text(std::string path);
  static EngineError not_image(std::string path);
  // NotImage with `damaged` set.
  static EngineError damaged_image(std::string path);
  static EngineError invalid_name(std::string name);
  static EngineError unknown_plan(std::uint32_t plan_id);
  static EngineError not_scanned();
  static EngineError cancelled();
  static EngineError out_of_memory(std::uint64_t needed, std::uint64_t limit);

  // The English message (used by trv, the HTML reports and wherever an error
  // is kept as text); a path in it is shown by `shown_name`, so that a
  // message names exactly one file and holds no control character.
  std::string to_string() const;
  // Io only: the I/O error's own description, without the path.
  std::string io_description() const;
  bool is_not_found() const;
  bool is_permission_denied() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

template <class T>
using Result = std::expected<T, EngineError>;

// Bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The one shown form of a name or path that may not be UTF-8: valid UTF-8
// passes through unchanged, and each byte of an invalid sequence is written
// as a backslash, "x" and two upper-case hex digits ("caf\xE9.txt"). Only
// for showing: a path is always acted on by its bytes, never read back from
// this form.
std::string escape_invalid_utf8(std::string_view bytes);

// The string between double quotes, with \\ \" \n \r \t \0 escaped and any
// other non-printable character written as \u{hex}.
std::string quote_text(std::string_view text);

// The English message of OutOfMemory: with the bytes the work needs, or,
// when it is 0 (memory simply ran out), the limit alone.
std::string out_of_memory_message(std::uint64_t needed, std::uint64_t limit);

}  // namespace tarvel_core
