// The provider interface the demo's modules agree on. Every module that uses a
// kind defines Configuration<T>::IProvider, identically, as one generic definition.
#ifndef VELKOR_EXAMPLES_DEMO_PROVIDER_H_
#define VELKOR_EXAMPLES_DEMO_PROVIDER_H_

#include <string>

#include "velkor/velkor.h"

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
  virtual std::string describe() const = 0;
};

#endif  // VELKOR_EXAMPLES_DEMO_PROVIDER_H_
