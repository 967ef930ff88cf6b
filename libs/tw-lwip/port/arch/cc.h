/* Compiler and platform glue for lwIP on the stack thread. */
#ifndef TW_LWIP_ARCH_CC_H
#define TW_LWIP_ARCH_CC_H

#include <stdio.h>
#include <stdlib.h>

/* A broken lwIP invariant leaves the stack in no state to go on. */
#define LWIP_PLATFORM_ASSERT(message)                                              \
  do {                                                                             \
    fprintf(stderr, "Assert \"%s\" failed at line %d in %s\n", message, __LINE__, \
            __FILE__);                                                             \
    fflush(stderr);                                                                \
    abort();                                                                       \
  } while (0)

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    printf x;                 \
  } while (0)

#endif /* TW_LWIP_ARCH_CC_H */
