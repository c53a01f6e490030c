// SPDX-License-Identifier: Apache-2.0
// The kind names. Each is one std::string that must be usable at any moment while
// the library is mapped, including from other modules' static initialisers and
// destructors and before any initialiser of this library has run: constant data
// where the build knows how to make it, otherwise built before any of those
// initialisers run; never destroyed. kind_names_form.h picks the form from what
// compiles this file, and a test checks that the constant forms' object file has no
// initialiser.

#include "kind_names.h"

#include <string>

#include "kind_names_form.h"

#include "velkor/velkor.h"

namespace velkor {
namespace internal {

#if VELKOR_KIND_NAMES_FORM == 1
// A constexpr string is constant-initialised and has constant destruction: the
// compiler proves that no code runs for it at load or unload, and the one-character
// names fit the short-string buffer, so nothing is allocated (g++ with libstdc++).
constexpr std::string kNameR{"R"};
constexpr std::string kNameC{"C"};
constexpr std::string kNameW{"W"};
static_assert(kNameR.size() == 1 && kNameC.size() == 1 && kNameW.size() == 1,
              "the kind names must stay constant data");

#elif VELKOR_KIND_NAMES_FORM == 2
// libc++ cannot keep a std::string made during constant evaluation (it always
// allocates there), but its layout is part of its ABI, shared by the NDK's
// std::__ndk1: a one-character string in the short form, in the usual layout on a
// little-endian target, is a fixed pattern of bytes. The first byte holds the size
// shifted left by one (its low bit, clear, says "short"), the character and its NUL
// follow, and the rest of the object is zero. So each name is that pattern, laid
// down in read-only data under the name kind_names.h declares: no initialiser, no
// destructor, no relocation. The compiler sees only the declaration, a const
// std::string defined elsewhere. kind_names_form.h picks this form only where the
// checks below hold, and a test compares each name's bytes with a string built at run
// time.
#if !defined(_LIBCPP_VERSION) || defined(_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT) || \
    __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || !defined(__ELF__)
#error "the kind names as byte images need libc++'s usual string layout, little-endian, ELF"
#endif
static_assert(sizeof(void*) == __SIZEOF_POINTER__ && sizeof(std::string) == 3 * sizeof(void*) &&
                  alignof(std::string) == alignof(void*),
              "libc++'s string is three words");
#define VELKOR_STRINGIFY(x) #x
#define VELKOR_TEXT(x) VELKOR_STRINGIFY(x)
#define VELKOR_STRING_SIZE VELKOR_TEXT(3 * __SIZEOF_POINTER__)
// The symbol is the mangled name of velkor::internal::kName<kind>; a mismatch leaves
// the declaration undefined and fails the link.
// clang-format off
#define VELKOR_KIND_NAME_IMAGE(symbol, character)                  \
  ".globl " symbol "\n"                                            \
  ".hidden " symbol "\n"                                           \
  ".type " symbol ", %object\n"                                    \
  ".size " symbol ", " VELKOR_STRING_SIZE "\n"                     \
  ".balign " VELKOR_TEXT(__SIZEOF_POINTER__) "\n"                  \
  symbol ":\n"                                                     \
  ".byte 2, " character ", 0\n"                                    \
  ".zero " VELKOR_STRING_SIZE " - 3\n"
// clang-format on
// The characters in decimal: 82 'R', 67 'C', 87 'W'.
asm(".pushsection .rodata, \"a\"\n"                              //
    VELKOR_KIND_NAME_IMAGE("_ZN6velkor8internal6kNameRE", "82")  //
    VELKOR_KIND_NAME_IMAGE("_ZN6velkor8internal6kNameCE", "67")  //
    VELKOR_KIND_NAME_IMAGE("_ZN6velkor8internal6kNameWE", "87")  //
    ".popsection\n");
#undef VELKOR_KIND_NAME_IMAGE
#undef VELKOR_STRING_SIZE
#undef VELKOR_TEXT
#undef VELKOR_STRINGIFY

#else
// A runtime whose string layout the build does not know, or a compiler that cannot
// evaluate its constexpr string. Best available form: the names are built first
// among this library's initialisers (init_priority 101), which run before those of
// any module that depends on the library, and like all of the library's static data
// they are never destroyed (no_exit_destructors.cpp). The short strings allocate
// nothing. Read before that initialiser (from an executable's .preinit_array), they
// are not built yet.
#define VELKOR_KIND_NAME __attribute__((init_priority(101))) const std::string
VELKOR_KIND_NAME kNameR{"R"};
VELKOR_KIND_NAME kNameC{"C"};
VELKOR_KIND_NAME kNameW{"W"};
#undef VELKOR_KIND_NAME
#endif

}  // namespace internal

template <>
const std::string& getName<R>() {
  return internal::kNameR;
}
template <>
const std::string& getName<C>() {
  return internal::kNameC;
}
template <>
const std::string& getName<W>() {
  return internal::kNameW;
}

}  // namespace velkor
