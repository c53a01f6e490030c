// Unloading: this executable does not link the library. A module that uses it is
// loaded, used and closed; afterwards neither the module nor the library may stay
// mapped, so the library's static data really is torn down at unload (g++ would
// otherwise pin both with GNU-unique symbols).

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

bool isLoaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

TEST(UnloadTest, ModuleAndLibraryUnloadWhenNothingHoldsThem) {
  ASSERT_FALSE(isLoaded("libvelkor.so"));
  void* module = dlopen(VELKOR_TEST_INSTANCE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_TRUE(isLoaded("libvelkor.so"));

  auto instanceAddress =
      reinterpret_cast<const void* (*)(int)>(dlsym(module, "velkor_test_instance_address"));
  auto tableSize = reinterpret_cast<unsigned long (*)()>(dlsym(module, "velkor_test_table_size"));
  ASSERT_NE(instanceAddress, nullptr);
  EXPECT_NE(instanceAddress(3), nullptr);
  EXPECT_EQ(tableSize(), 0u);

  ASSERT_EQ(dlclose(module), 0);
  EXPECT_FALSE(isLoaded(VELKOR_TEST_INSTANCE_MODULE));
  EXPECT_FALSE(isLoaded("libvelkor.so"));
}

}  // namespace
