// SPDX-License-Identifier: Apache-2.0
// The providers of the debugger scenario, and the names of its modules' hidden
// factories (which only a symbol table, not the dynamic one, names).
#ifndef VELKOR_TESTS_DEBUGGER_SCENARIO_MODULES_H_
#define VELKOR_TESTS_DEBUGGER_SCENARIO_MODULES_H_

#include <velkor/velkor.h>

template <typename Kind>
class ScenarioInterface {
 public:
  virtual ~ScenarioInterface() = default;
};
template <typename T>
class velkor::Configuration<T>::IProvider : public ScenarioInterface<T> {};

struct HiddenFactory {
  const void* address;
  const char* name;
};

// Provided by the beta module: its hidden factories, ended by a null address.
extern "C" __attribute__((visibility("default"))) const HiddenFactory*
scenarioBetaHiddenFactories();
// Provided by the beta module: waits until a provider of its blocking factory is being
// released, which then never ends.
extern "C" __attribute__((visibility("default"))) void scenarioBetaWaitForBlockedRelease();

#endif  // VELKOR_TESTS_DEBUGGER_SCENARIO_MODULES_H_
