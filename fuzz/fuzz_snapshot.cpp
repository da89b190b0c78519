/* A machine snapshot file: read into a running machine, which then runs a
 * few raster lines.  The machine has a true 1541 running the tests' own
 * DOS with a disk in it, so the file holds the drive's modules and its GCR
 * disk too.  A refused file must leave the machine as it was.
 * With MERO_FUZZ_SEED_OUT set, writes a snapshot of the running machine
 * to that file (for the seed corpus; with the disk when MERO_FUZZ_SEED_DISKS
 * is set too) and exits. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/cpu6502.h"
#include "disk_fixture.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "support.h"

static std::vector<uint8_t> state()
{
    std::vector<uint8_t> out(mem_ram, mem_ram + 0x10000);
    const cpu_registers *r = headless_registers();
    const uint8_t *regs = reinterpret_cast<const uint8_t *>(r);
    out.insert(out.end(), regs, regs + sizeof *r);
    const uint8_t *clock = reinterpret_cast<const uint8_t *>(&maincpu_clock);
    out.insert(out.end(), clock, clock + sizeof maincpu_clock);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string base;
    if (base.empty()) {
        fuzz::write_file(fuzz::temp_file("dos1541"), fuzz::read_file(MERO_FUZZ_TESTDOS));
        std::string roms = std::string(MERO_FUZZ_ROM_DIR) + ";" + fuzz::temp_dir();
        std::string disk = fuzz::temp_file("disk.d64");
        fuzz::write_file(disk, fuzz::formatted_disk(DISK_IMAGE_TYPE_D64));
        if (headless_init(roms.c_str(), nullptr, true) != 0 || attach_disk(8, disk.c_str()) != 0)
            abort();
        headless_run_cycles(2000000);
        if (const char *out = getenv("MERO_FUZZ_SEED_OUT")) {
            if (machine_snapshot_write(out, 0, getenv("MERO_FUZZ_SEED_DISKS") != nullptr) != 0)
                abort();
            exit(0);
        }
        base = fuzz::temp_file("base.msf");
        if (machine_snapshot_write(base.c_str(), 0, 0) != 0)
            abort();
    }
    if (machine_snapshot_read(base.c_str()) != 0)
        abort();
    std::vector<uint8_t> before = state();
    std::string path = fuzz::temp_file("input.msf");
    fuzz::write_file(path, data, size);
    if (machine_snapshot_read(path.c_str()) != 0) {
        if (state() != before)
            abort();
        return 0;
    }
    headless_run_cycles(63 * 40);
    return 0;
}
