/*
 * Implements the session and server protocols by forwarding to engine objects that the wrappers
 * hold. Little is decided here: loads pass checkReadable first, a refused preparation becomes an
 * empty optional, and an HTML report gets a protocol wrapper. The value from prepareLines comes
 * back through commitLines. A server wrapper is built only after the underlying server has
 * started, so its methods use server_ without a check.
 */
#include "app/engine-client/engine_objects.h"

#include "app/engine-client/folder_objects.h"
#include "app/engine-client/readable_files.h"
#include "engine-interface/ipc/server.h"

namespace tarvel::client {

EngineTextSession::EngineTextSession() : session_(api::TextSession::create()) {}
// Shares the given session with its other holders. The pointer must not be null, since the methods
// dereference it unchecked.
EngineTextSession::EngineTextSession(std::shared_ptr<api::TextSession> session)
    : session_(std::move(session)) {}

api::Result<api::DiffResult> EngineTextSession::diff(const api::TextRules& rules,
                                                     std::shared_ptr<api::CancelToken> cancel) {
  return session_->diff(rules, std::move(cancel));
}
std::optional<api::SyntaxHighlights> EngineTextSession::highlight(
    api::Side side, std::shared_ptr<api::CancelToken> cancel) {
  return session_->highlight(side, std::move(cancel));
}
api::Result<api::LoadedText> EngineTextSession::load(
    api::Side side, const std::string& path, const std::optional<std::string>& forcedEncoding) {
  // Checked before the engine sees the path: on failure the session is not called, so this side
  // keeps the text it had.
  if (auto readable = checkReadable(path); !readable) return std::unexpected(readable.error());
  return session_->load(side, path, forcedEncoding);
}
api::Result<void> EngineTextSession::replaceLines(api::Side side, std::uint32_t start,
                                                  std::uint32_t remove,
                                                  std::span<const std::string> lines,
                                                  std::span<const std::uint8_t> eols) {
  return session_->replaceLines(side, start, remove, lines, eols);
}

api::Result<void> EngineTextSession::replaceSharedLines(
    api::Side side, std::uint32_t start, std::uint32_t remove,
    std::span<const std::string_view> lines, std::span<const std::uint8_t> eols,
    std::span<const api::TextSession::SharedBytes> shared) {
  // Resolves to the overload that also takes the shared bytes. The lines are only views, so the
  // text behind them must stay valid at least until this returns.
  return session_->replaceLines(side, start, remove, lines, eols, shared);
}
std::optional<api::TextSession::PreparedLines> EngineTextSession::prepareLines(
    api::Side side, std::uint32_t start, std::uint32_t remove,
    std::span<const std::string_view> lines, std::span<const std::uint8_t> eols,
    std::span<const api::TextSession::SharedBytes> shared) {
  // A refusal is reported by the ordinary replacement the caller then makes.
  api::Result<api::TextSession::PreparedLines> prepared =
      session_->prepareLines(side, start, remove, lines, eols, shared);
  // The engine's error is dropped, so an empty optional says that preparation was refused but not
  // why.
  if (!prepared) return std::nullopt;
  // Dereferencing gives an lvalue, so without the explicit move this would copy the prepared
  // lines, or not compile if they are move-only.
  return std::move(*prepared);
}
// There are three outcomes: true, false and an error. Testing the Result alone as a condition
// treats false like true, so callers must look at the value as well.
api::Result<bool> EngineTextSession::commitLines(api::TextSession::PreparedLines prepared) {
  return session_->commitLines(std::move(prepared));
}
api::Result<void> EngineTextSession::setEol(api::Side side, std::uint32_t line, std::uint8_t eol) {
  return session_->setEol(side, line, eol);
}
void EngineTextSession::setSyntax(api::Side side, const std::optional<std::string>& language) {
  session_->setSyntax(side, language);
}
void EngineTextSession::textWritten(api::Side side) { session_->textWritten(side); }

void EngineTextSession::swapSides() { session_->swapSides(); }
std::vector<std::uint32_t> EngineTextSession::wrapBreaks(api::Side side, std::uint32_t line,
                                                         std::uint32_t columns,
                                                         std::uint32_t tabWidth) {
  return session_->wrapBreaks(side, line, columns, tabWidth);
}
api::Bytes EngineTextSession::wrapCounts(api::Side side, std::uint32_t start, std::uint32_t count,
                                         std::uint32_t columns, std::uint32_t tabWidth) {
  return session_->wrapCounts(side, start, count, columns, tabWidth);
}

std::shared_ptr<HtmlReportProtocol> EngineTextSession::htmlReport(const api::TextRules& rules,
                                                                  const api::HtmlOptions& options) {
  // EngineHtmlReport gives the session's report the protocol's interface, so callers need not know
  // the engine's type.
  return std::make_shared<EngineHtmlReport>(session_->htmlReport(rules, options));
}

EngineMergeSession::EngineMergeSession() : session_(api::MergeSession::create()) {}
EngineMergeSession::EngineMergeSession(std::shared_ptr<api::MergeSession> session)
    : session_(std::move(session)) {}

api::Result<api::LoadedText> EngineMergeSession::load(
    api::MergeInput input, const std::string& path,
    const std::optional<std::string>& forcedEncoding) {
  // As with the text session, an unreadable path returns its error before the engine is called and
  // leaves this input unchanged.
  if (auto readable = checkReadable(path); !readable) return std::unexpected(readable.error());
  return session_->load(input, path, forcedEncoding);
}
// Unlike load, this has no error channel: the caller gets a MergeResult in every case where the
// call returns.
api::MergeResult EngineMergeSession::merge() { return session_->merge(); }

std::expected<std::shared_ptr<EngineIpcServer>, tarvel_ipc::IpcError> EngineIpcServer::start(
    std::string socketPath, std::shared_ptr<tarvel_ipc::CliHandler> handler) {
  auto server = tarvel_ipc::server::Server::start(std::move(socketPath), std::move(handler));
  // A failed start hands back the engine's error and creates no wrapper, so there is nothing to
  // stop afterwards.
  if (!server) return std::unexpected(std::move(server.error()));
  // The constructor is private, which std::make_shared cannot reach, so the object is made with
  // new inside this member function. Ownership of the running server moves into it.
  return std::shared_ptr<EngineIpcServer>(new EngineIpcServer(std::move(*server)));
}

EngineIpcServer::EngineIpcServer(std::unique_ptr<tarvel_ipc::server::Server> server)
    : server_(std::move(server)) {}
// Defaulted here and not in the header, where Server is only forward-declared: std::unique_ptr
// needs the complete type to delete it.
EngineIpcServer::~EngineIpcServer() = default;

void EngineIpcServer::complete(const std::string& requestId, std::int32_t exitCode) {
  server_->complete(requestId, exitCode);
}
void EngineIpcServer::stop() { server_->stop(); }
const std::string& EngineIpcServer::socketPath() const { return server_->socket_path(); }

}  // namespace tarvel::client
