#include "allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void Allocator::mapLargeBlocksApart()
{
#ifdef __GLIBC__
    // A long reply's document grows its text and fragment arrays by doubling them. A block this large that
    // the allocator has to ask the system for gets pages of their own: growing it remaps rather than copies
    // megabytes between two steps of the rendering, and freeing it gives its pages back. (One that fits in
    // space already free in the heap is still taken from there, and copied once when it outgrows it.)
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
#endif
}
