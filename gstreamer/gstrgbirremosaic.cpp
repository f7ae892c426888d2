// rgbirremosaic: raw RGB-IR frames in, a Bayer plane (src) and a half-size
// IR plane (ir) out. Caps, buffers, strides and messages live here; every
// sample the planes hold is computed by the kernel (remosaic_into,
// remosaic_corrected_into) and the order by its order finding.
#include "gstrgbirremosaic.h"

#include <gst/base/gstflowcombiner.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ir_correction.h"
#include "ir_subtract.h"
#include "order_finding.h"
#include "remosaic_kernel.h"
#include "tile_statistics.h"

// The category gets its value in class_init, before an instance can log. GST_CAT_DEFAULT makes the
// GST_INFO_OBJECT and GST_WARNING_OBJECT calls below use it.
GST_DEBUG_CATEGORY_STATIC(rgbir_remosaic_debug);
#define GST_CAT_DEFAULT rgbir_remosaic_debug

namespace {

// Lies outside the order numbers 0 to 6, so it serves both as the property's "auto" and as "not
// decided yet" in stream_state.
constexpr int order_auto = -1;
constexpr guint default_threads = 1;
constexpr guint default_auto_frames = 8;
constexpr double gain_property_max = 4.0;
// The smallest frame: one 4x4 tile.
constexpr uint32_t smallest_side = 4;

// Every 2x2 name at every depth the sink takes; the 2x2 name only gives the
// depth, the 4x4 order is the `order` property's.
#define BAYER_NAMES(suffix) "bggr" suffix ", grbg" suffix ", gbrg" suffix ", rggb" suffix
// Wider than what the element accepts: a template cannot easily say "even and at least 4", so
// set_sink_caps checks that. The IR pad shares the macro with sides of half the size.
#define SIZE_AND_RATE "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 0/1, max ]"

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-bayer, format = (string) { " BAYER_NAMES("") ", " BAYER_NAMES("10le") ", " BAYER_NAMES(
        "12le") ", " BAYER_NAMES("14le") ", " BAYER_NAMES("16le") " }, " SIZE_AND_RATE));
// The Bayer output is BGGR whatever the input's name, so only the depth varies here.
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-bayer, format = (string) { bggr, bggr10le, bggr12le, bggr14le, bggr16le }, " SIZE_AND_RATE));
// GRAY16_LE stands for every input depth above 8. The caps do not tell downstream how many of the
// 16 bits are in use.
GstStaticPadTemplate ir_template = GST_STATIC_PAD_TEMPLATE(
    "ir", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { GRAY8, GRAY16_LE }, " SIZE_AND_RATE));

// GObject reserves id 0, hence PROP_0. The three gain ids must stay consecutive in the order r, g,
// b, because class_init installs them as PROP_GAIN_R + i.
enum {
    PROP_0,
    PROP_ORDER,
    PROP_THREADS,
    PROP_CORRECT_IR,
    PROP_GAIN_R,
    PROP_GAIN_G,
    PROP_GAIN_B,
    PROP_BLACK_LEVEL,
    PROP_SATURATION,
    PROP_AUTO_FRAMES,
};

// The properties as one frame uses them, read under the object lock.
struct settings {
    // order_auto, or a number handed to the kernel as it stands.
    int order;
    // 0 means one per processor; process_frame resolves it for each frame.
    guint threads;
    bool correct_ir;
    double gains[3];  // r, g, b
    guint black_level;
    // -1 stands for 2^depth - 1, which depends on the caps and so is worked out where it is used.
    gint saturation;
    guint auto_frames;
};

// Rows as GStreamer lays out video/x-bayer and GRAY frames without a
// GstVideoMeta: each padded to a multiple of 4 bytes.
size_t default_stride(uint32_t width, uint32_t bytes) { return (size_t{width} * bytes + 3) & ~size_t{3}; }

// One output pad's plane: its caps' depth, its layout, its pool.
struct output_plane {
    // In samples of this plane: the IR plane has half the input's width and height.
    uint32_t width = 0, height = 0;
    uint32_t bytes = 1;  // per sample in the buffers pushed
    // In bytes, padding included.
    size_t stride = 0;
    // Set only when downstream refused the full depth. The kernel still writes 16-bit samples, so
    // such a plane has to pass through scratch.
    bool shifted = false;  // 16-bit samples sent as their top 8 bits
    // Owned. drop_pool must run before the struct is overwritten, or the pool leaks.
    GstBufferPool* pool = nullptr;
};

// The stream: what the sink caps give, and what the streaming thread keeps.
struct stream_state {
    // True only once pools exist and linked pads took their caps; chain refuses buffers until
    // then.
    bool negotiated = false;
    uint32_t width = 0, height = 0, depth = 8, bytes = 1;
    // The row stride assumed for buffers without a GstVideoMeta.
    size_t in_stride = 0;
    output_plane bayer, ir;
    // Dense planes for rows that cannot go to or come from a buffer as they
    // are (padded rows, 8-bit fallback, an unlinked pad): sized once per caps.
    std::vector<uint16_t> raw_scratch, bayer_scratch, ir_scratch;
    // order=auto: the decision, kept for the rest of the stream, and the
    // statistics and frames held until it is taken.
    int decided_order = order_auto;
    tile_statistics stats{};
    guint stats_frames = 0;
    // Deep copies owned by this list, in order of arrival. The destructor does not release them,
    // so each way out goes through drop_held or auto_frame's own loop.
    std::vector<GstBuffer*> held;
};

}  // namespace

// GObject allocates this struct as zeroed memory and runs no C++ constructors. Members with
// constructors, such as vectors, therefore live behind the stream pointer, which init creates and
// finalize deletes.
struct _GstRgbirRemosaic {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;
    GstPad* irpad;
    GstFlowCombiner* flows;
    settings props;  // under the object lock
    // Used without a lock: the streaming thread works on it, and change_state touches it only
    // after the pads have stopped.
    stream_state* stream;
};

// Declares the class_init and init functions as static at file scope, which is why their
// definitions stand outside the unnamed namespaces. It also supplies
// gst_rgbir_remosaic_parent_class for chaining up.
G_DEFINE_TYPE(GstRgbirRemosaic, gst_rgbir_remosaic, GST_TYPE_ELEMENT)

