#!/usr/bin/env bash
# Sanitizer checks, each in its own clang build folder:
#  1. build-fuzz: libFuzzer (address and undefined-behaviour sanitizers on every source, JUCE's
#     included) on the saved-state restore, on the parameter text parser, and on the VST3 module's
#     setState (the module of this folder, loaded in-process): first every committed seed once
#     (the regression-* files are inputs that once found faults) and the VST3 door tests against
#     the same module, then each fuzzer for a bounded time over all cores (fork mode) from the
#     committed seeds and minimised corpus;
#  2. build-tsan: the processor's concurrency test and the editor's monkey test (on a virtual
#     display, fewer events than the plain run) under ThreadSanitizer.
# Any crash, sanitizer report, timeout, out-of-memory or failed check fails the script.
#
#   TAVRIN_FUZZ_SECONDS       time of the saved-state fuzzer (default 90)
#   TAVRIN_TEXT_FUZZ_SECONDS  time of the parameter text fuzzer (default 30)
#   TAVRIN_VST3_FUZZ_SECONDS  time of the VST3 setState fuzzer (default 60)
#   TAVRIN_FUZZ_WORKERS       parallel fuzzing processes (default: all cores)
#   TAVRIN_JOBS               parallel build jobs (default: all cores)
#   TAVRIN_MONKEY_EVENTS      events of the monkey test under ThreadSanitizer (default 8000)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds="${TAVRIN_FUZZ_SECONDS:-90}"
text_fuzz_seconds="${TAVRIN_TEXT_FUZZ_SECONDS:-30}"
vst3_fuzz_seconds="${TAVRIN_VST3_FUZZ_SECONDS:-60}"
fuzz_workers="${TAVRIN_FUZZ_WORKERS:-$(nproc)}"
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

# 1. Fuzzing. This folder also builds the VST3 module (not the standalone program).
cmake -S . -B build-fuzz "${common[@]}" -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_PLUGIN=ON \
      "-DTAVRIN_SANITIZER_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -gline-tables-only"
cmake --build build-fuzz --parallel "$jobs" \
      --target state_fuzzer parameter_text_fuzzer vst3_state_fuzzer vst3door_asan_tests

# No leak checks: JUCE keeps every identifier it meets in a global pool by design, which would
# count as a leak on nearly every input and slow the runs tenfold.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Every committed input once, each file run in full (no length limit).
run_seeds() {
    local name="$1"; shift
    local files=()
    for folder in "$@"; do
        [ -d "$folder" ] && files+=("$folder"/*)
    done
    echo "== $name: ${#files[@]} committed inputs"
    "build-fuzz/tests/fuzz/$name" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
        -artifact_prefix="build-fuzz/$name-" "${files[@]}" > "build-fuzz/$name-seeds.log" 2>&1 \
        || { tail -n 40 "build-fuzz/$name-seeds.log"; return 1; }
}

# Fuzzing over all cores. In fork mode libFuzzer would carry on past a crash, timeout or
# out-of-memory unless told otherwise; the last progress line ("#N: ...") counts every
# execution of every worker.
run_fuzzer() {
    local name="$1" seconds="$2" seeds="$3"; shift 3
    local corpus="build-fuzz/corpus/$name" log="build-fuzz/$name.log"
    mkdir -p "$corpus"
    echo "== $name: ${seconds} s over ${fuzz_workers} processes"
    local status=0 start=$SECONDS
    "build-fuzz/tests/fuzz/$name" -fork="$fuzz_workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
        -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 -detect_leaks=0 \
        -artifact_prefix="build-fuzz/$name-" "$@" "$corpus" $seeds > "$log" 2>&1 || status=$?
    local executions
    executions=$(grep -o '^#[0-9]*:' "$log" | tail -n 1 | tr -d '#:')
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "$name: failed after ${executions:-0} executions (log: $log)"
        return "$status"
    fi
    echo "$name: ${executions:-0} executions in $((SECONDS - start)) s"
}

# The VST3 fuzzer starts from the blocks found at the VST3 door, from its own minimised corpus and
# from the processor's saved states, which a host may hand over without the wrapper's trailer.
vst3_seeds="tests/fuzz/seeds/vst3 tests/fuzz/seeds/vst3-corpus tests/fuzz/seeds/state tests/fuzz/seeds/state-corpus"

run_seeds state_fuzzer tests/fuzz/seeds/state tests/fuzz/seeds/state-corpus
run_seeds parameter_text_fuzzer tests/fuzz/seeds/text tests/fuzz/seeds/text-corpus
run_seeds vst3_state_fuzzer $vst3_seeds

echo "== VST3 door tests against the module built with AddressSanitizer"
build-fuzz/tests/fuzz/vst3door_asan_tests

run_fuzzer state_fuzzer "$fuzz_seconds" "tests/fuzz/seeds/state tests/fuzz/seeds/state-corpus" \
    -dict=tests/fuzz/state.dict -max_len=8192
run_fuzzer parameter_text_fuzzer "$text_fuzz_seconds" "tests/fuzz/seeds/text tests/fuzz/seeds/text-corpus" \
    -max_len=256
run_fuzzer vst3_state_fuzzer "$vst3_fuzz_seconds" "$vst3_seeds" -dict=tests/fuzz/state.dict -max_len=8192

# 2. ThreadSanitizer.
cmake -S . -B build-tsan "${common[@]}" -DTAVRIN_BUILD_TSAN=ON \
      "-DTAVRIN_SANITIZER_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -gline-tables-only"
cmake --build build-tsan --parallel "$jobs" --target concurrency_tsan_tests editor_monkey_tsan_tests

echo "== concurrency test under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build-tsan/tests/tsan/concurrency_tsan_tests

echo "== editor monkey test under ThreadSanitizer"
TAVRIN_MONKEY_EVENTS="${TAVRIN_MONKEY_EVENTS:-8000}" TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    xvfb-run -a -s "-screen 0 1024x768x24" build-tsan/tests/tsan/editor_monkey_tsan_tests
