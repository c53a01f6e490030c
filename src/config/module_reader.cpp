// SPDX-License-Identifier: Apache-2.0
// The checked build's module reader (module_reader.h).

#include "module_reader.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "checks.h"
#include "mapped_array.h"
#include "proc_maps.h"
#include "process_memory.h"

namespace velkor::internal::checked {
namespace {

constinit std::atomic<const void*> gHolder{nullptr};

// --- A module's ELF headers.

// What the headers of the module whose ELF header starts at `base` say.
struct Headers {
  std::uintptr_t bias = 0;     // what the loader added to the addresses it was linked at
  std::uintptr_t dynamic = 0;  // the dynamic section
  std::uintptr_t end = 0;      // of its last segment
  bool nodelete = false;
  std::uintptr_t strtab = 0;
  std::uintptr_t soname = 0;  // 0: none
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
    if (segment.p_type == PT_DYNAMIC) dynamic = segment.p_vaddr;
    if (segment.p_type != PT_LOAD) continue;
    // The loader maps the first segment, which holds the ELF header, at base.
    if (firstLoad) out.bias = base - (segment.p_vaddr & ~(page - 1));
    firstLoad = false;
    out.end = std::max(out.end, out.bias + segment.p_vaddr + segment.p_memsz);
  }
  if (firstLoad || dynamic == 0) return false;
  out.dynamic = out.bias + dynamic;
  std::uintptr_t sonameOffset = 0;
  bool hasSoname = false;
  forEachDynamic(memory, out.dynamic, [&](const ElfW(Dyn) & entry) {
    if (entry.d_tag == DT_FLAGS_1) out.nodelete = (entry.d_un.d_val & DF_1_NODELETE) != 0;
    if (entry.d_tag == DT_STRTAB) out.strtab = dynamicAddress(entry.d_un.d_ptr, out.bias, base);
    if (entry.d_tag == DT_SONAME) {
      sonameOffset = entry.d_un.d_val;
      hasSoname = true;
    }
    return true;
  });
  if (out.strtab != 0 && hasSoname) out.soname = out.strtab + sonameOffset;
  return true;
}

// --- The table of the file mappings seen: modules, and mappings that are none (so
// that they are not read again), in address order. Strings live in a pool, each
// entry holding offsets into it, or kNone: no string (an empty list).

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct Module {
  std::uintptr_t base;      // start of its first mapping
  std::uintptr_t firstEnd;  // end of that mapping
  std::uintptr_t end;       // end of its last segment (firstEnd for no module)
  std::uint64_t offset;     // of the first mapping in its file
  std::uint64_t device;     // the file's, as /proc/self/maps gives it
  std::uint64_t inode;
  std::uint32_t path;
  std::uint32_t soname = kNone;  // kNone: none
  std::uint32_t needed = kNone;  // its DT_NEEDED names, each NUL-terminated, then ""
  std::uint32_t visit;           // the search that last reached it
  bool elf;                      // false: a mapping that is no module
  bool nodelete;
  bool stays;           // found to stay: that never changes while it is mapped
  bool checkable;       // whether map_files shows its first mapping (not under an emulator)
  unsigned char named;  // the kinds it was named for, as bits
};

constinit MappedArray<Module> gTable;
constinit MappedArray<Module> gScratch;  // the next table, while it is read
constinit MappedArray<char> gPool;
constinit MappedArray<char> gScratchPool;
constinit MappedArray<std::uint32_t> gQueue;  // the search's
constinit std::uint32_t gVisit = 0;

const char* text(std::uint32_t offset) { return offset == kNone ? "" : gPool.data() + offset; }

// Its offset in the pool, or kNone where there is no room.
std::uint32_t intern(const char* string) {
  const auto offset = static_cast<std::uint32_t>(gPool.size());
  return gPool.append(string, std::strlen(string) + 1) ? offset : kNone;
}

std::size_t listLength(const char* list) {
  const char* at = list;
  while (*at != '\0') at += std::strlen(at) + 1;
  return static_cast<std::size_t>(at - list) + 1;
}

// Moves the strings that the table still uses into a pool of their own, once most of
// the pool belongs to modules that are gone. Run after a refresh, when gScratch holds
// the old table, no longer needed.
void compactPool() {
  std::size_t live = 0;
  for (std::size_t i = 0; i < gTable.size(); ++i) {
    const Module& module = gTable[i];
    live += std::strlen(text(module.path)) + 1 + std::strlen(text(module.soname)) + 1 +
            listLength(text(module.needed));
  }
  if (gPool.size() <= 2 * live + 65536) return;
  gScratchPool.clear();
  gScratch.clear();
  // Room for all of it first (the strings still used are a part of the pool): once
  // there, every move succeeds.
  if (!gScratchPool.reserve(gPool.size()) || !gScratch.reserve(gTable.size())) return;
  auto move = [](std::uint32_t& offset, std::size_t length) {
    if (offset == kNone) return;
    const auto moved = static_cast<std::uint32_t>(gScratchPool.size());
    gScratchPool.append(text(offset), length);
    offset = moved;
  };
  for (std::size_t i = 0; i < gTable.size(); ++i) {
    Module copy = gTable[i];
    move(copy.path, std::strlen(text(copy.path)) + 1);
    move(copy.soname, std::strlen(text(copy.soname)) + 1);
    move(copy.needed, listLength(text(copy.needed)));
    gScratch.push(copy);
  }
  gTable.swap(gScratch);
  gPool.swap(gScratchPool);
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
  return std::strcmp(target, text(module.path)) == 0;
}

char gString[PATH_MAX];

// A new entry for the readable file mapping `mapping`: a module when its first bytes
// are an ELF header of this process's class.
Module examine(Memory& memory, const Mapping& mapping) {
  Module entry{};
  entry.base = mapping.start;
  entry.firstEnd = entry.end = mapping.end;
  entry.offset = mapping.offset;
  entry.device = mapping.device;
  entry.inode = mapping.inode;
  entry.path = intern(mapping.path);
  Headers headers;
  if (!readHeaders(memory, mapping.start, headers)) return entry;
  entry.elf = true;
  entry.end = headers.end;
  entry.nodelete = headers.nodelete;
  if (headers.soname != 0 && memory.copyString(headers.soname, gString, sizeof gString) &&
      gString[0] != '\0') {
    entry.soname = intern(gString);
  }
  if (headers.strtab != 0) {
    const std::size_t start = gPool.size();
    bool whole = true;
    forEachDynamic(memory, headers.dynamic, [&](const ElfW(Dyn) & dynamic) {
      if (dynamic.d_tag == DT_NEEDED &&
          memory.copyString(headers.strtab + dynamic.d_un.d_val, gString, sizeof gString) &&
          gString[0] != '\0') {
        whole = intern(gString) != kNone;
      }
      return whole;
    });
    if (whole && intern("") != kNone) {
      entry.needed = static_cast<std::uint32_t>(start);
    } else {
      gPool.truncate(start);  // no room: as if it needed nothing
    }
  }
  entry.checkable = stillThere(entry);
  return entry;
}

// Where the mapping holding an address came from.
struct Holder {
  bool found = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Reads the table afresh from /proc/self/maps: what it knew of a mapping that still
// starts where it did, of the same file at the same offset, it keeps (however its
// first mapping was split since); new mappings are examined; the rest are gone. False
// where it could not be read whole (the table is then as it was).
bool refresh(std::uintptr_t address, Holder& holder) {
  Memory memory;
  gScratch.clear();
  std::size_t old = 0;
  std::size_t module = SIZE_MAX;  // the module of the mappings that follow, in gScratch
  bool room = true;
  const bool read = forEachMapping([&](const Mapping& mapping) {
    if (mapping.start <= address && address < mapping.end) {
      holder = {mapping.path[0] == '/', mapping.device, mapping.inode};
    }
    if (mapping.path[0] != '/') return true;
    if (module != SIZE_MAX) {
      const Module& current = gScratch[module];
      if (mapping.start < current.end && mapping.device == current.device &&
          mapping.inode == current.inode) {
        return true;  // one of its later segments
      }
    }
    if (!mapping.readable) return true;
    while (old < gTable.size() && gTable[old].base < mapping.start) ++old;
    Module entry;
    if (old < gTable.size() && gTable[old].base == mapping.start &&
        gTable[old].device == mapping.device && gTable[old].inode == mapping.inode &&
        gTable[old].offset == mapping.offset) {
      entry = gTable[old];
      entry.firstEnd = mapping.end;
      if (!entry.elf) entry.end = mapping.end;
    } else {
      entry = examine(memory, mapping);
    }
    room = gScratch.push(entry);
    if (entry.elf) module = gScratch.size() - 1;
    return room;
  });
  if (!read || !room) return false;
  gTable.swap(gScratch);
  compactPool();
  return true;
}

// The entry whose range holds `address`, or SIZE_MAX.
std::size_t entryAt(std::uintptr_t address) {
  std::size_t low = 0;
  std::size_t high = gTable.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (gTable[middle].base <= address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0 || address >= gTable[low - 1].end) return SIZE_MAX;
  return low - 1;
}

// The module that holds `address`, examined now unless it was already; SIZE_MAX for
// none.
std::size_t moduleAt(std::uintptr_t address) {
  std::size_t index = entryAt(address);
  if (index != SIZE_MAX && (!gTable[index].checkable || stillThere(gTable[index]))) {
    return gTable[index].elf ? index : SIZE_MAX;
  }
  Holder holder;
  if (!refresh(address, holder) || !holder.found) return SIZE_MAX;
  index = entryAt(address);
  if (index == SIZE_MAX || !gTable[index].elf || gTable[index].device != holder.device ||
      gTable[index].inode != holder.inode) {
    return SIZE_MAX;
  }
  return index;
}

// --- Which modules stay.

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Whether the DT_NEEDED name `name` is the module: its DT_SONAME, or, where it has
// none, its file's name (a library linked by path), compared whole.
bool isNamed(const char* name, const Module& module) {
  if (module.soname != kNone) return std::strcmp(name, text(module.soname)) == 0;
  return std::strcmp(baseName(name), baseName(text(module.path))) == 0;
}

bool needs(const Module& needer, const Module& module) {
  for (const char* name = text(needer.needed); *name != '\0'; name += std::strlen(name) + 1) {
    if (isNamed(name, module)) return true;
  }
  return false;
}

// LD_PRELOAD as the loader read it, taken when the library is loaded: a program may
// change or unset it later (the string it started with stays where it was). Names
// and paths, separated by blanks or colons.
const char* gPreload = nullptr;
[[gnu::constructor]] void notePreloads() { gPreload = getenv("LD_PRELOAD"); }

// Whether the `length` characters at `name` are the whole of `string`.
bool isWhole(const char* name, std::size_t length, const char* string) {
  return std::strncmp(name, string, length) == 0 && string[length] == '\0';
}

// A preloaded library is matched by its file's name, or its DT_SONAME.
bool isPreloaded(const Module& module) {
  if (gPreload == nullptr) return false;
  const char* file = baseName(text(module.path));
  for (const char* at = gPreload; *at != '\0';) {
    const std::size_t length = std::strcspn(at, " :");
    const char* name = at;  // after the entry's last '/'
    for (const char* c = at; c < at + length; ++c) {
      if (*c == '/') name = c + 1;
    }
    const auto nameLength = static_cast<std::size_t>(at + length - name);
    if (isWhole(name, nameLength, file) ||
        (module.soname != kNone && isWhole(name, nameLength, text(module.soname)))) {
      return true;
    }
    at += length;
    at += std::strspn(at, " :");
  }
  return false;
}

// The modules that the loader never unloads of themselves.
bool staysOfItself(const Module& module) {
  const auto programHeaders = static_cast<std::uintptr_t>(getauxval(AT_PHDR));
  return module.stays || module.nodelete ||
         (module.base <= programHeaders && programHeaders < module.end) || isPreloaded(module);
}

// Whether the module stays: of itself, or because a module that stays needs it,
// directly or through others.
bool stays(std::size_t index) {
  ++gVisit;
  gQueue.clear();
  if (!gQueue.push(static_cast<std::uint32_t>(index))) return true;  // cannot tell: silent
  gTable[index].visit = gVisit;
  for (std::size_t next = 0; next < gQueue.size(); ++next) {
    const Module& module = gTable[gQueue[next]];
    if (staysOfItself(module)) {
      gTable[index].stays = true;
      return true;
    }
    for (std::size_t i = 0; i < gTable.size(); ++i) {
      Module& needer = gTable[i];
      if (needer.elf && needer.visit != gVisit && needs(needer, module)) {
        needer.visit = gVisit;
        if (!gQueue.push(static_cast<std::uint32_t>(i))) return true;
      }
    }
  }
  return false;
}

// Names the module: its DT_SONAME and its file (with the offset where it is mapped
// out of a container), or its file alone.
void nameModule(const Module& module, char* out, std::size_t size) {
  const auto offset = static_cast<unsigned long long>(module.offset);
  char where[PATH_MAX + 40];
  if (offset != 0) {
    std::snprintf(where, sizeof where, "%s at offset 0x%llx", text(module.path), offset);
  } else {
    std::snprintf(where, sizeof where, "%s", text(module.path));
  }
  if (module.soname != kNone) {
    std::snprintf(out, size, "%s (%s)", text(module.soname), where);
  } else {
    std::snprintf(out, size, "%s", where);
  }
}

}  // namespace

ModuleReader::ModuleReader() : mHeld(false), mCancelState(0) {
#if !defined(__BIONIC__)
  // A cancellation point inside (open, read, close) would leave the table half read
  // and a file open; bionic has no cancellation.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &mCancelState);
#endif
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
#if !defined(__BIONIC__)
  pthread_setcancelstate(mCancelState, nullptr);
#endif
}

bool ModuleReader::firstNaming(std::uintptr_t address, int kind, char* name, std::size_t size) {
  if (!mHeld) return false;
  const std::size_t index = moduleAt(address);
  if (index == SIZE_MAX) return false;
  const unsigned bit = 1u << kind;
  if ((gTable[index].named & bit) != 0 || stays(index)) return false;
  gTable[index].named = static_cast<unsigned char>(gTable[index].named | bit);
  nameModule(gTable[index], name, size);
  return true;
}

int ModuleReader::mapsReads() { return gMapsReads.load(std::memory_order_relaxed); }

std::size_t ModuleReader::tableSize() {
  const ModuleReader reader;
  return reader.held() ? gTable.size() : 0;
}

std::size_t ModuleReader::stringBytes() {
  const ModuleReader reader;
  return reader.held() ? gPool.size() : 0;
}

void ModuleReader::forgetOtherThreads(const void* self) {
  if (gHolder.load(std::memory_order_relaxed) != self) gHolder.store(nullptr);
}

}  // namespace velkor::internal::checked