GType gst_rgbir_remosaic_order_get_type() {
    static gsize type = 0;
    // Static because GLib keeps the pointer to this table. The numbers are the kernel's orders and
    // also the indexes that auto_frame finds in rgbir_pattern_table, so they must not be
    // renumbered on their own.
    static const GEnumValue values[] = {
        {order_auto, "auto", "auto"},
        {0, "BGGI", "bggi"},
        {1, "GIRG", "girg"},
        {2, "RGGI", "rggi"},
        {3, "GRIG", "grig"},
        {4, "IGGB", "iggb"},
        {5, "GBIG", "gbig"},
        {6, "GIBG", "gibg"},
        {0, nullptr, nullptr},
    };
    // The first thread in registers the type while others wait, since registering the same name
    // twice would fail.
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstRgbirRemosaicOrder", values));
    }
    return static_cast<GType>(type);
}

namespace {

settings read_settings(GstRgbirRemosaic* self) {
    // Copies the whole struct under one lock, so a frame cannot mix values from before and after a
    // property change, and no lock is held while the kernel runs.
    GST_OBJECT_LOCK(self);
    const settings now = self->props;
    GST_OBJECT_UNLOCK(self);
    return now;
}

// Black and saturation levels and gains for samples of `depth` bits, or the
// message that says why they cannot be used.
bool levels_for(const settings& s, uint32_t depth, uint32_t bytes, ir_subtract_levels* levels, std::string* why) {
    // Indexed like settings::gains, so the message names the property that is wrong.
    const char* const names[3] = {"gain-r", "gain-g", "gain-b"};
    uint32_t fixed[3];
    for (int i = 0; i < 3; ++i) {
        if (!ir_gain_fixed_point(s.gains[i], &fixed[i])) {
            *why = std::string(names[i]) + " " + std::to_string(s.gains[i]) + " is out of range: it must be at least 0 and below " +
                   std::to_string((ir_gain_fixed_max + 0.5) / (1u << ir_gain_fraction_bits));
            return false;
        }
    }
    // The limit follows the container, not the depth: a 10-bit stream still sits in 16-bit words
    // that can hold up to 65535.
    const uint32_t top = bytes == 1 ? 255u : 65535u;
    // With the default of -1, 10-bit samples saturate at 1023. A set value is taken as it is, up
    // to one above the container's top: 1000 on an 8-bit stream becomes 256, which no sample
    // reaches.
    uint32_t saturation = s.saturation < 0 ? (1u << depth) - 1 : static_cast<uint32_t>(s.saturation);
    if (saturation > top + 1) saturation = top + 1;  // above every sample: none saturates
    // Keeps the range between black and saturation at least one level wide. *levels is written
    // only past this check, so a failed call leaves it untouched.
    if (s.black_level >= saturation) {
        *why = "black-level " + std::to_string(s.black_level) + " must lie below the saturation level " +
               std::to_string(saturation) + (s.saturation < 0 ? " (2^" + std::to_string(depth) + " - 1)" : "");
        return false;
    }
    *levels = {fixed[0], fixed[1], fixed[2], s.black_level, saturation};
    return true;
}

// The depth that a sink format names: 8 for the four plain names, else the
// number before "le".
uint32_t depth_of(const char* format) {
    if (std::strlen(format) == 4) return 8;
    // Skips the four letters of the pattern: "grbg10le" leaves "10le", and atoi stops at the "l"
    // with 10.
    return static_cast<uint32_t>(std::atoi(format + 4));
}

// Builds the src caps for a depth, which may be the input's or the 8-bit fallback. The caller owns
// the result.
GstCaps* bayer_caps(const GstStructure* in, uint32_t depth) {
    const std::string name = depth == 8 ? "bggr" : "bggr" + std::to_string(depth) + "le";
    GstCaps* caps = gst_caps_new_empty_simple("video/x-bayer");
    GstStructure* out = gst_caps_get_structure(caps, 0);
    gst_structure_set(out, "format", G_TYPE_STRING, name.c_str(), nullptr);
    for (const char* field : {"width", "height", "framerate", "pixel-aspect-ratio"}) {
        // A field that the input caps lack is left out, not filled with a default.
        if (const GValue* v = gst_structure_get_value(in, field)) gst_structure_set_value(out, field, v);
    }
    return caps;
}

// Halves both sides, so 1920 x 1080 gives 960 x 540. Since both shrink alike, the pixel aspect
// ratio carries over unchanged. The caller owns the result.
GstCaps* ir_caps(const GstStructure* in, uint32_t width, uint32_t height, uint32_t depth) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, depth == 8 ? "GRAY8" : "GRAY16_LE",
                                        "width", G_TYPE_INT, static_cast<int>(width / 2), "height", G_TYPE_INT,
                                        static_cast<int>(height / 2), nullptr);
    GstStructure* out = gst_caps_get_structure(caps, 0);
    for (const char* field : {"framerate", "pixel-aspect-ratio"}) {
        if (const GValue* v = gst_structure_get_value(in, field)) gst_structure_set_value(out, field, v);
    }
    return caps;
}

// The caps a source pad sends: its full depth where downstream takes it
// (or nothing is linked), else 8 bits. Null with *why set when downstream
// takes neither.
GstCaps* choose_caps(GstPad* pad, GstCaps* full, GstCaps* eight, bool* shifted, std::string* why) {
    *shifted = false;
    // With no peer to ask, the full depth is assumed. Each successful path returns a new
    // reference, so the caller can release the candidates apart from the choice.
    if (!gst_pad_is_linked(pad)) return gst_caps_ref(full);
    GstCaps* peer = gst_pad_peer_query_caps(pad, nullptr);
    GstCaps* chosen = nullptr;
    if (gst_caps_can_intersect(peer, full)) {
        // Full depth is tried first, so a peer that takes both never gets the shortened samples.
        chosen = gst_caps_ref(full);
    } else if (eight != nullptr && gst_caps_can_intersect(peer, eight)) {
        chosen = gst_caps_ref(eight);
        *shifted = true;
    } else {
        gchar* offered = gst_caps_to_string(full);
        gchar* taken = gst_caps_to_string(peer);
        *why = std::string("downstream of pad ") + GST_PAD_NAME(pad) + " takes none of " + offered +
               (eight != nullptr ? " or its 8-bit form" : "") + "; it takes " + taken;
        g_free(offered);
        g_free(taken);
    }
    gst_caps_unref(peer);
    return chosen;
}

