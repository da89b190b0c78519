/* The drive core: the two units' set-up, drive types, switching true
 * emulation per unit, the disk in the mechanism (GCR tracks built from the
 * attached image and written back), the head, the status bar and the
 * per-frame catch-up.  See drive.h. */
#include "drive/drive.h"

#include <cstring>

#include "c64/maincpu.h"
#include "core/alarm.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "dos/ui.h"
#include "drive/driverom.h"
#include "drive/ieeelines.h"
#include "drive/wd1770.h"
#include "peripherals/diskimage.h"
#include "peripherals/gcr.h"
#include "peripherals/serial.h"

// Emulates two disk drives, units 8 and 9, held at index 0 and 1 of the arrays below.
// drive_build_units wires the state, clock and bus functions together, then drive_setup loads
// ROMs, sizes the tracks and starts the units that are enabled. Attaching an image encodes its
// sectors into a GCR surface. The drive CPU works on the current track there, and a changed track
// is decoded back into the image before the head moves, the side changes, the disk leaves or the
// drive is switched off. Once per frame drive_frame_hook runs the drive CPUs up to the main clock
// and reports LED and head position.
drive_state drive[2];
drive_unit drive_units[2];
// Cycle counters of the two drive CPUs. Both drive_state and drive_unit keep pointers into this
// array, so a clock changed here is seen by all their users.
uint32_t drive_clk[2];
int drive_true_emulation;
// Selects the clock ratio in drive_reapply_sync: a positive value is itself the 16.16 factor, -1
// means PAL, -2 and -3 mean NTSC, and anything else leaves the sync tables as they are.
int drive_video_standard;
// Passed by pointer to the status bar, which reads it at each redraw: with the LED lit, 0 gives
// bar colour 6 and 1 gives bar colour 7.
int drive_led_colour[2];

namespace {

// Becomes true once the ROMs have loaded. Until then enabling a drive fails and the serial traps
// are left alone.
bool drive_initialised;
/* drive_setup has run, whether it found ROMs or not. */
bool drive_setup_ran;
// Main CPU cycles per second for the two video standards. They are zero until drive_setup stores
// them, and drive_rate_sync ignores a zero.
uint32_t drive_pal_cycles, drive_ntsc_cycles;
log_channel drive_log = LOG_NONE;

/* GCR bytes of a whole track in each speed zone. */
const uint32_t speed_zone_track_bytes[4] = {6250, 6666, 7142, 7692};

// Slots count from 0 while tracks count from 1, so track 18 is slot 17. Every slot has the same
// fixed stride whatever the length of its track.
uint8_t *slot_data(drive_state *d, int slot) { return d->gcr->data + slot * GCR_MAX_TRACK_SIZE; }
uint8_t *slot_zones(drive_state *d, int slot) { return d->gcr->zone_map + slot * GCR_MAX_TRACK_SIZE; }

// Gives a slot the nominal length of its zone and marks every byte with that zone. The mask keeps
// the table index in 0 to 3; zone 3 gives 7692 bytes and zone 0 gives 6250. The track data itself
// is not touched.
void set_slot_zone(drive_state *d, int slot, int zone)
{
    d->gcr->track_lengths[slot] = speed_zone_track_bytes[zone & 3];
    memset(slot_zones(d, slot), zone & 3, GCR_MAX_TRACK_SIZE);
}

/* The serial traps serve the bus while no unit runs a true drive. */
void drive_update_serial_traps(void)
{
    if (!drive_initialised)
        return;
    bool running = false;
    for (const drive_state &d : drive) {
        // All three conditions are needed: an enabled unit without a drive type, or with true
        // emulation off globally, still leaves the bus to the traps.
        if (drive_true_emulation && d.enable && d.type != DRIVE_TYPE_NONE)
            running = true;
    }
    if (running)
        serial_disable_traps();
    else
        serial_enable_traps();
}

// Bit 0 stands for unit 8 and bit 1 for unit 9. A dual drive on unit 8 also sets bit 1 because its
// second mechanism is shown in the field of unit 9, so an enabled 4040 alone gives mask 3.
void drive_status_mask(void)
{
    int mask = drive[0].enable ? 1 : 0;
    if (drive[1].enable || (drive[0].enable && drive_type_is_dual(drive[0].type)))
        mask |= 2;
    for (drive_state &d : drive) {
        if (d.enable) {
            // No LED state or half track equals -1, so the next drive_report_status sends both
            // values again after the fields have been redrawn.
            d.shown_led = -1;
            d.shown_half_track = -1;
        }
    }
    ui_set_drive_status_mask(mask, drive_led_colour);
}

// Tells whether a mechanism can take this kind of image. The 35-track formats fit the single-sided
// drives and the 1571, while D71, D81 and D80/D82 need a drive of their own family.
bool image_fits(int image_type, int type)
{
    switch (image_type) {
    case DISK_IMAGE_TYPE_QDK:
    case DISK_IMAGE_TYPE_G64:
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_D67:
        return type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1551
               || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_2031 || type == DRIVE_TYPE_2040
               || type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040;
    case DISK_IMAGE_TYPE_D71: return type == DRIVE_TYPE_1571;
    case DISK_IMAGE_TYPE_D81: return type == DRIVE_TYPE_1581;
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82: return type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
    default: return false;
    }
}

// Besides naming the format for the log, this acts as a filter: attach and detach refuse an image
// for which it returns null. D80, D81 and D82 are therefore turned away there even when image_fits
// accepts them.
const char *image_kind(int image_type)
{
    switch (image_type) {
    case DISK_IMAGE_TYPE_QDK: return "QDK";
    case DISK_IMAGE_TYPE_G64: return "G64";
    case DISK_IMAGE_TYPE_D64: return "D64";
    case DISK_IMAGE_TYPE_D71: return "D71";
    case DISK_IMAGE_TYPE_D67: return "D67";
    default: return nullptr;
    }
}

/* Decodes the sector behind its header on the current track and writes it
 * into the image. */
void drive_write_sector_back(drive_state *d, int position, unsigned int track, unsigned int sector)
{
    uint8_t block[GCR_DATA_BLOCK_SIZE];
    gcr_decode_block(block, position, d->track_data, static_cast<int>(d->track_size));
    // A decoded data block starts with the ID 0x07. Anything else means that no valid data block
    // was found here, and the image keeps its old sector.
    if (block[0] != 0x07) {
        log_err(d->log, "Could not find data block id of T:%d S:%d.", track, sector);
        return;
    }
    // The 256 data bytes start after the ID byte, hence block + 1.
    if (disk_image_put_sector(d->image, block + 1, track, sector) < 0)
        log_err(d->log, "Could not update T:%d S:%d.", track, sector);
}

// The units are told apart on the shared lines by a bit of their own, 4 for unit 8 and 8 for unit
// 9.
void drive_ieee_line(int line, int unit, int level) { ieee_drive_set_line(line, unit == 0 ? 4 : 8, level != 0); }

void drv0_set_bus(uint8_t byte) { ieee_drive_set_data(0, byte); }
void drv1_set_bus(uint8_t byte) { ieee_drive_set_data(1, byte); }

} // namespace

