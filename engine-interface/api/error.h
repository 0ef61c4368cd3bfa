// The errors of the engine interface.
//
// `EngineError` is the error of every failing engine call: seventeen cases in
// a fixed order, numbered from 1, carrying fields only (the application makes
// its own messages; `message()` gives the engine's English text for the
// command-line tool and reports). The socket server's errors are in
// engine-interface/ipc.
//
// An unexpected fault inside a call (a broken internal rule, an exception
// from a callback) is not an `EngineError`: the call throws `InternalFailure`
// instead, after releasing every lock it held; the object stays usable.
// Memory running out is the `OutOfMemory` error of a call that returns a
// `Result`; a call that returns none lets `std::bad_alloc` through for its
// caller to say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <variant>

#include "engine-interface/api/hash.h"

namespace tarvel::api {

struct EngineError {
  // A file-system operation on `path` failed; `message` is the system's
  // description followed by " (os error N)".
  struct Io {
    // The path's bytes, which need not be UTF-8: the windows show it by
    // their one rule, the messages below with each such byte escaped.
    std::string path;
    std::string message;
    bool notFound = false;
    bool permissionDenied = false;
    static constexpr std::size_t kFieldCount = 4;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct TooLarge {
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct UnknownEncoding {
    std::string name;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const UnknownEncoding&, const UnknownEncoding&) = default;
  };
  struct Unmappable {
    std::string encoding;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const Unmappable&, const Unmappable&) = default;
  };
  struct InvalidRegex {
    std::string pattern;
    std::string message;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const InvalidRegex&, const InvalidRegex&) = default;
  };
  struct Mismatch {
    std::uint64_t lines = 0;
    std::uint64_t eols = 0;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  // Raised by the interface itself for an argument out of range or malformed.
  struct InvalidArgument {
    std::string message;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
  };
  struct ModifiedOnDisk {
    std::string path;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const ModifiedOnDisk&, const ModifiedOnDisk&) = default;
  };
  struct InvalidPattern {
    std::string pattern;
    std::string message;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const InvalidPattern&, const InvalidPattern&) = default;
  };
  struct NotADirectory {
    std::string path;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const NotADirectory&, const NotADirectory&) = default;
  };
  struct NotText {
    std::string path;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const NotText&, const NotText&) = default;
  };
  struct NotImage {
    std::string path;
    // The file is of a format the engine reads but is cut short or corrupt.
    bool damaged = false;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const NotImage&, const NotImage&) = default;
  };
  struct InvalidName {
    std::string name;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const InvalidName&, const InvalidName&) = default;
  };
  struct UnknownPlan {
    std::uint32_t id = 0;
    static constexpr std::size_t kFieldCount = 1;
    friend bool operator==(const UnknownPlan&, const UnknownPlan&) = default;
  };
  struct NotScanned {
    static constexpr std::size_t kFieldCount = 0;
    friend bool operator==(const NotScanned&, const NotScanned&) = default;
  };
  struct Cancelled {
    static constexpr std::size_t kFieldCount = 0;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // The call would take more memory than a comparison may (`size` the bytes
  // it needs), or memory ran out (`size` 0); `limit` is what it may take.
  struct OutOfMemory {
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    static constexpr std::size_t kFieldCount = 2;
    friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
  };

  // The case numbers, from 1 in declaration order.
  enum class Case : std::uint8_t {
    Io = 1,
    TooLarge,
    UnknownEncoding,
    Unmappable,
    InvalidRegex,
    Mismatch,
    InvalidArgument,
    ModifiedOnDisk,
    InvalidPattern,
    NotADirectory,
    NotText,
    NotImage,
    InvalidName,
    UnknownPlan,
    NotScanned,
    Cancelled,
    OutOfMemory,
  };

  std::variant<Io, TooLarge, UnknownEncoding, Unmappable, InvalidRegex, Mismatch,
               InvalidArgument, ModifiedOnDisk, InvalidPattern, NotADirectory, NotText, NotImage,
               InvalidName, UnknownPlan, NotScanned, Cancelled, OutOfMemory>
      value;

  Case kind() const noexcept { return static_cast<Case>(value.index() + 1); }
  template <class C>
  const C* get_if() const noexcept {
    return std::get_if<C>(&value);
  }

  // The value's debug rendering, e.g. TarvelEngine.EngineError.UnknownPlan(id: 7).
  std::string errorDescription() const;
  // The engine's English message, e.g. "/a: file was modified on disk".
  std::string message() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

template <class T>
using Result = std::expected<T, EngineError>;

// An error result of any case: `return fail(EngineError::NotScanned{});`.
template <class C>
std::unexpected<EngineError> fail(C error_case) {
  return std::unexpected<EngineError>(EngineError{std::move(error_case)});
}

// The failure of a call that broke off unexpectedly. `what()` is the fault's
// own text, or a fixed text when it carried none; `operation()` names the
// call, e.g. "TextSession.diff".
class InternalFailure : public std::runtime_error {
 public:
  InternalFailure(std::string operation, const std::string& message);
  const std::string& operation() const noexcept { return operation_; }

 private:
  std::string operation_;
};

}  // namespace tarvel::api

template <>
struct std::hash<tarvel::api::EngineError> {
  std::size_t operator()(const tarvel::api::EngineError& e) const noexcept {
    return tarvel::api::detail::hash_cases(e.value);
  }
};
