// SPDX-License-Identifier: Apache-2.0
// Unloading: this executable does not link the library. A module that uses it is
// loaded, used and closed; afterwards neither the module nor the library may stay
// mapped (g++ would otherwise pin both with GNU-unique symbols). Loaded again, the
// library starts afresh.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "test_provider.h"

namespace {

using velkor::R;
using velkor::testing::NamedProvider;
using velkor::testing::Provider;

bool isLoaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

template <typename F>
F hook(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

// A factory of this executable, which never unloads.
int gFactoryCalls = 0;
std::shared_ptr<Provider<R>> make(const std::string& name) {
  ++gFactoryCalls;
  return std::make_shared<NamedProvider<R>>("executable", name);
}

TEST(UnloadTest, ModuleAndLibraryUnloadWhenNothingHoldsThem) {
  ASSERT_FALSE(isLoaded(VELKOR_TEST_LIBRARY_SONAME));
  void* module = dlopen(VELKOR_TEST_INSTANCE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_TRUE(isLoaded(VELKOR_TEST_LIBRARY_SONAME));

  auto instanceAddress = hook<const void* (*)(int)>(module, "velkor_test_instance_address");
  auto tableSize = hook<unsigned long (*)()>(module, "velkor_test_table_size");
  ASSERT_NE(instanceAddress, nullptr);
  EXPECT_NE(instanceAddress(3), nullptr);
  EXPECT_EQ(tableSize(), 0u);

  ASSERT_EQ(dlclose(module), 0);
  EXPECT_FALSE(isLoaded(VELKOR_TEST_INSTANCE_MODULE));
  EXPECT_FALSE(isLoaded(VELKOR_TEST_LIBRARY_SONAME));
}

// The library's static data is never destroyed, so unloading the library itself
// loses what its registries hold (on Android it is never unloaded). That storage is
// kept reachable from here, so that the leak checkers report nothing for this one
// case the library accepts.
constexpr int kLoads = 2;
// Volatile, so that the compiler keeps the stores to it, which nothing reads.
const void* volatile gRegistryStorageOfUnloadedLibrary[kLoads];

// Each load starts with empty registries and tables and working kind names, and
// what one load registered is gone with it.
TEST(UnloadTest, ReloadedLibraryStartsAfresh) {
  for (int load = 1; load <= kLoads; ++load) {
    SCOPED_TRACE(load);
    ASSERT_FALSE(isLoaded(VELKOR_TEST_LIBRARY_SONAME));
    void* module = dlopen(VELKOR_TEST_INSTANCE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();

    const std::string *r, *c, *w;
    const char* names;
    hook<void (*)(const std::string**, const std::string**, const std::string**, const char**)>(
        module, "velkor_test_names_at_load")(&r, &c, &w, &names);
    EXPECT_STREQ(names, "RCW");
    EXPECT_EQ(*r + *c + *w, "RCW");

    EXPECT_EQ(hook<unsigned long (*)()>(module, "velkor_test_registry_size")(), 0u);
    EXPECT_EQ(hook<unsigned long (*)()>(module, "velkor_test_table_size")(), 0u);
    auto lookup = hook<bool (*)(int, const char*)>(module, "velkor_test_lookup");
    EXPECT_FALSE(lookup(1, "alpha"));  // nothing registered yet
    hook<void (*)(velkor::Configuration<R>::ProviderFactory)>(module,
                                                              "velkor_test_register")(&make);
    EXPECT_TRUE(lookup(1, "alpha"));
    EXPECT_EQ(gFactoryCalls, load);
    EXPECT_EQ(hook<unsigned long (*)()>(module, "velkor_test_table_size")(), 0u);

    gRegistryStorageOfUnloadedLibrary[load - 1] =
        hook<const void* (*)()>(module, "velkor_test_registry_storage")();
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_FALSE(isLoaded(VELKOR_TEST_LIBRARY_SONAME));
  }
}

}  // namespace
