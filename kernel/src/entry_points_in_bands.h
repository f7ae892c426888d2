// The kernel's entry points with the band split given: what remosaic_into,
// remosaic_corrected_into and subtract_ir_into choose, open to the kernel's
// tests and fuzzer (and to nothing else: it is not a public header).
#pragma once

#include <cstdint>

#include "ir_correction.h"
#include "ir_subtract.h"
#include "remosaic_kernel.h"

// remosaic_into (remosaic_kernel.h) split into exactly `bands` bands of
// rows (0 counts as 1, more than the rows as one per row), however small,
// on up to as many threads.
template <typename Sample>
int remosaic_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                        int32_t order, uint32_t bands);

extern template int remosaic_into_bands<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*,
                                                 uint8_t*, int32_t, uint32_t);
extern template int remosaic_into_bands<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                                  uint16_t*, int32_t, uint32_t);

// remosaic_corrected_into (ir_correction.h) in exactly `bands` bands of
// rows, as remosaic_into_bands.
template <typename Sample>
int remosaic_corrected_into_bands(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                                  int32_t order, const ir_subtract_levels& levels, uint32_t bands);

extern template int remosaic_corrected_into_bands<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*,
                                                           uint8_t*, int32_t, const ir_subtract_levels&,
                                                           uint32_t);
extern template int remosaic_corrected_into_bands<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*,
                                                            uint16_t*, int32_t, const ir_subtract_levels&,
                                                            uint32_t);

// subtract_ir_into (ir_subtract.h) in exactly `bands` bands of rows, as
// remosaic_into_bands.
template <typename Sample>
int subtract_ir_into_bands(const Sample* bayer, const Sample* ir, uint32_t width, uint32_t height,
                           Sample* out, int32_t order, const ir_subtract_levels& levels, uint32_t bands);

extern template int subtract_ir_into_bands<uint8_t>(const uint8_t*, const uint8_t*, uint32_t, uint32_t,
                                                    uint8_t*, int32_t, const ir_subtract_levels&, uint32_t);
extern template int subtract_ir_into_bands<uint16_t>(const uint16_t*, const uint16_t*, uint32_t, uint32_t,
                                                     uint16_t*, int32_t, const ir_subtract_levels&,
                                                     uint32_t);
