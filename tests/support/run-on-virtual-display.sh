#!/bin/sh
# Runs a test program on a virtual X display of its own (xvfb-run -a). Listing the
# tests needs no display. Without xvfb-run the tests are skipped (exit 77).
# Concurrent runs (ctest -j) start their search for a free display number at
# different places, so they do not race for the same one.
for arg in "$@"; do
    case "$arg" in
        --gtest_list_tests) exec "$@" ;;
    esac
done

command -v xvfb-run >/dev/null 2>&1 || exit 77

exec xvfb-run -a -n $(( $$ % 4000 + 100 )) -s "-screen 0 1024x768x24" "$@"
