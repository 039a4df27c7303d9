#include "allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void Allocator::mapLargeBlocksApart()
{
#ifdef __GLIBC__
    // A long reply's document grows its text and fragment arrays by doubling them. Blocks this large get pages
    // of their own, so growing one moves no memory (instead of copying megabytes between two steps of the
    // rendering) and freeing one gives its pages back.
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
#endif
}
