// SPDX-License-Identifier: Apache-2.0
// The checked build's module reader, on its own copy: which modules it names (those
// that can be unloaded), by what name, wherever and however they are mapped, and
// that it examines each module once. Modules are mapped as the loader maps them,
// out of their own file or out of a container at an offset (an app's libraries
// stored uncompressed in its APK), with an unreadable page of the same file beside.

#include "module_reader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define HOOK extern "C" __attribute__((visibility("default")))

// In the library this executable links, which links the next one; in a library it
// links by path (no DT_SONAME), which links another; in libvelkor_test_versioned.so.1.
HOOK const void* velkor_test_needed_a();
HOOK const void* velkor_test_plain();
HOOK const void* velkor_test_versioned_1();

namespace velkor::internal::checked {
namespace {

namespace fs = std::filesystem;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::string baseName(const char* path) { return fs::path(path).filename().string(); }

// Where to ask for a mapping below every module the loader placed (4 MiB).
void* lowAddress() {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a fixed address is the point
  return reinterpret_cast<void*>(std::uintptr_t{0x400000});
}

// The name the reader gives the module at `at` for kind 0, or "" for none.
std::string nameAt(std::uintptr_t at, int kind = 0) {
  ModuleReader reader;
  char name[8192];
  return reader.firstNaming(at, kind, name, sizeof name) ? name : "";
}

class Scratch {
 public:
  Scratch() {
    char folder[] = "/tmp/velkor-module-reader-XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    mFolder = folder;
  }
  ~Scratch() { fs::remove_all(mFolder); }
  const fs::path& folder() const { return mFolder; }

 private:
  fs::path mFolder;
};

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A container of modules, as an APK holds its libraries stored uncompressed: each at
// its page-aligned offset, after the container's own header.
struct Stored {
  std::string module;
  size_t offset;
};
void writeContainer(const fs::path& container, const std::vector<Stored>& modules) {
  std::string bytes = "PK\3\4";
  for (const Stored& stored : modules) {
    bytes.resize(stored.offset, '\0');
    bytes += bytesOf(stored.module);
  }
  std::ofstream(container, std::ios::binary) << bytes;
}

// A copy of `module` at `path` with `patch` applied to its bytes.
template <typename Patch>
std::string patchedCopy(const char* module, const fs::path& path, Patch patch) {
  std::string bytes = bytesOf(module);
  patch(bytes);
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Its last PT_LOAD segment made to end exactly on a page (more zero-filled memory).
void endOnAPage(std::string& bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof header);
  ElfW(Phdr)* last = nullptr;
  for (int i = 0; i < header.e_phnum; ++i) {
    auto* segment = reinterpret_cast<ElfW(Phdr)*>(bytes.data() + header.e_phoff) + i;
    if (segment->p_type == PT_LOAD) last = segment;
  }
  ASSERT_NE(last, nullptr);
  const size_t end = (last->p_vaddr + last->p_memsz + page - 1) / page * page;
  last->p_memsz = end - last->p_vaddr;
}

// Modules' segments mapped out of `container`, which holds each module's file at its
// offset, as the loader maps them, one module right after the other, after one page
// of the container's start mapped PROT_NONE; the address of each one's code.
class MappedModule {
 public:
  // `at`: where the reservation should start (nullptr: anywhere); `guarded`: whether
  // the unreadable page comes first.
  MappedModule(const fs::path& container, const std::vector<Stored>& modules, void* at = nullptr,
               bool guarded = true) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Image {
      size_t offset;
      std::vector<ElfW(Phdr)> segments;
      size_t span = 0;
    };
    std::vector<Image> images;
    const size_t guard = guarded ? page : 0;
    mSize = guard;
    for (const Stored& stored : modules) {
      const std::string bytes = bytesOf(stored.module);
      ElfW(Ehdr) header;
      std::memcpy(&header, bytes.data(), sizeof header);
      Image& image = images.emplace_back(Image{stored.offset, {}});
      image.segments.resize(header.e_phnum);
      std::memcpy(image.segments.data(), bytes.data() + header.e_phoff,
                  image.segments.size() * sizeof(ElfW(Phdr)));
      for (const ElfW(Phdr) & segment : image.segments) {
        if (segment.p_type == PT_LOAD) {
          image.span = std::max(image.span, segment.p_vaddr + segment.p_memsz);
        }
      }
      image.span = (image.span + page - 1) / page * page;
      mSize += image.span;
    }
    mReserved = mmap(at, mSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mReserved, MAP_FAILED);
    const int fd = open(container.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (guarded) {
      EXPECT_NE(mmap(mReserved, page, PROT_NONE, MAP_PRIVATE | MAP_FIXED, fd, 0), MAP_FAILED);
    }
    char* base = static_cast<char*>(mReserved) + guard;
    for (const Image& image : images) {
      for (const ElfW(Phdr) & segment : image.segments) {
        if (segment.p_type != PT_LOAD) continue;
        const size_t start = segment.p_vaddr / page * page;
        const size_t fileStart = segment.p_offset / page * page;
        const size_t length = segment.p_offset + segment.p_filesz - fileStart;
        const int protection = ((segment.p_flags & PF_R) != 0 ? PROT_READ : 0) |
                               ((segment.p_flags & PF_W) != 0 ? PROT_WRITE : 0) |
                               ((segment.p_flags & PF_X) != 0 ? PROT_EXEC : 0);
        EXPECT_NE(mmap(base + start, length, protection, MAP_PRIVATE | MAP_FIXED, fd,
                       static_cast<off_t>(image.offset + fileStart)),
                  MAP_FAILED);
        if ((segment.p_flags & PF_X) != 0) {
          mCode.push_back(address(base + segment.p_vaddr + 16));
          mCodeMapping.push_back(address(base + start));
        }
      }
      base += image.span;
    }
    close(fd);
  }
  MappedModule(const std::string& module, const fs::path& container, size_t offset)
      : MappedModule(container, {{module, offset}}) {}
  ~MappedModule() { munmap(mReserved, mSize); }
  MappedModule(const MappedModule&) = delete;
  MappedModule& operator=(const MappedModule&) = delete;

