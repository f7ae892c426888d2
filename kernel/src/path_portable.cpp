// The row loop with 16-byte vectors, for the compiler's baseline target.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd_paths.h"

// Defined before the row headers, which name their inline namespace by it, so the linker cannot
// merge these instantiations with another path's.
#define REMOSAIC_PATH_NAMESPACE portable_path
#include "bayer_rows.h"
#include "ir_subtract_rows.h"

namespace {
template <typename Sample>
void rows(const plane_job<Sample>& job, uint32_t y0, uint32_t y1) {
    bayer_rows::build_rows<Sample, 16>(job, y0, y1);
}
template <typename Sample>
void subtract(const ir_subtract_job<Sample>& job, uint32_t y0, uint32_t y1) {
    // 16 bytes hold four 32-bit lanes, one per column pair, so each vector step corrects eight
    // columns.
    ir_subtract_rows::subtract_rows<Sample, 16>(job, y0, y1);
}
}  // namespace

const simd_path portable_simd_path{"portable", rows<uint8_t>, rows<uint16_t>, subtract<uint8_t>, subtract<uint16_t>};
