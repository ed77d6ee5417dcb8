#pragma once
// A bounded store of computed values looked up by their complete input: each entry is a key
// (the words of everything the value was computed from) and a payload (the words of the value),
// both kept in one circular arena of fixed size. A key is found through a 4-way set of slots
// chosen by its hash and then compared word by word, so a hash collision never returns a foreign
// value. Entries are replaced oldest first: the arena is written round, and a slot whose words
// were overwritten no longer counts. clear() forgets every entry at once (an epoch number in
// each slot). Storage is taken on the first insertion and never again, so a warm store makes no
// allocation; a capacity of 0 words turns the store off (every find misses, nothing is kept).
#include <bit>
#include <cstdint>
#include <vector>

#include "core/kinds.hpp"

namespace kinrad {

// A double's bits, as keys and kept values hold it, and the double back: exact, so that a
// reused value is the computed one bit for bit.
inline uint64_t reuse_bits(real8 x) {
  return std::bit_cast<uint64_t>(x);
}
inline real8 reuse_real(uint64_t u) {
  return std::bit_cast<real8>(u);
}

class ReuseStore {
 public:
  // words: arena size in 64-bit words; slots: number of slots, rounded up to a power of 2 (at
  // least 4).
  void configure(int8 words, int4 slots);
  int8 capacity() const { return words_; }

  // The payload stored under key (keylen words), its length in len; nullptr when absent.
  const uint64_t* find(uint64_t hash, const uint64_t* key, int4 keylen, int4& len) const;
  // Room for a payload of len words under key (the key is copied; an entry of the same key is
  // replaced); nullptr when the store is off or the entry would not fit.
  uint64_t* insert(uint64_t hash, const uint64_t* key, int4 keylen, int4 len);
  // Forgets every entry.
  void clear() { ++epoch_; }

  // Entries present (walks the slots; for tests and reports).
  int4 live_entries() const;
  // Words of the arena in use by live entries at most (for tests).
  int8 arena_words() const { return static_cast<int8>(arena_.size()); }

 private:
  struct Slot {
    uint64_t hash = 0;
    int8 start = -1;  // absolute arena position of the key; -1 empty
    int4 keylen = 0;
    int4 len = 0;
    uint64_t epoch = 0;
  };
  bool live(const Slot& s) const;

  int8 words_ = 0;
  int4 mask_ = 0;
  std::vector<uint64_t> arena_;
  std::vector<Slot> slots_;
  int8 head_ = 0;  // absolute position of the next word written
  uint64_t epoch_ = 1;
};

// Word-wise hash of a key (a 64-bit multiplicative mix; equal keys give equal hashes).
inline uint64_t reuse_hash(const uint64_t* key, int4 n) {
  uint64_t h = 0x243f6a8885a308d3ull ^ static_cast<uint64_t>(n);
  for (int4 i = 0; i < n; ++i) {
    h ^= key[i];
    h *= 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  return h;
}

}  // namespace kinrad
