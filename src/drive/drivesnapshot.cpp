/* The true drives in a machine snapshot: the core's module "DRIVE", the
 * CPU and chip modules of each enabled unit, optionally the disks
 * ("GCRIMAGE%i" for a GCR surface, "IMAGE%i" for a sector image) and the
 * DOS ROMs ("DRIVEROM%i").
 *
 * Reading is done in two passes.  The first reads every module into a
 * record and checks it (sizes, versions, every value that indexes memory or
 * a table, the types of the running units against the ROMs at hand) without
 * changing anything; the second takes the record over in the order of the
 * modules.  A disk image of the file becomes a temporary file only then. */
#include "drive/drivesnapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "core/zfile.h"
#include "dos/msdos.h"
#include "drive/drive.h"
#include "drive/driverom.h"
#include "drive/fdc.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/gcr.h"
#include "peripherals/vdrive/vdrive.h"
#include "peripherals/vdrive/vdrive_bam.h"

namespace {

// A file with a higher version than these is still read: version_warning logs the difference and
// nothing more. Since fields are read by position, a change in the layout of a module must keep
// the order of the fields already there.
constexpr uint8_t DRIVE_SNAPSHOT_MAJOR = 1;
constexpr uint8_t DRIVE_SNAPSHOT_MINOR = 0;
// Shared by the IMAGE, GCRIMAGE and DRIVEROM modules, because begin_unit_module stamps the three
// kinds alike and find_unit_module checks them alike.
constexpr uint8_t DISK_SNAPSHOT_MAJOR = 1;
constexpr uint8_t DISK_SNAPSHOT_MINOR = 0;

// A unit whose log channel is not open yet reports to the plain log, so that errors from an early
// load are not lost.
log_channel snapshot_log(int unit) { return drive[unit].log == LOG_NONE ? LOG_PLAIN : drive[unit].log; }

void version_warning(int unit, uint8_t major, uint8_t minor, uint8_t own_major, uint8_t own_minor)
{
    // Against our own 1.0, a module marked 1.1 or 2.0 gives the message and one marked 0.9 does
    // not. The caller goes on in either case.
    if (major > own_major || (major == own_major && minor > own_minor))
        log_err(snapshot_log(unit), "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, own_major,
                own_minor);
}

/* Ends a module being written: -1 where writing it failed or it cannot be
 * ended. */
int end_written_module(snapshot_module *m, bool failed)
{
    // The module is ended even after a failed write, so the handle is not left open; the earlier
    // failure then outweighs a successful end.
    const int result = snapshot_module_end(m);
    return failed ? -1 : result;
}

/* The ROM of a type as it lies at the top of the drive's address space. */
bool rom_extent(int type, uint32_t *address, uint32_t *size)
{
    // Address plus size is 0x10000 in each case, so the ROM ends at 0xffff. Callers subtract
    // 0x8000 to get the index into the unit's 32 KB image: 0xc000 gives 0x4000, the upper half. A
    // type not listed returns false and leaves both outputs unset, so they must not be used then.
    switch (type) {
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_2031:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: *address = 0xc000; *size = 0x4000; return true;
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1581: *address = 0x8000; *size = 0x8000; return true;
    case DRIVE_TYPE_2040: *address = 0xe000; *size = 0x2000; return true;
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040: *address = 0xd000; *size = 0x3000; return true;
    default: return false;
    }
}

/* The chips whose modules a unit of a type has, in the order of the
 * modules: the VIAs before the 1571's CIA, the RIOTs before the floppy
 * controller. */
enum { CHIPS_VIAS = 1, CHIPS_CIA1571 = 2, CHIPS_CIA1581 = 4, CHIPS_RIOTS_FDC = 8 };

// Saving, reading and applying take their chip set from this one function, which keeps the three
// in step. A type that gets a new chip needs its bit here and a branch in save_chips, get_chips
// and apply_chips.
unsigned int chips_of(int type)
{
    if (drive_type_is_1541_class(type))
        return CHIPS_VIAS;
    if (type == DRIVE_TYPE_1571)
        return CHIPS_VIAS | CHIPS_CIA1571;
    if (type == DRIVE_TYPE_1581)
        return CHIPS_CIA1581;
    return drive_type_has_riots(type) ? CHIPS_RIOTS_FDC : 0;
}

int save_chips(snapshot *s, int unit)
{
    drive_unit *u = &drive_units[unit];
    // The live type is right here, because the modules describe the unit as it runs now. The first
    // module that cannot be written stops the rest.
    const unsigned int chips = chips_of(drive[unit].type);
    if ((chips & CHIPS_VIAS) && (via1d_snapshot_write_module(u, s) < 0 || via2d_snapshot_write_module(u, s) < 0))
        return -1;
    if ((chips & CHIPS_CIA1571) && cia1571_snapshot_write_module(u, s) < 0)
        return -1;
    if ((chips & CHIPS_CIA1581) && cia1581_snapshot_write_module(u, s) < 0)
        return -1;
    if ((chips & CHIPS_RIOTS_FDC)
        && (riot1_snapshot_write_module(u, s) < 0 || riot2_snapshot_write_module(u, s) < 0
            || fdc_snapshot_write_module(s, unit) < 0))
        return -1;
    return 0;
}

/* The chips' modules of a running unit of the type. */
int get_chips(snapshot *s, int unit, int type, drive_snapshot_unit *u)
{
    drive_unit *du = &drive_units[unit];
    // The type comes from the caller and not from drive[unit].type: during the first pass the unit
    // still has the type it had before the load. Results go into the record, and the order of the
    // reads is that of save_chips.
    const unsigned int chips = chips_of(type);
    if ((chips & CHIPS_VIAS) && (via1d_snapshot_get(du, s, &u->via1) < 0 || via2d_snapshot_get(du, s, &u->via2) < 0))
        return -1;
    if ((chips & CHIPS_CIA1571) && cia1571_snapshot_get(du, s, &u->cia) < 0)
        return -1;
    if ((chips & CHIPS_CIA1581) && cia1581_snapshot_get(du, s, &u->cia) < 0)
        return -1;
    if ((chips & CHIPS_RIOTS_FDC)
        && (riot1_snapshot_get(du, s, &u->riot1) < 0 || riot2_snapshot_get(du, s, &u->riot2) < 0
            || fdc_snapshot_get(s, unit, &u->fdc) < 0))
        return -1;
    return 0;
}

void apply_chips(int unit, const drive_snapshot_unit &u)
{
    drive_unit *du = &drive_units[unit];
    // By now apply_unit_fields has put the file's type into drive[unit].type, so this picks the
    // same chips that get_chips read. Calling it earlier would apply records that were never
    // filled.
    const unsigned int chips = chips_of(drive[unit].type);
    if (chips & CHIPS_VIAS) {
        via1d_snapshot_apply(du, &u.via1);
        via2d_snapshot_apply(du, &u.via2);
    }
    if (chips & CHIPS_CIA1571)
        cia1571_snapshot_apply(du, &u.cia);
    if (chips & CHIPS_CIA1581)
        cia1581_snapshot_apply(du, &u.cia);
    if (chips & CHIPS_RIOTS_FDC) {
        riot1_snapshot_apply(du, &u.riot1);
        riot2_snapshot_apply(du, &u.riot2);
        fdc_snapshot_apply(unit, &u.fdc);
    }
}

int write_drive_module(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, "DRIVE", DRIVE_SNAPSHOT_MAJOR, DRIVE_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    // The video standard stands once, ahead of the units; drive_snapshot_get reads it in the same
    // place.
    int fail = snapshot_module_put_dword(m, static_cast<uint32_t>(drive_video_standard));
    for (int i = 0; i < 2 && fail == 0; i++) {
        const drive_state *d = &drive[i];
        // The order and width of these fields are the file format: read_unit_fields must match
        // them one for one. The zone pointer cannot be stored as such, so it is written as its
        // offset into the rotation tables, the zone number times DRIVE_ROTATION_STEPS. The first
        // failed write ends both the chain and the loop.
        if (snapshot_module_put_dword(m, d->bit_fraction) < 0 || snapshot_module_put_dword(m, d->attach_clk) < 0
            || snapshot_module_put_dword(m, d->bit_count) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->byte_ready)) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->clock_multiplier)) < 0
            || snapshot_module_put_word(m, static_cast<uint16_t>(d->current_half_track)) < 0
            || snapshot_module_put_dword(m, d->detach_clk) < 0 || snapshot_module_put_byte(m, d->disk_id[0]) < 0
            || snapshot_module_put_byte(m, d->disk_id[1]) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->extend_policy)) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->mode_change_pending)) < 0
            || snapshot_module_put_dword(m, d->head_offset) < 0 || snapshot_module_put_byte(m, d->read_byte) < 0
            || snapshot_module_put_byte(m, d->write_byte) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->idle_method)) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->read_mode)) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->parallel_cable_enabled)) < 0
            || snapshot_module_put_byte(m, static_cast<uint8_t>(d->read_only)) < 0
            || snapshot_module_put_dword(m, d->rotation_clk) < 0
            || snapshot_module_put_dword(m, static_cast<uint32_t>(drive_current_zone(d) * DRIVE_ROTATION_STEPS)) < 0
            || snapshot_module_put_dword(m, static_cast<uint32_t>(d->type)) < 0)
            fail = -1;
    }
    return end_written_module(m, fail < 0);
}

