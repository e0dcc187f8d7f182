#!/usr/bin/env bash
# Sanitizer checks, each in its own clang build folder:
#  1. build-fuzz: libFuzzer runs (address and undefined-behaviour sanitizers on every source,
#     JUCE's included) of the saved-state restore and of the parameter text parser, each for a
#     bounded time starting from the committed seed corpus;
#  2. build-tsan: the processor's concurrency test and the editor's monkey test (on a virtual
#     display, fewer events than the plain run) under ThreadSanitizer.
# Any crash, sanitizer report or failed check fails the script.
#
#   TAVRIN_FUZZ_SECONDS  time per fuzz target (default 30)
#   TAVRIN_JOBS          parallel build jobs (default: all cores)
#   TAVRIN_MONKEY_EVENTS events of the monkey test under ThreadSanitizer (default 8000)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds="${TAVRIN_FUZZ_SECONDS:-30}"
jobs="${TAVRIN_JOBS:-$(nproc)}"

export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS=time_macros
export CC=clang
export CXX=clang++

# -O1 and line tables only: the instrumented JUCE modules are large and this keeps them quick to
# build; the uninstrumented ones build identically in both folders, so ccache serves the second.
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
        -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_BUILD_PLUGIN=OFF)

# 1. Fuzzing.
cmake -S . -B build-fuzz "${common[@]}" -DTAVRIN_BUILD_FUZZ=ON \
      "-DTAVRIN_SANITIZER_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -gline-tables-only"
cmake --build build-fuzz --parallel "$jobs" --target state_fuzzer parameter_text_fuzzer

# No leak checks: JUCE keeps every identifier it meets in a global pool by design, which would
# count as a leak on nearly every input and slow the runs tenfold.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_fuzzer() {
    local name="$1" seeds="$2"; shift 2
    local corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    echo "== $name: ${fuzz_seconds} s"
    "build-fuzz/tests/fuzz/$name" -max_total_time="$fuzz_seconds" -print_final_stats=1 -rss_limit_mb=3072 -timeout=10 \
        -artifact_prefix="build-fuzz/$name-" "$@" "$corpus" "$seeds"
}

run_fuzzer state_fuzzer tests/fuzz/seeds/state -dict=tests/fuzz/state.dict -max_len=8192
run_fuzzer parameter_text_fuzzer tests/fuzz/seeds/text -max_len=256

# 2. ThreadSanitizer.
cmake -S . -B build-tsan "${common[@]}" -DTAVRIN_BUILD_TSAN=ON \
      "-DTAVRIN_SANITIZER_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -gline-tables-only"
cmake --build build-tsan --parallel "$jobs" --target concurrency_tsan_tests editor_monkey_tsan_tests

echo "== concurrency test under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build-tsan/tests/tsan/concurrency_tsan_tests

echo "== editor monkey test under ThreadSanitizer"
TAVRIN_MONKEY_EVENTS="${TAVRIN_MONKEY_EVENTS:-8000}" TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    xvfb-run -a -s "-screen 0 1024x768x24" build-tsan/tests/tsan/editor_monkey_tsan_tests
