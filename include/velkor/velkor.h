// SPDX-License-Identifier: Apache-2.0
// velkor: shared configuration providers for the modules of one process.
//
// Every module that loads libvelkor.so sees, per configuration kind (R, C, W):
//   - one registry of provider factories, filled by the modules that serve the kind;
//   - one instance table: per integer key, one reference-counted Configuration that
//     caches the providers its kind's factories made for it.
// Every step is reported on the platform log under the tag "Velkor/Config".
// A free function, path_get_absolute, resolves a relative path against a base as text.
//
// Example: a module that serves kind R, and a client that uses it.
//
//   #include <velkor/velkor.h>
//
//   // The provider interface of each kind is defined by the modules that use it,
//   // identically, as one generic definition. Deriving from a template of their
//   // own, specialised per kind, gives each kind an interface of its own.
//   template <typename Kind>
//   class Interface;
//   template <>
//   class Interface<velkor::R> {
//    public:
//     virtual ~Interface() = default;
//     virtual std::string value() const = 0;
//   };
//   template <typename T>
//   class velkor::Configuration<T>::IProvider : public Interface<T> {};
//
//   // Serving module: register a factory once, from a static initialiser.
//   std::shared_ptr<velkor::Configuration<velkor::R>::IProvider> makeAlpha(
//       const std::string& name);
//   const bool registered =
//       (velkor::ConfigRegistry<velkor::R>::addProvider(&makeAlpha, /*mask=*/0x1), true);
//
//   // Client: take instance 7, ask it for the provider "alpha" serving id 3.
//   std::string client() {
//     auto config = velkor::Configuration<velkor::R>::getInstance(7);
//     auto alpha = config->findProvider(3, "alpha");  // factory runs once, then cached
//     return alpha ? alpha->value() : "";
//   }
//
// Do not specialise IProvider itself per kind (template <> class
// Configuration<velkor::C>::IProvider {...}): g++ accepts it, but clang, the NDK's
// compiler, rejects a specialisation of a member of an already declared
// instantiation.
//
// Provider modules: the registry keeps each factory's address for the life of the
// process, so a module that registers must never be unloaded. If it were, a later
// lookup would call its factory, and the release of a provider it made would run
// its destructor, in unmapped code. The library does not hold such a module itself
// (addProvider never calls into the dynamic loader, which would risk a deadlock
// against module initialisers); the module's build does: velkor_add_provider_module
// (CMake) links it with -z nodelete, velkor_keep_loaded marks a library of your own
// (an app's), other build systems pass -Wl,-z,nodelete, and on Android
// System.loadLibrary never unloads. Link provider libraries with
// velkor_link_providers: a static one whole, a shared one even under
// -Wl,--as-needed (the NDK's default), or the linker drops their registrations.
//
// Modules: every module of the process must use this library's one copy of each
// static (registry, table, mutex). The header therefore declares the instantiations
// extern and defines no static data; they live in libvelkor.so only. On Android all
// modules must share one C++ runtime (ANDROID_STL=c++_shared), since std::string and
// std::shared_ptr cross module boundaries.
//
// Lifetime: the library's static data (each kind's registry, instance table and
// mutex, and the kind names) is never destroyed, neither at exit nor at unload; no
// code of the library runs then. So an instance may be released, and getInstance
// or findProvider called, on any thread from the moment the library's initialisers
// have run (before any other module's initialiser that needs the library) until the
// process ends, its exit included, and each behaves as at any other time. Earlier,
// from an executable's .preinit_array, only addProvider and getName work: the
// instance tables are set up by the library's initialiser. A forked child exits
// without taking any of the library's locks; a child of a multi-threaded parent may
// only exit or exec (POSIX allows it nothing else until exec), and using the library
// there is outside this promise: it can hang on a lock a thread of the parent held.
// What the registries and tables hold stays reachable until the process ends (no
// leak at exit); only a dlclose that unloads libvelkor.so itself loses it (on
// Android the library is never unloaded).
//
// Signal handlers: a handler runs on the thread it interrupts, inside whatever that
// thread was doing. It may call findProvider or addProvider only where the
// interrupted code could have called them itself: not inside an addProvider of the
// kind, nor inside a findProvider of the same instance, nor, to register, inside a
// findProvider of the kind.
//
// Checked build: a library built with -DVELKOR_CHECKED=ON (the default where velkor
// is built inside a Debug build of a parent project) has this same interface and
// layout, and stops the process with abort(), naming the rule (on stderr, as a FATAL
// log line and, on Android, as the crash report's abort message), when a caller breaks
// one it can see: two threads inside findProvider on one instance, a registration
// while a lookup of its kind reads the registry on another thread (or while another
// registration runs), and, on one thread (a signal handler), a lookup or a
// registration inside a registration of its kind or a registration inside a
// lookup's read of the registry. A lookup nested in a lookup of the same instance it
// cannot tell from one that the instance's factory makes, and lets it run. It never
// stops a correct program and never makes one hang: a forked child starts with
// nothing under way, and it uses no thread-local storage and no loader function. Its
// WARN lines name a registration from a module that can be unloaded, and a lookup that
// finds its kind's registry empty (once per kind).
// Where a check cannot be made (a signal that arrives inside its own thread's check,
// more lookups at once than its tables hold), the program runs on unchecked.
//
// Out of memory: a call that cannot allocate throws std::bad_alloc to its caller, with
// no lock left held and nothing leaked; what remains is said at each call below. The
// lookups of a cached name, getInstance of a live key and the release of an instance
// allocate nothing. The log function is the platform's, a C function: one that
// throws (a test's replacement, say) is outside this contract.

