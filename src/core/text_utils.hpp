#pragma once
// Identifier lookup, text compaction, file deletion and the split of a range over processes.
#include <cstddef>
#include <string_view>

#include "core/fixed_string.hpp"
#include "core/kinds.hpp"

namespace kinrad {

// The offspring number whose identifier equals id, found by halving over idx(1..n), which
// orders variables.offspringid ascending by bytes; 0 when there is none.
void locateoffspring(const int4* idx, int4 n, const FString<20>& id, int4& pos);

// Compacts the text str(1..len): blanks go, and every comma is followed by one blank.
// str(1..n) holds the result; characters after position n are left as they were. A result
// longer than the buffer is cut at its end (n = len).
void cleanstring(char* str, std::size_t len, int4& n);

template <std::size_t N>
void cleanstring(FString<N>& str, int4& n) {
  cleanstring(str.data(), N, n);
}

// The 1-based place of the first control character (codes 0 to 31 and 127) in name, 0 when it
// holds none. Such a name cannot be a file name: the system reads a name only up to a NUL, so
// "ms<NUL>junk" would open "ms", and the other control characters give names no listing shows
// as they were typed.
std::size_t first_control_character(std::string_view name);

// Deletes the file named by name without its trailing blanks, when it exists.
void opendeletefile(std::string_view name);

// range(1..2): the first and last item of 1..n that process variables.threadid of
// variables.numthreads takes; the first n mod numthreads processes take one item more.
void setthreadtask(int4 n, int4* range);

}  // namespace kinrad
