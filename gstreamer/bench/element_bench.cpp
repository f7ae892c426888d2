// Times the rgbirremosaic element through a harness on both source pads
// (pool buffers, mapping, caps and pushing included) beside the kernel's own
// remosaic_into on the same frame, in one process: each round one untimed
// and one timed call of each, alternating. Prints a markdown table of
// medians with their interquartile range.
// Usage: rgbirremosaic_bench [ROUNDS]   (needs GST_PLUGIN_PATH to the plugin)
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "remosaic_kernel.h"

namespace {

// Summary of one column over the rounds. The same type also holds the per-round ratios, which
// carry no unit.
struct spread {
    double median, low, high;  // ms: median, first and third quartile
};

// Takes its samples by value, so sorting leaves the caller's order alone; run still needs it to
// pair the two lists by round. The quartiles are plain elements with no interpolation: 15 samples
// give indexes 3, 7 and 11, and a single sample gives index 0 three times. An empty list has no
// element to read, which main rules out with at least one round.
spread summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    return {ms[n / 2], ms[n / 4], ms[(3 * n) / 4]};
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "rgbirremosaic_bench: %s\n", what);
    std::exit(1);
}

struct row {
    uint32_t width, height, depth, threads;
};

void run(const row& r, int rounds) {
    const size_t samples = size_t{r.width} * r.height;
    std::vector<uint16_t> raw(samples);
    // A multiplicative hash of the index, masked to the depth (1023 at 10 bits), gives a varied
    // frame that is the same in each run.
    for (size_t i = 0; i < samples; ++i) raw[i] = static_cast<uint16_t>((i * 2654435761u >> 7) & ((1u << r.depth) - 1));
    std::vector<uint16_t> bayer(samples), ir(size_t{r.width / 2} * (r.height / 2));
    // The same number goes to the kernel and to the element's order property, so both do the same
    // work and no order finding is timed.
    const int32_t format = 1;  // GIRG
    auto kernel_call = [&] {
        if (remosaic_into(raw.data(), r.width, r.height, bayer.data(), ir.data(), format, r.threads) != 0) {
            fail("the kernel failed");
        }
    };

    GstHarness* h = gst_harness_new_with_padnames("rgbirremosaic", "sink", "src");
    if (h == nullptr) fail("no rgbirremosaic element: set GST_PLUGIN_PATH to the built plugin");
    // The second harness wraps the element that the first one made. It names no sink pad, since
    // the first harness already feeds it.
    GstHarness* h_ir = gst_harness_new_with_element(h->element, nullptr, "ir");
    g_object_set(h->element, "order", format, "threads", r.threads, nullptr);
    const std::string caps = "video/x-bayer, format=grbg" + std::to_string(r.depth) + "le, width=" +
                             std::to_string(r.width) + ", height=" + std::to_string(r.height) + ", framerate=30/1";
    gst_harness_set_src_caps_str(h, caps.c_str());
    GstBuffer* frame = gst_buffer_new_memdup(raw.data(), samples * 2);
    auto element_call = [&] {
        // The push takes over a reference, so the frame gets an extra one per call and outlives
        // them all.
        if (gst_harness_push(h, gst_buffer_ref(frame)) != GST_FLOW_OK) fail("the element refused a frame");
        // Both outputs are pulled and released in each call, so their buffers can go back to the
        // element's pools.
        gst_buffer_unref(gst_harness_pull(h));
        gst_buffer_unref(gst_harness_pull(h_ir));
    };

    // A stream's steady state: the pools hold their buffers, their pages
    // are mapped.
    for (int i = 0; i < 4; ++i) {
        kernel_call();
        element_call();
    }
    std::vector<double> kernel_ms, element_ms;
    for (int i = 0; i < rounds; ++i) {
        // The untimed call lets the timed one start from caches filled by its own work, not by the
        // other side's.
        kernel_call();
        auto start = std::chrono::steady_clock::now();
        kernel_call();
        kernel_ms.push_back(elapsed_ms(start));
        element_call();
        start = std::chrono::steady_clock::now();
        element_call();
        element_ms.push_back(elapsed_ms(start));
    }
    gst_buffer_unref(frame);
    gst_harness_teardown(h_ir);
    gst_harness_teardown(h);

    std::vector<double> ratios(kernel_ms.size());
    // Dividing within a round cancels slow drift of the machine that hits both sides. The median
    // of these ratios need not equal the ratio of the two medians.
    for (size_t i = 0; i < ratios.size(); ++i) ratios[i] = element_ms[i] / kernel_ms[i];
    const spread k = summary(kernel_ms), e = summary(element_ms), q = summary(ratios);
    std::printf("| %ux%u | %u | %u | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.0f | %.2f (%.2f-%.2f) |\n", r.width,
                r.height, r.depth, r.threads, k.median, k.low, k.high, e.median, e.low, e.high, 1000.0 / e.median,
                q.median, q.low, q.high);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    // atoi gives 0 for text that is no number, which max turns into one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("rgbirremosaic element against remosaic_into, GIRG, medians of %d rounds (quartiles)\n\n", rounds);
    std::printf("| frame | bits | threads | kernel ms | element ms | element fps | element / kernel |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& size : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
        for (uint32_t depth : {10u, 16u}) {
            for (uint32_t threads : {1u, 4u}) run({size.first, size.second, depth, threads}, rounds);
        }
    }
    return 0;
}