/* The 21 fields of one unit, checked before they are applied. */
int read_unit_fields(snapshot_module *m, drive_snapshot_fields *f)
{
    // The values go into the record at the width they have in the file; the wider fields of
    // drive_state are filled later by apply_unit_fields.
    if (snapshot_module_get_dword(m, &f->bit_fraction) < 0 || snapshot_module_get_dword(m, &f->attach_clk) < 0
        || snapshot_module_get_dword(m, &f->bit_count) < 0 || snapshot_module_get_byte(m, &f->byte_ready) < 0
        || snapshot_module_get_byte(m, &f->clock_multiplier) < 0 || snapshot_module_get_word(m, &f->half_track) < 0
        || snapshot_module_get_dword(m, &f->detach_clk) < 0 || snapshot_module_get_byte(m, &f->disk_id[0]) < 0
        || snapshot_module_get_byte(m, &f->disk_id[1]) < 0 || snapshot_module_get_byte(m, &f->extend_policy) < 0
        || snapshot_module_get_byte(m, &f->mode_change_pending) < 0 || snapshot_module_get_dword(m, &f->head_offset) < 0
        || snapshot_module_get_byte(m, &f->read_byte) < 0 || snapshot_module_get_byte(m, &f->write_byte) < 0
        || snapshot_module_get_byte(m, &f->idle_method) < 0 || snapshot_module_get_byte(m, &f->read_mode) < 0
        || snapshot_module_get_byte(m, &f->parallel_cable) < 0 || snapshot_module_get_byte(m, &f->read_only) < 0
        || snapshot_module_get_dword(m, &f->rotation_clk) < 0 || snapshot_module_get_dword(m, &f->zone) < 0
        || snapshot_module_get_dword(m, &f->type) < 0)
        return -1;
    // These limits protect later indexing. fit_head uses half_track / 2 - 1 as a slot, so 2 gives
    // slot 0 and 2 * GCR_NUM_SLOTS gives the last one. The zone must be an exact multiple of
    // DRIVE_ROTATION_STEPS, with a quotient from 0 to 3. The bit fraction is 16 bits wide, because
    // drive_advance_rotation carries a whole bit at 0x10000.
    const bool valid = f->half_track >= 2 && f->half_track <= 2 * GCR_NUM_SLOTS
                       && f->zone % DRIVE_ROTATION_STEPS == 0 && f->zone / DRIVE_ROTATION_STEPS < 4
                       && f->head_offset < GCR_MAX_TRACK_SIZE && (f->clock_multiplier == 1 || f->clock_multiplier == 2)
                       && f->idle_method <= 2 && f->extend_policy <= 2 && f->bit_fraction <= 0xffff;
    /* A unit without a drive keeps whatever state it was never set up
     * with; its fields are not taken over. */
    return valid || f->type == DRIVE_TYPE_NONE ? 0 : -1;
}

