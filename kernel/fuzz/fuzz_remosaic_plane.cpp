// libFuzzer harness: the fuzzer picks the frame's width and height (1 to 64),
// the filter order, the sample type and the samples; the kernel's planes
// must equal those of the cell-by-cell transcription of the rules.
//
// Input layout: byte 0 width - 1 (mod 64), byte 1 height - 1 (mod 64),
// byte 2 order (mod 7), byte 3 bit 0 the sample type (0: 8-bit, 1: 16-bit);
// then the samples, little-endian for 16-bit, repeated cyclically to fill
// the frame (all zero when none are given).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "entry_points_in_bands.h"
#include "reference_remosaic.h"
#include "remosaic_kernel.h"

namespace {

template <typename Sample>
void check(const uint8_t* data, size_t size, uint32_t width, uint32_t height, int32_t format,
           uint32_t threads) {
    std::vector<Sample> raw(size_t{width} * height);
    for (size_t i = 0; i < raw.size() && size >= sizeof(Sample); ++i) {
        const size_t at = (i * sizeof(Sample)) % (size - size % sizeof(Sample));
        Sample s = 0;
        std::memcpy(&s, data + at, sizeof(Sample));
        raw[i] = s;
    }
    const std::vector<Sample> before = raw;

    Sample* bayer = nullptr;
    Sample* ir = nullptr;
    if (remosaic_plane(raw.data(), width, height, &bayer, &ir, format) != 0) std::abort();
    const auto expected = reference_remosaic(raw, width, height, format);
    const bool same_bayer = std::equal(expected.bayer.begin(), expected.bayer.end(), bayer);
    const bool same_ir = std::equal(expected.ir.begin(), expected.ir.end(), ir);
    std::free(bayer);
    std::free(ir);
    std::vector<Sample> bayer_into(expected.bayer.size()), ir_into(expected.ir.size());
    if (remosaic_into_bands(raw.data(), width, height, bayer_into.data(), ir_into.data(), format, threads) != 0)
        std::abort();
    const bool same_into = bayer_into == expected.bayer && ir_into == expected.ir;
    if (!same_bayer || !same_ir || !same_into || raw != before) {
        std::fprintf(stderr, "mismatch: %ux%u order %d, %zu-bit, %u threads:%s%s%s%s\n", width, height,
                     format, 8 * sizeof(Sample), threads, same_bayer ? "" : " bayer", same_ir ? "" : " ir",
                     same_into ? "" : " into", raw == before ? "" : " input changed");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t width = 1 + data[0] % 64;
    const uint32_t height = 1 + data[1] % 64;
    const int32_t format = data[2] % rgbir_format_count;
    const bool wide = (data[3] & 1) != 0;
    const uint32_t threads = 1 + ((data[3] >> 1) & 7);
    if (wide) {
        check<uint16_t>(data + 4, size - 4, width, height, format, threads);
    } else {
        check<uint8_t>(data + 4, size - 4, width, height, format, threads);
    }
    return 0;
}