GstBufferPool* make_pool(GstCaps* caps, size_t size) {
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    // At least 2 buffers are allocated up front, and 0 sets no upper limit, so a slow consumer
    // that keeps buffers does not block the acquire.
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(size), 2, 0);
    // set_config takes over the config structure, so neither path frees it. Activation allocates
    // the first buffers and can fail as well.
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
        gst_object_unref(pool);
        return nullptr;
    }
    return pool;
}

void drop_pool(output_plane* plane) {
    // Does nothing without a pool, so it may be called repeatedly. Buffers still held downstream
    // keep the pool alive until they come back.
    if (plane->pool != nullptr) {
        gst_buffer_pool_set_active(plane->pool, FALSE);
        gst_object_unref(plane->pool);
        plane->pool = nullptr;
    }
}

void drop_held(stream_state* st) {
    // The list owns one reference per buffer, so each is released before the list is emptied.
    for (GstBuffer* b : st->held) gst_buffer_unref(b);
    st->held.clear();
}

// Forgets the order decision and the statistics gathered for it.
void reset_decision(stream_state* st) {
    // The held frames go too: they were waiting for the decision that is being given up.
    drop_held(st);
    st->decided_order = order_auto;
    st->stats = tile_statistics{};
    st->stats_frames = 0;
}

// The text goes in as an argument to "%s", because caps strings or pad names with a percent sign
// must not be read as a format. The macro evaluates `text` twice.
#define NEGOTIATION_ERROR(self, text)                                                              \
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", (text).c_str()), ("sink caps refused: %s", \
                                                                        (text).c_str()))

// Runs in the caps event, ahead of the buffers it describes. It checks the frame and the levels,
// settles the caps of both outputs, then rebuilds the planes and pools and sends the caps on. Each
// refusal posts an error that tells the user why.
gboolean set_sink_caps(GstRgbirRemosaic* self, GstCaps* caps) {
    stream_state* st = self->stream;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* format = gst_structure_get_string(s, "format");
    int width = 0, height = 0;
    if (format == nullptr || !gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height)) {
        gchar* text = gst_caps_to_string(caps);
        const std::string why = std::string("caps ") + text + " give no format, width or height";
        g_free(text);
        NEGOTIATION_ERROR(self, why);
        return FALSE;
    }
    // Even sides give the half-size IR plane whole rows and columns, and the dense planes rely on
    // that.
    if (width < static_cast<int>(smallest_side) || height < static_cast<int>(smallest_side) || width % 2 != 0 ||
        height % 2 != 0) {
        const std::string why = "frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                " samples cannot be remosaicked: width and height must be even and at least " +
                                std::to_string(smallest_side) + " (one 4 x 4 tile)";
        NEGOTIATION_ERROR(self, why);
        return FALSE;
    }
    // The kernel's working plane, the frame with its border, has below 2^32
    // samples.
    if ((uint64_t(width) + 8) * (uint64_t(height) + 8) >= (uint64_t{1} << 32)) {
        const std::string why = "frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                " samples are too large: the kernel takes below 2^32 samples with the border";
        NEGOTIATION_ERROR(self, why);
        return FALSE;
    }
    const uint32_t depth = depth_of(format);
    const uint32_t bytes = depth == 8 ? 1 : 2;
    ir_subtract_levels levels;
    std::string why;
    // Only the verdict matters here, the levels are worked out again for each frame. The check
    // runs even with correct-ir off, so unusable levels refuse the caps in either case.
    if (!levels_for(read_settings(self), depth, bytes, &levels, &why)) {
        why += " for " + std::to_string(depth) + "-bit samples";
        NEGOTIATION_ERROR(self, why);
        return FALSE;
    }

    GstCaps* bayer_full = bayer_caps(s, depth);
    // 8-bit input has no lower form to fall back to, which the null tells choose_caps.
    GstCaps* bayer_eight = depth == 8 ? nullptr : bayer_caps(s, 8);
    GstCaps* ir_full = ir_caps(s, static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth);
    GstCaps* ir_eight = depth == 8 ? nullptr : ir_caps(s, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8);
    bool bayer_shifted = false, ir_shifted = false;
    GstCaps* bayer_chosen = choose_caps(self->srcpad, bayer_full, bayer_eight, &bayer_shifted, &why);
    // The IR pad is not asked once the Bayer pad has failed, so `why` keeps the first reason.
    GstCaps* ir_chosen = bayer_chosen ? choose_caps(self->irpad, ir_full, ir_eight, &ir_shifted, &why) : nullptr;
    // The chosen caps hold references of their own, so all candidates can go here, before the
    // paths split.
    for (GstCaps* c : {bayer_full, bayer_eight, ir_full, ir_eight}) {
        if (c != nullptr) gst_caps_unref(c);
    }
    if (bayer_chosen == nullptr || ir_chosen == nullptr) {
        if (bayer_chosen != nullptr) gst_caps_unref(bayer_chosen);
        NEGOTIATION_ERROR(self, why);
        return FALSE;
    }
    for (auto [pad, shifted] : {std::pair{self->srcpad, bayer_shifted}, std::pair{self->irpad, ir_shifted}}) {
        if (shifted) {
            GST_WARNING_OBJECT(self, "downstream of pad %s takes only 8-bit samples: it gets the top 8 of the %u bits",
                               GST_PAD_NAME(pad), depth);
        }
    }

    // All refusals above leave the previous setup as it was. From here on it is gone, and
    // negotiated stays false until the new one is complete. The pools go first because the
    // assignments below overwrite their pointers.
    drop_pool(&st->bayer);
    drop_pool(&st->ir);
    st->negotiated = false;
    st->width = static_cast<uint32_t>(width);
    st->height = static_cast<uint32_t>(height);
    st->depth = depth;
    st->bytes = bytes;
    // For example, 8-bit rows of 1922 samples take 1924 bytes. At 16 bits an even width already
    // fills multiples of 4, so the input rows have no padding by default.
    st->in_stride = default_stride(st->width, bytes);
    // Follows the field order of output_plane. The stride is 0 for now, as it needs the width and
    // sample size set here.
    st->bayer = {st->width, st->height, bayer_shifted ? 1u : bytes, 0, bayer_shifted, nullptr};
    st->ir = {st->width / 2, st->height / 2, ir_shifted ? 1u : bytes, 0, ir_shifted, nullptr};
    st->bayer.stride = default_stride(st->bayer.width, st->bayer.bytes);
    st->ir.stride = default_stride(st->ir.width, st->ir.bytes);
    // Sized with the padded stride, because downstream finds the rows from the caps alone: the
    // buffers carry no GstVideoMeta.
    st->bayer.pool = make_pool(bayer_chosen, st->bayer.stride * st->bayer.height);
    st->ir.pool = make_pool(ir_chosen, st->ir.stride * st->ir.height);
    // The kernel's planes, samples of the input's size without gaps.
    st->raw_scratch.clear();
    st->bayer_scratch.clear();
    st->ir_scratch.clear();

    const bool pools = st->bayer.pool != nullptr && st->ir.pool != nullptr;
    // A pad that nothing is linked to keeps its caps for later; only a
    // linked one refusing them fails.
    std::string refused;
    // The caps go out before any buffer made for them. Without both pools nothing is sent, as no
    // frame could follow.
    for (auto [pad, chosen] : {std::pair{self->srcpad, bayer_chosen}, std::pair{self->irpad, ir_chosen}}) {
        if (pools && !gst_pad_push_event(pad, gst_event_new_caps(chosen)) && gst_pad_is_linked(pad)) {
            gchar* text = gst_caps_to_string(chosen);
            refused = std::string("downstream of pad ") + GST_PAD_NAME(pad) + " refused " + text;
            g_free(text);
        }
    }
    // The events and pools keep references of their own, so both paths below are done with these.
    gst_caps_unref(bayer_chosen);
    gst_caps_unref(ir_chosen);
    // Returning here leaves negotiated false, so chain answers later buffers with not-negotiated
    // and uses no half-made setup.
    if (!pools || !refused.empty()) {
        NEGOTIATION_ERROR(self, pools ? refused : std::string("could not set up the output buffer pools"));
        return FALSE;
    }
    st->negotiated = true;
    GST_INFO_OBJECT(self, "%ux%u samples of %u bits; src %u-bit, ir %u-bit", st->width, st->height, depth,
                    bayer_shifted ? 8 : depth, ir_shifted ? 8 : depth);
    return TRUE;
}

