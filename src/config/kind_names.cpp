// The kind names. Each is one std::string that must be usable at any moment while
// the library is mapped, including from other modules' static initialisers and
// destructors, so it may neither need a load-time constructor nor be destroyed at
// unload.

#include <string>

#include "velkor/velkor.h"

namespace velkor {
namespace {

// clang 14 cannot evaluate libstdc++'s constexpr std::string, and libc++ 14 has
// none, so the constant form is g++'s.
#if defined(__cpp_lib_constexpr_string) && __cpp_lib_constexpr_string >= 201907L && \
    !defined(__clang__)
// A constexpr string is constant-initialised and has constant destruction: the
// compiler proves that no code runs for it at load or unload, and the one-character
// names fit the short-string buffer, so nothing is allocated.
constexpr std::string kNameR{"R"};
constexpr std::string kNameC{"C"};
constexpr std::string kNameW{"W"};
#else
// Here constant initialisation of a std::string cannot be proved. Best available
// form: the names are built first among this library's initialisers
// (init_priority 101), which run before those of any module that depends on the
// library, and they are never destroyed (no_destroy). The short strings allocate
// nothing.
#define VELKOR_KIND_NAME [[clang::no_destroy]] __attribute__((init_priority(101))) const std::string
VELKOR_KIND_NAME kNameR{"R"};
VELKOR_KIND_NAME kNameC{"C"};
VELKOR_KIND_NAME kNameW{"W"};
#undef VELKOR_KIND_NAME
#endif

}  // namespace

template <>
const std::string& getName<R>() {
  return kNameR;
}
template <>
const std::string& getName<C>() {
  return kNameC;
}
template <>
const std::string& getName<W>() {
  return kNameW;
}

}  // namespace velkor
