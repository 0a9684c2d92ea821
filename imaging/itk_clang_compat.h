// Debian's ITK 5.2 was configured with GCC alone: its compiler check stops any
// other compiler, and clang (the fuzz build's) also reports itself as GCC 4.2,
// below ITK's minimum. Included before everything else under clang, this reads
// the check once as a current GCC would; its include guard then keeps ITK's own
// headers from reading it again. Clang accepts every GCC path ITK takes.
#pragma once
#if defined(__clang__) && __has_include(<itk_compiler_detection.h>)
#pragma push_macro("__clang__")
#pragma push_macro("__GNUC__")
#pragma push_macro("__GNUC_MINOR__")
#pragma push_macro("__GNUC_PATCHLEVEL__")
#undef __clang__
#undef __GNUC__
#undef __GNUC_MINOR__
#undef __GNUC_PATCHLEVEL__
#define __GNUC__ 10
#define __GNUC_MINOR__ 2
#define __GNUC_PATCHLEVEL__ 1
#include <itk_compiler_detection.h>
#pragma pop_macro("__GNUC_PATCHLEVEL__")
#pragma pop_macro("__GNUC_MINOR__")
#pragma pop_macro("__GNUC__")
#pragma pop_macro("__clang__")
#endif
