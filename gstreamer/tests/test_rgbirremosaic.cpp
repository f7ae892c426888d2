// The rgbirremosaic element through GstHarness on each pad: its planes
// against the kernel's own calls, its caps, layouts and timestamps, and its
// refusals.
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ir_correction.h"
#include "ir_subtract.h"
#include "order_finding.h"
#include "remosaic_kernel.h"

namespace {

// The sink's 2x2 names are only caps labels here: the expected planes are computed from the
// `order` value, so tests rotate through these names without changing what they compare against.
const char* const two_by_two[4] = {"bggr", "grbg", "gbrg", "rggb"};

// Appends the depth suffix only above 8 bits: depth 8 with variant 1 gives "grbg", depth 10 with
// variant 3 gives "rggb10le". The modulo lets a caller pass a running counter as `variant`.
std::string sink_format(uint32_t depth, int variant) {
    std::string name = two_by_two[variant % 4];
    return depth == 8 ? name : name + std::to_string(depth) + "le";
}

// Fixes the rate at 30/1, which the caps test expects to find again on both source pads.
std::string caps_text(const std::string& format, uint32_t width, uint32_t height) {
    return "video/x-bayer, format=" + format + ", width=" + std::to_string(width) + ", height=" +
           std::to_string(height) + ", framerate=30/1";
}

// Samples deeper than 8 bits take two bytes whatever their depth, so 10-, 12- and 16-bit rows have
// the same length.
uint32_t bytes_of(uint32_t depth) { return depth == 8 ? 1 : 2; }

// GStreamer's rows without a GstVideoMeta: padded to 4 bytes.
size_t default_stride(uint32_t width, uint32_t bytes) { return (size_t{width} * bytes + 3) & ~size_t{3}; }

// The same seed gives the same frame, so a failure can be repeated. Samples cover the full range
// of the depth.
std::vector<uint16_t> random_frame(uint32_t width, uint32_t height, uint32_t depth, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> frame(size_t{width} * height);
    // Keeps the low `depth` bits of each draw: the mask is 1023 at 10 bits and 65535 at 16, so no
    // sample exceeds what the caps announce.
    for (auto& s : frame) s = static_cast<uint16_t>(rng() & ((1u << depth) - 1));
    return frame;
}

// A lit scene seen through order `format`'s filters: each filter at its own
// level with some noise, so that the tile statistics find the I sites.
std::vector<uint16_t> scene_frame(uint32_t width, uint32_t height, int format, uint32_t seed) {
    // The 4x4 filter tile, row by row. Pixel x=5, y=6 falls on tile[4 * 2 + 1], entry 9.
    char tile[16];
    rgbir_tile_at(rgbir_pattern_table[format].row_shift, rgbir_pattern_table[format].col_shift, tile);
    std::mt19937 rng(seed);
    std::vector<uint16_t> frame(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const char filter = tile[4 * (y % 4) + x % 4];
            // A filter that is not B, G or R gets the lowest level, 100. With up to 15 of noise
            // the levels never overlap, and the largest sample, 715, fits 10 bits but not 8.
            const int level = filter == 'B' ? 300 : filter == 'G' ? 500 : filter == 'R' ? 700 : 100;
            frame[size_t{y} * width + x] = static_cast<uint16_t>(level + static_cast<int>(rng() % 16));
        }
    }
    return frame;
}

// A buffer holding `frame` in rows of `stride` bytes after `offset` bytes,
// with a GstVideoMeta saying so when `meta`.
GstBuffer* frame_buffer(const std::vector<uint16_t>& frame, uint32_t width, uint32_t height, uint32_t depth,
                        size_t stride, size_t offset, bool meta) {
    // `stride` must be at least width times the bytes per sample, or rows would overwrite each
    // other. The caller owns the returned buffer until a push takes it.
    const uint32_t bytes = bytes_of(depth);
    // Exactly `offset` plus whole rows, the last row's padding included, with nothing to spare
    // after it.
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, offset + stride * height, nullptr);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    // Fills the offset and the row padding with a non-zero byte, so an element that read them as
    // samples, or copied them into its output padding, would fail the comparison.
    std::memset(map.data, 0xA5, map.size);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = map.data + offset + y * stride;
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t v = frame[size_t{y} * width + x];
            if (bytes == 1) {
                row[x] = static_cast<uint8_t>(v);
            } else {
                // Written byte by byte, low byte first, which matches the "le" caps on any host
                // and works where a row starts at an odd address. 0x1234 is stored as 0x34, 0x12.
                row[2 * x] = static_cast<uint8_t>(v & 0xff);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
    gst_buffer_unmap(buf, &map);
    if (meta) {
        // One plane is described. The array entries after the first are zero.
        gsize offsets[GST_VIDEO_MAX_PLANES] = {offset};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_ENCODED, width, height, 1,
                                       offsets, strides);
    }
    return buf;
}

