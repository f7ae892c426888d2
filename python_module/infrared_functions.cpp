// subtract_ir, estimate_ir_gains and rgbir_remosaic_corrected: taking the
// infrared out of R, G and B.
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <cstdint>
#include <string>

#include "array_checks.h"
#include "ir_correction.h"
#include "ir_subtract.h"

namespace rgbir_binding {
namespace {

// The IR plane of the same frame as `bayer`: its sample type, half its shape.
sample_kind check_plane_pair(const py::array& bayer, const py::array& ir, int leading_dims) {
    // Each test relies on those before it: the kind is known before ir is compared with it, and
    // the rank of bayer is known before its last two dimensions are read. The kind returned
    // selects the Sample type of the template called later, so the kernel reads both planes with
    // the width their dtype has.
    const sample_kind kind = kind_of(bayer.dtype());
    const std::string rank = leading_dims == 0 ? "2-D" : "2-D or 3-D (a stack of frames)";
    if (kind == sample_kind::none) {
        throw py::type_error("bayer must be a uint8 or uint16 array in native byte order, got " +
                             py::str(bayer.dtype()).cast<std::string>());
    }
    // leading_dims is 0 for a caller that takes one frame and 1 for a caller that also takes a
    // stack. With 1, a plain 2-D frame is still accepted.
    if (bayer.ndim() != 2 && !(leading_dims == 1 && bayer.ndim() == 3)) {
        throw py::value_error("bayer must be " + rank + ", got " + std::to_string(bayer.ndim()) + " dimensions");
    }
    if (kind_of(ir.dtype()) != kind) {
        throw py::type_error("ir must have the dtype of bayer, " + py::str(bayer.dtype()).cast<std::string>() +
                             ", got " + py::str(ir.dtype()).cast<std::string>());
    }
    const py::ssize_t d = bayer.ndim();
    // The height and width are counted from the end, so one test serves frames and stacks: bayer
    // of (4, 1080, 1920) needs ir of (4, 540, 960). The rank is compared first, since ir.shape(d -
    // 2) may not exist otherwise. The halves round down.
    bool fits = ir.ndim() == d && ir.shape(d - 2) == bayer.shape(d - 2) / 2 &&
                ir.shape(d - 1) == bayer.shape(d - 1) / 2;
    if (fits && d == 3) fits = ir.shape(0) == bayer.shape(0);
    if (!fits) {
        std::string want = shape_text(bayer.shape(d - 2) / 2, bayer.shape(d - 1) / 2);
        // The text "(540, 960)" loses its opening bracket and gets the frame count in front, which
        // gives "(4, 540, 960)".
        if (d == 3) want = "(" + std::to_string(bayer.shape(0)) + ", " + want.substr(1);
        throw py::value_error("ir must be the IR plane of bayer's frame" + std::string(d == 3 ? "s" : "") +
                              ", of shape " + want + ", got " +
                              py::str(py::tuple(ir.attr("shape"))).cast<std::string>());
    }
    return kind;
}

// Runs the kernel on planes that are already checked. Sample must match the kind found by
// check_plane_pair, because the pointers are cast without another look at the dtype.
template <typename Sample>
void subtract_checked(const py::array& bayer, const py::array& ir, py::array& out, int format,
                      const ir_subtract_levels& levels, uint32_t threads) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    // An empty plane has nothing to compute, and out, which has the same shape, is just as empty.
    if (height == 0 || width == 0) return;
    // In place, bayer is out itself, which is dense already.
    const py::array source = as_dense<Sample>(bayer);
    // The dense arrays are held as locals because they may be fresh copies, and the raw pointers
    // taken below stay valid only as long as these objects live.
    const py::array ir_source = as_dense<Sample>(ir);
    const auto* bayer_plane = static_cast<const Sample*>(source.data());
    const auto* ir_plane = static_cast<const Sample*>(ir_source.data());
    auto* out_plane = static_cast<Sample*>(out.mutable_data());
    int status;
    {
        // Within this block other Python threads may run, so it works on raw pointers, integers
        // and plain structs and touches no Python object. The pointers were fetched before it for
        // that reason.
        py::gil_scoped_release release;
        status = subtract_ir_into(bayer_plane, ir_plane, static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(height), out_plane, format, levels, threads);
    }
    // The status is carried out of the block and checked here, where the interpreter lock is held
    // again and an error may be raised.
    check_kernel_status(status);
}

// `out` is bayer itself (the same samples, for in place) or shares no memory
// with either plane.
py::array subtract_output(const py::handle& out, const py::array& bayer, const py::array& ir, sample_kind kind) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    // A new array has bayer's shape and kind and memory of its own, so none of the checks below is
    // needed for it.
    if (out.is_none()) {
        return kind == sample_kind::u8 ? py::array(py::array_t<uint8_t>({height, width}))
                                       : py::array(py::array_t<uint16_t>({height, width}));
    }
    // checked_output insists on an output apart from the image, but here out may be bayer itself.
    // An empty array stands in as the image, since it overlaps nothing, and the overlap rules of
    // this function follow below.
    const py::array nothing = py::array_t<uint8_t>(0);
    py::array target = checked_output(out, "out", nothing, kind, height, width);
    // In place means the same first sample and the same strides; the shape was compared by
    // checked_output. A view shifted by one row, or one that walks the same memory in another
    // order, is not the same plane: the kernel would overwrite samples it has yet to read.
    const bool same_samples = target.data() == bayer.data() && bayer.ndim() == 2 &&
                              bayer.strides(0) == target.strides(0) && bayer.strides(1) == target.strides(1);
    if (!same_samples && may_overlap(target, bayer)) {
        throw py::value_error("out must be bayer itself (to correct in place) or share no memory with it");
    }
    // Unlike bayer, ir has no in-place exception. Its shape is half that of out, so sharing memory
    // would mean that written colour samples replace infrared ones still to be read.
    if (may_overlap(target, ir)) throw py::value_error("out must not share memory with ir");
    return target;
}