void apply_unit_fields(int unit, const drive_snapshot_fields &f)
{
    drive_state *d = &drive[unit];
    // With no drive, the other fields may hold values that the range check let through unchecked,
    // so none of them may reach the drive state.
    if (f.type == DRIVE_TYPE_NONE) {
        d->type = DRIVE_TYPE_NONE;
        return;
    }
    d->bit_fraction = f.bit_fraction;
    d->attach_clk = f.attach_clk;
    d->bit_count = f.bit_count;
    d->byte_ready = f.byte_ready;
    d->clock_multiplier = f.clock_multiplier;
    d->current_half_track = f.half_track;
    d->detach_clk = f.detach_clk;
    d->disk_id[0] = f.disk_id[0];
    d->disk_id[1] = f.disk_id[1];
    d->extend_policy = f.extend_policy;
    d->mode_change_pending = f.mode_change_pending;
    d->head_offset = f.head_offset;
    d->read_byte = f.read_byte;
    d->write_byte = f.write_byte;
    d->idle_method = f.idle_method;
    d->read_mode = f.read_mode;
    d->parallel_cable_enabled = f.parallel_cable;
    d->read_only = f.read_only;
    d->rotation_clk = f.rotation_clk;
    d->type = static_cast<int>(f.type);
    // bits_seen is not in the file. It starts out equal to bit_count, as drive_advance_rotation
    // leaves it after whole bytes have passed, and the SYNC test depends on it.
    d->bits_seen = d->bit_count;
    // Turns the stored offset back into a pointer into this unit's own tables: 2 *
    // DRIVE_ROTATION_STEPS selects zone 2. The contents of the tables are rebuilt afterwards by
    // drive_snapshot_apply.
    drive_select_zone(d, static_cast<int>(f.zone / DRIVE_ROTATION_STEPS));
}

/* The head's track pointer and size follow the (possibly new) surface. */
void fit_head(int unit)
{
    // Called once after the fields are restored and again when a surface from the file replaces
    // the old one, since track_data points into the surface's own memory. A unit without a surface
    // is left alone.
    drive_state *d = &drive[unit];
    if (!d->gcr)
        return;
    // Two half tracks share a slot: 36 and 37 both give slot 17. The slot is in range because
    // read_unit_fields has limited current_half_track.
    const int slot = d->current_half_track / 2 - 1;
    d->track_data = d->gcr->data + slot * GCR_MAX_TRACK_SIZE;
    d->track_size = d->gcr->track_lengths[slot];
    // The stored offset was checked against the largest track size, not against this track. Offset
    // 7000 on a track of 6250 bytes becomes 750. A track of length zero puts the head at 0, which
    // also avoids a division by zero.
    d->head_offset = d->track_size ? d->head_offset % d->track_size : 0;
}

bool unit_type_allowed(int unit, int type)
{
    // Unit here is 0 or 1, for devices 8 and 9. DRIVE_TYPE_NONE is not accepted by this function;
    // unit_type_loadable lets it through first.
    switch (type) {
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1581:
    case DRIVE_TYPE_2031: return true;
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: return unit == 0;
    default: return false;
    }
}

