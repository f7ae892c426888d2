// AVX2's ops (ops_generic.h): a vptest for the lane test, vpmovzx from
// memory for the widening loads (by two and by four) (GCC builds a widening conversion into a
// 32-byte vector from 16-byte halves and an insert), pmulhrsw, and the x86
// lane ops (ops_x86.h).
#pragma once

#include "simd/ops_x86.h"

#ifdef REMOSAIC_X86_PATHS
namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

struct avx2_ops : generic_ops {
    REMOSAIC_X86_LANE_OPS(_mm256, __m256i)

    template <typename M>
    static bool any_lane(M mask) {
        return _mm256_testz_si256((__m256i)mask, (__m256i)mask) == 0;
    }

    template <typename V>
    static V rounded_doubled_high_product(V a, V b) {
        return (V)_mm256_mulhrs_epi16((__m256i)a, (__m256i)b);
    }

    template <typename V>
    static V widen_quarter(const uint8_t* p) {
        return (V)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }

    // The packs work within 128-bit halves: the halves' results are
    // gathered by a permute.
    template <typename Sample, typename V>
    static void store_narrowed(Sample* p, V v) {
        if constexpr (sizeof(lane_of<V>) == 2) {
            const __m256i gathered = _mm256_permute4x64_epi64(_mm256_packus_epi16((__m256i)v, (__m256i)v), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(gathered));
            return;
        }
        const __m256i words = _mm256_packus_epi32((__m256i)v, (__m256i)v);
        if constexpr (sizeof(Sample) == 1) {
            const __m256i bytes = _mm256_packus_epi16(words, words);
            const __m256i gathered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(gathered));
        } else {
            const __m256i gathered = _mm256_permute4x64_epi64(words, 0x08);  // quads 0 and 2
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(gathered));
        }
    }

    template <typename V, typename Sample>
    static V widen(const Sample* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return (V)(sizeof(Sample) == 1 ? _mm256_cvtepu8_epi16(v) : _mm256_cvtepu16_epi32(v));
    }
};

template <>
struct ops_for<simd_target::instruction_set::avx2> {
    using type = avx2_ops;
};

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
#endif
