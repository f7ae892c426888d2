// Linked into the wheel's module only (REMOSAIC_STATIC_CXX_RUNTIME): the
// libstdc++ linked in was built against a glibc with arc4random (2.36), and
// its std::random_device, which this module never uses but which comes in
// with the library's string instantiations, refers to it. Defined here on
// top of getentropy (glibc 2.25), hidden so that it binds that reference
// inside the module and is seen by nothing else, the module needs glibc
// 2.34 (where pthread moved into libc) rather than 2.36.
#include <sys/random.h>

#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"))) std::uint32_t arc4random(void) {
    std::uint32_t value;
    // getentropy fails only for a bad buffer or a kernel without getrandom
    // (before Linux 3.17, older than any manylinux system).
    if (getentropy(&value, sizeof value) != 0) std::abort();
    return value;
}
