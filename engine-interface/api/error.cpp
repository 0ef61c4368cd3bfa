/*
 * Renders an EngineError as text in two ways and builds the exception for unexpected faults. Both
 * renderings visit the error's variant with one lambda per case: errorDescription feeds the fields
 * through a small builder into a labelled debug form, while message gives an English sentence.
 * Paths go through shown in both, so they are written by one rule. Neither changes the error, so
 * both can be called repeatedly.
 */
#include "engine-interface/api/error.h"

#include <fmt/format.h>

#include "engine/error.h"
#include "engine/shown_name.h"

namespace tarvel::api {

namespace {

// Used when a fault carried no text, so that what() is not empty.
constexpr const char* kNoMessage = "the engine failed unexpectedly";

// A path in a message or a description, by the one rule names are shown by,
// as the engine core writes it.
std::string shown(std::string_view path) { return tarvel_core::shown_name(path); }

// Builds "TarvelEngine.<Type>.<Case>(label: value, ...)"; a case without
// fields has no parentheses.
class Description {
 public:
  // The text starts without a parenthesis and add opens it at the first field, so a case without
  // fields ends as a bare name such as TarvelEngine.EngineError.NotScanned.
  Description(std::string_view type, std::string_view name)
      : text_(fmt::format("TarvelEngine.{}.{}", type, name)) {}

  // The adders return the builder itself for chaining, and the order of the calls is the order of
  // the fields in the text.
  Description& text(std::string_view label, std::string_view value) {
    return add(label, tarvel_core::quote_text(value));
  }
  Description& flag(std::string_view label, bool value) {
    return add(label, value ? "true" : "false");
  }
  Description& number(std::string_view label, std::uint64_t value) {
    return add(label, fmt::format("{}", value));
  }
  // Moves the text out, so it must be the last call on a builder and made once. The parenthesis is
  // closed only if add opened one.
  std::string finish() {
    if (fields_ > 0) text_ += ')';
    return std::move(text_);
  }

