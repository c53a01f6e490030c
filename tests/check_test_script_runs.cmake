# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.25)
# scripts/test.sh's own verdicts, and what demo.sh and bench.sh run: a copy of the
# scripts runs in a scratch tree where cmake, ctest, strip, the linters and the
# package tools are stand-ins that succeed or fail as each case asks, so that the
# summary, the totals and the exit status can be read back for a failing test run, a
# failing build, a failing benchmark build, a failing lint, and a missing package, as
# root and not.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_test_script_runs.cmake
function(fail)
  string(CONCAT message ${ARGN})
  message(FATAL_ERROR "check_test_script_runs: ${message}")
endfunction()

set(tree ${WORK_DIR}/tree)
set(stubs ${WORK_DIR}/stubs)
file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/scripts DESTINATION ${tree})
file(MAKE_DIRECTORY ${tree}/build/sysroots/arm64-libcxx)
file(TOUCH ${tree}/build/sysroots/arm64-libcxx/.complete)
# What lint finds without git: the sources outside the build folders (and, for
# clang-tidy, outside the folders it leaves out).
file(WRITE ${tree}/src/b.cpp "\n")
file(WRITE ${tree}/tests/fuzz/f.cpp "\n")
file(WRITE ${tree}/build/generated.cpp "\n")

