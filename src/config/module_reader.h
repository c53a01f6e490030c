// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the checked build's reader of the modules that register,
// which tells whether the module holding a factory can be unloaded and names it.
//
// It runs on the registration path, so it makes no loader call (the loader runs
// module initialisers, which register, under its own lock), takes no lock that can
// block, allocates nothing (its tables live in memory of their own, from mmap) and
// calls nothing that could wait for another thread: system calls and the C library's
// string functions only (the log line is written once it is let go). What it knows
// comes from /proc/self/maps and from the modules' own ELF headers in memory, copied
// through the kernel so that a mapping that is not readable, or went away meanwhile,
// is never touched.
//
// It keeps a table of the file mappings it has seen, each module examined once. A
// registration from a module already examined costs one system call, a readlink of
// /proc/self/map_files, which also tells that the module's first mapping is still the
// one examined. Otherwise the table is read afresh from /proc/self/maps: modules that
// are gone leave it, a module is known again by where it starts and by its file's
// device and inode (a split of its first mapping is the same module, another file
// loaded where it was is a new one), and only new ones are examined. Where
// map_files does not show the process's own mappings (an emulator's guest), the
// first examination stands.
//
// A module stays for the life of the process when it is the main program (the
// module at AT_PHDR), is marked DF_1_NODELETE (-z nodelete), was preloaded
// (LD_PRELOAD), or is needed (DT_NEEDED, matched whole against its DT_SONAME, or
// against its file's name where it has none) by a module that stays: the loader
// never unloads those. Any other module, one loaded with dlopen and what it needs,
// can be unloaded. A module opened with RTLD_NODELETE cannot be told from memory.
#ifndef VELKOR_SRC_CONFIG_MODULE_READER_H_
#define VELKOR_SRC_CONFIG_MODULE_READER_H_

#include <cstddef>
#include <cstdint>

namespace velkor::internal::checked {

// The reader, held for one question. Its state is process-wide and used by one
// thread at a time: another thread waits (the holder waits for nothing), and
// the holding thread itself (a signal handler that interrupted it) is refused. While
// it is held, the thread cannot be cancelled (a cancellation waits for its release).
class ModuleReader {
 public:
  ModuleReader();
  ~ModuleReader();
  ModuleReader(const ModuleReader&) = delete;
  ModuleReader& operator=(const ModuleReader&) = delete;

  // False when this thread holds the reader already.
  bool held() const { return mHeld; }

  // Whether the module holding `address` can be unloaded and has not been named for
  // `kind` (0 to 2) yet; it is then marked named for the kind and its name, as its
  // user knows it, is written to `name` (cut to `size`). False otherwise: the address
  // lies in no module, or the module stays. The names:
  //   "libfoo.so (/system/lib64/libfoo.so)"   its DT_SONAME and its file;
  //   "libfoo.so (/data/app/x/base.apk at offset 0x8000)"   mapped out of a container;
  //   "/data/local/tmp/plugin.so"   no DT_SONAME.
  bool firstNaming(std::uintptr_t address, int kind, char* name, std::size_t size);

  // For the tests: how many times /proc/self/maps was read, how many mappings the
  // table holds, and how many bytes its strings take.
  static int mapsReads();
  static std::size_t tableSize();
  static std::size_t stringBytes();

  // A forked child has only the thread that forked: a hold of another thread never
  // ends there.
  static void forgetOtherThreads(const void* self);

 private:
  bool mHeld;
  int mCancelState;
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_MODULE_READER_H_
