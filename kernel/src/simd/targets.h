// The target tags: what the row code is compiled for, passed to it as a type.
// A tag gives the vector width and the instruction set; code that differs by
// instruction set (intrinsics, or the shuffles a set does in one instruction)
// asks the tag, never the width, so that the generic vector code can be
// compiled and tested at every width on any processor (the generic tags).
// Included before a path's target region: it holds no code.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define REMOSAIC_X86_PATHS 1
#endif

namespace simd_target {

// Whose intrinsics the row code may use; `generic` means none: the
// compilers' generic vectors only.
enum class instruction_set { generic, sse2, avx2, avx512 };

// `shuffles`: a shuffle of two vectors in a fixed pattern is cheap (one
// blend or in-lane permute), so blends and packs are written as shuffles;
// otherwise as masks and narrowing conversions, which the compilers do well
// on SSE2 (which has no blend) and NEON.
template <unsigned Bytes, instruction_set Set, bool Shuffles>
struct target {
    static constexpr unsigned vector_bytes = Bytes;
    static constexpr instruction_set set = Set;
    static constexpr bool shuffles = Shuffles;
};

// Generic vectors of `Bytes` bytes, in either style: the portable path
// where it has no intrinsics, and the twins of the intrinsic code in the
// kernel tests.
template <unsigned Bytes, bool Shuffles = false>
using generic = target<Bytes, instruction_set::generic, Shuffles>;

using sse2 = target<16, instruction_set::sse2, false>;
using avx2 = target<32, instruction_set::avx2, true>;
using avx512 = target<64, instruction_set::avx512, true>;  // F, BW and VL

// The portable path: the baseline's 16-byte vectors (SSE2 on x86-64, NEON
// on aarch64).
#if defined(REMOSAIC_X86_PATHS) && defined(__SSE2__)
using portable = sse2;
#else
using portable = generic<16>;
#endif

}  // namespace simd_target
