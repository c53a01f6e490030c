// SPDX-License-Identifier: Apache-2.0
// A provider module built with the installed velkor_add_provider_module().

#include <velkor/velkor.h>

#include "provider.h"

namespace {

using Provider = velkor::Configuration<velkor::C>::IProvider;

struct FromModule : Provider {
  std::string name() const override { return "module"; }
};

std::shared_ptr<Provider> make(const std::string&) { return std::make_shared<FromModule>(); }

const bool registered = (velkor::ConfigRegistry<velkor::C>::addProvider(&make, 0x10), true);

}  // namespace