# Each stand-in appends its command line to calls.log. The cases steer them through
# the environment: STUB_FAIL names the presets whose configure (":configure") or build
# fails, STUB_TESTS_FAIL those whose tests fail, STUB_NO_TESTS those that find none,
# STUB_MISSING the packages that are not installed, STUB_UID the user; STUB_FORMAT_FAILS,
# STUB_TIDY_WARNS and STUB_TIDY_FAILS make the linters fail.
# The body is passed by its variable's name: CMake drops the semicolons of an argument.
function(stub name body_variable)
  file(WRITE ${stubs}/${name}
       "#!/usr/bin/env bash\necho \"${name} $*\" >>${WORK_DIR}/calls.log\n${${body_variable}}")
  file(CHMOD ${stubs}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
set(stub_cmake [=[
named() { [[ " $2 " == *" $1 "* ]]; }
if [ "$1" = --build ]; then
  preset=$3
  if named "$preset" "${STUB_FAIL:-}"; then
    for i in $(seq 1 45); do echo "noise $i"; done
    echo "build of $preset: error"
    exit 1
  fi
  mkdir -p "build/$preset/examples" "build/$preset/bench"
  echo "CMAKE_STRIP:FILEPATH=$(dirname "$0")/strip" >"build/$preset/CMakeCache.txt"
  head -c 9000 /dev/zero >"build/$preset/libvelkor.so"
  # What the demo and the benchmarks run: each says what it is and what it was given.
  for program in examples/velkor-demo bench/velkor_hot_paths_quiet \
                 bench/velkor_hot_paths_real_log bench/velkor_bench \
                 bench/velkor_registrations; do
    printf '#!/usr/bin/env bash\necho "ran %s: $*"\n[ -z "${STUB_PROGRAM_FAILS:-}" ]\n' \
      "build/$preset/$program" \
      >"build/$preset/$program"
    chmod +x "build/$preset/$program"
  done
  exit 0
fi
named "$2:configure" "${STUB_FAIL:-}" && { echo "configure of $2: error"; exit 1; }
exit 0
]=])
stub(cmake stub_cmake)
set(stub_ctest [=[
named() { [[ " $2 " == *" $1 "* ]]; }
preset=$2
if named "$preset" "${STUB_NO_TESTS:-}"; then echo "No tests were found!!!"; exit 0; fi
echo " 1/4 Test #1: Suite.Skipped ....................***Skipped   0.01 sec"
skipped='\n\t  1 - Suite.Skipped (Skipped)'
if named "$preset" "${STUB_SKIPPED_TWICE:-}"; then
  echo " 2/4 Test #2: Suite.Skipped2 ...................***Skipped   0.01 sec"
  skipped+='\n\t  2 - Suite.Skipped2 (Skipped)'
fi
if [ "$preset" = fuzz ]; then echo "Done 1000000 runs in 7 second(s)"; fi
if named "$preset" "${STUB_TESTS_FAIL:-}"; then
  if [ -n "${STUB_TWO_FAIL:-}" ]; then
    echo "50% tests passed, 2 tests failed out of 4"
    printf "\nThe following tests did not run:$skipped\n"
    printf '\nThe following tests FAILED:\n\t  3 - Suite.Failed (Failed)\n\t  4 - Suite.Other (Failed)\n'
    exit 8
  fi
  echo "75% tests passed, 1 tests failed out of 4"
  printf "\nThe following tests did not run:$skipped\n"
  printf '\nThe following tests FAILED:\n\t  3 - Suite.Failed (Failed)\n'
  exit 8
fi
echo "100% tests passed, 0 tests failed out of 4"
printf "\nThe following tests did not run:$skipped\n"
]=])
stub(ctest stub_ctest)
set(stub_strip [=[
while [ "$1" != -o ]; do shift; done
head -c 1234 /dev/zero >"$2"
]=])
stub(strip stub_strip)
set(stub_git [=[
[ -z "${STUB_NO_GIT:-}" ] || exit 128
[ -n "${STUB_GIT_EMPTY:-}" ] || printf 'src/a.cpp\nsrc/a.h\n'
]=])
stub(git stub_git)
set(stub_clang_format [=[[ -z "${STUB_FORMAT_FAILS:-}" ]]=])
stub(clang-format stub_clang_format)
set(stub_clang_tidy_16 [=[
[ -z "${STUB_TIDY_WARNS:-}" ] || echo "src/a.cpp:1:1: warning: a finding"
[ -z "${STUB_TIDY_FAILS:-}" ]
]=])
stub(clang-tidy-16 stub_clang_tidy_16)
set(stub_dpkg [=[
if [ "$1" = --add-architecture ]; then echo "stub: dpkg $*" >&2; exit 0; fi
[ -n "${STUB_NO_ARCHITECTURES:-}" ] || { echo i386; echo arm64; echo armhf; }
]=])
stub(dpkg stub_dpkg)
set(stub_dpkg_query [=[
for package in ${STUB_MISSING:-}; do [ "$package" = "$3" ] && exit 1; done
printf 'install ok installed'
]=])
stub(dpkg-query stub_dpkg_query)
set(stub_id [=[echo "${STUB_UID:-0}"]=])
stub(id stub_id)
set(stub_apt_get [=[echo "stub: apt-get $*" >&2]=])
stub(apt-get stub_apt_get)

# Runs the copy of scripts/test.sh (or of SCRIPT) with these environment settings and
# arguments, its temporary files in a folder of its own.
function(run_script out_status out_stdout)
  cmake_parse_arguments(PARSE_ARGV 2 run "" "SCRIPT" "ENV;ARGS")
  file(REMOVE ${WORK_DIR}/calls.log)
  file(REMOVE_RECURSE ${tree}/build/logs)
  foreach(preset default checked libcxx fuzz bench bench-libcxx bench-checked demo)
    file(REMOVE_RECURSE ${tree}/build/${preset})
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR}/tmp)
  file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
  if(NOT run_SCRIPT)
    set(run_SCRIPT test.sh)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${stubs}:$ENV{PATH}"
                          "TMPDIR=${WORK_DIR}/tmp" ${run_ENV}
                          bash ${tree}/scripts/${run_SCRIPT} ${run_ARGS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_status} ${status} PARENT_SCOPE)
  set(${out_stdout} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

# Fails unless the stand-ins' calls configure, then build, each benchmark preset.
function(expect_benchmarks_built what calls)
  foreach(preset bench bench-libcxx bench-checked)
    if(NOT calls MATCHES "\ncmake --preset ${preset}\ncmake --build --preset ${preset} ")
      fail("${what}: the benchmark preset ${preset} was not built:${calls}")
    endif()
  endforeach()
endfunction()

# Each case, its fields split by "|": its name, its settings ("," between them, "-" for
# none), its configurations, the exit status (0 or not), and what its output must hold,
# as regular expressions.
set(stripped ", libvelkor.so stripped: 1234 bytes")
set(cases
  "all pass|-|default checked benchmarks fuzz lint|0|\ndefault: +3 passed, 0 failed, 1 skipped, [0-9]+ s${stripped}\n|\nchecked: +3 passed, 0 failed, 1 skipped, [0-9]+ s${stripped}\n|\nbenchmarks: +built, [0-9]+ s\n|\nfuzz: +3 passed, 0 failed, 1 skipped, [0-9]+ s, fuzzer: 1000000 runs in 7 s\n|\nlint: +clean, [0-9]+ s\n|\nvelkor: 9 passed, 0 failed, 3 skipped\n$"
  "a test fails|STUB_TESTS_FAIL=default|default checked|1|\ndefault: +FAILED: 2 passed, 1 failed, 1 skipped, [0-9]+ s \\(build/logs/default.log\\)\n|\nchecked: +3 passed, 0 failed, 1 skipped|\nrerun Suite.Failed: ctest --preset default -R '\\^Suite\\.Failed\\$' --output-on-failure\nvelkor: 5 passed, 1 failed, 2 skipped\nvelkor: FAILED: default\n$"
  "each configuration's skipped count its own|STUB_SKIPPED_TWICE=checked|default checked|0|\ndefault: +3 passed, 0 failed, 1 skipped, [0-9]+ s|\nchecked: +2 passed, 0 failed, 2 skipped, [0-9]+ s|\nvelkor: 5 passed, 0 failed, 3 skipped\n$"
  "no test is found|STUB_NO_TESTS=checked|checked default|1|\nchecked: +FAILED: 0 passed, 0 failed, 0 skipped|\ndefault: +3 passed"
  "a build fails|STUB_FAIL=default|default checked|1|build of default: error|\ndefault: +FAILED to build, [0-9]+ s \\(build/logs/default.log\\)\n|\nchecked: +3 passed, 0 failed|\nvelkor: 3 passed, 0 failed, 1 skipped\nvelkor: FAILED: default\n$"
  "a configure fails|STUB_FAIL=checked:configure|checked|1|configure of checked: error|\nchecked: +FAILED to build"
  "a benchmark build fails|STUB_FAIL=bench-libcxx|benchmarks default|1|\nnoise 45\nbuild of bench-libcxx: error|\nbenchmarks: +FAILED to build \\(build/logs/benchmarks.log\\), [0-9]+ s\n|\ndefault: +3 passed"
  "a benchmark configure fails|STUB_FAIL=bench-checked:configure|benchmarks|1|\nbenchmarks: +FAILED to build \\(build/logs/benchmarks.log\\)|\nvelkor: FAILED: benchmarks\n$"
  "lint's configure fails|STUB_FAIL=libcxx:configure|lint|1|\nlint: +FAILED \\(build/logs/lint.log\\), [0-9]+ s\n|\nvelkor: 0 passed, 0 failed, 0 skipped\nvelkor: FAILED: lint\n$"
  "lint's format fails|STUB_FORMAT_FAILS=1|lint|1|\nlint: +FAILED"
  "lint's tidy warns|STUB_TIDY_WARNS=1|lint|1|src/a.cpp:1:1: warning: a finding|\nlint: +FAILED"
  "lint's tidy fails without a word|STUB_TIDY_FAILS=1|lint|1|\nlint: +FAILED"
  "a package is missing, not root|STUB_MISSING=pkg-config abigail-tools,STUB_UID=1000|default|1|missing Debian packages: pkg-config abigail-tools\n|Run: sudo apt-get update && sudo apt-get install -y pkg-config abigail-tools\n"
  "a package is missing, as root|STUB_MISSING=valgrind|valgrind|0|velkor: running as root, so this will install 1 Debian packages \\(apt-get update, then apt-get install\\): valgrind\nvelkor: installing the Debian packages valgrind\nstub: apt-get update|\nvalgrind: +3 passed"
  "an architecture is missing, as root|STUB_NO_ARCHITECTURES=1,STUB_MISSING=g++-i686-linux-gnu qemu-user|i386 arm64|0|velkor: running as root, so this will add the foreign architectures arm64 i386 to dpkg and install 2 Debian packages \\(apt-get update, then apt-get install\\): g\\+\\+-i686-linux-gnu qemu-user\n(.*\n)*stub: dpkg --add-architecture i386\n(.*\n)*stub: apt-get install"
  "nothing is missing, as root|-|default|0|\ndefault: +3 passed"
  "lint without git|STUB_NO_GIT=1|lint|0|\nclang-format: 2 files\n|\nclang-tidy: 1 files\n|\nlint: +clean"
  "lint finds no sources|STUB_GIT_EMPTY=1|lint|1|\nlint: no sources found\n|\nlint: +FAILED"
  "two tests fail|STUB_TESTS_FAIL=default,STUB_TWO_FAIL=1|default|1|\nrerun Suite.Failed: ctest --preset default -R '\\^Suite\\.Failed\\$' --output-on-failure\nvelkor: "
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 settings)
  list(GET fields 2 configurations)
  list(GET fields 3 expected_status)
  list(SUBLIST fields 4 -1 expected_lines)
  set(env)
  if(NOT settings STREQUAL "-")
    string(REPLACE "," ";" env "${settings}")
  endif()
  separate_arguments(arguments UNIX_COMMAND "${configurations}")
  run_script(status output ENV ${env} ARGS ${arguments})
  if(NOT status EQUAL expected_status)
    fail("${name}: exit status ${status}, expected ${expected_status}; output:\n${output}")
  endif()
  foreach(line IN LISTS expected_lines)
    if(NOT output MATCHES "${line}")
      fail("${name}: no match for '${line}' in the output:\n${output}")
    endif()
  endforeach()
  file(READ ${WORK_DIR}/calls.log calls)
  set(calls "\n${calls}")
  if(name STREQUAL "a package is missing, not root")
    if(output MATCHES "running as root")
      fail("${name}: a user who is not root is told of changes:\n${output}")
    endif()
    if(output MATCHES "== default" OR calls MATCHES "\n(apt-get|cmake|ctest) ")
      fail("${name}: went on without the packages:\n${output}${calls}")
    endif()
  elseif(name STREQUAL "a package is missing, as root")
    string(REGEX MATCHALL "\napt-get update" updates "${calls}")
    list(LENGTH updates update_count)
    if(NOT update_count EQUAL 1
       OR NOT calls MATCHES "\napt-get install -y -q --no-install-recommends valgrind\n")
      fail("${name}: apt-get calls:${calls}")
    endif()
  elseif(name STREQUAL "lint without git")
    if(NOT calls MATCHES "\nclang-format --dry-run -Werror src/b.cpp tests/fuzz/f.cpp\n")
      fail("${name}: clang-format was not given the two sources:${calls}")
    endif()
  elseif(name STREQUAL "a benchmark build fails")
    # The last 40 lines of its log, no more.
    if(output MATCHES "\nnoise 6\n" OR NOT output MATCHES "\nnoise 7\n")
      fail("${name}: not the log's last 40 lines:\n${output}")
    endif()
  elseif(name STREQUAL "all pass")
    # The benchmarks are the three benchmark presets, each configured and built.
    expect_benchmarks_built("${name}" "${calls}")
    # The stripped copies measured are gone.
    file(GLOB left ${WORK_DIR}/tmp/*)
    if(left)
      fail("${name}: temporary files left: ${left}")
    endif()
  endif()
endforeach()

# The demo and the benchmarks, as the README runs them: each builds what it runs, and
# the benchmarks run under their titles, the hot paths with the arguments given.
run_script(status output SCRIPT demo.sh)
file(READ ${WORK_DIR}/calls.log calls)
if(NOT status EQUAL 0 OR NOT output MATCHES "^ran build/demo/examples/velkor-demo: \n$"
   OR NOT calls MATCHES "\ncmake --preset demo\ncmake --build --preset demo --parallel [0-9]+\n")
  fail("demo.sh: status ${status}, output:\n${output}\ncalls:\n${calls}")
endif()
# What the demo prints is not all: a demo that fails fails the script, whatever it
# printed.
run_script(status output SCRIPT demo.sh ENV STUB_PROGRAM_FAILS=1)
if(status EQUAL 0 OR NOT output MATCHES "^ran build/demo/examples/velkor-demo: \n$")
  fail("demo.sh with a demo that prints its lines and fails: status ${status}, output:\n${output}")
endif()
run_script(status output SCRIPT bench.sh ENV STUB_PROGRAM_FAILS=1 ARGS 7)
if(status EQUAL 0)
  fail("bench.sh with benchmarks that fail: status 0, output:\n${output}")
endif()
run_script(status output SCRIPT bench.sh ARGS 7)
file(READ ${WORK_DIR}/calls.log calls)
string(CONCAT expected
  "^### Hot paths, log calls made but not written \\(the library's own cost\\)\n"
  "ran build/bench/bench/velkor_hot_paths_quiet: 7\n\n"
  "### Hot paths, with the real log library and its default filter \\(what a user sees\\)\n"
  "ran build/bench/bench/velkor_hot_paths_real_log: 7\n\n"
  "### Hot paths with clang 16 and libc\\+\\+ 16 [^\n]*\n"
  "ran build/bench-libcxx/bench/velkor_hot_paths_quiet: 7\n\n"
  "### Hot paths of the checked build [^\n]*\n"
  "ran build/bench-checked/bench/velkor_hot_paths_quiet: 7\n\n"
  "### Registrations in the checked build, with 500 loaded modules\n"
  "ran build/bench-checked/bench/velkor_registrations: "
  "build/bench-checked/bench/velkor_bench_registration_module.so\n\n"
  "### getInstance on a live key, from 1, 4 and 8 threads \\(Google Benchmark\\)\n"
  "ran build/bench/bench/velkor_bench: --benchmark_color=false\n$")
if(NOT status EQUAL 0 OR NOT output MATCHES "${expected}")
  fail("bench.sh: status ${status}, output:\n${output}")
endif()
expect_benchmarks_built(bench.sh "\n${calls}")
# Each script as a command: --help prints its usage and builds nothing; what it does
# not know it refuses, naming it, with status 2, and builds nothing.
foreach(script demo.sh bench.sh)
  run_script(status output SCRIPT ${script} ARGS --help)
  if(NOT status EQUAL 0 OR NOT output MATCHES "^Usage: scripts/${script}" OR EXISTS ${WORK_DIR}/calls.log)
    fail("${script} --help: status ${status}, output:\n${output}")
  endif()
  # demo.sh takes no argument; bench.sh one number.
  set(named "--no-such-flag")
  if(script STREQUAL "demo.sh")
    set(named 7)
  endif()
  foreach(arguments "--no-such-flag" "7;--no-such-flag")
    run_script(status output SCRIPT ${script} ARGS ${arguments})
    if(arguments STREQUAL "--no-such-flag")
      set(expected "--no-such-flag")
    else()
      set(expected "${named}")
    endif()
    if(NOT status EQUAL 2 OR NOT output MATCHES "unknown argument '${expected}'"
       OR NOT output MATCHES "\nTry 'scripts/${script} --help'\\.\n$" OR EXISTS ${WORK_DIR}/calls.log)
      fail("${script} ${arguments}: status ${status}, output:\n${output}")
    endif()
  endforeach()
endforeach()
run_script(status output SCRIPT bench.sh ARGS 0)
if(NOT status EQUAL 2 OR NOT output MATCHES "unknown argument '0'")
  fail("bench.sh 0: status ${status}, output:\n${output}")
endif()
run_script(status output SCRIPT bench.sh ARGS 101)
if(NOT status EQUAL 0 OR NOT output MATCHES "velkor_hot_paths_quiet: 101\n")
  fail("bench.sh 101: status ${status}, output:\n${output}")
endif()
message(STATUS "check_test_script_runs: summaries, totals and exit statuses as expected")
