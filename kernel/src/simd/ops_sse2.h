// SSE2's ops (ops_generic.h): a movemask for the lane test, and the x86
// lane ops (ops_x86.h). SSE2 lacks pmulhrsw: (a b + 2^14) >> 15 is taken as
// the exact high product of a and 2b.
#pragma once

#include "simd/ops_x86.h"

#if defined(REMOSAIC_X86_PATHS) && defined(__SSE2__)
namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

struct sse2_ops : generic_ops {
    REMOSAIC_X86_LANE_OPS(_mm, __m128i)

    template <typename M>
    static bool any_lane(M mask) {
        return _mm_movemask_epi8((__m128i)mask) != 0;
    }

    template <typename V>
    static V rounded_doubled_high_product(V a, V b) {
        return (V)rounded_high_product((__m128i)a, _mm_add_epi16((__m128i)b, (__m128i)b));
    }

    // SSE2 packs 32-bit lanes with signed saturation only: 16-bit samples
    // are packed less 2^15 and the bit put back.
    template <typename Sample, typename V>
    static void store_narrowed(Sample* p, V v) {
        if constexpr (sizeof(lane_of<V>) == 2) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16((__m128i)v, (__m128i)v));
        } else if constexpr (sizeof(Sample) == 1) {
            const __m128i words = _mm_packs_epi32((__m128i)v, (__m128i)v);
            const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            std::memcpy(p, &bytes, sizeof bytes);
        } else {
            const __m128i bias = _mm_set1_epi32(0x8000);
            const __m128i words = _mm_packs_epi32(_mm_sub_epi32((__m128i)v, bias), _mm_sub_epi32((__m128i)v, bias));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_xor_si128(words, _mm_set1_epi16(-0x8000)));
        }
    }
};

template <>
struct ops_for<simd_target::instruction_set::sse2> {
    using type = sse2_ops;
};

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
#endif
