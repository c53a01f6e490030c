// SPDX-License-Identifier: Apache-2.0
// A module serving kind R: on load it registers one factory with mask 1.

#include <memory>

#include "demo_provider.h"

namespace {

using Provider = velkor::Configuration<velkor::R>::IProvider;

class AlphaProvider : public Provider {
 public:
  explicit AlphaProvider(std::string name) : mName(std::move(name)) {}
  std::string describe() const override { return "alpha module's provider \"" + mName + "\""; }

 private:
  std::string mName;
};

std::shared_ptr<Provider> makeAlpha(const std::string& name) {
  return std::make_shared<AlphaProvider>(name);
}

const bool registered = [] {
  velkor::ConfigRegistry<velkor::R>::addProvider(&makeAlpha, 0x1);
  return true;
}();

}  // namespace