/* Unit 9 takes type 0, 8050 and 8250 as "no drive". */
bool unit_type_loadable(int unit, uint32_t type)
{
    if (type == DRIVE_TYPE_NONE)
        return true;
    if (unit == 1 && (type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250))
        return true;
    // The number comes straight from the file, so one that matches no known type ends in the
    // default case and is refused.
    return unit_type_allowed(unit, static_cast<int>(type));
}


/* ------------------------------------------------------------------------ */
/* Disks and ROMs, read into a unit's record and taken over from it */

/* Any module of the name, for a unit. */
std::string unit_module_name(const char *format, int unit)
{
    // The number in a module name is the index 0 or 1, not the device number 8 or 9. The longest
    // names used here have nine characters, so the buffer holds them with room to spare.
    char name[16];
    snprintf(name, sizeof name, format, unit);
    return name;
}

bool module_present(snapshot *s, const std::string &name)
{
    // The module is found and ended again at once, without reading from it, so that the caller can
    // look it up a second time for the real read. The version is not wanted here.
    snapshot_module *m = snapshot_module_find(s, name.c_str(), nullptr, nullptr);
    if (!m)
        return false;
    snapshot_module_end(m);
    return true;
}

/* A unit's disk or ROM module being written. */
snapshot_module *begin_unit_module(snapshot *s, const char *format, int unit)
{
    return snapshot_module_begin(s, unit_module_name(format, unit).c_str(), DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
}

/* A unit's disk or ROM module to read, with a warning where its version is
 * newer than ours; nullptr where the file has none. */
snapshot_module *find_unit_module(snapshot *s, const std::string &name, int unit)
{
    // Both are set only when a module is found, which is why the version check stands under the
    // test of m.
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, name.c_str(), &major, &minor);
    if (m)
        version_warning(unit, major, minor, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    return m;
}

/* Ends a module being read: -1, with the module named as damaged, where it
 * was short (read is false) or cannot be ended. */
int end_read_module(snapshot_module *m, bool read, int unit, const std::string &name)
{
    // The end comes first in the condition, so that the module is ended even when the read had
    // already failed.
    if (snapshot_module_end(m) < 0 || !read) {
        log_err(snapshot_log(unit), "Snapshot module %s is truncated or damaged.", name.c_str());
        return -1;
    }
    return 0;
}

/* Gives up a module being read whose contents are refused: -1. */
int refuse_module(snapshot_module *m)
{
    // The caller has already logged why the contents are refused, so the result of ending the
    // module adds nothing.
    snapshot_module_end(m);
    return -1;
}

/* The bytes of a module from the position read up to its end. */
long module_left(const snapshot_module *m)
{
    // The module's end is its offset plus its size, and the difference from the file position is
    // what remains. A failed ftell or a position past the end counts as nothing left.
    long position = ftell(m->file);
    return position < 0 ? 0 : std::max(0L, m->offset + static_cast<long>(m->size) - position);
}

long import_size(int image_type)
{
    // Zero doubles as the answer "this kind cannot be brought back": get_image refuses such a
    // module, and drive_snapshot_save_image does not pick such an image from the virtual drive.
    // Otherwise it is the full size to which apply_image makes its file.
    switch (image_type) {
    case DISK_IMAGE_TYPE_D81: return D81_FILE_SIZE;
    case DISK_IMAGE_TYPE_D80: return D80_FILE_SIZE;
    case DISK_IMAGE_TYPE_D82: return D82_FILE_SIZE;
    default: return 0;
    }
}

int get_image(snapshot *s, int unit, drive_snapshot_unit *u)
{
    // The record is emptied first, so a file without this module returns 0 with no image and not
    // with one from an earlier use.
    u->image_present = false;
    u->image_sectors.clear();
    const std::string name = unit_module_name("IMAGE%i", unit);
    snapshot_module *m = find_unit_module(s, name, unit);
    if (!m)
        return 0;
    uint16_t type;
    if (snapshot_module_get_word(m, &type) < 0)
        return end_read_module(m, false, unit, name);
    const long size = import_size(type);
    if (!size) {
        log_err(snapshot_log(unit), "Snapshot of disk image unknown (type %d)", type);
        return refuse_module(m);
    }
    /* Whole sectors, no more than the image holds. */
    const long sectors = std::min(module_left(m) / 256, size / 256);
    // With 1000 bytes left, three sectors (768 bytes) are read and the last 232 are ignored. The
    // limit by image size keeps a wrong module size from asking for more memory than a real disk
    // needs.
    u->image_sectors.resize(static_cast<size_t>(sectors) * 256);
    int result = snapshot_module_get_bytes(m, u->image_sectors.data(), static_cast<int>(u->image_sectors.size()));
    if (end_read_module(m, result == 0, unit, name) < 0) {
        // Assigning an empty vector gives the memory back, which clear() need not do.
        u->image_sectors = std::vector<uint8_t>();
        return -1;
    }
    u->image_present = true;
    u->image_type = type;
    return 0;
}

/* The image of the record as a temporary file of its own (mkstemp makes
 * it), attached to the unit and deleted when it is closed. */
int apply_image(int unit, drive_snapshot_unit *u)
{
    if (!u->image_present)
        return 0;
    // The type was accepted by get_image, so the size is not zero and size - 1 below is a valid
    // position.
    const long size = import_size(u->image_type);
    char *file_name = msdos_temp_file_name();
    if (!file_name) {
        log_err(snapshot_log(unit), "Could not create temporary filename");
        return -1;
    }
    FILE *f = fopen(file_name, "wb");
    if (!f) {
        log_err(snapshot_log(unit), "Could not create temporary file");
        log_err(snapshot_log(unit), "filename=%s", file_name);
        remove(file_name);
        free(file_name);
        return -1;
    }
    // Writing one zero at the last position gives the file the full length of its type without
    // writing the rest. It must have that length before it is attached.
    bool sized = fseek(f, size - 1, SEEK_SET) == 0 && fputc(0, f) != EOF;
    // fclose stands first so that the file is closed on either outcome, and because a buffered
    // write may fail only at this point.
    if (fclose(f) != 0 || !sized) {
        log_err(snapshot_log(unit), "Could not create large temporary file");
        remove(file_name);
        free(file_name);
        return -1;
    }
    if (attach_disk(unit + 8, file_name) < 0) {
        log_err(snapshot_log(unit), "Invalid Disk Image");
        remove(file_name);
        free(file_name);
        return -1;
    }
    char text[64];
    snprintf(text, sizeof text, "Disk image unit #%d imported from snapshot", unit + 8);
    // Registered once the attach has succeeded. Until then nothing else would delete the file, so
    // each failure above removes it and frees the name by hand.
    zfile_set_close_action(file_name, 1, text);

    /* Track by track from sector 0 up: a track ends at the first sector
     * that cannot be written, which goes to the next track. */
    vdrive *vd = attach_get_vdrive(static_cast<unsigned int>(unit + 8));
    disk_image *image = vd ? vd->image : nullptr;
    const std::vector<uint8_t> &sectors = u->image_sectors;
    // An offset in bytes, advanced only by a sector that was written. If a track has 40 sectors,
    // sector 40 is refused with next at 10240, and the same data is then offered as sector 0 of
    // the next track.
    size_t next = 0;
    for (unsigned int t = 1; image && next < sectors.size(); t++) {
        unsigned int s_index = 0;
        for (; next < sectors.size(); s_index++) {
            if (disk_image_put_sector(image, &sectors[next], t, s_index) != 0)
                break;
            next += 256;
        }
        // A track that refuses even its sector 0 lies past the end of the disk; without this test,
        // leftover data would keep the loop running for ever.
        if (s_index == 0)
            break;
    }
    // The attach saw a file still without its sectors, so the block map is read again now that
    // they are in place.
    vdrive_bam_reload(static_cast<unsigned int>(unit + 8));
    free(file_name);
    u->image_sectors = std::vector<uint8_t>();
    u->image_present = false;
    return 0;
}

int get_gcr_image(snapshot *s, int unit, drive_snapshot_unit *u)
{
    u->gcr.reset();
    const std::string name = unit_module_name("GCRIMAGE%i", unit);
    snapshot_module *m = find_unit_module(s, name, unit);
    if (!m)
        return 0;
    // apply_gcr_image exchanges the surface of the file for one the unit already has, so a unit
    // without a surface cannot take the module.
    if (!drive[unit].gcr) {
        log_err(snapshot_log(unit), "Snapshot module %s needs a true drive.", name.c_str());
        return refuse_module(m);
    }
    // The surface belongs to this pointer until it is complete, so a return on a damaged module
    // frees it and leaves the record without one.
    std::unique_ptr<gcr_image, drive_snapshot_gcr_free> fresh(gcr_image_new());
    bool ok = snapshot_module_get_bytes(m, fresh->data, sizeof fresh->data) == 0
              && snapshot_module_get_bytes(m, fresh->zone_map, sizeof fresh->zone_map) == 0;
    // A length of zero or one above the slot size is refused: the second would let the head run
    // out of its own slot. The first bad length stops the loop, and the module is then reported as
    // damaged.
    for (int i = 0; i < GCR_NUM_SLOTS && ok; i++) {
        ok = snapshot_module_get_dword(m, &fresh->track_lengths[i]) == 0 && fresh->track_lengths[i] >= 1
             && fresh->track_lengths[i] <= GCR_MAX_TRACK_SIZE;
    }
    if (end_read_module(m, ok, unit, name) < 0)
        return -1;
    // Zone values are cut down to 0-3, not refused, in the way drive_select_zone also masks its
    // argument.
    for (uint8_t &zone : fresh->zone_map)
        zone &= 3;
    u->gcr = std::move(fresh);
    return 0;
}

/* The surface of the record becomes the unit's; the unit's old one goes
 * with the record. */
void apply_gcr_image(int unit, drive_snapshot_unit *u)
{
    if (!u->gcr)
        return;
    drive_state *d = &drive[unit];
    // The new surface is taken out of the record before the old one is put in. Each has one owner
    // at any moment, and the old one is freed when the record is reset or destroyed.
    gcr_image *old = d->gcr;
    d->gcr = u->gcr.release();
    u->gcr.reset(old);
    // The disk image must keep no pointer to a surface that the record is about to free. The unit
    // then drops the image too, as its disk is now the surface alone, and gcr_valid makes a later
    // save write it as GCRIMAGE.
    if (d->image)
        d->image->gcr = nullptr;
    d->image = nullptr;
    d->gcr_valid = 1;
    fit_head(unit);
}

int get_rom(snapshot *s, int unit, int type, drive_snapshot_unit *u)
{
    u->rom.clear();
    const std::string name = unit_module_name("DRIVEROM%i", unit);
    snapshot_module *m = find_unit_module(s, name, unit);
    if (!m)
        return 0;
    uint32_t address, size;
    // The expected length follows from the drive type and not from the module. A ROM module for a
    // unit without a drive is therefore refused, and so is one for any other type without an
    // extent.
    if (!rom_extent(type, &address, &size)) {
        log_err(snapshot_log(unit), "Snapshot module %s does not fit drive type %d.", name.c_str(), type);
        return refuse_module(m);
    }
    u->rom.resize(size);
    int result = snapshot_module_get_bytes(m, u->rom.data(), static_cast<int>(size));
    if (end_read_module(m, result == 0, unit, name) < 0) {
        u->rom.clear();
        return -1;
    }
    return 0;
}

void apply_rom(int unit, drive_snapshot_unit *u)
{
    uint32_t address, size;
    // The extent is worked out again from the live type, and a ROM of another length is left out,
    // so the copy cannot run past the 32 KB image.
    if (u->rom.empty() || !rom_extent(drive[unit].type, &address, &size) || size != u->rom.size())
        return;
    // A 2040 ROM goes to 0xe000 - 0x8000 = 0x6000, the last 8 KB of the image.
    memcpy(drive[unit].rom + (address - 0x8000), u->rom.data(), size);
    u->rom.clear();
    if (drive[unit].type == DRIVE_TYPE_1541)
        driverom_check_1541_sum();
}

/* A running unit's DOS: the file's, or the one loaded for its type. */
bool rom_at_hand(int unit, int type, snapshot *s)
{
    // Set-up must be tested first: before it, driverom_check_loaded answers 0 for known types
    // whether or not their ROMs were loaded.
    return drive_is_initialised()
           && (driverom_check_loaded(type) == 0 || module_present(s, unit_module_name("DRIVEROM%i", unit)));
}

} // namespace

