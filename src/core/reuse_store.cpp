#include "core/reuse_store.hpp"

#include <algorithm>
#include <cstring>

#include "core/modules/work_growth.hpp"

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
  int4 n = 4;
  while (n < slots) n *= 2;
  mask_ = n - 1;
  arena_.clear();
  arena_.shrink_to_fit();
  slots_.assign(static_cast<std::size_t>(n), Slot{});
  head_ = 0;
  ++epoch_;
}

bool ReuseStore::live(const Slot& s) const {
  return s.start >= 0 && s.epoch == epoch_ && s.start >= head_ - words_;
}

const uint64_t* ReuseStore::find(uint64_t hash, const uint64_t* key, int4 keylen, int4& len) const {
  len = 0;
  if (words_ <= 0 || arena_.empty()) return nullptr;
  const std::size_t set = static_cast<std::size_t>(hash & static_cast<uint64_t>(mask_)) & ~3u;
  for (std::size_t i = set; i < set + 4; ++i) {
    const Slot& s = slots_[i];
    if (s.hash != hash || s.keylen != keylen || !live(s)) continue;
    const uint64_t* at = arena_.data() + s.start % words_;
    if (!same_words(at, key, keylen)) continue;
    len = s.len;
    return at + keylen;
  }
  return nullptr;
}

uint64_t* ReuseStore::insert(uint64_t hash, const uint64_t* key, int4 keylen, int4 len) {
  const int8 total = static_cast<int8>(keylen) + len;
  if (words_ <= 0 || total > words_ || slots_.empty()) return nullptr;
  if (arena_.empty()) {
    // The arena is taken on the first insertion, the only allocation of the store.
    arena_.assign(static_cast<std::size_t>(words_), 0);
    ++work_growth.count;
  }
  // An entry never wraps round the end of the arena: the rest of the round is skipped.
  if (head_ % words_ + total > words_) head_ += words_ - head_ % words_;
  const int8 start = head_;
  head_ += total;
  // The set's slot of the same key, else an empty or overwritten one, else the oldest.
  const std::size_t set = static_cast<std::size_t>(hash & static_cast<uint64_t>(mask_)) & ~3u;
  std::size_t pick = set;
  int8 oldest = -1;
  bool chosen = false;
  for (std::size_t i = set; i < set + 4 && !chosen; ++i) {
    const Slot& s = slots_[i];
    if (!live(s)) {
      pick = i;
      chosen = true;
    } else if (s.hash == hash && s.keylen == keylen &&
               same_words(arena_.data() + s.start % words_, key, keylen)) {
      pick = i;
      chosen = true;
    } else if (oldest < 0 || s.start < oldest) {
      oldest = s.start;
      pick = i;
    }
  }
  Slot& s = slots_[pick];
  s.hash = hash;
  s.start = start;
  s.keylen = keylen;
  s.len = len;
  s.epoch = epoch_;
  uint64_t* at = arena_.data() + start % words_;
  std::memcpy(at, key, sizeof(uint64_t) * static_cast<std::size_t>(keylen));
  return at + keylen;
}

int4 ReuseStore::live_entries() const {
  int4 n = 0;
  for (const Slot& s : slots_) n += live(s) ? 1 : 0;
  return n;
}

}  // namespace kinrad