// All arguments are checked before the kernel writes, so a call refused for a bad argument leaves
// out unchanged. The kind must come first because the level range depends on it, and the output is
// made or checked last, so no array is allocated for a call with bad gains or levels.
py::object subtract_ir(const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                       const py::object& gains, const py::object& black_level, const py::object& saturation,
                       const py::object& out, const py::object& threads) {
    const sample_kind kind = check_plane_pair(bayer, ir, 0);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    ir_subtract_levels levels = gains_of(gains);
    const checked_levels given = levels_of(black_level, saturation, kind);
    // gains_of leaves both levels at zero, so they must be filled in before levels reaches the
    // kernel.
    levels.black = given.black;
    levels.saturation = given.saturation;
    const uint32_t thread_count = checked_threads(threads);
    py::array target = subtract_output(out, bayer, ir, kind);
    checked_simd_path();
    if (kind == sample_kind::u8) {
        subtract_checked<uint8_t>(bayer, ir, target, format, levels, thread_count);
    } else {
        subtract_checked<uint16_t>(bayer, ir, target, format, levels, thread_count);
    }
    // The caller's own object is handed back, so the result of a call with out is that same out.
    return out.is_none() ? py::object(target) : out;
}

// Gains measured over frames added one call at a time, in constant memory:
// the kernel's histogram of the ratios. The first frame fixes the sample
// type, the frame shape and the levels.
class ir_gain_meter {
public:
    // Checks what can be checked without a frame. Whether the levels fit depends on the sample
    // kind, which is unknown until the first add, so a black level of 300 passes here and fails at
    // the first add of uint8 planes.
    ir_gain_meter(py::object gains_type, RGBIR_FORMAT rgbir_mode, py::object black_level, py::object saturation)
        : gains_type_(std::move(gains_type)),
          format_(static_cast<int>(rgbir_mode)),
          black_level_(std::move(black_level)),
          saturation_(std::move(saturation)),
          histogram_(new ir_gain_histogram{}) {
        check_format(format_);
        // Called for its TypeError alone; the value is dropped, and levels_of reads the stored
        // object again later.
        checked_int(black_level_, "black_level");
        if (!saturation_.is_none()) {
            if (!PyIndex_Check(saturation_.ptr()) || PyBool_Check(saturation_.ptr())) {
                throw py::type_error("saturation must be an int or None, got " + type_name(saturation_));
            }
        }
    }

