// The target tags the kernel tests compile the row code for, on the
// compiler's baseline, so on any processor: generic vectors of 16, 32 and 64
// bytes in both styles, and on x86-64 SSE2, whose intrinsics the baseline
// has. The code of the paths' own targets (AVX2, AVX-512) is reached
// through the path list, on processors that run it, and compared with
// these.
#pragma once

#include <string>
#include <tuple>

#include "simd/targets.h"

namespace test_targets {

using generic = std::tuple<simd_target::generic<16>, simd_target::generic<16, true>, simd_target::generic<32>,
                           simd_target::generic<32, true>, simd_target::generic<64>, simd_target::generic<64, true>>;
#ifdef REMOSAIC_X86_PATHS
using baseline = decltype(std::tuple_cat(generic{}, std::tuple<simd_target::sse2>{}));
#else
using baseline = generic;
#endif

template <typename Target>
std::string name() {
    const bool sse2 = Target::set == simd_target::instruction_set::sse2;
    return std::string(sse2 ? "sse2" : "generic ") + (sse2 ? "" : std::to_string(Target::vector_bytes) + " bytes") +
           (Target::shuffles ? ", shuffling" : "");
}

// Calls f(tag) with a value of each tag of the tuple `Targets`.
template <typename Targets = baseline, typename F>
void for_each(F&& f) {
    std::apply([&](auto... target) { (f(target), ...); }, Targets{});
}

}  // namespace test_targets