// Lets the record's smart pointer release a surface through gcr_image_free, the counterpart of
// gcr_image_new.
void drive_snapshot_gcr_free::operator()(gcr_image *image) const { gcr_image_free(image); }

/* ------------------------------------------------------------------------ */
/* Disks and ROMs */

int drive_snapshot_save_image(snapshot *s, int unit)
{
    /* The 1581 and the IEEE-488 drives read their disk through their
     * controller, not through the GCR surface, so the drive record holds
     * none: theirs is the image attached to the unit, when it is of a kind
     * a snapshot can bring back. */
    disk_image *image = drive[unit].image;
    // An image held by the drive record itself is saved without a test of its type; the test
    // applies to one borrowed from the virtual drive. When neither exists, there is nothing to
    // save and that counts as success.
    if (!image) {
        const vdrive *vd = attach_get_vdrive(static_cast<unsigned int>(unit + 8));
        if (vd && vd->image && import_size(vd->image->type) != 0)
            image = vd->image;
    }
    if (!image)
        return 0;
    snapshot_module *m = begin_unit_module(s, "IMAGE%i", unit);
    if (!m)
        return -1;
    int fail = snapshot_module_put_word(m, static_cast<uint16_t>(image->type));
    uint8_t sector[256];
    // No table of sectors per track is needed: the first sector that cannot be read ends the
    // track, and a track without a sector 0 ends the disk. apply_image puts the sectors back by
    // the same walk, so the stream needs no track marks.
    for (unsigned int t = 1; fail == 0; t++) {
        unsigned int s_index = 0;
        for (; fail == 0; s_index++) {
            if (disk_image_get_sector(image, sector, t, s_index) != 0)
                break;
            fail = snapshot_module_put_bytes(m, sector, 256);
        }
        if (s_index == 0)
            break;
    }
    return end_written_module(m, fail < 0);
}