// The raw frame of a buffer: its first sample and its rows' stride in
// bytes, from its GstVideoMeta where it has one. False with *why set when
// the buffer is shorter than the frame.
bool frame_layout(const stream_state* st, GstBuffer* buf, const GstMapInfo& map, const uint8_t** first,
                  size_t* stride, std::string* why) {
    size_t offset = 0;
    *stride = st->in_stride;
    // The meta wins over the default stride, since sink_query tells upstream that it may use one.
    if (GstVideoMeta* meta = gst_buffer_get_video_meta(buf)) {
        // A stride of zero or below is refused before the cast to size_t, which would turn a
        // negative one into a huge number.
        if (meta->width != st->width || meta->height != st->height || meta->stride[0] <= 0) {
            *why = "the buffer's video meta describes a " + std::to_string(meta->width) + " x " +
                   std::to_string(meta->height) + " frame with stride " + std::to_string(meta->stride[0]) +
                   ", not the caps' " + std::to_string(st->width) + " x " + std::to_string(st->height);
            return false;
        }
        offset = meta->offset[0];
        *stride = static_cast<size_t>(meta->stride[0]);
    }
    const size_t row = size_t{st->width} * st->bytes;
    // Rows may be padded but not overlap. This also keeps the copy in dense_raw inside its source
    // row.
    if (*stride < row) {
        *why = "rows of " + std::to_string(*stride) + " bytes cannot hold " + std::to_string(st->width) + " samples of " +
               std::to_string(st->bytes) + " bytes";
        return false;
    }
    // The last row needs no padding behind it: 6 x 4 samples of 8 bits with stride 8 need 8 * 3 +
    // 6 = 30 bytes, not 32.
    const size_t needed = offset + *stride * (st->height - 1) + row;
    if (map.size < needed) {
        *why = "a buffer of " + std::to_string(map.size) + " bytes is shorter than its caps' frame: " +
               std::to_string(st->width) + " x " + std::to_string(st->height) + " samples of " +
               std::to_string(st->depth) + " bits in rows of " + std::to_string(*stride) + " bytes take " +
               std::to_string(needed) + " bytes";
        return false;
    }
    *first = map.data + offset;
    return true;
}

// The raw plane as the kernel reads it, samples without gaps: the buffer's
// memory where it is laid out so, else a copy in raw_scratch.
const void* dense_raw(stream_state* st, const uint8_t* first, size_t stride) {
    const size_t row = size_t{st->width} * st->bytes;
    // 16-bit samples also need an even address, because the kernel reads them through a uint16_t
    // pointer. The returned pointer may lie in the mapped buffer, so that must stay mapped while
    // it is in use.
    if (stride == row && reinterpret_cast<uintptr_t>(first) % st->bytes == 0) return first;
    // The vector counts 16-bit elements, so the byte count is halved and rounded up. Its element
    // type gives the alignment that both sample sizes need. After the first frame the size no
    // longer changes and nothing is allocated.
    st->raw_scratch.resize((row * st->height + 1) / 2);
    auto* dense = reinterpret_cast<uint8_t*>(st->raw_scratch.data());
    for (uint32_t y = 0; y < st->height; ++y) std::memcpy(dense + y * row, first + y * stride, row);
    return dense;
}

template <typename Sample>
int run_kernel(const void* raw, void* bayer, void* ir, const stream_state* st, int order, const settings& s,
               const ir_subtract_levels& levels, uint32_t threads) {
    const auto* in = static_cast<const Sample*>(raw);
    auto* b = static_cast<Sample*>(bayer);
    auto* i = static_cast<Sample*>(ir);
    // `levels` is read only on this path, so process_frame may leave it at zero when correct-ir is
    // off.
    if (s.correct_ir) return remosaic_corrected_into(in, st->width, st->height, b, i, order, levels, threads);
    return remosaic_into(in, st->width, st->height, b, i, order, threads);
}

// Where the kernel writes a plane: straight into the mapped buffer when its
// rows are the kernel's, else into `scratch` (copied out afterwards).
void* plane_target(const output_plane& plane, uint32_t sample_bytes, GstMapInfo* out, std::vector<uint16_t>* scratch) {
    const size_t dense = size_t{plane.width} * sample_bytes;
    // `out` is null for an unlinked pad, whose plane the kernel still writes. A shifted plane has
    // smaller samples in the buffer than the kernel produces, so it cannot be written in place.
    if (out != nullptr && !plane.shifted && plane.stride == dense) return out->data;
    // Rounded up because an 8-bit IR plane can have an odd size: a 6 x 6 frame gives 3 x 3 = 9
    // bytes, held in 5 elements.
    scratch->resize((dense * plane.height + 1) / 2);
    return scratch->data();
}

