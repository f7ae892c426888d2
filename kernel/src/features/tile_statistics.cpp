#include "tile_statistics.h"

#include <algorithm>

namespace {

// Four tiles side by side: lane j of a row holds the samples of column
// phase j % 4. Sixteen independent lanes give the compiler whole vectors of
// work without any shuffling.
constexpr uint32_t lanes = 16;

// Lane accumulators as narrow as the values allow, so that a vector holds
// as many lanes as it can, flushed into the 64-bit totals before they can
// overflow. Saturated counts are 16-bit for both sample types. 8-bit
// samples: sums in 16 bits (257 steps of at most 255), squares in 32.
// 16-bit samples: sums in 32 bits (65535 steps of at most 65535); each
// 32-bit square is kept as its high and low 16 bits, in two 32-bit sums,
// which costs less in vectors than 64-bit sums.
template <typename Sample>
struct lane_types;
template <>
struct lane_types<uint8_t> {
    using sum = uint16_t;
    static constexpr uint32_t steps_per_flush = 257;
};
template <>
struct lane_types<uint16_t> {
    using sum = uint32_t;
    static constexpr uint32_t steps_per_flush = 65535;
};

template <typename Sample>
void accumulate_row(const Sample* row, uint32_t width, Sample black, Sample saturation,
                    uint64_t* sum, uint64_t* sum_squares, uint64_t* saturated) {
    using types = lane_types<Sample>;
    const uint32_t whole = width / lanes * lanes;
    uint32_t c = 0;
    while (c < whole) {
        const auto end =
            static_cast<uint32_t>(std::min<uint64_t>(whole, c + uint64_t{types::steps_per_flush} * lanes));
        typename types::sum lane_sum[lanes] = {};
        uint16_t lane_saturated[lanes] = {};
        uint32_t lane_squares_low[lanes] = {};
        uint32_t lane_squares_high[lanes] = {};
        for (; c < end; c += lanes) {
            for (uint32_t j = 0; j < lanes; ++j) {
                const Sample s = row[c + j];
                const auto v = static_cast<Sample>(s - std::min(s, black));
                const uint32_t square = uint32_t{v} * v;
                lane_sum[j] = static_cast<typename types::sum>(lane_sum[j] + v);
                lane_saturated[j] = static_cast<uint16_t>(lane_saturated[j] + (s >= saturation));
                if constexpr (sizeof(Sample) == 1) {
                    lane_squares_low[j] += square;
                } else {
                    lane_squares_low[j] += square & 0xFFFF;
                    lane_squares_high[j] += square >> 16;
                }
            }
        }
        for (uint32_t j = 0; j < lanes; ++j) {
            sum[j % 4] += lane_sum[j];
            sum_squares[j % 4] += (uint64_t{lane_squares_high[j]} << 16) + lane_squares_low[j];
            saturated[j % 4] += lane_saturated[j];
        }
    }
    for (; c < width; ++c) {
        const Sample s = row[c];
        const uint64_t v = static_cast<Sample>(s - std::min(s, black));
        sum[c % 4] += v;
        sum_squares[c % 4] += v * v;
        saturated[c % 4] += s >= saturation;
    }
}

}  // namespace

template <typename Sample>
void accumulate_tile_statistics(const Sample* plane, uint32_t width, uint32_t height,
                                ptrdiff_t row_stride, Sample black, Sample saturation,
                                tile_statistics* stats) {
    for (uint32_t r = 0; r < height; ++r) {
        const uint32_t base = 4 * (r % 4);
        accumulate_row(plane + static_cast<ptrdiff_t>(r) * row_stride, width, black, saturation,
                       stats->sum + base, stats->sum_squares + base, stats->saturated + base);
    }
    // Position (r % 4, c % 4) has one sample per row and column of its phase.
    for (uint32_t p = 0; p < 16; ++p) {
        const uint64_t rows = (height + 3 - p / 4) / 4;
        const uint64_t columns = (width + 3 - p % 4) / 4;
        stats->samples[p] += rows * columns;
    }
}

template void accumulate_tile_statistics<uint8_t>(const uint8_t*, uint32_t, uint32_t, ptrdiff_t,
                                                  uint8_t, uint8_t, tile_statistics*);
template void accumulate_tile_statistics<uint16_t>(const uint16_t*, uint32_t, uint32_t, ptrdiff_t,
                                                   uint16_t, uint16_t, tile_statistics*);
