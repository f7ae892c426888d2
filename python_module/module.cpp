// Python bindings of the remosaic kernel: argument checks, dispatch by sample
// type, and result planes handed to NumPy without copying. Each group of
// functions registers itself from its own file.
#include <stdexcept>
#include <string>

#include "module.h"
#include "remosaic_kernel.h"

namespace rgbir_binding {

// Builds the Python module: the entry point registers the filter-order enum, the two vector-path
// queries and the version, and passes the module to four init functions that add the rest. The
// functions before it are shared by those groups. check_format has to run on a value before it is
// used as an index, because format_name and format_member read the name table without a bounds
// check. Kernel failures become Python exceptions in checked_simd_path and check_kernel_status.
void check_format(int value) {
    if (value < 0 || value >= rgbir_format_count) {
        std::string names;
        for (int f = 0; f < rgbir_format_count; ++f) names += (f == 0 ? "" : ", ") + std::string(rgbir_format_names[f]);
        throw py::value_error("rgbir_mode RGBIR_FORMAT(" + std::to_string(value) +
                              ") names no filter order: expected one of " + names + " (values 0 to " +
                              std::to_string(rgbir_format_count - 1) + ")");
    }
}

const char* format_name(int format) { return rgbir_format_names[format]; }

py::object format_member(int format) {
    // The cast makes a fresh instance, used only to reach its Python class; the attribute lookup
    // by name then yields the member stored on that class.
    return py::type::of(py::cast(static_cast<RGBIR_FORMAT>(format))).attr(rgbir_format_names[format]);
}

const char* checked_simd_path() {
    const char* path = remosaic_simd_path();
    if (path == nullptr) throw std::runtime_error(remosaic_simd_error());
    return path;
}

void check_kernel_status(int status) {
    // An unavailable path raises RuntimeError with the kernel's own reason here; a nonzero status
    // that gets past this line becomes MemoryError.
    if (status == remosaic_simd_unavailable) checked_simd_path();
    if (status != 0) throw std::bad_alloc();
}

const char* const simd_path_doc = R"doc(The vector path the kernel runs, a name of its list of paths.

The widest path this processor has, or the one the environment variable
TAVIMOR_RGBIR_SIMD names (read once, at the first call). Raises RuntimeError
when that variable names an unknown path or one this processor lacks.)doc";

const char* const simd_paths_doc = R"doc(The vector paths this processor runs, widest first, "portable" last.

Any of them may be named in TAVIMOR_RGBIR_SIMD; unforced, simd_path() is the
first. The list does not depend on that variable.)doc";

}  // namespace rgbir_binding

using namespace rgbir_binding;

PYBIND11_MODULE(tavimor_rgbir_remosaic, m) {
    m.doc() = "tavimor rgbir remosaic sdk";

    // The names come from the kernel's pattern table; each value is its row.
    py::enum_<RGBIR_FORMAT> formats(m, "RGBIR_FORMAT");
    for (int f = 0; f < rgbir_format_count; ++f) {
        const std::string name = rgbir_format_names[f];
        formats.value(rgbir_format_names[f], static_cast<RGBIR_FORMAT>(f), (name + " Order").c_str());
    }
    // Copies the members into the module's namespace, so it has to follow the loop that adds them.
    formats.export_values();

    // The enum is registered by now, so pybind11 can show its Python name in the signatures of
    // functions that take it.
    init_remosaic_functions(m);
    m.def("simd_path", [] { return std::string(checked_simd_path()); }, simd_path_doc);
    m.def(
        "simd_paths",
        [] {
            py::list names;
            for (size_t i = 0; i < remosaic_simd_path_count(); ++i) {
                const remosaic_simd_path_info path = remosaic_simd_path_at(i);
                // Skipping keeps the kernel's order. No path is selected here, so the list can be
                // read even when simd_path() raises.
                if (path.runs_here) names.append(path.name);
            }
            return py::tuple(names);
        },
        simd_paths_doc);
    m.attr("__version__") = TAVIMOR_RGBIR_REMOSAIC_VERSION;
    init_infrared_functions(m);
    init_order_finding(m);
    init_unpacking(m);
}
