/* The resources and command-line options of true drive emulation, and the
 * setters through which switching true emulation, drive types, idle methods,
 * ROM names, RAM expansions and the sync factor take effect. */
#include <cstdlib>

#include "c64/machine.h"
#include "core/cmdline.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/msdos.h"
#include "drive/drive.h"
#include "drive/driverom.h"
#include "peripherals/vdrive/vdrive_bam.h"

namespace {

// Connects the drive settings to the running emulation. The resource table ties each setting to
// its variable, default, setter and a number passed to that setter, and the options set the same
// resources by name, so both ways end in the same setters. A setter returns 0 when it takes a
// value and -1 when it refuses one. Several setters act at once on the shared drive and
// drive_units arrays: they start or stop drives, rebuild memory maps or load ROM images. Others
// just store a value. Some work depends on whether the drives have been set up yet, since settings
// can arrive before that.
bool video_standard_set;

int set_true_emulation(registry_value value, intptr_t)
{
    drive_true_emulation = registry_as_int(value) != 0;
    // Drives with a type are marked enabled and their CPUs resynchronised before drive_enable is
    // called for both units.
    if (drive_true_emulation) {
        for (int i = 0; i < 2; i++) {
            if (drive[i].type) {
                drive[i].enable = 1;
                drivecpu_resync(&drive_units[i]);
            }
        }
        drive_enable(0);
        drive_enable(1);
        iec_choose_write_handler();
    } else {
        drive_disable(0);
        drive_disable(1);
        /* The true drive may have changed the disks. */
        for (unsigned int unit = 8; unit <= 9; unit++) {
            // The array index is the unit number less 8, while vdrive_bam_reload takes the unit
            // number itself. A drive without an image has nothing to reload.
            if (drive[unit - 8].image)
                vdrive_bam_reload(unit);
        }
    }
    return 0;
}

// The number passed in is 0 for drive 8 and 1 for drive 9. The checks may replace the wanted type
// or refuse it, and they come before the drive's own type is changed, so a refused type leaves the
// old one in place.
int set_drive_type(registry_value value, intptr_t param)
{
    const int unit = static_cast<int>(param);
    int type = registry_as_int(value);
    drive_state *d = &drive[unit];
    const int buses = iec_present_buses();
    // A type that does not fit the buses present is replaced, not refused: by a 1541 if bit 0 of
    // the bus mask is set, else by a 2031 if bit 1 is set, else by no drive. With a mask of 3 the
    // 1541 is chosen.
    if (!drive_type_fits_buses(type, buses)) {
        if (buses & 1)
            type = DRIVE_TYPE_1541;
        else if (buses & 2)
            type = DRIVE_TYPE_2031;
        else
            type = DRIVE_TYPE_NONE;
    }
    // A dual drive takes the place of both units, so drive 9 is set to type 0 through its own
    // resource, which keeps the stored setting in step with the drive.
    if (unit == 0 && drive_type_is_dual(type)) {
        log_warn(d->log, "Dual disk drive disables second emulated drive");
        registry_set("Drive9Type", registry_int(0));
    }
    // The reverse case: while drive 8 is an enabled dual drive, whatever type is asked for drive 9
    // becomes no drive, and the call still succeeds.
    if (unit == 1 && drive[0].enable && drive_type_is_dual(drive[0].type)) {
        log_warn(d->log, "Dual disk drive disables second emulated drive");
        type = DRIVE_TYPE_NONE;
    }
    // Having no drive needs no ROM, so this case returns before the ROM check, which would refuse
    // it.
    if (type == DRIVE_TYPE_NONE) {
        d->type = DRIVE_TYPE_NONE;
        drive_disable(unit);
        return 0;
    }
    if (!drive_type_is_known(type))
        return -1;
    if (type == DRIVE_TYPE_1551) {
        /* Nothing on the computer side drives the 1551's parallel link. */
        static const char refusal[] = "Drive type 1551 is not supported: the computer side of its parallel link is missing.";
        // The drive's log is used once the drives are initialised; before that the message is
        // printed directly.
        if (drive_is_initialised())
            log_err(d->log, "%s", refusal);
        else
            msdos_print_error("%s\n", refusal);
        return -1;
    }
    /* A type whose ROM is missing is refused: the old type and map stay. */
    if (driverom_check_loaded(type) < 0)
        return -1;
    // The head is moved when the type really changes, so setting the same type again leaves it
    // where it stands. The three large IEEE types go to half-track 76, the others to 36.
    if (type != d->type) {
        bool ieee_big = type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
        d->type = type;
        drive_seek_half_track(ieee_big ? 76 : 36, d);
    }
    d->type = type;
    // With true emulation off the type is still recorded and set up below, but the drive is not
    // enabled; set_true_emulation does that later for drives that have a type.
    if (drive_true_emulation) {
        d->enable = 1;
        drive_enable(unit);
        iec_choose_write_handler();
    }
    drive_set_type(type, unit);
    // The patch works on the drive's own ROM array and picks its places by drive type, so it must
    // follow the change of type.
    driverom_patch_traps(unit);
    // driverom_patch_traps applies the idle method by itself just for the 1541; this call covers
    // the other types.
    drive_apply_idle_method(unit);
    return 0;
}

int set_parallel_cable(registry_value value, intptr_t param)
{
    drive[param].parallel_cable_enabled = registry_as_int(value);
    return 0;
}

int set_extend_policy(registry_value value, intptr_t param)
{
    // Policies are 0 for never, 1 for ask and 2 for on access; another value is refused and the
    // old one stays.
    int policy = registry_as_int(value);
    if (policy < 0 || policy > 2)
        return -1;
    drive[param].extend_policy = policy;
    return 0;
}

int set_idle_method(registry_value value, intptr_t param)
{
    // The conversion to unsigned turns a negative number into a very large one, so the single
    // comparison below refuses both -1 and 3.
    unsigned int method = static_cast<unsigned int>(registry_as_int(value));
    if (method > 2)
        return -1;
    drive[param].idle_method = static_cast<int>(method);
    drive_apply_idle_method(static_cast<int>(param));
    return 0;
}

// One number carries two kinds of setting: a positive value is a custom sync factor, the others
// name a machine timing. A custom factor changes the drives' sync alone and leaves the machine's
// timing as it was.
int set_video_standard(registry_value value, intptr_t)
{
    int standard = registry_as_int(value);
    if (standard > 0) {
        drive_video_standard = standard; /* a custom drive synchronisation factor */
        drive_use_custom_sync(static_cast<uint32_t>(standard));
        return 0;
    }
    // Zero is neither a factor nor a timing, and values below the old NTSC constant name no
    // timing.
    if (standard < MACHINE_TIMING_NTSC_OLD || standard == 0)
        return -1;
    // video_standard_set makes the first named standard reach the machine even when the variable
    // already holds the same value. Later the machine's timing is set again just when the value
    // differs, which includes a return from a custom factor.
    bool changed = !video_standard_set || standard != drive_video_standard;
    drive_video_standard = standard;
    video_standard_set = true;
    // Both NTSC timings share one drive sync factor and differ only in what machine_set_timing
    // receives.
    if (standard == MACHINE_TIMING_PAL)
        drive_use_pal_sync();
    else
        drive_use_ntsc_sync();
    if (changed)
        machine_set_timing(standard);
    return 0;
}

/* A name that cannot be loaded is refused: the previous name and image
 * stay. */
int set_rom_name(registry_value value, intptr_t param)
{
    char **slot = &driverom_names[param];
    // A copy is needed because the slot is overwritten before it is known whether the new image
    // loads.
    char *previous = *slot ? stralloc(*slot) : nullptr;
    // A negative result ends the call as a success without loading anything.
    if (misc_replace_string(slot, registry_as_str(value)) < 0) {
        free(previous);
        return 0;
    }
    // The loader looks the file name up through the registry, so the new name has to be in the
    // slot before this call. Until driverom_load_all has run, the loader returns 0 without opening
    // a file, and a name is accepted unchecked.
    int result = driverom_load_by_index(static_cast<int>(param));
    if (result < 0) {
        // The new name is freed and the slot takes over the saved copy, which therefore must not
        // be freed here.
        free(*slot);
        *slot = previous;
        return -1;
    }
    free(previous);
    return 0;
}

/* param: unit * 5 + expansion */
int set_ram_expansion(registry_value value, intptr_t param)
{
    // A parameter of 7 means unit 1 and bank 2, which is the resource Drive9RAM6000.
    const int unit = static_cast<int>(param / 5), k = static_cast<int>(param % 5);
    drive[unit].ram_expansion_enabled[k] = registry_as_int(value);
    // Without a type or a connected drive there is no map to rebuild yet; the stored flag is read
    // when the map is built. A rebuild also clears the drive's other enabled banks, since they are
    // allocated afresh.
    if (drive[unit].type && drive_units[unit].drive)
        drive_map_build(&drive_units[unit], drive[unit].type);
    return 0;
}

// Expands to two rows, one for each drive. Adjacent string literals join, so "A000" with k = 4
// gives Drive8RAMA000 with parameter 4 and Drive9RAMA000 with parameter 9.
#define DRIVE_RAM_RESOURCES(address, k)                                                                        \
    {"Drive8RAM" address, RES_INTEGER, registry_int(0), &drive[0].ram_expansion_enabled[k], set_ram_expansion, \
     k},                                                                                                       \
        {"Drive9RAM" address, RES_INTEGER, registry_int(0), &drive[1].ram_expansion_enabled[k], set_ram_expansion, \
         5 + k}

// The same index selects the name slot and is passed to set_rom_name, so name and image cannot
// drift apart.
#define DRIVE_ROM_RESOURCE(name, file, index) \
    {name, RES_STRING, registry_str(file), &driverom_names[index], set_rom_name, index}

// The last column is the number handed to the setter, and its meaning depends on the setter: a
// drive index, a ROM index, or unit and bank combined. The row with a null name ends the table.
const resource drive_resources[] = {
    {"DriveTrueEmulation", RES_INTEGER, registry_int(1), &drive_true_emulation, set_true_emulation, 0},
    {"Drive8Type", RES_INTEGER, registry_int(DRIVE_TYPE_1541), &drive[0].type, set_drive_type, 0},
    {"Drive9Type", RES_INTEGER, registry_int(0), &drive[1].type, set_drive_type, 1},
    {"Drive8ParallelCable", RES_INTEGER, registry_int(0), &drive[0].parallel_cable_enabled, set_parallel_cable, 0},
    {"Drive9ParallelCable", RES_INTEGER, registry_int(0), &drive[1].parallel_cable_enabled, set_parallel_cable, 1},
    {"Drive8ExtendImagePolicy", RES_INTEGER, registry_int(0), &drive[0].extend_policy, set_extend_policy, 0},
    {"Drive9ExtendImagePolicy", RES_INTEGER, registry_int(0), &drive[1].extend_policy, set_extend_policy, 1},
    {"Drive8IdleMethod", RES_INTEGER, registry_int(2), &drive[0].idle_method, set_idle_method, 0},
    {"Drive9IdleMethod", RES_INTEGER, registry_int(2), &drive[1].idle_method, set_idle_method, 1},
    {"VideoStandard", RES_INTEGER, registry_int(MACHINE_TIMING_PAL), &drive_video_standard, set_video_standard, 0},
    DRIVE_ROM_RESOURCE("DosName1541", "dos1541", DRIVEROM_1541),
    DRIVE_ROM_RESOURCE("DosName1541ii", "d1541II", DRIVEROM_1541II),
    DRIVE_ROM_RESOURCE("DosName1551", "dos1551", DRIVEROM_1551),
    DRIVE_ROM_RESOURCE("DosName1571", "dos1571", DRIVEROM_1571),
    DRIVE_ROM_RESOURCE("DosName1581", "dos1581", DRIVEROM_1581),
    DRIVE_ROM_RESOURCE("DosName2031", "dos2031", DRIVEROM_2031),
    DRIVE_ROM_RESOURCE("DosName2040", "dos2040", DRIVEROM_2040),
    DRIVE_ROM_RESOURCE("DosName3040", "dos3040", DRIVEROM_3040),
    DRIVE_ROM_RESOURCE("DosName4040", "dos4040", DRIVEROM_4040),
    DRIVE_ROM_RESOURCE("DosName1001", "dos1001", DRIVEROM_1001),
    DRIVE_RAM_RESOURCES("2000", 0),
    DRIVE_RAM_RESOURCES("4000", 1),
    DRIVE_RAM_RESOURCES("6000", 2),
    DRIVE_RAM_RESOURCES("8000", 3),
    DRIVE_RAM_RESOURCES("A000", 4),
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

// An option without an argument, which sets its resource to the fixed number given here.
#define DRIVE_SET(option, resource, value, help) \
    {option, CMDLINE_SET_RESOURCE, 0, nullptr, 0, resource, registry_int(value), nullptr, help}
// An option that takes one argument, which supplies the resource's value.
#define DRIVE_ARG(option, resource, argument, help) \
    {option, CMDLINE_SET_RESOURCE, 1, nullptr, 0, resource, 0, argument, help}
#define DRIVE_ROM_OPTION(option, resource, model) \
    DRIVE_ARG(option, resource, "<name>", "Specify name of " model " DOS ROM image")
// The address is passed twice because the option and the resource may differ in case, as in
// -drive8rama000 and Drive8RAMA000.
#define DRIVE_RAM_OPTIONS(lower, upper, range)                                                               \
    DRIVE_SET("-drive8ram" lower, "Drive8RAM" upper, 1, "Enable 8KB RAM expansion from " range),           \
        DRIVE_SET("+drive8ram" lower, "Drive8RAM" upper, 0, "Disable 8KB RAM expansion from " range),      \
        DRIVE_SET("-drive9ram" lower, "Drive9RAM" upper, 1, "Enable 8KB RAM expansion from " range),       \
        DRIVE_SET("+drive9ram" lower, "Drive9RAM" upper, 0, "Disable 8KB RAM expansion from " range)

// By convention here a leading minus switches a feature on and a plus switches it off. The row
// with a null option ends the table.
const cmdline_entry drive_options[] = {
    DRIVE_SET("-truedrive", "DriveTrueEmulation", 1, "Enable hardware-level emulation of disk drives"),
    DRIVE_SET("+truedrive", "DriveTrueEmulation", 0, "Disable hardware-level emulation of disk drives"),
    DRIVE_ARG("-drive8type", "Drive8Type", "<type>", "Set drive type (0: no drive)"),
    DRIVE_ARG("-drive9type", "Drive9Type", "<type>", "Set drive type (0: no drive)"),
    DRIVE_SET("-parallel8", "Drive8ParallelCable", 1, "Enable SpeedDOS-compatible parallel cable"),
    DRIVE_SET("+parallel8", "Drive8ParallelCable", 0, "Disable SpeedDOS-compatible parallel cable"),
    DRIVE_SET("-parallel9", "Drive9ParallelCable", 1, "Enable SpeedDOS-compatible parallel cable"),
    DRIVE_SET("+parallel9", "Drive9ParallelCable", 0, "Disable SpeedDOS-compatible parallel cable"),
    DRIVE_ARG("-drive8idle", "Drive8IdleMethod", "<method>",
              "Set drive idling method (0: no traps, 1: skip cycles, 2: trap idle)"),
    DRIVE_ARG("-drive9idle", "Drive9IdleMethod", "<method>",
              "Set drive idling method (0: no traps, 1: skip cycles, 2: trap idle)"),
    DRIVE_ARG("-drive8extend", "Drive8ExtendImagePolicy", "<method>",
              "Set drive 8 40 track extension policy (0: never, 1: ask, 2: on access)"),
    DRIVE_ARG("-drive9extend", "Drive9ExtendImagePolicy", "<method>",
              "Set drive 9 40 track extension policy (0: never, 1: ask, 2: on access)"),
    DRIVE_SET("-pal", "VideoStandard", MACHINE_TIMING_PAL, "Use PAL sync factor"),
    DRIVE_SET("-ntsc", "VideoStandard", MACHINE_TIMING_NTSC, "Use NTSC sync factor"),
    DRIVE_SET("-ntscold", "VideoStandard", MACHINE_TIMING_NTSC_OLD, "Use old NTSC sync factor"),
    DRIVE_ROM_OPTION("-dos1541", "DosName1541", "1541"),
    DRIVE_ROM_OPTION("-dos1541II", "DosName1541II", "1541-II"),
    DRIVE_ROM_OPTION("-dos1551", "DosName1551", "1551"),
    DRIVE_ROM_OPTION("-dos1571", "DosName1571", "1571"),
    DRIVE_ROM_OPTION("-dos1581", "DosName1581", "1581"),
    DRIVE_ROM_OPTION("-dos2031", "DosName2031", "2031"),
    DRIVE_ROM_OPTION("-dos2040", "DosName2040", "2040"),
    DRIVE_ROM_OPTION("-dos3040", "DosName3040", "3040"),
    DRIVE_ROM_OPTION("-dos4040", "DosName4040", "4040"),
    DRIVE_ROM_OPTION("-dos1001", "DosName1001", "1001/8050/8250"),
    DRIVE_RAM_OPTIONS("2000", "2000", "$2000-$3FFF"),
    DRIVE_RAM_OPTIONS("4000", "4000", "$4000-$5FFF"),
    DRIVE_RAM_OPTIONS("6000", "6000", "$6000-$7FFF"),
    DRIVE_RAM_OPTIONS("8000", "8000", "$8000-$9FFF"),
    DRIVE_RAM_OPTIONS("a000", "A000", "$A000-$BFFF"),
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

} // namespace

int drive_add_resources(void) { return registry_add_table(drive_resources); }
int drive_add_options(void) { return cmdline_add_table(drive_options); }