// Samples are held as 16 bits even for 8-bit planes, so one comparison serves each depth. `bayer`
// has width x height samples and `ir` a quarter of that: 280 and 70 for a 20x14 frame.
struct planes {
    std::vector<uint16_t> bayer, ir;
};

// The kernel's own planes of a frame.
planes kernel_planes(const std::vector<uint16_t>& frame, uint32_t width, uint32_t height, uint32_t depth, int format,
                     const ir_subtract_levels* levels) {
    // Null `levels` selects the plain kernel call, otherwise the corrected one. The output vectors
    // are sized first because the kernel writes through bare pointers.
    planes out{std::vector<uint16_t>(frame.size()), std::vector<uint16_t>(size_t{width / 2} * (height / 2))};
    int status;
    // At 8 bits the kernel is called on real 8-bit samples, so the frame is narrowed and the
    // results widened again. The frame's values must already fit 8 bits, or the narrowing would
    // drop their upper bits.
    if (depth == 8) {
        std::vector<uint8_t> raw(frame.begin(), frame.end()), bayer(out.bayer.size()), ir(out.ir.size());
        status = levels ? remosaic_corrected_into(raw.data(), width, height, bayer.data(), ir.data(), format, *levels, 1)
                        : remosaic_into(raw.data(), width, height, bayer.data(), ir.data(), format, 1);
        out.bayer.assign(bayer.begin(), bayer.end());
        out.ir.assign(ir.begin(), ir.end());
    } else {
        status = levels ? remosaic_corrected_into(frame.data(), width, height, out.bayer.data(), out.ir.data(), format,
                                                  *levels, 1)
                        : remosaic_into(frame.data(), width, height, out.bayer.data(), out.ir.data(), format, 1);
    }
    // A non-zero status ends the test here, so no plane the kernel refused to make is used as a
    // reference.
    fail_unless_equals_int(status, 0);
    return out;
}

// The samples of a pushed plane of `bytes` per sample in GStreamer's rows;
// checks the buffer's size and that the rows' padding is zero.
std::vector<uint16_t> plane_of(GstBuffer* buf, uint32_t width, uint32_t height, uint32_t bytes) {
    // Only reads the buffer; the caller still has to unref it. Width and height are those of the
    // plane, so the IR plane is read with half the frame's.
    const size_t stride = default_stride(width, bytes);
    // The size must match exactly, the last row's padding included. Ten GRAY8 samples make rows of
    // 12 bytes, so seven rows take 84.
    fail_unless_equals_uint64(gst_buffer_get_size(buf), stride * height);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_READ);
    std::vector<uint16_t> samples(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = map.data + y * stride;
        for (uint32_t x = 0; x < width; ++x) {
            // Joins the bytes low first, the reverse of how frame_buffer writes them.
            samples[size_t{y} * width + x] = bytes == 1 ? row[x] : static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
        }
        // Starts just after the last sample: bytes 10 and 11 of a 12-byte row. Where the stride
        // equals the row length the loop does nothing.
        for (size_t b = size_t{width} * bytes; b < stride; ++b) fail_unless_equals_int(row[b], 0);
    }
    gst_buffer_unmap(buf, &map);
    return samples;
}

// Sizes are compared first, so that the loop never indexes past the end of `want`. The first
// differing sample ends the test, and `what` names the case.
void assert_same(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want, const std::string& what) {
    fail_unless_equals_uint64(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) fail("%s: sample %zu is %u, the kernel's %u", what.c_str(), i, got[i], want[i]);
    }
}

// The element with a harness on each source pad (`src` and `ir`), or on one.
struct element_harness {
    // A harness is null when its pad was not asked for, and that pad then stays unlinked. At least
    // one of the two is always set.
    GstHarness* bayer = nullptr;
    GstHarness* ir = nullptr;
    GstBus* bus = nullptr;

