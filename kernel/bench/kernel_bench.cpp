// Times the kernel alone: median wall time per call, in nanoseconds.
// Usage: kernel_bench WIDTH HEIGHT FORMAT BITS [CALLS [THREADS]]
// Without THREADS it times remosaic_plane (which allocates its planes);
// with THREADS, remosaic_into on planes allocated once, and memcpy of the
// frame into a buffer allocated once, as the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "remosaic_kernel.h"

namespace {

// Runs the call calls + calls / 10 + 1 times and drops the first calls / 10 + 1 as warm-up, so
// exactly `calls` times are kept: 200 gives 221 runs, 21 of them dropped. For an even count the
// result is the upper of the two middle times (index 100 of 200). Needs calls >= 1, which main
// checks; otherwise there would be no element to return.
template <typename F>
double median_ns(int calls, F&& call) {
    std::vector<double> times;
    for (int i = 0; i < calls + calls / 10 + 1; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto stop = std::chrono::steady_clock::now();
        if (i > calls / 10) times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

void fail() {
    std::fprintf(stderr, "kernel failed\n");
    std::exit(1);
}

template <typename Sample>
void run(uint32_t width, uint32_t height, int32_t format, int calls, int threads) {
    std::vector<Sample> raw(size_t{width} * height);
    // The product is taken before the shift, and the cast keeps its low bits, so every run times
    // the same scattered samples: i = 1 gives 20737779, stored as 243 in 8 bits.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<Sample>(i * 2654435761u >> 7);
    if (threads == 0) {
        std::printf("%.0f\n", median_ns(calls, [&] {
                        Sample* bayer = nullptr;
                        Sample* ir = nullptr;
                        if (remosaic_plane(raw.data(), width, height, &bayer, &ir, format) != 0) fail();
                        // Freed inside the timed call, so the figure includes releasing the planes
                        // and memory does not pile up over the runs.
                        std::free(bayer);
                        std::free(ir);
                    }));
        return;
    }
    // Odd sizes round down per axis: a 5 x 3 frame has 2 x 1 IR samples.
    std::vector<Sample> bayer(raw.size()), ir(size_t{width / 2} * (height / 2)), copy(raw.size());
    const double into = median_ns(calls, [&] {
        if (remosaic_into(raw.data(), width, height, bayer.data(), ir.data(), format,
                          static_cast<uint32_t>(threads)) != 0)
            fail();
    });
    const double memcpy_ns = median_ns(calls, [&] { std::memcpy(copy.data(), raw.data(), raw.size() * sizeof(Sample)); });
    std::printf("%.0f %.0f\n", into, memcpy_ns);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FORMAT BITS [CALLS [THREADS]]\n", argv[0]);
        return 2;
    }
    const auto width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto format = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    const int bits = std::atoi(argv[4]);
    const int calls = argc > 5 ? std::atoi(argv[5]) : 200;
    // Giving 0 explicitly selects the allocating measurement, the same as leaving THREADS out.
    const int threads = argc > 6 ? std::atoi(argv[6]) : 0;
    if (width == 0 || height == 0 || format < 0 || format >= rgbir_format_count || calls < 1 ||
        threads < 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    // Any BITS other than 8 selects 16-bit samples.
    if (bits == 8) {
        run<uint8_t>(width, height, format, calls, threads);
    } else {
        run<uint16_t>(width, height, format, calls, threads);
    }
    return 0;
}
