/*
 * Tests the message format and the code around it, from pure text to live sockets. The first
 * groups call `encode` and `decode` directly on strings and compare exact lines, values and error
 * texts. The next group sends bytes through a connected socket pair and reads them with
 * `read_message`, which adds line splitting, the size limit and end of stream. The last group
 * checks how the socket path follows from the environment. Error texts are compared word for word,
 * so a change of wording in the decoder breaks these tests.
 */
#include "engine-interface/ipc/protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine-interface/ipc/internal/socket.h"
#include "engine-interface/ipc/reader.h"
#include "engine-interface/ipc/socket_path.h"
#include "engine-interface/ipc/tests/support.h"
#include "engine/error.h"
#include "engine/shown_name.h"

namespace tarvel_ipc {
namespace {

using protocol::decode;
using protocol::encode;
using protocol::Message;
using testing_support::limit_reads;

// ---- encoding ------------------------------------------------------------

TEST(IpcEncode, EveryCaseHasItsFixedKeyOrder) {
  // Each line is compared whole, so key order, the absence of spaces and the empty `titles` list
  // are all fixed by this table.
  struct Case {
    Message message;
    std::string line;  // without its LF
  };
  // The smallest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit an int
  // before the minus sign is applied.
  const std::vector<Case> cases = {
      {Message::Open{"42-7", {"/a/l.txt", "/a/r.txt"}, true, {}},
       R"({"v":1,"type":"open","id":"42-7","paths":["/a/l.txt","/a/r.txt"],"wait":true,)"
       R"("titles":[]})"},
      {Message::Open{"x", {}, false, {"L", "R"}},
       R"({"v":1,"type":"open","id":"x","paths":[],"wait":false,"titles":["L","R"]})"},
      {Message::Accepted{"x"}, R"({"v":1,"type":"accepted","id":"x"})"},
      {Message::Done{"x", 0}, R"({"v":1,"type":"done","id":"x","exit_code":0})"},
      {Message::Done{"x", -1}, R"({"v":1,"type":"done","id":"x","exit_code":-1})"},
      {Message::Done{"x", -2147483647 - 1},
       R"({"v":1,"type":"done","id":"x","exit_code":-2147483648})"},
      {Message::Error{"", "permission denied"},
       R"({"v":1,"type":"error","id":"","message":"permission denied"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.message), c.line + "\n");
}

TEST(IpcEncode, EscapesOnlyQuotesBackslashesAndControlBytes) {
  // The explicit length of 9 is needed because the text starts with a null byte, which would
  // otherwise end it at once.
  const std::string text = std::string("\x00\x01\x08\t\n\x0b\x0c\r\x1f", 9) + "\"\\/\x7f中é";
  const std::string line = encode(Message::Accepted{text});
  // The expected line is two literals: a raw one, where backslashes stand for themselves, and an
  // ordinary one, because a raw literal would not turn \x7f into a byte. The slash, 0x7f and the
  // non-ASCII letters pass through unescaped.
  EXPECT_EQ(line, R"({"v":1,"type":"accepted","id":"\u0000\u0001\b\t\n\u000b\f\r\u001f\"\\/)"
                  "\x7f中é\"}\n");
  // The only LF is the last byte. The one inside the text became a backslash and an n, which lets
  // a reader split messages at LF.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// ---- round trips -----------------------------------------------------------

TEST(IpcRoundTrip, EveryCaseWithAwkwardTextsComesBackUnchanged) {
  // Holds all 128 ASCII bytes, among them the null byte, LF, quote and backslash, so each escape
  // is exercised in both directions.
  std::string every_ascii;
  for (int b = 0; b < 0x80; ++b) every_ascii += static_cast<char>(b);
  const std::string awkward = "line1\nline2\r\n\"quoted\" back\\slash \t tab 中文 𝄞 \x7f";
  const std::vector<Message> messages = {
      Message::Open{every_ascii, {awkward, "/dev/null", "", every_ascii}, true, {awkward}},
      Message::Open{"1", {"a", "b", "c", "d"}, false, {}},
      Message::Accepted{awkward},
      Message::Done{every_ascii, 2147483647},
      Message::Done{"", -2147483647 - 1},
      Message::Error{awkward, every_ascii},
  };
  for (const auto& m : messages) {
    const std::string line = encode(m);
    // An LF left raw inside a text would make a reader cut the message in two.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    auto back = decode(line);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    // Titles, which are only shown, come back in their shown form.
    Message expected = m;
    // Paths, ids and the other texts must come back as they were sent; just the titles of an open
    // request are adjusted before the comparison.
    if (auto* open = std::get_if<Message::Open>(&expected.body)) {
      for (std::string& title : open->titles) title = tarvel_core::shown_name(title);
    }
    EXPECT_EQ(*back, expected);
  }
}

// Paths are bytes: those that are not UTF-8 cross the line exactly, and the
// line stays JSON a receiver can read.
TEST(IpcRoundTrip, PathsThatAreNotUtf8ComeBackByteForByte) {
  // The first five names are not valid UTF-8. The last two hold the real character U+202E and the
  // plain text `<U+202E>`, and both must come back as distinct paths.
  const std::vector<std::string> names = {
      "\xff\xfe", "bad\xff\xfename.txt", "caf\xe9.txt", "\xc0\xaf", "\x80",
      "bidi\xe2\x80\xaetxt.exe", "bidi<U+202E>txt.exe"};
  for (const std::string& name : names) {
    const Message m = Message::Open{"7", {"/d/" + name, "/d/plain \xc3\xa9"}, true, {name}};
    const std::string line = encode(m);
    // Escaping leaves valid text alone, so an unchanged line proves that no raw invalid byte got
    // into it.
    EXPECT_EQ(tarvel_core::escape_invalid_utf8(line), line) << line;  // valid UTF-8 throughout
    // The shown form, its backslashes escaped for JSON.
    std::string shown;
    // The escaped name is worked out here by hand as it must stand in JSON: each backslash is
    // doubled, since JSON uses the backslash itself.
    for (const char c : tarvel_core::escape_invalid_utf8(name)) {
      shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // The key before and the quote after the name pin the match to the whole first path, not to a
    // title or a part of a name.
    EXPECT_NE(line.find("\"paths\":[\"/d/" + shown + "\""), std::string::npos) << line;
    auto back = decode(line);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    const auto* open = back->as<Message::Open>();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->paths, (std::vector<std::string>{"/d/" + name, "/d/plain \xc3\xa9"}));
    // A title is only shown: it comes back in its shown form, by the one
    // rule names are shown by.
    EXPECT_EQ(open->titles, std::vector<std::string>{tarvel_core::shown_name(name)});
  }
  // Texts of the other messages are shown forms too.
  auto error = decode(encode(Message::Error{"i\xff", "/d/caf\xe9: gone"}));
  ASSERT_TRUE(error.has_value()) << error.error().text;
  // The byte ff comes back as the four characters \xFF. Unlike paths, these texts are not restored
  // to their original bytes.
  EXPECT_EQ(*error, Message(Message::Error{"i\\xFF", "/d/caf\\xE9: gone"}));
  // UTF-8 paths need no second list.
  EXPECT_EQ(encode(Message::Open{"1", {"/a", "/b"}, false, {}}).find("raw_paths"),
            std::string::npos);
}

TEST(IpcDecode, RawPathsMustMatchThePathsAndBeHex) {
  // Leaves the object open after `wait`; each tail adds its `raw_paths` and the closing brace. Two
  // paths are listed, so two raw entries are required.
  const std::string head = R"({"v":1,"type":"open","id":"a","paths":["x","y"],"wait":false,)";
  auto ok = decode(head + R"("raw_paths":["2f41","2fFF"]})");
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  // The raw bytes replace the readable paths x and y: 2f is a slash, 41 is A and FF is the byte
  // ff. Digits of either case are accepted.
  EXPECT_EQ(ok->as<Message::Open>()->paths, (std::vector<std::string>{"/A", "/\xff"}));
  struct Case {
    std::string tail;
    std::string error;
  };
  // In order: one entry for two paths, an odd number of digits, a letter that is not a hex digit,
  // and a string where a list belongs.
  const std::vector<Case> cases = {
      {R"("raw_paths":["2f41"]})",
       "malformed message: invalid length 1, expected 2 paths in `raw_paths`"},
      {R"("raw_paths":["2f4","2f"]})",
       "malformed message: invalid value: string \"2f4\", expected hex digits in `raw_paths`"},
      {R"("raw_paths":["2g","2f"]})",
       "malformed message: invalid value: string \"2g\", expected hex digits in `raw_paths`"},
      {R"("raw_paths":"2f"})", "malformed message: invalid type: string \"2f\", expected a sequence"},
  };
  for (const Case& c : cases) {
    auto m = decode(head + c.tail);
    ASSERT_FALSE(m.has_value()) << c.tail;
    EXPECT_EQ(m.error().text, c.error) << c.tail;
  }
}

// ---- decoding: accepted forms ---------------------------------------------

TEST(IpcDecode, AcceptsWhitespaceAnyKeyOrderAndExtraKeys) {
  struct Case {
    std::string line;
    Message expected;
  };
  const std::vector<Case> cases = {
      {"{\"v\":1,\"type\":\"accepted\",\"id\":\"a\"}\r\n", Message::Accepted{"a"}},
      {" \t{\"v\":1,\"type\":\"accepted\",\"id\":\"a\"} \t\r\n", Message::Accepted{"a"}},
      {"{\"v\":1,\"type\":\"accepted\",\"id\":\"a\"}", Message::Accepted{"a"}},  // no LF
      {R"({"id":"a","type":"done","exit_code":3,"v":1})", Message::Done{"a", 3}},
      {R"({"v":1,"type":"open","id":"a","paths":["p"],"wait":false})",  // titles missing
       Message::Open{"a", {"p"}, false, {}}},
      {R"({"v":1,"type":"error","message":"m"})", Message::Error{"", "m"}},  // id missing
      {R"({"v":1,"type":"done","id":"a","exit_code":1,"future":{"x":[1,2.5,null]}})",
       Message::Done{"a", 1}},
      {R"({"v":1,"type":"accepted","id":"first","id":"second"})", Message::Accepted{"second"}},
      {R"({"v":1,"type":"done","id":"a","exit_code":-2147483648})",
       Message::Done{"a", -2147483647 - 1}},
      {R"({"v":1,"type":"done","id":"a","exit_code":2147483647})", Message::Done{"a", 2147483647}},
      {R"({"v":1,"type":"accepted","id":"\u4e2d\ud834\udd1e\/"})", Message::Accepted{"中𝄞/"}},
      {R"({"v":1,"type":"open","id":"o","paths":[],"wait":true,"titles":[],"message":5})",
       Message::Open{"o", {}, true, {}}},  // keys of other cases are ignored
  };
  for (const auto& c : cases) {
    auto m = decode(c.line);
    ASSERT_TRUE(m.has_value()) << c.line << " -> " << m.error().text;
    EXPECT_EQ(*m, c.expected) << c.line;
  }
}

// ---- decoding: faults ------------------------------------------------------

TEST(IpcDecode, FaultsOfVersionAndFieldsHaveTheirExactTexts) {
  struct Case {
    std::string line;
    std::string text;
  };
  // Shared by the first cases below. A `v` that is not a plain unsigned integer (1.0, "1", -1, -0,
  // 1e0) counts as missing, and so does a message that is not an object.
  const std::string missing_v = "malformed message: missing \"v\"";
  ASSERT_EQ(missing_v.size(), 30u);
  // The version is judged before the rest: version 2 with an unknown type reports the version.
  // 18446744073709551615 is the largest unsigned 64-bit number and must be quoted exactly. For
  // `exit_code`, one step past either end of the 32-bit range is an invalid value, while 1.5 and
  // true are an invalid type.
  const std::vector<Case> cases = {
      {R"({"type":"accepted","id":"a"})", missing_v},
      {R"({"v":1.0,"type":"accepted","id":"a"})", missing_v},
      {R"({"v":"1","type":"accepted","id":"a"})", missing_v},
      {R"({"v":-1,"type":"accepted","id":"a"})", missing_v},
      {R"({"v":-0,"type":"accepted","id":"a"})", missing_v},
      {R"({"v":1e0,"type":"accepted","id":"a"})", missing_v},
      {R"([1,"accepted"])", missing_v},
      {R"("v")", missing_v},
      {R"({"v":0,"type":"accepted","id":"a"})", "unsupported protocol version 0 (expected 1)"},
      {R"({"v":2,"type":"nonsense"})", "unsupported protocol version 2 (expected 1)"},
      {R"({"v":18446744073709551615})",
       "unsupported protocol version 18446744073709551615 (expected 1)"},
      {R"({"v":1,"id":"a"})", "malformed message: missing field `type`"},
      {R"({"v":1,"type":5})",
       "malformed message: invalid type: integer `5`, expected variant identifier"},
      {R"({"v":1,"type":null})",
       "malformed message: invalid type: null, expected variant identifier"},
      {R"({"v":1,"type":"Open","id":"a"})",
       "malformed message: unknown variant `Open`, expected one of `open`, `accepted`, `done`, "
       "`error`"},
      {R"({"v":1,"type":"open","id":"a","paths":[]})", "malformed message: missing field `wait`"},
      {R"({"v":1,"type":"open","paths":[],"wait":true})", "malformed message: missing field `id`"},
      {R"({"v":1,"type":"open","id":"a","wait":true})", "malformed message: missing field `paths`"},
      {R"({"v":1,"type":"open","id":"a","paths":[],"wait":"yes"})",
       "malformed message: invalid type: string \"yes\", expected a boolean"},
      {R"({"v":1,"type":"open","id":"a","paths":["p",1],"wait":true})",
       "malformed message: invalid type: integer `1`, expected a string"},
      {R"({"v":1,"type":"open","id":"a","paths":"p","wait":true})",
       "malformed message: invalid type: string \"p\", expected a sequence"},
      {R"({"v":1,"type":"open","id":"a","paths":[],"wait":true,"titles":{}})",
       "malformed message: invalid type: map, expected a sequence"},
      {R"({"v":1,"type":"open","id":7,"paths":[],"wait":true})",
       "malformed message: invalid type: integer `7`, expected a string"},
      {R"({"v":1,"type":"accepted"})", "malformed message: missing field `id`"},
      {R"({"v":1,"type":"done","exit_code":0})", "malformed message: missing field `id`"},
      {R"({"v":1,"type":"done","id":"a"})", "malformed message: missing field `exit_code`"},
      {R"({"v":1,"type":"done","id":"a","exit_code":2147483648})",
       "malformed message: invalid value: integer `2147483648`, expected i32"},
      {R"({"v":1,"type":"done","id":"a","exit_code":-2147483649})",
       "malformed message: invalid value: integer `-2147483649`, expected i32"},
      {R"({"v":1,"type":"done","id":"a","exit_code":1.5})",
       "malformed message: invalid type: floating point `1.5`, expected i32"},
      {R"({"v":1,"type":"done","id":"a","exit_code":true})",
       "malformed message: invalid type: boolean `true`, expected i32"},
      {R"({"v":1,"type":"error","id":"a"})", "malformed message: missing field `message`"},
      {R"({"v":1,"type":"error","id":null,"message":"m"})",
       "malformed message: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto m = decode(c.line + "\n");
    ASSERT_FALSE(m.has_value()) << c.line;
    // The kind is checked as well as the text, so a decoding fault can be told from a system
    // error.
    EXPECT_EQ(m.error().kind, IoErrorKind::InvalidData) << c.line;
    EXPECT_EQ(m.error().text, c.text) << c.line;
  }
}

TEST(IpcDecode, SyntaxFaultsNameTheirPlace) {
  struct Case {
    std::string line;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\n",
       "malformed message: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 2 column 1"},
      {"{\"v\":1}{\"v\":1}\n",
       "malformed message: syntax error while parsing value - unexpected '{'; expected end of "
       "input at line 1 column 8"},
      {"{\"v\":1,}\n",
       "malformed message: syntax error while parsing object key - unexpected '}'; expected "
       "string literal at line 1 column 8"},
      {"{\"v\":1,\"x\":1e400}\n",
       "malformed message: number overflow parsing '1e400' at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto m = decode(c.line);
    ASSERT_FALSE(m.has_value()) << c.line;
    EXPECT_EQ(m.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(m.error().text, c.text);
  }
}

// Arrays inside an ignored key bring the message to `levels` levels.
std::string nested(int levels) {
  // The object itself is one level: 127 levels need 126 arrays.
  const int arrays = levels - 1;
  return R"({"v":1,"type":"accepted","id":"a","x":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}\n";
}

TEST(IpcDecode, NestingStopsAt127Levels) {
  // The deepest message allowed. The arrays sit under a key the decoder ignores, so the limit
  // covers content that is never used.
  auto ok = decode(nested(127));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(*ok, Message(Message::Accepted{"a"}));

  auto deep = decode(nested(128));
  ASSERT_FALSE(deep.has_value());
  // The refused bracket is the 127th of the key's value, which starts after
  // 38 bytes.
  EXPECT_EQ(deep.error().text,
            "malformed message: nesting deeper than 127 levels at line 1 column 165");

  // A bracket inside a string does not count; a megabyte of brackets is refused quickly.
  auto in_string = decode(R"({"v":1,"type":"accepted","id":")" + std::string(300, '[') + "\"}\n");
  EXPECT_TRUE(in_string.has_value());
  // With its LF this line is exactly as long as a message may be, so the nesting limit refuses it
  // and not the size limit. There is no object around the brackets, so the 128th byte is the first
  // one too deep.
  auto flood = decode(std::string(protocol::kMaxMessageBytes - 1, '[') + "\n");
  ASSERT_FALSE(flood.has_value());
  EXPECT_EQ(flood.error().text,
            "malformed message: nesting deeper than 127 levels at line 1 column 128");
}

TEST(IpcDecode, ErrorTextsQuotingTheInputStayShortAndValidUtf8) {
  // These texts go back to the client inside an error message, which must
  // decode there and fit the line limit.
  const std::vector<std::string> lines = {
      "{\"v\":1,\"x\":\"" + std::string(500'000, 'a') +
          "\xff\"}\n",                                               // bad byte after a long string
      "{\"v\":1,\"x\":\"\xe4\xb8\"}\n",                              // cut UTF-8 sequence
      "{\"v\":1,\"type\":\"" + std::string(500'000, 'T') + "\"}\n",  // long unknown variant
      "{\"v\":1,\"type\":\"open\",\"id\":\"" + std::string(500'000, 'i') +
          "\xc3\xa9\",\"paths\":[],\"wait\":1}\n",
      "{\"v\":1,\"x\":" + std::string(500'000, '1') + "x}\n",  // long bad literal
  };
  // Each of these inputs must fail, with a text that does not grow with the input: half a million
  // bytes go in and fewer than 400 may come out.
  for (const auto& line : lines) {
    auto m = decode(line);
    ASSERT_FALSE(m.has_value());
    const std::string& text = m.error().text;
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    // Lossy conversion changes just invalid bytes, so equality means the text is valid UTF-8, even
    // where the quoted input was cut or broken.
    EXPECT_EQ(tarvel_core::to_utf8_lossy(text), text);
    // Repeats what happens to such a text in use: it is wrapped in an error message and decoded by
    // the other end.
    auto back = decode(encode(Message::Error{"", text}));
    ASSERT_TRUE(back.has_value()) << back.error().text;
  }
}

// ---- reading lines -----------------------------------------------------------

// A connected pair: the test writes to `writer`, the reader reads the other end.
struct Pipe {
  UniqueFd writer;
  // Starts without a descriptor, because the socket pair is made in the constructor's body; the
  // real reader is assigned there.
  shared::BufferedReader reader{UniqueFd()};

  Pipe() {
    int fds[2];
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure
    // here ends the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    writer.reset(fds[0]);
    limit_reads(fds[1], 10);
    reader = shared::BufferedReader(UniqueFd(fds[1]));
  }
  // Writes from another thread so that more than a socket buffer can be sent.
  std::thread write_async(std::string bytes) {
    // The thread uses this object's `writer`, so the object must outlive it. Tests join the thread
    // before the pair goes out of scope.
    return std::thread(
        [this, bytes = std::move(bytes)] { (void)detail::send_all(writer.get(), bytes); });
  }
};

TEST(IpcReadMessage, BackToBackMessagesThenEndOfStream) {
  Pipe p;
  const Message a = Message::Accepted{"1"};
  const Message b = Message::Done{"1", 4};
  ASSERT_TRUE(detail::send_all(p.writer.get(), encode(a) + encode(b)));
  // Closing does not discard what was sent: the reader still gets both messages and only then the
  // end of the stream.
  p.writer.reset();
  auto first = shared::read_message(p.reader);
  auto second = shared::read_message(p.reader);
  auto end = shared::read_message(p.reader);
  ASSERT_TRUE(first && second && end);
  EXPECT_EQ(*first, a);
  EXPECT_EQ(*second, b);
  // End of stream between messages is a success without a message, which is how a caller tells it
  // from a failure.
  EXPECT_FALSE(end->has_value());
}

TEST(IpcReadMessage, StreamEndingMidLineIsAnError) {
  Pipe p;
  ASSERT_TRUE(detail::send_all(p.writer.get(), "{\"v\":1,"));
  // Closing after bytes without an LF leaves half a message, which must not pass for a normal end.
  p.writer.reset();
  auto m = shared::read_message(p.reader);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), IoError::invalid_data("connection closed mid-message"));
}

TEST(IpcReadMessage, LineOfExactlyTheLimitIsAccepted) {
  // Pad a path so that the encoded line, LF included, is exactly 1 MiB.
  Message::Open open{"id", {""}, true, {}};
  // The size with an empty path is everything but the padding. The letter p needs no escaping, so
  // each one adds exactly one byte to the line.
  const std::size_t base = encode(open).size();
  open.paths[0] = std::string(protocol::kMaxMessageBytes - base, 'p');
  const std::string line = encode(open);
  ASSERT_EQ(line.size(), protocol::kMaxMessageBytes);

  Pipe p;
  // A second message follows directly, to show that reading up to the limit takes nothing from the
  // next line. Writing needs its own thread because a line this long can fill the socket buffer
  // and block until someone reads.
  std::thread writer = p.write_async(line + encode(Message::Accepted{"next"}));
  auto m = shared::read_message(p.reader);
  auto next = shared::read_message(p.reader);
  // Joined before the assertions: a failed one returns at once, and destroying a thread that is
  // still joinable ends the process.
  writer.join();
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(*m, Message(open));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, Message(Message::Accepted{"next"}));
}

TEST(IpcReadMessage, OverlongLineFailsWithoutWaitingForMore) {
  Pipe p;
  // The writer keeps its end open: a reader that waited for more input
  // would fail by its read time-out instead.
  std::thread writer = p.write_async(std::string(protocol::kMaxMessageBytes, 'x'));
  // The limit includes the LF, so this many bytes without one are already too long, and the reader
  // can refuse them without seeing where the line ends.
  auto m = shared::read_message(p.reader);
  writer.join();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), IoError::invalid_data("message exceeds 1 MB"));
}

TEST(IpcReadMessage, ReadFailuresPassThrough) {
  Pipe p;
  limit_reads(p.reader.fd(), 0);
  // 50,000 microseconds. Nothing is written and the other end stays open, so the read can end just
  // by this time-out, which the system reports as EAGAIN.
  timeval tv{0, 50'000};
  ::setsockopt(p.reader.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto m = shared::read_message(p.reader);
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().is_os(EAGAIN)) << m.error().text;
  // The system's text and number must arrive unchanged, without the "malformed message" prefix of
  // decoding faults.
  EXPECT_EQ(m.error().text, "Resource temporarily unavailable (os error 11)");
}

TEST(IpcReadMessage, DecodingFaultsPassThrough) {
  Pipe p;
  // Both lines go out together, so the second is probably buffered already when the first one
  // fails to decode.
  ASSERT_TRUE(detail::send_all(p.writer.get(), "{\"v\":2}\n" + encode(Message::Accepted{"x"})));
  auto bad = shared::read_message(p.reader);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "unsupported protocol version 2 (expected 1)");
  auto good = shared::read_message(p.reader);  // the failed line is gone, the next one intact
  ASSERT_TRUE(good && *good);
  EXPECT_EQ(**good, Message(Message::Accepted{"x"}));
}

// ---- socket path -------------------------------------------------------------

TEST(IpcSocketPath, RuleOfTheEnvironment) {
  // 66 letters and a slash make 67 bytes; the 36 of the suffix bring the path to 103, which just
  // fits. The case with one more letter gives 104 and falls back to /tmp.
  const std::string home_103 =
      "/" + std::string(103 - 1 - 36, 'h');  // + "/.local/share/TarvelCompare/trv.sock"
  // `home_set` tells an unset `HOME` from an empty one. Both lead to the fallback, but they reach
  // the function as a null pointer and as an empty string.
  struct Case {
    const char* tarvel_socket;
    std::string home;
    bool home_set;
    std::string expected;
  };
  // Kept in a variable of its own because the table stores a pointer into it. An explicit path is
  // returned even when it is too long for an address.
  const std::string too_long(300, 's');
  const std::vector<Case> cases = {
      {"rel/x.sock", "/home/u", true, "rel/x.sock"},
      {too_long.c_str(), "/home/u", true, too_long},
      {"", "/home/u", true, "/home/u/.local/share/TarvelCompare/trv.sock"},
      {nullptr, "/home/u/", true, "/home/u/.local/share/TarvelCompare/trv.sock"},
      {nullptr, "", true, "/tmp/tarvel-1000/trv.sock"},
      {nullptr, "", false, "/tmp/tarvel-1000/trv.sock"},
      {nullptr, home_103, true, home_103 + "/.local/share/TarvelCompare/trv.sock"},
      {nullptr, home_103 + "h", true, "/tmp/tarvel-1000/trv.sock"},
  };
  ASSERT_EQ((home_103 + "/.local/share/TarvelCompare/trv.sock").size(), 103u);
  for (const auto& c : cases) {
    // The user id is passed in as 1000, so the expected fallback does not depend on who runs the
    // test.
    EXPECT_EQ(detail::socket_path_for(c.tarvel_socket, c.home_set ? c.home.c_str() : nullptr, 1000),
              c.expected)
        << "HOME=" << c.home;
  }
}

TEST(IpcSocketPath, ReadsTheProcessEnvironment) {
  const char* old_socket = std::getenv("TARVEL_SOCKET");
  const char* old_home = std::getenv("HOME");
  // The values are copied at once, since the pointers from getenv may no longer be valid after
  // setenv or unsetenv.
  const std::string saved_socket = old_socket ? old_socket : "";
  const std::string saved_home = old_home ? old_home : "";

  ::setenv("TARVEL_SOCKET", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  // `TARVEL_SOCKET` is set but empty here, which counts as not set, so `HOME` decides.
  EXPECT_EQ(default_socket_path(), "/home/someone/.local/share/TarvelCompare/trv.sock");
  ::setenv("TARVEL_SOCKET", "/run/x.sock", 1);
  EXPECT_EQ(default_socket_path(), "/run/x.sock");
  ::unsetenv("TARVEL_SOCKET");
  ::unsetenv("HOME");
  // With both variables gone the path is built from the real effective user id of this process.
  EXPECT_EQ(default_socket_path(), "/tmp/tarvel-" + std::to_string(::geteuid()) + "/trv.sock");

  // Both variables are unset by now, so one that was missing at the start needs nothing. The
  // checks above are EXPECT and not ASSERT, so a failure still reaches this restoring step.
  if (old_socket) ::setenv("TARVEL_SOCKET", saved_socket.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tarvel_ipc
