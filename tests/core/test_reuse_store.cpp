// The bounded store of reused values: a key is found only word for word, entries go oldest
// first when the arena comes round, clear() and a new version of the inputs forget all, a
// capacity of 0 keeps nothing, memory is taken as entries are written and never beyond the
// bounds, and the shared store gives every thread the values kept, whatever the threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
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

// Entries of 8 words into an arena of 65536: the chunks are 2048, 2048, 4096, 8192, 16384 and
// 32768 words (the first two of one size, then each twice the one before), each taken when the
// writing reaches it, so the arena taken is the first running total of those sizes that holds
// every word written (entries never straddle two chunks; 8 divides every size).
TEST(ReuseStore, ArenaIsTakenAsEntriesAreWritten) {
  ReuseStore s;
  s.configure(int8{1} << 16, 1 << 14);
  EXPECT_EQ(s.arena_words(), 0);
  const std::vector<int8> totals = {2048, 4096, 8192, 16384, 32768, 65536};
  for (uint64_t k = 1; k <= 8192; ++k) {
    put(s, {k}, k, 7);
    int8 expect = 0;
    for (int8 t : totals)
      if (expect == 0 && t >= 8 * static_cast<int8>(k)) expect = t;
    if (k % 97 == 1 || k == 256 || k == 257 || k == 8192) {
      SCOPED_TRACE(k);
      EXPECT_EQ(s.arena_words(), expect);
    }
  }
  // Round again: nothing more is taken.
  for (uint64_t k = 8193; k <= 20000; ++k) put(s, {k}, k, 7);
  EXPECT_EQ(s.arena_words(), int8{1} << 16);
  // The largest entry kept is the largest chunk.
  EXPECT_NE(put(s, {1}, 1, 32767), nullptr);
  EXPECT_EQ(put(s, {2}, 1, 32768), nullptr);
}

// The slot table starts at 1024 slots and doubles when half as many entries as it has slots were
// kept since it took its size, while a quarter of its slots hold live ones: at the 512th entry
// (the arena holds them all), up to the bound (4096 here). A doubling keeps every entry: the
// entries of a set of the larger table come from one set of the smaller.
TEST(ReuseStore, SlotTableGrowsToItsBoundKeepingItsEntries) {
  ReuseStore s;
  s.configure(int8{1} << 20, 4096);
  for (uint64_t k = 1; k <= 511; ++k) put(s, {k}, k);
  EXPECT_EQ(s.slot_count(), 1024);
  std::vector<char> found(512, 0);
  int4 len = 0;
  for (uint64_t k = 1; k <= 511; ++k) found[k] = get(s, {k}, len) != nullptr ? 1 : 0;
  put(s, {512}, 512);
  EXPECT_EQ(s.slot_count(), 2048);
  for (uint64_t k = 1; k <= 511; ++k)
    if (found[k] != 0) {
      EXPECT_NE(get(s, {k}, len), nullptr) << k;
    }
  EXPECT_NE(get(s, {512}, len), nullptr);
  for (uint64_t k = 513; k <= 10000; ++k) put(s, {k}, k);
  EXPECT_EQ(s.slot_count(), 4096);
}

// Entries rest on the version of the inputs they were kept under: a new version forgets them,
// and the arena is written afresh from its start (no more memory taken for as many entries).
TEST(ReuseStore, ANewVersionForgetsEveryEntry) {
  ReuseStore s;
  s.configure(int8{1} << 16, 1 << 12);
  s.use_version(1);
  for (uint64_t k = 1; k <= 300; ++k) put(s, {k}, k, 7);
  const int8 taken = s.arena_words();
  int4 len = 0;
  s.use_version(1);
  EXPECT_NE(get(s, {5}, len), nullptr);
  s.use_version(2);
  EXPECT_EQ(get(s, {5}, len), nullptr);
  EXPECT_EQ(s.live_entries(), 0);
  for (uint64_t k = 1; k <= 300; ++k) put(s, {k}, k + 1, 7);
  EXPECT_EQ(s.arena_words(), taken);
  const uint64_t* p = get(s, {5}, len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 6u);
}

// The payload of key k: a function of k alone, so that any value found can be checked.
std::vector<uint64_t> payload_of(uint64_t k) {
  std::vector<uint64_t> p(1 + k % 13);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = k * 1000003u + i;
  return p;
}

// Threads keeping and finding values at once in a shared store of 4 shards: every value found is
// the one kept under its key, the arena stays within the bound, and a key kept by one thread is
// found by another.
TEST(SharedReuseStore, ThreadsFindTheValuesKeptWithinTheBound) {
  SharedReuseStore s;
  const int8 words = int8{1} << 15;
  s.configure(words, 1 << 12, 4);
  const uint64_t version = 7;
  std::vector<int8> wrong(4, 0), hits(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<uint64_t> out;
      for (uint64_t i = 0; i < 20000; ++i) {
        // Keys overlap between threads: each thread walks the same keys from its own start.
        const uint64_t k = 1 + (i * 7 + static_cast<uint64_t>(t) * 1111) % 3000;
        const uint64_t key[2] = {k, k ^ 0x55};
        const uint64_t h = reuse_hash(key, 2);
        if (s.find(version, h, key, 2, out)) {
          ++hits[static_cast<std::size_t>(t)];
          if (out != payload_of(k)) ++wrong[static_cast<std::size_t>(t)];
        } else {
          const std::vector<uint64_t> p = payload_of(k);
          int8 grown = 0;
          s.insert(version, h, key, 2, p.data(), static_cast<int4>(p.size()), grown);
        }
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0);
    EXPECT_GT(hits[static_cast<std::size_t>(t)], 0);
  }
  EXPECT_LE(s.arena_words(), words);
  // A value of another version is not found.
  const uint64_t key[2] = {5, 5 ^ 0x55};
  std::vector<uint64_t> out;
  EXPECT_FALSE(s.find(version + 1, reuse_hash(key, 2), key, 2, out));
  EXPECT_EQ(s.live_entries(version + 1), 0);
}

}  // namespace
}  // namespace kinrad
