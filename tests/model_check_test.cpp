// SPDX-License-Identifier: Apache-2.0
// A model of the framework (registries, instance tables, lookups and their caches,
// and the log line of each step), written from what the library promises, and random
// sequences of operations run on both the library and the model: registrations in
// both forms with any mask and null factories, getInstance, lookups with many ids
// and names, releases of instances and providers in any order (a provider whose
// destructor calls back into the library included), and a provider module loaded
// with dlopen. Every result and every log line must be the model's. Pointers in the
// lines are bound to the model's objects on first sight and must stay bound.
//
// Seeded and reproducible: VELKOR_MODEL_SEED picks the first seed (default 1),
// VELKOR_MODEL_RUNS the number of sequences (default 1000; a long run sets a million). A
// failure prints its seed and the shortest sequence found that shows it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "test_provider.h"
#include "velkor/velkor.h"

namespace velkor::testing {
namespace {

// --- The operations of a sequence.

enum class Op {
  kRegister,
  kRegisterWithMask,
  kAcquire,
  kLookUp,
  kReleaseInstance,
  kReleaseProvider,
  kLoadModule
};
struct Step {
  Op op;
  int kind;                  // 0: R, 1: C
  int factory;               // kRegister*: 0..3 labelled, 4 nothing, 5 null, 6 calls back
  unsigned long long value;  // mask or id
  int key;                   // kAcquire; kLookUp and kRelease*: which held item
  std::string name;
};

std::string describe(const Step& step) {
  static const char* kOps[] = {"register",         "register-with-mask", "acquire",    "look-up",
                               "release-instance", "release-provider",   "load-module"};
  std::ostringstream out;
  out << kOps[static_cast<int>(step.op)] << " kind=" << (step.kind == 0 ? "R" : "C")
      << " factory=" << step.factory << " value=" << step.value << " key=" << step.key << " name=\""
      << step.name << "\"";
  return out.str();
}

// --- Expected lines: text with placeholders for the pointers ("{i3}" an instance,
// "{g2}" a group, "{p5}" a provider, "{r}" the kind's registry, "{0}" a null one).

struct Expected {
  int priority;
  std::string text;
};

// The module's two entries, kept from its one load so that a replay registers them
// again (the module's initialiser runs once per process).
struct ModuleEntries {
  bool loaded = false;
  ConfigRegistry<R>::ProviderFactory make = nullptr;
  ConfigRegistry<R>::ProviderFactory makeAny = nullptr;
};
ModuleEntries gModule;

// A provider whose destruction asks for the kind's anchor instance (key 100), which
// the run holds throughout: one line, wherever it happens.
template <typename T>
struct CallsBack : Provider<T> {
  std::string origin() const override { return "back"; }
  ~CallsBack() override { Configuration<T>::getInstance(100); }
};
template <typename T>
std::shared_ptr<Provider<T>> makeCallsBack(const std::string&) {
  return std::make_shared<CallsBack<T>>();
}

template <typename T>
typename ConfigRegistry<T>::ProviderFactory factoryOf(int factory) {
  switch (factory) {
    case 0:
      return &labelled<T, 'A'>;
    case 1:
      return &labelled<T, 'B'>;
    case 2:
      return &labelled<T, 'C'>;
    case 3:
      return &labelled<T, 'D'>;
    case 4:
      return &nothing<T>;
    case 5:
      return nullptr;
    default:
      return &makeCallsBack<T>;
  }
}

// --- The model of one kind.

struct ModelProvider {
  std::string origin;  // "" for an empty result
  bool callsBack = false;
};
struct ModelInstance {
  int key;
  int id;
  std::map<unsigned long long, int> groupIds;  // mask to group id
  std::map<unsigned long long, std::map<std::string, int>>
      groups;  // mask to name to provider id (0: empty)
};
struct ModelEntry {
  int factory;  // as in Step, or 10/11 for the module's
  unsigned long long mask;
};

class Model {
 public:
  explicit Model(const char* name) : mName(name) {}
  std::vector<ModelEntry> registry;
  std::map<int, int> table;  // key to live instance id
  std::map<int, ModelInstance> instances;
  std::map<int, int> holders;  // instance id to the references the run holds
  std::map<int, ModelProvider> providers;
  std::map<int, int> providerHolders;  // provider id to references (cache + run)
  int nextId = 1;
  const char* mName;

