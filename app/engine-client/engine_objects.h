// The engine-backed implementations of the protocols: thin forwarders to the
// engine interface's objects, which do their own locking. Each holds its
// engine object by std::shared_ptr; a call that is running keeps the object
// alive even when the model drops its holder meanwhile.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/engine-client/protocols.h"
#include "engine-interface/api/merge_session.h"
#include "engine-interface/api/text_session.h"
#include "engine-interface/ipc/handler.h"

namespace tarvel_ipc::server {
class Server;
}

namespace tarvel::client {

class EngineTextSession final : public TextSessionProtocol {
 public:
  // A new engine session: both sides one empty line, no language.
  EngineTextSession();
  explicit EngineTextSession(std::shared_ptr<api::TextSession> session);

  api::Result<api::DiffResult> diff(const api::TextRules& rules,
                                    std::shared_ptr<api::CancelToken> cancel) override;
  std::optional<api::SyntaxHighlights> highlight(api::Side side,
                                                 std::shared_ptr<api::CancelToken> cancel) override;
  api::Result<api::LoadedText> load(api::Side side, const std::string& path,
                                    const std::optional<std::string>& forcedEncoding) override;
  api::Result<void> replaceLines(api::Side side, std::uint32_t start, std::uint32_t remove,
                                 std::span<const std::string> lines,
                                 std::span<const std::uint8_t> eols) override;
  api::Result<void> replaceSharedLines(api::Side side, std::uint32_t start, std::uint32_t remove,
                                       std::span<const std::string_view> lines,
                                       std::span<const std::uint8_t> eols,
                                       std::span<const api::TextSession::SharedBytes> shared) override;
  std::optional<api::TextSession::PreparedLines> prepareLines(
      api::Side side, std::uint32_t start, std::uint32_t remove,
      std::span<const std::string_view> lines, std::span<const std::uint8_t> eols,
      std::span<const api::TextSession::SharedBytes> shared) override;
  api::Result<bool> commitLines(api::TextSession::PreparedLines prepared) override;
  api::Result<void> setEol(api::Side side, std::uint32_t line, std::uint8_t eol) override;
  void setSyntax(api::Side side, const std::optional<std::string>& language) override;
  void textWritten(api::Side side) override;
  void swapSides() override;
  std::vector<std::uint32_t> wrapBreaks(api::Side side, std::uint32_t line, std::uint32_t columns,
                                        std::uint32_t tabWidth) override;
  api::Bytes wrapCounts(api::Side side, std::uint32_t start, std::uint32_t count,
                        std::uint32_t columns, std::uint32_t tabWidth) override;
  std::shared_ptr<HtmlReportProtocol> htmlReport(const api::TextRules& rules,
                                                 const api::HtmlOptions& options) override;

  const std::shared_ptr<api::TextSession>& engineObject() const noexcept { return session_; }

 private:
  std::shared_ptr<api::TextSession> session_;
};

class EngineMergeSession final : public MergeSessionProtocol {
 public:
  // A new engine session: each input one empty line.
  EngineMergeSession();
  explicit EngineMergeSession(std::shared_ptr<api::MergeSession> session);

  api::Result<api::LoadedText> load(api::MergeInput input, const std::string& path,
                                    const std::optional<std::string>& forcedEncoding) override;
  api::MergeResult merge() override;

  const std::shared_ptr<api::MergeSession>& engineObject() const noexcept { return session_; }

 private:
  std::shared_ptr<api::MergeSession> session_;
};

class EngineIpcServer final : public IpcServerProtocol {
 public:
  // Starts serving at `socketPath`, handing requests to `handler` on the
  // server's connection threads. AlreadyRunning when another server answers
  // there; Io for every other failure.
  static std::expected<std::shared_ptr<EngineIpcServer>, tarvel_ipc::IpcError> start(
      std::string socketPath, std::shared_ptr<tarvel_ipc::CliHandler> handler);

  // Stops the server.
  ~EngineIpcServer() override;

  void complete(const std::string& requestId, std::int32_t exitCode) override;
  void stop() override;

  const std::string& socketPath() const;

 private:
  explicit EngineIpcServer(std::unique_ptr<tarvel_ipc::server::Server> server);
  std::unique_ptr<tarvel_ipc::server::Server> server_;
};

}  // namespace tarvel::client
