// The bounded store of reused values: a key is found only word for word, entries go oldest
// first when the arena comes round, clear() forgets all, and a capacity of 0 keeps nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/reuse_store.hpp"

namespace kinrad {
namespace {

uint64_t* put(ReuseStore& s, const std::vector<uint64_t>& key, uint64_t value, int4 len = 1) {
  uint64_t* p = s.insert(reuse_hash(key.data(), static_cast<int4>(key.size())), key.data(),
                         static_cast<int4>(key.size()), len);
  if (p != nullptr)
    for (int4 i = 0; i < len; ++i) p[i] = value + static_cast<uint64_t>(i);
  return p;
}

const uint64_t* get(const ReuseStore& s, const std::vector<uint64_t>& key, int4& len) {
  return s.find(reuse_hash(key.data(), static_cast<int4>(key.size())), key.data(),
                static_cast<int4>(key.size()), len);
}

TEST(ReuseStore, FindsAKeyOnlyWordForWord) {
  ReuseStore s;
  s.configure(1024, 64);
  const std::vector<uint64_t> key = {1, 2, 3, 4};
  ASSERT_NE(put(s, key, 40, 3), nullptr);
  int4 len = 0;
  const uint64_t* p = get(s, key, len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(p[0], 40u);
  EXPECT_EQ(p[2], 42u);
  // A change of any word, or a shorter or longer key, misses.
  for (std::size_t w = 0; w < key.size(); ++w) {
    SCOPED_TRACE(w);
    std::vector<uint64_t> other = key;
    other[w] ^= 1u << 20;
    EXPECT_EQ(get(s, other, len), nullptr);
  }
  EXPECT_EQ(get(s, {1, 2, 3}, len), nullptr);
  EXPECT_EQ(get(s, {1, 2, 3, 4, 0}, len), nullptr);
}

TEST(ReuseStore, TheSameHashWithAnotherKeyIsNotFound) {
  ReuseStore s;
  s.configure(1024, 4);
  const std::vector<uint64_t> a = {7, 8};
  const std::vector<uint64_t> b = {9, 10};
  const uint64_t h = 12345;  // one hash for both, as a collision would give
  uint64_t* pa = s.insert(h, a.data(), 2, 1);
  ASSERT_NE(pa, nullptr);
  pa[0] = 1;
  int4 len = 0;
  EXPECT_EQ(s.find(h, b.data(), 2, len), nullptr);
  EXPECT_NE(s.find(h, a.data(), 2, len), nullptr);
}

TEST(ReuseStore, ReplacesTheEntryOfTheSameKey) {
  ReuseStore s;
  s.configure(1024, 64);
  put(s, {5}, 1);
  put(s, {5}, 9, 2);
  int4 len = 0;
  const uint64_t* p = get(s, {5}, len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(p[0], 9u);
  EXPECT_EQ(s.live_entries(), 1);
}

// Entries of 4 words (a key of 1 and a payload of 3) in an arena of 40 words: ten fit; the
// eleventh overwrites the first, the others stay.
TEST(ReuseStore, BoundedArenaDropsTheOldestFirst) {
  ReuseStore s;
  s.configure(40, 1024);
  for (uint64_t k = 1; k <= 10; ++k) ASSERT_NE(put(s, {k}, 100 * k, 3), nullptr);
  int4 len = 0;
  for (uint64_t k = 1; k <= 10; ++k) EXPECT_NE(get(s, {k}, len), nullptr) << k;
  put(s, {11}, 1100, 3);
  EXPECT_EQ(get(s, {1}, len), nullptr);
  for (uint64_t k = 2; k <= 11; ++k) {
    const uint64_t* p = get(s, {k}, len);
    ASSERT_NE(p, nullptr) << k;
    EXPECT_EQ(p[0], 100 * k);
  }
  // Many more entries: the arena never grows and at most ten are live.
  for (uint64_t k = 12; k <= 500; ++k) put(s, {k}, k, 3);
  EXPECT_EQ(s.arena_words(), 40);
  EXPECT_LE(s.live_entries(), 10);
  EXPECT_NE(get(s, {500}, len), nullptr);
  // An entry larger than the arena is not kept.
  EXPECT_EQ(put(s, {501}, 1, 40), nullptr);
}

// A full set of four slots gives up its oldest entry, whatever the arena holds.
TEST(ReuseStore, AFullSetReplacesItsOldestSlot) {
  ReuseStore s;
  s.configure(1000, 4);  // one set
  for (uint64_t k = 1; k <= 5; ++k) put(s, {k}, k);
  int4 len = 0;
  EXPECT_EQ(get(s, {1}, len), nullptr);
  for (uint64_t k = 2; k <= 5; ++k) EXPECT_NE(get(s, {k}, len), nullptr) << k;
}

TEST(ReuseStore, ClearForgetsEveryEntry) {
  ReuseStore s;
  s.configure(1024, 64);
  put(s, {1}, 1);
  put(s, {2}, 2);
  s.clear();
  int4 len = 0;
  EXPECT_EQ(get(s, {1}, len), nullptr);
  EXPECT_EQ(get(s, {2}, len), nullptr);
  EXPECT_EQ(s.live_entries(), 0);
  put(s, {1}, 3);
  EXPECT_NE(get(s, {1}, len), nullptr);
}

TEST(ReuseStore, CapacityZeroKeepsNothing) {
  ReuseStore s;
  s.configure(0, 64);
  EXPECT_EQ(put(s, {1}, 1), nullptr);
  int4 len = 0;
  EXPECT_EQ(get(s, {1}, len), nullptr);
  EXPECT_EQ(s.arena_words(), 0);
}

}  // namespace
}  // namespace kinrad
