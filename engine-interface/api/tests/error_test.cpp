/*
 * Checks the error path of the API layer in three steps. Core errors are converted by from_core
 * and compared field by field and by message; the API error value is then checked for case
 * numbers, equality, hash and debug text; and internal::guarded is run around lambdas that throw
 * or return errors. The frame sorts failures by kind: a returned error passes through,
 * std::bad_alloc becomes an error value if the return type can hold one, and the other exceptions
 * thrown here surface as InternalFailure. Tests that take a mutex inside the lambda also check
 * that unwinding has released it.
 */
#include "engine-interface/api/error.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "engine-interface/api/convert.h"
#include "engine-interface/api/internal/call.h"
#include "engine/memory.h"

namespace tarvel::api {
namespace {

using Core = tarvel_core::EngineError;

TEST(ErrorConversion, EveryCoreCaseKeepsItsFields) {
  struct Row {
    Core core;
    EngineError expected;
  };
  // The io rows derive text and flags from the errno: ENOENT sets the first flag (notFound),
  // EACCES the second (permissionDenied), while io_kind keeps the given text and sets neither. Two
  // core errors may share one API case: not_image and damaged_image both give NotImage, told apart
  // by its second field. A size of 0 in out_of_memory has its own row because that message is
  // worded without a size.
  const Row rows[] = {
      {Core::io("/a/b", ENOENT),
       {EngineError::Io{"/a/b", "No such file or directory (os error 2)", true, false}}},
      {Core::io("/p", EACCES),
       {EngineError::Io{"/p", "Permission denied (os error 13)", false, true}}},
      {Core::io_kind("/x", "is a directory"),
       {EngineError::Io{"/x", "is a directory", false, false}}},
      {Core::too_large(9, 8), {EngineError::TooLarge{9, 8}}},
      {Core::unknown_encoding("klingon"), {EngineError::UnknownEncoding{"klingon"}}},
      {Core::unmappable("windows-1252"), {EngineError::Unmappable{"windows-1252"}}},
      {Core::invalid_regex("(", "missing )"), {EngineError::InvalidRegex{"(", "missing )"}}},
      {Core::mismatch(3, 2), {EngineError::Mismatch{3, 2}}},
      {Core::modified_on_disk("/f"), {EngineError::ModifiedOnDisk{"/f"}}},
      {Core::invalid_pattern("[", "unclosed"), {EngineError::InvalidPattern{"[", "unclosed"}}},
      {Core::not_a_directory("/d"), {EngineError::NotADirectory{"/d"}}},
      {Core::not_text("/t"), {EngineError::NotText{"/t"}}},
      {Core::not_image("/i"), {EngineError::NotImage{"/i"}}},
      {Core::damaged_image("/i"), {EngineError::NotImage{"/i", true}}},
      {Core::invalid_name("a/b"), {EngineError::InvalidName{"a/b"}}},
      {Core::unknown_plan(7), {EngineError::UnknownPlan{7}}},
      {Core::not_scanned(), {EngineError::NotScanned{}}},
      {Core::cancelled(), {EngineError::Cancelled{}}},
      {Core::out_of_memory(12, 10), {EngineError::OutOfMemory{12, 10}}},
      {Core::out_of_memory(0, 10), {EngineError::OutOfMemory{0, 10}}},
  };
  for (const Row& row : rows) {
    const EngineError converted = from_core(row.core);
    // The rows have no names, so the core message labels a failing one; EXPECT rather than ASSERT
    // lets the remaining rows still run.
    EXPECT_EQ(converted, row.expected) << row.core.to_string();
    // Both layers speak with the same English messages.
    EXPECT_EQ(converted.message(), row.core.to_string());
  }
}

TEST(ErrorConversion, PathsKeepTheirBytesAndMessagesEscapeThem) {
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and b
  // is one.
  const EngineError e = from_core(Core::io("/tmp/a\xff" "b", ENOENT));
  ASSERT_NE(e.get_if<EngineError::Io>(), nullptr);
  EXPECT_EQ(e.get_if<EngineError::Io>()->path, "/tmp/a\xff" "b");
  EXPECT_TRUE(e.message().starts_with("/tmp/a\\xFFb: ")) << e.message();
  // The description escapes the already escaped message form once more, as a quoted string: the
  // byte FF reads \xFF in the message and \\xFF here, with two real backslashes.
  EXPECT_NE(e.errorDescription().find("\"/tmp/a\\\\xFFb\""), std::string::npos) << e.errorDescription();
  // Bidirectional controls and their written-out form read apart, in the
  // message and in the description alike, as every name is shown.
  const EngineError control = from_core(Core::not_text("/d/x\xE2\x80\xAEtxt.exe"));
  // This path holds the eight plain characters <U+202E>, not the control itself. Rendering puts a
  // backslash before them, so the two different names can't print alike.
  const EngineError literal = from_core(Core::not_text("/d/x<U+202E>txt.exe"));
  EXPECT_EQ(control.message(), "/d/x<U+202E>txt.exe: not a text file");
  EXPECT_EQ(literal.message(), "/d/x\\<U+202E>txt.exe: not a text file");
  EXPECT_EQ(control.errorDescription(),
            "TarvelEngine.EngineError.NotText(path: \"/d/x<U+202E>txt.exe\")");
  EXPECT_EQ(literal.errorDescription(),
            "TarvelEngine.EngineError.NotText(path: \"/d/x\\\\<U+202E>txt.exe\")");
  // C3 opens a two-byte UTF-8 sequence that never continues, so the whole path is invalid text: it
  // is stored as the one byte and only the message spells it out.
  const EngineError notText = from_core(Core::not_text("\xC3"));
  EXPECT_EQ(notText.get_if<EngineError::NotText>()->path, "\xC3");
  EXPECT_EQ(notText.message(), "\\xC3: not a text file");
}

TEST(EngineErrorValue, CaseNumbersEqualityAndHash) {
  const EngineError invalid{EngineError::InvalidArgument{"bad line-ending byte"}};
  EXPECT_EQ(invalid.kind(), EngineError::Case::InvalidArgument);
  // Pins the numeric value of the case, so inserting or reordering cases ahead of it fails here
  // even though comparisons by name still pass.
  EXPECT_EQ(static_cast<int>(invalid.kind()), 7);
  const EngineError io{EngineError::Io{}};
  EXPECT_EQ(static_cast<int>(io.kind()), 1);

  // These two differ in the notFound flag alone, so equality must look at the flags as well as the
  // path and message.
  const EngineError found{EngineError::Io{"/x", "m", true, false}};
  const EngineError not_found{EngineError::Io{"/x", "m", false, false}};
  EXPECT_NE(found, not_found);
  const EngineError scanned{EngineError::NotScanned{}};
  const EngineError cancelled{EngineError::Cancelled{}};
  EXPECT_NE(scanned, cancelled);
  EXPECT_EQ(scanned, EngineError{EngineError::NotScanned{}});
  // Neither case has fields, so the hashes can differ only if the case itself goes into the hash.
  EXPECT_NE(std::hash<EngineError>{}(scanned), std::hash<EngineError>{}(cancelled));
  EXPECT_EQ(std::hash<EngineError>{}(found),
            std::hash<EngineError>{}(EngineError{EngineError::Io{"/x", "m", true, false}}));
}

TEST(EngineErrorValue, DescriptionIsTheDebugRendering) {
  EXPECT_EQ(EngineError{EngineError::NotScanned{}}.errorDescription(),
            "TarvelEngine.EngineError.NotScanned");
  EXPECT_EQ(EngineError{EngineError::Cancelled{}}.errorDescription(),
            "TarvelEngine.EngineError.Cancelled");
  const EngineError plan{EngineError::UnknownPlan{7}};
  EXPECT_EQ(plan.errorDescription(),
            "TarvelEngine.EngineError.UnknownPlan(id: 7)");
  // The pattern holds a real quote and the message a real line feed; both come out as backslash
  // escapes, which keeps the description on one line and its quoted fields unambiguous.
  const EngineError regex{EngineError::InvalidRegex{"a\"(b", "missing )\n"}};
  EXPECT_EQ(regex.errorDescription(),
            "TarvelEngine.EngineError.InvalidRegex(pattern: \"a\\\"(b\", message: \"missing )\\n\")");
  const EngineError io{EngineError::Io{"/x", "gone", true, false}};
  EXPECT_EQ(io.errorDescription(),
            "TarvelEngine.EngineError.Io(path: \"/x\", message: \"gone\", notFound: true, "
            "permissionDenied: false)");
  const EngineError mismatch{EngineError::Mismatch{2, 3}};
  EXPECT_EQ(mismatch.errorDescription(),
            "TarvelEngine.EngineError.Mismatch(lines: 2, eols: 3)");
  const EngineError memory{EngineError::OutOfMemory{12, 10}};
  EXPECT_EQ(memory.errorDescription(), "TarvelEngine.EngineError.OutOfMemory(size: 12, limit: 10)");
}

TEST(CallFrame, AFaultBecomesAnInternalFailureAndReleasesItsLock) {
  std::mutex lock;
  int state = 1;
  const auto broken = [&] {
    // The guard lives inside the lambda, so it is destroyed while the exception unwinds towards
    // guarded. The state is set before the throw to show that the frame rolls nothing back.
    return internal::guarded("Thing.mutate", [&]() -> Result<int> {
      std::lock_guard guard(lock);
      state = 2;
      throw std::out_of_range("index 9 out of range");
    });
  };
  try {
    (void)broken();
    // FAIL records the failure and returns from the test; it is reached only if the call above did
    // not throw.
    FAIL() << "no failure";
  } catch (const InternalFailure& failure) {
    EXPECT_STREQ(failure.what(), "index 9 out of range");
    EXPECT_EQ(failure.operation(), "Thing.mutate");
  }
  // The lock is free again and the state is what the broken call left.
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  EXPECT_EQ(state, 2);

  // A fault without text gets the frame's fixed text; declared errors pass.
  try {
    // An int is not a std::exception and has no what() to copy, hence the fixed text.
    internal::guarded("Thing.other", []() -> int { throw 42; });
    FAIL() << "no failure";
  } catch (const InternalFailure& failure) {
    EXPECT_STREQ(failure.what(), "the engine failed unexpectedly");
  }
  // Here nothing is thrown: the error is an ordinary return value, and the frame must hand it on
  // unchanged.
  const Result<int> declared =
      internal::guarded("Thing.fail", []() -> Result<int> { return fail(EngineError::Cancelled{}); });
  EXPECT_EQ(declared.error(), EngineError{EngineError::Cancelled{}});
}

// Memory running out inside a call is its OutOfMemory error when the call
// returns a Result (with the limit of now, no size), and std::bad_alloc
// passed on when it returns none; the lock it held is free again either way.
TEST(CallFrame, RunningOutOfMemoryIsAnErrorValueOfTheCall) {
  std::mutex lock;
  const Result<int> result = internal::guarded("TextSession.diff", [&]() -> Result<int> {
    std::lock_guard guard(lock);
    throw std::bad_alloc();
  });
  ASSERT_FALSE(result.has_value());
  const auto* memory = result.error().get_if<EngineError::OutOfMemory>();
  ASSERT_NE(memory, nullptr) << result.error().errorDescription();
  EXPECT_EQ(memory->size, 0u);
  // The limit is read again after the call, so this holds only while comparison_limit() gives the
  // same answer both times.
  EXPECT_EQ(memory->limit, tarvel_core::memory::comparison_limit());
  EXPECT_EQ(result.error().message(),
            "not enough memory (limit " + std::to_string(memory->limit) + " bytes)");
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();

  // An int has no room for an error value, so the exception keeps its own type instead of turning
  // into InternalFailure.
  EXPECT_THROW(internal::guarded("HexSnapshot.rows", []() -> int { throw std::bad_alloc(); }),
               std::bad_alloc);
  // A Result<void> carries no value but can still hold an error, so it counts as returning a
  // Result.
  const Result<void> none =
      internal::guarded("TextSession.load", []() -> Result<void> { throw std::bad_alloc(); });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), EngineError::Case::OutOfMemory);
}

// An out-of-range enumeration value is reported by throwing InternalFailure, not as an
// InvalidArgument error value.
TEST(CallFrame, EnumerationArgumentsOutsideTheirCasesAreRefused) {
  try {
    // The argument and type names passed here are repeated in the failure text together with the
    // offending number, 5.
    internal::require_case("TextSession.load", "side", "Side", static_cast<Side>(5));
    FAIL() << "accepted";
  } catch (const InternalFailure& failure) {
    EXPECT_STREQ(failure.what(), "argument side: 5 is not a case of Side");
  }
  TextRules rules;
  rules.whitespace = static_cast<Whitespace>(6);
  EXPECT_THROW((void)to_core(rules, "diffLines"), InternalFailure);
  // The same rules object converts once the field holds a real case, so the refusal above came
  // from that field alone.
  rules.whitespace = Whitespace::ignoreAmount;
  EXPECT_EQ(to_core(rules, "diffLines").whitespace, tarvel_core::text::Whitespace::ignoreAmount);
}

}  // namespace
}  // namespace tarvel::api
