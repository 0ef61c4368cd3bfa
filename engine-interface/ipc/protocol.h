// The messages between the command-line tool and the application, and their
// wire form: one JSON object per line, "v" (the protocol version) first,
// then "type" and the fields of the case in a fixed order, then one LF.
//
// Limits both ends apply: a line (its LF included) is at most 1,048,576
// bytes; arrays and objects nest at most 127 levels, the message object
// being the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine-interface/ipc/error.h"

namespace tarvel_ipc::protocol {

inline constexpr std::uint64_t kVersion = 1;
inline constexpr std::size_t kMaxMessageBytes = 1'048'576;
inline constexpr int kMaxDepth = 127;

struct Message {
  // Sent by the client. `paths`: two for a comparison, four for a merge; the
  // protocol checks neither their number nor their kind. A path is bytes and
  // need not be UTF-8: when one is not, the line carries every path again in
  // "raw_paths", each byte as two hex digits, after the shown forms in
  // "paths", and the receiver takes those.
  struct Open {
    std::string id;
    std::vector<std::string> paths;
    bool wait = false;
    std::vector<std::string> titles;
    friend bool operator==(const Open&, const Open&) = default;
  };
  struct Accepted {
    std::string id;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct Done {
    std::string id;
    std::int32_t exit_code = 0;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Error {
    std::string id;  // empty when the server had no usable id yet
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };

  // Case order is the wire order of the table of kinds.
  std::variant<Open, Accepted, Done, Error> body;

  Message(Open m) : body(std::move(m)) {}
  Message(Accepted m) : body(std::move(m)) {}
  Message(Done m) : body(std::move(m)) {}
  Message(Error m) : body(std::move(m)) {}

  template <class T>
  const T* as() const {
    return std::get_if<T>(&body);
  }
  // Every case has one.
  const std::string& id() const;

  friend bool operator==(const Message&, const Message&) = default;
};

// One line of JSON ending in LF, the only LF in it. Texts are copied byte for
// byte except for the JSON escapes of '"', '\\' and the control bytes, so an
// id or path holding LF still gives one line; a text that is not UTF-8 is
// written in its shown form (`escape_invalid_utf8`), a path also in
// "raw_paths". A title, which is only shown, always goes in its shown form
// by the one rule names are shown by (`tarvel_core::shown_name`). Cannot
// fail.
std::string encode(const Message& message);

// One line, with or without its LF. Errors are of kind InvalidData:
//   "malformed message: <detail>"                  syntax, missing or bad field
//   "malformed message: missing \"v\""             no unsigned "v"
//   "unsupported protocol version <v> (expected 1)"
Result<Message> decode(std::string_view line);

}  // namespace tarvel_ipc::protocol