int drive_snapshot_load_image(snapshot *s, int unit)
{
    // Runs both passes for a single disk. When reading fails, the unit still has the disk it had
    // before.
    drive_snapshot_unit u;
    if (get_image(s, unit, &u) < 0)
        return -1;
    return apply_image(unit, &u);
}

int drive_snapshot_save_gcr_image(snapshot *s, int unit)
{
    const gcr_image *gcr = drive[unit].gcr;
    if (!gcr)
        return -1;
    snapshot_module *m = begin_unit_module(s, "GCRIMAGE%i", unit);
    if (!m)
        return -1;
    // data, zone_map and then the track lengths, in the order in which get_gcr_image reads them.
    // The sizes are those of the whole arrays, unused slots included.
    int fail = snapshot_module_put_bytes(m, gcr->data, sizeof gcr->data) < 0
               || snapshot_module_put_bytes(m, gcr->zone_map, sizeof gcr->zone_map) < 0;
    for (int i = 0; i < GCR_NUM_SLOTS && !fail; i++)
        fail = snapshot_module_put_dword(m, gcr->track_lengths[i]) < 0;
    return end_written_module(m, fail);
}

int drive_snapshot_load_gcr_image(snapshot *s, int unit)
{
    // After the exchange this local record holds the unit's former surface and frees it on return.
    drive_snapshot_unit u;
    if (get_gcr_image(s, unit, &u) < 0)
        return -1;
    apply_gcr_image(unit, &u);
    return 0;
}

