// SPDX-License-Identifier: Apache-2.0
// Internal to the library: the checked build's reader of the modules that register,
// which tells whether the module holding a factory can be unloaded and names it.
//
// It runs on the registration path, so it makes no loader call (the loader runs
// module initialisers, which register, under its own lock), takes no lock that can
// block and allocates nothing. What it knows comes from /proc/self/maps and from the
// modules' own ELF headers in memory, copied through the kernel so that a mapping
// that is not readable, or went away meanwhile, is never touched. Each module is
// examined once: a registration from a module already examined costs one system
// call, a readlink of /proc/self/map_files, which also tells that the module still is
// the one examined (a module loaded where an unloaded one was is examined afresh).
// Where that folder does not show the process's own mappings (an emulator's 32-bit
// guest), the first examination stands.
//
// A module stays for the life of the process when it is the main program, is marked
// DF_1_NODELETE (-z nodelete), or belongs to the main program's dependency closure
// (its DT_NEEDED libraries, theirs, and so on, matched by DT_SONAME): the loader
// maps those before main and never unloads them. Any other module, one loaded with
// dlopen and what it needs, can be unloaded.
#ifndef VELKOR_SRC_CONFIG_MODULE_READER_H_
#define VELKOR_SRC_CONFIG_MODULE_READER_H_

#include <cstdint>

namespace velkor::internal::checked {

// The reader, held for one question. Its state is process-wide and used by one
// thread at a time: another thread waits, and the holding thread itself (a signal
// handler that interrupted it) is refused.
class ModuleReader {
 public:
  ModuleReader();
  ~ModuleReader();
  ModuleReader(const ModuleReader&) = delete;
  ModuleReader& operator=(const ModuleReader&) = delete;

  // False when this thread holds the reader already.
  bool held() const { return mHeld; }

  // The name of the module holding `address`, as its user knows it, when that module
  // can be unloaded and has not been named for `kind` (0 to 2) yet; it is then
  // marked named for the kind. Null otherwise: the address lies in no module, the
  // module stays, or its table is full. The name is valid while the reader is held:
  //   "libfoo.so (/system/lib64/libfoo.so)"   its DT_SONAME and its file;
  //   "libfoo.so (/data/app/x/base.apk at offset 0x8000)"   mapped out of a container;
  //   "/data/local/tmp/plugin.so"   no DT_SONAME.
  const char* firstNaming(std::uintptr_t address, int kind);

  // How many times /proc/self/maps was read, for the tests.
  static int mapsReads();

  // A forked child has only the thread that forked: a hold of another thread never
  // ends there.
  static void forgetOtherThreads(const void* self);

 private:
  bool mHeld;
};

}  // namespace velkor::internal::checked

#endif  // VELKOR_SRC_CONFIG_MODULE_READER_H_
