// Where the fused call's time goes: remosaic_into, remosaic_corrected_into,
// and the fused call's row correction alone (correct_raw_row over four raw
// rows again and again, so that they stay in cache and nothing waits on
// memory), one thread, on frames with nothing clipped. The correction
// alone is what any fused loop adds to the remosaic's work for the same
// arithmetic: unless the processor overlaps the two, the fused call's
// ratio to remosaic_into is at least 1 + the correction's.
//
// Built for one target (CORRECTION_FLOOR_TARGET: avx512, avx2 or portable,
// with CORRECTION_FLOOR_ATTRIBUTES its target attributes), and the
// library is forced onto the same path, so that all three run the same
// vector width. Usage: correction_floor_<target> [ROUNDS]; exits with 3 where
// the processor lacks the target.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ir_correction.h"
#include "remosaic_kernel.h"
#include "remosaic_simd.h"

#define REMOSAIC_TARGET CORRECTION_FLOOR_TARGET
#if defined(CORRECTION_FLOOR_ATTRIBUTES)
#define REMOSAIC_TARGET_ATTRIBUTES CORRECTION_FLOOR_ATTRIBUTES
#endif
#include "simd/target_begin.h"
#include "simd/corrected_rows.h"

namespace floor_rows {

// Raw rows 1 to 4 corrected into `out`, `count` times: they and the rows
// beside them stay in cache (L1, or L2 for the widest rows).
template <typename Sample>
__attribute__((noinline)) void correct_rows_in_cache(const raw_correction<Sample>& job, Sample* out, uint32_t count,
                                                     bool narrow) {
    // The line functions chosen once, as the fused loop chooses them per band.
    const auto lines = corrected_rows::correction_lines_of<Sample, REMOSAIC_PATH_TARGET>(job);
    for (uint32_t k = 0; k < count; ++k) {
        corrected_rows::correct_raw_row<Sample, REMOSAIC_PATH_TARGET>(lines, job, 1 + k % 4, out, narrow);
    }
}

// Whether rows 0 to 5 may take 16-bit lanes, as the fused loop's scan finds.
template <typename Sample>
bool rows_narrow(const raw_correction<Sample>& job) {
    bool narrow = true;
    for (uint32_t y = 0; y < 6; ++y) narrow = narrow && corrected_rows::scan_row<Sample, REMOSAIC_PATH_TARGET>(job, y).narrow;
    return narrow;
}

}  // namespace floor_rows

#include "simd/target_end.h"

namespace {

#define FLOOR_TEXT_(name) #name
#define FLOOR_TEXT(name) FLOOR_TEXT_(name)
const char* const target_name = FLOOR_TEXT(CORRECTION_FLOOR_TARGET);

struct spread {
    double low, median, high;
};

spread quartiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return {values[n / 4], values[n / 2], values[(3 * n) / 4]};
}

// Milliseconds of a timed call after an untimed one.
template <typename F>
double timed_ms(F&& call) {
    call();
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

std::string processor() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        const size_t colon = line.find(':');
        if (line.rfind("model name", 0) == 0 && colon != std::string::npos) return line.substr(colon + 2);
    }
    return "processor unknown";
}

template <typename Sample>
void run(uint32_t width, uint32_t height, uint32_t bits, int rounds) {
    std::vector<Sample> raw(size_t{width} * height), bayer(raw.size()), ir(raw.size() / 4), out(width);
    const uint32_t top = (1u << bits) - 1;
    // A smooth frame with a little noise, below the top: nothing clipped.
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double smooth = 0.35 + 0.25 * std::sin(x / 97.0) * std::cos(y / 61.0);
            const double value = smooth * top + (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * top / 50;
            raw[size_t{y} * width + x] = static_cast<Sample>(std::clamp(value, 0.0, top - 1.0));
        }
    }
    ir_subtract_levels levels{};
    ir_gain_fixed_point(0.9, &levels.gain_r);
    ir_gain_fixed_point(0.6, &levels.gain_g);
    ir_gain_fixed_point(0.75, &levels.gain_b);
    levels.black = top / 16;
    levels.saturation = top;
    const int32_t format = rgbir_format_count - 1;  // GIBG: shifted on both axes
    const raw_correction<Sample> job = raw_correction_of(raw.data(), width, height, format, levels);
    const bool narrow = sizeof(Sample) == 2 && floor_rows::rows_narrow(job);

    // The three in the same rounds, so that the ratios of a round share
    // the machine's load.
    std::vector<double> into_ms, fused_ms, alone_ms, fused_ratio, alone_ratio;
    for (int round = 0; round < rounds; ++round) {
        into_ms.push_back(timed_ms([&] {
            if (remosaic_into(raw.data(), width, height, bayer.data(), ir.data(), format, 1) != 0) std::exit(1);
        }));
        fused_ms.push_back(timed_ms([&] {
            if (remosaic_corrected_into(raw.data(), width, height, bayer.data(), ir.data(), format, levels, 1) != 0) {
                std::exit(1);
            }
        }));
        alone_ms.push_back(timed_ms([&] { floor_rows::correct_rows_in_cache(job, out.data(), height, narrow); }));
        fused_ratio.push_back(fused_ms.back() / into_ms.back());
        alone_ratio.push_back(alone_ms.back() / into_ms.back());
    }
    const spread into = quartiles(into_ms), fused = quartiles(fused_ms), alone = quartiles(alone_ms);
    std::printf("| %ux%u | %s | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) | %.2f | %.2f |\n", width,
                height, bits == 8 ? "uint8" : (bits == 16 ? "uint16" : "uint16, 12-bit"), into.median, into.low,
                into.high, fused.median, fused.low, fused.high, alone.median, alone.low, alone.high,
                quartiles(fused_ratio).median, quartiles(alone_ratio).median);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 2;
    }
    // The library on the path the rows here are built for; a processor
    // without it refuses at the first call.
    setenv("TAVIMOR_RGBIR_SIMD", target_name, 1);
    if (remosaic_simd_path() == nullptr) {
        std::fprintf(stderr, "%s\n", remosaic_simd_error());
        return 3;
    }
    std::printf("### The fused correction's floor, one thread, vector path %s, %s\n\n", target_name,
                processor().c_str());
    std::printf("Median ms per call (quartiles), each timed call after an untimed one. \"rows alone\": the fused call's row correction over rows held in "
                "cache, for as many rows as the frame has. Ratios: medians of the per-round ratios.\n\n");
    std::printf("| frame | dtype | into ms | fused ms | rows alone ms | fused / into | rows alone / into |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& size : {std::make_pair(1920u, 1080u), std::make_pair(3840u, 2160u)}) {
        run<uint8_t>(size.first, size.second, 8, rounds);
        run<uint16_t>(size.first, size.second, 16, rounds);
        run<uint16_t>(size.first, size.second, 12, rounds);
    }
    return 0;
}
