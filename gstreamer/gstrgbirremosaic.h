// The rgbirremosaic element: one sink pad of raw RGB-IR frames (as
// video/x-bayer), a source pad `src` of Bayer planes and one `ir` of
// half-size infrared planes.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_RGBIR_REMOSAIC (gst_rgbir_remosaic_get_type())
G_DECLARE_FINAL_TYPE(GstRgbirRemosaic, gst_rgbir_remosaic, GST, RGBIR_REMOSAIC, GstElement)

// The `order` property's type: -1 (auto) or an RGBIR_FORMAT value.
GType gst_rgbir_remosaic_order_get_type(void);

G_END_DECLS
