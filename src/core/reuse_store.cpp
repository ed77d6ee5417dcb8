/*
 * Keeps a bounded cache of word keys and their payloads. Entries are appended to a ring of words_
 * words, held in chunks that are allocated only when the write position first reaches them, and a
 * table of four-slot sets, chosen by the hash's low bits, records where each entry starts. An
 * entry dies when the ring has wrapped over it or when use_version moves to another version, so
 * nothing is freed one by one. SharedReuseStore splits the words and slots over a power-of-two
 * count of such stores, each behind its own mutex.
 */
#include "core/reuse_store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kinrad {

namespace {

// Keys are a few words: compared in line, word by word.
bool same_words(const uint64_t* a, const uint64_t* b, int4 n) {
  for (int4 i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

void ReuseStore::configure(int8 words, int4 slots) {
  words_ = std::max<int8>(words, 0);
  // The arena is cut to the first chunk times a power of two, so it ends where a chunk ends: with
  // words = 5 * first_, bit_floor(5) = 4 leaves 4 * first_.
  first_ = std::min(words_, kFirstChunk);
  if (words_ > first_)
    words_ = first_ * static_cast<int8>(std::bit_floor(static_cast<uint64_t>(words_ / first_)));
  // A power of two and at least 4, so whole sets fit under the mask: 5 gives 8, 0 gives 4.
  int4 n = 4;
  while (n < slots) n *= 2;
  maxslots_ = n;
  // Swapping with empty vectors releases the memory; the next insert allocates the table and
  // chunks again.
  std::vector<std::unique_ptr<uint64_t[]>>().swap(chunks_);
  std::vector<Slot>().swap(slots_);
  head_ = 0;
  version_ = 0;
  inserts_ = 0;
  growths_ = 0;
}

void ReuseStore::use_version(uint64_t version) {
  // A new version drops every entry at once: live rejects their slots, and head_ back at 0 reuses
  // the arena from its start.
  if (version == version_) return;
  version_ = version;
  head_ = 0;
  inserts_ = 0;
}

void ReuseStore::clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  head_ = 0;
  inserts_ = 0;
}

bool ReuseStore::live(const Slot& s) const {
  // An entry stays readable until words_ more words have been written after its start; past that
  // the ring has written over it.
  return s.start >= 0 && s.version == version_ && s.start >= head_ - words_;
}

int4 ReuseStore::chunk_of(int8 pos) const {
  // Chunk c above 0 holds the positions whose pos / first_ has c binary digits: with first_ = 100,
  // position 250 gives 2, of bit width 2, so chunk 2.
  return pos < first_ ? 0 : static_cast<int4>(std::bit_width(static_cast<uint64_t>(pos / first_)));
}

uint64_t* ReuseStore::at(int8 start) const {
  const int8 p = start % words_;
  const int4 c = chunk_of(p);
  return chunks_[static_cast<std::size_t>(c)].get() + (p - chunk_start(c));
}

int8 ReuseStore::arena_words() const {
  int8 n = 0;
  for (std::size_t c = 0; c < chunks_.size(); ++c)
    if (chunks_[c]) n += chunk_words(static_cast<int4>(c));
  return n;
}

const uint64_t* ReuseStore::find(uint64_t hash, const uint64_t* key, int4 keylen, int4& len) const {
  len = 0;
  if (words_ <= 0 || slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  // Clearing the two low bits gives the first slot of the hash's set of four.
  const std::size_t set = static_cast<std::size_t>(hash) & mask & ~std::size_t{3};
  for (std::size_t i = set; i < set + 4; ++i) {
    const Slot& s = slots_[i];
    if (s.hash != hash || s.keylen != keylen || !live(s)) continue;
    const uint64_t* p = at(s.start);
    if (!same_words(p, key, keylen)) continue;
    len = s.len;
    return p + keylen;
  }
  return nullptr;
}

// The set's slot of the same key, else an empty or overwritten one, else the oldest.
std::size_t ReuseStore::pick_slot(const std::vector<Slot>& table, uint64_t hash,
                                  const uint64_t* key, int4 keylen) const {
  const std::size_t mask = table.size() - 1;
  const std::size_t set = static_cast<std::size_t>(hash) & mask & ~std::size_t{3};
  std::size_t pick = set;
  int8 oldest = -1;
  for (std::size_t i = set; i < set + 4; ++i) {
    const Slot& s = table[i];
    if (!live(s)) return i;
    if (key != nullptr && s.hash == hash && s.keylen == keylen &&
        same_words(at(s.start), key, keylen))
      return i;
    // With no dead or matching slot, the entry written earliest is evicted.
    if (oldest < 0 || s.start < oldest) {
      oldest = s.start;
      pick = i;
    }
  }
  return pick;
}

// The slot table doubles when as many entries were kept since it took its size as half its
// slots and a quarter of its slots still hold live ones (else the arena, not the table, bounds
// the entries); the live entries move to the sets of their hashes in the larger table, where a
// set receives those of one set of the smaller, so none is lost.
void ReuseStore::maybe_grow() {
  const int4 n = static_cast<int4>(slots_.size());
  // The table is scanned only after n / 2 inserts since the last check, e.g. 32 for 64 slots.
  if (n >= maxslots_ || ++inserts_ < n / 2) return;
  inserts_ = 0;
  if (4 * live_entries() < n) return;
  std::vector<Slot> grown(static_cast<std::size_t>(2 * n), Slot{});
  ++growths_;
  for (const Slot& s : slots_)
    if (live(s)) grown[pick_slot(grown, s.hash, nullptr, 0)] = s;
  slots_.swap(grown);
}

uint64_t* ReuseStore::insert(uint64_t hash, const uint64_t* key, int4 keylen, int4 len) {
  const int8 total = static_cast<int8>(keylen) + len;
  const int4 nchunks = words_ > 0 ? chunk_of(words_ - 1) + 1 : 0;
  // An entry longer than the last chunk is refused.
  if (words_ <= 0 || total > chunk_words(nchunks - 1)) return nullptr;
  if (slots_.empty()) {
    // growths_ counts allocations: the table and the chunk pointer vector here, each chunk below,
    // and each doubling of the table.
    slots_.assign(static_cast<std::size_t>(std::min(maxslots_, kFirstSlots)), Slot{});
    chunks_.resize(static_cast<std::size_t>(nchunks));
    growths_ += 2;
  }
  // An entry never straddles two chunks (nor the end of the arena): the rest of a chunk too
  // short for it is skipped.
  for (;;) {
    const int8 p = head_ % words_;
    const int4 c = chunk_of(p);
    const int8 end = chunk_start(c) + chunk_words(c);
    if (p + total <= end) {
      std::unique_ptr<uint64_t[]>& chunk = chunks_[static_cast<std::size_t>(c)];
      if (!chunk) {
        // Taken, not filled: its memory is touched as entries are written into it.
        chunk =
            std::make_unique_for_overwrite<uint64_t[]>(static_cast<std::size_t>(chunk_words(c)));
        ++growths_;
      }
      break;
    }
    // The rest of a too-short chunk is skipped: with 10 words left and an entry of 12, head_ moves
    // on 10 words, to the next chunk or to position 0.
    head_ += end - p;
  }
  const int8 start = head_;
  head_ += total;
  // The slot is picked after head_ has advanced, so a slot whose entry the new one overwrites
  // already counts as dead.
  Slot& s = slots_[pick_slot(slots_, hash, key, keylen)];
  s.hash = hash;
  s.start = start;
  s.keylen = keylen;
  s.len = len;
  s.version = version_;
  uint64_t* p = at(start);
  // Only the key is written here; the caller writes the len payload words after it.
  std::memcpy(p, key, sizeof(uint64_t) * static_cast<std::size_t>(keylen));
  maybe_grow();
  return at(start) + keylen;
}

int4 ReuseStore::live_entries() const {
  int4 n = 0;
  for (const Slot& s : slots_) n += live(s) ? 1 : 0;
  return n;
}

void SharedReuseStore::configure(int8 words, int4 slots, int4 shards) {
  int4 n = 1;
  while (n < shards) n *= 2;
  count_ = n;
  // 64 minus the count's binary exponent: 62 for 4 shards.
  shift_ = 64 - std::countr_zero(static_cast<uint32_t>(n));
  words_ = std::max<int8>(words, 0);
  shards_ = std::make_unique<Shard[]>(static_cast<std::size_t>(n));
  for (int4 i = 0; i < n; ++i)
    shards_[static_cast<std::size_t>(i)].store.configure(words_ / n, slots / n);
}

bool SharedReuseStore::find(uint64_t version, uint64_t hash, const uint64_t* key, int4 keylen,
                            std::vector<uint64_t>& out) const {
  if (words_ <= 0 || !shards_) return false;
  Shard& s = shard(hash);
  const std::lock_guard<std::mutex> hold(s.lock);
  s.store.use_version(version);
  int4 len = 0;
  const uint64_t* p = s.store.find(hash, key, keylen, len);
  if (p == nullptr) return false;
  // The payload is copied while the lock is held, since another thread's insert may overwrite the
  // arena once it is released.
  out.assign(p, p + len);
  return true;
}

bool SharedReuseStore::insert(uint64_t version, uint64_t hash, const uint64_t* key, int4 keylen,
                              const uint64_t* payload, int4 len, int8& grown) {
  grown = 0;
  if (words_ <= 0 || !shards_) return false;
  Shard& s = shard(hash);
  const std::lock_guard<std::mutex> hold(s.lock);
  s.store.use_version(version);
  const int8 before = s.store.growths();
  uint64_t* p = s.store.insert(hash, key, keylen, len);
  // grown reports the allocations this insert made, as the difference in the shard's count.
  grown = s.store.growths() - before;
  if (p == nullptr) return false;
  std::memcpy(p, payload, sizeof(uint64_t) * static_cast<std::size_t>(len));
  return true;
}

void SharedReuseStore::clear() {
  for (int4 i = 0; i < count_; ++i) {
    Shard& s = shards_[static_cast<std::size_t>(i)];
    const std::lock_guard<std::mutex> hold(s.lock);
    s.store.clear();
  }
}

namespace {

template <class T, class F>
T sum_shards(int4 n, F&& f) {
  T total = 0;
  for (int4 i = 0; i < n; ++i) total += f(i);
  return total;
}

}  // namespace

int4 SharedReuseStore::live_entries(uint64_t version) {
  return sum_shards<int4>(count_, [&](int4 i) {
    Shard& s = shards_[static_cast<std::size_t>(i)];
    const std::lock_guard<std::mutex> hold(s.lock);
    // Switching each shard to the version first makes the count cover only that version's entries.
    s.store.use_version(version);
    return s.store.live_entries();
  });
}

int8 SharedReuseStore::arena_words() const {
  return sum_shards<int8>(count_, [&](int4 i) {
    const Shard& s = shards_[static_cast<std::size_t>(i)];
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.store.arena_words();
  });
}

int4 SharedReuseStore::slot_count() const {
  return sum_shards<int4>(count_, [&](int4 i) {
    const Shard& s = shards_[static_cast<std::size_t>(i)];
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.store.slot_count();
  });
}

int8 SharedReuseStore::growths() const {
  return sum_shards<int8>(count_, [&](int4 i) {
    const Shard& s = shards_[static_cast<std::size_t>(i)];
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.store.growths();
  });
}

}  // namespace kinrad
