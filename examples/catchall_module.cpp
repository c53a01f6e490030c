// A module serving kind C: on load it registers a factory for the ids with bit 2
// set, then one without a mask, which serves every other id.

#include <memory>

#include "demo_provider.h"

namespace {

using Provider = velkor::Configuration<velkor::C>::IProvider;

class TextProvider : public Provider {
 public:
  explicit TextProvider(std::string text) : mText(std::move(text)) {}
  std::string describe() const override { return mText; }

 private:
  std::string mText;
};

std::shared_ptr<Provider> makeFlagged(const std::string& name) {
  return std::make_shared<TextProvider>("flagged provider \"" + name + "\"");
}

std::shared_ptr<Provider> makeAny(const std::string& name) {
  return std::make_shared<TextProvider>("catch-all provider \"" + name + "\"");
}

const bool registered = [] {
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeFlagged, 0x4);
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeAny);
  return true;
}();

}  // namespace