/* ------------------------------------------------------------------------ */
/* Types */

bool drive_type_is_ieee(int type)
{
    return type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_2031 || type == DRIVE_TYPE_2040 || type == DRIVE_TYPE_3040
           || type == DRIVE_TYPE_4040 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
}

bool drive_type_is_dual(int type)
{
    return type == DRIVE_TYPE_2040 || type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040 || type == DRIVE_TYPE_8050
           || type == DRIVE_TYPE_8250;
}

bool drive_type_has_riots(int type) { return type == DRIVE_TYPE_1001 || drive_type_is_dual(type); }

bool drive_type_is_1541_class(int type)
{
    return type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_2031;
}

bool drive_type_is_known(int type)
{
    switch (type) {
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_1551:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1581:
    case DRIVE_TYPE_2031:
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: return true;
    default: return false;
    }
}

bool drive_is_initialised(void) { return drive_initialised; }
bool drive_setup_has_run(void) { return drive_setup_ran; }

// Bit 0 of buses is the serial bus and bit 1 the IEEE-488 bus. A type that is not an IEEE one
// counts as serial, even an unknown number, so drive_check_type tests for known types separately.
int drive_type_fits_buses(int type, int buses)
{
    if (type == DRIVE_TYPE_NONE)
        return 1;
    if (drive_type_is_ieee(type))
        return (buses & 2) ? 1 : 0;
    return (buses & 1) ? 1 : 0;
}

// Returns 1 when the unit may take the type and 0 when not. The bus and pairing rules come first
// and the ROM test last, so a type is accepted only if its ROM is loaded.
int drive_check_type(int type, int unit)
{
    if (type != DRIVE_TYPE_NONE && !drive_type_fits_buses(type, iec_present_buses()))
        return 0;
    // A dual drive takes up both units: it may sit only on unit 8, and only while unit 9 has no
    // drive.
    if (drive_type_is_dual(type) && (unit != 0 || drive[1].type != DRIVE_TYPE_NONE))
        return 0;
    // This comes before the test for no drive, so while unit 8 is a dual drive every type is
    // refused for unit 9, DRIVE_TYPE_NONE included.
    if (unit == 1 && drive_type_is_dual(drive[0].type))
        return 0;
    if (type == DRIVE_TYPE_NONE)
        return 1;
    if (!drive_type_is_known(type)) {
        log_err(drive[unit].log, "Unknown drive type %i.", type);
        return 0;
    }
    return driverom_check_loaded(type) == 0 ? 1 : 0;
}

// Returns 2 for IEEE-488 and 1 for serial, the same values as the bits in drive_type_fits_buses.
// Unit 9 counts as IEEE while it is the second half of an enabled dual drive, whatever its own
// type says.
int drive_bus_kind(int unit)
{
    if (drive_type_is_ieee(drive[unit].type) || (unit == 1 && drive[0].enable && drive_type_is_dual(drive[0].type)))
        return 2;
    return 1;
}

// The 1551 and 1581 run their CPU at 2 MHz, the others start at 1 MHz. The factor takes effect
// when the sync tables are next filled, so callers follow this with drive_reapply_sync.
void drive_set_clock_multiplier(int unit)
{
    int type = drive[unit].type;
    drive[unit].clock_multiplier = (type == DRIVE_TYPE_1551 || type == DRIVE_TYPE_1581) ? 2 : 1;
}