  std::uintptr_t code(size_t module = 0) const { return mCode.at(module); }
  // The first byte of the mapping that holds the module's code.
  std::uintptr_t codeMapping(size_t module = 0) const { return mCodeMapping.at(module); }
  std::uintptr_t guard() const { return address(mReserved) + 8; }
  void* reserved() const { return mReserved; }

 private:
  void* mReserved = nullptr;
  size_t mSize = 0;
  std::vector<std::uintptr_t> mCode;
  std::vector<std::uintptr_t> mCodeMapping;
};

// The loader maps a library stored uncompressed in an APK out of the APK at the
// library's offset: it is named by its DT_SONAME, the container and the offset, and
// the unreadable page of the container beside it is never read. Paths of any length.
TEST(ModuleReaderTest, AModuleIsNamedWhereverItsFileIsMapped) {
  Scratch scratch;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string soname = "libvelkor_test_container_module.so";
  const fs::path deep =
      scratch.folder() / std::string(200, 'd') / std::string(200, 'e') / std::string(200, 'f');
  fs::create_directories(deep);
  // As long as a path gets: with the offset, the name is longer than PATH_MAX.
  fs::path deepest = scratch.folder();
  while (deepest.string().size() < PATH_MAX - 250) deepest /= std::string(200, 'z');
  deepest /= std::string(PATH_MAX - 30 - deepest.string().size(), 'y');
  fs::create_directories(deepest);
  struct Case {
    const char* what;
    fs::path container;
    size_t offset;
    std::string expected;  // after the soname
  } cases[] = {
      {"out of a container at an offset", scratch.folder() / "base.apk", 4 * page,
       " at offset 0x" + (std::ostringstream() << std::hex << 4 * page).str()},
      {"out of its own file", scratch.folder() / "libown.so", 0, ""},
      {"out of a container at a path over 600 bytes long", deep / "base.apk", 2 * page,
       " at offset 0x" + (std::ostringstream() << std::hex << 2 * page).str()},
      {"out of a container at a path of nearly PATH_MAX bytes", deepest / "base.apk", 2 * page,
       " at offset 0x" + (std::ostringstream() << std::hex << 2 * page).str()},
  };
  // Each kept mapped to the end, so that none lies where an earlier one was.
  std::vector<std::unique_ptr<MappedModule>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeContainer(c.container, {{VELKOR_TEST_CONTAINER_MODULE, c.offset}});
    const MappedModule& mapped = *kept.emplace_back(
        std::make_unique<MappedModule>(VELKOR_TEST_CONTAINER_MODULE, c.container, c.offset));
    EXPECT_EQ(nameAt(mapped.guard()), "") << "an unreadable page is no module";
    EXPECT_EQ(nameAt(mapped.code()), soname + " (" + c.container.string() + c.expected + ")");
    EXPECT_EQ(nameAt(mapped.code()), "") << "named twice for a kind";
    EXPECT_EQ(nameAt(mapped.code(), 2), soname + " (" + c.container.string() + c.expected + ")")
        << "each kind is named once";
  }
}

// An APK holds all of an app's libraries: each is named as itself, at its offset.
TEST(ModuleReaderTest, EachLibraryOfAContainerIsNamedAsItself) {
  Scratch scratch;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const fs::path container = scratch.folder() / "base.apk";
  const size_t second = (4 + fs::file_size(VELKOR_TEST_CONTAINER_MODULE) / page + 1) * page;
  writeContainer(container, {{VELKOR_TEST_CONTAINER_MODULE, 4 * page},
                             {VELKOR_TEST_DLOPEN_DEPENDENCY, second}});
  auto at = [&](size_t offset) {
    return " (" + container.string() + " at offset 0x" +
           (std::ostringstream() << std::hex << offset).str() + ")";
  };
  // Mapped side by side, as the loader may map them.
  const MappedModule mapped(container, {{VELKOR_TEST_CONTAINER_MODULE, 4 * page},
                                        {VELKOR_TEST_DLOPEN_DEPENDENCY, second}});
  EXPECT_EQ(nameAt(mapped.code(1)), VELKOR_TEST_DLOPEN_DEPENDENCY_SONAME + at(second));
  EXPECT_EQ(nameAt(mapped.code(0)), "libvelkor_test_container_module.so" + at(4 * page));
}

// However many modules that stay it has examined, the reader still names one that can
// be unloaded.
TEST(ModuleReaderTest, ModulesThatStayLeaveRoomForOneToName) {
  Scratch scratch;
  std::vector<std::unique_ptr<MappedModule>> kept;
  for (int i = 0; i < 70; ++i) {
    const fs::path container = scratch.folder() / ("kept" + std::to_string(i) + ".apk");
    writeContainer(container, {{VELKOR_TEST_KEPT_MODULE, 0}});
    kept.push_back(std::make_unique<MappedModule>(VELKOR_TEST_KEPT_MODULE, container, 0));
    EXPECT_EQ(nameAt(kept.back()->code()), "") << "a module linked with -z nodelete";
  }
  const fs::path container = scratch.folder() / "unloadable.apk";
  writeContainer(container, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  const MappedModule unloadable(VELKOR_TEST_CONTAINER_MODULE, container, 0);
  EXPECT_EQ(nameAt(unloadable.code()),
            "libvelkor_test_container_module.so (" + container.string() + ")");
}

// The main program, what it links and what those link (a file name that differs from
// its DT_SONAME included) are never unloaded; a module loaded with dlopen is named,
// and so is what it needs, which goes when it goes.
TEST(ModuleReaderTest, TheMainProgramAndItsDependenciesStay) {
  EXPECT_EQ(nameAt(address(reinterpret_cast<const void*>(&nameAt))), "");
  ASSERT_NE(velkor_test_needed_a(), nullptr);
  EXPECT_EQ(nameAt(address(velkor_test_needed_a())), "");
  // Two levels down, the second listed in /proc/self/maps before the library that
  // needs it, the third wherever the loader put it.
  for (const char* hook : {"velkor_test_needed_b", "velkor_test_needed_c"}) {
    SCOPED_TRACE(hook);
    const void* code = dlsym(RTLD_DEFAULT, hook);
    ASSERT_NE(code, nullptr) << "the executable's dependencies' dependencies are loaded";
    EXPECT_EQ(nameAt(address(code)), "");
  }

  // A library with a DT_SONAME, linked with -z nodelete, loaded with dlopen.
  void* kept = dlopen(VELKOR_TEST_KEPT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kept, nullptr) << dlerror();
  EXPECT_EQ(nameAt(address(
                reinterpret_cast<const void* (*)()>(dlsym(kept, "velkor_test_code_address"))())),
            "");

  void* parent = dlopen(VELKOR_TEST_DLOPEN_PARENT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(parent, nullptr) << dlerror();
  auto parentCode = reinterpret_cast<const void* (*)()>(dlsym(parent, "velkor_test_parent"));
  ASSERT_NE(parentCode, nullptr);
  void* dependency = dlopen(VELKOR_TEST_DLOPEN_DEPENDENCY_SONAME, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dependency, nullptr);
  EXPECT_EQ(nameAt(address(parentCode())), fs::canonical(VELKOR_TEST_DLOPEN_PARENT).string());
  EXPECT_EQ(nameAt(address(dlsym(dependency, "velkor_test_dependency"))),
            std::string(VELKOR_TEST_DLOPEN_DEPENDENCY_SONAME) + " (" +
                fs::canonical(VELKOR_TEST_DLOPEN_DEPENDENCY).string() + ")");
  dlclose(dependency);
  dlclose(parent);
}

// A copy of `module` at `path`; its real path.
std::string copyOf(const char* module, const fs::path& path) {
  fs::copy_file(module, path, fs::copy_options::overwrite_existing);
  return fs::canonical(path).string();
}

const void* codeOf(void* module) {
  return reinterpret_cast<const void* (*)()>(dlsym(module, "velkor_test_code_address"))();
}

// Whether /proc/self/map_files shows this process's mappings (not under an emulator
// whose addresses are its own).
bool mapFilesShowMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string range;
  maps >> range;
  char target[4096];
  return readlink(("/proc/self/map_files/" + range).c_str(), target, sizeof target) > 0;
}

// A module that really unloads, and another loaded where it was: the second is a new
// module, named in its own name.
TEST(ModuleReaderTest, AModuleLoadedWhereAnUnloadedOneWasIsNamedAfresh) {
  if (!mapFilesShowMappings()) GTEST_SKIP() << "/proc/self/map_files shows other addresses";
  Scratch scratch;
  const std::string first = copyOf(VELKOR_TEST_IDLE_MODULE, scratch.folder() / "first.so");
  const std::string second = copyOf(VELKOR_TEST_IDLE_MODULE, scratch.folder() / "second.so");
  void* module = dlopen(first.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const std::uintptr_t code = address(codeOf(module));
  EXPECT_EQ(nameAt(code), first);
  dlclose(module);
  ASSERT_EQ(dlopen(first.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "it did not unload";
  module = dlopen(second.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  if (address(codeOf(module)) != code) GTEST_SKIP() << "the loader put it elsewhere";
  EXPECT_EQ(nameAt(code), second);
  dlclose(module);
}

// Asked again about a module it has examined, the reader reads /proc/self/maps no
// more, for the main program as for a module loaded with dlopen.
TEST(ModuleReaderTest, EachModuleIsExaminedOnce) {
  Scratch scratch;
  void* module = dlopen(copyOf(VELKOR_TEST_IDLE_MODULE, scratch.folder() / "once.so").c_str(),
                        RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const std::uintptr_t addresses[] = {address(codeOf(module)),
                                      address(reinterpret_cast<const void*>(&nameAt))};
  const std::string names[] = {fs::canonical(scratch.folder() / "once.so").string(), ""};
  for (int a = 0; a < 2; ++a) {
    const std::uintptr_t at = addresses[a];
    EXPECT_EQ(nameAt(at, 1), names[a]);
    const int reads = ModuleReader::mapsReads();
    for (int i = 0; i < 1000; ++i) {
      EXPECT_EQ(nameAt(at, i % 3), i < 3 && i % 3 != 1 ? names[a] : "") << i;
    }
    EXPECT_EQ(ModuleReader::mapsReads(), reads);
  }
  dlclose(module);

  // A module mapped where an examined one was: examined once too.
  const fs::path first = scratch.folder() / "first.apk";
  const fs::path second = scratch.folder() / "second.apk";
  writeContainer(first, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  writeContainer(second, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  std::uintptr_t code = 0;
  {
    const MappedModule gone(VELKOR_TEST_CONTAINER_MODULE, first, 0);
    code = gone.code();
    nameAt(code, 1);
  }
  const MappedModule there(VELKOR_TEST_CONTAINER_MODULE, second, 0);
  nameAt(there.code(), 1);
  const int reads = ModuleReader::mapsReads();
  for (int i = 0; i < 1000; ++i) nameAt(there.code(), i % 3);
  EXPECT_EQ(ModuleReader::mapsReads(), reads)
      << (code == there.code() ? "at the same address" : "");
}

// A module mapped over part of where an examined one was, one page further on: the
// first is gone, and the second is named in its own name.
TEST(ModuleReaderTest, AModuleMappedOverPartOfAnExaminedOneIsNamedAfresh) {
  if (!mapFilesShowMappings()) GTEST_SKIP() << "/proc/self/map_files shows other addresses";
  Scratch scratch;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const fs::path first = scratch.folder() / "first.apk";
  const fs::path second = scratch.folder() / "second.apk";
  const size_t next = (fs::file_size(VELKOR_TEST_CONTAINER_MODULE) / page + 1) * page;
  writeContainer(first, {{VELKOR_TEST_CONTAINER_MODULE, 0}, {VELKOR_TEST_CONTAINER_MODULE, next}});
  writeContainer(second, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  char* at = nullptr;
  {
    // Two modules, so that the one below fits where they were.
    const MappedModule gone(
        first, {{VELKOR_TEST_CONTAINER_MODULE, 0}, {VELKOR_TEST_CONTAINER_MODULE, next}});
    EXPECT_NE(nameAt(gone.code()), "");
    at = static_cast<char*>(gone.reserved()) + 2 * page;  // a page into the first module
  }
  const MappedModule there(second, {{VELKOR_TEST_CONTAINER_MODULE, 0}}, at, false);
  if (there.reserved() != at) GTEST_SKIP() << "mapped elsewhere";
  EXPECT_EQ(nameAt(there.code()), "libvelkor_test_container_module.so (" + second.string() + ")");
}

// What stays and what is named, by how the loader got each module.
TEST(ModuleReaderTest, WhatStaysByHowItWasLoaded) {
  // A library the executable links by its path (no DT_SONAME), and what that needs.
  ASSERT_NE(velkor_test_plain(), nullptr);
  EXPECT_EQ(nameAt(address(velkor_test_plain())), "") << "linked without a DT_SONAME";
  EXPECT_EQ(nameAt(address(dlsym(RTLD_DEFAULT, "velkor_test_plain_needed"))), "")
      << "needed by a library linked without a DT_SONAME";

  // A -z nodelete module and the shared library it needs; -z nodelete with -z now.
  // The shared library first, by its path: the keeper needs it by its DT_SONAME, "v".
  void* provider = dlopen(VELKOR_TEST_KEPT_PROVIDER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(provider, nullptr) << dlerror();
  void* keeper = dlopen(VELKOR_TEST_KEEPER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(keeper, nullptr) << dlerror();
  EXPECT_EQ(nameAt(address(dlsym(provider, "velkor_test_kept_provider"))), "")
      << "needed by a -z nodelete module";
  EXPECT_EQ(nameAt(address(dlsym(keeper, "velkor_test_keeper"))), "");
  void* now = dlopen(VELKOR_TEST_NODELETE_NOW, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(now, nullptr) << dlerror();
  EXPECT_EQ(nameAt(address(dlsym(now, "velkor_test_nodelete_now"))), "")
      << "linked -z nodelete -z now";

  // A library that can run as a program (PT_INTERP) is no main program when loaded
  // with dlopen: it can be unloaded.
  void* runnable = dlopen(VELKOR_TEST_RUNNABLE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(runnable, nullptr) << dlerror();
  EXPECT_EQ(nameAt(address(dlsym(runnable, "velkor_test_runnable"))),
            fs::canonical(VELKOR_TEST_RUNNABLE).string());

  // A DT_SONAME too long to read whole: the module is named by its file alone.
  void* longSoname = dlopen(VELKOR_TEST_LONG_SONAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(longSoname, nullptr) << dlerror();
  EXPECT_EQ(nameAt(address(dlsym(longSoname, "velkor_test_long_soname"))),
            fs::canonical(VELKOR_TEST_LONG_SONAME).string());

  // Libraries that need each other, loaded with dlopen, and one both need: each can
  // be unloaded, and the search for what needs them ends.
  void* cycle = dlopen(VELKOR_TEST_CYCLE_C, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(cycle, nullptr) << dlerror();
  for (const char* hook : {"velkor_test_cycle_a", "velkor_test_cycle_b", "velkor_test_cycle_c"}) {
    SCOPED_TRACE(hook);
    Dl_info info;
    const void* code = dlsym(cycle, hook);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(dladdr(code, &info), 0);
    EXPECT_EQ(nameAt(address(code)),
              baseName(info.dli_fname) + " (" + fs::canonical(info.dli_fname).string() + ")");
  }

  // libvelkor_test_versioned.so.10 while libvelkor_test_versioned.so.1 is linked.
  ASSERT_NE(velkor_test_versioned_1(), nullptr);
  EXPECT_EQ(nameAt(address(velkor_test_versioned_1())), "");
  void* ten = dlopen(VELKOR_TEST_VERSIONED_10, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(ten, nullptr) << dlerror();
  EXPECT_EQ(
      nameAt(address(dlsym(ten, "velkor_test_versioned_10"))),
      "libvelkor_test_versioned.so.10 (" + fs::canonical(VELKOR_TEST_VERSIONED_10).string() + ")");
  // Unloaded only now: where map_files cannot tell (an emulator's 32-bit guest), a
  // module loaded where an unloaded one was would be taken for it.
  dlclose(ten);
  dlclose(runnable);
  dlclose(cycle);
  dlclose(longSoname);
}

// Started with LD_PRELOAD naming a module (a test of its own): it stays.
// The reader takes LD_PRELOAD as the process started with it: a program that unsets
// it later changes nothing. A module loaded with dlopen is still named.
TEST(ModuleReaderPreloadTest, APreloadedLibraryStays) {
  if (std::getenv("VELKOR_TEST_PRELOAD_RUN") == nullptr) GTEST_SKIP() << "not preloaded";
  const void* preloaded = dlsym(RTLD_DEFAULT, "velkor_test_preloaded");
  ASSERT_NE(preloaded, nullptr) << "the module was not preloaded";
  unsetenv("LD_PRELOAD");
  EXPECT_EQ(nameAt(address(preloaded)), "");
  const void* versioned = dlsym(RTLD_DEFAULT, "velkor_test_preloaded_versioned");
  ASSERT_NE(versioned, nullptr) << "the second library was not preloaded";
  EXPECT_EQ(nameAt(address(versioned)), "") << "preloaded by the name of its DT_SONAME";
  // Loaded with dlopen: a module without DT_SONAME, a library with one.
  Scratch scratch;
  const std::string path = copyOf(VELKOR_TEST_IDLE_MODULE, scratch.folder() / "loaded.so");
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(loaded, nullptr) << dlerror();
  EXPECT_EQ(nameAt(address(codeOf(loaded))), path);
  void* parent = dlopen(VELKOR_TEST_DLOPEN_PARENT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(parent, nullptr) << dlerror();
  void* dependency = dlopen(VELKOR_TEST_DLOPEN_DEPENDENCY_SONAME, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dependency, nullptr);
  EXPECT_EQ(nameAt(address(dlsym(dependency, "velkor_test_dependency"))),
            std::string(VELKOR_TEST_DLOPEN_DEPENDENCY_SONAME) + " (" +
                fs::canonical(VELKOR_TEST_DLOPEN_DEPENDENCY).string() + ")");
  dlclose(dependency);
  dlclose(parent);
  dlclose(loaded);
}

// Every module that can be unloaded is named, however many there are, mixed with
// modules that stay, all mapped at once.
TEST(ModuleReaderTest, EveryUnloadableModuleIsNamedAmongModulesThatStay) {
  Scratch scratch;
  std::vector<std::unique_ptr<MappedModule>> kept;
  for (int i = 0; i < 140; ++i) {
    SCOPED_TRACE(i);
    const bool stays = i % 2 == 0;
    const fs::path container = scratch.folder() / ("module" + std::to_string(i) + ".apk");
    writeContainer(container,
                   {{stays ? VELKOR_TEST_KEPT_MODULE : VELKOR_TEST_CONTAINER_MODULE, 0}});
    kept.push_back(std::make_unique<MappedModule>(
        stays ? VELKOR_TEST_KEPT_MODULE : VELKOR_TEST_CONTAINER_MODULE, container, 0));
    EXPECT_EQ(nameAt(kept.back()->code()),
              stays ? "" : "libvelkor_test_container_module.so (" + container.string() + ")");
  }
}

// The entries of modules that are gone are reclaimed, and the memory their names took:
// 1000 modules mapped and unmapped one after the other, each somewhere else, leave the
// table as large as it was, its strings bounded.
TEST(ModuleReaderTest, ModulesThatAreGoneLeaveTheTable) {
  Scratch scratch;
  // A long path, so that the names of the modules gone add up to a lot.
  const fs::path folder = scratch.folder() / std::string(200, 'g');
  fs::create_directories(folder);
  const fs::path container = folder / "gone.apk";
  writeContainer(container, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  const std::uintptr_t here = address(reinterpret_cast<const void*>(&nameAt));
  EXPECT_EQ(nameAt(here, 1), "");
  // One that stays mapped throughout, named before and after the strings were moved.
  const fs::path keptContainer = folder / "kept.apk";
  writeContainer(keptContainer, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  // Below every other module where it can be, the first entry of the table.
  const MappedModule kept(keptContainer, {{VELKOR_TEST_CONTAINER_MODULE, 0}}, lowAddress());
  const std::string keptName =
      "libvelkor_test_container_module.so (" + keptContainer.string() + ")";
  EXPECT_EQ(nameAt(kept.code(), 0), keptName);
  const std::size_t before = ModuleReader::tableSize();
  std::vector<void*> placeholders;  // where each one was, so that the next lies elsewhere
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr int kModules = 1000;
  for (int i = 0; i < kModules; ++i) {
    void* at = nullptr;
    {
      const MappedModule gone(VELKOR_TEST_CONTAINER_MODULE, container, 0);
      const std::size_t bytes = ModuleReader::stringBytes();
      ASSERT_NE(nameAt(gone.code()), "");
      if (ModuleReader::stringBytes() < bytes) {
        // Compacted just now: what the table knew, it still knows.
        EXPECT_EQ(nameAt(kept.code(), 0), "") << "named again after compaction";
      }
      at = gone.reserved();
    }
    placeholders.push_back(mmap(at, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  // A question about a module not examined yet reads the table afresh.
  const MappedModule last(VELKOR_TEST_CONTAINER_MODULE, container, 0);
  EXPECT_NE(nameAt(last.code()), "");
  EXPECT_LE(ModuleReader::tableSize(), before + 1);
  // Each module's strings take over 200 bytes: kept, they would take over 200 KB.
  EXPECT_LT(ModuleReader::stringBytes(), 200u * kModules / 2);
  // What the table holds reads as before: names, and what the main program needs.
  EXPECT_EQ(nameAt(kept.code(), 1), keptName);
  EXPECT_EQ(nameAt(kept.code(), 0), "");
  EXPECT_EQ(nameAt(address(dlsym(RTLD_DEFAULT, "velkor_test_plain_needed"))), "");
  EXPECT_EQ(nameAt(address(velkor_test_versioned_1())), "");
  const int reads = ModuleReader::mapsReads();
  EXPECT_EQ(nameAt(here, 2), "");
  // Linked to load low, the first of the table.
  EXPECT_EQ(nameAt(address(dlsym(RTLD_DEFAULT, "velkor_test_needed_b")), 2), "");
  EXPECT_EQ(ModuleReader::mapsReads(), reads) << "a module is examined again";
  for (void* placeholder : placeholders) munmap(placeholder, page);
}

// A module whose first mapping was split (an mprotect of one of its pages) is the same
// module: named once per kind, and read again once.
TEST(ModuleReaderTest, AModuleWhoseFirstMappingWasSplitIsNamedOncePerKind) {
  if (!mapFilesShowMappings()) GTEST_SKIP() << "/proc/self/map_files shows other addresses";
  Scratch scratch;
  const std::string path = copyOf(VELKOR_TEST_LARGE_FIRST_MAPPING, scratch.folder() / "split.so");
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const void* hook = dlsym(module, "velkor_test_large_first_mapping");
  const std::uintptr_t code = address(hook);
  EXPECT_EQ(nameAt(code, 0), path);
  Dl_info info;
  ASSERT_NE(dladdr(hook, &info), 0);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Made writable: a change of protection whatever the segment's (lld's first is
  // read-only, GNU ld's here read and execute).
  ASSERT_EQ(mprotect(static_cast<char*>(info.dli_fbase) + page, page, PROT_READ | PROT_WRITE), 0);
  const int reads = ModuleReader::mapsReads();
  EXPECT_EQ(nameAt(code, 0), "") << "named again after a split";
  EXPECT_EQ(nameAt(code, 1), path) << "each kind is named once";
  EXPECT_EQ(nameAt(code, 2), path);
  EXPECT_EQ(ModuleReader::mapsReads(), reads + 1);
  dlclose(module);
}

// Boundaries of what a module is: a mapping whose first bytes are an ELF magic but
// for its last byte is none; a module whose last segment ends exactly on a page, with
// another one of the same container mapped right after it, leaves that one to be
// named as itself.
TEST(ModuleReaderTest, WhereAModuleStartsAndEnds) {
  Scratch scratch;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string soname = "libvelkor_test_container_module.so";

  const std::string notElf = patchedCopy(VELKOR_TEST_CONTAINER_MODULE, scratch.folder() / "g.so",
                                         [](std::string& bytes) { bytes[3] = 'G'; });
  const fs::path bad = scratch.folder() / "bad.apk";
  writeContainer(bad, {{notElf, 0}});
  const MappedModule badMapped(notElf, bad, 0);
  EXPECT_EQ(nameAt(badMapped.code()), "") << "\\x7f"
                                             "ELG is no ELF magic";

  const std::string aligned =
      patchedCopy(VELKOR_TEST_CONTAINER_MODULE, scratch.folder() / "aligned.so", &endOnAPage);
  const fs::path container = scratch.folder() / "pair.apk";
  const size_t second = (4 + fs::file_size(aligned) / page + 1) * page;
  writeContainer(container, {{aligned, 4 * page}, {VELKOR_TEST_DLOPEN_DEPENDENCY, second}});
  const MappedModule pair(container,
                          {{aligned, 4 * page}, {VELKOR_TEST_DLOPEN_DEPENDENCY, second}});
  auto at = [&](size_t offset) {
    return " (" + container.string() + " at offset 0x" +
           (std::ostringstream() << std::hex << offset).str() + ")";
  };
  EXPECT_EQ(nameAt(pair.code(1)), VELKOR_TEST_DLOPEN_DEPENDENCY_SONAME + at(second));
  EXPECT_EQ(nameAt(pair.code(0)), soname + at(4 * page));

  // The very first byte of a mapping of its code is the module's.
  const fs::path own = scratch.folder() / "first-byte.apk";
  writeContainer(own, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  const MappedModule firstByte(VELKOR_TEST_CONTAINER_MODULE, own, 0);
  EXPECT_EQ(nameAt(firstByte.codeMapping()), soname + " (" + own.string() + ")");
}

// Out of file descriptors, the reader cannot read /proc/self/maps: it names nothing
// then, forgets nothing it knew, and names the module it could not examine once it
// can.
TEST(ModuleReaderTest, WithoutFileDescriptorsItNamesNothingAndForgetsNothing) {
  Scratch scratch;
  const fs::path first = scratch.folder() / "first.apk";
  const fs::path second = scratch.folder() / "second.apk";
  writeContainer(first, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  writeContainer(second, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  const MappedModule known(VELKOR_TEST_CONTAINER_MODULE, first, 0);
  const std::string knownName = "libvelkor_test_container_module.so (" + first.string() + ")";
  EXPECT_EQ(nameAt(known.code(), 0), knownName);
  const MappedModule unknown(VELKOR_TEST_CONTAINER_MODULE, second, 0);

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> taken;  // every descriptor up to the limit
  const rlimit few{64, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  char name[8192];
  bool named = false;
  {
    ModuleReader reader;
    named = reader.firstNaming(unknown.code(), 0, name, sizeof name);
  }
  for (int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_FALSE(named) << name;

  EXPECT_EQ(nameAt(known.code(), 0), "") << "named again: the reader forgot it";
  EXPECT_EQ(nameAt(unknown.code(), 0),
            "libvelkor_test_container_module.so (" + second.string() + ")");
}

// Where its memory cannot grow (the process's address space capped), the reader
// names nothing rather than guess, and names the module once memory is there: in a
// child whose cap leaves it no room for the search of what needs a module.
TEST(ModuleReaderTest, WhereItsMemoryCannotGrowItNamesNothingUntilItCan) {
  const char* preload = std::getenv("LD_PRELOAD");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer maps memory of its own";
#endif
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    GTEST_SKIP() << "valgrind maps memory of its own";
  }
#if VELKOR_TEST_EMULATED
  GTEST_SKIP() << "under an emulator, the limit is on the emulator's own memory";
#endif
  Scratch scratch;
  const fs::path container = scratch.folder() / "capped.apk";
  writeContainer(container, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  const MappedModule mapped(VELKOR_TEST_CONTAINER_MODULE, container, 0);
  const std::string expected = "libvelkor_test_container_module.so (" + container.string() + ")";
  std::ifstream status("/proc/self/status");
  std::size_t used = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) used = std::stoul(line.substr(7)) * 1024;
  }
  ASSERT_GT(used, 0u);
  const pid_t child = fork();
  if (child == 0) {
    // Two questions about memory of no module: both of the table's buffers read the
    // maps in, and nothing is searched for.
    void* anonymous = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char name[8192];
    for (int i = 0; i < 2; ++i) {
      ModuleReader reader;
      if (reader.firstNaming(address(anonymous), 0, name, sizeof name)) _exit(10);
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlimit capped{used, limit.rlim_max};
    if (setrlimit(RLIMIT_AS, &capped) != 0) _exit(11);
    bool named = false;
    {
      ModuleReader reader;
      named = reader.firstNaming(mapped.code(), 0, name, sizeof name);
    }
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(12);
    if (named) _exit(13);
    {
      ModuleReader reader;
      if (!reader.firstNaming(mapped.code(), 0, name, sizeof name)) _exit(14);
    }
    _exit(expected == name ? 0 : 15);
  }
  int result = 0;
  ASSERT_EQ(waitpid(child, &result, 0), child);
  ASSERT_TRUE(WIFEXITED(result)) << "the child ended with status " << result;
  EXPECT_EQ(WEXITSTATUS(result), 0);
}

// A module below every other one, the first of the table: it is known again when the
// table is read afresh, and not named again.
TEST(ModuleReaderTest, TheFirstModuleOfTheTableIsKnownAgain) {
  Scratch scratch;
  const fs::path low = scratch.folder() / "low.apk";
  const fs::path other = scratch.folder() / "other.apk";
  writeContainer(low, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  writeContainer(other, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  void* const hint = lowAddress();
  const MappedModule first(low, {{VELKOR_TEST_CONTAINER_MODULE, 0}}, hint);
  if (first.reserved() != hint) GTEST_SKIP() << "mapped elsewhere";
  const std::string name = "libvelkor_test_container_module.so (" + low.string() + ")";
  EXPECT_EQ(nameAt(first.code(), 0), name);
  const MappedModule second(VELKOR_TEST_CONTAINER_MODULE, other, 0);
  EXPECT_NE(nameAt(second.code(), 0), "");  // the table read afresh
  EXPECT_EQ(nameAt(first.code(), 0), "") << "named again";
  EXPECT_EQ(nameAt(first.code(), 1), name);
}

// One thread at a time: the holding thread is refused (a signal handler that
// interrupted it), another thread waits until the hold ends.
TEST(ModuleReaderTest, OneThreadAtATime) {
  Scratch scratch;
  const fs::path container = scratch.folder() / "unloadable.apk";
  writeContainer(container, {{VELKOR_TEST_CONTAINER_MODULE, 0}});
  const MappedModule unloadable(VELKOR_TEST_CONTAINER_MODULE, container, 0);
  std::atomic<bool> otherHeld{false};
  std::thread other;
  {
    ModuleReader outer;
    ASSERT_TRUE(outer.held());
    {
      ModuleReader again;
      EXPECT_FALSE(again.held());
      char name[8192];
      EXPECT_FALSE(again.firstNaming(unloadable.code(), 0, name, sizeof name))
          << "a refused reader named " << name;
    }
    other = std::thread([&] {
      ModuleReader reader;
      otherHeld = reader.held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHeld) << "another thread got the reader while this one held it";
  }
  other.join();
  EXPECT_TRUE(otherHeld);
}

}  // namespace
}  // namespace velkor::internal::checked
