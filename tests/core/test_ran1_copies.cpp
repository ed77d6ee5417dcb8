// Copies of the ran1 stream: a copy draws the stream's own numbers and leaves the stream alone,
// a leap of k draws lands where k single draws land, and resuming from a copy continues the
// stream from there. The reference is ran1 itself, stepped one draw at a time (its sequence is
// checked against an independent derivation in test_random_numbers.cpp).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/variables.hpp"
#include "core/random_numbers.hpp"

namespace kinrad {
namespace {

class Ran1Copies : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_modules(); }
  void TearDown() override { reset_all_modules(); }
};

TEST_F(Ran1Copies, NoCopyBeforeTheStreamStarts) {
  variables.idum = -12345;
  Ran1Copy c;
  EXPECT_FALSE(ran1_copy(c));
  ran1();
  EXPECT_TRUE(ran1_copy(c));
}

TEST_F(Ran1Copies, NoCopyOfAStreamThatSeedsItselfAtEveryDraw) {
  // Seed -2147483647: the seeding leaves idum at 2147483647 + 1, which wraps to -2147483648,
  // so the stream seeds itself again at every draw and has no state a copy could carry on.
  variables.idum = -2147483647;
  ran1();
  Ran1Copy c;
  EXPECT_FALSE(ran1_copy(c));
}

TEST_F(Ran1Copies, ACopyDrawsTheStreamsNumbersAndLeavesItAlone) {
  for (const int4 seed : {-1, -12345, -2147483646}) {
    SCOPED_TRACE(seed);
    reset_all_modules();
    variables.idum = seed;
    ran1();
    Ran1Copy c;
    ASSERT_TRUE(ran1_copy(c));
    std::vector<real4> fromcopy;
    for (int k = 0; k < 1000; ++k) fromcopy.push_back(ran1_draw(c));
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(ran1(), fromcopy[static_cast<std::size_t>(k)]) << k;
  }
}

TEST_F(Ran1Copies, ALeapOfKDrawsLandsWhereKDrawsLand) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::uint32_t> word;
  std::uniform_int_distribution<int4> mcg(1, 2147483646);
  for (const int8 k : {0, 1, 2, 3, 31, 32, 33, 200, 1000, 65537}) {
    SCOPED_TRACE(k);
    const Ran1Leap leap(k);
    for (int trial = 0; trial < 5; ++trial) {
      // Arbitrary states, the largest value of the multiplicative generator among them.
      Ran1Copy start{word(rng), trial == 0 ? 2147483646 : mcg(rng), 4.656612e-10f};
      Ran1Copy stepped = start;
      for (int8 d = 0; d < k; ++d) ran1_draw(stepped);
      Ran1Copy leapt = start;
      leap.apply(leapt);
      EXPECT_EQ(leapt.ix, stepped.ix);
      EXPECT_EQ(leapt.iy, stepped.iy);
      EXPECT_EQ(ran1_draw(leapt), ran1_draw(stepped));
    }
  }
}

TEST_F(Ran1Copies, ResumingFromACopySetsTheStreamThere) {
  variables.idum = -777;
  ran1();
  Ran1Copy c;
  ASSERT_TRUE(ran1_copy(c));
  Ran1Copy ahead = c;
  Ran1Leap(250).apply(ahead);
  std::vector<real4> expected;
  for (int k = 0; k < 250; ++k) ran1();
  for (int k = 0; k < 10; ++k) expected.push_back(ran1());
  ran1_resume(c);  // back to the copy, then on by the leap
  ran1_resume(ahead);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ran1(), expected[static_cast<std::size_t>(k)]) << k;
}

}  // namespace
}  // namespace kinrad
