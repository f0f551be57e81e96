#include "largeblocks.h"

#include <cstdlib> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void mapLargeBlocks()
{
#if defined(__GLIBC__)
    // Set once, the threshold stays put.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
}
