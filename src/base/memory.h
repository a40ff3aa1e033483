#pragma once
// Giving back memory a large request or load needed once it is done.
#include <cstddef>

namespace tl2 {

// A request, reply or load at least this large leaves enough freed memory
// behind to be worth handing back.
inline constexpr std::size_t kLargeTextBytes = std::size_t{1} << 20;

// Hands the heap's free pages back to the system. The C library keeps freed
// memory for later use, per thread arena: after a store of 65,535 records was
// read or a large upload answered, the program would otherwise keep a few
// hundred megabytes it no longer uses. Takes a few milliseconds.
void return_free_memory();

}  // namespace tl2
