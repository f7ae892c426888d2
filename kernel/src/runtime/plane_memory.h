// Allocation of kernel planes. Every plane comes from the C allocator and is
// released with free, by the kernel or, for the result planes, its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

constexpr size_t huge_page_bytes = size_t{1} << 21;

// Result planes are called for frame after frame, each freed (by its array)
// before the next call. glibc serves blocks up to its largest mmap threshold
// (32 MiB) from its heap once one such block has been freed, so those come
// back warm from plain malloc. Larger blocks are mapped afresh on every call
// and would fault in 4 KiB at a time: they are aligned to huge pages, rounded
// up to whole ones (at most 6 % more) and ask for transparent huge pages
// where the system grants them on request, as NumPy does for its large
// arrays. Either way the block comes from the C allocator and is released
// with free.
constexpr size_t huge_block_bytes = size_t{32} << 20;

inline void* allocate_block(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= huge_block_bytes) {
        const size_t rounded = (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
        void* block = nullptr;
        if (posix_memalign(&block, huge_page_bytes, rounded) != 0) return nullptr;
        madvise(block, rounded, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(bytes);
}

// Byte sizes are computed in size_t: a plane of fewer than 2^32 16-bit
// samples can still exceed 4 GiB. A zero-sample plane still gets a real,
// freeable block, so that null always means failure.
template <typename Sample>
Sample* allocate_samples(uint32_t count) {
    const size_t bytes = (count == 0 ? size_t{1} : size_t{count}) * sizeof(Sample);
    return static_cast<Sample*>(allocate_block(bytes));
}
