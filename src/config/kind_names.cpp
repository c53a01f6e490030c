// The kind names. Each is one std::string that must be usable at any moment while
// the library is mapped, including from other modules' static initialisers and
// destructors: constant data where the toolchain allows, otherwise built before any
// of those initialisers run; never destroyed at unload.

#include "kind_names.h"

#include <string>

#include "velkor/velkor.h"

namespace velkor {
namespace internal {

#if VELKOR_CONSTANT_KIND_NAMES
// A constexpr string is constant-initialised and has constant destruction: the
// compiler proves that no code runs for it at load or unload, and the one-character
// names fit the short-string buffer, so nothing is allocated. The build checks that
// this object file has no initialiser.
constexpr std::string kNameR{"R"};
constexpr std::string kNameC{"C"};
constexpr std::string kNameW{"W"};
static_assert(kNameR.size() == 1 && kNameC.size() == 1 && kNameW.size() == 1,
              "the kind names must stay constant data");
#else
// This toolchain cannot make a std::string constant at namespace scope (libc++
// drops its short-string buffer during constant evaluation; clang cannot evaluate
// libstdc++'s). Best available form: the names are built first among this
// library's initialisers (init_priority 101), which run before those of any module
// that depends on the library, and they are never destroyed (no_destroy). The short
// strings allocate nothing.
#if defined(__clang__)
#define VELKOR_NO_DESTROY [[clang::no_destroy]]
#else
#define VELKOR_NO_DESTROY
#endif
#define VELKOR_KIND_NAME VELKOR_NO_DESTROY __attribute__((init_priority(101))) const std::string
VELKOR_KIND_NAME kNameR{"R"};
VELKOR_KIND_NAME kNameC{"C"};
VELKOR_KIND_NAME kNameW{"W"};
#undef VELKOR_KIND_NAME
#undef VELKOR_NO_DESTROY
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
