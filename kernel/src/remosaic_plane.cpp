#include "bayer_lines.h"
#include "plane_memory.h"
#include "remosaic_kernel.h"

namespace {

// Rows are built in blocks; the IR rows whose source rows the block has just
// read are taken from the working plane while those rows are still in cache.
constexpr uint32_t rows_per_block = 8;

template <typename Sample>
struct plane_job {
    const Sample* working;
    uint32_t n;  // working-plane row length
    uint32_t width;
    uint32_t height;
    Sample* bayer;
    Sample* ir;
    const Sample* ir_source;  // IR row 0's first sample
    uint32_t ir_source_stride;
    uint32_t first_ir_row;    // working-plane row of ir_source
};

// One Bayer row from the five working-plane rows around it. Only the
// working plane is read, so rows are independent of each other.
template <typename Sample, unsigned Bytes>
inline void build_bayer_row(Sample* out, const Sample* working, uint32_t n, uint32_t width,
                            uint32_t y) {
    using namespace bayer_lines;
    const Sample* const mid = working + (y + 2) * n + 2;
    switch (y & 3) {
        case 0: blue_line<Sample, Bytes>(out, mid, mid - 2 * n, mid + 2 * n, width, 2); break;
        case 1: red_line<Sample, Bytes>(out, mid, mid - n, mid + n, width); break;
        case 2: blue_line<Sample, Bytes>(out, mid, mid - 2 * n, mid + 2 * n, width, 0); break;
        default: red_line<Sample, Bytes>(out, mid, mid + n, mid - n, width); break;
    }
}

template <typename Sample, unsigned Bytes>
inline void build_planes(const plane_job<Sample>& job) {
    const uint32_t ir_width = job.width / 2;
    const uint32_t ir_height = job.height / 2;
    uint32_t next_ir = 0;
    for (uint32_t y0 = 0; y0 < job.height; y0 += rows_per_block) {
        const uint32_t y1 = job.height - y0 < rows_per_block ? job.height : y0 + rows_per_block;
        for (uint32_t y = y0; y < y1; ++y) {
            build_bayer_row<Sample, Bytes>(job.bayer + y * job.width, job.working, job.n, job.width, y);
        }
        // The block has read working rows y0 to y1 + 3.
        for (; next_ir < ir_height && (y1 == job.height || job.first_ir_row + 2 * next_ir < y1 + 2);
             ++next_ir) {
            bayer_lines::take_every_other(job.ir + next_ir * ir_width,
                                          job.ir_source + next_ir * job.ir_source_stride, ir_width);
        }
    }
}

template <typename Sample>
void build_planes_portable(const plane_job<Sample>& job) {
    build_planes<Sample, 16>(job);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(REMOSAIC_PORTABLE_ONLY)
#define REMOSAIC_AVX2 1
// The same code, compiled for AVX2 with 32-byte vectors, for the processors
// that have it.
template <typename Sample>
__attribute__((target("avx2"), flatten)) void build_planes_avx2(const plane_job<Sample>& job) {
    build_planes<Sample, 32>(job);
}
#endif

template <typename Sample>
void build_planes_fastest(const plane_job<Sample>& job) {
#ifdef REMOSAIC_AVX2
    if (__builtin_cpu_supports("avx2")) {
        build_planes_avx2(job);
        return;
    }
#endif
    build_planes_portable(job);
}

}  // namespace

template <typename Sample>
int remosaic_plane(const Sample* raw, uint32_t width, uint32_t height, Sample** bayer_out,
                   Sample** ir_out, int32_t format) {
    *bayer_out = nullptr;
    *ir_out = nullptr;
    const rgbir_pattern& pattern = rgbir_pattern_table[format];

    Sample* working = nullptr;
    uint32_t n = width;
    uint32_t m = height;
    if (extend_plane(raw, &working, n, m, format) != 0) return remosaic_out_of_memory;

    Sample* const bayer = allocate_samples<Sample>(width * height);
    if (bayer == nullptr) {
        std::free(working);
        return remosaic_out_of_memory;
    }
    Sample* const ir = allocate_samples<Sample>((width / 2) * (height / 2));
    if (ir == nullptr) {
        std::free(bayer);
        std::free(working);
        return remosaic_out_of_memory;
    }

    // IR row a is raw row ir_row + 2a, at the raw plane's own phase. From
    // the minimum size on, the working plane holds the raw plane unchanged;
    // below it, later border steps may overwrite it, so read the raw plane.
    const uint32_t ir_row = static_cast<uint32_t>(pattern.ir_row);
    const uint32_t ir_col = static_cast<uint32_t>(pattern.ir_col);
    const bool tiny = below_minimum_size(width, height, format);
    const uint32_t first_ir_row = tiny ? 0 : 2 + static_cast<uint32_t>(pattern.row_shift) + ir_row;
    const Sample* const ir_source =
        tiny ? raw + ir_row * width + ir_col
             : working + first_ir_row * n + 2 + static_cast<uint32_t>(pattern.col_shift) + ir_col;
    const uint32_t ir_source_stride = tiny ? 2 * width : 2 * n;

    build_planes_fastest(plane_job<Sample>{working, n, width, height, bayer, ir, ir_source,
                                           ir_source_stride, first_ir_row});

    std::free(working);
    *bayer_out = bayer;
    *ir_out = ir;
    return 0;
}

template int remosaic_plane<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t**, uint8_t**,
                                     int32_t);
template int remosaic_plane<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t**,
                                      uint16_t**, int32_t);
