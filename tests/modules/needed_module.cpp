// SPDX-License-Identifier: Apache-2.0
// A shared library of the module reader's tests, built several times: one the test
// executable links (and that links the next), one a dlopen'ed module needs. Each
// gives an address inside itself; VELKOR_TEST_NEXT names the hook of the library it
// needs, which it calls so that the link keeps that library.

#define HOOK extern "C" __attribute__((visibility("default")))

#ifdef VELKOR_TEST_INTERP
// A library that can also run as a program has a PT_INTERP segment, which the linker
// makes for an .interp section.
__attribute__((section(".interp"), used)) static const char kInterpreter[] = VELKOR_TEST_INTERP;
#endif

#ifdef VELKOR_TEST_PADDING
// Read-only data of several pages, in the first segment.
HOOK const char velkor_test_padding[5 * 16384] = {1};
#endif

#ifdef VELKOR_TEST_NEXT
HOOK const void* VELKOR_TEST_NEXT();
#endif

HOOK const void* VELKOR_TEST_HOOK() {
#ifdef VELKOR_TEST_NEXT
  if (VELKOR_TEST_NEXT() == nullptr) return nullptr;
#endif
  return reinterpret_cast<const void*>(&VELKOR_TEST_HOOK);
}
