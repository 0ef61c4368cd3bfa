// The line store of a text-session side: edits anywhere in a long side give
// the right lines through every way of reading them, leave the store they
// came from as it was, and share what they do not touch.
#include "engine-interface/api/internal/line_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tarvel::api::internal {
namespace {

struct Loaded {
  std::shared_ptr<const LineStore> store;
  std::vector<std::string> expected;
};

Loaded loaded(std::size_t count) {
  std::vector<std::string> expected;
  auto text = std::make_shared<std::string>();
  for (std::size_t i = 0; i < count; ++i) {
    expected.push_back(i % 7 == 3 ? std::string() : "line " + std::to_string(i));
    text->append(expected.back());
  }
  std::vector<std::string_view> views;
  std::size_t at = 0;
  for (const std::string& line : expected) {
    views.push_back(std::string_view(*text).substr(at, line.size()));
    at += line.size();
  }
  const char* begin = text->data();
  const std::size_t size = text->size();
  return {LineStore::over(std::move(views), LineStore::Owner{std::move(text), begin, size}),
          std::move(expected)};
}

void expectLines(const LineStore& store, const std::vector<std::string>& expected,
                 const std::string& what) {
  ASSERT_EQ(store.size(), expected.size()) << what;
  const auto& flat = store.lines();
  ASSERT_EQ(flat.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(store[i], expected[i]) << what << ", line " << i;
    ASSERT_EQ(flat[i], expected[i]) << what << ", line " << i << " of the array";
  }
}

std::vector<std::string> newLines(std::size_t count, int tag) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    lines.push_back(i % 5 == 4 ? std::string() : "new " + std::to_string(tag) + "." + std::to_string(i));
  }
  return lines;
}

TEST(LineStore, EditsGiveTheRightLinesAndLeaveTheirSourceAsItWas) {
  constexpr std::size_t n = 5000;  // several chunks
  const std::size_t chunk = LineStore::kChunkLines;
  struct Case {
    const char* name;
    std::size_t start;
    std::size_t remove;
    std::size_t insert;
  };
  const Case cases[] = {
      {"type into the first line", 0, 1, 1},
      {"type into a middle line", 2500, 1, 1},
      {"break the last line", n - 1, 1, 2},
      {"append after the end", n, 0, 3},
      {"insert before the first line", 0, 0, 1},
      {"join lines across a chunk boundary", chunk - 1, 2, 1},
      {"remove a whole chunk and more", chunk - 10, chunk + 20, 0},
      {"remove all but a few lines of a chunk", chunk, chunk - 3, 0},
      {"paste more than two chunks", 100, 0, 3 * chunk + 17},
      {"replace everything", 0, n, 4},
      {"remove everything", 0, n, 0},
  };
  for (const Case& c : cases) {
    const Loaded source = loaded(n);
    const auto inserted = newLines(c.insert, 1);
    const auto edited = source.store->replaced(c.start, c.remove, inserted);
    std::vector<std::string> expected = source.expected;
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.start),
                   expected.begin() + static_cast<std::ptrdiff_t>(c.start + c.remove));
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.start), inserted.begin(),
                    inserted.end());
    expectLines(*edited, expected, c.name);
    expectLines(*source.store, source.expected, std::string(c.name) + " (the source)");
    // Edits on top of the edit: the store built from new chunks edits on.
    const auto more = newLines(2, 2);
    const std::size_t at = expected.size() / 2;
    const std::size_t drop = std::min<std::size_t>(1, expected.size() - at);
    const auto again = edited->replaced(at, drop, more);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at),
                   expected.begin() + static_cast<std::ptrdiff_t>(at + drop));
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    expectLines(*again, expected, std::string(c.name) + ", then once more");
  }
}

TEST(LineStore, ManyRandomEditsAgreeWithAPlainListAndKeepFewBuffers) {
  Loaded state = loaded(3000);
  std::mt19937 random(53);
  for (int i = 0; i < 2000; ++i) {
    const std::size_t size = state.expected.size();
    const std::size_t start = random() % (size + 1);
    const std::size_t remove = std::min<std::size_t>(random() % 4, size - start);
    // Mostly single lines typed over, sometimes a block pasted.
    const std::size_t insert = i % 97 == 0 ? 600 : random() % 3;
    const auto inserted = newLines(insert, i);
    state.store = state.store->replaced(start, remove, inserted);
    state.expected.erase(state.expected.begin() + static_cast<std::ptrdiff_t>(start),
                         state.expected.begin() + static_cast<std::ptrdiff_t>(start + remove));
    state.expected.insert(state.expected.begin() + static_cast<std::ptrdiff_t>(start),
                          inserted.begin(), inserted.end());
    if (i % 250 == 0) expectLines(*state.store, state.expected, "edit " + std::to_string(i));
  }
  expectLines(*state.store, state.expected, "the end");
  // Each chunk merges its edit buffers past a bound, so the buffers grow
  // with the chunks, not with the edits.
  EXPECT_LE(state.store->owner_count(), 17 * state.store->chunk_count());
  // Edits neither leave a trail of tiny chunks nor pile lines into one.
  EXPECT_LE(state.store->chunk_count(),
            state.expected.size() / LineStore::kMinChunkLines + 2);
  EXPECT_GE(state.store->chunk_count(),
            state.expected.size() / (2 * LineStore::kChunkLines));
}

