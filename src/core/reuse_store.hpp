#pragma once
// A bounded store of computed values looked up by their complete input: each entry is a key
// (the words of everything the value was computed from) and a payload (the words of the value),
// both kept in one circular arena of bounded size. A key is found through a 4-way set of slots
// chosen by its hash and then compared word by word, so a hash collision never returns a foreign
// value. Entries are replaced oldest first: the arena is written round, and a slot whose words
// were overwritten no longer counts.
//
// Every entry records the version of the engine's inputs it was computed under (see
// core/engine_inputs.hpp): an entry of another version is never found, and the first use under a
// new version starts the arena afresh. clear() forgets every entry at once.
//
// Memory is taken as entries are written: the arena is a row of chunks, each twice the one before
// (the first two of one size), each taken (not filled) when the writing first reaches it; the
// slot table starts small and doubles, up to its bound, as entries are kept.
// So a store holds at most about twice what its entries need, in a few dozen allocations over a
// run, and a warm store (its arena come round once, its table at the size its entries need)
// makes none. An entry never straddles two chunks. A capacity of 0 words turns the store off
// (every find misses, nothing is kept).
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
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

// One store, for one thread at a time.
class ReuseStore {
 public:
  // Words of the first chunk, and slots of the first table.
  static constexpr int8 kFirstChunk = int8{1} << 11;
  static constexpr int4 kFirstSlots = 1024;

  // words: arena bound in 64-bit words (above the first chunk, rounded down to the first chunk
  // times a power of 2; the largest entry kept is half of it); slots: bound of the slot table,
  // rounded up to a power of 2 (at least 4). Forgets everything and gives back the storage.
  void configure(int8 words, int4 slots);
  int8 capacity() const { return words_; }

  // The entries kept rest on the version of the inputs given: a store that held another version
  // forgets every entry (and writes its arena afresh from the start).
  void use_version(uint64_t version);

  // The payload stored under key (keylen words), its length in len; nullptr when absent.
  const uint64_t* find(uint64_t hash, const uint64_t* key, int4 keylen, int4& len) const;
  // Room for a payload of len words under key (the key is copied; an entry of the same key is
  // replaced); nullptr when the store is off or the entry would not fit in its largest chunk.
  uint64_t* insert(uint64_t hash, const uint64_t* key, int4 keylen, int4 len);
  // Forgets every entry.
  void clear();

  // Entries present (walks the slots; for tests and reports).
  int4 live_entries() const;
  // Words of arena taken so far, and slots of the table (for tests and reports).
  int8 arena_words() const;
  int4 slot_count() const { return static_cast<int4>(slots_.size()); }
  // Allocations made since configured.
  int8 growths() const { return growths_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    int8 start = -1;  // absolute arena position of the key; -1 empty
    int4 keylen = 0;
    int4 len = 0;
    uint64_t version = 0;  // of the inputs the value rests on
  };
  bool live(const Slot& s) const;
  int4 chunk_of(int8 pos) const;
  int8 chunk_start(int4 c) const { return c == 0 ? 0 : first_ << (c - 1); }
  int8 chunk_words(int4 c) const { return c == 0 ? first_ : first_ << (c - 1); }
  uint64_t* at(int8 start) const;
  std::size_t pick_slot(const std::vector<Slot>& table, uint64_t hash, const uint64_t* key,
                        int4 keylen) const;
  void maybe_grow();

  int8 words_ = 0;
  int8 first_ = 0;  // words of the first chunk
  int4 maxslots_ = 0;
  std::vector<std::unique_ptr<uint64_t[]>> chunks_;
  std::vector<Slot> slots_;
  int8 head_ = 0;  // absolute position of the next word written
  uint64_t version_ = 0;
  int8 inserts_ = 0;  // since the slot table last grew or was counted
  int8 growths_ = 0;
};

// The store as the likelihood engine's threads share it: split by hash into shards (a power of
// 2, one by default), each a ReuseStore with its share of the bounds behind its own lock, so that
// the whole stays within the bounds given whatever the number of threads. Payloads are copied out
// and in under the lock: no thread holds a pointer into an arena that another may be writing.
// What is kept, and so which lookups hit, may depend on the order in which threads write; a value
// found is the value computed, bit for bit, whatever that order.
class SharedReuseStore {
 public:
  void configure(int8 words, int4 slots, int4 shards = 1);
  int8 capacity() const { return words_; }

  // The payload kept under key by inputs of this version, copied into out (which grows only);
  // false when absent.
  bool find(uint64_t version, uint64_t hash, const uint64_t* key, int4 keylen,
            std::vector<uint64_t>& out) const;
  // Keeps payload (len words) under key as a value of inputs of this version; false when the
  // store is off or the entry too large. grown: allocations the store made for it.
  bool insert(uint64_t version, uint64_t hash, const uint64_t* key, int4 keylen,
              const uint64_t* payload, int4 len, int8& grown);
  void clear();

  // Sums over the shards (for tests and reports); the entries live are those of the version
  // given.
  int4 live_entries(uint64_t version);
  int8 arena_words() const;
  int4 slot_count() const;
  int8 growths() const;

 private:
  struct Shard {
    mutable std::mutex lock;
    ReuseStore store;
  };
  Shard& shard(uint64_t hash) const { return shards_[shift_ >= 64 ? 0 : hash >> shift_]; }

  int8 words_ = 0;
  int4 count_ = 0;
  int4 shift_ = 64;
  std::unique_ptr<Shard[]> shards_;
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
