// SPDX-License-Identifier: Apache-2.0
// Across real module boundaries: modules loaded with dlopen(RTLD_NOW | RTLD_LOCAL)
// share the executable's instance table, kind names and registry.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

void* load(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

template <typename F>
F hook(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

const std::string* gUnloadNames[3];
void recordUnloadNames(const std::string* r, const std::string* c, const std::string* w) {
  gUnloadNames[0] = r;
  gUnloadNames[1] = c;
  gUnloadNames[2] = w;
}

TEST(ModulesTest, ModuleSharesTheInstanceTableAndKindNames) {
  void* module = load(VELKOR_TEST_INSTANCE_MODULE);
  ASSERT_NE(module, nullptr);

  auto mine = Configuration<R>::getInstance(42);
  auto instanceAddress = hook<const void* (*)(int)>(module, "velkor_test_instance_address");
  auto tableSize = hook<unsigned long (*)()>(module, "velkor_test_table_size");
  EXPECT_EQ(instanceAddress(42), mine.get());
  EXPECT_EQ(tableSize(), 1u);
  EXPECT_EQ(mine.use_count(), 1);

  const std::string *r, *c, *w;
  const char* values;
  hook<void (*)(const std::string**, const std::string**, const std::string**, const char**)>(
      module, "velkor_test_names_at_load")(&r, &c, &w, &values);
  EXPECT_EQ(r, &getName<R>());
  EXPECT_EQ(c, &getName<C>());
  EXPECT_EQ(w, &getName<W>());
  EXPECT_STREQ(values, "RCW");

  hook<void (*)(void (*)(const std::string*, const std::string*, const std::string*))>(
      module, "velkor_test_on_unload")(&recordUnloadNames);
  mine.reset();
  ASSERT_EQ(dlclose(module), 0);
  EXPECT_EQ(dlopen(VELKOR_TEST_INSTANCE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the module stayed loaded, so its static destructor did not run at dlclose";
  EXPECT_EQ(gUnloadNames[0], &getName<R>());
  EXPECT_EQ(gUnloadNames[1], &getName<C>());
  EXPECT_EQ(gUnloadNames[2], &getName<W>());
  ASSERT_NE(gUnloadNames[0], nullptr);
  EXPECT_EQ(*gUnloadNames[0] + *gUnloadNames[1] + *gUnloadNames[2], "RCW");
}

TEST(ModulesTest, LookupReachesEveryModulesFactoriesInRegistrationOrder) {
  clearRegistries();
  // Factories stay registered for the life of the process, so the modules stay loaded.
  ASSERT_NE(load(VELKOR_TEST_PROVIDER_MODULE_A), nullptr);  // a (0x1), a-any (0)
  ASSERT_NE(load(VELKOR_TEST_PROVIDER_MODULE_B), nullptr);  // b (0x2), b-any (0)
  ASSERT_EQ(ConfigRegistry<R>::ofProvider().size(), 4u);

  auto config = Configuration<R>::getInstance(1);
  struct Case {
    unsigned long long id;
    const char* expected;
  } cases[] = {{0x1, "a:x"}, {0x3, "a:x"}, {0x2, "a-any:x"}, {0x0, "a-any:x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto provider = config->findProvider(c.id, "x");
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->origin(), c.expected);
  }
  // Module b's first entry is reached once a's catch-all is out of the way.
  auto& list = ConfigRegistry<R>::ofProvider();
  list.erase(list.begin() + 1);
  auto fresh = Configuration<R>::getInstance(2);
  EXPECT_EQ(fresh->findProvider(0x2, "x")->origin(), "b:x");
  EXPECT_EQ(fresh->findProvider(0x4, "x")->origin(), "b-any:x");
  clearRegistries();
}

bool isMapped(const void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0;
}

bool isLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Whether the shared object at `path` asks the loader never to unload it, as read
// from the file's own dynamic section (DT_FLAGS_1 holding DF_1_NODELETE).
bool asksNeverToUnload(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  ElfW(Ehdr) header;
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << path;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    const size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof segment > bytes.size()) return false;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    if (segment.p_type != PT_DYNAMIC) continue;
    for (size_t d = segment.p_offset;
         d + sizeof(ElfW(Dyn)) <= segment.p_offset + segment.p_filesz &&
         d + sizeof(ElfW(Dyn)) <= bytes.size();
         d += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) entry;
      std::memcpy(&entry, bytes.data() + d, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NODELETE)) return true;
    }
  }
  return false;
}

// A module that registers a factory must stay mapped after dlclose: the registry
// still points at its factory, and the cache still holds providers whose destructors
// are its code. The library does not hold it (registering never enters the loader);
// velkor_add_provider_module builds it with -z nodelete. Its twin, built as a plain
// module that registers nothing, unloads: linking the library marks nothing.
TEST(ModulesTest, ProviderModuleStaysMappedAfterDlcloseAndAPlainOneUnloads) {
  clearRegistries();
  EXPECT_TRUE(asksNeverToUnload(VELKOR_TEST_KEPT_MODULE));
  EXPECT_FALSE(asksNeverToUnload(VELKOR_TEST_IDLE_MODULE));
  void* idle = load(VELKOR_TEST_IDLE_MODULE);
  ASSERT_NE(idle, nullptr);
  ASSERT_EQ(dlclose(idle), 0);
  EXPECT_FALSE(isLoaded(VELKOR_TEST_IDLE_MODULE)) << "a module that registers nothing stayed";

  void* module = load(VELKOR_TEST_KEPT_MODULE);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(ConfigRegistry<W>::ofProvider().size(), 1u);
  const void* code = hook<const void* (*)()>(module, "velkor_test_code_address")();
  auto config = Configuration<W>::getInstance(1);
  auto before = config->findProvider(0x1, "before");
  ASSERT_EQ(dlclose(module), 0);

  ASSERT_TRUE(isMapped(code)) << "the registered factory's code was unmapped";
  ASSERT_TRUE(isLoaded(VELKOR_TEST_KEPT_MODULE));
  auto after = config->findProvider(0x1, "after");  // calls the factory anew
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->origin(), "kept:after");
  EXPECT_EQ(before->origin(), "kept:before");
  std::weak_ptr<Provider<W>> cached = after;
  before.reset();
  after.reset();
  config.reset();  // the cache releases providers made by the module's code
  EXPECT_TRUE(cached.expired());

  // Loading it again finds it loaded: its registration does not run a second time.
  void* again = load(VELKOR_TEST_KEPT_MODULE);
  EXPECT_EQ(ConfigRegistry<W>::ofProvider().size(), 1u);
  if (again) dlclose(again);
  clearRegistries();
}

}  // namespace
}  // namespace velkor::testing