// Copies a plane the kernel wrote into scratch to the buffer's rows,
// shifting 16-bit samples down to 8 bits for the fallback.
void copy_out(const output_plane& plane, uint32_t sample_bytes, uint32_t depth, const void* from, GstMapInfo* out) {
    // Equal pointers mean plane_target let the kernel write the buffer itself. Its rows have no
    // padding then, so nothing is left to clear either.
    if (from == out->data) return;
    const size_t dense = size_t{plane.width} * sample_bytes;
    for (uint32_t y = 0; y < plane.height; ++y) {
        uint8_t* to = out->data + y * plane.stride;
        if (plane.shifted) {
            const uint16_t* row = static_cast<const uint16_t*>(from) + size_t{y} * plane.width;
            // Shifting exists only for depths above 8, so this is at least 2. At 10 bits 1023
            // becomes 255 and 514 becomes 128; the low bits are cut off without rounding.
            const unsigned shift = depth - 8;
            for (uint32_t x = 0; x < plane.width; ++x) to[x] = static_cast<uint8_t>(row[x] >> shift);
        } else {
            std::memcpy(to, static_cast<const uint8_t*>(from) + y * dense, dense);
        }
        // Padding bytes are the pool's memory as it came: make them zero.
        const size_t written = size_t{plane.width} * plane.bytes;
        if (plane.stride > written) std::memset(to + written, 0, plane.stride - written);
    }
}

GstFlowReturn fail_stream(GstRgbirRemosaic* self, const std::string& text) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", text.c_str()), ("%s", text.c_str()));
    return GST_FLOW_ERROR;
}

// One frame through the kernel in the given order, pushed on the linked pads.
GstFlowReturn process_frame(GstRgbirRemosaic* self, GstBuffer* buf, int order, const settings& s) {
    stream_state* st = self->stream;
    // Read once, so the buffers taken, filled and pushed below follow the same answer even if a
    // pad is unlinked meanwhile.
    const bool want_bayer = gst_pad_is_linked(self->srcpad);
    const bool want_ir = gst_pad_is_linked(self->irpad);
    // Returned before any work is done. With one pad linked the frame goes through, and the other
    // plane ends in scratch.
    if (!want_bayer && !want_ir) return GST_FLOW_NOT_LINKED;
    ir_subtract_levels levels{};
    std::string why;
    // Checked per frame because the properties can change while playing, after the caps were
    // accepted.
    if (s.correct_ir && !levels_for(s, st->depth, st->bytes, &levels, &why)) return fail_stream(self, why);
    GstMapInfo in;
    if (!gst_buffer_map(buf, &in, GST_MAP_READ)) return fail_stream(self, "cannot read the input buffer");
    const uint8_t* first = nullptr;
    size_t stride = 0;
    if (!frame_layout(st, buf, in, &first, &stride, &why)) {
        gst_buffer_unmap(buf, &in);
        return fail_stream(self, why);
    }
    GstBuffer* outs[2] = {nullptr, nullptr};
    GstMapInfo maps[2];
    output_plane* planes[2] = {&st->bayer, &st->ir};
    const bool wanted[2] = {want_bayer, want_ir};
    GstFlowReturn ret = GST_FLOW_OK;
    for (int p = 0; p < 2 && ret == GST_FLOW_OK; ++p) {
        if (!wanted[p]) continue;
        ret = gst_buffer_pool_acquire_buffer(planes[p]->pool, &outs[p], nullptr);
        // A buffer that cannot be mapped is released and its slot cleared here, so a slot that is
        // not null stands for a buffer that is mapped. release relies on that.
        if (ret == GST_FLOW_OK && !gst_buffer_map(outs[p], &maps[p], GST_MAP_WRITE)) {
            gst_buffer_unref(outs[p]);
            outs[p] = nullptr;
            ret = GST_FLOW_ERROR;
        }
    }
    // Undoes the mappings of this call. Errors pass true to give up the outputs as well; success
    // passes false, as the pushes still need them. The input is only unmapped, since its reference
    // belongs to the caller.
    auto release = [&](bool unref) {
        for (int p = 0; p < 2; ++p) {
            if (outs[p] == nullptr) continue;
            gst_buffer_unmap(outs[p], &maps[p]);
            if (unref) gst_buffer_unref(outs[p]);
        }
        gst_buffer_unmap(buf, &in);
    };
    if (ret != GST_FLOW_OK) {
        release(true);
        // Other results, such as flushing, are passed back without an error message: they are part
        // of a normal shutdown or seek.
        if (ret == GST_FLOW_ERROR) return fail_stream(self, "cannot get an output buffer");
        return ret;
    }
    // Taken while the input is still mapped, since the result may point into it.
    const void* raw = dense_raw(st, first, stride);
    void* bayer = plane_target(st->bayer, st->bytes, outs[0] ? &maps[0] : nullptr, &st->bayer_scratch);
    void* ir = plane_target(st->ir, st->bytes, outs[1] ? &maps[1] : nullptr, &st->ir_scratch);
    const uint32_t threads = s.threads == 0 ? g_get_num_processors() : s.threads;
    // The container size picks the sample type. Depths from 10 to 16 all run as uint16_t.
    const int status = st->bytes == 1 ? run_kernel<uint8_t>(raw, bayer, ir, st, order, s, levels, threads)
                                      : run_kernel<uint16_t>(raw, bayer, ir, st, order, s, levels, threads);
    if (status != 0) {
        release(true);
        return fail_stream(self, status == remosaic_out_of_memory
                                     ? "the kernel ran out of memory"
                                     : "the vector path that TAVIMOR_RGBIR_SIMD names cannot run on this processor");
    }
    if (outs[0]) copy_out(st->bayer, st->bytes, st->depth, bayer, &maps[0]);
    if (outs[1]) copy_out(st->ir, st->bytes, st->depth, ir, &maps[1]);
    // Outputs are unmapped before they are pushed, so downstream can map them in its own way. The
    // input can be let go as well, because every sample has been computed.
    release(false);
    GstPad* pads[2] = {self->srcpad, self->irpad};
    // An unlinked pad is left out: its flow stays as it was, not an error.
    GstFlowReturn combined = GST_FLOW_OK;
    for (int p = 0; p < 2; ++p) {
        if (outs[p] == nullptr) continue;
        // Copies flags and timestamps but no memory, so both outputs carry the input's times. It
        // has to come before the push, which gives the buffer away.
        gst_buffer_copy_into(outs[p], buf, static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS),
                             0, static_cast<gsize>(-1));
        // The combiner weighs this result with the other pad's last one. One branch that is not
        // linked or at its end does not stop the other, while a real error comes through at once.
        combined = gst_flow_combiner_update_pad_flow(self->flows, pads[p], gst_pad_push(pads[p], outs[p]));
    }
    return combined;
}