    // Takes one frame or a stack and adds it to the histogram. The planes are checked against each
    // other first, then against the frames added earlier, and a failure in either leaves the
    // histogram as it was.
    void add(const py::array& bayer, const py::array& ir) {
        const sample_kind kind = check_plane_pair(bayer, ir, 1);
        const py::ssize_t d = bayer.ndim();
        const py::ssize_t height = bayer.shape(d - 2);
        const py::ssize_t width = bayer.shape(d - 1);
        if (kind_ == sample_kind::none) {
            // levels_of runs before any member changes, so a level out of range leaves the meter
            // with no kind, and the next add counts as the first again.
            levels_ = levels_of(black_level_, saturation_, kind);
        } else if (kind != kind_) {
            throw py::type_error(std::string("bayer must have the dtype of the frames added before, ") +
                                 dtype_name(kind_) + ", got " + py::str(bayer.dtype()).cast<std::string>());
        } else if (height != height_ || width != width_) {
            throw py::value_error("bayer's frames must have the shape of those added before, " +
                                  shape_text(height_, width_) + ", got " + shape_text(height, width));
        }
        // Recorded before counting, because accumulate reads the members height_ and width_. A
        // stack of zero frames therefore fixes the dtype and the frame shape as well, although it
        // adds nothing to the histogram.
        kind_ = kind;
        height_ = height;
        width_ = width;
        if (kind == sample_kind::u8) {
            accumulate<uint8_t>(bayer, ir);
        } else {
            accumulate<uint16_t>(bayer, ir);
        }
    }

    // Reads the histogram without changing it, so it may be called between adds to see the gains
    // so far.
    py::object gains() const {
        if (kind_ == sample_kind::none) {
            throw py::value_error("too few sites to measure the gains: no frame has been added");
        }
        ir_gain_measure m;
        {
            // The mutex covers just the reading of the histogram and is released before Python
            // objects are built. While waiting for it this thread keeps the interpreter lock,
            // which cannot end in a deadlock, because accumulate never waits for the interpreter
            // lock while it holds the mutex.
            std::lock_guard<std::mutex> hold(lock_);
            m = ir_gains_of(*histogram_);
        }
        if (!ir_gains_trusted(m)) throw too_few_sites(m);
        // The fourth field is the total over the three channels: 100, 200 and 100 sites give 400.
        return gains_type_(m.r, m.g, m.b, m.sites_r + m.sites_g + m.sites_b);
    }

private:
    static const char* dtype_name(sample_kind kind) { return kind == sample_kind::u8 ? "uint8" : "uint16"; }

    template <typename Sample>
    void accumulate(const py::array& bayer, const py::array& ir) {
        // A 2-D plane counts as a stack of one frame. The dense copy of a stack is a single block,
        // so the kernel gets one pointer and a frame count instead of a call per frame.
        const py::ssize_t d = bayer.ndim();
        const py::ssize_t frames = d == 3 ? bayer.shape(0) : 1;
        if (frames == 0 || height_ == 0 || width_ == 0) return;
        const py::array bayer_dense = as_dense<Sample>(bayer);
        const py::array ir_dense = as_dense<Sample>(ir);
        // The order of these two declarations matters. On leaving, the mutex is freed first and
        // the interpreter lock is taken back second. The other way round, this thread could wait
        // for the interpreter lock with the mutex in hand while gains() waits for the mutex with
        // the interpreter lock in hand, and both would hang.
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(lock_);
        accumulate_ir_gains(static_cast<const Sample*>(bayer_dense.data()),
                            static_cast<const Sample*>(ir_dense.data()), static_cast<uint32_t>(width_),
                            static_cast<uint32_t>(height_), static_cast<uint32_t>(frames), format_, levels_.black,
                            levels_.saturation, histogram_.get());
    }

