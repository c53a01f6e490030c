#!/usr/bin/env bash
# Builds the library in every configuration and runs all its tests:
#   default   g++, libstdc++, Release           asan      g++, ASan + UBSan
#   tsan      g++, ThreadSanitizer               libcxx    clang, libc++
#   i386      32-bit x86                         arm64     aarch64, under qemu-user
#   armhf     32-bit ARM, under qemu-user        valgrind  g++, every test under memcheck
#   fuzz      clang, the path fuzzer (bounded)   lint      clang-format and clang-tidy
# Arguments name a subset (e.g. scripts/test.sh default lint). Full logs go to
# build/logs/. Exits non-zero when any configuration fails.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

configurations=("$@")
[ ${#configurations[@]} -gt 0 ] || configurations=(default asan tsan libcxx i386 arm64 armhf valgrind fuzz lint)

cross=(i386 arm64 armhf)
require_architectures "${cross[@]}"
packages=("${VELKOR_BASE_PACKAGES[@]}" libgtest-dev libgmock-dev googletest pkg-config
          clang libc++-dev libc++abi-dev libclang-rt-14-dev valgrind clang-format clang-tidy
          g++-i686-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user)
for arch in "${cross[@]}"; do packages+=("android-liblog-dev:$arch" "libgtest-dev:$arch"); done
require_packages "${packages[@]}" || exit 1

jobs=$(nproc)
mkdir -p build/logs
summary=()
tests_passed=0
tests_failed=0
configurations_failed=0

lint() {
  local sources
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  echo "clang-format: ${#sources[@]} files"
  clang-format --dry-run -Werror "${sources[@]}" || return 1
  # clang-tidy reads the compile commands of the clang (libc++) build.
  [ -f build/libcxx/compile_commands.json ] || cmake --preset libcxx >/dev/null || return 1
  mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 'examples/*.cpp' 'tests/*.cpp' \
                         ':!tests/fuzz/*' ':!tests/consumer/*')
  echo "clang-tidy: ${#sources[@]} files"
  local report
  report=$(printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 2 clang-tidy -p build/libcxx --quiet 2>&1)
  local status=$?
  if grep -qE 'warning:|error:' <<<"$report" || [ "$status" -ne 0 ]; then
    grep -vE '^[0-9]+ warnings? generated\.$' <<<"$report"
    return 1
  fi
}

for configuration in "${configurations[@]}"; do
  start=$SECONDS
  log=build/logs/$configuration.log
  echo "== $configuration"
  if [ "$configuration" = lint ]; then
    if lint >"$log" 2>&1; then result="clean"; else result="FAILED"; configurations_failed=$((configurations_failed + 1)); fi
    cat "$log"
    summary+=("$(printf '%-9s %s, %d s' "$configuration:" "$result" $((SECONDS - start)))")
    continue
  fi
  if ! { cmake --preset "$configuration" && cmake --build --preset "$configuration" --parallel "$jobs"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    summary+=("$(printf '%-9s FAILED to build, %d s (build/logs/%s.log)' "$configuration:" $((SECONDS - start)) "$configuration")")
    configurations_failed=$((configurations_failed + 1))
    continue
  fi
  ctest --preset "$configuration" 2>&1 | tee -a "$log"
  status=${PIPESTATUS[0]}
  counts=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+)/\1/' <<<"$counts")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$counts")
  total=${total:-0}
  failed=${failed:-0}
  tests_passed=$((tests_passed + total - failed))
  tests_failed=$((tests_failed + failed))
  extra=""
  if [ "$configuration" = fuzz ]; then
    extra=$(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 | sed 's/Done/, fuzzer:/; s/ second/ s/')
  fi
  if [ "$status" -ne 0 ] || [ "$total" -eq 0 ]; then
    configurations_failed=$((configurations_failed + 1))
    summary+=("$(printf '%-9s FAILED: %d tests, %d failed, %d s' "$configuration:" "$total" "$failed" $((SECONDS - start)))")
  else
    summary+=("$(printf '%-9s %d tests passed, %d s%s' "$configuration:" "$total" $((SECONDS - start)) "$extra")")
  fi
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "velkor: $tests_passed passed, $tests_failed failed"
[ "$configurations_failed" -eq 0 ]