// order=auto before the decision: the frame's tile statistics join those of
// the frames before it; once they decide, the held frames go out in order.
GstFlowReturn auto_frame(GstRgbirRemosaic* self, GstBuffer* buf, const settings& s) {
    stream_state* st = self->stream;
    GstMapInfo in;
    if (!gst_buffer_map(buf, &in, GST_MAP_READ)) return fail_stream(self, "cannot read the input buffer");
    const uint8_t* first = nullptr;
    size_t stride = 0;
    std::string why;
    if (!frame_layout(st, buf, in, &first, &stride, &why)) {
        gst_buffer_unmap(buf, &in);
        return fail_stream(self, why);
    }
    const uint32_t top = st->bytes == 1 ? 255u : 65535u;
    // Capped at the sample type's top because the casts below would wrap: a saturation of 65536
    // would turn into 0. levels_for goes one higher, as it keeps the level in 32 bits.
    const uint32_t saturation = s.saturation < 0 ? (1u << st->depth) - 1 : std::min<uint32_t>(s.saturation, top);
    const uint32_t black = std::min<uint32_t>(s.black_level, top);
    if (st->bytes == 1) {
        // The statistics take the padded rows directly, with the stride in samples, which for
        // 8-bit samples equals bytes.
        accumulate_tile_statistics(first, st->width, st->height, static_cast<ptrdiff_t>(stride),
                                   static_cast<uint8_t>(black), static_cast<uint8_t>(saturation), &st->stats);
    } else if (stride % 2 == 0 && reinterpret_cast<uintptr_t>(first) % 2 == 0) {
        accumulate_tile_statistics(reinterpret_cast<const uint16_t*>(first), st->width, st->height,
                                   static_cast<ptrdiff_t>(stride / 2), static_cast<uint16_t>(black),
                                   static_cast<uint16_t>(saturation), &st->stats);
    } else {
        // An odd stride or address cannot be read as uint16_t, so these rows are copied first and
        // the stride becomes the width.
        const auto* dense = static_cast<const uint16_t*>(dense_raw(st, first, stride));
        accumulate_tile_statistics(dense, st->width, st->height, static_cast<ptrdiff_t>(st->width),
                                   static_cast<uint16_t>(black), static_cast<uint16_t>(saturation), &st->stats);
    }
    gst_buffer_unmap(buf, &in);
    // The decision is tried after each frame, so a clear scene settles on the first one and
    // nothing is held.
    ++st->stats_frames;
    const order_decision decision = decide_order(st->stats);
    if (decision.outcome != order_decision::decided) {
        // With auto-frames at 8, frames 1 to 7 are held while undecided, and the eighth ends the
        // stream with an error if it does not decide either.
        if (st->stats_frames < std::max<guint>(s.auto_frames, 1)) {
            // Held as a copy: upstream's own buffers go back to its pool.
            st->held.push_back(gst_buffer_copy_deep(buf));
            return GST_FLOW_OK;
        }
        switch (decision.outcome) {
            case order_decision::saturated:
                why = "more than half the samples at one tile position are saturated";
                break;
            case order_decision::flat: why = "the frames are flat: every tile position has the same mean"; break;
            default:
                why = "no 2x2 phase's diagonals differ clearly (clarity " + std::to_string(decision.clarity) +
                      ", at least " + std::to_string(order_decisive_clarity) + " needed)";
        }
        return fail_stream(self, "order=auto cannot decide the filter order from the first " +
                                     std::to_string(st->stats_frames) + " frames: " + why +
                                     "; set the order property, or raise auto-frames");
    }
    // Statistics cannot tell R from B: of the orders with this I site the
    // first is taken, and the message names the other.
    int chosen = order_auto;
    std::string candidates;
    // Collects the names for the message. Each append hands over its string value and the
    // structure later takes the array, so none of them is unset here.
    GValue names = G_VALUE_INIT;
    gst_value_array_init(&names, 2);
    for (int f = 0; f < rgbir_format_count; ++f) {
        if (rgbir_pattern_table[f].ir_row != decision.ir_row || rgbir_pattern_table[f].ir_col != decision.ir_col) continue;
        if (chosen == order_auto) chosen = f;
        candidates += (candidates.empty() ? "" : " or ") + std::string(rgbir_format_names[f]);
        GValue name = G_VALUE_INIT;
        g_value_init(&name, G_TYPE_STRING);
        g_value_set_static_string(&name, rgbir_format_names[f]);
        gst_value_array_append_and_take_value(&names, &name);
    }
    // Set before anything is pushed, so chain skips the statistics from the next frame on.
    st->decided_order = chosen;
    GST_INFO_OBJECT(self, "order=auto: %s from %u frame(s), clarity %.2f (orders with this infrared site: %s)",
                    rgbir_format_names[chosen], st->stats_frames, decision.clarity, candidates.c_str());
    GstStructure* report = gst_structure_new(
        "rgbirremosaic-order", "order", G_TYPE_STRING, rgbir_format_names[chosen], "confidence", G_TYPE_DOUBLE,
        decision.clarity, "ir-row", G_TYPE_INT, decision.ir_row, "ir-col", G_TYPE_INT, decision.ir_col, "frames",
        G_TYPE_UINT, st->stats_frames, nullptr);
    gst_structure_take_value(report, "candidates", &names);
    // Posted ahead of the first output frame, so an application can learn of the choice and the
    // other candidates from the bus.
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), report));
    std::vector<GstBuffer*> held;
    // The swap moves ownership to the local list, so st->held is empty before the pushes begin and
    // no later cleanup can release these buffers twice.
    held.swap(st->held);
    GstFlowReturn ret = GST_FLOW_OK;
    for (GstBuffer* b : held) {
        // After a real failure the remaining frames are released without being processed.
        // Not-linked does not count as one, since a pad may be linked in between.
        if (ret == GST_FLOW_OK || ret == GST_FLOW_NOT_LINKED) ret = process_frame(self, b, chosen, s);
        gst_buffer_unref(b);
    }
    if (ret != GST_FLOW_OK && ret != GST_FLOW_NOT_LINKED) return ret;
    // The current frame is the newest, so it goes out after the held ones to keep the stream in
    // order.
    return process_frame(self, buf, chosen, s);
}

