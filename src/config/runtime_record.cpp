// SPDX-License-Identifier: Apache-2.0
// What the library is compiled for, recorded as the compiler sees it: the C++
// runtime, and its settings that change the layout of the types the interface
// carries (std::string, std::shared_ptr, std::map, std::unordered_map). Compiled
// with the library's own options; the build reads the string back from this object
// (cmake/velkorRuntimeRecord.cmake) and writes velkor/runtime.h, the CMake package's
// and the pkg-config file's records from it, so no flag spelling, configuration or
// cache history can make them disagree with the library's objects.

#include <version>

#define VELKOR_TEXT(x) #x
#define VELKOR_VALUE(x) VELKOR_TEXT(x)

#if defined(_LIBCPP_VERSION)
#define VELKOR_RECORD_RUNTIME "libc++"
#elif defined(__GLIBCXX__)
#define VELKOR_RECORD_RUNTIME "libstdc++"
#else
#define VELKOR_RECORD_RUNTIME "unknown"
#endif

#if defined(_GLIBCXX_DEBUG)
#define VELKOR_RECORD_GLIBCXX_DEBUG "1"
#else
#define VELKOR_RECORD_GLIBCXX_DEBUG "0"
#endif
#if defined(_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT)
#define VELKOR_RECORD_ALTERNATE_STRING "1"
#else
#define VELKOR_RECORD_ALTERNATE_STRING "0"
#endif
#if defined(_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI)
#define VELKOR_RECORD_SHARED_PTR_TRIVIAL "1"
#else
#define VELKOR_RECORD_SHARED_PTR_TRIVIAL "0"
#endif

// One line: "velkor-runtime-record,runtime=...,..." ("-" for a setting that the
// runtime does not have).
extern "C" __attribute__((used, visibility("hidden"))) const char velkor_runtime_record[] =
    "velkor-runtime-record,runtime=" VELKOR_RECORD_RUNTIME
#if defined(__GLIBCXX__)
    ",_GLIBCXX_USE_CXX11_ABI=" VELKOR_VALUE(_GLIBCXX_USE_CXX11_ABI)
    ",_GLIBCXX_DEBUG=" VELKOR_RECORD_GLIBCXX_DEBUG
#else
    ",_GLIBCXX_USE_CXX11_ABI=-,_GLIBCXX_DEBUG=-"
#endif
#if defined(_LIBCPP_VERSION)
    ",_LIBCPP_ABI_VERSION=" VELKOR_VALUE(_LIBCPP_ABI_VERSION)
    ",_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT=" VELKOR_RECORD_ALTERNATE_STRING
    ",_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI=" VELKOR_RECORD_SHARED_PTR_TRIVIAL
#else
    ",_LIBCPP_ABI_VERSION=-,_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT=-"
    ",_LIBCPP_ABI_ENABLE_SHARED_PTR_TRIVIAL_ABI=-"
#endif
    ",end";