  std::string k() const { return mName; }
  std::string inst(int id) const { return "{i" + std::to_string(id) + "}"; }

  int acquire(int key, std::vector<Expected>& lines) {
    lines.push_back({3, "[getInstance] " + k() + ": uniqueKey:" + std::to_string(key)});
    auto live = table.find(key);
    if (live != table.end()) {
      ++holders[live->second];
      return live->second;
    }
    const int id = nextId++;
    instances[id] = ModelInstance{key, id, {}, {}};
    table[key] = id;
    holders[id] = 1;
    lines.push_back(
        {4, "[Configuration] " + k() + ": ctor(" + inst(id) + "), hash:" + std::to_string(key)});
    lines.push_back({4, "[getInstance] " + k() + ": create config(" + inst(id) + "), hash:" +
                            std::to_string(key) + ", uniqueKey:" + std::to_string(key) +
                            ", mInstances size:" + std::to_string(table.size())});
    return id;
  }

  // The provider id the lookup returns (0: empty, -1: nothing matched).
  int lookUp(int id, unsigned long long which, const std::string& name,
             std::vector<Expected>& lines) {
    ModelInstance& instance = instances.at(id);
    lines.push_back({3, "[findProvider] " + k() + ", id: " + std::to_string(which) +
                            ", config count: " + std::to_string(registry.size()) +
                            ", instance count: " + std::to_string(instance.groups.size()) +
                            ", ptr: {r}"});
    const ModelEntry* match = nullptr;
    for (const ModelEntry& entry : registry) {
      if (entry.mask == 0 || (entry.mask & which) != 0) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) {
      lines.push_back({6, "[findProvider] " + k() + ": not found config at " + k() + " " +
                              std::to_string(which) + " " + name});
      return -1;
    }
    const ModelEntry entry = *match;
    auto group = instance.groups.find(entry.mask);
    if (group == instance.groups.end()) {
      const int groupId = nextId++;
      instance.groupIds[entry.mask] = groupId;
      group = instance.groups.emplace(entry.mask, std::map<std::string, int>{}).first;
      lines.push_back({3, "[findProvider] " + k() + ", create group {g" + std::to_string(groupId) +
                              "}, ret 1"});
    } else {
      lines.push_back({3, "[findProvider] " + k() + ", exists group {g" +
                              std::to_string(instance.groupIds.at(entry.mask)) + "}, size " +
                              std::to_string(group->second.size())});
      auto cached = group->second.find(name);
      if (cached != group->second.end()) {
        lines.push_back({3, "[findProvider] " + k() + ", exists config " + prov(cached->second)});
        if (cached->second != 0) ++providerHolders[cached->second];
        return cached->second;
      }
    }
    const int made = make(entry.factory, name);
    group->second[name] = made;
    if (made != 0) providerHolders[made] = 2;  // the cache's and the caller's
    lines.push_back({3, "[findProvider] " + k() + ", create config " + prov(made) + ", ret 1"});
    return made;
  }

  std::string prov(int id) const { return id == 0 ? "{0}" : "{p" + std::to_string(id) + "}"; }

  int make(int factory, const std::string& name) {
    std::string origin;
    switch (factory) {
      case 0:
      case 1:
      case 2:
      case 3:
        origin = std::string(1, static_cast<char>('A' + factory)) + ":" + name;
        break;
      case 10:
        origin = "b:" + name;
        break;
      case 11:
        origin = "b-any:" + name;
        break;
      case 6:
        origin = "back";
        break;
      default:
        return 0;  // nothing, or no factory
    }
    const int id = nextId++;
    providers[id] = ModelProvider{origin, factory == 6};
    return id;
  }