#ifndef VELKOR_VELKOR_H_
#define VELKOR_VELKOR_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "velkor/runtime.h"  // after a standard header: refuses the other C++ runtime
#include "velkor/version.h"  // VELKOR_VERSION_MAJOR, _MINOR, _PATCH, _STRING

#define VELKOR_EXPORT __attribute__((visibility("default")))

namespace velkor {

// Configuration kinds. Empty tags, used only as template arguments. They need default
// visibility, or a build with hidden visibility hides every member of the
// instantiations over them.
struct VELKOR_EXPORT R {};
struct VELKOR_EXPORT C {};
struct VELKOR_EXPORT W {};

// The kind's one-character name ("R", "C", "W"). Every call returns the same
// immutable object, which is never destroyed, so it may be used at any time while
// the library is loaded, from other modules' static initialisers and destructors
// included, and before any initialiser has run. It is constant data, needing no
// construction at load time: a constexpr string with g++ and libstdc++, the bytes
// of a short string in libc++'s layout with libc++ (the NDK's included). Only a
// runtime whose layout the build does not know gets a name built by the library's
// first initialiser (configuring says so). No allocation, no lock. Defined for R, C
// and W only.
template <typename T>
const std::string& getName();
template <>
VELKOR_EXPORT const std::string& getName<R>();
template <>
VELKOR_EXPORT const std::string& getName<C>();
template <>
VELKOR_EXPORT const std::string& getName<W>();

// A configuration instance of kind T: one per key, shared by reference count.
//
// Thread safety: getInstance and the destructor may run on any thread; each kind's
// mInstancesMutex serialises them. findProvider takes no lock: calls on one instance
// must be serialised by the callers, and its read of the registry must not overlap a
// registration of the kind (ConfigRegistry<T>::addProvider) on another thread, nor
// be interrupted by one (see "Signal handlers" at the top). A
// lookup is done with the registry once it has selected an entry, before it calls
// the entry's factory, so a factory may register, or have another thread register.
// No instance may be released by a thread that holds its kind's mInstancesMutex.
template <typename T>
class VELKOR_EXPORT Configuration {
 public:
  // The provider interface of kind T. The library only stores and hands out
  // shared pointers to it and never calls it; the modules that use the kind define
  // it (see the example above).
  class IProvider;
  // Provider name to provider; the provider may be empty (the factory's result).
  using ProviderGroup = std::unordered_map<std::string, std::shared_ptr<IProvider>>;
  // Makes the provider for a name; may return an empty pointer.
  using ProviderFactory = std::shared_ptr<IProvider> (*)(const std::string&);

  // The live instance of kind T for uniqueKey, created (and its creation logged at
  // INFO) when there is none. Any int is a key. Never empty. Logs its entry at DEBUG
  // before locking; holds mInstancesMutex until it returns, so the constructor runs
  // under it. When the table's entry or the instance cannot be allocated,
  // std::bad_alloc reaches the caller and the table is as it was.
  static std::shared_ptr<Configuration> getInstance(int uniqueKey);

  // Logs the construction at INFO. getInstance is the way to make an instance; an
  // instance made otherwise is not stored in the table, and its destruction leaves
  // a live instance's entry for the same key alone. Explicit, so that no int turns
  // into a stray instance.
  explicit Configuration(int hash);

  // An instance owns its cache and stands for its key in the table: copying or
  // assigning one would wipe or duplicate a cache and rewrite mHash.
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // Releases every cached provider (no lock held), logs the destruction at INFO,
  // then under mInstancesMutex removes the key's entry, unless it yields another
  // live instance, and logs the removal at INFO.
  virtual ~Configuration();

  // The provider serving `name` for `id`. Selects the first registry entry of kind
  // T whose mask is 0 or shares a bit with id (anew on every call); the first
  // request for a name in that entry's mask group calls the entry's factory with
  // `name` and caches its result, even an empty one; later requests return the
  // cached pointer. No entry matching: empty pointer, ERROR line, cache unchanged.
  // `name` is handed to the factory as is (the caller's object, not a copy). An
  // entry registered without a factory yields an empty provider, cached like any
  // other result; no call is made through the null pointer.
  // The factory runs on the caller's thread, with no lock held. An exception it
  // throws reaches the caller: nothing is cached for the name (a later call tries
  // the factory again), no create-config line is written, and a group the call
  // created stays. Three log lines per call (two when nothing matches). A cached
  // request makes no allocation. When an allocation fails (the group, the name's cache
  // entry or its copy of the name), std::bad_alloc reaches the caller, as an exception
  // of the factory does: nothing is cached for the name (a provider the factory made
  // for it is released), and a group the call created stays.
  std::shared_ptr<IProvider> findProvider(unsigned long long id, const std::string& name);