    // The first harness creates the element and feeds its sink pad, so it has to exist before a
    // second one can be attached.
    explicit element_harness(bool with_bayer = true, bool with_ir = true) {
        GstHarness* first = gst_harness_new_with_padnames("rgbirremosaic", "sink", with_bayer ? "src" : "ir");
        (with_bayer ? bayer : ir) = first;
        // The null sink name makes this harness only listen on `ir`; input goes in through the
        // first harness alone.
        if (with_bayer && with_ir) ir = gst_harness_new_with_element(first->element, nullptr, "ir");
        // The element is in no pipeline, so it needs a bus of its own for its messages to be
        // readable. The element takes its own reference and the destructor drops this one.
        bus = gst_bus_new();
        gst_element_set_bus(first->element, bus);
    }
    ~element_harness() {
        // Queued messages hold the element, which holds the bus.
        gst_bus_set_flushing(bus, TRUE);
        // With two harnesses, the added `ir` one goes first and the one that made the element
        // last. With a single harness only the next line acts.
        if (ir != nullptr && bayer != nullptr) gst_harness_teardown(ir);
        gst_harness_teardown(bayer != nullptr ? bayer : ir);
        gst_object_unref(bus);
    }
    // The harness linked to the sink pad: `bayer` when both exist, otherwise whichever was made.
    GstHarness* input() const { return bayer != nullptr ? bayer : ir; }
    GstElement* element() const { return input()->element; }

    // Pushes caps through the sink pad; false when the element refuses them.
    bool caps(const std::string& text) {
        GstCaps* c = gst_caps_from_string(text.c_str());
        // The harness takes ownership of the caps, so they are not released here. This call
        // returns no result, which is why acceptance is read from the sink pad afterwards.
        gst_harness_set_src_caps(input(), c);
        GstCaps* now = gst_pad_get_current_caps(GST_PAD_PEER(input()->srcpad));
        // A pad that refuses a caps event does not store it, so a pad that had no caps before
        // still has none after a refusal.
        const bool taken = now != nullptr;
        if (now) gst_caps_unref(now);
        return taken;
    }
    // The text of the first error posted, or "".
    std::string error() {
        // Does not wait: errors must already be posted, as they are once a push or caps call has
        // returned. Messages of other types ahead of the error are discarded, and the error itself
        // is removed, so the next call finds the next one.
        GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        if (m == nullptr) return "";
        GError* e = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(m, &e, &debug);
        // Copied before the GError is freed. The debug string is freed without being returned, so
        // tests match the message text alone.
        const std::string text = e->message;
        g_error_free(e);
        g_free(debug);
        gst_message_unref(m);
        return text;
    }
};

// Sends the frame in default rows without a video meta and without timestamps. The push takes the
// buffer, so the caller has nothing to release.
GstFlowReturn push_frame(element_harness& h, const std::vector<uint16_t>& frame, uint32_t width, uint32_t height,
                         uint32_t depth) {
    return gst_harness_push(h.input(),
                            frame_buffer(frame, width, height, depth, default_stride(width, bytes_of(depth)), 0, false));
}

// Needs harnesses on both pads. Each call takes one buffer from each queue, so successive calls
// walk through the frames in the order they were pushed. `bytes` applies to both planes, so pads
// of different depths need their own comparison.
void check_planes(element_harness& h, const planes& want, uint32_t width, uint32_t height, uint32_t bytes,
                  const std::string& what) {
    GstBuffer* bayer = gst_harness_pull(h.bayer);
    GstBuffer* ir = gst_harness_pull(h.ir);
    assert_same(plane_of(bayer, width, height, bytes), want.bayer, what + ", bayer");
    assert_same(plane_of(ir, width / 2, height / 2, bytes), want.ir, what + ", ir");
    gst_buffer_unref(bayer);
    gst_buffer_unref(ir);
}

// Levels as rgbir_remosaic_corrected takes them for these properties.
ir_subtract_levels levels_of(double r, double g, double b, uint32_t black, uint32_t saturation) {
    // The three gains start at zero and are filled in their fixed-point form below. A gain that
    // the conversion refuses fails the test.
    ir_subtract_levels levels{0, 0, 0, black, saturation};
    fail_unless(ir_gain_fixed_point(r, &levels.gain_r) && ir_gain_fixed_point(g, &levels.gain_g) &&
                ir_gain_fixed_point(b, &levels.gain_b));
    return levels;
}

