// SPDX-License-Identifier: Apache-2.0
// The debugger scenario: two modules register (one with a factory the dynamic symbol
// table does not name), and the program itself (a hidden factory, and one in no
// module, as of a module since unloaded); instances cache a provider and an empty
// one, an instance's release is stuck inside a provider's destructor (its entry
// expired), and kind W is left empty. The program writes what it holds, as the
// `velkor` command shows it, to the file named first, calls scenarioViewWritten(),
// then does as the second argument says:
//   trap    raises SIGTRAP (a debugger running it stops there)
//   wait    prints "ready" and waits for good (a debugger attaches)
//   abort   aborts (the kernel, or qemu, writes a core)
//   lookup  looks a cached name up once more, which changes nothing, and exits
// With --symbols, hidden factories are named as a symbol table names them.
#include <cxxabi.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "scenario_modules.h"

namespace {

bool gSymbols = false;

__attribute__((visibility("hidden"))) std::shared_ptr<velkor::Configuration<velkor::C>::IProvider>
makeMain(const std::string&) {
  return nullptr;
}

// Demangled names as the command writes them: std::string for the runtime's own
// spelling, no inline namespace, no ABI tag, ">>".
std::string fold(std::string name) {
  static const std::regex spellings(
      R"(std::(?:__cxx11::|__1::|__ndk1::)?basic_string<char, ?std::(?:__1::|__ndk1::)?)"
      R"(char_traits<char> ?, ?std::(?:__1::|__ndk1::)?allocator<char> ?>)");
  name = std::regex_replace(name, spellings, "std::string");
  name = std::regex_replace(name, std::regex(R"(std::(?:__cxx11|__1|__ndk1)::)"), "std::");
  name = std::regex_replace(name, std::regex(R"(\[abi:[^\]]*\])"), "");
  return std::regex_replace(name, std::regex(R"(>\s+(?=>))"), ">");
}

std::string hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%#llx", value);
  return value ? text : "0x0";
}

std::string pointer(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

template <typename Factory>
std::string factoryText(Factory factory) {
  if (factory == nullptr) return "no factory";
  const void* address = reinterpret_cast<const void*>(factory);
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return "no module (" + pointer(address) + ")";
  }
  std::string module = info.dli_fname;
  module = module.substr(module.rfind('/') + 1);
  std::string name;
  if (info.dli_sname != nullptr && info.dli_saddr == address) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    name = demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
  } else if (gSymbols) {
    for (const HiddenFactory* hidden = scenarioBetaHiddenFactories(); hidden->address; ++hidden) {
      if (hidden->address == address) name = hidden->name;
    }
    if (address == reinterpret_cast<const void*>(&makeMain)) {
      name = "(anonymous namespace)::makeMain(std::string const&)";
    }
  }
  const std::string where = name.empty() ? module + "+" +
                                               hex(reinterpret_cast<std::uintptr_t>(address) -
                                                   reinterpret_cast<std::uintptr_t>(info.dli_fbase))
                                         : module + "!" + fold(name);
  return where + " (" + pointer(address) + ")";
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

template <typename T>
void writeKind(FILE* out) {
  std::fprintf(out, "kind %s\n", velkor::getName<T>().c_str());
  const auto& registry = velkor::ConfigRegistry<T>::ofProvider();
  std::fprintf(out, "  registry: %s\n", plural(registry.size(), "entry", "entries").c_str());
  for (std::size_t i = 0; i < registry.size(); ++i) {
    std::fprintf(out, "    [%zu] mask %s  %s\n", i, hex(registry[i].mask).c_str(),
                 factoryText(registry[i].factory).c_str());
  }
  std::lock_guard<std::mutex> lock(velkor::Configuration<T>::mInstancesMutex);
  std::fprintf(out, "  instances: %zu\n", velkor::Configuration<T>::mInstances.size());
  for (const auto& [key, weak] : velkor::Configuration<T>::mInstances) {
    const auto config = weak.lock();
    if (!config) {
      std::fprintf(out, "    key %d  expired (being made or released)\n", key);
      continue;
    }
    std::fprintf(out, "    key %d  use_count %ld  config %s  %s\n", key, config.use_count() - 1,
                 pointer(config.get()).c_str(),
                 plural(config->mGroups.size(), "group", "groups").c_str());
    for (const auto& [mask, group] : config->mGroups) {
      std::fprintf(out, "      group mask %s: %s\n", hex(mask).c_str(),
                   plural(group.size(), "name", "names").c_str());
      for (const auto& [name, provider] : group) {
        if (provider) {
          std::fprintf(out, "        \"%s\" -> provider %s (use_count %ld)\n", name.c_str(),
                       pointer(provider.get()).c_str(), provider.use_count());
        } else {
          std::fprintf(out, "        \"%s\" -> empty\n", name.c_str());
        }
      }
    }
  }
}

}  // namespace

// Where a debugger can stop once the view is written.
extern "C" __attribute__((visibility("default"), noinline)) void scenarioViewWritten() {
  asm volatile("");
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VIEW_FILE trap|wait|abort [--symbols]\n", argv[0]);
    return 2;
  }
  gSymbols = argc > 3 && std::strcmp(argv[3], "--symbols") == 0;

  using R = velkor::Configuration<velkor::R>;
  using C = velkor::Configuration<velkor::C>;
  velkor::ConfigRegistry<velkor::C>::addProvider(&makeMain, 0x8);
  // Never called: the entry before it matches every id. Its address is heap memory.
  static const unsigned char* const nowhere = new unsigned char[64]();
  velkor::ConfigRegistry<velkor::C>::ProviderFactory inNoModule = nullptr;
  std::memcpy(&inNoModule, &nowhere, sizeof inNoModule);
  velkor::ConfigRegistry<velkor::C>::addProvider(inNoModule, 0x10);
  auto seven = R::getInstance(7);
  const auto sevenAgain = R::getInstance(7);
  seven->findProvider(0x2, "ghost");
  const auto alpha = seven->findProvider(0x1, "alpha");
  auto three = C::getInstance(3);
  three->findProvider(0x1, "beta");
  three->findProvider(0x1, "a provider name longer than any short string");
  // The release of instance -5 stops inside its provider's destructor, for good.
  std::thread([] {
    auto stuck = R::getInstance(-5);
    stuck->findProvider(0x4, "blocker");
  }).detach();
  scenarioBetaWaitForBlockedRelease();

  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "velkor: %s, %zu-bit\n",
#if defined(_LIBCPP_VERSION)
               "libc++",
#else
               "libstdc++",
#endif
               8 * sizeof(void*));
  writeKind<velkor::R>(out);
  writeKind<velkor::C>(out);
  writeKind<velkor::W>(out);
  std::fclose(out);
  scenarioViewWritten();

  const std::string mode = argv[2];
  if (mode == "lookup") {
    seven->findProvider(0x1, "alpha");
    // Not exit(): the stuck release's condition variable cannot be destroyed.
    std::_Exit(0);
  } else if (mode == "trap") {
    raise(SIGTRAP);
  } else if (mode == "wait") {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  } else if (mode == "abort") {
    std::abort();
  }
  std::_Exit(0);
}
