#include "common/heap_trim.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orl {

void release_free_heap() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace orl