// Entry point for each buffer. It owns the buffer and releases it once at the end; process_frame
// and auto_frame only borrow it, which lets auto_frame use process_frame for held and current
// frames alike.
GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buf) {
    auto* self = GST_RGBIR_REMOSAIC(parent);
    stream_state* st = self->stream;
    if (!st->negotiated) {
        gst_buffer_unref(buf);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("a buffer came before the sink caps"), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const settings s = read_settings(self);
    GstFlowReturn ret;
    // A fixed order wins over an earlier automatic decision. That decision stays stored and
    // applies again if the property goes back to auto.
    if (s.order != order_auto) {
        ret = process_frame(self, buf, s.order, s);
    } else if (st->decided_order != order_auto) {
        ret = process_frame(self, buf, st->decided_order, s);
    } else {
        ret = auto_frame(self, buf, s);
    }
    gst_buffer_unref(buf);
    return ret;
}

// Each source pad starts a stream of its own, within upstream's group.
void push_stream_starts(GstRgbirRemosaic* self, GstEvent* event) {
    const gchar* upstream_id = nullptr;
    gst_event_parse_stream_start(event, &upstream_id);
    guint group = 0;
    const bool has_group = gst_event_parse_group_id(event, &group);
    GstStreamFlags flags = GST_STREAM_FLAG_NONE;
    gst_event_parse_stream_flags(event, &flags);
    for (GstPad* pad : {self->srcpad, self->irpad}) {
        // Stream ids must differ between the pads, so the pad name is appended: upstream's "cam"
        // becomes "cam/src" and "cam/ir".
        gchar* id = g_strdup_printf("%s/%s", upstream_id ? upstream_id : "rgbirremosaic", GST_PAD_NAME(pad));
        GstEvent* start = gst_event_new_stream_start(id);
        g_free(id);
        // The shared group id marks both outputs as belonging together; it is passed on only if
        // upstream gave one.
        if (has_group) gst_event_set_group_id(start, group);
        gst_event_set_stream_flags(start, flags);
        gst_pad_push_event(pad, start);
    }
}

gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_RGBIR_REMOSAIC(parent);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS: {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            const gboolean ok = set_sink_caps(self, caps);
            // Not forwarded: set_sink_caps has sent each output its own caps, and the input's fit
            // neither.
            gst_event_unref(event);
            return ok;
        }
        case GST_EVENT_STREAM_START:
            push_stream_starts(self, event);
            // Consumed for a like reason, as forwarding it would give both pads the same stream
            // id.
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_FLUSH_STOP:
            // Frames from before the flush must not come out after it. A decided order survives,
            // as a seek does not change the sensor; unfinished statistics start again.
            drop_held(self->stream);
            if (self->stream->decided_order == order_auto) reset_decision(self->stream);
            // Clears results such as flushing or end of stream that the pads returned before,
            // which would otherwise count against the new data.
            gst_flow_combiner_reset(self->flows);
            break;
        case GST_EVENT_EOS:
            // Frames are held only while undecided, so a stream shorter than auto-frames would end
            // with no output and no reason given. The end of stream still goes on below.
            if (!self->stream->held.empty()) {
                const std::string why = "order=auto cannot decide the filter order: the stream ended after " +
                                        std::to_string(self->stream->stats_frames) +
                                        " frames that did not decide it; set the order property";
                drop_held(self->stream);
                GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", why.c_str()), (nullptr));
            }
            break;
        default: break;
    }
    // Takes over the event and sends it to both source pads. Segments and tags travel this way.
    return gst_pad_event_default(pad, parent, event);
}

