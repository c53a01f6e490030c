// SPDX-License-Identifier: Apache-2.0
// The provider interface the consumer and its module agree on.
#ifndef VELKOR_CONSUMER_PROVIDER_H_
#define VELKOR_CONSUMER_PROVIDER_H_

#include <velkor/velkor.h>

#include <string>

template <typename T>
class velkor::Configuration<T>::IProvider {
 public:
  virtual ~IProvider() = default;
  virtual std::string name() const = 0;
};

#endif  // VELKOR_CONSUMER_PROVIDER_H_
