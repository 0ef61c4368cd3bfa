// The errors' debug renderings, the text the application shows for an error
// it has no words of its own for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine-client/call_error.h"

namespace tarvel::client {
namespace {

using api::EngineError;

// The renderings share one pattern: the type and case name, then the fields by name in
// parentheses. Strings are quoted, numbers and booleans are not, and a case without fields has no
// parentheses.
TEST(ErrorDescriptionTest, EngineErrorsThroughTheCallError) {
  struct Case {
    EngineError error;
    std::string description;
  };
  // Expected texts that contain a closing parenthesis followed by a quote use the raw-string
  // delimiter x, since a plain raw string would end there.
  const std::vector<Case> cases = {
      {{EngineError::NotScanned{}}, "TarvelEngine.EngineError.NotScanned"},
      {{EngineError::Cancelled{}}, "TarvelEngine.EngineError.Cancelled"},
      {{EngineError::UnknownPlan{7}}, "TarvelEngine.EngineError.UnknownPlan(id: 7)"},
      {{EngineError::InvalidRegex{"a(b", "missing ): a(b"}},
       R"(TarvelEngine.EngineError.InvalidRegex(pattern: "a(b", message: "missing ): a(b"))"},
      {{EngineError::Io{"/x/y", "Permission denied (os error 13)", false, true}},
       R"x(TarvelEngine.EngineError.Io(path: "/x/y", message: "Permission denied (os error 13)", notFound: false, permissionDenied: true))x"},
      {{EngineError::TooLarge{536870913, 536870912}},
       "TarvelEngine.EngineError.TooLarge(size: 536870913, limit: 536870912)"},
      // A path goes by its shown name (the line feed as "\n"), quoted.
      {{EngineError::ModifiedOnDisk{"say \"hi\"\n"}},
       R"(TarvelEngine.EngineError.ModifiedOnDisk(path: "say \"hi\"\\n"))"},
      {{EngineError::NotText{"x\u202Etxt"}},
       R"(TarvelEngine.EngineError.NotText(path: "x<U+202E>txt"))"},
  };
  for (const Case& c : cases) {
    // Two steps act on a path. A line feed first becomes a backslash and an "n" in the shown name;
    // quoting then doubles that backslash. The invisible U+202E is spelled out as <U+202E>, so it
    // cannot reorder the text around it.
    EXPECT_EQ(CallError(c.error).errorDescription(), c.description);
  }
}

TEST(ErrorDescriptionTest, SocketServerErrorsAndRefusals) {
  EXPECT_EQ(errorDescription(tarvel_ipc::IpcError::already_running("/run/user/1000/trv.sock")),
            R"(TarvelEngine.IpcError.AlreadyRunning(path: "/run/user/1000/trv.sock"))");
  // The message itself ends in a parenthesis before the quote, so this literal needs the x
  // delimiter as well.
  EXPECT_EQ(errorDescription(tarvel_ipc::IpcError::io("Address in use (os error 98)")),
            R"x(TarvelEngine.IpcError.Io(message: "Address in use (os error 98)"))x");
  // A rejection has no cases of its own, yet it is rendered with the case name Rejected to fit the
  // same pattern.
  EXPECT_EQ(errorDescription(tarvel_ipc::CliRejection{"Tarvel Compare is quitting"}),
            R"(TarvelEngine.CliRejection.Rejected(message: "Tarvel Compare is quitting"))");
  // Special characters are escaped as in the engine's own renderings.
  EXPECT_EQ(errorDescription(tarvel_ipc::CliRejection{"tab\there \\ \"q\""}),
            R"(TarvelEngine.CliRejection.Rejected(message: "tab\there \\ \"q\""))");
}

TEST(ErrorDescriptionTest, AnInternalErrorIsDescribedByItsMessageAlone) {
  // The first string does not appear in the description; only the second, the message, does.
  const CallError error(InternalError{"TextSession.diff", "index out of range"});
  EXPECT_EQ(error.errorDescription(), "index out of range");
  // The inner error gives the same text as the CallError around it.
  EXPECT_EQ(error.internalError()->errorDescription(), "index out of range");
}

}  // namespace
}  // namespace tarvel::client
