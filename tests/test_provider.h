// SPDX-License-Identifier: Apache-2.0
// The provider interface as the test modules define it, and factories that count
// their calls. Shared by the test executables and the provider modules.
#ifndef VELKOR_TESTS_TEST_PROVIDER_H_
#define VELKOR_TESTS_TEST_PROVIDER_H_

#include <map>
#include <memory>
#include <string>

#include "velkor/velkor.h"

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
  // Which factory made the provider, and for which name.
  virtual std::string origin() const = 0;
};

namespace velkor::testing {

template <typename T>
using Provider = typename Configuration<T>::IProvider;

template <typename T>
class NamedProvider : public Provider<T> {
 public:
  NamedProvider(std::string factory, std::string name)
      : mOrigin(std::move(factory) + ":" + std::move(name)) {}
  std::string origin() const override { return mOrigin; }

 private:
  std::string mOrigin;
};

// Factory calls counted by label, reset by clearRegistries().
inline std::map<std::string, int>& factoryCalls() {
  static std::map<std::string, int> calls;
  return calls;
}

// A factory whose providers report `Label` as their origin.
template <typename T, char Label>
std::shared_ptr<Provider<T>> labelled(const std::string& name) {
  ++factoryCalls()[std::string(1, Label)];
  return std::make_shared<NamedProvider<T>>(std::string(1, Label), name);
}

// A factory that makes nothing.
template <typename T>
std::shared_ptr<Provider<T>> nothing(const std::string&) {
  ++factoryCalls()["nothing"];
  return nullptr;
}

// The registries only grow; tests start from empty ones.
inline void clearRegistries() {
  ConfigRegistry<R>::sProviderRegistry.clear();
  ConfigRegistry<C>::sProviderRegistry.clear();
  ConfigRegistry<W>::sProviderRegistry.clear();
  factoryCalls().clear();
}

}  // namespace velkor::testing

#endif  // VELKOR_TESTS_TEST_PROVIDER_H_
