#!/usr/bin/env bash
# Installs what MERO needs, builds it and starts it with the ROMs in roms/.
# Extra arguments are passed to mero.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DMERO_TESTS=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target mero

missing=()
for rom in kernal basic chargen; do
    [ -f "$top/roms/$rom" ] || missing+=("$rom")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "MERO needs the C64 ROM images, which cannot be shipped with it." >&2
    echo "Missing in $top/roms/: ${missing[*]}" >&2
    echo "Put your own copies there as the files 'kernal' (8192 bytes), 'basic' (8192 bytes)" >&2
    echo "and 'chargen' (4096 bytes), then run this command again." >&2
    exit 1
fi

exec "$top/build/mero" -directory "$top/roms" -logfile - "$@"
