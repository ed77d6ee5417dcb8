/*
 * Small helpers of the analysis: progress ticks that poll for a stop signal, number-to-text
 * conversions, a guarded logarithm, a candidate column index and precision thresholds.
 */
#include "core/variables_routines.hpp"

#include <cmath>
#include <iostream>

#include "core/fixed_string.hpp"
#include "core/format_write.hpp"
#include "core/modules/variables.hpp"
#include "core/real_integer_power.hpp"
#include "core/stop_signal.hpp"

namespace kinrad {

void writeprogress(int4& counter, int4 step, std::optional<std::string_view> text) {
  // Every long loop ticks here: the point where a stop signal (SIGINT, SIGTERM, SIGHUP) stops it.
  stop_if_signalled();
  counter = counter + 1;
  if (counter % step == 0) {
    if (variables.igui == 1) {
      fwrite(std::cout, "(A)", ".");
    } else {
      std::string line = "\r";
      if (text) {
        line += *text;
      } else {
        static constexpr char spinner[4] = {'|', '/', '-', '\\'};
        line += spinner[(counter / step) % 4];
      }
      fwrite(std::cout, trim(variables.lineform.view()), line);
    }
  }
  // Wraps to 0 just below the int4 limit, so the increment above never overflows.
  if (counter > 2147483640) counter = 0;
}

std::string rtoc(real8 x, std::string_view fmt) {
  // The text is written into 28 characters, as the callers' formats are chosen to fit.
  const FString<28> field(fwrite_string(trim(fmt), x));
  return std::string(trim_both(field.view()));
}

std::string itoc(int4 i) {
  // A number within the sample, with its identifier table allocated and covering it, is shown by
  // that identifier; any other number is shown as plain digits.
  if (i >= 1 && i <= variables.smplsize && variables.stroffidx.allocated() &&
      i <= variables.stroffidx.ubound(1))
    return std::string(trim_both(variables.stroffidx(i).view()));
  return std::string(trim_both(fwrite_string("(I12)", i)));
}

bool isnanq(real8 x) {
  return x != x;
}

real8 logx(real8 x) {
  // Values at or below 1e-300, zero and negatives included, give -1e300 in place of -inf or NaN.
  return x <= 1e-300 ? -1e300 : std::log(x);
}

int4 candidate_column(int4 s, int4 j) {
  return (s - 1) * variables.numcandidate(1) + j;
}

void set_precision_thresholds(int4 k) {
  Variables& v = variables;
  // With k = 3: prec1 = prec2 = 1e-6 and prec3 = 1e-7.
  v.prec1 = real_integer_power(0.1, 2 * k);
  v.prec2 = v.prec1;
  v.prec3 = 0.1 * v.prec1;
}

}  // namespace kinrad