int drive_snapshot_save_rom(snapshot *s, int unit)
{
    uint32_t address, size;
    if (!rom_extent(drive[unit].type, &address, &size))
        return -1;
    snapshot_module *m = begin_unit_module(s, "DRIVEROM%i", unit);
    if (!m)
        return -1;
    // Taken from the unit's own image and not from the loaded ROM file, so idle traps patched into
    // it go into the module as well.
    const bool failed = snapshot_module_put_bytes(m, drive[unit].rom + (address - 0x8000), static_cast<int>(size)) < 0;
    return end_written_module(m, failed);
}

int drive_snapshot_load_rom(snapshot *s, int unit)
{
    drive_snapshot_unit u;
    // Here the live type decides the length, so the unit must already have the type for which the
    // ROM was saved.
    if (get_rom(s, unit, drive[unit].type, &u) < 0)
        return -1;
    apply_rom(unit, &u);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* The whole drive part */

int drive_snapshot_save(snapshot *s, int save_disks, int save_roms)
{
    // With true emulation on, units 8 and 9 are covered by the drive modules, so the virtual
    // drives start at 10.
    if (vdrive_snapshot_save(s, drive_true_emulation ? 10 : 8) < 0)
        return -1;
    // The missing DRIVE module is itself the record that true emulation was off;
    // drive_snapshot_get reads it that way.
    if (!drive_true_emulation)
        return 0;
    // Bytes the head has written to its track are flushed before anything is saved, so that the
    // disk modules include them.
    for (int i = 0; i < 2; i++)
        drive_flush_gcr_track(i);
    if (write_drive_module(s) < 0)
        return -1;
    for (int i = 0; i < 2; i++) {
        // A unit that is off gets no CPU module, and the load takes that absence to mean "not
        // running".
        if (!drive[i].enable)
            continue;
        if (drivecpu_snapshot_save(&drive_units[i], s) < 0 || save_chips(s, i) < 0)
            return -1;
    }
    if (save_disks) {
        for (int i = 0; i < 2; i++) {
            // Disks are saved for both units, enabled or not. A valid GCR surface goes out as it
            // is; otherwise the sector image is used, if there is one.
            int result = drive[i].gcr_valid ? drive_snapshot_save_gcr_image(s, i) : drive_snapshot_save_image(s, i);
            if (result < 0)
                return -1;
        }
    }
    if (save_roms) {
        for (int i = 0; i < 2; i++) {
            if (drive[i].enable && drive_snapshot_save_rom(s, i) < 0)
                return -1;
        }
    }
    return 0;
}

int drive_snapshot_get(snapshot *s, drive_snapshot_state *state)
{
    state->present = false;
    // Clears what an earlier use of the record may have left, surfaces and ROMs included, so that
    // missing modules read as missing.
    for (drive_snapshot_unit &u : state->units) {
        u.type = DRIVE_TYPE_NONE;
        u.running = false;
        u.image_present = false;
        u.image_sectors = std::vector<uint8_t>();
        u.gcr.reset();
        u.rom.clear();
    }
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, "DRIVE", &major, &minor);
    if (!m)
        return 0;
    version_warning(0, major, minor, DRIVE_SNAPSHOT_MAJOR, DRIVE_SNAPSHOT_MINOR);
    uint32_t standard;
    // A field out of range fails here just like a short module, and end_read_module reports both
    // as damage.
    const bool read = snapshot_module_get_dword(m, &standard) == 0
                      && read_unit_fields(m, &state->units[0].fields) == 0
                      && read_unit_fields(m, &state->units[1].fields) == 0;
    if (end_read_module(m, read, 0, "DRIVE") < 0)
        return -1;
    for (int i = 0; i < 2; i++) {
        const uint32_t type = state->units[i].fields.type;
        if (!unit_type_loadable(i, type)) {
            log_err(snapshot_log(i), "Drive type %lu of snapshot module DRIVE not supported on unit %d.",
                    static_cast<unsigned long>(type), i + 8);
            return -1;
        }
    }

    /* A unit whose CPU was not running when the snapshot was taken (no DOS
     * ROM, say) has no CPU module: it stays off, keeping its type.  Unit 9
     * takes 8050 and 8250 as no drive. */
    for (int i = 0; i < 2; i++) {
        drive_snapshot_unit &u = state->units[i];
        const int type = static_cast<int>(u.fields.type);
        const bool disables = type == DRIVE_TYPE_NONE || (i == 1 && (type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250));
        // The effective type is kept apart from fields.type: an 8050 on unit 9 stays in the fields
        // but counts as no drive here. get_rom and the second pass go by this value.
        u.type = disables ? DRIVE_TYPE_NONE : type;
        if (disables || !module_present(s, unit_module_name("DRIVECPU%d", i)))
            continue;
        u.running = true;
        // Checked before the CPU and chips are read, as a running CPU without a DOS would have
        // nothing to execute.
        if (!rom_at_hand(i, type, s)) {
            log_err(snapshot_log(i), "No ROM image for drive type %d of the snapshot.", type);
            return -1;
        }
        if (drivecpu_snapshot_get(&drive_units[i], s, type, &u.cpu) < 0 || get_chips(s, i, type, &u) < 0)
            return -1;
    }
    for (int i = 0; i < 2; i++) {
        if (get_image(s, i, &state->units[i]) < 0 || get_gcr_image(s, i, &state->units[i]) < 0)
            return -1;
    }
    for (int i = 0; i < 2; i++) {
        drive_snapshot_unit &u = state->units[i];
        if (get_rom(s, i, u.type, &u) < 0)
            return -1;
    }
    /* True emulation is on after the load: the virtual drives' modules
     * start at unit 10. */
    if (vdrive_snapshot_load(s, 10) < 0)
        return -1;
    // Set last, so that a record from a failed read still says it holds no drives.
    state->present = true;
    state->video_standard = standard;
    return 0;
}

