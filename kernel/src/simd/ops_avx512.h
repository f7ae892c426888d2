// AVX-512's ops (F, BW and VL; ops_generic.h): as AVX2's, in 64-byte
// vectors, with a mask test for the lane test. The widening loads and the
// narrowing stores are zero-masked: the unmasked forms start from an
// undefined vector that GCC warns of.
#pragma once

#include "simd/ops_x86.h"

#ifdef REMOSAIC_X86_PATHS
namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

struct avx512_ops : generic_ops {
    REMOSAIC_X86_LANE_OPS(_mm512, __m512i)

    template <typename V, typename Sample>
    static V widen(const Sample* p) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if constexpr (sizeof(Sample) == 1) {
            return (V)_mm512_maskz_cvtepu8_epi16(~__mmask32{0}, v);
        } else {
            return (V)_mm512_maskz_cvtepu16_epi32(static_cast<__mmask16>(0xFFFF), v);
        }
    }

    template <typename V>
    static V widen_quarter(const uint8_t* p) {
        return (V)_mm512_maskz_cvtepu8_epi32(static_cast<__mmask16>(0xFFFF),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }

    template <typename Sample, typename V>
    static void store_narrowed(Sample* p, V v) {
        if constexpr (sizeof(lane_of<V>) == 2) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, (__m512i)v));
        } else if constexpr (sizeof(Sample) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_cvtepi32_epi8(static_cast<__mmask16>(0xFFFF), (__m512i)v));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi32_epi16(static_cast<__mmask16>(0xFFFF), (__m512i)v));
        }
    }

    template <typename M>
    static bool any_lane(M mask) {
        return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask) != 0;
    }

    template <typename V>
    static V rounded_doubled_high_product(V a, V b) {
        return (V)_mm512_mulhrs_epi16((__m512i)a, (__m512i)b);
    }
};

template <>
struct ops_for<simd_target::instruction_set::avx512> {
    using type = avx512_ops;
};

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
#endif
