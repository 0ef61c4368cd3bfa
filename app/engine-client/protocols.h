// The engine objects as the application's models see them: abstract
// interfaces, so a model can be tested against a fake. The engine-backed
// implementations are in engine_objects.h.
//
// Every method is synchronous and may be called from any thread, also from
// several at once (models call them inside Engine::background while keeping
// the object on the main thread); a fake must allow the same. Errors are
// values; an engine-backed object may also throw api::InternalFailure, which
// Engine::background turns into an InternalError of that call.
//
// Objects of the folder, table, hex and report side join this file together
// with their engine objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine-interface/api/error.h"
#include "engine-interface/api/progress.h"
#include "engine-interface/api/records.h"
#include "engine-interface/api/text_session.h"

namespace tarvel::client {

class HtmlReportProtocol;

// Two editable texts and what the engine derives from them (see
// api::TextSession for each operation's rules and errors).
class TextSessionProtocol {
 public:
  virtual ~TextSessionProtocol() = default;

  // `cancel` (may be null) stops the highlighting of either call early.
  virtual api::Result<api::DiffResult> diff(const api::TextRules& rules,
                                            std::shared_ptr<api::CancelToken> cancel) = 0;
  virtual std::optional<api::SyntaxHighlights> highlight(
      api::Side side, std::shared_ptr<api::CancelToken> cancel) = 0;
  virtual api::Result<api::LoadedText> load(api::Side side, const std::string& path,
                                            const std::optional<std::string>& forcedEncoding) = 0;
  virtual api::Result<void> replaceLines(api::Side side, std::uint32_t start, std::uint32_t remove,
                                         std::span<const std::string> lines,
                                         std::span<const std::uint8_t> eols) = 0;
  // The lines as views, those inside `shared` kept by sharing its buffers
  // where the session can; a session that cannot copies them.
  virtual api::Result<void> replaceSharedLines(api::Side side, std::uint32_t start,
                                               std::uint32_t remove,
                                               std::span<const std::string_view> lines,
                                               std::span<const std::uint8_t> eols,
                                               std::span<const api::TextSession::SharedBytes> shared) {
    (void)shared;
    const std::vector<std::string> copies(lines.begin(), lines.end());
    return replaceLines(side, start, remove, copies, eols);
  }
  // A replacement built aside, on any thread, and taken in later when the
  // side is still as it was (see api::TextSession::prepareLines). A session
  // that cannot prepare gives none, and the caller replaces the lines then.
  virtual std::optional<api::TextSession::PreparedLines> prepareLines(
      api::Side side, std::uint32_t start, std::uint32_t remove,
      std::span<const std::string_view> lines, std::span<const std::uint8_t> eols,
      std::span<const api::TextSession::SharedBytes> shared) {
    (void)side, (void)start, (void)remove, (void)lines, (void)eols, (void)shared;
    return std::nullopt;
  }
  virtual api::Result<bool> commitLines(api::TextSession::PreparedLines prepared) {
    (void)prepared;
    return false;
  }
  virtual api::Result<void> setEol(api::Side side, std::uint32_t line, std::uint8_t eol) = 0;
  virtual void setSyntax(api::Side side, const std::optional<std::string>& language) = 0;
  // The side was written to its file as it stands (see
  // api::TextSession::textWritten); a session that keeps no decoding's
  // bytes has nothing to forget.
  virtual void textWritten(api::Side side) { (void)side; }
  virtual void swapSides() = 0;
  virtual std::vector<std::uint32_t> wrapBreaks(api::Side side, std::uint32_t line,
                                                std::uint32_t columns, std::uint32_t tabWidth) = 0;
  virtual api::Bytes wrapCounts(api::Side side, std::uint32_t start, std::uint32_t count,
                                std::uint32_t columns, std::uint32_t tabWidth) = 0;
  // A prepared HTML report of both sides as they are now; none from a
  // session that cannot make one (a test's stand-in).
  virtual std::shared_ptr<HtmlReportProtocol> htmlReport(const api::TextRules& rules,
                                                         const api::HtmlOptions& options) {
    (void)rules;
    (void)options;
    return nullptr;
  }

 protected:
  TextSessionProtocol() = default;
  TextSessionProtocol(const TextSessionProtocol&) = default;
  TextSessionProtocol& operator=(const TextSessionProtocol&) = default;
};

// The three inputs of a three-way merge (see api::MergeSession).
class MergeSessionProtocol {
 public:
  virtual ~MergeSessionProtocol() = default;

  virtual api::Result<api::LoadedText> load(api::MergeInput input, const std::string& path,
                                            const std::optional<std::string>& forcedEncoding) = 0;
  virtual api::MergeResult merge() = 0;

 protected:
  MergeSessionProtocol() = default;
  MergeSessionProtocol(const MergeSessionProtocol&) = default;
  MergeSessionProtocol& operator=(const MergeSessionProtocol&) = default;
};

// The running socket server for the command-line tool.
class IpcServerProtocol {
 public:
  virtual ~IpcServerProtocol() = default;

  // Sends the exit code to the tool waiting on the request; an id that is
  // not pending is ignored.
  virtual void complete(const std::string& requestId, std::int32_t exitCode) = 0;
  // Stops accepting, ends open connections, removes the socket file.
  virtual void stop() = 0;

 protected:
  IpcServerProtocol() = default;
  IpcServerProtocol(const IpcServerProtocol&) = default;
  IpcServerProtocol& operator=(const IpcServerProtocol&) = default;
};

}  // namespace tarvel::client