    // Builds the error and returns it, so the throw stays visible in gains(). It must be called
    // after a first add, since the text depends on the levels and the kind fixed there.
    py::value_error too_few_sites(const ir_gain_measure& m) const {
        const uint32_t excess = ir_gain_min_excess(levels_.black, std::min(levels_.saturation, top_of(kind_) + 1));
        // Without saturation, 10- to 14-bit samples in uint16 are measured
        // against the 16-bit range, whose 1/32 their infrared rarely reaches.
        const std::string bits_hint =
            kind_ == sample_kind::u16 && saturation_.is_none()
                ? "; 10-, 12- and 14-bit data in uint16 needs saturation=2**bits - 1, else the 1/32 comes from "
                  "the 16-bit range"
                : "";
        return py::value_error(
            "too few sites to measure the gains: R " + std::to_string(m.sites_r) + ", G " +
            std::to_string(m.sites_g) + ", B " + std::to_string(m.sites_b) + " qualify, and each channel needs " +
            std::to_string(ir_gain_min_sites) + " (a site qualifies when it and the IR samples of its estimate "
            "lie below saturation " + std::to_string(levels_.saturation) + " and its infrared lies at least " +
            std::to_string(excess) + " above black level " + std::to_string(levels_.black) +
            " (1/32 of the range)" + bits_hint + "; take the frame under stronger infrared)");
    }

    py::object gains_type_;
    int format_;
    py::object black_level_;
    py::object saturation_;
    // none means that no add has passed its checks yet; height_, width_ and levels_ hold nothing
    // useful until this changes.
    sample_kind kind_ = sample_kind::none;
    py::ssize_t height_ = 0, width_ = 0;
    checked_levels levels_{0, 0};
    // Guarded by lock_ on every use after construction, since counting goes on while other Python
    // threads run.
    std::unique_ptr<ir_gain_histogram> histogram_;
    mutable std::mutex lock_;  // add releases the interpreter lock while it counts
};

// One meter over the frames given: the same result as feeding them to an
// IrGainMeter.
py::object estimate_ir_gains(const py::object& gains_type, const py::array& bayer, const py::array& ir,
                             RGBIR_FORMAT rgbir_mode, const py::object& black_level,
                             const py::object& saturation) {
    // The meter is local to this call, so its histogram starts fresh and concurrent estimates do
    // not mix. One call covers a single frame or a whole stack.
    ir_gain_meter meter(gains_type, rgbir_mode, black_level, saturation);
    meter.add(bayer, ir);
    return meter.gains();
}

// By the formula in this text, a gain of 0.5 gives K = 2048. With IRi = 100 and black_level = 20
// the full amount is 2048 * 80 / 4096 = 40, so away from clipped samples C = 90 becomes 50, while
// C = 50 stops at the black level, 20.
const char* const subtract_ir_doc = R"doc(The Bayer plane with the infrared taken out of every colour site.

