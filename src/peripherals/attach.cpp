/* Attach and detach of disk units 8 to 11: the per-unit table, the images
 * handed to the virtual drive and (units 8 and 9) to the true drive's
 * mechanism and floppy controllers, and the resources that choose read-only
 * access and the file-system drive per unit. */
#include "peripherals/attach.h"

#include <cstdlib>
#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/ui.h"
#include "drive/drive.h"
#include "drive/fdc.h"
#include "drive/wd1770.h"
#include "peripherals/diskimage.h"
#include "peripherals/fliplist.h"
#include "peripherals/fsdevice.h"
#include "peripherals/serial.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_iec.h"

namespace {

// The per-unit arrays below are indexed by unit number minus ATTACH_FIRST_UNIT, so unit 8 uses
// entry 0 and unit 11 entry 3; the count works out as 11 - 8 + 1 = 4.
constexpr int ATTACH_UNITS = ATTACH_LAST_UNIT - ATTACH_FIRST_UNIT + 1;

// The drive pointer is null until attach_setup has run, and the functions below test for that.
// Whether a unit holds an image is read from drive->image alone: non-null means attached.
struct attach_unit {
    serial_unit *serial;
    vdrive *drive; /* allocated by attach_setup, kept for the program's life */
};

attach_unit attach_units[ATTACH_UNITS];
int attach_read_only[ATTACH_UNITS];
int attach_file_system_device[ATTACH_UNITS];

log_channel attach_log_channel = LOG_NONE;

// Opens the channel on first use, so that a message can be logged even before attach_setup has
// run.
log_channel attach_log(void)
{
    if (attach_log_channel == LOG_NONE)
        attach_log_channel = log_channel_open("Attach");
    return attach_log_channel;
}

bool valid_unit(int unit)
{
    return unit >= ATTACH_FIRST_UNIT && unit <= ATTACH_LAST_UNIT;
}

// Does no range check: the unit must already be known to lie in 8 to 11, or the pointer falls
// outside the table.
attach_unit *unit_row(int unit)
{
    return &attach_units[unit - ATTACH_FIRST_UNIT];
}

/* Registers the unit with the serial layer as file-system drive or as CBM
 * drive; failures are only logged. */
void attach_register_unit(unsigned int unit, int file_system)
{
    if (file_system) {
        if (fsdevice_attach(unit, "FS Drive") != 0)
            log_err(attach_log(), "Could not initialize FS drive for device #%i.", unit);
    } else {
        if (vdrive_iec_attach(unit, "CBM Disk Drive") != 0)
            log_err(attach_log(), "Could not initialize vdrive emulation for device #%i.", unit);
    }
}

/* Takes the image away from every party of the unit. */
void attach_detach_parties(disk_image *image, unsigned int unit, vdrive *drive)
{
    if (unit == 8 || unit == 9) {
        wd1770_detach_image(image, unit);
        fdc_detach_image(image, unit);
        drive_detach_image(image, unit);
    }
    vdrive_detach_image(image, unit, drive);
}

/* Detaches, closes and frees the unit's image, if it has one. */
void attach_drop_image(unsigned int unit, vdrive *drive)
{
    disk_image *image = drive->image;
    if (!image)
        return;
    attach_detach_parties(image, unit, drive);
    disk_image_close(image);
    free(image);
    // The null marks the unit as empty; a second drop then returns early instead of freeing the
    // record twice.
    drive->image = nullptr;
}

// Replaces the unit's image and returns 0 or -1. The new file is opened into a local record first,
// so a name that cannot be opened leaves the old image attached and working. Once the old image
// has been dropped there is no way back: a refusal by the drives after that leaves the unit empty.
int attach_swap_image(vdrive *drive, const char *name, unsigned int unit)
{
    if (!name) {
        log_err(attach_log(), "No name, cannot attach floppy image.");
        return -1;
    }
    disk_image fresh{};
    fresh.name = stralloc(name);
    fresh.read_only = attach_read_only[unit - ATTACH_FIRST_UNIT];
    fresh.gcr = nullptr;
    if (disk_image_open(&fresh) < 0) {
        free(fresh.name);
        return -1;
    }

    /* The old image goes first, so that files still being written on it
     * are completed there; only then is the record reset for the new one. */
    attach_drop_image(unit, drive);
    vdrive_prepare_unit(drive, unit);

    // The parties keep a pointer to the image, so the local record is copied to the heap, where it
    // lives until attach_drop_image frees it.
    disk_image *image = static_cast<disk_image *>(xmalloc(sizeof(disk_image)));
    *image = fresh;
    drive->image = image;

    int result;
    if (unit == 8 || unit == 9) {
        result = drive_attach_image(image, unit);
        // The results are joined with a bitwise AND, so one party returning 0 is enough for
        // success: -1 & 0 gives 0, while -1 & -1 stays -1. Each party is called whatever the
        // earlier ones answered.
        result &= vdrive_attach_image(image, unit, drive);
        result &= fdc_attach_image(image, unit);
        result &= wd1770_attach_image(image, unit);
    } else {
        result = vdrive_attach_image(image, unit, drive);
    }
    if (result != 0) {
        /* The floppy controller keeps every image it is offered for a later
         * change of drive type; this one is freed, so it lets go of it. */
        fdc_detach_image(image, unit);
        disk_image_close(image);
        free(image);
        drive->image = nullptr;
        return -1;
    }
    return 0;
}

/* Steps 2-4 of a detach for one valid unit. */
void attach_eject_unit(unsigned int unit)
{
    attach_unit *row = unit_row(static_cast<int>(unit));
    // Without a record, before attach_setup, there is nothing to detach or register, but the user
    // interface is still told that the unit is empty.
    if (row->drive) {
        attach_drop_image(unit, row->drive);
        vdrive_prepare_unit(row->drive, unit);
        attach_register_unit(unit, attach_file_system_device[unit - ATTACH_FIRST_UNIT]);
    }
    ui_note_drive_image(static_cast<int>(unit), nullptr);
}

// Setter of "AttachDevice<n>Readonly"; param is the unit number. With no image attached the flag
// is just stored for the next attach. With one attached, the image is ejected and attached again,
// and if that fails the setter returns -1 with the unit empty and the new flag kept.
int set_attach_read_only(registry_value value, intptr_t param)
{
    int unit = static_cast<int>(param);
    int index = unit - ATTACH_FIRST_UNIT;
    int flag = registry_as_int(value);
    if (flag == attach_read_only[index])
        return 0;
    vdrive *drive = unit_row(unit)->drive;
    if (!drive || !drive->image || !drive->image->name) {
        attach_read_only[index] = flag;
        return 0;
    }
    /* Reopen the image in the new mode at once. */
    std::string name = drive->image->name;
    // The name was copied above because the eject frees the image record that holds it. The flag
    // must change before attach_disk, which reads it when it opens the file.
    attach_eject_disk(unit);
    attach_read_only[index] = flag;
    return attach_disk(unit, name.c_str());
}

// Setter of "FileSystemDevice<n>". An empty unit is registered anew at once; while an image is
// attached the flag is only stored, and it takes effect when the image is ejected.
int set_file_system_device(registry_value value, intptr_t param)
{
    int unit = static_cast<int>(param);
    int flag = registry_as_int(value);
    attach_file_system_device[unit - ATTACH_FIRST_UNIT] = flag;
    vdrive *drive = unit_row(unit)->drive;
    if (drive && !drive->image) {
        vdrive_prepare_unit(drive, static_cast<unsigned int>(unit));
        attach_register_unit(static_cast<unsigned int>(unit), flag);
    }
    return 0;
}

// The argument must be a plain number, since #n pastes its text into the name: ATTACH_RESOURCES(8)
// yields "AttachDevice8Readonly", bound to entry 0 and with 8 as the setter's param.
#define ATTACH_RESOURCES(n)                                                                                          \
    {"AttachDevice" #n "Readonly", RES_INTEGER, registry_int(0), &attach_read_only[n - ATTACH_FIRST_UNIT],          \
     set_attach_read_only, n},                                                                                       \
        {"FileSystemDevice" #n, RES_INTEGER, registry_int(1), &attach_file_system_device[n - ATTACH_FIRST_UNIT],     \
         set_file_system_device, n}

const resource attach_resources[] = {
    ATTACH_RESOURCES(8), ATTACH_RESOURCES(9), ATTACH_RESOURCES(10), ATTACH_RESOURCES(11),
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

#define ATTACH_OPTIONS(n)                                                                                            \
    {"-attach" #n "ro", CMDLINE_SET_RESOURCE, 0,       nullptr, 0, "AttachDevice" #n "Readonly", registry_int(1),   \
     nullptr,           "Attach disk image for drive #" #n " read only"},                                           \
        {"-attach" #n "rw", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "AttachDevice" #n "Readonly", registry_int(0),      \
         nullptr, "Attach disk image for drive #" #n " read write (if possible)"}

const cmdline_entry attach_options[] = {
    ATTACH_OPTIONS(8), ATTACH_OPTIONS(9), ATTACH_OPTIONS(10), ATTACH_OPTIONS(11),
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

} // namespace

int attach_add_resources(void)
{
    return registry_add_table(attach_resources);
}

int attach_add_options(void)
{
    return cmdline_add_table(attach_options);
}

void attach_setup(void)
{
    attach_log();
    for (int unit = ATTACH_FIRST_UNIT; unit <= ATTACH_LAST_UNIT; unit++) {
        attach_unit *row = unit_row(unit);
        row->serial = serial_get_unit(static_cast<unsigned int>(unit));
        // The zeroed record starts with a null image, which marks the unit as empty. A record from
        // an earlier call is kept.
        if (!row->drive)
            row->drive = static_cast<vdrive *>(xcalloc(1, sizeof(vdrive)));
        vdrive_prepare_unit(row->drive, static_cast<unsigned int>(unit));
        attach_register_unit(static_cast<unsigned int>(unit), attach_file_system_device[unit - ATTACH_FIRST_UNIT]);
    }
}

int attach_disk(int unit, const char *file_name)
{
    if (!valid_unit(unit)) {
        log_err(attach_log(), "Wrong unit for vdrive");
        return -1;
    }
    vdrive *drive = unit_row(unit)->drive;
    if (!drive)
        return -1;
    unsigned int u = static_cast<unsigned int>(unit);
    if (attach_swap_image(drive, file_name, u) < 0)
        return -1;
    // Whatever the unit was before, it must now answer as a CBM drive to serve the image. This
    // comes after the swap, so a failed attach leaves the registration as it was; a failure here
    // is logged but the attach still counts as done.
    if (vdrive_iec_attach(u, "CBM Disk Drive") != 0)
        log_err(attach_log(), "Could not initialize vdrive emulation for device #%i.", unit);
    fliplist_note_attach(u, file_name);
    ui_note_drive_image(unit, file_name);
    return 0;
}

void attach_eject_disk(int unit)
{
    if (unit < 0) {
        for (int u = ATTACH_FIRST_UNIT; u <= ATTACH_LAST_UNIT; u++)
            attach_eject_unit(static_cast<unsigned int>(u));
        return;
    }
    if (!valid_unit(unit)) {
        log_err(attach_log(), "Cannot detach unit %i.", unit);
        return;
    }
    attach_eject_unit(static_cast<unsigned int>(unit));
}

void attach_shutdown(void)
{
    for (int unit = ATTACH_FIRST_UNIT; unit <= ATTACH_LAST_UNIT; unit++) {
        vdrive *drive = unit_row(unit)->drive;
        if (drive)
            attach_drop_image(static_cast<unsigned int>(unit), drive);
    }
}

// The string belongs to the attached image. Copy it before ejecting or replacing the image, as
// set_attach_read_only does.
const char *attach_disk_name(int unit)
{
    if (!valid_unit(unit))
        return nullptr;
    vdrive *drive = unit_row(unit)->drive;
    if (!drive || !drive->image)
        return nullptr;
    return drive->image->name;
}

vdrive *attach_get_vdrive(unsigned int unit)
{
    // A negative number converted to unsigned becomes very large and is caught by the upper bound.
    // For a valid unit the result is still null until attach_setup has run, without a message.
    if (unit < ATTACH_FIRST_UNIT || unit > ATTACH_LAST_UNIT) {
        log_err(attach_log(), "Wrong unit for vdrive");
        return nullptr;
    }
    return unit_row(static_cast<int>(unit))->drive;
}