  void releaseProvider(int id, std::vector<Expected>& lines) {
    if (id <= 0) return;
    if (--providerHolders[id] > 0) return;
    if (providers.at(id).callsBack) {
      lines.push_back({3, "[getInstance] " + k() + ": uniqueKey:100"});
    }
    providers.erase(id);
    providerHolders.erase(id);
  }

  void releaseInstance(int id, std::vector<Expected>& lines) {
    if (--holders[id] > 0) return;
    holders.erase(id);
    ModelInstance instance = instances.at(id);
    for (auto& [mask, group] : instance.groups) {
      for (auto& [name, provider] : group) releaseProvider(provider, lines);
    }
    lines.push_back({4, "[~Configuration] " + k() + ": dtor(" + inst(id) + ")"});
    table.erase(instance.key);
    lines.push_back(
        {4, "[~Configuration] remove plugin((nil)), hash:" + std::to_string(instance.key) +
                ", mInstances size:" + std::to_string(table.size())});
    instances.erase(id);
  }
};

// --- One run: the library and the model side by side.

template <typename T>
struct Side {
  Model model;
  std::vector<std::pair<std::shared_ptr<Configuration<T>>, int>> instances;  // held, model id
  std::vector<std::pair<std::shared_ptr<Provider<T>>, int>> providers;
  std::shared_ptr<Configuration<T>> anchor;
  explicit Side(const char* name) : model(name) {}
};

class Run {
 public:
  Run() : mR("R"), mC("C") {}

  // Empty when the step went as the model says; otherwise what differed.
  std::string step(const Step& step) { return step.kind == 0 ? apply(mR, step) : apply(mC, step); }

  // Releases everything in the library (the anchors last) without checking.
  void finish() {
    capture.clear();
    mR.providers.clear();
    mR.instances.clear();
    mR.anchor.reset();
    mC.providers.clear();
    mC.instances.clear();
    mC.anchor.reset();
  }

  // Takes the anchors (key 100), which providers that call back ask for.
  void start() {
    mR.anchor = Configuration<R>::getInstance(100);
    mC.anchor = Configuration<C>::getInstance(100);
    for (Model* model : {&mR.model, &mC.model}) {
      std::vector<Expected> ignored;
      model->acquire(100, ignored);
    }
    capture.clear();
  }

 private:
  LogCapture capture;
  Side<R> mR;
  Side<C> mC;
  std::map<std::string, std::string> mBound;  // placeholder to pointer text

  template <typename T>
  std::string apply(Side<T>& side, const Step& step) {
    std::vector<Expected> expected;
    std::string result;
    capture.clear();
    switch (step.op) {
      case Op::kRegister:
      case Op::kRegisterWithMask: {
        const auto factory = factoryOf<T>(step.factory);
        if (step.op == Op::kRegister) {
          ConfigRegistry<T>::addProvider(factory);
          side.model.registry.push_back({step.factory, 0});
        } else {
          ConfigRegistry<T>::addProvider(factory, step.value);
          side.model.registry.push_back({step.factory, step.value});
        }
        break;
      }
      case Op::kLoadModule: {
        if constexpr (std::is_same_v<T, R>) {
          if (!gModule.loaded) {
            const size_t before = ConfigRegistry<R>::ofProvider().size();
            if (dlopen(VELKOR_TEST_PROVIDER_MODULE_B, RTLD_NOW | RTLD_LOCAL) == nullptr)
              return dlerror();
            const auto& entries = ConfigRegistry<R>::ofProvider();
            if (entries.size() != before + 2)
              return "the module registered " + std::to_string(entries.size() - before);
            gModule = {true, entries[before].factory, entries[before + 1].factory};
          } else {
            ConfigRegistry<R>::addProvider(gModule.make, 0x2);
            ConfigRegistry<R>::addProvider(gModule.makeAny);
          }
          side.model.registry.push_back({10, 0x2});
          side.model.registry.push_back({11, 0});
        }
        break;
      }
      case Op::kAcquire: {
        auto instance = Configuration<T>::getInstance(step.key);
        const int id = side.model.acquire(step.key, expected);
        for (const auto& [held, heldId] : side.instances) {
          if ((held == instance) != (heldId == id))
            result = "getInstance returned another instance than the model";
        }
        side.instances.emplace_back(std::move(instance), id);
        break;
      }
      case Op::kLookUp: {
        if (side.instances.empty()) break;
        auto& [instance, id] =
            side.instances[static_cast<size_t>(step.key) % side.instances.size()];
        auto provider = instance->findProvider(step.value, step.name);
        const int made = side.model.lookUp(id, step.value, step.name, expected);
        if (made <= 0) {
          if (provider != nullptr) result = "a provider where the model has none";
          if (made == 0 && provider == nullptr) break;
        } else if (provider == nullptr ||
                   provider->origin() != side.model.providers.at(made).origin) {
          result = "provider " + (provider ? provider->origin() : std::string("none")) +
                   ", the model's " + side.model.providers.at(made).origin;
        }
        if (made > 0) {
          expected.push_back({-1, "{p" + std::to_string(made) + "}"});  // binds the pointer
          side.providers.emplace_back(std::move(provider), made);
        }
        break;
      }
      case Op::kReleaseInstance:
        if (!side.instances.empty())
          side.model.releaseInstance(takeAt(side.instances, step.key), expected);
        break;
      case Op::kReleaseProvider:
        if (!side.providers.empty())
          side.model.releaseProvider(takeAt(side.providers, step.key), expected);
        break;
    }
    if (!result.empty()) return result;
    return compare(expected, side.providers, side.model);
  }

