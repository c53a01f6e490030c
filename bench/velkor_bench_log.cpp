// The cost a user sees: the same lookups with the real log library and its
// default filtering.

#include "ratio_reporter.h"

int main(int argc, char** argv) {
  return velkor::bench::runWithRatios(argc, argv,
                                      {{"findProvider cached / baseline (real log library)",
                                        "FindProvider_Cached", "Baseline_Cached", ""}});
}
