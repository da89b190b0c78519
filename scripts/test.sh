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

echo "=== fuzz build ==="
dir="$top/build-test-fuzz"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DMERO_TESTS=OFF -DMERO_FUZZ=ON >/dev/null
cmake --build "$dir" -j"$jobs" --target fuzz_all
echo "=== fuzz smoke ==="
bash "$top/scripts/fuzz.sh" "$dir" "${MERO_FUZZ_SECONDS:-20}" "$jobs"
