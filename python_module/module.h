// What the binding's files share: the enum, the vector path check, and the
// init function of each group of module functions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python_symbols.h"
#include "rgbir_pattern.h"

namespace py = pybind11;

namespace rgbir_binding {

// Values index rgbir_pattern_table; names spell the top-left 2x2 filters.
enum RGBIR_FORMAT : int {};

void check_format(int value);
// ValueError when the frame with its border passes the kernel's 2^32 samples.
void check_extents(py::ssize_t height, py::ssize_t width, int format);

// The member itself, not a new instance of its value: results compare
// with `is` like the module's attributes.
py::object format_member(int format);
const char* format_name(int format);

// The vector path, chosen once per process; a TAVIMOR_RGBIR_SIMD that this
// processor cannot honour fails every call the same way.
const char* checked_simd_path();
void check_kernel_status(int status);

void init_remosaic_functions(py::module_& m);
void init_infrared_functions(py::module_& m);
void init_order_finding(py::module_& m);
void init_unpacking(py::module_& m);

}  // namespace rgbir_binding
