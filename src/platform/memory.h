// How the process keeps the memory it frees.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanel {

// A plot of a large run makes arrays of several megabytes each time. By default glibc gives memory
// of that size back to the system when it is freed, and the next plot touches fresh pages, which
// costs more than the plot itself (most of all on virtual machines). This keeps arrays below 32 MB
// in the heap and up to 256 MB of freed memory for reuse, for a program that plots again and
// again. Elsewhere it does nothing.
inline void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace orvanel
