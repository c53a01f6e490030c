// SPDX-License-Identifier: Apache-2.0
// The checked build's module reader (module_reader.h).

#include "module_reader.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks.h"

namespace velkor::internal::checked {
namespace {

// --- State, used under the reader's hold only (so static buffers serve every call).

constinit std::atomic<const void*> gHolder{nullptr};
constinit std::atomic<int> gMapsReads{0};

// A module examined: where it lies, what its first mapping is (the ELF header at its
// start, whose path and range tell that the module is still the one examined), and
// the verdict. `base` 0: a free entry.
constexpr int kModules = 64;
constexpr int kNameSize = PATH_MAX + 96;
struct Module {
  std::uintptr_t base;
  std::uintptr_t firstEnd;  // end of the mapping at base
  std::uintptr_t end;       // end of its last segment
  std::uintptr_t offset;    // of the mapping at base in its file
  bool stays;
  // Whether stillThere() can tell: /proc/self/map_files shows this process's own
  // mappings (not under an emulator whose addresses are not the kernel's).
  bool checkable;
  unsigned named;  // the kinds it was named for, as bits
  char path[PATH_MAX];
  char name[kNameSize];
};
constinit Module gModules[kModules] = {};
constinit int gNextEvicted = 0;

// The names of the main program's dependency closure, read once.
constexpr int kClosureNames = 256;
constexpr int kSonameSize = 128;
constinit char gClosure[kClosureNames][kSonameSize] = {};
constinit bool gClosureExpanded[kClosureNames] = {};
constinit int gClosureCount = 0;
constinit bool gClosureRead = false;

// --- Memory of other modules, copied through a pipe: the kernel reports a mapping
// that is not readable (PROT_NONE, a guard page, gone, past its file's end) as
// EFAULT where a plain read would be a signal.
class Memory {
 public:
  Memory() {
    if (pipe2(mPipe, O_CLOEXEC) != 0) mPipe[0] = mPipe[1] = -1;
  }
  ~Memory() {
    if (mPipe[0] < 0) return;
    close(mPipe[0]);
    close(mPipe[1]);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Copies `size` bytes (at most a pipe's buffer) from `address`. Straight to the
  // kernel: a sanitizer's interceptor of write() would check the bytes as if they
  // were this program's own.
  bool copy(std::uintptr_t address, void* out, size_t size) {
    if (mPipe[0] < 0) return false;
    const auto written = static_cast<ssize_t>(syscall(SYS_write, mPipe[1], address, size));
    if (written <= 0) return false;
    const bool whole = static_cast<size_t>(written) == size;
    char* to = static_cast<char*>(out);
    for (size_t got = 0; got < static_cast<size_t>(written);) {
      const auto n = static_cast<ssize_t>(
          syscall(SYS_read, mPipe[0], to + got, static_cast<size_t>(written) - got));
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return whole;
  }

  // Copies the NUL-terminated string at `address`, cut to fit `out`.
  bool copyString(std::uintptr_t address, char* out, size_t size) {
    size_t length = 0;
    while (length + 1 < size) {
      // Up to the end of the page: the next one may not be mapped.
      const size_t page = getauxval(AT_PAGESZ);
      size_t chunk = page - (address + length) % page;
      if (chunk > size - 1 - length) chunk = size - 1 - length;
      if (!copy(address + length, out + length, chunk)) return false;
      const void* nul = std::memchr(out + length, '\0', chunk);
      if (nul != nullptr) return true;
      length += chunk;
    }
    out[length] = '\0';
    return true;
  }

 private:
  int mPipe[2];
};

// --- /proc/self/maps, one line at a time.

struct Mapping {
  std::uintptr_t start;
  std::uintptr_t end;
  std::uintptr_t offset;
  bool readable;
  const char* path;  // "" for anonymous memory
};

// "start-end perms offset dev inode   path".
bool parseMapping(char* line, Mapping& mapping) {
  char* next = nullptr;
  mapping.start = std::strtoull(line, &next, 16);
  if (*next != '-') return false;
  mapping.end = std::strtoull(next + 1, &next, 16);
  if (*next != ' ') return false;
  mapping.readable = next[1] == 'r';
  next = std::strchr(next + 1, ' ');
  if (next == nullptr) return false;
  mapping.offset = std::strtoull(next + 1, &next, 16);
  next = std::strchr(next + 1, ' ');  // dev
  if (next == nullptr) return false;
  next = std::strchr(next + 1, ' ');  // inode, then blanks
  mapping.path = next == nullptr ? "" : next + std::strspn(next, " ");
  return true;
}

char gLine[PATH_MAX + 256];
char gReadBuffer[4096];

// Calls visit(mapping) for each mapping in address order until it returns false. A
// line too long for the buffer keeps its start: the path is cut.
template <typename Visit>
void forEachMapping(Visit&& visit) {
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  gMapsReads.fetch_add(1, std::memory_order_relaxed);
  size_t length = 0;
  bool more = true;
  for (ssize_t got; more && (got = read(maps, gReadBuffer, sizeof gReadBuffer)) > 0;) {
    for (ssize_t i = 0; i < got && more; ++i) {
      if (gReadBuffer[i] != '\n') {
        if (length + 1 < sizeof gLine) gLine[length++] = gReadBuffer[i];
        continue;
      }
      gLine[length] = '\0';
      length = 0;
      Mapping mapping;
      if (parseMapping(gLine, mapping)) more = visit(static_cast<const Mapping&>(mapping));
    }
  }
  close(maps);
}

// --- A module's ELF headers.

// What the headers of the module whose ELF header starts at `base` say.
struct Headers {
  std::uintptr_t bias = 0;     // what the loader added to the addresses it was linked at
  std::uintptr_t dynamic = 0;  // the dynamic section
  std::uintptr_t end = 0;      // of its last segment
  bool mainProgram = false;
  bool nodelete = false;
  std::uintptr_t strtab = 0;
  std::uintptr_t soname = 0;  // 0: none, or its empty first string
};

constexpr int kMaxHeaders = 64;
ElfW(Phdr) gHeaders[kMaxHeaders];
// Small, so that every module's dynamic section takes several reads.
constexpr int kDynamicChunk = 8;
ElfW(Dyn) gDynamic[kDynamicChunk];

// Whether `at` begins an ELF header of this process's class.
bool isElfHeader(Memory& memory, std::uintptr_t at, ElfW(Ehdr) & header) {
  return memory.copy(at, &header, sizeof header) &&
         std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
         header.e_phentsize == sizeof(ElfW(Phdr));
}

// Calls visit(entry) for each entry of the dynamic section at `address` until
// DT_NULL, a failed read or visit's false.
template <typename Visit>
void forEachDynamic(Memory& memory, std::uintptr_t address, Visit&& visit) {
  for (int read = 0; read < 512; read += kDynamicChunk) {
    if (!memory.copy(address + read * sizeof(ElfW(Dyn)), gDynamic, sizeof gDynamic)) return;
    for (const ElfW(Dyn) & entry : gDynamic) {
      if (entry.d_tag == DT_NULL || !visit(entry)) return;
    }
  }
}

// A dynamic section's address: relative to the module's bias where the loader left
// it as linked (bionic), absolute where it relocated it in place (glibc).
std::uintptr_t dynamicAddress(std::uintptr_t value, std::uintptr_t bias, std::uintptr_t base) {
  return value >= base ? value : bias + value;
}

bool readHeaders(Memory& memory, std::uintptr_t base, Headers& out) {
  ElfW(Ehdr) header;
  if (!isElfHeader(memory, base, header) || header.e_phnum > kMaxHeaders ||
      !memory.copy(base + header.e_phoff, gHeaders, header.e_phnum * sizeof(ElfW(Phdr)))) {
    return false;
  }
  const std::uintptr_t page = getauxval(AT_PAGESZ);
  std::uintptr_t dynamic = 0;
  bool firstLoad = true;
  for (int i = 0; i < header.e_phnum; ++i) {
    const ElfW(Phdr)& segment = gHeaders[i];
    if (segment.p_type == PT_INTERP) out.mainProgram = true;
    if (segment.p_type == PT_DYNAMIC) dynamic = segment.p_vaddr;
    if (segment.p_type != PT_LOAD) continue;
    // The loader maps the first segment, which holds the ELF header, at base.
    if (firstLoad) out.bias = base - (segment.p_vaddr & ~(page - 1));
    firstLoad = false;
    out.end = std::max(out.end, out.bias + segment.p_vaddr + segment.p_memsz);
  }
  if (firstLoad || dynamic == 0) return false;
  out.dynamic = out.bias + dynamic;
  // The string table's first string is empty, so a module without DT_SONAME gets
  // the empty name there.
  std::uintptr_t sonameOffset = 0;
  forEachDynamic(memory, out.dynamic, [&](const ElfW(Dyn) & entry) {
    if (entry.d_tag == DT_FLAGS_1) out.nodelete = (entry.d_un.d_val & DF_1_NODELETE) != 0;
    if (entry.d_tag == DT_STRTAB) out.strtab = dynamicAddress(entry.d_un.d_ptr, out.bias, base);
    if (entry.d_tag == DT_SONAME) sonameOffset = entry.d_un.d_val;
    return true;
  });
  if (out.strtab != 0) out.soname = out.strtab + sonameOffset;
  return true;
}

// --- The main program's dependency closure, by DT_SONAME.

int closureIndex(const char* soname) {
  for (int i = 0; i < gClosureCount; ++i) {
    if (std::strcmp(gClosure[i], soname) == 0) return i;
  }
  return -1;
}

// Adds the DT_NEEDED names of the dynamic section at `dynamic`, whose strings lie
// at `strtab`, to the closure. Whether any was new.
bool addNeeded(Memory& memory, std::uintptr_t dynamic, std::uintptr_t strtab) {
  bool added = false;
  forEachDynamic(memory, dynamic, [&](const ElfW(Dyn) & entry) {
    if (entry.d_tag != DT_NEEDED || gClosureCount == kClosureNames) return true;
    char* name = gClosure[gClosureCount];
    if (memory.copyString(strtab + entry.d_un.d_val, name, kSonameSize) && closureIndex(name) < 0) {
      ++gClosureCount;
      added = true;
    }
    return true;
  });
  return added;
}

// The main program's program headers, from the auxiliary vector (no loader call):
// its own DT_NEEDED names, then, for each mapped module that the closure names, its
// DT_NEEDED names, until nothing is added.
void readClosure(Memory& memory) {
  gClosureRead = true;
  const auto phdr = static_cast<std::uintptr_t>(getauxval(AT_PHDR));
  const auto phnum = static_cast<int>(getauxval(AT_PHNUM));
  if (phdr == 0 || phnum > kMaxHeaders ||
      !memory.copy(phdr, gHeaders, static_cast<size_t>(phnum) * sizeof(ElfW(Phdr)))) {
    return;
  }
  std::uintptr_t bias = 0;
  std::uintptr_t dynamic = 0;
  for (int i = 0; i < phnum; ++i) {
    if (gHeaders[i].p_type == PT_PHDR) bias = phdr - gHeaders[i].p_vaddr;
    if (gHeaders[i].p_type == PT_DYNAMIC) dynamic = gHeaders[i].p_vaddr;
  }
  if (dynamic == 0) return;
  std::uintptr_t strtab = 0;
  forEachDynamic(memory, bias + dynamic, [&](const ElfW(Dyn) & entry) {
    if (entry.d_tag == DT_STRTAB) strtab = dynamicAddress(entry.d_un.d_ptr, bias, bias);
    return true;
  });
  if (strtab == 0) return;
  addNeeded(memory, bias + dynamic, strtab);
  for (bool added = true; added;) {
    added = false;
    forEachMapping([&](const Mapping& mapping) {
      Headers headers;
      char soname[kSonameSize];
      if (!mapping.readable || mapping.path[0] != '/' ||
          !readHeaders(memory, mapping.start, headers) || headers.soname == 0 ||
          !memory.copyString(headers.soname, soname, sizeof soname)) {
        return true;
      }
      const int index = closureIndex(soname);
      if (index >= 0 && !gClosureExpanded[index]) {
        gClosureExpanded[index] = true;
        if (addNeeded(memory, headers.dynamic, headers.strtab)) added = true;
      }
      return true;
    });
  }
}

// --- Examining the module at an address.

// The module that holds `address`, from /proc/self/maps: the latest readable mapping
// before it whose first bytes are an ELF header, of the same file, whose segments
// reach the address. Fills `module` (all but the verdict); false where there is none.
bool findModule(Memory& memory, std::uintptr_t address, Module& module, Headers& headers) {
  bool found = false;
  bool candidate = false;
  forEachMapping([&](const Mapping& mapping) {
    if (mapping.start > address) return false;
    if (mapping.path[0] == '/' && mapping.readable &&
        !(candidate && mapping.start < module.end && std::strcmp(mapping.path, module.path) == 0)) {
      Headers read;
      if (readHeaders(memory, mapping.start, read)) {
        candidate = true;
        headers = read;
        module.base = mapping.start;
        module.firstEnd = mapping.end;
        module.end = read.end;
        module.offset = mapping.offset;
        std::snprintf(module.path, sizeof module.path, "%s", mapping.path);
      }
    }
    if (address >= mapping.end) return true;
    found = candidate && address < module.end && std::strcmp(mapping.path, module.path) == 0;
    return false;
  });
  return found;
}

// Names the module: its DT_SONAME and its file (with the offset where it is mapped
// out of a container), or its file alone.
void nameModule(Module& module, const char* soname) {
  const auto offset = static_cast<unsigned long long>(module.offset);
  char where[sizeof module.path + 40];
  if (offset != 0) {
    std::snprintf(where, sizeof where, "%s at offset 0x%llx", module.path, offset);
  } else {
    std::snprintf(where, sizeof where, "%s", module.path);
  }
  if (soname[0] != '\0') {
    std::snprintf(module.name, sizeof module.name, "%s (%s)", soname, where);
  } else {
    std::snprintf(module.name, sizeof module.name, "%s", where);
  }
}

// Whether the module examined as `module` is still mapped where it was: its first
// mapping has the same range and the same file (one readlink, no maps read).
bool stillThere(const Module& module) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/map_files/%llx-%llx",
                static_cast<unsigned long long>(module.base),
                static_cast<unsigned long long>(module.firstEnd));
  char target[PATH_MAX];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = '\0';
  return std::strcmp(target, module.path) == 0;
}

// The entry for a module found at [base, end): the modules examined there before are
// gone, so their entries are freed; then a free one, or one whose module stays; null
// when all are taken by modules that can be unloaded.
Module* entryFor(std::uintptr_t base, std::uintptr_t end) {
  for (Module& module : gModules) {
    if (module.base < end && base < module.end) module.base = 0;
  }
  for (Module& module : gModules) {
    if (module.base == 0) return &module;
  }
  for (int tried = 0; tried < kModules; ++tried) {
    Module& module = gModules[gNextEvicted];
    gNextEvicted = (gNextEvicted + 1) % kModules;
    if (module.stays) return &module;
  }
  return nullptr;
}

Module gFound;

// The entry of the module at `address`, examined now unless it was already.
Module* moduleAt(std::uintptr_t address) {
  for (Module& module : gModules) {
    if (module.base != 0 && module.base <= address && address < module.end) {
      if (!module.checkable || stillThere(module)) return &module;
      break;
    }
  }
  Memory memory;
  Headers headers;
  if (!findModule(memory, address, gFound, headers)) return nullptr;
  char soname[kSonameSize] = "";
  if (headers.soname != 0) memory.copyString(headers.soname, soname, sizeof soname);
  nameModule(gFound, soname);
  gFound.stays = headers.mainProgram || headers.nodelete;
  if (!gFound.stays && soname[0] != '\0') {
    if (!gClosureRead) readClosure(memory);
    gFound.stays = closureIndex(soname) >= 0;
  }
  gFound.named = 0;
  Module* entry = entryFor(gFound.base, gFound.end);
  if (entry == nullptr) return nullptr;
  *entry = gFound;
  entry->checkable = stillThere(*entry);
  return entry;
}

}  // namespace

ModuleReader::ModuleReader() : mHeld(false) {
  const void* self = thisThread();
  for (;;) {
    const void* holder = nullptr;
    if (gHolder.compare_exchange_weak(holder, self, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      mHeld = true;
      return;
    }
    if (holder == self) return;
    sched_yield();
  }
}

ModuleReader::~ModuleReader() {
  if (mHeld) gHolder.store(nullptr, std::memory_order_release);
}

const char* ModuleReader::firstNaming(std::uintptr_t address, int kind) {
  if (!mHeld) return nullptr;
  Module* found = moduleAt(address);
  if (found == nullptr || found->stays || (found->named & (1u << kind)) != 0) return nullptr;
  found->named |= 1u << kind;
  return found->name;
}

int ModuleReader::mapsReads() { return gMapsReads.load(std::memory_order_relaxed); }

void ModuleReader::forgetOtherThreads(const void* self) {
  if (gHolder.load(std::memory_order_relaxed) != self) gHolder.store(nullptr);
}

}  // namespace velkor::internal::checked