// An empty text contains no non-empty part, so a check on an error that was never posted fails
// too.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Every order at every depth, with and without the correction, on a frame
// whose IR rows are padded for GRAY8 (10 samples): the kernel's planes.
GST_START_TEST(test_planes_match_kernel) {
    // The IR plane is 10x7: its GRAY8 rows need two bytes of padding. The height is not a multiple
    // of 4, so the last filter tile is cut.
    const uint32_t width = 20, height = 14;
    // Moves on with each case, so the caps' 2x2 name changes while the expected planes depend on
    // `format` alone.
    int variant = 0;
    for (uint32_t depth : {8u, 10u, 12u, 16u}) {
        for (int format = 0; format < rgbir_format_count; ++format) {
            for (bool correct : {false, true}) {
                element_harness h;
                // Uncorrected cases run with one thread and corrected ones with three; both are
                // held to the same reference helper. The type is guint because the value goes
                // through a variable argument list.
                const guint threads = correct ? 3 : 1;
                // Gains and black level are set in the uncorrected cases too, where the reference
                // ignores them, so they must have no effect unless `correct-ir` is on.
                g_object_set(h.element(), "order", format, "threads", threads, "correct-ir", correct, "gain-r", 0.45,
                             "gain-g", 0.3, "gain-b", 0.6, "black-level", 16u, nullptr);
                fail_unless(h.caps(caps_text(sink_format(depth, variant++), width, height)));
                // The seed leaves out `correct`, so both runs of an order and depth see the same
                // frame.
                const auto frame = random_frame(width, height, depth, 7 * depth + format);
                // Saturation is the depth's largest sample: 255 at 8 bits, 4095 at 12.
                const ir_subtract_levels levels = levels_of(0.45, 0.3, 0.6, 16, (1u << depth) - 1);
                fail_unless_equals_int(push_frame(h, frame, width, height, depth), GST_FLOW_OK);
                const std::string what = std::string(rgbir_format_names[format]) + " at " + std::to_string(depth) +
                                         " bits" + (correct ? ", corrected" : "");
                check_planes(h, kernel_planes(frame, width, height, depth, format, correct ? &levels : nullptr), width,
                             height, bytes_of(depth), what);
            }
        }
    }
}
GST_END_TEST;

// Input rows with padding: a GstVideoMeta's stride and offset, and 8-bit
// rows padded to 4 bytes without one.
GST_START_TEST(test_padded_input_rows) {
    struct layout {
        uint32_t width, depth;
        size_t stride, offset;
        bool meta;
    };
    const uint32_t height = 12;
    // The layouts in turn: 22 bytes padded to 24 by default, 24 in rows of 40, 48 in rows of 64,
    // and 40 in rows of 42. The last starts at offset 3, which puts its 16-bit samples at odd
    // addresses.
    for (const layout& l : {layout{22, 8, 24, 0, false}, layout{24, 8, 40, 8, true}, layout{24, 10, 64, 6, true},
                            layout{20, 16, 42, 3, true}}) {
        element_harness h;
        g_object_set(h.element(), "order", 3, nullptr);
        fail_unless(h.caps(caps_text(sink_format(l.depth, 1), l.width, height)));
        const auto frame = random_frame(l.width, height, l.depth, l.width + l.depth);
        fail_unless_equals_int(
            gst_harness_push(h.input(), frame_buffer(frame, l.width, height, l.depth, l.stride, l.offset, l.meta)),
            GST_FLOW_OK);
        check_planes(h, kernel_planes(frame, l.width, height, l.depth, 3, nullptr), l.width, height,
                     bytes_of(l.depth), "stride " + std::to_string(l.stride));
        // Upstream learns that it may send such rows.
        GstCaps* caps = gst_caps_from_string(caps_text(sink_format(l.depth, 1), l.width, height).c_str());
        // Asks as an upstream element would before allocating. The index argument of the lookup
        // below is null because only the presence of the meta matters.
        GstQuery* query = gst_query_new_allocation(caps, TRUE);
        fail_unless(gst_pad_peer_query(h.input()->srcpad, query));
        fail_unless(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr));
        gst_query_unref(query);
        gst_caps_unref(caps);
    }
}
GST_END_TEST;