bayer and ir are one frame's planes from rgbir_remosaic(_into) in order
rgbir_mode; gains is (k_r, k_g, k_b), floats from 0 to just under 4 (or an
IrGains). At each site of channel c and value C, with IRi the bilinear
estimate of the infrared there from the IR plane (edges clamped), the full
amount is k_c * max(IRi - black_level, 0), in fixed point: K = round(k *
4096) and the product rounded to nearest. Near clipped samples (>=
saturation) it fades by the highlight rule: with the share of clipped
samples among the 4 x 4 tiles around each site, weighed between tile
centres, the amount slides from the site's own channel's to the neutral
one (that of the smallest gain) and then to nothing. C' = max(black_level,
C - amount) below saturation; a clipped sample keeps its value where the
amount is 0, else becomes max(black_level, saturation - amount, the
brightest corrected unclipped site among the 8 around it). So areas with
nothing clipped within 16 x 16 sites lose the whole amount, clipped areas
turn neither cyan nor magenta, and blown-out areas stay neutral (the rule
in full: docs/infrared.md). saturation None is the
dtype's maximum. Returns a new array, or `out`, which may be bayer itself
to correct in place (a plane with a clipped sample is then copied first).
The interpreter lock is released while the plane is computed.)doc";

// A worked case for the 1/32 rule: black 63 and saturation 1023 leave a range of 960, so IRi must
// lie at least 30 above black, at 93 or more. A site with C = 113 and IRi = 163 then has the ratio
// 50 / 100 = 0.5.
const char* const estimate_ir_gains_doc = R"doc(The IrGains of a scene lit by infrared only.

bayer and ir are a frame's planes (or stacks of them, 3-D) of a capture with
visible light blocked. Each gain is the median ratio of C - black_level to
IRi - black_level over the sites where C and the IR samples lie below
saturation and IRi is at least 1/32 of the range from black to saturation;
sites counts them. The median is taken at the gains' own resolution (1/4096):
each ratio rounded to the nearest 1/4096 and counted, in constant memory.
Raises ValueError when a channel has fewer than 64 sites; 10-, 12- and
14-bit data in uint16 needs saturation=2**bits - 1. Equals an IrGainMeter
fed the same frames.)doc";

const char* const ir_gain_meter_doc = R"doc(The IrGains of frames added one at a time, in constant memory.

IrGainMeter(rgbir_mode, black_level=0, saturation=None); add(bayer, ir)
takes one frame's planes or stacks of them, as estimate_ir_gains does; the
first add fixes the dtype and the frame shape (saturation None is that
dtype's maximum). gains() returns what estimate_ir_gains returns over every
frame added, and raises its ValueError when too few sites qualify.)doc";

// ---- rgbir_remosaic_corrected: the remosaic with the infrared taken out of
// the raw samples, in the same pass.

sample_kind check_corrected_image(const py::array& image) {
    const sample_kind kind = checked_sample_kind(image, "image");
    // The kind is checked before the rank, so an array wrong in both raises the TypeError for its
    // dtype.
    if (image.ndim() != 2) {
        throw py::value_error("image must be 2-D, got " + std::to_string(image.ndim()) + " dimensions");
    }
    return kind;
}

// The planes written: new ones for None, else the tuple's arrays, checked
// as rgbir_remosaic_into checks its planes.
std::pair<py::object, py::object> corrected_outputs(const py::object& out, const py::array& image, sample_kind kind) {
    // Reads both dimensions of the image without a test, so check_corrected_image must have passed
    // first. The infrared plane has half the height and half the width: a 1080 x 1920 image gives
    // planes of 1080 x 1920 and 540 x 960.
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    if (out.is_none()) {
        if (kind == sample_kind::u8) {
            return {py::array_t<uint8_t>({height, width}), py::array_t<uint8_t>({height / 2, width / 2})};
        }
        return {py::array_t<uint16_t>({height, width}), py::array_t<uint16_t>({height / 2, width / 2})};
    }
    // Only a tuple is taken. A list, or an array whose first axis has length 2, is refused even
    // though it could be unpacked into two planes.
    if (!py::isinstance<py::tuple>(out)) {
        throw py::type_error("out must be None or a tuple (bayer, ir) of numpy.ndarray, got " + type_name(out));
    }
    const auto planes = py::reinterpret_borrow<py::tuple>(out);
    if (planes.size() != 2) {
        throw py::value_error("out must be a tuple (bayer, ir) of 2 arrays, got " + std::to_string(planes.size()) +
                              " items");
    }
    const py::array bayer = checked_output(planes[0], "bayer", image, kind, height, width);
    const py::array ir = checked_output(planes[1], "ir", image, kind, height / 2, width / 2);
    // checked_output has compared each plane with the image but not the planes with each other.
    // The kernel writes both in one pass, so shared memory would let one plane overwrite the
    // other.
    if (may_overlap(bayer, ir)) throw py::value_error("ir must not share memory with bayer");
    // The tuple's own items are returned, which lets the caller get back the same two objects it
    // passed in.
    return {planes[0], planes[1]};
}

