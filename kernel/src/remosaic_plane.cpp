#include <cstring>

#include "plane_memory.h"
#include "remosaic_kernel.h"

namespace {

// Mean of four values, rounded down; never above the largest input.
template <typename Sample>
inline Sample mean4(Sample a, Sample b, Sample c, Sample d) {
    return static_cast<Sample>((uint32_t{a} + uint32_t{b} + uint32_t{c} + uint32_t{d}) >> 2);
}

template <typename Sample>
inline Sample mean2(Sample a, Sample b) {
    return static_cast<Sample>((uint32_t{a} + uint32_t{b}) >> 1);
}

// R sites of the reference tile on this row become B: mean of the B sites
// two cells left, right, below and above. `mid` is the working-plane row of
// the Bayer row, offset so that mid[x] is the cell under Bayer column x.
template <typename Sample>
void fill_blue_row(Sample* out, const Sample* mid, uint32_t n, uint32_t width, uint32_t x0) {
    const Sample* const left = mid - 2;
    const Sample* const right = mid + 2;
    const Sample* const up = mid - 2 * n;
    const Sample* const down = mid + 2 * n;
    for (uint32_t x = x0; x < width; x += 4) out[x] = mean4(left[x], right[x], down[x], up[x]);
}

// I sites become R: mean of the two diagonal neighbours that are R sites,
// lower-left and upper-right (rising) or upper-left and lower-right (falling).
template <typename Sample>
void fill_red_rising(Sample* out, const Sample* mid, uint32_t n, uint32_t width, uint32_t x0) {
    const Sample* const down_left = mid + n - 1;
    const Sample* const up_right = mid - n + 1;
    for (uint32_t x = x0; x < width; x += 4) out[x] = mean2(down_left[x], up_right[x]);
}

template <typename Sample>
void fill_red_falling(Sample* out, const Sample* mid, uint32_t n, uint32_t width, uint32_t x0) {
    const Sample* const up_left = mid - n - 1;
    const Sample* const down_right = mid + n + 1;
    for (uint32_t x = x0; x < width; x += 4) out[x] = mean2(up_left[x], down_right[x]);
}

// One Bayer row: the window copy, then the interpolation of the sites that
// the row's phase in the reference tile holds. Only the working plane is
// read, so rows are independent of each other.
template <typename Sample>
void build_bayer_row(Sample* out, const Sample* working, uint32_t n, uint32_t width, uint32_t y) {
    const Sample* const mid = working + (y + 2) * n + 2;
    std::memcpy(out, mid, size_t{width} * sizeof(Sample));
    switch (y & 3) {
        case 0:
            fill_blue_row(out, mid, n, width, 2);
            break;
        case 1:
            fill_red_rising(out, mid, n, width, 1);
            fill_red_falling(out, mid, n, width, 3);
            break;
        case 2:
            fill_blue_row(out, mid, n, width, 0);
            break;
        default:
            fill_red_falling(out, mid, n, width, 1);
            fill_red_rising(out, mid, n, width, 3);
            break;
    }
}

// The raw I samples, at the raw plane's own phase (not moved by the shifts).
template <typename Sample>
void extract_ir(Sample* ir, const Sample* raw, uint32_t width, uint32_t height,
                const rgbir_pattern& pattern) {
    const uint32_t ir_width = width / 2;
    const uint32_t ir_height = height / 2;
    for (uint32_t a = 0; a < ir_height; ++a) {
        const Sample* const src =
            raw + (static_cast<uint32_t>(pattern.ir_row) + 2 * a) * width + pattern.ir_col;
        Sample* const dst = ir + a * ir_width;
        for (uint32_t b = 0; b < ir_width; ++b) dst[b] = src[2 * b];
    }
}

}  // namespace

template <typename Sample>
int remosaic_plane(const Sample* raw, uint32_t width, uint32_t height, Sample** bayer_out,
                   Sample** ir_out, int32_t format) {
    *bayer_out = nullptr;
    *ir_out = nullptr;

    Sample* working = nullptr;
    uint32_t n = width;
    uint32_t m = height;
    if (extend_plane(raw, &working, n, m, format) != 0) return remosaic_out_of_memory;

    Sample* const bayer = allocate_samples<Sample>(width * height);
    if (bayer == nullptr) {
        std::free(working);
        return remosaic_out_of_memory;
    }
    for (uint32_t y = 0; y < height; ++y) {
        build_bayer_row(bayer + y * width, working, n, width, y);
    }

    Sample* const ir = allocate_samples<Sample>((width / 2) * (height / 2));
    if (ir == nullptr) {
        std::free(bayer);
        std::free(working);
        return remosaic_out_of_memory;
    }
    extract_ir(ir, raw, width, height, rgbir_pattern_table[format]);

    std::free(working);
    *bayer_out = bayer;
    *ir_out = ir;
    return 0;
}

template int remosaic_plane<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t**, uint8_t**,
                                     int32_t);
template int remosaic_plane<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t**,
                                      uint16_t**, int32_t);