  // Whether `text` is `pattern` with a pointer, as %p prints it, for each of its
  // "{...}" placeholders; the placeholders and their pointers, in order.
  static bool matches(const std::string& pattern, const std::string& text,
                      std::vector<std::pair<std::string, std::string>>& pointers) {
    size_t t = 0;
    for (size_t p = 0; p < pattern.size();) {
      if (pattern[p] != '{') {
        if (t == text.size() || text[t] != pattern[p]) return false;
        ++p;
        ++t;
        continue;
      }
      const size_t close = pattern.find('}', p);
      const size_t start = t;
      if (text.compare(t, 5, "(nil)") == 0) {
        t += 5;
      } else if (text.compare(t, 2, "0x") == 0) {
        for (t += 2; t < text.size() && std::isxdigit(static_cast<unsigned char>(text[t])); ++t) {
        }
      } else {
        return false;
      }
      pointers.emplace_back(pattern.substr(p, close - p + 1), text.substr(start, t - start));
      p = close + 1;
    }
    return t == text.size();
  }

  // Drops the held reference `key` picks (the library releases it now); its model id.
  template <typename Held>
  static int takeAt(Held& held, int key) {
    const auto at = held.begin() + static_cast<long>(static_cast<size_t>(key) % held.size());
    const int id = at->second;
    held.erase(at);
    return id;
  }

  template <typename P>
  std::string compare(std::vector<Expected> expected, const P& providers, Model& model) {
    // The provider just returned binds its placeholder first (its pointer shows in
    // the lines too).
    if (!expected.empty() && expected.back().priority == -1) {
      const std::string placeholder = expected.back().text;
      expected.pop_back();
      if (std::string error =
              bind(placeholder, model.k(), pointerText(providers.back().first.get()));
          !error.empty())
        return error;
    }
    const std::vector<LogLine> lines = capture.lines();
    std::ostringstream all;
    for (const LogLine& line : lines) all << "\n  " << line.priority << " " << line.text;
    if (lines.size() != expected.size()) {
      return std::to_string(lines.size()) + " lines, the model's " +
             std::to_string(expected.size()) + ":" + all.str();
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const Expected& want = expected[i];
      if (lines[i].priority != want.priority || lines[i].tag != "Velkor/Config") {
        return "line " + std::to_string(i) + " at priority " + std::to_string(lines[i].priority) +
               all.str();
      }
      std::vector<std::pair<std::string, std::string>> pointers;
      if (!matches(want.text, lines[i].text, pointers)) {
        return "line " + std::to_string(i) + " is not the model's \"" + want.text +
               "\":" + all.str();
      }
      for (const auto& [placeholder, pointer] : pointers) {
        if (std::string error = bind(placeholder, model.k(), pointer); !error.empty()) {
          return error + all.str();
        }
      }
    }
    return "";
  }

