// SPDX-License-Identifier: Apache-2.0
// The provider interfaces the demo's modules agree on, one per kind.
//
// The library declares Configuration<T>::IProvider and leaves its definition to
// the modules. Defined once, generically, as deriving from a template of the
// modules' own that is specialised per kind, it gives each kind an interface of
// its own and compiles with every compiler. An explicit specialisation of
// IProvider itself per kind (template <> class Configuration<C>::IProvider) does
// not: clang, the NDK's compiler, rejects it, because the library's header has
// already declared the instantiations of Configuration<C>.
#ifndef VELKOR_EXAMPLES_DEMO_PROVIDER_H_
#define VELKOR_EXAMPLES_DEMO_PROVIDER_H_

#include <string>

#include "velkor/velkor.h"

namespace demo {

template <typename Kind>
class Interface;

// R: resources, described by a text.
template <>
class Interface<velkor::R> {
 public:
  virtual ~Interface() = default;
  virtual std::string describe() const = 0;
};

// C: choices, each with a weight.
template <>
class Interface<velkor::C> {
 public:
  virtual ~Interface() = default;
  virtual std::string describe() const = 0;
  virtual int weight() const = 0;
};

// W: writers, which accept some keys.
template <>
class Interface<velkor::W> {
 public:
  virtual ~Interface() = default;
  virtual bool accepts(const std::string& key) const = 0;
};

}  // namespace demo

template <typename T>
class velkor::Configuration<T>::IProvider : public demo::Interface<T> {};

#endif  // VELKOR_EXAMPLES_DEMO_PROVIDER_H_
