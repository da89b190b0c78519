/* The machine snapshot: the whole C64 in one file of machine "C64", version
 * 1.0, one module per chip, in this order:
 *
 *   "MAINCPU"  "C64MEM" ["C64ROM"] ["REU1764"]  the cartridge's modules
 *   "CIA1"  "CIA2"  "SID"  the drives' modules  "VIC-II"
 *
 * Reading is done in two passes.  The first reads every module of the chips,
 * the cartridge, the REU and the drives into a record and checks it (sizes,
 * versions, every value that will index memory or a table, the raster phase
 * against the restored clock, the REU against the snapshot's cartridge, the
 * drive types against the ROMs at hand) without changing anything, so a
 * refused file leaves the machine running as it was.
 * The second hands the records over in the order of the file.  The
 * main CPU comes first: taking its module over clears the interrupt lines,
 * which the chips after it raise again. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "c64/cia.h"
#include "c64/ciacore.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/cartridge/cartridge.h"
#include "c64/reu.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "drive/drivesnapshot.h"
#include "peripherals/vdrive/vdrive.h"
#include "sound/sid.h"
#include "video/vicii/vicii.h"

static const char machine_snapshot_machine_name[] = "C64";
constexpr uint8_t MACHINE_SNAPSHOT_MAJOR = 1;
constexpr uint8_t MACHINE_SNAPSHOT_MINOR = 0;

/* ------------------------------------------------------------------------ */
/* Writing */

/* The REU's module follows the memory while the unit is switched on; the
 * cartridge's come next, before the chips whose lines it may hold; the
 * drives' hold the true drives with their chips (the disks and the drive
 * ROMs when asked) and the virtual drives. */
static int machine_snapshot_write_modules(snapshot *s, int save_roms, int save_disks)
{
    if (maincpu_snapshot_save(s) < 0 || mem_snapshot_write(s, save_roms) < 0 || reu_snapshot_write_module(s) < 0
        || cartridge_snapshot_write_modules(s) < 0 || cia1_snapshot_write(s) < 0 || cia2_snapshot_write(s) < 0
        || sid_snapshot_save(s) < 0 || drive_snapshot_save(s, save_disks, save_roms) < 0
        || vicii_snapshot_save(s) < 0)
        return -1;
    return 0;
}

/* The permissions a file created with fopen gets. */
static mode_t machine_snapshot_file_mode(void)
{
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

int machine_snapshot_write(const char *file_name, int save_roms, int save_disks)
{
    if (!file_name || !*file_name)
        return -1;

    /* The snapshot is written beside the file it replaces, under a name of
     * its own, and takes the file's name only when it is complete. */
    std::string temp_name = std::string(file_name) + ".XXXXXX";
    int fd = mkstemp(temp_name.data());
    if (fd < 0)
        return -1;
    FILE *file = fchmod(fd, machine_snapshot_file_mode()) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        close(fd);
        unlink(temp_name.c_str());
        return -1;
    }
    snapshot *s = snapshot_file_create_stream(file, MACHINE_SNAPSHOT_MAJOR, MACHINE_SNAPSHOT_MINOR,
                                              machine_snapshot_machine_name);
    if (!s) {
        unlink(temp_name.c_str());
        return -1;
    }

    /* The true-emulated drives first run up to this moment, so that their
     * state belongs to the same clock as the computer's. */
    for (int unit = 0; unit < 2; unit++) {
        if (drive[unit].enable)
            drivecpu_execute(&drive_units[unit], maincpu_clock);
    }

    int result = machine_snapshot_write_modules(s, save_roms, save_disks);
    if (snapshot_file_close(s) < 0)
        result = -1;
    if (result == 0 && rename(temp_name.c_str(), file_name) != 0)
        result = -1;
    if (result < 0)
        unlink(temp_name.c_str());
    return result;
}

/* ------------------------------------------------------------------------ */
/* Reading */

/* Every module of the chips, the expansion port and the drives, read and
 * checked, waiting to be taken over. */
struct machine_snapshot_modules {
    maincpu_snapshot_state cpu;
    mem_snapshot_state mem;
    cartridge_snapshot_state cartridge;
    reu_snapshot_state reu;
    cia_snapshot_state cia1, cia2;
    sid_snapshot_state sid;
    drive_snapshot_state drives;
    vicii_snapshot_state vicii;
};

/* The modules a snapshot of this machine always holds. */
static const char *const machine_snapshot_required[] = {"MAINCPU", "C64MEM", "CIA1", "CIA2", "SID", "VIC-II"};

static int machine_snapshot_get_modules(snapshot *s, machine_snapshot_modules *modules)
{
    for (const char *name : machine_snapshot_required) {
        snapshot_module *m = snapshot_module_find(s, name, nullptr, nullptr);
        if (!m) {
            log_err(machine_log_channel(), "Could not find snapshot module %s", name);
            return -1;
        }
        snapshot_module_end(m);
    }
    if (maincpu_snapshot_get(s, &modules->cpu) < 0 || mem_snapshot_get(s, &modules->mem) < 0
        || cartridge_snapshot_get(s, &modules->cartridge) < 0
        || reu_snapshot_get(s, cartridge_snapshot_kind(&modules->cartridge), &modules->reu) < 0
        || cia1_snapshot_get(s, &modules->cia1) < 0 || cia2_snapshot_get(s, &modules->cia2) < 0
        || sid_snapshot_get(s, &modules->sid) < 0 || drive_snapshot_get(s, &modules->drives) < 0
        /* The raster phase must be that of the clock the CPU module brings. */
        || vicii_snapshot_get(s, modules->cpu.clock, &modules->vicii) < 0)
        return -1;
    return 0;
}

/* The second pass; -1 when the REU's image file could not be written or
 * created, or a disk image of the drives could not be made.  The REU's RAM
 * and the drives' disk surfaces are moved out of their records. */
static int machine_snapshot_apply_modules(machine_snapshot_modules *modules)
{
    int result = 0;
    vicii_before_snapshot_load();
    maincpu_snapshot_apply(&modules->cpu);
    mem_snapshot_apply(&modules->mem);
    cartridge_snapshot_apply(&modules->cartridge);
    if (reu_snapshot_apply(&modules->reu) < 0)
        result = -1;
    cia1_snapshot_apply(&modules->cia1);
    cia2_snapshot_apply(&modules->cia2);
    sid_snapshot_apply(&modules->sid);
    if (drive_snapshot_apply(&modules->drives) < 0)
        result = -1;
    vicii_snapshot_apply(&modules->vicii);
    return result;
}

int machine_snapshot_read(const char *file_name)
{
    if (!file_name || !*file_name)
        return -1;

    uint8_t major = 0, minor = 0;
    snapshot *s = snapshot_file_open(file_name, &major, &minor, machine_snapshot_machine_name);
    if (!s)
        return -1;
    if (major != MACHINE_SNAPSHOT_MAJOR || minor != MACHINE_SNAPSHOT_MINOR) {
        log_err(machine_log_channel(), "Snapshot version (%d.%d) not valid: expecting %d.%d.", major, minor,
                MACHINE_SNAPSHOT_MAJOR, MACHINE_SNAPSHOT_MINOR);
        snapshot_file_close(s);
        return -1;
    }

    std::unique_ptr<machine_snapshot_modules> modules(new machine_snapshot_modules);
    int result = machine_snapshot_get_modules(s, modules.get());
    if (result == 0) {
        result = machine_snapshot_apply_modules(modules.get());
        /* A machine restored only in part does not run on. */
        if (result < 0)
            interrupt_raise_reset(&maincpu_interrupt_state);
    }
    snapshot_file_close(s);
    return result;
}