// Caps on both pads follow the input's size, depth and rate; each output
// buffer carries its input's timestamps.
GST_START_TEST(test_caps_and_timestamps) {
    for (uint32_t depth : {8u, 12u}) {
        element_harness h;
        g_object_set(h.element(), "order", 1, nullptr);
        fail_unless(h.caps(caps_text(sink_format(depth, 2), 32, 16)));
        for (int i = 0; i < 3; ++i) {
            GstBuffer* buf = frame_buffer(random_frame(32, 16, depth, i), 32, 16, depth, default_stride(32, bytes_of(depth)),
                                          0, false);
            // The 1000 ns start keeps even the first timestamp from being zero, so an unset or
            // zeroed one cannot pass. They are set before the push because the push gives the
            // buffer away.
            GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf) = 1000 + i * 33 * GST_MSECOND;
            GST_BUFFER_DURATION(buf) = 33 * GST_MSECOND;
            fail_unless_equals_int(gst_harness_push(h.input(), buf), GST_FLOW_OK);
            // Pulling from both pads after each push also empties the queues, so the later
            // comparison meets the frame sent after the new caps.
            for (GstHarness* out : {h.bayer, h.ir}) {
                GstBuffer* got = gst_harness_pull(out);
                fail_unless_equals_uint64(GST_BUFFER_PTS(got), 1000 + i * 33 * GST_MSECOND);
                fail_unless_equals_uint64(GST_BUFFER_DTS(got), 1000 + i * 33 * GST_MSECOND);
                fail_unless_equals_uint64(GST_BUFFER_DURATION(got), 33 * GST_MSECOND);
                gst_buffer_unref(got);
            }
        }
        // The input was labelled "gbrg", yet the output must say "bggr": the Bayer name on the
        // source pad does not follow the sink's.
        const std::string bayer_format = depth == 8 ? "bggr" : "bggr12le";
        const std::string want[2] = {
            "video/x-bayer, format=(string)" + bayer_format + ", width=(int)32, height=(int)16, framerate=(fraction)30/1",
            std::string("video/x-raw, format=(string)") + (depth == 8 ? "GRAY8" : "GRAY16_LE") +
                ", width=(int)16, height=(int)8, framerate=(fraction)30/1"};
        int i = 0;
        for (GstHarness* out : {h.bayer, h.ir}) {
            GstCaps* caps = gst_pad_get_current_caps(out->sinkpad);
            GstCaps* expected = gst_caps_from_string(want[i++].c_str());
            // Equality, not mere compatibility: a missing, extra or differing field in the pad's
            // caps fails.
            fail_unless(gst_caps_is_equal(caps, expected), "caps %" GST_PTR_FORMAT, caps);
            gst_caps_unref(caps);
            gst_caps_unref(expected);
        }
        // New caps mid-stream: both pads follow, and frames of the new
        // size come out whole.
        fail_unless(h.caps(caps_text(sink_format(depth, 3), 40, 24)));
        const auto frame = random_frame(40, 24, depth, 40);
        fail_unless_equals_int(push_frame(h, frame, 40, 24, depth), GST_FLOW_OK);
        check_planes(h, kernel_planes(frame, 40, 24, depth, 1, nullptr), 40, 24, bytes_of(depth), "after new caps");
        // The plane comparison proves the buffer's size; this proves the caps changed with it,
        // from 16 to 20 wide.
        GstCaps* ir_caps = gst_pad_get_current_caps(h.ir->sinkpad);
        int ir_width = 0;
        gst_structure_get_int(gst_caps_get_structure(ir_caps, 0), "width", &ir_width);
        fail_unless_equals_int(ir_width, 20);
        gst_caps_unref(ir_caps);
    }
}
GST_END_TEST;

// With one source pad unlinked the other still gets its plane, and the
// stream flows.
GST_START_TEST(test_unlinked_pad) {
    const auto frame = random_frame(16, 8, 10, 3);
    const planes want = kernel_planes(frame, 16, 8, 10, 0, nullptr);
    for (bool bayer_linked : {true, false}) {
        // Creates exactly one of the two harnesses, leaving the other source pad without a peer.
        element_harness h(bayer_linked, !bayer_linked);
        g_object_set(h.element(), "order", 0, nullptr);
        fail_unless(h.caps(caps_text("gbrg10le", 16, 8)));
        // A second frame shows that the unlinked pad's result did not stop the stream after the
        // first.
        for (int i = 0; i < 2; ++i) {
            fail_unless_equals_int(push_frame(h, frame, 16, 8, 10), GST_FLOW_OK);
            GstBuffer* got = gst_harness_pull(h.input());
            // The frame gives 16x8 Bayer or 8x4 IR samples, both two bytes wide at 10 bits.
            assert_same(bayer_linked ? plane_of(got, 16, 8, 2) : plane_of(got, 8, 4, 2), bayer_linked ? want.bayer : want.ir,
                        bayer_linked ? "bayer alone" : "ir alone");
            gst_buffer_unref(got);
        }
        const std::string error = h.error();
        fail_unless(error.empty(), "%s", error.c_str());
    }
}
GST_END_TEST;

namespace {
// Global because the log function is a plain callback. It grows until a test clears it.
std::vector<std::string> warnings;
void keep_warnings(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                   GstDebugMessage* message, gpointer) {
    // Both level and category must match exactly, so GStreamer's own warnings do not disturb the
    // count.
    if (level == GST_LEVEL_WARNING && std::strcmp(gst_debug_category_get_name(category), "rgbirremosaic") == 0) {
        warnings.emplace_back(gst_debug_message_get(message));
    }
}
}  // namespace

