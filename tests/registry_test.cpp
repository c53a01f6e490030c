// ConfigRegistry: entries, registration order, and the live list ofProvider gives.

#include <gtest/gtest.h>

#include <type_traits>

#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

using RegistryR = ConfigRegistry<R>;
using Entry = RegistryR::ConstructProviderEntry;
constexpr RegistryR::ProviderFactory kFactoryA = &labelled<R, 'A'>;
constexpr RegistryR::ProviderFactory kFactoryB = &labelled<R, 'B'>;

static_assert(std::is_same_v<decltype(Entry::factory), RegistryR::ProviderFactory>);
static_assert(std::is_same_v<decltype(Entry::mask), unsigned long long>);
static_assert(std::is_trivially_copyable_v<Entry>);
static_assert(std::is_same_v<RegistryR::ProviderFactory,
                             std::shared_ptr<Configuration<R>::IProvider> (*)(const std::string&)>);

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clearRegistries(); }
  void TearDown() override { clearRegistries(); }
};

TEST_F(RegistryTest, EntryConstructorsTakeTheirArguments) {
  Entry withoutMask(kFactoryA);
  EXPECT_EQ(withoutMask.factory, kFactoryA);
  EXPECT_EQ(withoutMask.mask, 0u);
  Entry withMask(kFactoryB, ~0ull);
  EXPECT_EQ(withMask.factory, kFactoryB);
  EXPECT_EQ(withMask.mask, ~0ull);
  Entry unchecked(nullptr, 0);
  EXPECT_EQ(unchecked.factory, nullptr);
}

TEST_F(RegistryTest, EntriesStayInRegistrationOrderAcrossGrowth) {
  auto& list = RegistryR::ofProvider();
  EXPECT_TRUE(list.empty());
  const size_t count = 1000;
  for (size_t i = 0; i < count; ++i) {
    if (i % 2) {
      RegistryR::addProvider(kFactoryA, i);
    } else {
      RegistryR::addProvider(kFactoryB);
    }
  }
  ASSERT_EQ(list.size(), count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(list[i].factory, i % 2 ? kFactoryA : kFactoryB);
    EXPECT_EQ(list[i].mask, i % 2 ? i : 0u);
  }
  EXPECT_TRUE(ConfigRegistry<C>::ofProvider().empty());
  EXPECT_TRUE(ConfigRegistry<W>::ofProvider().empty());
}

TEST_F(RegistryTest, OfProviderIsTheLiveListItself) {
  auto& before = RegistryR::ofProvider();
  EXPECT_EQ(&before, &RegistryR::sProviderRegistry);
  RegistryR::addProvider(kFactoryA, 0x2);
  EXPECT_EQ(&RegistryR::ofProvider(), &before);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].mask, 0x2u);
  EXPECT_NE(static_cast<const void*>(&ConfigRegistry<C>::ofProvider()),
            static_cast<const void*>(&before));
}

TEST_F(RegistryTest, DuplicatesAreKeptAndBothFormsAgreeOnMaskZero) {
  RegistryR::addProvider(kFactoryA);
  RegistryR::addProvider(kFactoryA, 0);
  RegistryR::addProvider(kFactoryA, 0x4);
  RegistryR::addProvider(kFactoryA, 0x4);
  const auto& list = RegistryR::ofProvider();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].factory, list[1].factory);
  EXPECT_EQ(list[0].mask, list[1].mask);
  EXPECT_EQ(list[2].mask, 0x4u);
  EXPECT_EQ(list[3].mask, 0x4u);
}

}  // namespace
}  // namespace velkor::testing
