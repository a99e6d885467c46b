// Linked into the portable program only. The static libstdc++ (built against
// glibc 2.36) seeds std::random_device from arc4random, which glibc 2.34
// and 2.35 lack; the link sends those calls here (--wrap=arc4random).
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t __wrap_arc4random(void) {
  uint32_t v;
  size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = getrandom((char*)&v + got, sizeof v - got, 0);
    if (n > 0) got += (size_t)n;
    else if (n < 0 && errno != EINTR) abort();  // as glibc's own does when the kernel gives nothing
  }
  return v;
}
