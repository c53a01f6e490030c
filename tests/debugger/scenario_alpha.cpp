// SPDX-License-Identifier: Apache-2.0
// The first module of the debugger scenario: kind R, an entry without a factory and
// an exported factory.
#include <memory>
#include <string>

#include "scenario_modules.h"

namespace {

class Alpha : public velkor::Configuration<velkor::R>::IProvider {};

}  // namespace

__attribute__((visibility("default"))) std::shared_ptr<velkor::Configuration<velkor::R>::IProvider>
makeAlpha(const std::string&) {
  return std::make_shared<Alpha>();
}

namespace {

const bool registered = [] {
  velkor::ConfigRegistry<velkor::R>::addProvider(nullptr, 0x2);
  velkor::ConfigRegistry<velkor::R>::addProvider(&makeAlpha, 0x1);
  return true;
}();

}  // namespace
