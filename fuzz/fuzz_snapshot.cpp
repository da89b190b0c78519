/* A machine snapshot file: read into a running machine, which then runs a
 * few raster lines.  The machine has a true 1541 running the tests' own
 * DOS with a disk in it, so the file holds the drive's modules and its GCR
 * disk too; the tests' DOS of the 1581 and of the IEEE-488 drives are at
 * hand for files that bring those types.  A refused file must leave the
 * machine as it was, the drives' registers, RAM and clocks included.
 * With MERO_FUZZ_SEED_OUT set, writes a snapshot of the running machine
 * to that file (for the seed corpus; with the disk when MERO_FUZZ_SEED_DISKS
 * is set too) and exits; MERO_FUZZ_SEED_DRIVE=1581 or 8050 makes unit 8
 * such a drive, with a disk of its own, first. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/headless.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/cpu6502.h"
#include "core/registry.h"
#include "disk_fixture.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "support.h"

static void append(std::vector<uint8_t> &out, const void *data, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out.insert(out.end(), bytes, bytes + size);
}

static void append_registers(std::vector<uint8_t> &out, const cpu_registers &r)
{
    const uint8_t regs[] = {r.a, r.x, r.y, r.sp, static_cast<uint8_t>(r.pc), static_cast<uint8_t>(r.pc >> 8),
                            cpu6502_status(r)};
    append(out, regs, sizeof regs);
}

static std::vector<uint8_t> state()
{
    std::vector<uint8_t> out(mem_ram, mem_ram + 0x10000);
    append_registers(out, *headless_registers());
    append(out, &maincpu_clock, sizeof maincpu_clock);
    for (int i = 0; i < 2; i++) {
        const drive_unit &u = drive_units[i];
        append_registers(out, u.regs);
        append(out, u.ram, sizeof u.ram);
        append(out, &drive_clk[i], sizeof drive_clk[i]);
        const int fields[] = {drive[i].enable, drive[i].type};
        append(out, fields, sizeof fields);
    }
    return out;
}

/* The seed machine's unit 8 as another drive, with a disk of its type. */
static void make_seed_drive(const char *kind)
{
    int type = atoi(kind), image_type;
    if (type == DRIVE_TYPE_1581) {
        image_type = DISK_IMAGE_TYPE_D81;
    } else if (type == DRIVE_TYPE_8050) {
        /* The IEEE-488 drives sit on the bus of the cartridge, whose own
         * ROM is left empty here. */
        std::string rom = fuzz::temp_file("ieee488.bin");
        fuzz::write_file(rom, std::vector<uint8_t>(4096, 0));
        if (cartridge_attach_image(CARTRIDGE_IEEE488, rom.c_str()) != 0)
            abort();
        image_type = DISK_IMAGE_TYPE_D80;
    } else {
        abort();
    }
    if (registry_set("Drive8Type", registry_int(type)) != 0 || drive[0].type != type)
        abort();
    std::string disk = fuzz::temp_file("seed-disk");
    fuzz::write_file(disk, fuzz::formatted_disk(image_type));
    if (attach_disk(8, disk.c_str()) != 0)
        abort();
    headless_run_cycles(2000000);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string base;
    if (base.empty()) {
        fuzz::write_file(fuzz::temp_file("dos1541"), fuzz::read_file(MERO_FUZZ_TESTDOS));
        fuzz::write_file(fuzz::temp_file("dos1581"), fuzz::read_file(MERO_FUZZ_TESTDOS_1581));
        fuzz::write_file(fuzz::temp_file("dos1001"), fuzz::read_file(MERO_FUZZ_TESTDOS_IEEE));
        std::string roms = std::string(MERO_FUZZ_ROM_DIR) + ";" + fuzz::temp_dir();
        std::string disk = fuzz::temp_file("disk.d64");
        fuzz::write_file(disk, fuzz::formatted_disk(DISK_IMAGE_TYPE_D64));
        if (headless_init(roms.c_str(), nullptr, true) != 0 || attach_disk(8, disk.c_str()) != 0)
            abort();
        headless_run_cycles(2000000);
        if (const char *out = getenv("MERO_FUZZ_SEED_OUT")) {
            if (const char *kind = getenv("MERO_FUZZ_SEED_DRIVE"))
                make_seed_drive(kind);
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
