// Closes the target region that target_begin.h opened.
#ifdef REMOSAIC_TARGET_ATTRIBUTES
#if defined(__clang__)
REMOSAIC_PRAGMA(clang attribute pop)
#else
REMOSAIC_PRAGMA(GCC pop_options)
#endif
#undef REMOSAIC_PUSH_TARGET
#undef REMOSAIC_PRAGMA
#endif
#undef REMOSAIC_PATH_LOOPS
#undef REMOSAIC_PATH_TARGET
#undef REMOSAIC_PATH_NAMESPACE
#undef REMOSAIC_PASTE
#undef REMOSAIC_PASTE_