// Downstream that takes only 8-bit Bayer gets the top 8 bits, and the
// negotiation says so; the IR pad keeps its full depth.
GST_START_TEST(test_eight_bit_fallback) {
    gst_debug_add_log_function(keep_warnings, nullptr, nullptr);
    // Messages below a category's threshold never reach a log function, so it is raised to let
    // warnings through.
    gst_debug_set_threshold_for_name("rgbirremosaic", GST_LEVEL_WARNING);
    // At 16 bits the IR pad's downstream takes only GRAY8 as well (its
    // width, 12, is padded to 4 bytes in neither depth).
    for (uint32_t depth : {10u, 16u}) {
        // Emptied before the element exists, so the count below covers this depth only.
        warnings.clear();
        element_harness h;
        const bool ir_eight = depth == 16;
        gst_harness_set_sink_caps_str(h.bayer, "video/x-bayer, format=(string){ bggr, rggb }");
        if (ir_eight) gst_harness_set_sink_caps_str(h.ir, "video/x-raw, format=(string)GRAY8");
        g_object_set(h.element(), "order", 5, nullptr);
        fail_unless(h.caps(caps_text(sink_format(depth, 0), 24, 12)));
        const auto frame = random_frame(24, 12, depth, depth);
        // The reference is made at full depth and only then reduced, so the low bits are cut off
        // after the remosaic, without rounding: at 10 bits 1023 becomes 255 and 3 becomes 0.
        planes want = kernel_planes(frame, 24, 12, depth, 5, nullptr);
        for (auto& s : want.bayer) s = static_cast<uint16_t>(s >> (depth - 8));
        if (ir_eight) {
            for (auto& s : want.ir) s = static_cast<uint16_t>(s >> 8);
        }
        fail_unless_equals_int(push_frame(h, frame, 24, 12, depth), GST_FLOW_OK);
        GstBuffer* bayer = gst_harness_pull(h.bayer);
        GstBuffer* ir = gst_harness_pull(h.ir);
        assert_same(plane_of(bayer, 24, 12, 1), want.bayer, "8-bit bayer");
        // At 10 bits the pads differ, one byte per Bayer sample and two per IR sample, which is
        // why check_planes is not used.
        assert_same(plane_of(ir, 12, 6, ir_eight ? 1 : 2), want.ir, "ir");
        gst_buffer_unref(bayer);
        gst_buffer_unref(ir);
        GstCaps* caps = gst_pad_get_current_caps(h.bayer->sinkpad);
        fail_unless_equals_string(gst_structure_get_string(gst_caps_get_structure(caps, 0), "format"), "bggr");
        gst_caps_unref(caps);
        // One warning for each pad that fell back: Bayer alone at 10 bits, both pads at 16.
        fail_unless_equals_int(warnings.size(), ir_eight ? 2 : 1);
        for (const std::string& w : warnings) {
            fail_unless(contains(w, "only 8-bit") && contains(w, std::to_string(depth).c_str()), "%s", w.c_str());
        }
    }
    // Stops the callback from collecting warnings once this test is done.
    gst_debug_remove_log_function(keep_warnings);
}
GST_END_TEST;

namespace {
// The element message order=auto posts, or null.
GstStructure* order_message(element_harness& h) {
    // Returns at once when the bus holds no such message. Everything ahead of the match is thrown
    // away, errors included, so a test that also needs an error has to read it first.
    while (GstMessage* m = gst_bus_pop_filtered(h.bus, GST_MESSAGE_ELEMENT)) {
        const GstStructure* s = gst_message_get_structure(m);
        if (gst_structure_has_name(s, "rgbirremosaic-order")) {
            // The structure belongs to the message, so it is copied before the message goes. The
            // caller frees the copy.
            GstStructure* copy = gst_structure_copy(s);
            gst_message_unref(m);
            return copy;
        }
        gst_message_unref(m);
    }
    return nullptr;
}
}  // namespace

