// Allocation of kernel planes. Every plane comes from malloc and is released
// with free, by the kernel or, for the result planes, by its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Byte sizes are computed in size_t: a plane of fewer than 2^32 16-bit
// samples can still exceed 4 GiB. A zero-sample plane still gets a real,
// freeable block, so that null always means failure.
template <typename Sample>
Sample* allocate_samples(uint32_t count) {
    const size_t bytes = (count == 0 ? size_t{1} : size_t{count}) * sizeof(Sample);
    return static_cast<Sample*>(std::malloc(bytes));
}
