#include <cmath>
#include <cstddef>

#include "configuration/configuration.hpp"
#include "core/modules.hpp"
#include "core/modules/search_work.hpp"
#include "core/random_numbers.hpp"
#include "search/search_internal.hpp"

namespace kinrad {

// The ids of one sex drawn at random (both columns with one parent pool) renamed by a uniformly
// random permutation. Only the ids change: the cluster ids and tables, which hold offspring
// and local indices, and the best configuration stay as they are.
void relabel_families() {
  auto& v = variables;
  auto& w = search_work;
  const int4 n = v.smplsize;
  const int4 k = static_cast<int4>(std::lround(ran2())) + 1;
  const int4 nf = v.crnumfamily(k);
  if (static_cast<int4>(w.pool.size()) < nf + 1) w.pool.resize(static_cast<std::size_t>(nf) + 1);
  if (static_cast<int4>(w.newlabel.size()) < nf + 1)
    w.newlabel.resize(static_cast<std::size_t>(nf) + 1);
  for (int4 i = 1; i <= nf; ++i) w.pool[static_cast<std::size_t>(i)] = i;
  // Drawing without replacement: the drawn entry is replaced by the last of the pool.
  for (int4 i = 1; i <= nf; ++i) {
    const int4 m = nf - i + 1;
    const int4 r = static_cast<int4>(m * ran2() + 1.0);
    w.newlabel[static_cast<std::size_t>(i)] = w.pool[static_cast<std::size_t>(r)];
    w.pool[static_cast<std::size_t>(r)] = w.pool[static_cast<std::size_t>(m)];
  }
  const int4 c0 = v.numsex == 1 ? 1 : k;
  const int4 c1 = v.numsex == 1 ? 2 : k;
  for (int4 c = c0; c <= c1; ++c)
    for (int4 i = 1; i <= n; ++i)
      v.crindivloc(i, c) = w.newlabel[static_cast<std::size_t>(v.crindivloc(i, c))];
  configuration_changed(ConfigurationChange::relabelled);
}

}  // namespace kinrad