  // Each kind's model numbers its objects on its own.
  std::string bind(const std::string& placeholder, const std::string& kind,
                   const std::string& pointer) {
    if (placeholder == "{0}") {
      return pointer == pointerText(nullptr) ? "" : "a pointer for an empty provider: " + pointer;
    }
    auto bound = mBound.find(placeholder + kind);
    if (bound != mBound.end()) {
      return bound->second == pointer ? ""
                                      : placeholder + " was " + bound->second + ", now " + pointer;
    }
    mBound[placeholder + kind] = pointer;
    return "";
  }
};

// --- Random sequences.

std::vector<Step> sequence(unsigned seed, int length) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const unsigned long long kValues[] = {0, 1, 2, 3, 4, 5, 8, 12, 0xff, 1ull << 63};
  static const char* kNames[] = {"alpha", "beta", "Alpha", "", "gamma", "a-long-provider-name"};
  std::vector<Step> steps;
  for (int i = 0; i < length; ++i) {
    Step step{};
    const int r = pick(100);
    step.op = r < 12   ? Op::kRegister
              : r < 27 ? Op::kRegisterWithMask
              : r < 45 ? Op::kAcquire
              : r < 75 ? Op::kLookUp
              : r < 87 ? Op::kReleaseInstance
              : r < 98 ? Op::kReleaseProvider
                       : Op::kLoadModule;
    step.kind = step.op == Op::kLoadModule ? 0 : pick(4) == 0 ? 1 : 0;
    step.factory = pick(7);
    step.value = kValues[pick(10)];
    step.key = step.op == Op::kAcquire ? 1 + pick(4) : pick(8);
    step.name = kNames[pick(6)];
    steps.push_back(step);
  }
  return steps;
}

// Runs `steps` from empty registries and tables; the index of the first step that
// differs from the model and what differed, or nothing.
std::optional<std::pair<size_t, std::string>> replay(const std::vector<Step>& steps) {
  clearRegistries();
  std::optional<std::pair<size_t, std::string>> failure;
  {
    Run run;
    run.start();
    for (size_t i = 0; i < steps.size() && !failure; ++i) {
      if (std::string error = run.step(steps[i]); !error.empty()) failure = {{i, error}};
    }
    run.finish();
  }
  clearRegistries();
  return failure;
}

// The shortest sequence found that still fails: the failing prefix, then each step
// dropped in turn while it still fails.
std::vector<Step> shrink(std::vector<Step> steps, size_t failingAt) {
  steps.resize(failingAt + 1);
  for (size_t i = 0; i + 1 < steps.size();) {
    std::vector<Step> fewer = steps;
    fewer.erase(fewer.begin() + static_cast<long>(i));
    if (auto failure = replay(fewer)) {
      fewer.resize(failure->first + 1);
      steps = fewer;
    } else {
      ++i;
    }
  }
  return steps;
}

unsigned fromEnvironment(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0'
             ? static_cast<unsigned>(std::strtoul(value, nullptr, 10))
             : fallback;
}

// The seeds to run: VELKOR_MODEL_SEED on (1 by default), VELKOR_MODEL_RUNS of them
// (1000 by default).
std::pair<unsigned, unsigned> seedRange() {
  return {fromEnvironment("VELKOR_MODEL_SEED", 1), fromEnvironment("VELKOR_MODEL_RUNS", 1000)};
}

struct SeedFailure {
  unsigned seed = 0;
  std::vector<Step> steps;  // every operation made from the seed
  size_t step = 0;          // the first that differed
  std::string what;
};

// The first of `runs` seeds from `first` whose sequence `replayer` finds failing.
template <typename Replay>
std::optional<SeedFailure> firstFailingSeed(unsigned first, unsigned runs, Replay replayer) {
  for (unsigned seed = first; seed < first + runs; ++seed) {
    std::vector<Step> steps = sequence(seed, 60);
    if (auto failure = replayer(steps)) {
      return SeedFailure{seed, std::move(steps), failure->first, failure->second};
    }
  }
  return std::nullopt;
}

// What a failure prints: the settings that rerun its seed alone, then the shortest
// sequence that still fails.
std::string report(const SeedFailure& failure, const std::vector<Step>& shortest) {
  std::ostringstream text;
  text << "seed " << failure.seed << " (VELKOR_MODEL_SEED=" << failure.seed
       << " VELKOR_MODEL_RUNS=1): step " << failure.step << ": " << failure.what
       << "\nshortest sequence:";
  for (const Step& step : shortest) text << "\n  " << describe(step);
  return text.str();
}

TEST(ModelCheckTest, RandomSequencesBehaveAsTheModel) {
  const auto [first, runs] = seedRange();
  if (auto failure = firstFailingSeed(first, runs, replay)) {
    FAIL() << report(*failure, shrink(failure->steps, failure->step));
  }
}

std::vector<std::string> described(const std::vector<Step>& steps) {
  std::vector<std::string> lines;
  lines.reserve(steps.size());
  for (const Step& step : steps) lines.push_back(describe(step));
  return lines;
}

// A failure's report reruns it: it names the seed that failed, a seed makes the same
// operations on every run and operations unlike another seed's, and the settings the
// report prints are those the test reads.
TEST(ModelCheckTest, AFailuresSeedRerunsIt) {
  EXPECT_EQ(described(sequence(1234, 60)), described(sequence(1234, 60)));
  EXPECT_NE(described(sequence(1234, 60)), described(sequence(1235, 60)));
  EXPECT_NE(described(sequence(1, 60)), described(sequence(0, 60)));

  // A stand-in for the library that differs from the model on seed 1234's sequence.
  const std::vector<std::string> failing = described(sequence(1234, 60));
  auto replayer =
      [&](const std::vector<Step>& steps) -> std::optional<std::pair<size_t, std::string>> {
    if (described(steps) == failing) return {{7, "differs"}};
    return std::nullopt;
  };
  const auto failure = firstFailingSeed(1230, 10, replayer);
  ASSERT_TRUE(failure.has_value());
  const SeedFailure found = failure.value_or(SeedFailure{});
  EXPECT_EQ(found.seed, 1234u);
  const std::string text = report(found, {});
  EXPECT_NE(text.find("seed 1234 (VELKOR_MODEL_SEED=1234 VELKOR_MODEL_RUNS=1): step 7: differs"),
            std::string::npos)
      << text;

  // Rerun with the settings it printed: the same seed, alone, fails again. (The
  // settings this process was given are put back afterwards.)
  bool wasGiven[2] = {false, false};
  std::string given[2];
  const char* const kSettings[2] = {"VELKOR_MODEL_SEED", "VELKOR_MODEL_RUNS"};
  for (int i = 0; i < 2; ++i) {
    if (const char* value = std::getenv(kSettings[i])) {
      wasGiven[i] = true;
      given[i] = value;
    }
  }
  ASSERT_EQ(setenv("VELKOR_MODEL_SEED", "1234", 1), 0);
  ASSERT_EQ(setenv("VELKOR_MODEL_RUNS", "1", 1), 0);
  const auto [first, runs] = seedRange();
  EXPECT_EQ(first, 1234u);
  EXPECT_EQ(runs, 1u);
  const auto again = firstFailingSeed(first, runs, replayer);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again.value_or(SeedFailure{}).seed, 1234u);
  unsetenv("VELKOR_MODEL_SEED");
  unsetenv("VELKOR_MODEL_RUNS");
  EXPECT_EQ(seedRange(), std::make_pair(1u, 1000u));
  for (int i = 0; i < 2; ++i) {
    if (wasGiven[i]) setenv(kSettings[i], given[i].c_str(), 1);
  }
}

}  // namespace
}  // namespace velkor::testing