// The counterpart of subtract_checked for a raw image: it reads one array and writes two. bayer
// and ir must come from corrected_outputs, because their dtype and shape are not tested again
// here.
template <typename Sample>
void corrected_checked(const py::array& image, const py::object& bayer, const py::object& ir, int format,
                       const ir_subtract_levels& levels, uint32_t threads) {
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    if (height == 0 || width == 0) return;
    const py::array source = as_dense<Sample>(image);
    const auto* raw = static_cast<const Sample*>(source.data());
    // The temporary array wrapper dies at the end of the line, but the pointer stays valid because
    // bayer itself holds a reference to the same array until the function returns.
    auto* bayer_plane = static_cast<Sample*>(py::reinterpret_borrow<py::array>(bayer).mutable_data());
    auto* ir_plane = static_cast<Sample*>(py::reinterpret_borrow<py::array>(ir).mutable_data());
    int status;
    {
        // The interpreter lock is given up for the kernel call alone. Everything that needs
        // Python, such as the dense copy and the data pointers, is finished by now.
        py::gil_scoped_release release;
        status = remosaic_corrected_into(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                         bayer_plane, ir_plane, format, levels, threads);
    }
    check_kernel_status(status);
}

// Checks the image, the format, the extents, the gains, the levels and the thread count, and only
// then makes or checks the output planes. A refused argument thus costs no allocation and leaves
// the caller's arrays unwritten.
py::object rgbir_remosaic_corrected(const py::array& image, RGBIR_FORMAT rgbir_mode, const py::object& gains,
                                    const py::object& black_level, const py::object& saturation,
                                    const py::object& out, const py::object& threads) {
    const sample_kind kind = check_corrected_image(image);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    // An image with a zero dimension skips the extent check and later the kernel as well, so the
    // call returns empty planes instead of an error about its size.
    if (image.shape(0) != 0 && image.shape(1) != 0) check_extents(image.shape(0), image.shape(1), format);
    ir_subtract_levels levels = gains_of(gains);
    const checked_levels given = levels_of(black_level, saturation, kind);
    levels.black = given.black;
    levels.saturation = given.saturation;
    const uint32_t thread_count = checked_threads(threads);
    const auto [bayer, ir] = corrected_outputs(out, image, kind);
    checked_simd_path();
    if (kind == sample_kind::u8) {
        corrected_checked<uint8_t>(image, bayer, ir, format, levels, thread_count);
    } else {
        corrected_checked<uint16_t>(image, bayer, ir, format, levels, thread_count);
    }
    // A new tuple is built even when out was given, but its two items are the caller's arrays.
    return py::make_tuple(bayer, ir);
}

const char* const rgbir_remosaic_corrected_doc = R"doc(rgbir_remosaic with the infrared taken out of the raw colour samples first.

