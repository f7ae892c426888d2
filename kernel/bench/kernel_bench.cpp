// Times remosaic_plane alone: median wall time per call, in nanoseconds.
// Usage: kernel_bench WIDTH HEIGHT FORMAT BITS [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "remosaic_kernel.h"

template <typename Sample>
double median_ns(uint32_t width, uint32_t height, int32_t format, int calls) {
    std::vector<Sample> raw(size_t{width} * height);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<Sample>(i * 2654435761u >> 7);
    std::vector<double> times;
    for (int i = 0; i < calls + calls / 10 + 1; ++i) {
        Sample* bayer = nullptr;
        Sample* ir = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const int status = remosaic_plane(raw.data(), width, height, &bayer, &ir, format);
        const auto stop = std::chrono::steady_clock::now();
        if (status != 0) {
            std::fprintf(stderr, "kernel failed\n");
            std::exit(1);
        }
        std::free(bayer);
        std::free(ir);
        if (i > calls / 10) times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FORMAT BITS [CALLS]\n", argv[0]);
        return 2;
    }
    const auto width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto format = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    const int bits = std::atoi(argv[4]);
    const int calls = argc > 5 ? std::atoi(argv[5]) : 200;
    if (width == 0 || height == 0 || format < 0 || format >= rgbir_format_count || calls < 1) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    const double ns = bits == 8 ? median_ns<uint8_t>(width, height, format, calls)
                                : median_ns<uint16_t>(width, height, format, calls);
    std::printf("%.0f\n", ns);
    return 0;
}
