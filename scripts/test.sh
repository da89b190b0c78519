#!/usr/bin/env bash
# Installs what MERO needs, then builds and runs every test twice: in a plain
# build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$top/scripts/install-deps.sh"

for variant in plain asan; do
    dir="$top/build-test-$variant"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERO_WERROR=ON)
    [ "$variant" = asan ] && flags+=(-DMERO_SANITIZE=ON)
    echo "=== $variant build ==="
    cmake -S "$top" -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "=== $variant tests ==="
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure
done
