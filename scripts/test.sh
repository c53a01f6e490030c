#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library in every configuration and runs all its tests. Full logs go to
# build/logs/. Exits non-zero when any configuration fails; see usage below.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

all_configurations=(default checked asan tsan libcxx lto lto-libcxx i386 arm64 arm64-libcxx armhf
                    valgrind own-log fuzz lint benchmarks)

usage() {
  cat <<'EOF_USAGE'
Usage: scripts/test.sh [--packages] [CONFIGURATION...]

Configures, builds and tests each named configuration (all of them when none is
named) and prints a summary line for each. Missing Debian packages are installed
when run as root; otherwise the script stops with the line to run. Only what the
named configurations need is installed; --packages lists it (foreign architectures
first, as "architecture: NAME") and does nothing else.

Configurations:
  default   g++, libstdc++, Release          checked   default, callers' rules checked
  asan      g++, ASan + UBSan                tsan      g++, ThreadSanitizer
  libcxx    clang 16, libc++ 16, lld         i386      32-bit x86
  lto       default, link-time optimisation  lto-libcxx  libcxx, link-time optimisation
  arm64     aarch64 (g++), under qemu-user
  arm64-libcxx  aarch64 with clang 16, libc++ 16 and lld, under qemu-user
  armhf     32-bit ARM, under qemu-user      valgrind  g++, every test under memcheck
  own-log   default, with velkor's own log writer (a host without the log library)
  fuzz      clang, the path fuzzer           lint      clang-format and clang-tidy
  benchmarks  the benchmarks of scripts/bench.sh, built (not run)
EOF_USAGE
}

list_packages=0
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --packages) list_packages=1; shift ;;
esac
configurations=("$@")
[ ${#configurations[@]} -gt 0 ] || configurations=("${all_configurations[@]}")
for configuration in "${configurations[@]}"; do
  if [[ ! " ${all_configurations[*]} " == *" $configuration "* ]]; then
    echo "scripts/test.sh: unknown configuration '$configuration'" >&2
    echo "Try 'scripts/test.sh --help'." >&2
    exit 2
  fi
done

# What each configuration needs, beyond the packages every build needs.
gtest=(libgtest-dev libgmock-dev)
# The Android toolchain pair, as near as Debian 12 has it. libc++-16-dev replaces
# (conflicts with) libc++-14-dev, so nothing here asks for the older one.
clang_libcxx=(clang-16 libc++-16-dev libc++abi-16-dev lld-16 googletest)
# The debugger command's tests: Python, gdb (gdb-multiarch for a foreign processor
# under qemu) and LLDB with its Python module.
debuggers=(python3 gdb lldb-16 python3-lldb-16)
emulated_debuggers=(python3 gdb-multiarch lldb-16 python3-lldb-16)
packages_for() {
  case "$1" in
    default|checked) echo "${gtest[@]}" pkg-config abigail-tools "${debuggers[@]}" ;;
    asan|tsan) echo "${gtest[@]}" "${debuggers[@]}" ;;
    libcxx) echo "${clang_libcxx[@]}" pkg-config "${debuggers[@]}" ;;
    lto) echo "${gtest[@]}" pkg-config "${debuggers[@]}" ;;
    # clang's LTO objects need LLVM's archiver in static libraries.
    lto-libcxx) echo "${clang_libcxx[@]}" pkg-config llvm-16 "${debuggers[@]}" ;;
    i386) echo g++-i686-linux-gnu android-liblog-dev:i386 libgtest-dev:i386 "${debuggers[@]}" ;;
    arm64) echo g++-aarch64-linux-gnu qemu-user android-liblog-dev:arm64 libgtest-dev:arm64 \
                "${emulated_debuggers[@]}" ;;
    # g++'s cross packages bring the arm64 glibc and start files that clang links.
    arm64-libcxx) echo clang-16 lld-16 googletest g++-aarch64-linux-gnu qemu-user \
                       android-liblog-dev:arm64 "${emulated_debuggers[@]}" ;;
    armhf) echo g++-arm-linux-gnueabihf qemu-user android-liblog-dev:armhf libgtest-dev:armhf \
                "${emulated_debuggers[@]}" ;;
    valgrind) echo "${gtest[@]}" valgrind "${debuggers[@]}" ;;
    own-log) echo "${gtest[@]}" pkg-config "${debuggers[@]}" ;;
    fuzz) echo clang libclang-rt-14-dev ;;
    lint) echo "${clang_libcxx[@]}" clang-format clang-tidy-16 ;;
    benchmarks) echo libbenchmark-dev "${clang_libcxx[@]}" ;;
  esac
}
architectures=()
packages=("${VELKOR_BASE_PACKAGES[@]}")
for configuration in "${configurations[@]}"; do
  case "$configuration" in
    i386|arm64|armhf) architectures+=("$configuration") ;;
    arm64-libcxx) architectures+=(arm64) ;;
  esac
  read -r -a needed <<<"$(packages_for "$configuration")"
  packages+=("${needed[@]}")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if [ "$list_packages" -eq 1 ]; then
  printf '%s\n' "${architectures[@]}" | awk 'NF && !seen[$0]++ { print "architecture: " $0 }'
  printf '%s\n' "${packages[@]}"
  exit 0
