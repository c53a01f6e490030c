// SPDX-License-Identifier: Apache-2.0
// Runs a function of the test once a module has been finalised at exit: right after
// the C runtime's __cxa_finalize for that module returns, which is where the
// module's static objects would have been destroyed and after its destructor
// functions have run. The executable that links after_finalise.cpp interposes on
// __cxa_finalize for this, so it must export its symbols (ENABLE_EXPORTS).
#ifndef VELKOR_TESTS_AFTER_FINALISE_H_
#define VELKOR_TESTS_AFTER_FINALISE_H_

namespace velkor::testing {

// `what` runs once, after the module that holds `inModule` (any address of its code
// or data) has been finalised. One call per process.
void runOnceFinalised(const void* inModule, void (*what)());

}  // namespace velkor::testing

#endif  // VELKOR_TESTS_AFTER_FINALISE_H_