  // Provider cache: the selected entry's mask to its group. Only findProvider fills
  // it; the destructor empties it.
  std::unordered_map<unsigned long long, ProviderGroup> mGroups;
  // The key the instance was made for.
  int mHash;

  // The kind's instance table: weak references only, so it never keeps an instance
  // alive. Guarded by mInstancesMutex.
  static std::map<int, std::weak_ptr<Configuration>> mInstances;
  static std::mutex mInstancesMutex;
};

// The process-wide registry of provider factories of kind T. All members static.
//
// Thread safety: no lock is taken. Registrations of a kind must not overlap each
// other, nor a findProvider's read of the kind's list (which ends once the lookup has
// selected an entry, before it calls the factory), nor any use of the list
// ofProvider gives.
template <typename T>
class VELKOR_EXPORT ConfigRegistry {
 public:
  using ProviderFactory = typename Configuration<T>::ProviderFactory;

  // One registry entry, a plain value. mask 0 matches every id; any other mask
  // matches the ids that share at least one set bit with it. Arguments unchecked.
  struct ConstructProviderEntry {
    ConstructProviderEntry(ProviderFactory factory);  // mask 0
    ConstructProviderEntry(ProviderFactory factory, unsigned long long mask);

    ProviderFactory factory;
    unsigned long long mask;
  };

  // Append an entry at the end of the kind's registry. Duplicates are kept. No log
  // line, no failure result, no lock, and no call into the dynamic loader, so it
  // may be called from a module's static initialiser and under the caller's own
  // locks alike. When the registry cannot grow, std::bad_alloc reaches the caller and
  // the registry is unchanged; from a static initialiser, that ends the process, as
  // any exception thrown there does.
  // Entries are never removed, so the module holding the factory must never be
  // unloaded (see "Provider modules" at the top: -z nodelete).
  static void addProvider(ProviderFactory factory);
  static void addProvider(ProviderFactory factory, unsigned long long mask);

  // The live registry itself (the list lookups scan), in registration order.
  static std::vector<ConstructProviderEntry>& ofProvider();

  static std::vector<ConstructProviderEntry> sProviderRegistry;
};

// Resolves `path` against `base`, purely as text, and writes the result with its
// terminating NUL to `out`. Returns the length written, or -3 when a ".." component
// finds nothing left to remove (then `out` is untouched).
// It is no containment check: the result may lie outside `base` ("/data/app" with
// "../x" gives "/data/x") and, from an absolute base, may be relative or empty
// ("/a" with "../.." gives ""). No file system is consulted and no link followed.
//   - `path` beginning with '/' is copied unchanged; `base` is then not read.
//   - Otherwise the components of `path` are applied to those of `base`: "." is
//     skipped, ".." removes the last component (even the root "/"), anything else,
//     empty components included, is appended. `base` is taken literally, never
//     normalised, except that one empty last component of it is dropped first. One
//     trailing '/' makes no component, a second makes an empty one: "/data",
//     "/data/" and "/data//" all give "/data/x" for "x", "/data///" gives "/data//x".
// `out` needs strlen(base) + strlen(path) + 2 bytes (strlen(path) + 1 for an
// absolute path); no size is checked. Keeps no state, takes no lock, logs nothing.
// It allocates its working lists before it writes anything: when that fails,
// std::bad_alloc goes through this C-like interface to the caller, with `out`
// untouched, so a caller that cannot take an exception (a callback that must not
// throw, code called from C) must catch it.
VELKOR_EXPORT int path_get_absolute(char* out, const char* path, const char* base);

// The library's static data, one set per kind, defined once in libvelkor.so as
// explicit specialisations (strong definitions, never destroyed; see Lifetime
// above). Declared ahead of the instantiations below, as clang requires.
template <>
std::vector<ConfigRegistry<R>::ConstructProviderEntry> ConfigRegistry<R>::sProviderRegistry;
template <>
std::vector<ConfigRegistry<C>::ConstructProviderEntry> ConfigRegistry<C>::sProviderRegistry;
template <>
std::vector<ConfigRegistry<W>::ConstructProviderEntry> ConfigRegistry<W>::sProviderRegistry;
template <>
std::mutex Configuration<R>::mInstancesMutex;
template <>
std::mutex Configuration<C>::mInstancesMutex;
template <>
std::mutex Configuration<W>::mInstancesMutex;
template <>
std::map<int, std::weak_ptr<Configuration<R>>> Configuration<R>::mInstances;
template <>
std::map<int, std::weak_ptr<Configuration<C>>> Configuration<C>::mInstances;
template <>
std::map<int, std::weak_ptr<Configuration<W>>> Configuration<W>::mInstances;

// Defined once, in libvelkor.so: see the comment at the top.
extern template class Configuration<R>;
extern template class Configuration<C>;
extern template class Configuration<W>;
extern template class ConfigRegistry<R>;
extern template class ConfigRegistry<C>;
extern template class ConfigRegistry<W>;

}  // namespace velkor

#endif  // VELKOR_VELKOR_H_
