#pragma once
// The move tests' start on the program's own set-up: the sample and configuration of
// configuration_fixture.hpp (or of a prepared project), then what an annealing call's set-up
// does before its first move: the search's work arrays by its own routine (allocate_work_arrays),
// the cluster tables of the configuration in hand, and the caches over it dropped through the
// change event.
#include "configuration/configuration.hpp"
#include "configuration/configuration_fixture.hpp"
#include "core/modules.hpp"
#include "search/search_internal.hpp"

namespace kinrad::test {

// The configuration in hand (crindivloc, crnumfamily, clustersize and clustersizet set) made
// ready for a move.
inline void start_move_sample() {
  auto& v = variables;
  const int4 n = v.smplsize;
  allocate_work_arrays();
  if (!v.selectedfamily.allocated()) v.selectedfamily.allocate(Dim(n));
  if (!v.crfamilylogl.allocated()) v.crfamilylogl.allocate(Dim(n));
  setinitcluster();
  configuration_changed(ConfigurationChange::started);
}

}  // namespace kinrad::test
