// SPDX-License-Identifier: Apache-2.0
// The library's static data is never destroyed. A destructor run at exit is run
// while other threads may still use the object (a late release locks a destroyed
// mutex, a late lookup scans a freed list), and in a forked child it may lock a
// mutex that a thread of the parent held, which no thread of the child will ever
// release. g++ has no attribute that keeps one object from being destroyed, so the
// library is linked with --wrap=__cxa_atexit (and --wrap=__aeabi_atexit, which the
// 32-bit ARM ABI calls instead): every exit-time registration its objects make
// (compilers emit one per static object with a destructor) comes here, and none is
// made. The objects keep their own types, for debuggers and the ABI, and their
// constant initialisation.
//
// Hidden, and reached only from the library's own objects: other modules register
// with the C runtime as usual.

// The runtime's own names with the linker's prefix, on purpose.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("hidden"))) int __wrap___cxa_atexit(void (*)(void*), void*,
                                                                         void*) {
  return 0;
}
#if defined(__ARM_EABI__)
// The 32-bit ARM ABI's own registration function, which compilers call there instead.
extern "C" __attribute__((visibility("hidden"))) int __wrap___aeabi_atexit(void*, void (*)(void*),
                                                                           void*) {
  return 0;
}
#endif
// NOLINTEND(bugprone-reserved-identifier)