fi
# As root, what will change on the machine is said before any of it changes.
announce_changes "$(missing_architectures "${architectures[@]}" | sort -u | xargs)" \
                 "$(missing_packages "${packages[@]}" | xargs)"
[ ${#architectures[@]} -eq 0 ] || require_architectures "${architectures[@]}"
require_packages "${packages[@]}" || exit 1
if [[ " ${configurations[*]} " == *" arm64-libcxx "* ]]; then
  require_libcxx_sysroot arm64 build/sysroots/arm64-libcxx || exit 1
fi

mkdir -p build/logs
summary=()
tests_passed=0
tests_failed=0
tests_skipped=0
failed_configurations=()
reruns=()

# The sources matching git pathspecs ("src/*.cpp", ":!tests/fuzz/*"; * matches /
# too): in a git work tree the files it tracks and the new ones it does not ignore; in
# a tree without git (a release tarball), the files outside the build folders.
sources_matching() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- "$@"
    return
  fi
  local file pattern wanted
  while IFS= read -r file; do
    file=${file#./}
    wanted=0
    for pattern in "$@"; do
      case $pattern in
        ':!'*) [[ $file == ${pattern#:!} ]] && { wanted=0; break; } ;;
        *) [[ $file == $pattern ]] && wanted=1 ;;
      esac
    done
    [ "$wanted" = 1 ] && printf '%s\n' "$file"
  done < <(find . \( -path ./build -o -path ./out -o -path ./.git \) -prune -o -type f -print | sort)
}

lint() {
  local sources
  mapfile -t sources < <(sources_matching '*.cpp' '*.h')
  [ "${#sources[@]}" -gt 0 ] || { echo "lint: no sources found"; return 1; }
  echo "clang-format: ${#sources[@]} files"
  clang-format --dry-run -Werror "${sources[@]}" || return 1
  # clang-tidy (of the same LLVM as the libc++ build) reads that build's compile
  # commands (which have no log writer of velkor's own: that build finds the log
  # library, so the writer is left out, as are the projects built by tests), configured
  # afresh so that they match the tree (and its generated headers exist).
  # The checked build's, in a folder of lint's own, so that its checks and their tests
  # are in the compile commands too.
  cmake --preset libcxx -B build/lint -DVELKOR_CHECKED=ON >/dev/null || return 1
  # The runtime record the header includes is written by the build.
  cmake --build build/lint --target velkor_runtime_records --parallel "$VELKOR_JOBS" >/dev/null || return 1
  mapfile -t sources < <(sources_matching 'src/*.cpp' 'tools/*.cpp' 'examples/*.cpp' 'tests/*.cpp' \
                         ':!tests/fuzz/*' ':!tests/consumer/*' ':!tests/log_writer/*' \
                         ':!src/log/*' ':!examples/android/*')
  echo "clang-tidy: ${#sources[@]} files"
  local report
  report=$(printf '%s\n' "${sources[@]}" | xargs -P "$VELKOR_JOBS" -n 2 clang-tidy-16 -p build/lint --quiet 2>&1)
  local status=$?
  if grep -qE 'warning:|error:' <<<"$report" || [ "$status" -ne 0 ]; then
    grep -vE '^[0-9]+ warnings? generated\.$' <<<"$report"
    return 1
  fi
}

# The benchmarks are only built: a change that breaks them fails here, while their
# figures need a quiet machine (scripts/bench.sh).
benchmarks() {
  local preset
  for preset in bench bench-libcxx bench-checked; do
    echo "-- $preset"
    cmake --preset "$preset" && cmake --build --preset "$preset" --parallel "$VELKOR_JOBS" || return 1
  done
}

# ", libvelkor.so stripped: N bytes" for a build folder, with the strip of its own
# toolchain; nothing where it cannot tell.
stripped_size() {
  local strip copy
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [ -n "$strip" ] && [ -f "$1/libvelkor.so" ] || return 0
  copy=$(mktemp)
  if "$strip" --strip-all -o "$copy" "$1/libvelkor.so" 2>/dev/null; then
    printf ', libvelkor.so stripped: %d bytes' "$(stat -c %s "$copy")"
  fi
  rm -f "$copy"
}

for configuration in "${configurations[@]}"; do
  start=$SECONDS
  log=build/logs/$configuration.log
  echo "== $configuration"
  if [ "$configuration" = benchmarks ]; then
    if benchmarks >"$log" 2>&1; then
      result="built"
    else
      result="FAILED to build ($log)"
      failed_configurations+=("$configuration")
      tail -n 40 "$log"
    fi
    summary+=("$(printf '%-14s %s, %d s' "$configuration:" "$result" $((SECONDS - start)))")
    continue
  fi
  if [ "$configuration" = lint ]; then
    if lint >"$log" 2>&1; then
      result="clean"
    else
      result="FAILED ($log)"
      failed_configurations+=("$configuration")
    fi
    cat "$log"
    summary+=("$(printf '%-14s %s, %d s' "$configuration:" "$result" $((SECONDS - start)))")
    continue
  fi
  if ! { cmake --preset "$configuration" && cmake --build --preset "$configuration" --parallel "$VELKOR_JOBS"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    summary+=("$(printf '%-14s FAILED to build, %d s (build/logs/%s.log)' "$configuration:" $((SECONDS - start)) "$configuration")")
    failed_configurations+=("$configuration")
    continue
  fi
  # The fuzzer reports every new input ("N: #RUNS ..."): those lines go to the log only.
  ctest --preset "$configuration" 2>&1 | tee -a "$log" | grep -vE '^[0-9]+: #[0-9]+'
  status=${PIPESTATUS[0]}
  read -r passed failed skipped total <<<"$(ctest_counts "$log")"
  tests_passed=$((tests_passed + passed))
  tests_failed=$((tests_failed + failed))
  tests_skipped=$((tests_skipped + skipped))
  extra=""
  if [ "$configuration" = fuzz ]; then
    extra=$(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 | sed 's/Done/, fuzzer:/; s/ second/ s/')
  fi
  # What an app ships: the library stripped (unwind tables kept), for the builds that
  # carry no sanitizer.
  case "$configuration" in
    default|checked|libcxx|lto|lto-libcxx|i386|arm64|arm64-libcxx|armhf)
      extra+=$(stripped_size "build/$configuration") ;;
  esac
  if [ "$status" -ne 0 ] || [ "$total" -eq 0 ]; then
    failed_configurations+=("$configuration")
    summary+=("$(printf '%-14s FAILED: %d passed, %d failed, %d skipped, %d s (%s)' "$configuration:" \
                 "$passed" "$failed" "$skipped" $((SECONDS - start)) "$log")")
    # The first failing test, and the command that runs it alone, showing its output.
    first_failure=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
                    sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \([^()]*\)$/\1/p' | head -n 1)
    if [ -n "$first_failure" ]; then
      reruns+=("$(printf 'rerun %s: ctest --preset %s -R '"'"'^%s$'"'"' --output-on-failure' \
                  "$first_failure" "$configuration" "$first_failure")")
    fi
  else
    summary+=("$(printf '%-14s %d passed, %d failed, %d skipped, %d s%s' "$configuration:" \
                 "$passed" "$failed" "$skipped" $((SECONDS - start)) "$extra")")
  fi
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
[ ${#reruns[@]} -eq 0 ] || printf '%s\n' "${reruns[@]}"
echo "velkor: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
# The verdict on a line of its own: a failed build or lint counts no test.
if [ ${#failed_configurations[@]} -ne 0 ]; then
  echo "velkor: FAILED: ${failed_configurations[*]}"
  exit 1
fi
