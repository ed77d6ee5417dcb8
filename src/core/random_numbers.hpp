#pragma once
// The two uniform streams and the deviates drawn from them. The search stream (ran2) keeps its
// whole state in module `variables`, so that checkpoints save and restore it; the simulation
// stream (ran1) and the deviates built on it keep theirs in random_stream_state.
#include <array>
#include <cstdint>

#include "core/kinds.hpp"

namespace kinrad {

// Private states of ran1, gasdev, poidev and irbit1, at their start-up values.
struct RandomStreamState {
  // ran1: the xorshift word, the multiplicative generator (negative: not started) and the
  // scale to (0, 1).
  std::uint32_t ix = 0;
  int4 iy = -1;
  real4 am = 0.0f;
  // gasdev: the second deviate of the last pair, kept for the next call.
  bool gasdev_kept = false;
  real4 gasdev_deviate = 0.0f;
  // poidev: the previous mean and the values derived from it, and which method derived them.
  real4 poidev_oldm = -1.0f;
  bool poidev_rejection = false;
  real4 poidev_g = 0.0f;
  real4 poidev_sq = 0.0f;
  real4 poidev_alxm = 0.0f;
  // irbit1: the shift register.
  std::uint32_t irbit1_seed = 234533;

  friend bool operator==(const RandomStreamState&, const RandomStreamState&) = default;
};

constinit inline RandomStreamState random_stream_state{};

// The seed of the simulation stream of an analysis of seed i_seed (item 5; 0 takes 12345) on
// process threadid: negative, so that ran1 starts afresh from it.
int4 simulation_seed(int4 i_seed, int4 threadid);
// Starts ran1, gasdev and poidev afresh from `seed` (negative), as at start-up; irbit1 keeps
// its register.
void restart_simulation_stream(int4 seed);

// Search stream: uniform in (0, 0.99999988]. A negative variables.idum3 starts it afresh.
real8 ran2();
// Simulation stream, seeded by variables.idum: uniform in (0, 1), single precision.
real4 ran1();

// The whole state of the search stream (the two generators, the shuffle table and its last
// output), for a search that goes back to an earlier iteration and draws again from there.
struct Ran2State {
  int4 idum3 = 0;
  int4 idum2 = 0;
  std::array<int4, 32> iv{};
  int4 iy = 0;
};
// The search stream's state now.
void ran2_save(Ran2State& state);
// Sets the search stream to a saved state: it draws again what it drew from there.
void ran2_resume(const Ran2State& state);

// A copy of the ran1 stream's state. A copy draws the numbers the stream itself would draw from
// where the copy was taken, and leaves the stream alone: stretches of one simulation can be
// drawn on several threads, each from a copy moved to where its stretch begins, and the stream
// set past them afterwards, so the simulation draws what it draws on one thread.
struct Ran1Copy {
  std::uint32_t ix = 0;
  int4 iy = -1;
  real4 am = 0.0f;
};
// The stream's state; false while the stream has not started (its first draw seeds it).
bool ran1_copy(Ran1Copy& copy);
// Sets the stream to a copy's state.
void ran1_resume(const Ran1Copy& copy);

// One draw of ran1 from a state: the xorshift word, the multiplicative generator of multiplier
// 16807 modulo 2^31 - 1 stepped by Schrage's method (which keeps every product inside 32 bits),
// and their combination scaled to (0, 1). Inline, as simulations draw in their innermost loops.
inline real4 ran1_step(std::uint32_t& ix, int4& iy, real4 am) {
  constexpr int4 IA = 16807, IM = 2147483647, IQ = 127773, IR = 2836;
  ix ^= ix << 13;
  ix ^= ix >> 17;
  ix ^= ix << 5;
  const int4 k = iy / IQ;
  iy = IA * (iy - k * IQ) - k * IR;
  if (iy < 0) iy += IM;
  const auto bits = static_cast<int4>(((ix ^ static_cast<std::uint32_t>(iy)) & IM) | 1u);
  return am * static_cast<real4>(bits);
}

// The next number of the copy, the one ran1 would give.
inline real4 ran1_draw(Ran1Copy& copy) {
  return ran1_step(copy.ix, copy.iy, copy.am);
}
// Moves copies on by a fixed number of draws at once: the xorshift word is linear over its
// bits, so the draws act on it as one 32 x 32 bit matrix, and the multiplicative generator
// takes the multiplier's power.
class Ran1Leap {
 public:
  explicit Ran1Leap(int8 draws);
  void apply(Ran1Copy& copy) const;

 private:
  // The word each byte value of each byte of ix becomes (the images of its bits combined).
  std::array<std::array<std::uint32_t, 256>, 4> image_{};
  int8 multiplier_ = 1;
};
// Standard normal deviate from ran1.
real4 gasdev();
// Poisson deviate of mean xm from ran1, a whole number.
real4 poidev(real4 xm);
// A random bit, 0 or 1.
int4 irbit1();
// ln Gamma(x) for x > 0.
real8 gammln(real8 x);

}  // namespace kinrad