image and rgbir_mode as for rgbir_remosaic; gains (k_r, k_g, k_b, or an
IrGains), black_level and saturation (None: the dtype's maximum) as for
subtract_ir. Every raw colour sample C becomes C' by the highlight rule, with
IRi the mean of the 2 or 4 I samples next to it (the lattice clamped at the
frame's edges): full = K * max(IRi - black_level, 0) rounded as subtract_ir
rounds it (K = round(k * 4096)), faded near clipped colour samples (>=
saturation) by the highlight rule as subtract_ir fades it, over raw
positions (I samples never count). So where no colour sample within 16 x 16
raw positions is clipped, C' = max(black_level, C - full). I samples are
left as they are. Then
the remosaic runs on the corrected frame exactly as rgbir_remosaic does, in
the same pass over the frame. Returns (bayer, ir), new arrays or `out`, a
tuple of two arrays checked as rgbir_remosaic_into checks its planes (the
same objects are returned); `threads` as for rgbir_remosaic_into: the planes
are the same for every count. The interpreter lock is released while the
planes are computed.)doc";

const char* const ir_gains_type_doc = R"doc(Per-channel infrared gains, r, g, b, measured over `sites` sites.)doc";

}  // namespace

void init_infrared_functions(py::module_& m) {

    // The defaults go through the same checks as given values: black_level 0 and threads 1 are
    // ordinary Python ints by the time subtract_ir sees them.
    m.def("subtract_ir", &subtract_ir, py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("gains"),
          py::arg("black_level") = 0, py::arg("saturation") = py::none(), py::arg("out") = py::none(),
          py::arg("threads") = 1, subtract_ir_doc);
    // Arguments after kw_only must be named, so out and threads cannot be passed by position here,
    // while subtract_ir accepts them either way.
    m.def("rgbir_remosaic_corrected", &rgbir_remosaic_corrected, py::arg("image"), py::arg("rgbir_mode"),
          py::arg("gains"), py::arg("black_level") = 0, py::arg("saturation") = py::none(), py::kw_only(),
          py::arg("out") = py::none(), py::arg("threads") = 1, rgbir_remosaic_corrected_doc);
    // The module name is passed in because namedtuple would otherwise work it out from the calling
    // frame. Pickle finds a class by its module and name, so this name and the attribute set below
    // must agree.
    py::object ir_gains_type = py::module_::import("collections").attr("namedtuple")(
        "IrGains", py::make_tuple("r", "g", "b", "sites"), py::arg("module") = m.attr("__name__"));
    ir_gains_type.attr("__doc__") = ir_gains_type_doc;
    m.attr("IrGains") = ir_gains_type;
    // From here on gains_of accepts an IrGains. Without this call its four fields would be counted
    // as a sequence of the wrong length.
    register_ir_gains_type(ir_gains_type);
    // The lambda captures the type, which keeps it alive as long as the function and hides it from
    // the Python signature. Results keep this type even if someone rebinds the module's IrGains
    // attribute.
    m.def(
        "estimate_ir_gains",
        [ir_gains_type](const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                        const py::object& black_level, const py::object& saturation) {
            return estimate_ir_gains(ir_gains_type, bayer, ir, rgbir_mode, black_level, saturation);
        },
        py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("black_level") = 0,
        py::arg("saturation") = py::none(), estimate_ir_gains_doc);
    // The factory passes the same captured type to each meter, so its gains() and
    // estimate_ir_gains return instances of one class. The new object is owned by its Python
    // wrapper, which deletes it together with the histogram.
    py::class_<ir_gain_meter>(m, "IrGainMeter", ir_gain_meter_doc)
        .def(py::init([ir_gains_type](RGBIR_FORMAT rgbir_mode, const py::object& black_level,
                                      const py::object& saturation) {
                 return new ir_gain_meter(ir_gains_type, rgbir_mode, black_level, saturation);
             }),
             py::arg("rgbir_mode"), py::arg("black_level") = 0, py::arg("saturation") = py::none())
        .def("add", &ir_gain_meter::add, py::arg("bayer"), py::arg("ir"),
             "Adds one frame's planes, or stacks of them (3-D).")
        .def("gains", &ir_gain_meter::gains, "The IrGains of every frame added so far.");
}

}  // namespace rgbir_binding