// order=auto finds each order's infrared site on a lit scene, posts it with
// the candidates, keeps it for the stream, and sends frames held before the
// decision in that order too.
GST_START_TEST(test_order_auto) {
    const uint32_t width = 64, height = 48;
    for (int format = 0; format < rgbir_format_count; ++format) {
        element_harness h;
        // `order` is left unset, so this also relies on auto being the default.
        fail_unless(h.caps(caps_text("grbg10le", width, height)));
        // A flat first frame decides nothing and is held.
        const std::vector<uint16_t> flat(size_t{width} * height, 400);
        fail_unless_equals_int(push_frame(h, flat, width, height, 10), GST_FLOW_OK);
        // The push succeeded yet nothing came out, which tells holding a frame from dropping the
        // stream.
        fail_unless_equals_int(gst_harness_buffers_in_queue(h.bayer), 0);
        const auto scene = scene_frame(width, height, format, format);
        fail_unless_equals_int(push_frame(h, scene, width, height, 10), GST_FLOW_OK);
        GstStructure* s = order_message(h);
        fail_unless(s != nullptr);
        const std::string chosen = gst_structure_get_string(s, "order");
        const GValue* listed = gst_structure_get_value(s, "candidates");
        fail_unless(listed != nullptr && GST_VALUE_HOLDS_ARRAY(listed));
        std::string candidates;
        for (guint i = 0; i < gst_value_array_get_size(listed); ++i) {
            // Names are joined without a separator; the first four characters are then the first
            // candidate.
            candidates += g_value_get_string(gst_value_array_get_value(listed, i));
        }
        double confidence = 0;
        guint frames = 0;
        fail_unless(gst_structure_get_double(s, "confidence", &confidence) && confidence >= order_decisive_clarity);
        // Two frames: the flat one counts although it decided nothing.
        fail_unless(gst_structure_get_uint(s, "frames", &frames) && frames == 2);
        fail_unless(contains(candidates, rgbir_format_names[format]), "%s not among %s", rgbir_format_names[format],
                    candidates.c_str());
        // The scene's own order only has to be among the candidates, while the chosen one must be
        // the first of them.
        const std::string first_candidate = candidates.substr(0, 4);
        fail_unless_equals_string(chosen.c_str(), first_candidate.c_str());
        gst_structure_free(s);
        // Index of the chosen name. It may differ from `format`, so the planes below are compared
        // in the chosen order rather than in the scene's.
        int decided = 0;
        while (chosen != rgbir_format_names[decided]) ++decided;
        // Both frames came out in the decided order; a later frame of
        // another order does not move it.
        const auto other = scene_frame(width, height, (format + 1) % rgbir_format_count, 99);
        fail_unless_equals_int(push_frame(h, other, width, height, 10), GST_FLOW_OK);
        int i = 0;
        // Nothing was pulled until now, so the queues must hold the three frames in the order they
        // were pushed, the held flat one first.
        for (const auto* frame : {&flat, &scene, &other}) {
            check_planes(h, kernel_planes(*frame, width, height, 10, decided, nullptr), width, height, 2,
                         "auto frame " + std::to_string(i++));
        }
        // The decision is announced once; the third frame must not post another.
        fail_unless(order_message(h) == nullptr);
    }
}
GST_END_TEST;

// Refusals: each names its cause, and no plane is pushed.
GST_START_TEST(test_refused_caps) {
    struct refusal {
        const char* caps;
        const char* property;  // set to `value` first, or null
        double value;
        const char* cause;
    };
    // Each case breaks one rule: 21 is odd, 2x2 is even but under the minimum of 4, one gain is
    // just below 4, and a black level of 1023 equals the largest 10-bit sample.
    const refusal cases[] = {
        {"video/x-bayer, format=bggr, width=21, height=8, framerate=30/1", nullptr, 0, "even"},
        {"video/x-bayer, format=bggr10le, width=2, height=2, framerate=30/1", nullptr, 0, "at least 4"},
        {"video/x-bayer, format=rggb12le, width=16, height=8, framerate=30/1", "gain-g", 3.9999, "gain-g"},
        {"video/x-bayer, format=rggb10le, width=16, height=8, framerate=30/1", "black-level", 1023, "black-level 1023"},
    };
    for (const refusal& c : cases) {
        element_harness h;
        // g_object_set reads each value by the property's type, so the table's double must be cast
        // for the unsigned `black-level`; passing it unchanged would misread the arguments.
        if (c.property != nullptr && std::strcmp(c.property, "black-level") == 0) {
            g_object_set(h.element(), c.property, static_cast<guint>(c.value), nullptr);
        } else if (c.property != nullptr) {
            g_object_set(h.element(), c.property, c.value, nullptr);
        }
        fail_if(h.caps(c.caps), "%s taken", c.caps);
        const std::string error = h.error();
        fail_unless(contains(error, c.cause), "%s: %s", c.caps, error.c_str());
    }
    // Downstream that takes neither depth of the Bayer plane.
    element_harness h;
    // The element offers its Bayer plane as "bggr", so a downstream that takes only "rggb" matches
    // neither the 16-bit nor the 8-bit form.
    gst_harness_set_sink_caps_str(h.bayer, "video/x-bayer, format=(string)rggb");
    fail_if(h.caps(caps_text("bggr16le", 16, 8)));
    fail_unless(contains(h.error(), "downstream of pad src"));
}
GST_END_TEST;

