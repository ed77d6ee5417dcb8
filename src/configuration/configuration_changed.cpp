#include "configuration/configuration.hpp"
#include "configuration/configuration_internal.hpp"
#include "core/modules/annealvariables.hpp"

namespace kinrad {

void configuration_changed(ConfigurationChange kind) {
  // The caches kept over the configuration: the move-side pictures of the last clusters built
  // (lastfamilyid), the clusters' members grouped by family, and the pairwise score's running
  // sums. The side positions by family id need nothing here: each entry is checked against the
  // side-1 picture it was written with before it is used.
  bool side1 = true, side2 = true, groupings = false, sums = false;
  switch (kind) {
    case ConfigurationChange::started:
      // Everything is built afresh from the start configuration.
      groupings = true;
      sums = true;
      break;
    case ConfigurationChange::move_written:
      // The move's own updates keep the rest: the registrations drop the groupings of the slots
      // they write, and pair_sums_accept carries the sums over the move.
      break;
    case ConfigurationChange::relabelled:
      // The groupings hold offspring and local indices only, and a renamed family keeps every
      // pair of offspring as related as before.
    case ConfigurationChange::sexes_exchanged:
      // Full sibs stay full sibs and half sibs half sibs; the reregistration of the cluster
      // drops its grouping.
    case ConfigurationChange::father_changed:
      // Only haploid offspring change father, and the running sums serve diploid samples only;
      // the reregistration of the cluster drops its grouping.
      break;
    case ConfigurationChange::side1_edited:
      // The destination side still pictures its cluster as it stands.
      side2 = false;
      break;
  }
  auto& av = annealvariables;
  if (side1) av.lastfamilyid(1) = 0;
  if (side2) av.lastfamilyid(2) = 0;
  if (groupings) family_groups_changed();
  if (sums) pair_sums_stale();
}

}  // namespace kinrad
