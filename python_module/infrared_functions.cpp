// subtract_ir and estimate_ir_gains: taking the infrared out of R, G and B.
#include <algorithm>
#include <cstdint>
#include <string>

#include "array_checks.h"
#include "ir_subtract.h"

namespace rgbir_binding {
namespace {

// The IR plane of the same frame as `bayer`: its sample type, half its shape.
sample_kind check_plane_pair(const py::array& bayer, const py::array& ir, int leading_dims) {
    const sample_kind kind = kind_of(bayer.dtype());
    const std::string rank = leading_dims == 0 ? "2-D" : "2-D or 3-D (a stack of frames)";
    if (kind == sample_kind::none) {
        throw py::type_error("bayer must be a uint8 or uint16 array in native byte order, got " +
                             py::str(bayer.dtype()).cast<std::string>());
    }
    if (bayer.ndim() != 2 && !(leading_dims == 1 && bayer.ndim() == 3)) {
        throw py::value_error("bayer must be " + rank + ", got " + std::to_string(bayer.ndim()) + " dimensions");
    }
    if (kind_of(ir.dtype()) != kind) {
        throw py::type_error("ir must have the dtype of bayer, " + py::str(bayer.dtype()).cast<std::string>() +
                             ", got " + py::str(ir.dtype()).cast<std::string>());
    }
    const py::ssize_t d = bayer.ndim();
    bool fits = ir.ndim() == d && ir.shape(d - 2) == bayer.shape(d - 2) / 2 &&
                ir.shape(d - 1) == bayer.shape(d - 1) / 2;
    if (fits && d == 3) fits = ir.shape(0) == bayer.shape(0);
    if (!fits) {
        std::string want = shape_text(bayer.shape(d - 2) / 2, bayer.shape(d - 1) / 2);
        if (d == 3) want = "(" + std::to_string(bayer.shape(0)) + ", " + want.substr(1);
        throw py::value_error("ir must be the IR plane of bayer's frame" + std::string(d == 3 ? "s" : "") +
                              ", of shape " + want + ", got " +
                              py::str(py::tuple(ir.attr("shape"))).cast<std::string>());
    }
    return kind;
}

template <typename Sample>
void subtract_checked(const py::array& bayer, const py::array& ir, py::array& out, int format,
                      const ir_subtract_levels& levels, uint32_t threads) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    if (height == 0 || width == 0) return;
    const bool in_place = out.data() == bayer.data();
    const py::array source = in_place ? bayer : dense_view<Sample>(bayer, height, width);
    const py::array ir_source = dense_view<Sample>(ir, height / 2, width / 2);
    const auto* bayer_plane = static_cast<const Sample*>(source.data());
    const auto* ir_plane = static_cast<const Sample*>(ir_source.data());
    auto* out_plane = static_cast<Sample*>(out.mutable_data());
    int status;
    {
        py::gil_scoped_release release;
        status = subtract_ir_into(bayer_plane, ir_plane, static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(height), out_plane, format, levels, threads);
    }
    check_kernel_status(status);
}

// `out` is bayer itself (the same samples, for in place) or shares no memory
// with either plane.
py::array subtract_output(const py::handle& out, const py::array& bayer, const py::array& ir, sample_kind kind) {
    const py::ssize_t height = bayer.shape(0);
    const py::ssize_t width = bayer.shape(1);
    if (out.is_none()) {
        return kind == sample_kind::u8 ? py::array(py::array_t<uint8_t>({height, width}))
                                       : py::array(py::array_t<uint16_t>({height, width}));
    }
    const py::array nothing = py::array_t<uint8_t>(0);
    py::array target = checked_output(out, "out", nothing, kind, height, width);
    const bool same_samples = target.data() == bayer.data() && bayer.ndim() == 2 &&
                              bayer.strides(0) == target.strides(0) && bayer.strides(1) == target.strides(1);
    if (!same_samples && may_overlap(target, bayer)) {
        throw py::value_error("out must be bayer itself (to correct in place) or share no memory with it");
    }
    if (may_overlap(target, ir)) throw py::value_error("out must not share memory with ir");
    return target;
}

py::object subtract_ir(const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                       const py::object& gains, const py::object& black_level, const py::object& saturation,
                       const py::object& out, const py::object& threads) {
    const sample_kind kind = check_plane_pair(bayer, ir, 0);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    ir_subtract_levels levels = gains_of(gains);
    const checked_levels given = levels_of(black_level, saturation, kind);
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
    return out.is_none() ? py::object(target) : out;
}

// The fewest qualifying sites per channel that give a median to trust.
constexpr uint64_t ir_gain_min_sites = 64;

template <typename Sample>
ir_gain_measure measure_checked(const py::array& bayer, const py::array& ir, int format,
                                const checked_levels& levels) {
    const py::ssize_t d = bayer.ndim();
    const py::ssize_t frames = d == 3 ? bayer.shape(0) : 1;
    const py::ssize_t height = bayer.shape(d - 2);
    const py::ssize_t width = bayer.shape(d - 1);
    ir_gain_measure measured{};
    if (frames == 0 || height == 0 || width == 0) return measured;
    auto dense = [](const py::array& a) -> py::array {
        if ((a.flags() & py::array::c_style) != 0 &&
            reinterpret_cast<uintptr_t>(a.data()) % alignof(Sample) == 0) {
            return a;
        }
        return py::module_::import("numpy").attr("ascontiguousarray")(a);
    };
    const py::array bayer_dense = dense(bayer);
    const py::array ir_dense = dense(ir);
    int status;
    {
        py::gil_scoped_release release;
        status = measure_ir_gains(static_cast<const Sample*>(bayer_dense.data()),
                                  static_cast<const Sample*>(ir_dense.data()), static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(height), static_cast<uint32_t>(frames), format,
                                  levels.black, levels.saturation, &measured);
    }
    check_kernel_status(status);
    return measured;
}

py::object estimate_ir_gains(const py::object& gains_type, const py::array& bayer, const py::array& ir,
                             RGBIR_FORMAT rgbir_mode, const py::object& black_level,
                             const py::object& saturation) {
    const sample_kind kind = check_plane_pair(bayer, ir, 1);
    const int format = static_cast<int>(rgbir_mode);
    check_format(format);
    const checked_levels levels = levels_of(black_level, saturation, kind);
    const ir_gain_measure m = kind == sample_kind::u8 ? measure_checked<uint8_t>(bayer, ir, format, levels)
                                                      : measure_checked<uint16_t>(bayer, ir, format, levels);
    const uint64_t fewest = std::min({m.sites_r, m.sites_g, m.sites_b});
    if (fewest < ir_gain_min_sites) {
        const uint32_t excess = ir_gain_min_excess(levels.black, std::min(levels.saturation, top_of(kind) + 1));
        throw py::value_error(
            "too few sites to measure the gains: R " + std::to_string(m.sites_r) + ", G " +
            std::to_string(m.sites_g) + ", B " + std::to_string(m.sites_b) + " qualify, and each channel needs " +
            std::to_string(ir_gain_min_sites) + " (a site qualifies when it and the IR samples of its estimate "
            "lie below saturation " + std::to_string(levels.saturation) + " and its infrared lies at least " +
            std::to_string(excess) + " above black level " + std::to_string(levels.black) +
            "; take the frame under stronger infrared)");
    }
    return gains_type(m.r, m.g, m.b, m.sites_r + m.sites_g + m.sites_b);
}

const char* const subtract_ir_doc = R"doc(The Bayer plane with the infrared taken out of every colour site.

bayer and ir are one frame's planes from rgbir_remosaic(_into) in order
rgbir_mode; gains is (k_r, k_g, k_b), floats from 0 to just under 4 (or an
IrGains). At each site of channel c and value C, with IRi the bilinear
estimate of the infrared there from the IR plane (edges clamped):
C' = C when C >= saturation, else max(black_level, C - k_c * max(IRi -
black_level, 0)), in fixed point: K = round(k * 4096) and the product
rounded to nearest. saturation None is the dtype's maximum. Returns a new
array, or `out`, which may be bayer itself to correct in place. The
interpreter lock is released while the plane is computed.)doc";