// A buffer shorter than its caps' frame, gains set out of range while
// playing, and order=auto that cannot decide: element errors, nothing pushed.
GST_START_TEST(test_stream_errors) {
    {
        element_harness h;
        g_object_set(h.element(), "order", 2, nullptr);
        fail_unless(h.caps(caps_text("bggr12le", 16, 8)));
        // 254 bytes where the caps call for 256: a single sample too few.
        GstBuffer* short_buffer = gst_buffer_new_allocate(nullptr, 16 * 8 * 2 - 2, nullptr);
        gst_buffer_memset(short_buffer, 0, 0, 16 * 8 * 2 - 2);
        fail_unless_equals_int(gst_harness_push(h.input(), short_buffer), GST_FLOW_ERROR);
        fail_unless(contains(h.error(), "shorter than its caps' frame"));
        // A video meta whose rows do not fit the buffer.
        const auto frame = random_frame(16, 8, 12, 1);
        // The same element must still accept a good frame after an error. Rows of 32 bytes hold
        // exactly 16 samples.
        fail_unless_equals_int(gst_harness_push(h.input(), frame_buffer(frame, 16, 8, 12, 32, 0, true)), GST_FLOW_OK);
        GstBuffer* padded = frame_buffer(frame, 16, 8, 12, 32, 0, false);
        // The meta claims rows of 40 bytes in a buffer of 256. The eighth row would start at byte
        // 280, already past the end.
        gst_buffer_add_video_meta_full(padded, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_ENCODED, 16, 8, 1,
                                       std::array<gsize, 4>{0}.data(), std::array<gint, 4>{40}.data());
        fail_unless_equals_int(gst_harness_push(h.input(), padded), GST_FLOW_ERROR);
        fail_unless(contains(h.error(), "shorter"));
        // Only the good frame came out, whole.
        fail_unless_equals_int(gst_harness_buffers_in_queue(h.bayer), 1);
        fail_unless_equals_int(gst_harness_buffers_in_queue(h.ir), 1);
    }
    {
        element_harness h;
        g_object_set(h.element(), "order", 2, "correct-ir", TRUE, nullptr);
        fail_unless(h.caps(caps_text("bggr12le", 16, 8)));
        // Changed after the caps were accepted, so the gain has to be checked again when a frame
        // arrives.
        g_object_set(h.element(), "gain-b", 3.99995, nullptr);
        fail_unless_equals_int(push_frame(h, random_frame(16, 8, 12, 2), 16, 8, 12), GST_FLOW_ERROR);
        fail_unless(contains(h.error(), "gain-b"));
        fail_unless_equals_int(gst_harness_buffers_in_queue(h.bayer), 0);
    }
    {
        element_harness h;
        // With a limit of two, the first flat frame is held and reported as OK; the second reaches
        // the limit undecided and fails the push.
        g_object_set(h.element(), "auto-frames", 2u, nullptr);
        fail_unless(h.caps(caps_text("bggr", 16, 8)));
        const std::vector<uint16_t> flat(16 * 8, 50);
        fail_unless_equals_int(push_frame(h, flat, 16, 8, 8), GST_FLOW_OK);
        fail_unless_equals_int(push_frame(h, flat, 16, 8, 8), GST_FLOW_ERROR);
        fail_unless(contains(h.error(), "order=auto cannot decide"));
        // The held frames must not be released in some guessed order when the decision fails.
        fail_unless_equals_int(gst_harness_buffers_in_queue(h.bayer), 0);
    }
}
GST_END_TEST;

static Suite* rgbirremosaic_suite() {
    Suite* s = suite_create("rgbirremosaic");
    TCase* tc = tcase_create("element");
    // Seconds allowed for each test in the case; the first one builds an element for every depth,
    // order and correction setting.
    tcase_set_timeout(tc, 120);
    suite_add_tcase(s, tc);
    tcase_add_test(tc, test_planes_match_kernel);
    tcase_add_test(tc, test_padded_input_rows);
    tcase_add_test(tc, test_caps_and_timestamps);
    tcase_add_test(tc, test_unlinked_pad);
    tcase_add_test(tc, test_eight_bit_fallback);
    tcase_add_test(tc, test_order_auto);
    tcase_add_test(tc, test_refused_caps);
    tcase_add_test(tc, test_stream_errors);
    return s;
}

// Expands to a main function that calls rgbirremosaic_suite, so the argument and that function's
// name have to stay in step.
GST_CHECK_MAIN(rgbirremosaic)