TEST(LineStore, AKeyTypedIntoALongSideSharesEveryChunkItDoesNotTouch) {
  const Loaded source = loaded(200'000);
  const auto edited = source.store->replaced(100'000, 1, newLines(1, 0));
  std::size_t fresh = 0;
  for (std::size_t c = 0; c < edited->chunk_count(); ++c) {
    if (!edited->shares_chunk(*source.store, c)) ++fresh;
  }
  EXPECT_EQ(fresh, 1u);
  EXPECT_EQ(edited->chunk_count(), source.store->chunk_count());
}

// A line handed over inside a shared buffer is kept by pointing into it, not
// copied; lines outside every shared buffer are copied. Once no line points
// into a buffer any more the store lets it go, so a line replaced on every
// key keeps no former version of itself alive (copied or shared).
TEST(LineStore, SharedLinesAreNotCopiedAndReplacedBuffersAreLetGo) {
  const Loaded source = loaded(3000);
  std::shared_ptr<const LineStore> store = source.store;
  std::vector<std::string> expected = source.expected;
  std::vector<std::weak_ptr<const void>> former;
  for (int key = 0; key < 40; ++key) {
    // Every other key the long line comes as a copy, as from a session
    // that cannot share.
    auto bytes = std::make_shared<std::string>(std::string(70'000 + key, 'x'));
    const std::string_view long_line = *bytes;
    const std::string other = "typed " + std::to_string(key);
    const std::vector<std::string_view> lines{long_line, other};
    std::vector<LineStore::Owner> shared;
    if (key % 2 == 0) shared.push_back({bytes, bytes->data(), bytes->size()});
    store = store->replaced(1500, 2, lines, shared);
    expected[1500] = std::string(long_line);
    expected[1501] = other;
    EXPECT_EQ((*store)[1500].data() == bytes->data(), key % 2 == 0) << "key " << key;
    EXPECT_NE((*store)[1501].data(), other.data()) << "key " << key;
    former.push_back(bytes);
  }
  expectLines(*store, expected, "after the keys");
  // The loaded buffer, the last shared buffer (or the last copy) and the
  // copy of the short line: nothing of the earlier keys.
  EXPECT_LE(store->owner_count(), 3u);
  for (std::size_t key = 0; key + 1 < former.size(); ++key) {
    EXPECT_TRUE(former[key].expired()) << "key " << key;
  }
}

// Two lines handed over as two ranges of one shared buffer: replacing the
// first must not let the buffer go while the second still points into it.
TEST(LineStore, ABufferSharedForTwoLinesStaysWhileEitherPointsIntoIt) {
  const Loaded source = loaded(3000);
  std::vector<std::string> expected = source.expected;
  std::weak_ptr<const void> held;
  std::shared_ptr<const LineStore> store;
  {
    auto bytes = std::make_shared<std::string>(std::string(70'000, 'a') + std::string(70'000, 'b'));
    const std::string_view first = std::string_view(*bytes).substr(0, 70'000);
    const std::string_view second = std::string_view(*bytes).substr(70'000);
    const std::vector<LineStore::Owner> shared{{bytes, first.data(), first.size()},
                                               {bytes, second.data(), second.size()}};
    const std::vector<std::string_view> lines{first, second};
    store = source.store->replaced(1500, 2, lines, shared);
    expected[1500] = std::string(first);
    expected[1501] = std::string(second);
    held = bytes;
  }
  const std::string typed = "typed";
  const std::vector<std::string_view> retyped{typed};
  store = store->replaced(1500, 1, retyped, std::vector<LineStore::Owner>{});
  expected[1500] = typed;
  ASSERT_FALSE(held.expired());
  expectLines(*store, expected, "after replacing the first line");
}

}  // namespace
}  // namespace tarvel::api::internal