const char* const estimate_ir_gains_doc = R"doc(The IrGains of a scene lit by infrared only.

bayer and ir are a frame's planes (or stacks of them, 3-D) of a capture with
visible light blocked. Each gain is the median ratio of C - black_level to
IRi - black_level over the sites where C and the IR samples lie below
saturation and IRi is at least 1/32 of the range above black; sites counts
them. Raises ValueError when a channel has fewer than 64.)doc";

const char* const ir_gains_type_doc = R"doc(Per-channel infrared gains, r, g, b, measured over `sites` sites.)doc";

}  // namespace

void init_infrared_functions(py::module_& m) {

    m.def("subtract_ir", &subtract_ir, py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("gains"),
          py::arg("black_level") = 0, py::arg("saturation") = py::none(), py::arg("out") = py::none(),
          py::arg("threads") = 1, subtract_ir_doc);
    py::object ir_gains_type = py::module_::import("collections").attr("namedtuple")(
        "IrGains", py::make_tuple("r", "g", "b", "sites"), py::arg("module") = m.attr("__name__"));
    ir_gains_type.attr("__doc__") = ir_gains_type_doc;
    m.attr("IrGains") = ir_gains_type;
    m.def(
        "estimate_ir_gains",
        [ir_gains_type](const py::array& bayer, const py::array& ir, RGBIR_FORMAT rgbir_mode,
                        const py::object& black_level, const py::object& saturation) {
            return estimate_ir_gains(ir_gains_type, bayer, ir, rgbir_mode, black_level, saturation);
        },
        py::arg("bayer"), py::arg("ir"), py::arg("rgbir_mode"), py::arg("black_level") = 0,
        py::arg("saturation") = py::none(), estimate_ir_gains_doc);
}

}  // namespace rgbir_binding
