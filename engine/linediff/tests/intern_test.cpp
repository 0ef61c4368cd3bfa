// Interning: dense ids in order of first appearance, whatever the hash.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "linediff/intern.h"

namespace linediff {
namespace {

TEST(Interner, IdsAreDenseInOrderOfFirstAppearance) {
  intern::Interner<std::string> in;
  const std::vector<std::string> values = {"b", "a", "b", "", "c", "a", ""};
  std::vector<Token> ids;
  for (const auto& v : values) ids.push_back(in.intern(v));
  EXPECT_EQ(ids, (std::vector<Token>{0, 1, 0, 2, 3, 1, 2}));
  EXPECT_EQ(in.num_tokens(), 4u);
  EXPECT_EQ(in[0], "b");
  EXPECT_EQ(in[2], "");
}

TEST(Interner, StringTableAcceptsViewsWithoutChangingIds) {
  intern::Interner<std::string> in;
  const std::string s = "line";
  EXPECT_EQ(in.intern(std::string_view(s)), 0u);
  EXPECT_EQ(in.intern(s), 0u);
  EXPECT_EQ(in.intern(std::string_view("other")), 1u);
}

// A hash that puts everything in one bucket must give the same ids as any
// other: the hash only places values, it never decides ids.
struct ConstantHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view) const { return 42; }
};

TEST(Interner, IdsDoNotDependOnTheHash) {
  intern::Interner<std::string> normal;
  intern::Interner<std::string, ConstantHash> colliding;
  std::vector<std::string> values;
  for (int i = 0; i < 500; ++i) values.push_back(std::to_string((i * 7919) % 211));
  for (const auto& v : values) EXPECT_EQ(normal.intern(v), colliding.intern(v)) << v;
  EXPECT_EQ(normal.num_tokens(), 211u);
  EXPECT_EQ(colliding.num_tokens(), 211u);
}

TEST(Interner, GrowsPastManyRehashes) {
  intern::Interner<std::uint32_t> in;
  for (std::uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(in.intern(i * 3u), i);
  for (std::uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(in.intern(i * 3u), i);
}

TEST(Interner, InternAllGivesTheIdsOfOneByOne) {
  std::vector<std::string> values;
  for (int i = 0; i < 5000; ++i) values.push_back(std::to_string((i * 7919) % 1301));
  intern::Interner<std::string> one, all;
  std::vector<Token> a, b;
  for (const auto& v : values) a.push_back(one.intern(v));
  all.intern(std::string("seed"));  // a table that is not empty
  b.push_back(0);
  all.intern_all(values.begin(), values.end(), b);
  ASSERT_EQ(a.size() + 1, b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(all[b[i + 1]], one[a[i]]);
  EXPECT_EQ(all.num_tokens(), one.num_tokens() + 1);
}

TEST(Interner, ReservingKeepsWhatWasInterned) {
  // Fresh room is taken at once; room asked for later keeps the values.
  intern::Interner<std::string> in;
  in.reserve(300'000);
  EXPECT_EQ(in.intern(std::string("a")), 0u);
  EXPECT_EQ(in.intern(std::string("b")), 1u);
  in.reserve(600'000);
  EXPECT_EQ(in[0], "a");
  EXPECT_EQ(in.intern(std::string("b")), 1u);
  EXPECT_EQ(in.intern(std::string("c")), 2u);
  EXPECT_EQ(in.num_tokens(), 3u);
}

// Shared keys (as session sides hold them) with a hash and equality on the
// pointed-to text.
struct SharedHash {
  using is_transparent = void;
  std::size_t operator()(const std::shared_ptr<const std::string>& p) const {
    return std::hash<std::string_view>{}(*p);
  }
};
struct SharedEq {
  bool operator()(const std::shared_ptr<const std::string>& a,
                  const std::shared_ptr<const std::string>& b) const {
    return *a == *b;
  }
};

TEST(InternedInput, SharedKeysAndReserve) {
  using Key = std::shared_ptr<const std::string>;
  InternedInput<Key, SharedHash, SharedEq> in;
  const std::vector<std::string> before = {"x", "y", "x"};
  const std::vector<std::string> after = {"y", "z"};
  in.reserve(before.size(), after.size());
  for (const auto& s : before) in.before.push_back(in.interner.intern(std::make_shared<const std::string>(s)));
  for (const auto& s : after) in.after.push_back(in.interner.intern(std::make_shared<const std::string>(s)));
  EXPECT_EQ(in.before, (std::vector<Token>{0, 1, 0}));
  EXPECT_EQ(in.after, (std::vector<Token>{1, 2}));
  EXPECT_EQ(in.token_count(), 3u);
}

}  // namespace
}  // namespace linediff
