// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the form the kind names take, decided by what compiles
// them (the compiler, its runtime and every option that reaches the translation
// unit, a parent project's directory options included), not by what the build
// system guessed. VELKOR_KIND_NAMES_FORM is
//   1  a constexpr std::string (g++ with libstdc++'s C++11 string),
//   2  the byte image of a short std::string in libc++'s usual layout (little-endian
//      ELF: the Android pair),
//   0  a string built by the library's first initialiser (any other runtime, or
//      VELKOR_KIND_NAMES_FALLBACK defined).
// The tests and the build's message ask this header too.
#ifndef VELKOR_SRC_CONFIG_KIND_NAMES_FORM_H_
#define VELKOR_SRC_CONFIG_KIND_NAMES_FORM_H_

#include <string>

#if defined(VELKOR_KIND_NAMES_FALLBACK)
#define VELKOR_KIND_NAMES_FORM 0
#elif defined(__GLIBCXX__) && !defined(__clang__) && _GLIBCXX_USE_CXX11_ABI && \
    defined(__cpp_lib_constexpr_string) && __cpp_lib_constexpr_string >= 201907L
#define VELKOR_KIND_NAMES_FORM 1
#elif defined(_LIBCPP_VERSION) && !defined(_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__ELF__)
#define VELKOR_KIND_NAMES_FORM 2
#else
#define VELKOR_KIND_NAMES_FORM 0
#endif

#endif  // VELKOR_SRC_CONFIG_KIND_NAMES_FORM_H_