// Upstream may send rows with padding: the element reads GstVideoMeta. Its
// buffers are read within one call, so it asks for no pool of its own (and
// never passes on a downstream pool, whose buffers are for other caps).
gboolean sink_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    auto* self = GST_RGBIR_REMOSAIC(element);
    // The parent goes first: on the way down to READY it stops the pads and waits for the
    // streaming thread, so the state cleared below is no longer in use.
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_rgbir_remosaic_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        stream_state* st = self->stream;
        // The next run may have another sensor, so unlike a flush this forgets a decided order
        // too.
        reset_decision(st);
        drop_pool(&st->bayer);
        drop_pool(&st->ir);
        st->negotiated = false;
        st->raw_scratch = {};
        st->bayer_scratch = {};
        st->ir_scratch = {};
        gst_flow_combiner_reset(self->flows);
    }
    return ret;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = GST_RGBIR_REMOSAIC(object);
    // The counterpart of read_settings. Values are only stored here; how they fit together and
    // suit the depth is checked by levels_for at the next caps or, with correct-ir on, the next
    // frame.
    GST_OBJECT_LOCK(self);
    settings& p = self->props;
    switch (id) {
        case PROP_ORDER: p.order = g_value_get_enum(value); break;
        case PROP_THREADS: p.threads = g_value_get_uint(value); break;
        case PROP_CORRECT_IR: p.correct_ir = g_value_get_boolean(value); break;
        case PROP_GAIN_R: p.gains[0] = g_value_get_double(value); break;
        case PROP_GAIN_G: p.gains[1] = g_value_get_double(value); break;
        case PROP_GAIN_B: p.gains[2] = g_value_get_double(value); break;
        case PROP_BLACK_LEVEL: p.black_level = g_value_get_uint(value); break;
        case PROP_SATURATION: p.saturation = g_value_get_int(value); break;
        case PROP_AUTO_FRAMES: p.auto_frames = g_value_get_uint(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = GST_RGBIR_REMOSAIC(object);
    GST_OBJECT_LOCK(self);
    const settings& p = self->props;
    switch (id) {
        case PROP_ORDER: g_value_set_enum(value, p.order); break;
        case PROP_THREADS: g_value_set_uint(value, p.threads); break;
        case PROP_CORRECT_IR: g_value_set_boolean(value, p.correct_ir); break;
        case PROP_GAIN_R: g_value_set_double(value, p.gains[0]); break;
        case PROP_GAIN_G: g_value_set_double(value, p.gains[1]); break;
        case PROP_GAIN_B: g_value_set_double(value, p.gains[2]); break;
        case PROP_BLACK_LEVEL: g_value_set_uint(value, p.black_level); break;
        case PROP_SATURATION: g_value_set_int(value, p.saturation); break;
        case PROP_AUTO_FRAMES: g_value_set_uint(value, p.auto_frames); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

void finalize(GObject* object) {
    auto* self = GST_RGBIR_REMOSAIC(object);
    // stream_state has no destructor that would release buffers or pools, so these go before the
    // delete.
    drop_held(self->stream);
    drop_pool(&self->stream->bayer);
    drop_pool(&self->stream->ir);
    delete self->stream;
    gst_flow_combiner_free(self->flows);
    // Must come last, since the parent's finalize ends the life of the instance that `self` points
    // to.
    G_OBJECT_CLASS(gst_rgbir_remosaic_parent_class)->finalize(object);
}

}  // namespace

static void gst_rgbir_remosaic_class_init(GstRgbirRemosaicClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    element_class->change_state = change_state;

    // G_PARAM_STATIC_STRINGS makes GLib keep the string pointers without a copy, so names and
    // blurbs have to be literals. The flag for changes in PLAYING fits chain, which reads the
    // settings anew for each frame.
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        object_class, PROP_ORDER,
        g_param_spec_enum("order", "Filter order",
                          "The sensor's RGB-IR filter order, its top-left 2x2 read row by row; auto decides it from "
                          "the first frames and keeps it for the stream",
                          gst_rgbir_remosaic_order_get_type(), order_auto, flags));
    g_object_class_install_property(
        object_class, PROP_THREADS,
        g_param_spec_uint("threads", "Threads", "Threads that share a frame's rows (0: one per processor)", 0, 256,
                          default_threads, flags));
    g_object_class_install_property(
        object_class, PROP_CORRECT_IR,
        g_param_spec_boolean("correct-ir", "Correct IR",
                             "Take the infrared out of the colour samples (gain-r, gain-g, gain-b, black-level, "
                             "saturation) as rgbir_remosaic_corrected does",
                             FALSE, flags));
    // The arrays are local, but they point to literals, which outlive this function as the static
    // flag requires.
    const char* const gain_names[3] = {"gain-r", "gain-g", "gain-b"};
    const char* const gain_blurbs[3] = {"Infrared seen by red, per unit of IR", "Infrared seen by green, per unit of IR",
                                        "Infrared seen by blue, per unit of IR"};
    for (int i = 0; i < 3; ++i) {
        g_object_class_install_property(object_class, PROP_GAIN_R + i,
                                        g_param_spec_double(gain_names[i], gain_names[i], gain_blurbs[i], 0.0,
                                                            gain_property_max, 0.0, flags));
    }
    g_object_class_install_property(
        object_class, PROP_BLACK_LEVEL,
        g_param_spec_uint("black-level", "Black level", "The sensor's black level, in samples of the input depth", 0,
                          65535, 0, flags));
    // The maximum is one above the largest 16-bit sample, so 65536 means that no sample counts as
    // clipped.
    g_object_class_install_property(
        object_class, PROP_SATURATION,
        g_param_spec_int("saturation", "Saturation",
                         "The level from which a sample counts as clipped (-1: 2^depth - 1)", -1, 65536, -1, flags));
    g_object_class_install_property(
        object_class, PROP_AUTO_FRAMES,
        g_param_spec_uint("auto-frames", "Auto frames",
                          "With order=auto, the most frames read (and held) to decide the order before giving up",
                          1, 1000, default_auto_frames, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_add_static_pad_template(element_class, &ir_template);
    gst_element_class_set_static_metadata(
        element_class, "RGB-IR remosaic", "Filter/Converter/Video",
        "Remosaics raw RGB-IR sensor frames into a Bayer plane (src) and a half-size infrared plane (ir)",
        "tavimor_rgbir_remosaic developers");
    // Lets the plugin documentation list the enum, which belongs to this plugin and not to
    // GStreamer.
    gst_type_mark_as_plugin_api(gst_rgbir_remosaic_order_get_type(), static_cast<GstPluginAPIFlags>(0));
    GST_DEBUG_CATEGORY_INIT(rgbir_remosaic_debug, "rgbirremosaic", 0, "RGB-IR remosaic");
}

static void gst_rgbir_remosaic_init(GstRgbirRemosaic* self) {
    self->stream = new stream_state();
    // Follows the field order of settings. The values repeat the defaults in class_init, which
    // GObject does not apply by itself, so the two must be changed together.
    self->props = {order_auto, default_threads, false, {0.0, 0.0, 0.0}, 0, -1, default_auto_frames};
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, chain);
    gst_pad_set_event_function(self->sinkpad, sink_event);
    gst_pad_set_query_function(self->sinkpad, sink_query);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    self->irpad = gst_pad_new_from_static_template(&ir_template, "ir");
    self->flows = gst_flow_combiner_new();
    for (GstPad* pad : {self->srcpad, self->irpad}) {
        // Caps queries then answer with the caps already set on the pad, since set_sink_caps alone
        // decides them and downstream cannot renegotiate them on its own.
        gst_pad_use_fixed_caps(pad);
        gst_element_add_pad(GST_ELEMENT(self), pad);
        // The combiner weighs only pads it knows, so both are added here, before data can flow.
        gst_flow_combiner_add_pad(self->flows, pad);
    }
}

static gboolean plugin_init(GstPlugin* plugin) {
    // Rank NONE keeps automatic plugging from choosing the element; a pipeline has to name it.
    return gst_element_register(plugin, "rgbirremosaic", GST_RANK_NONE, GST_TYPE_RGBIR_REMOSAIC);
}

// GStreamer derives the entry symbol from the library's file name, so the name given here must
// match it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rgbirremosaic,
                  "Remosaics RGB-IR sensor frames into Bayer and infrared planes", plugin_init,
                  RGBIR_REMOSAIC_VERSION, "MIT/X11", "tavimor_rgbir_remosaic", "tavimor_rgbir_remosaic")
