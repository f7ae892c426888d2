// The vector operations the row loops are written over, in the compilers'
// generic vectors: what every instruction set does the same way (loads,
// stores, lane-wise min and max) and the defaults of the few that an
// instruction set may do in fewer instructions (ops_<set>.h). The row loops
// call them through ops.h, by target tag, never by intrinsics of their own.
// Compiled once per vector path, for that path's target and under its
// namespace name (simd_paths.h); code compiled for the baseline target, such
// as the tests, gets baseline_path.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "simd/targets.h"

#ifndef REMOSAIC_PATH_NAMESPACE
#define REMOSAIC_PATH_NAMESPACE baseline_path
#endif

// For the member functions of a row's block state: inlined into the row's
// loop, the state stays in registers, where a call would leave it in memory
// that every store of 8-bit samples may alias.
#define REMOSAIC_ALWAYS_INLINE inline __attribute__((always_inline))

namespace simd_ops {
inline namespace REMOSAIC_PATH_NAMESPACE {

// A generic vector of `Bytes` bytes of `Lane`. Declared outside the
// functions, where GCC handles vector types of dependent size.
template <typename Lane, unsigned Bytes>
struct vector_of {
    typedef Lane type __attribute__((vector_size(Bytes)));
};

// The lane type and count of a generic vector.
template <typename V>
using lane_of = typename std::remove_reference<decltype(V{}[0])>::type;
template <typename V>
constexpr unsigned lanes_in = sizeof(V) / sizeof(lane_of<V>);

template <typename V>
inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
inline void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
inline V lane_max(V a, V b) {
    return a > b ? a : b;
}

template <typename V>
inline V lane_min(V a, V b) {
    return a < b ? a : b;
}

// The lanes of a and b alternately, from lane `first` of each on:
// a[first], b[first], a[first + 1], b[first + 1], ...
template <unsigned first, typename V, unsigned... k>
inline V interleaved_from(V a, V b, std::integer_sequence<unsigned, k...>) {
    return __builtin_shufflevector(a, b, (first + k / 2 + (k % 2) * sizeof...(k))...);
}

// The first halves of a and b interleaved, and the second halves.
template <typename V>
inline V interleave_low(V a, V b) {
    return interleaved_from<0>(a, b, std::make_integer_sequence<unsigned, lanes_in<V>>{});
}
template <typename V>
inline V interleave_high(V a, V b) {
    return interleaved_from<lanes_in<V> / 2>(a, b, std::make_integer_sequence<unsigned, lanes_in<V>>{});
}

// The operations an instruction set may give in fewer instructions; an
// ops_<set>.h derives from this and hides those it has.
struct generic_ops {
    // Whether any lane of a comparison's result is set.
    template <typename M>
    static bool any_lane(M mask) {
        using Words = typename vector_of<uint64_t, sizeof(M)>::type;
        const Words words = (Words)mask;
        uint64_t any = 0;
        for (unsigned k = 0; k < sizeof(M) / 8; ++k) any |= words[k];
        return any != 0;
    }

    // lanes_in<V> samples from p, zero-extended to the (twice as wide)
    // lanes of V.
    template <typename V, typename Sample>
    static V widen(const Sample* p) {
        using Narrow = typename vector_of<Sample, lanes_in<V> * sizeof(Sample)>::type;
        return __builtin_convertvector(load<Narrow>(p), V);
    }

    // lanes_in<V> 8-bit samples from p, zero-extended to the (four times as
    // wide) lanes of V.
    template <typename V>
    static V widen_quarter(const uint8_t* p) {
        using Narrow = typename vector_of<uint8_t, lanes_in<V>>::type;
        return __builtin_convertvector(load<Narrow>(p), V);
    }

    // The 32-bit (or, for 8-bit samples, 16-bit) lanes of v, each within a
    // Sample's range, stored at p as Samples.
    template <typename Sample, typename V>
    static void store_narrowed(Sample* p, V v) {
        using Narrow = typename vector_of<Sample, lanes_in<V> * sizeof(Sample)>::type;
        store(p, __builtin_convertvector(v, Narrow));
    }

    // max(a - b, 0) in unsigned 8- or 16-bit lanes.
    template <typename H>
    static H saturating_sub(H a, H b) {
        static_assert(sizeof(lane_of<H>) <= 2, "8- or 16-bit lanes");
        return a > b ? a - b : H{};
    }

    // (a b) >> 16 in unsigned 16-bit lanes.
    template <typename H>
    static H high_product(H a, H b) {
        using Wide = typename vector_of<uint32_t, 2 * sizeof(H)>::type;
        return __builtin_convertvector((__builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide)) >> 16, H);
    }

    // (a b + 2^15) >> 16 in unsigned 16-bit lanes.
    template <typename H>
    static H rounded_high_product(H a, H b) {
        using Wide = typename vector_of<uint32_t, 2 * sizeof(H)>::type;
        const Wide product = __builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide);
        return __builtin_convertvector((product + (1u << 15)) >> 16, H);
    }

    // (a b + 2^14) >> 15 in signed 16-bit lanes whose product a b lies in
    // [0, 2^31): pmulhrsw's rounded high half.
    template <typename V>
    static V rounded_doubled_high_product(V a, V b) {
        using Wide = typename vector_of<int32_t, 2 * sizeof(V)>::type;
        const Wide product = __builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide);
        return __builtin_convertvector((product + (1 << 14)) >> 15, V);
    }
};

// The ops of an instruction set: generic_ops unless its ops_<set>.h says
// otherwise.
template <simd_target::instruction_set Set>
struct ops_for {
    using type = generic_ops;
};

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace simd_ops
