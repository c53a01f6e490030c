// SPDX-License-Identifier: Apache-2.0
// The checked build's checks (checks.h).

#include "checks.h"

#include <android/log.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkor::internal::checked {

constinit Stripe gStripes[kStripes] = {};
constinit std::atomic<const void*> gRegistering[kKinds] = {};

void fail(const char* format, ...) {
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "%s\n", message);
  __android_log_print(ANDROID_LOG_ERROR, "Velkor/Config", "%s", message);
  std::abort();
}

void failTwoThreads(const void* instance) {
  fail(
      "velkor: findProvider on instance %p entered by two threads at once: calls on one "
      "instance must be serialised by their callers",
      instance);
}

void failRegistrationRuns(const char* kindName) {
  fail(
      "velkor: findProvider of kind %s started while an addProvider of that kind runs on "
      "another thread: registrations of a kind must not overlap its lookups",
      kindName);
}

void lockContended(Stripe& stripe, const void* self) {
  for (;;) {
    const void* free = nullptr;
    if (stripe.owner.compare_exchange_weak(free, self, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
      return;
    }
    sched_yield();
  }
}

RegistrationScope::RegistrationScope(const void* factory, int kind, const char* kindName)
    : mKind(kind) {
  const void* self = thisThread();
  const void* registering = nullptr;
  if (!gRegistering[kind].compare_exchange_strong(registering, self)) {
    if (registering == self) {
      // Only a signal handler (or an allocator) can register while this thread's own
      // registration of the kind runs, and it changes the list under that one.
      fail(
          "velkor: addProvider for kind %s entered again on the thread that is registering "
          "for it (from a signal handler or an allocator): registrations of a kind must be "
          "serialised by their callers",
          kindName);
    }
    fail(
        "velkor: addProvider for kind %s entered by two threads at once: registrations of a "
        "kind must be serialised by their callers",
        kindName);
  }
  for (Stripe& stripe : gStripes) {
    const void* free = nullptr;
    if (!stripe.owner.compare_exchange_strong(free, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
      if (free == self) continue;  // this thread is inside a lookup's check: unchecked
      lockContended(stripe, self);
    }
    bool overlaps = false;
    for (int i = 0; i < kSlots && !overlaps; ++i) {
      const std::uintptr_t in = stripe.instance[i].load(std::memory_order_acquire);
      overlaps = (in & kTagBits) == static_cast<std::uintptr_t>(kind) + 1 &&
                 stripe.thread[i].load(std::memory_order_relaxed) != self;
    }
    stripe.owner.store(nullptr, std::memory_order_release);
    if (overlaps) {
      fail(
          "velkor: addProvider for kind %s while a findProvider of that kind runs on another "
          "thread: registrations of a kind must not overlap its lookups",
          kindName);
    }
  }
  warnIfUnloadable(factory, kind, kindName);
}

RegistrationScope::~RegistrationScope() {
  gRegistering[mKind].store(nullptr, std::memory_order_release);
}

namespace {

// --- A registering module that can be unloaded
//
// Found without the loader (whose lock a module's initialiser, which registers,
// runs under), without a lock and without allocating: the mapping that holds the
// factory, from /proc/self/maps, then the ELF headers of its file's first mapping,
// in memory. The main program (it has an interpreter) and a module linked with
// -z nodelete stay; anything else warns, once per module and kind.

// Where a module begins and what it is called, or an empty name where the
// address lies in no mapped file.
struct Module {
  std::uintptr_t base = 0;
  std::uintptr_t firstEnd = 0;  // end of the mapping at base
  char path[512] = "";
};

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool parseMapping(const char* line, std::uintptr_t& start, std::uintptr_t& end,
                  std::uintptr_t& offset, const char*& path) {
  char* next = nullptr;
  start = std::strtoull(line, &next, 16);
  if (*next != '-') return false;
  end = std::strtoull(next + 1, &next, 16);
  next = std::strchr(next, ' ');  // perms
  if (next == nullptr) return false;
  next = std::strchr(next + 1, ' ');
  if (next == nullptr) return false;
  offset = std::strtoull(next + 1, &next, 16);
  next = std::strchr(next + 1, ' ');  // dev
  if (next == nullptr) return false;
  next = std::strchr(next + 1, ' ');  // inode, then blanks
  if (next == nullptr) return false;
  while (*next == ' ') ++next;
  path = next;
  return true;
}

Module moduleOf(std::uintptr_t address) {
  Module found;
  Module candidate;  // the latest file mapping that starts a file
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return found;
  char buffer[4096];
  char line[sizeof candidate.path + 128];
  size_t length = 0;
  bool done = false;
  for (ssize_t got; !done && (got = read(maps, buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < got && !done; ++i) {
      if (buffer[i] != '\n') {
        if (length + 1 < sizeof line) line[length++] = buffer[i];
        continue;
      }
      line[length] = '\0';
      length = 0;
      std::uintptr_t start, end, offset;
      const char* path;
      if (!parseMapping(line, start, end, offset, path) || *path != '/') continue;
      if (offset == 0) {
        candidate.base = start;
        candidate.firstEnd = end;
        std::snprintf(candidate.path, sizeof candidate.path, "%s", path);
      }
      if (address >= start && address < end) {
        if (std::strcmp(path, candidate.path) == 0) found = candidate;
        done = true;
      }
    }
  }
  close(maps);
  return found;
}

// The object at an address that /proc/self/maps gave as a number.
template <typename T>
const T* at(std::uintptr_t address) {
  return reinterpret_cast<const T*>(address);  // NOLINT(performance-no-int-to-ptr)
}

// Whether the module stays mapped for the life of the process, read from its ELF
// headers: the main program, or a module marked DF_1_NODELETE. Unknown counts as
// staying.
bool staysMapped(const Module& module) {
  const auto* header = at<ElfW(Ehdr)>(module.base);
  if (module.firstEnd - module.base < sizeof *header ||
      std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
    return true;
  }
  if (header->e_phoff + header->e_phnum * sizeof(ElfW(Phdr)) > module.firstEnd - module.base) {
    return true;
  }
  const auto* headers = at<ElfW(Phdr)>(module.base + header->e_phoff);
  std::uintptr_t bias = module.base;
  const ElfW(Phdr)* dynamic = nullptr;
  bool firstLoad = true;
  for (int i = 0; i < header->e_phnum; ++i) {
    if (headers[i].p_type == PT_INTERP) return true;  // the main program
    if (headers[i].p_type == PT_LOAD && firstLoad) {
      bias = module.base - (headers[i].p_vaddr & ~(headers[i].p_align - 1));
      firstLoad = false;
    }
    if (headers[i].p_type == PT_DYNAMIC) dynamic = &headers[i];
  }
  if (dynamic == nullptr) return true;
  for (const auto* entry = at<ElfW(Dyn)>(bias + dynamic->p_vaddr); entry->d_tag != DT_NULL;
       ++entry) {
    if (entry->d_tag == DT_FLAGS_1) return (entry->d_un.d_val & DF_1_NODELETE) != 0;
  }
  return false;
}

// The modules already warned about, with the kinds as bits beside the page-aligned
// base. Once full, further modules are not warned about.
constexpr int kWarnedModules = 64;
constinit std::atomic<std::uintptr_t> gWarned[kWarnedModules] = {};

// Whether this is the first warning for the module and kind.
bool firstWarning(std::uintptr_t base, int kind) {
  const std::uintptr_t entry = base | (std::uintptr_t{1} << kind);
  for (std::atomic<std::uintptr_t>& warned : gWarned) {
    std::uintptr_t seen = warned.load(std::memory_order_relaxed);
    for (;;) {
      if (seen == 0) {
        if (warned.compare_exchange_weak(seen, entry)) return true;
        continue;
      }
      if ((seen & ~std::uintptr_t{0xfff}) != base) break;
      if ((seen & entry) == entry) return false;
      if (warned.compare_exchange_weak(seen, seen | entry)) return true;
    }
  }
  return false;
}

}  // namespace

void warnIfUnloadable(const void* factory, int kind, const char* kindName) {
  if (factory == nullptr) return;
  const Module module = moduleOf(reinterpret_cast<std::uintptr_t>(factory));
  if (module.path[0] == '\0' || staysMapped(module) || !firstWarning(module.base, kind)) return;
  __android_log_print(ANDROID_LOG_WARN, "Velkor/Config",
                      "[%s] %s: factory %p lies in %s, which can be unloaded: a later lookup or "
                      "the release of a provider it made would run unmapped code; keep it "
                      "loaded (velkor_add_provider_module in CMake, or link it with "
                      "-Wl,-z,nodelete)",
                      "addProvider", kindName, factory, module.path);
}

namespace {

// A forked child has only the thread that forked: what the parent's other threads
// had under way (a lookup, a registration, a stripe's lock) never ends there.
void forgetOtherThreads() {
  const void* self = thisThread();
  for (std::atomic<const void*>& registering : gRegistering) {
    if (registering.load(std::memory_order_relaxed) != self) registering.store(nullptr);
  }
  for (Stripe& stripe : gStripes) {
    if (stripe.owner.load(std::memory_order_relaxed) != self) stripe.owner.store(nullptr);
    for (int i = 0; i < kSlots; ++i) {
      if (stripe.thread[i].load(std::memory_order_relaxed) != self) stripe.instance[i].store(0);
    }
  }
}

[[gnu::constructor]] void forgetOtherThreadsInForkedChildren() {
  pthread_atfork(nullptr, nullptr, &forgetOtherThreads);
}

}  // namespace

}  // namespace velkor::internal::checked