void drive_set_led_colour(int type, int unit)
{
    drive_led_colour[unit] = (type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1551 || type == DRIVE_TYPE_1581) ? 1 : 0;
}

// Switches a unit to another type. A missing ROM gives -1 before anything has changed. It does not
// apply the rules of drive_check_type, so the caller has to.
int drive_set_type(int type, int unit)
{
    if (driverom_check_loaded(type) < 0)
        return -1;
    drive_state *d = &drive[unit];
    // The disk is first turned up to the present clock under the old type, because the rotation
    // state is reset below.
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    d->type = type;
    drive_set_clock_multiplier(unit);
    drive_rotation_reset(0, unit);
    d->side = 0;
    driverom_copy_for_type(unit);
    // The sync tables contain the clock multiplier, which may just have changed.
    drive_reapply_sync();
    drive_set_led_colour(type, unit);
    /* Before the units are built only the type is kept. */
    if (drive_units[unit].drive)
        drivecpu_init_type(&drive_units[unit], type);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Set-up */

void drive_build_units(void)
{
    // Links each unit to its state and clock and sets values that hold before any disk is
    // attached. The log channels stay unset until drive_setup opens them.
    for (int i = 0; i < 2; i++) {
        drive_unit *u = &drive_units[i];
        drive_state *d = &drive[i];
        u->index = i;
        u->clk_ptr = &drive_clk[i];
        u->drive = d;
        d->clk = &drive_clk[i];
        d->log = LOG_NONE;
        d->zone_table = d->rotation_tables[0];
        d->read_mode = 1;
        d->read_mode_asked = 0x20;
        d->write_byte = 0x55;
        // The bus functions take no unit number, so each unit gets a function of its own that has
        // the number built in.
        u->bus.serial_write = i == 0 ? iec_drive0_write : iec_drive1_write;
        u->bus.serial_read = i == 0 ? iec_drive0_read : iec_drive1_read;
        u->bus.ieee_data = i == 0 ? drv0_set_bus : drv1_set_bus;
        u->bus.ieee_eoi = i == 0 ? drive0_ieee_eoi_out : drive1_ieee_eoi_out;
        u->bus.ieee_dav = i == 0 ? drive0_ieee_dav_out : drive1_ieee_dav_out;
        u->bus.ieee_ndac = i == 0 ? drive0_ieee_ndac_out : drive1_ieee_ndac_out;
        u->bus.ieee_nrfd = i == 0 ? drive0_ieee_nrfd_out : drive1_ieee_nrfd_out;
        u->bus.parallel_write = i == 0 ? parallel_cable_drive0_write : parallel_cable_drive1_write;
        drivecpu_prepare_unit(u);
        via1d_setup(u);
        via2d_setup(u);
    }
}

// Loads the ROMs and brings both units to a working state. A repeated call after success returns 0
// at once; after a failure it starts over. drive_build_units must have run, as the clock guards of
// the units are used here.
int drive_setup(uint32_t pal_cycles_per_second, uint32_t ntsc_cycles_per_second)
{
    if (drive_initialised)
        return 0;
    drive_setup_ran = true;
    driverom_open_log();
    drive_pal_cycles = pal_cycles_per_second;
    drive_ntsc_cycles = ntsc_cycles_per_second;
    drive[0].log = log_channel_open("Drive 8");
    drive[1].log = log_channel_open("Drive 9");
    drive_log = log_channel_open("Drive");
    for (int i = 0; i < 2; i++) {
        drive[i].clk = &drive_clk[i];
        drive_clk[i] = 0;
    }

    if (driverom_load_all() < 0) {
        // Without ROMs no drive can run, so both types are set to 0. drive_initialised stays false
        // and the other entry points keep refusing.
        registry_set("Drive8Type", registry_int(0));
        registry_set("Drive9Type", registry_int(0));
        return -1;
    }

    for (int i = 0; i < 2; i++) {
        for (uint8_t *&e : drive[i].ram_expansion)
            e = nullptr;
    }
    uint8_t *bus = iec_get_bus_state();
    // The same released state that drive_disable restores: entries 0 and 2 belong to unit 8,
    // entries 3 and 5 to unit 9.
    bus[0] = bus[2] = bus[3] = bus[5] = 0xff;
    log_info(drive_log, "Finished loading ROM images.");
    // Set before the units are started below, since drive_enable and drive_update_serial_traps do
    // nothing while it is false.
    drive_initialised = true;

    for (int i = 0; i < 2; i++) {
        // A stored type may no longer fit, for instance because its ROM is missing or unit 8 holds
        // a dual drive. Such a unit is set to type 0 instead of making the set-up fail.
        if (drive_check_type(drive[i].type, i) < 1)
            registry_set(i == 0 ? "Drive8Type" : "Drive9Type", registry_int(0));
    }
    for (int i = 0; i < 2; i++) {
        driverom_copy_for_type(i);
        // The unit index travels inside the data pointer, and drive_clk_overflow_callback casts it
        // back to a number.
        overflow_guard_add_callback(drive_units[i].clk_guard, drive_clk_overflow_callback,
                                    reinterpret_cast<void *>(static_cast<intptr_t>(i)));
    }

    for (int i = 0; i < 2; i++) {
        drive_state *d = &drive[i];
        /* The surface starts empty, with every slot sized for its zone. */
        d->gcr = gcr_image_new();
        memset(d->gcr, 0, sizeof(gcr_image));
        d->track_data = d->gcr->data;
        d->track_dirty = 0;
        // A zero size makes the first seek put the head at offset 0 instead of scaling an old
        // position.
        d->track_size = 0;
        d->write_byte = 0x55;
        d->attach_clk = d->detach_clk = d->reattach_clk = 0;
        d->byte_ready = 1;
        d->bit_fraction = 0;
        d->read_mode = 1;
        d->bit_count = 0;
        d->mode_change_pending = 0;
        d->rotation_clk = 0;
        d->wp_flip_pending = 0;
        d->shown_led = d->shown_half_track = 0;
        d->side = 0;
        d->gcr_valid = 0;
        d->read_only = 0;
        d->clock_multiplier = 1;
        d->zone_table = d->rotation_tables[0];
        // Slots 0 to 41 follow the 1541 zone layout. The slots above them use the 1571 layout,
        // which covers the second side.
        for (int slot = 0; slot < GCR_NUM_SLOTS; slot++)
            set_slot_zone(d, slot, slot < 42 ? disk_image_speed_zone_1541(static_cast<unsigned int>(slot))
                                              : disk_image_speed_zone_1571(static_cast<unsigned int>(slot)));
        // Half track 36 is track 18, the directory track. The zone lengths must already be set,
        // because the seek copies the length of the track.
        drive_seek_half_track(36, d);
        drive_led_colour[i] = 0;
    }

    for (int i = 0; i < 2; i++) {
        driverom_patch_traps(i);
        drive_set_clock_multiplier(i);
        drive_rotation_reset(0, i);
        drivecpu_init_type(&drive_units[i], drive[i].type);
    }
    // Has to follow the loop above, because the tables are scaled by the clock multipliers set
    // there.
    drive_reapply_sync();
    for (int i = 0; i < 2; i++) {
        if (drive[i].enable)
            drive_enable(i);
    }
    drive_update_serial_traps();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* True emulation per unit */

int drive_enable(int unit)
{
    if (!drive_initialised)
        return -1;
    if (!drive_true_emulation)
        return 0;
    drive_state *d = &drive[unit];
    if (d->type == DRIVE_TYPE_NONE) {
        drive_update_serial_traps();
        return 0;
    }
    drive_update_serial_traps();
    // The surface is built again from the image before the drive CPU starts, so the CPU finds
    // current data under the head. A failure here does not stop the drive from being enabled.
    if (d->image)
        drive_attach_image(d->image, static_cast<unsigned int>(unit + 8));
    drivecpu_on_enable(&drive_units[unit]);
    drive_set_led_colour(d->type, unit);
    drive_status_mask();
    return 0;
}

int drive_disable(int unit)
{
    drive_state *d = &drive[unit];
    // Cleared first, because the serial traps and the status mask below are worked out from this
    // flag.
    d->enable = 0;
    iec_choose_write_handler();
    drive_update_serial_traps();
    if (drive_initialised) {
        uint8_t *bus = iec_get_bus_state();
        // The entries of the unit are released before the bus is updated, or a line it was still
        // pulling would stay low for the computer and the other drive.
        if (unit == 0)
            bus[0] = bus[2] = 0xff;
        else
            bus[3] = bus[5] = 0xff;
        iec_update_bus();
        ieee_drive_release(unit);
        // Sectors written since the last head movement exist only in the GCR data until this call.
        drive_flush_gcr_track(unit);
    }
    drivecpu_on_disable(&drive_units[unit]);
    drive_status_mask();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* The disk in the mechanism */

int drive_check_image_type(int image_type, int unit)
{
    return image_fits(image_type, drive[unit].type) ? 0 : -1;
}

// Reads the two ID characters from bytes 162 and 163 of track 18, sector 0. They go into every
// sector header that drive_build_gcr_image encodes. Any result but 0 leaves the old ID in place.
int drive_read_disk_id(int unit)
{
    drive_state *d = &drive[unit];
    if (!d->image)
        return -1;
    uint8_t sector[256];
    int result = disk_image_get_sector(d->image, sector, 18, 0);
    if (result == 0) {
        d->disk_id[0] = sector[162];
        d->disk_id[1] = sector[163];
    }
    return result;
}

// Puts a disk into unit 8 or 9. The pointer is kept, not copied, so the image must stay alive
// until drive_detach_image. Returns -1 for another unit number, a format that does not fit the
// drive, or an image whose tracks or disk ID cannot be read.
int drive_attach_image(disk_image *image, unsigned int unit_number)
{
    if (unit_number != 8 && unit_number != 9)
        return -1;
    const int unit = static_cast<int>(unit_number) - 8;
    drive_state *d = &drive[unit];
    if (!d->gcr || drive_check_image_type(image->type, unit) < 0)
        return -1;
    const char *kind = image_kind(image->type);
    if (!kind)
        return -1;

    d->read_only = image->read_only;
    d->wp_flip_pending = 1;
    d->attach_clk = *d->clk;
    // A detach clock of 0 means that no disk has been taken out yet; otherwise this is a disk
    // change and its time is noted too.
    if (d->detach_clk)
        d->reattach_clk = *d->clk;
    // Lets the question about extending to 40 tracks be asked again for the new disk.
    d->extend_ask_pending = 1;
    log_info(drive_log, "Unit %d: %s disk image attached: %s.", unit_number, kind, image->name);

    d->image = image;
    // Image and drive share one surface: the G64 loader fills it through the image, the head reads
    // it through the drive.
    image->gcr = d->gcr;
    // A G64 file already holds GCR tracks, so loading is enough, but the head must seek again to
    // pick up the new track length. Other formats hold plain sectors, which are encoded with the
    // disk ID and so need the ID first.
    if (image->type == DISK_IMAGE_TYPE_G64) {
        if (disk_image_load_g64_tracks(image) < 0) {
            d->image = nullptr;
            image->gcr = nullptr;
            return -1;
        }
        drive_seek_half_track(d->current_half_track, d);
    } else {
        if (drive_read_disk_id(unit) != 0) {
            d->image = nullptr;
            image->gcr = nullptr;
            return -1;
        }
        drive_build_gcr_image(unit);
    }
    d->gcr_valid = 1;
    return 0;
}

// Takes the disk out. An empty drive gives 0. The image passed in is expected to be the attached
// one, since the flush works on the image the drive holds.
int drive_detach_image(disk_image *image, unsigned int unit_number)
{
    if (unit_number != 8 && unit_number != 9)
        return -1;
    const int unit = static_cast<int>(unit_number) - 8;
    drive_state *d = &drive[unit];
    if (!d->image)
        return 0;
    const char *kind = image_kind(image->type);
    if (!kind)
        return -1;
    log_info(drive_log, "Unit %d: %s disk image detached: %s.", unit_number, kind, image->name);
    // Must come before the surface is cleared, or the last written track would be lost.
    drive_flush_gcr_track(unit);
    memset(d->gcr->data, 0, sizeof d->gcr->data);
    d->detach_clk = *d->clk;
    d->gcr_valid = 0;
    d->read_only = 0;
    d->image = nullptr;
    image->gcr = nullptr;
    return 0;
}

// Encodes a sector image into the GCR surface: zone lengths first, then a new seek, then the
// sectors track by track. The disk ID must have been read before, as it goes into the headers.
void drive_build_gcr_image(int unit)
{
    drive_state *d = &drive[unit];
    disk_image *image = d->image;
    if (!image)
        return;
    const int type = d->type;
    const bool sector_image = image->type == DISK_IMAGE_TYPE_QDK || image->type == DISK_IMAGE_TYPE_D64
                              || image->type == DISK_IMAGE_TYPE_D67;
    if (sector_image
        && (type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1551 || type == DRIVE_TYPE_2031)) {
        for (int slot = 0; slot < 42; slot++)
            set_slot_zone(d, slot, disk_image_speed_zone_1541(static_cast<unsigned int>(slot)));
    }
    // This covers every slot and runs second, so for a 2031 it replaces the 1541 zones set just
    // above.
    if (image->type == DISK_IMAGE_TYPE_D71 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_2031) {
        for (int slot = 0; slot < GCR_NUM_SLOTS; slot++)
            set_slot_zone(d, slot, disk_image_speed_zone_1571(static_cast<unsigned int>(slot)));
    }
    /* A track with more sectors than its zone holds (the 2040 format) gets
     * room for all of them. */
    const int tracks = image->tracks < GCR_NUM_SLOTS ? image->tracks : GCR_NUM_SLOTS;
    for (int t = 1; t <= tracks; t++) {
        uint32_t needed = static_cast<uint32_t>(disk_image_sectors_on_track(image->type, static_cast<unsigned int>(t)))
                          * GCR_SECTOR_SIZE;
        if (needed > d->gcr->track_lengths[t - 1] && needed <= GCR_MAX_TRACK_SIZE)
            d->gcr->track_lengths[t - 1] = needed;
    }
    // The lengths may have changed, and the drive keeps a copy of the length of the current track
    // that has to match.
    drive_seek_half_track(d->current_half_track, d);

    for (int t = 1; t <= tracks; t++) {
        uint8_t *slot = slot_data(d, t - 1);
        // Bytes that no sector covers stay 0xff. A sector that cannot be read leaves its whole
        // place like this, without a header.
        memset(slot, 0xff, GCR_MAX_TRACK_SIZE);
        const int sectors = disk_image_sectors_on_track(image->type, static_cast<unsigned int>(t));
        for (int s = 0; s < sectors; s++) {
            uint8_t sector[256];
            int result = disk_image_get_sector(image, sector, static_cast<unsigned int>(t), static_cast<unsigned int>(s));
            if (result < 0) {
                log_err(d->log, "Cannot read T:%d S:%d from disk image.", t, s);
                continue;
            }
            // Positive results are the DOS error numbers stored with the image. They are
            // reproduced on the surface so that the drive's own ROM runs into the same error.
            if (result == 21) {
                /* A track without SYNC. */
                memset(slot, 0, GCR_MAX_TRACK_SIZE);
                break;
            }
            /* The data block the encoder reads: ID, data, checksum and the
             * two trailing zero bytes. */
            uint8_t block[GCR_DATA_BLOCK_SIZE] = {};
            // Error 22 means that the data block is not found, which a wrong block ID brings
            // about.
            block[0] = result == 22 ? 0xff : 0x07;
            uint8_t checksum = 0;
            for (int i = 0; i < 256; i++) {
                block[i + 1] = sector[i];
                checksum ^= sector[i];
            }
            // The checksum is the XOR of all data bytes. With data 1, 2 and the rest zero it is 3;
            // for error 23 the inverted value 0xfc is stored, so the check fails.
            block[257] = result == 23 ? static_cast<uint8_t>(~checksum) : checksum;
            // Stops before a sector that would run over the end of this slot into the next track.
            if ((s + 1) * GCR_SECTOR_SIZE > GCR_MAX_TRACK_SIZE)
                break;
            gcr_encode_sector(block, slot + s * GCR_SECTOR_SIZE, t, s, d->disk_id[0], d->disk_id[1], result);
        }
    }
}

// Decodes the current track into the image if it was written to. The track number comes from the
// head position, so this must be called before the head or the side changes. Without an image or a
// change it does nothing.
void drive_flush_gcr_track(int unit)
{
    drive_state *d = &drive[unit];
    disk_image *image = d->image;
    if (!image || !d->track_dirty)
        return;
    // A half step belongs to the track below it: half tracks 36 and 37 both give track 18.
    const unsigned int track = static_cast<unsigned int>(d->current_half_track / 2);
    int sector_type;
    switch (image->type) {
    case DISK_IMAGE_TYPE_G64:
        // A G64 image takes the raw GCR data as it is, without decoding sectors, so copy-protected
        // tracks survive.
        disk_image_write_g64_track(image, track, static_cast<int>(d->gcr->track_lengths[track - 1]), d->gcr->zone_map,
                                   slot_data(d, static_cast<int>(track) - 1));
        d->track_dirty = 0;
        return;
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_QDK:
        if (track > 40)
            return;
        if (track > static_cast<unsigned int>(image->tracks)) {
            // The policy for writes beyond the last track: 0 drops them, 1 asks the user, any
            // other value extends without asking.
            switch (d->extend_policy) {
            case 0:
                d->extend_ask_pending = 1;
                return;
            case 1:
                if (!d->extend_ask_pending)
                    return;
                if (!ui_ask_extend_image()) {
                    // After a No, further writes up there are dropped without a question until a
                    // disk is attached again.
                    d->extend_ask_pending = 0;
                    return;
                }
                drive_extend_image(unit);
                break;
            default:
                d->extend_ask_pending = 1;
                drive_extend_image(unit);
                break;
            }
            // drive_extend_image may decline, so the track count is tested again before anything
            // is written.
            if (track > static_cast<unsigned int>(image->tracks))
                return;
        }
        sector_type = DISK_IMAGE_TYPE_D64;
        break;
    case DISK_IMAGE_TYPE_D67:
        /* The 2040 format keeps its own sector counts on its 35 tracks. */
        if (track > static_cast<unsigned int>(image->tracks))
            return;
        sector_type = DISK_IMAGE_TYPE_D67;
        break;
    case DISK_IMAGE_TYPE_D71:
        if (track > 70)
            return;
        sector_type = DISK_IMAGE_TYPE_D71;
        break;
    default: return;
    }

    // Cleared before the sectors are decoded: one that cannot be found or written is logged and
    // not tried again.
    d->track_dirty = 0;
    const int sectors = disk_image_sectors_on_track(sector_type, track);
    for (int s = 0; s < sectors; s++) {
        // Headers are searched for by track and sector number, so the drive may have laid out the
        // sectors in any order. The data block is the one behind the next sync after the header.
        int header = gcr_seek_header(static_cast<int>(track), s, d->track_data, static_cast<int>(d->track_size));
        if (header < 0) {
            log_err(d->log, "Could not find header of T:%d S:%d.", track, s);
            continue;
        }
        int data = gcr_seek_sync(header, d->track_data, static_cast<int>(d->track_size));
        if (data < 0) {
            log_err(d->log, "Could not find data sync of T:%d S:%d.", track, s);
            continue;
        }
        drive_write_sector_back(d, data, track, static_cast<unsigned int>(s));
    }
}

void drive_extend_image(int unit)
{
    drive_state *d = &drive[unit];
    disk_image *image = d->image;
    if (!image)
        return;
    if (image->error_bytes) {
        /* The error bytes follow the last track in the file: new tracks
         * would overwrite them. */
        log_err(d->log, "Cannot extend a disk image that holds error information.");
        return;
    }
    // The image grows from 35 to 40 tracks, and tracks 36 to 40 are filled with zero sectors so
    // that each of them exists in the file.
    image->tracks = 40;
    uint8_t zero[256] = {};
    for (unsigned int t = 36; t <= 40; t++) {
        int sectors = disk_image_sectors_on_track(DISK_IMAGE_TYPE_D64, t);
        for (int s = 0; s < sectors; s++) {
            if (disk_image_put_sector(image, zero, t, static_cast<unsigned int>(s)) < 0)
                log_err(d->log, "Could not update T:%d S:%d.", t, s);
        }
    }
}

/* ------------------------------------------------------------------------ */
/* The head */

void drive_seek_half_track(int half_track, drive_state *d)
{
    const int max = drive_type_is_1541_class(d->type) ? 84 : 140;
    if (half_track > max)
        half_track = max;
    if (half_track < 2)
        half_track = 2;
    d->current_half_track = half_track;
    // Before drive_setup there is no surface, and only the position is remembered.
    if (!d->gcr)
        return;
    // Both half tracks of a pair share one slot: 36 and 37 give slot 17.
    const int slot = half_track / 2 - 1;
    d->track_data = slot_data(d, slot);
    uint32_t size = d->gcr->track_lengths[slot];
    if (d->track_size)
        d->head_offset = (size / d->track_size) * d->head_offset;
    else
        d->head_offset = 0;
    d->track_size = size;
    // Keeps the offset inside the new track, which may be shorter than the old one.
    if (size)
        d->head_offset %= size;
    else
        d->head_offset = 0;
}

void drive_step_head(int direction, int unit)
{
    drive_state *d = &drive[unit];
    drive_flush_gcr_track(unit);
    // On a 1571 half tracks up to 70 are the first side and those from 72 the second. Refusing 71
    // stops the head at the edge in both directions, so that stepping cannot change the side.
    if (d->type == DRIVE_TYPE_1571 && d->current_half_track + direction == 71)
        return;
    drive_seek_half_track(d->current_half_track + direction, d);
}

// Selects the side of a double-sided disk by moving 70 half tracks: from 36, side 1 gives 106,
// which is track 53, and side 0 leads back to 36.
void drive_set_side(int side, int unit)
{
    drive_state *d = &drive[unit];
    // The bits that passed so far belong to the old side, so the rotation catches up before the
    // track is exchanged.
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    drive_flush_gcr_track(unit);
    d->side = side;
    int half = d->current_half_track;
    if (half > 70)
        half -= 70;
    drive_seek_half_track(half + 70 * side, d);
}

// Switches a 1571 between 1 and 2 MHz. The rotation catches up at the old speed first, and the
// sync tables are filled again last because they contain the multiplier.
void drive_set_1571_speed(int fast, int unit)
{
    if (!drive_initialised)
        return;
    drive_state *d = &drive[unit];
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    drive_rotation_reset(fast ? 1 : 0, unit);
    d->clock_multiplier = fast ? 2 : 1;
    drive_reapply_sync();
}

/* ------------------------------------------------------------------------ */
/* Once per frame, reset, clocks */

void drive_report_status(void)
{
    if (console_mode || psid_mode)
        return;
    for (int i = 0; i < 2; i++) {
        drive_state *d = &drive[i];
        bool shown = d->enable || (i == 1 && drive[0].enable && drive_type_is_dual(drive[0].type));
        if (!shown)
            continue;
        // With idle method 1 the drive CPU is not run every frame, so its LED state may be old and
        // is shown as off.
        int led = d->idle_method == 1 ? 0 : d->led_status;
        if (led != d->shown_led) {
            ui_show_drive_led(i, led);
            d->shown_led = led;
        }
        if (d->current_half_track != d->shown_half_track) {
            d->shown_half_track = d->current_half_track;
            // Half tracks become track numbers with a fraction: 37 is shown as 18.5.
            ui_show_drive_track(i, d->current_half_track * 0.5);
        }
    }
}

void drive_frame_hook(int)
{
    drive_report_status();
    for (int i = 0; i < 2; i++) {
        // Brings each drive up to the main clock even when the program does not touch the bus.
        // Units with idle method 1 are left out here.
        if (drive[i].enable && drive[i].idle_method != 1)
            drivecpu_execute(&drive_units[i], maincpu_clock);
    }
    wd1770_update_led();
}

void drive_reset(void)
{
    for (drive_unit &u : drive_units) {
        if (u.set_up)
            drivecpu_reset(&u);
    }
}

uint32_t drive_prevent_clk_overflow(uint32_t amount, int drive_number)
{
    if (drive_number != 0 && drive_number != 1) {
        // This can be called before drive_setup has opened the drive log, hence the fallback to
        // the plain log.
        log_err(drive_log == LOG_NONE ? LOG_PLAIN : drive_log,
                "Unexpected drive number %d in `drive_prevent_clk_overflow()'\n", drive_number);
        return 0;
    }
    return drivecpu_prevent_clk_overflow(&drive_units[drive_number], amount);
}

// Runs when a drive clock has been lowered by amount to keep it from overflowing. Every time stamp
// on that clock must drop by the same amount: with 1000000 taken off, a rotation stamp of 1000900
// becomes 900, and a clock of now 1000 is still 100 cycles ahead.
void drive_clk_overflow_callback(uint32_t amount, void *data)
{
    const intptr_t unit = reinterpret_cast<intptr_t>(data);
    if (unit != 0 && unit != 1) {
        log_err(drive_log, "Unexpected drive number %d in drive_clk_overflow_callback", static_cast<int>(unit));
        return;
    }
    drive_state *d = &drive[unit];
    /* The clock has already been lowered: the disk's reference point
     * follows before the rotation catches up. */
    d->rotation_clk -= amount;
    if (d->rotation_flags == DRIVE_ROTATION_TURNING)
        drive_advance_rotation(d);
    // Zero means that no such event has happened, so a zero stamp must not be lowered.
    if (d->attach_clk)
        d->attach_clk -= amount;
    if (d->detach_clk)
        d->detach_clk -= amount;
    if (d->reattach_clk)
        d->reattach_clk -= amount;
    alarm_queue_shift_clocks(drive_units[unit].queue, amount, -1);
    interrupt_state_shift_clocks(&drive_units[unit].int_status, amount, -1);
}

// Writes the two ID bytes straight into drive memory at $12 and $13, where the 1541 DOS keeps the
// ID of the current disk.
void drive_put_disk_id(unsigned int unit, const uint8_t *id)
{
    if (unit != 8 && unit != 9)
        return;
    drive_units[unit - 8].ram[0x12] = id[0];
    drive_units[unit - 8].ram[0x13] = id[1];
}

/* ------------------------------------------------------------------------ */
/* Clock synchronisation */

namespace {

// The factor is the number of drive cycles per main CPU cycle in 16.16 fixed point, for a drive at
// 1 MHz. A unit at 2 MHz gets twice the value.
void drive_sync_factor(uint32_t factor)
{
    for (int i = 0; i < 2; i++)
        drivecpu_fill_sync_tables(&drive_units[i], factor * static_cast<uint32_t>(drive[i].clock_multiplier));
}

void drive_rate_sync(uint32_t cycles_per_second)
{
    if (!cycles_per_second)
        return;
    // For a PAL machine with 985248 cycles per second this gives 66517, about 1.015 drive cycles
    // per CPU cycle.
    drive_sync_factor(static_cast<uint32_t>(1000000.0 / cycles_per_second * 65536.0));
}

} // namespace

void drive_use_pal_sync(void) { drive_rate_sync(drive_pal_cycles); }
void drive_use_ntsc_sync(void) { drive_rate_sync(drive_ntsc_cycles); }
void drive_use_custom_sync(uint32_t factor) { drive_sync_factor(factor); }

// To be called whenever a clock multiplier or the video standard changes, as the tables depend on
// both.
void drive_reapply_sync(void)
{
    if (drive_video_standard > 0)
        drive_use_custom_sync(static_cast<uint32_t>(drive_video_standard));
    else if (drive_video_standard == -1)
        drive_use_pal_sync();
    else if (drive_video_standard == -2 || drive_video_standard == -3)
        drive_use_ntsc_sync();
}

// Applies the idle method to the ROM copy of a 1541; other types are left alone. Method 2 patches
// five bytes, any other method puts the saved ones back, so switching to and fro is possible.
void drive_apply_idle_method(int unit)
{
    drive_state *d = &drive[unit];
    if (!drive_initialised || d->type != DRIVE_TYPE_1541)
        return;
    /* The ROM image begins at $8000. */
    auto rom = [d](uint16_t address) -> uint8_t & { return d->rom[address - 0x8000]; };
    if (d->idle_method == 2) {
        // 0xea is the 6502 opcode for NOP.
        rom(0xeae4) = rom(0xeae5) = rom(0xeae8) = rom(0xeae9) = 0xea;
        rom(0xec9b) = 0x00;
    } else {
        // The order must match that of rom_idle_bytes, because entry i is written back to place i.
        static const uint16_t places[5] = {0xec9b, 0xeae4, 0xeae5, 0xeae8, 0xeae9};
        for (int i = 0; i < 5; i++)
            rom(places[i]) = d->rom_idle_bytes[i];
    }
}

/* ------------------------------------------------------------------------ */
/* The IEEE-488 lines */

void drive0_ieee_atn_in(int level)
{
    via1d_set_atn(&drive_units[0], level);
    riot2_set_atn(&drive_units[0], level);
}

void drive1_ieee_atn_in(int level)
{
    via1d_set_atn(&drive_units[1], level);
    riot2_set_atn(&drive_units[1], level);
}

void drive0_ieee_eoi_out(int level) { drive_ieee_line(IEEE_LINE_EOI, 0, level); }
void drive0_ieee_dav_out(int level) { drive_ieee_line(IEEE_LINE_DAV, 0, level); }
void drive0_ieee_ndac_out(int level) { drive_ieee_line(IEEE_LINE_NDAC, 0, level); }
void drive0_ieee_nrfd_out(int level) { drive_ieee_line(IEEE_LINE_NRFD, 0, level); }
void drive1_ieee_eoi_out(int level) { drive_ieee_line(IEEE_LINE_EOI, 1, level); }
void drive1_ieee_dav_out(int level) { drive_ieee_line(IEEE_LINE_DAV, 1, level); }
void drive1_ieee_ndac_out(int level) { drive_ieee_line(IEEE_LINE_NDAC, 1, level); }
void drive1_ieee_nrfd_out(int level) { drive_ieee_line(IEEE_LINE_NRFD, 1, level); }
