// Included by every file of the binding, before any other use of the C API.
#pragma once

// Python loads extension libraries with every symbol bound at once, so a
// C API function that an older interpreter lacks would fail the load with
// "undefined symbol" before the version check at initialisation could
// report the mismatch. The functions below are those this library imports
// that some CPython from 3.6 to 3.12 does not export; weak references let it
// load there too, and the version check refuses every interpreter but 3.13
// before any of them could be called.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#pragma weak PyCMethod_New
#pragma weak PyFrame_GetBack
#pragma weak PyFrame_GetCode
#pragma weak PyIndex_Check
#pragma weak PyInterpreterState_Get
#pragma weak PyInterpreterState_GetDict
#pragma weak PyInterpreterState_Main
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_Vectorcall
#pragma weak PyObject_VisitManagedDict
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyThread_tss_create
#pragma weak PyThread_tss_delete
#pragma weak PyThread_tss_get
#pragma weak PyThread_tss_set
#endif
