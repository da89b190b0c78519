#!/usr/bin/env bash
# Installs what MERO needs, builds it and starts it: with the user's ROM
# images when roms/ holds all three, else with the free ROMs built into MERO.
# Extra arguments are passed to mero.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DMERO_TESTS=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target mero

have_all=1
for rom in kernal basic chargen; do
    [ -f "$top/roms/$rom" ] || have_all=0
done
if [ "$have_all" = 1 ]; then
    echo "MERO starts with your ROM images in $top/roms/."
    exec "$top/build/mero" -directory "$top/roms" -logfile - "$@"
fi
echo "MERO starts with its free ROMs (Open ROMs); disk units need your Commodore Kernal: put kernal, basic and chargen into $top/roms/ (the free Kernal has no trap entry points)."
exec "$top/build/mero" -logfile - "$@"