 private:
  Description& add(std::string_view label, std::string_view rendered) {
    text_ += fields_++ == 0 ? "(" : ", ";
    text_ += label;
    text_ += ": ";
    text_ += rendered;
    return *this;
  }
  std::string text_;
  int fields_ = 0;
};

// Joins several lambdas into one object whose call operators overload each other, so that
// std::visit picks by the type of the held case. A case without a matching lambda fails to compile
// instead of being passed over at run time.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string EngineError::errorDescription() const {
  constexpr std::string_view kType = "EngineError";
  // The labels are literals, so a field renamed or added in a case does not show here until its
  // lambda is edited. TooLarge with size 20 and limit 10 becomes
  // TarvelEngine.EngineError.TooLarge(size: 20, limit: 10).
  return std::visit(
      Overload{
          [&](const Io& e) {
            return Description(kType, "Io")
                .text("path", shown(e.path))
                .text("message", e.message)
                .flag("notFound", e.notFound)
                .flag("permissionDenied", e.permissionDenied)
                .finish();
          },
          [&](const TooLarge& e) {
            return Description(kType, "TooLarge")
                .number("size", e.size)
                .number("limit", e.limit)
                .finish();
          },
          [&](const UnknownEncoding& e) {
            return Description(kType, "UnknownEncoding").text("name", e.name).finish();
          },
          [&](const Unmappable& e) {
            return Description(kType, "Unmappable").text("encoding", e.encoding).finish();
          },
          [&](const InvalidRegex& e) {
            return Description(kType, "InvalidRegex")
                .text("pattern", e.pattern)
                .text("message", e.message)
                .finish();
          },
          [&](const Mismatch& e) {
            return Description(kType, "Mismatch")
                .number("lines", e.lines)
                .number("eols", e.eols)
                .finish();
          },
          [&](const InvalidArgument& e) {
            return Description(kType, "InvalidArgument").text("message", e.message).finish();
          },
          [&](const ModifiedOnDisk& e) {
            return Description(kType, "ModifiedOnDisk").text("path", shown(e.path)).finish();
          },
          [&](const InvalidPattern& e) {
            return Description(kType, "InvalidPattern")
                .text("pattern", e.pattern)
                .text("message", e.message)
                .finish();
          },
          [&](const NotADirectory& e) {
            return Description(kType, "NotADirectory").text("path", shown(e.path)).finish();
          },
          [&](const NotText& e) {
            return Description(kType, "NotText").text("path", shown(e.path)).finish();
          },
          [&](const NotImage& e) {
            // Held in a variable instead of one chain because the second field is added only under
            // a condition.
            Description d(kType, "NotImage");
            d.text("path", shown(e.path));
            // Only a damaged file says so, so that every other reads as before.
            if (e.damaged) d.flag("damaged", true);
            return d.finish();
          },
          [&](const InvalidName& e) {
            return Description(kType, "InvalidName").text("name", e.name).finish();
          },
          [&](const UnknownPlan& e) {
            return Description(kType, "UnknownPlan").number("id", e.id).finish();
          },
          [&](const NotScanned&) { return Description(kType, "NotScanned").finish(); },
          [&](const Cancelled&) { return Description(kType, "Cancelled").finish(); },
          [&](const OutOfMemory& e) {
            return Description(kType, "OutOfMemory")
                .number("size", e.size)
                .number("limit", e.limit)
                .finish();
          },
      },
      value);
}

// The same texts as the engine core's messages, so that the command-line
// tool reads alike whichever layer it reports from.
std::string EngineError::message() const {
  using tarvel_core::quote_text;
  // std::visit needs the same return type from every lambda, hence the std::string around plain
  // literals such as "cancelled".
  return std::visit(
      Overload{
          [](const Io& e) { return fmt::format("{}: {}", shown(e.path), e.message); },
          [](const TooLarge& e) {
            return fmt::format("file too large: {} bytes (limit {})", e.size, e.limit);
          },
          [](const UnknownEncoding& e) { return "unknown encoding: " + e.name; },
          [](const Unmappable& e) {
            return "text contains characters not representable in " + e.encoding;
          },
          [](const InvalidRegex& e) {
            return fmt::format("invalid regex {}: {}", quote_text(e.pattern), e.message);
          },
          [](const Mismatch& e) {
            return fmt::format("line and line-ending counts differ ({} vs {})", e.lines, e.eols);
          },
          [](const InvalidArgument& e) { return e.message; },
          [](const ModifiedOnDisk& e) { return shown(e.path) + ": file was modified on disk"; },
          [](const InvalidPattern& e) {
            return fmt::format("invalid pattern {}: {}", quote_text(e.pattern), e.message);
          },
          [](const NotADirectory& e) { return shown(e.path) + ": not a folder"; },
          [](const NotText& e) { return shown(e.path) + ": not a text file"; },
          [](const NotImage& e) {
            // Tested first, since a damaged file would otherwise be reported as an unsupported
            // image.
            if (e.damaged)
              return shown(e.path) + ": " + std::string(tarvel_core::kDamagedImageText);
            return shown(e.path) + ": not a supported image";
          },
          [](const InvalidName& e) { return "invalid file name " + quote_text(e.name); },
          [](const UnknownPlan& e) {
            return fmt::format("unknown or already executed plan {}", e.id);
          },
          [](const NotScanned&) { return std::string("the folders have not been scanned yet"); },
          [](const Cancelled&) { return std::string("cancelled"); },
          [](const OutOfMemory& e) { return tarvel_core::out_of_memory_message(e.size, e.limit); },
      },
      value);
}

// The message becomes what(), while the operation is kept apart from it, so a handler that wants
// to name the call must ask operation() for it.
InternalFailure::InternalFailure(std::string operation, const std::string& message)
    : std::runtime_error(message.empty() ? std::string(kNoMessage) : message),
      operation_(std::move(operation)) {}

}  // namespace tarvel::api
