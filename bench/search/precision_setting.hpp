// The precision settings the precision benchmarks score a configuration at, and their clock.
#pragma once

#include <sys/resource.h>

#include "core/modules.hpp"
#include "core/variables_routines.hpp"

namespace kinrad::bench {

inline double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Setting {
  const char* name;
  int4 level;
  double cut;  // 0: the thresholds of the level as the program sets them
};

// The program's own thresholds of a level (level 0 has its own), or a level with one relative cut.
inline void apply_setting(const Setting& s) {
  auto& v = variables;
  v.likelihoodprecision = s.level;
  if (s.cut > 0.0) {
    v.prec1 = v.prec2 = s.cut;
    v.prec3 = 0.1 * s.cut;
  } else if (s.level == 0) {
    v.prec1 = v.prec2 = 0.05;
    v.prec3 = 0.005;
  } else {
    set_precision_thresholds(s.level);
  }
}

}  // namespace kinrad::bench
