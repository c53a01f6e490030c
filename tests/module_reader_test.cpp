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

// In the library this executable links, which links the next one.
HOOK const void* velkor_test_needed_a();

namespace velkor::internal::checked {
namespace {

namespace fs = std::filesystem;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The name the reader gives the module at `at` for kind 0, or "" for none.
std::string nameAt(std::uintptr_t at, int kind = 0) {
  ModuleReader reader;
  const char* name = reader.firstNaming(at, kind);
  return name == nullptr ? "" : name;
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

// A module's segments mapped out of `container` (which holds the module's file at
// `offset`), as the loader maps them, after one page of the container's start mapped
// PROT_NONE; the address of its code.
class MappedModule {
 public:
  MappedModule(const std::string& module, const fs::path& container, size_t offset) {
    const std::string image = bytesOf(module);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::string bytes = "PK\3\4";
    bytes.resize(offset, '\0');
    bytes += image;
    std::ofstream(container, std::ios::binary) << bytes;

    ElfW(Ehdr) header;
    std::memcpy(&header, image.data(), sizeof header);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    std::memcpy(segments.data(), image.data() + header.e_phoff,
                segments.size() * sizeof(ElfW(Phdr)));
    size_t span = 0;
    for (const ElfW(Phdr)& segment : segments) {
      if (segment.p_type == PT_LOAD) span = std::max(span, segment.p_vaddr + segment.p_memsz);
    }
    mSize = page + (span + page - 1) / page * page;
    mReserved = mmap(nullptr, mSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mReserved, MAP_FAILED);
    const int fd = open(container.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto* guard = static_cast<char*>(mReserved);
    EXPECT_NE(mmap(guard, page, PROT_NONE, MAP_PRIVATE | MAP_FIXED, fd, 0), MAP_FAILED);
    char* base = guard + page;
    for (const ElfW(Phdr)& segment : segments) {
      if (segment.p_type != PT_LOAD) continue;
      const size_t start = segment.p_vaddr / page * page;
      const size_t fileStart = segment.p_offset / page * page;
      const size_t length = segment.p_offset + segment.p_filesz - fileStart;
      const int protection = ((segment.p_flags & PF_R) != 0 ? PROT_READ : 0) |
                             ((segment.p_flags & PF_W) != 0 ? PROT_WRITE : 0) |
                             ((segment.p_flags & PF_X) != 0 ? PROT_EXEC : 0);
      EXPECT_NE(mmap(base + start, length, protection, MAP_PRIVATE | MAP_FIXED, fd,
                     static_cast<off_t>(offset + fileStart)),
                MAP_FAILED);
      if ((segment.p_flags & PF_X) != 0) mCode = address(base + segment.p_vaddr + 16);
    }
    close(fd);
  }
  ~MappedModule() { munmap(mReserved, mSize); }
  MappedModule(const MappedModule&) = delete;
  MappedModule& operator=(const MappedModule&) = delete;

  std::uintptr_t code() const { return mCode; }
  std::uintptr_t guard() const { return address(mReserved) + 8; }

 private:
  void* mReserved = nullptr;
  size_t mSize = 0;
  std::uintptr_t mCode = 0;
};

// The loader maps a library stored uncompressed in an APK out of the APK at the
// library's offset: it is named by its DT_SONAME, the container and the offset, and
// the unreadable page of the container beside it is never read. Paths of any length.
TEST(ModuleReaderTest, AModuleIsNamedWhereverItsFileIsMapped) {
  Scratch scratch;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string soname = "libvelkor_test_container_module.so";
  const fs::path deep = scratch.folder() / std::string(200, 'd') / std::string(200, 'e') /
                        std::string(200, 'f');
  fs::create_directories(deep);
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
  };
  // Each kept mapped to the end, so that none lies where an earlier one was.
  std::vector<std::unique_ptr<MappedModule>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MappedModule& mapped = *kept.emplace_back(
        std::make_unique<MappedModule>(VELKOR_TEST_CONTAINER_MODULE, c.container, c.offset));
    EXPECT_EQ(nameAt(mapped.guard()), "") << "an unreadable page is no module";
    EXPECT_EQ(nameAt(mapped.code()), soname + " (" + c.container.string() + c.expected + ")");
    EXPECT_EQ(nameAt(mapped.code()), "") << "named twice for a kind";
    EXPECT_EQ(nameAt(mapped.code(), 2), soname + " (" + c.container.string() + c.expected + ")")
        << "each kind is named once";
  }
}

// The main program, what it links and what those link (a file name that differs from
// its DT_SONAME included) are never unloaded; a module loaded with dlopen is named,
// and so is what it needs, which goes when it goes.
TEST(ModuleReaderTest, TheMainProgramAndItsDependenciesStay) {
  EXPECT_EQ(nameAt(address(reinterpret_cast<const void*>(&nameAt))), "");
  ASSERT_NE(velkor_test_needed_a(), nullptr);
  EXPECT_EQ(nameAt(address(velkor_test_needed_a())), "");
  void* needed = dlopen(VELKOR_TEST_NEEDED_B_SONAME, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(needed, nullptr) << "the executable's dependency's dependency is loaded";
  EXPECT_EQ(nameAt(address(dlsym(needed, "velkor_test_needed_b"))), "");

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
  for (std::uintptr_t at : addresses) {
    nameAt(at, 1);
    const int reads = ModuleReader::mapsReads();
    for (int i = 0; i < 1000; ++i) nameAt(at, i % 3);
    EXPECT_EQ(ModuleReader::mapsReads(), reads);
  }
  dlclose(module);
}

// One thread at a time: the holding thread is refused (a signal handler that
// interrupted it), another thread waits until the hold ends.
TEST(ModuleReaderTest, OneThreadAtATime) {
  std::atomic<bool> otherHeld{false};
  std::thread other;
  {
    ModuleReader outer;
    ASSERT_TRUE(outer.held());
    {
      ModuleReader again;
      EXPECT_FALSE(again.held());
      EXPECT_EQ(again.firstNaming(address(reinterpret_cast<const void*>(&nameAt)), 0), nullptr);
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
