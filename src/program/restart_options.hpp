#pragma once
// Whether the checkpoints under the stem belong to the search this analysis asks for.

namespace kinrad {

// Process 0, after the data check: with RST:0, or when the options recorded by the state or
// allele-frequency checkpoint differ from those in force (or are not recorded), deletes the
// search's checkpoints, run copies and result files (and the pairwise step's marker when an
// option it depends on changed), so that the search starts afresh. A change is named in a
// warning line (screen and error-message file); RST:0 says so on the screen.
void check_search_options();

}  // namespace kinrad