int drive_snapshot_apply(drive_snapshot_state *state)
{
    // Without drives in the file, turning true emulation off is the whole job and the unit records
    // are not looked at.
    if (!state->present) {
        registry_set("DriveTrueEmulation", registry_int(0));
        return 0;
    }
    // Switched on before the fields are copied, so that nothing done by this setting can overwrite
    // the restored values.
    registry_set("DriveTrueEmulation", registry_int(1));

    for (int i = 0; i < 2; i++) {
        apply_unit_fields(i, state->units[i].fields);
        drive_state *d = &drive[i];
        if (d->type == DRIVE_TYPE_NONE)
            continue;
        if (d->type != DRIVE_TYPE_1571) {
            if (d->type == DRIVE_TYPE_1581) {
                // The 1581 gets the tables for 2 MHz, the others handled here those for 1 MHz. In
                // zone 0, 100 cycles are 25 bits at 1 MHz, but at 2 MHz 12 bits and a fraction of
                // 32768, one half.
                drive_build_rotation_tables(1, i);
            } else {
                d->side = 0;
                drive_build_rotation_tables(0, i);
            }
            registry_set("VideoStandard", registry_int(static_cast<int>(state->video_standard)));
        }
        // The track pointer and length are not in the file, so they are derived here from the half
        // track just restored, on the surface the unit has at this moment.
        fit_head(i);
    }

    for (int i = 0; i < 2; i++) {
        const drive_snapshot_unit &u = state->units[i];
        drive_state *d = &drive[i];
        if (u.type == DRIVE_TYPE_NONE)
            d->type = DRIVE_TYPE_NONE;
        // The unit is switched off but keeps its type, unless the type was set to none just above.
        if (!u.running) {
            drive_disable(i);
            continue;
        }
        d->enable = 1;
        // The ROM copy comes before the patching, or it would overwrite the traps. The idle method
        // is also set in between, through its resource, so that the setting agrees with the
        // restored value.
        driverom_copy_for_type(i);
        drive_map_build(&drive_units[i], d->type);
        registry_set(i == 0 ? "Drive8IdleMethod" : "Drive9IdleMethod", registry_int(d->idle_method));
        driverom_patch_traps(i);
        drive_set_led_colour(d->type, i);
    }
    // Both sides of the parallel cable go to 0xff, so that no value from before the load stays on
    // it when the chips are restored.
    parallel_cable_drive0_write(0xff, 0);
    parallel_cable_drive1_write(0xff, 0);

    for (int i = 0; i < 2; i++) {
        if (!state->units[i].running)
            continue;
        // The CPU and its chips follow once the memory map for the type is built, and a unit that
        // is not running has no such records to apply.
        drivecpu_snapshot_apply(&drive_units[i], &state->units[i].cpu);
        apply_chips(i, state->units[i]);
    }
    for (int i = 0; i < 2; i++) {
        // This is the one step of the second pass that reports failure, and the fields, CPUs and
        // chips have been replaced by then. It comes before the surface, so that a GCR image from
        // the file has the last word over what the attach set up.
        if (apply_image(i, &state->units[i]) < 0)
            return -1;
        apply_gcr_image(i, &state->units[i]);
    }
    // Follows driverom_copy_for_type, so that a ROM from the file replaces the one loaded for the
    // type.
    for (int i = 0; i < 2; i++)
        apply_rom(i, &state->units[i]);
    for (int i = 0; i < 2; i++) {
        // Units are enabled only now that their memory, chips, disk and ROM are in place. The bus
        // is brought up to date after that, when it is settled which drives take part.
        if (state->units[i].running)
            drive_enable(i);
    }
    iec_choose_write_handler();
    iec_update_bus();
    drive_report_status();
    return 0;
}

int drive_snapshot_load(snapshot *s)
{
    // The record holds everything read for both units. It is freed on return, whether the load
    // succeeded or not, together with any surface the drives gave up.
    std::unique_ptr<drive_snapshot_state> state(new drive_snapshot_state);
    if (drive_snapshot_get(s, state.get()) < 0)
        return -1;
    return drive_snapshot_apply(state.get());
}
