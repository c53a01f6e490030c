// SPDX-License-Identifier: Apache-2.0
// A module serving kinds C and W. For C it registers a factory for the ids with bit
// 2 set, then one without a mask, which serves every other id; for W, one factory
// for every id.

#include <memory>

#include "demo_provider.h"

namespace {

using Choice = velkor::Configuration<velkor::C>::IProvider;
using Writer = velkor::Configuration<velkor::W>::IProvider;

class TextChoice : public Choice {
 public:
  TextChoice(std::string text, int weight) : mText(std::move(text)), mWeight(weight) {}
  std::string describe() const override { return mText; }
  int weight() const override { return mWeight; }

 private:
  std::string mText;
  int mWeight;
};

class PrefixWriter : public Writer {
 public:
  explicit PrefixWriter(std::string prefix) : mPrefix(std::move(prefix)) {}
  bool accepts(const std::string& key) const override { return key.rfind(mPrefix, 0) == 0; }

 private:
  std::string mPrefix;
};

std::shared_ptr<Choice> makeFlagged(const std::string& name) {
  return std::make_shared<TextChoice>("flagged provider \"" + name + "\"", 10);
}

std::shared_ptr<Choice> makeAny(const std::string& name) {
  return std::make_shared<TextChoice>("catch-all provider \"" + name + "\"", 1);
}

std::shared_ptr<Writer> makeWriter(const std::string& name) {
  return std::make_shared<PrefixWriter>(name + ".");
}

const bool registered = [] {
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeFlagged, 0x4);
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeAny);
  velkor::ConfigRegistry<velkor::W>::addProvider(&makeWriter);
  return true;
}();

}  // namespace
