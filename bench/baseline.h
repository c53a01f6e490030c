// SPDX-License-Identifier: Apache-2.0
// The yardsticks of a cached findProvider, in a shared library of their own, so that
// the benchmark calls them as it calls the library: across a module boundary,
// through the PLT, into code that reaches the log library through its GOT.
#ifndef VELKOR_BENCH_BASELINE_H_
#define VELKOR_BENCH_BASELINE_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "velkor/velkor.h"

namespace velkor::bench {

class __attribute__((visibility("default"))) Baseline {
 public:
  using Provider = Configuration<R>::IProvider;

  // Works on the library's own registry of kind R and on `config`'s own cache, so
  // that both sides read the same memory. `cachedName` names a provider cached in
  // the group that `id` selects, for the floors.
  Baseline(Configuration<R>& config, unsigned long long id, const std::string& cachedName);

  // The work a cached lookup cannot avoid: the registry scan, the two finds, the
  // shared_ptr copy, and its three log lines, as the library writes them.
  std::shared_ptr<Provider> find(unsigned long long id, const std::string& name);

  // The floors of that work: the three log calls alone, with the same formats and
  // arguments, through the same log function; and those plus the shared_ptr copy
  // (and, by the caller, its release).
  void logCallsOnly(unsigned long long id);
  std::shared_ptr<Provider> logCallsAndCopy(unsigned long long id);

 private:
  const char* mKind;
  const std::vector<ConfigRegistry<R>::ConstructProviderEntry>& mRegistry;
  std::unordered_map<unsigned long long, Configuration<R>::ProviderGroup>& mGroups;
  Configuration<R>::ProviderGroup* mGroup;
  const std::shared_ptr<Provider>* mCached;
};

}  // namespace velkor::bench

#endif  // VELKOR_BENCH_BASELINE_H_
