#include <gtest/gtest.h>

#include "core/work_threads.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Every test runs on one thread unless it asks for more (THR, or numworkthreads itself).
  kinrad::default_thread_count = [] { return kinrad::int4{1}; };
  return RUN_ALL_TESTS();
}
