/* The true drives in a machine snapshot: the core's module "DRIVE", the
 * CPU and chip modules of each enabled unit, optionally the disks
 * ("GCRIMAGE%i" for a GCR surface, "IMAGE%i" for a sector image) and the
 * DOS ROMs ("DRIVEROM%i").  Every value read that indexes memory or a table
 * is checked before it is used. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

constexpr uint8_t DRIVE_SNAPSHOT_MAJOR = 1;
constexpr uint8_t DRIVE_SNAPSHOT_MINOR = 0;
constexpr uint8_t DISK_SNAPSHOT_MAJOR = 1;
constexpr uint8_t DISK_SNAPSHOT_MINOR = 0;

log_channel snapshot_log(int unit) { return drive[unit].log == LOG_NONE ? LOG_PLAIN : drive[unit].log; }

void version_warning(int unit, uint8_t major, uint8_t minor, uint8_t own_major, uint8_t own_minor)
{
    if (major > own_major || (major == own_major && minor > own_minor))
        log_err(snapshot_log(unit), "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, own_major,
                own_minor);
}

/* The ROM of a type as it lies at the top of the drive's address space. */
bool rom_extent(int type, uint32_t *address, uint32_t *size)
{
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

int save_chips(snapshot *s, int unit)
{
    drive_unit *u = &drive_units[unit];
    switch (drive[unit].type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_2031:
        return (via1d_snapshot_write_module(u, s) < 0 || via2d_snapshot_write_module(u, s) < 0) ? -1 : 0;
    case DRIVE_TYPE_1571:
        return (via1d_snapshot_write_module(u, s) < 0 || via2d_snapshot_write_module(u, s) < 0
                || cia1571_snapshot_write_module(u, s) < 0)
                   ? -1
                   : 0;
    case DRIVE_TYPE_1581: return cia1581_snapshot_write_module(u, s);
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250:
        return (riot1_snapshot_write_module(u, s) < 0 || riot2_snapshot_write_module(u, s) < 0
                || fdc_snapshot_write_module(s, unit) < 0)
                   ? -1
                   : 0;
    default: return 0;
    }
}

int load_chips(snapshot *s, int unit)
{
    drive_unit *u = &drive_units[unit];
    switch (drive[unit].type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_2031:
        return (via1d_snapshot_read_module(u, s) < 0 || via2d_snapshot_read_module(u, s) < 0) ? -1 : 0;
    case DRIVE_TYPE_1571:
        return (via1d_snapshot_read_module(u, s) < 0 || via2d_snapshot_read_module(u, s) < 0
                || cia1571_snapshot_read_module(u, s) < 0)
                   ? -1
                   : 0;
    case DRIVE_TYPE_1581: return cia1581_snapshot_read_module(u, s);
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250:
        return (riot1_snapshot_read_module(u, s) < 0 || riot2_snapshot_read_module(u, s) < 0
                || fdc_snapshot_read_module(s, unit) < 0)
                   ? -1
                   : 0;
    default: return 0;
    }
}

int write_drive_module(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, "DRIVE", DRIVE_SNAPSHOT_MAJOR, DRIVE_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int fail = snapshot_module_put_dword(m, static_cast<uint32_t>(drive_video_standard));
    for (int i = 0; i < 2 && fail == 0; i++) {
        const drive_state *d = &drive[i];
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
    if (fail < 0) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m);
}

/* The 21 fields of one unit, checked before they are applied. */
struct unit_fields {
    uint32_t bit_fraction, attach_clk, bit_count, detach_clk, head_offset, rotation_clk, zone, type;
    uint8_t byte_ready, clock_multiplier, disk_id[2], extend_policy, mode_change_pending, read_byte, write_byte,
        idle_method, read_mode, parallel_cable, read_only;
    uint16_t half_track;
};

int read_unit_fields(snapshot_module *m, unit_fields *f)
{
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
    const bool valid = f->half_track >= 2 && f->half_track <= 2 * GCR_NUM_SLOTS
                       && f->zone % DRIVE_ROTATION_STEPS == 0 && f->zone / DRIVE_ROTATION_STEPS < 4
                       && f->head_offset < GCR_MAX_TRACK_SIZE && (f->clock_multiplier == 1 || f->clock_multiplier == 2)
                       && f->idle_method <= 2 && f->extend_policy <= 2 && f->bit_fraction <= 0xffff;
    /* A unit without a drive keeps whatever state it was never set up
     * with; its fields are not taken over. */
    return valid || f->type == DRIVE_TYPE_NONE ? 0 : -1;
}

void apply_unit_fields(int unit, const unit_fields &f)
{
    drive_state *d = &drive[unit];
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
    d->bits_seen = d->bit_count;
    drive_select_zone(d, static_cast<int>(f.zone / DRIVE_ROTATION_STEPS));
}

/* The head's track pointer and size follow the (possibly new) surface. */
void fit_head(int unit)
{
    drive_state *d = &drive[unit];
    if (!d->gcr)
        return;
    const int slot = d->current_half_track / 2 - 1;
    d->track_data = d->gcr->data + slot * GCR_MAX_TRACK_SIZE;
    d->track_size = d->gcr->track_lengths[slot];
    d->head_offset = d->track_size ? d->head_offset % d->track_size : 0;
}

bool unit_type_allowed(int unit, int type)
{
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
    return unit_type_allowed(unit, static_cast<int>(type));
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Disks and ROMs */

int drive_snapshot_save_image(snapshot *s, int unit)
{
    disk_image *image = drive[unit].image;
    if (!image)
        return 0;
    char name[12];
    snprintf(name, sizeof name, "IMAGE%i", unit);
    snapshot_module *m = snapshot_module_begin(s, name, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int fail = snapshot_module_put_word(m, static_cast<uint16_t>(image->type));
    uint8_t sector[256];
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
    if (fail < 0) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m);
}

int drive_snapshot_load_image(snapshot *s, int unit)
{
    char name[12];
    snprintf(name, sizeof name, "IMAGE%i", unit);
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
    if (!m)
        return 0;
    version_warning(unit, major, minor, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    uint16_t type;
    if (snapshot_module_get_word(m, &type) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    long size;
    switch (type) {
    case DISK_IMAGE_TYPE_D81: size = D81_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_D80: size = D80_FILE_SIZE; break;
    case DISK_IMAGE_TYPE_D82: size = D82_FILE_SIZE; break;
    default:
        log_err(snapshot_log(unit), "Snapshot of disk image unknown (type %d)", type);
        snapshot_module_end(m);
        return -1;
    }
    /* A fresh file of our own: mkstemp creates it. */
    char *file_name = msdos_temp_file_name();
    if (!file_name) {
        log_err(snapshot_log(unit), "Could not create temporary filename");
        snapshot_module_end(m);
        return -1;
    }
    FILE *f = fopen(file_name, "wb");
    if (!f) {
        log_err(snapshot_log(unit), "Could not create temporary file");
        log_err(snapshot_log(unit), "filename=%s", file_name);
        remove(file_name);
        free(file_name);
        snapshot_module_end(m);
        return -1;
    }
    bool sized = fseek(f, size - 1, SEEK_SET) == 0 && fputc(0, f) != EOF;
    if (fclose(f) != 0 || !sized) {
        log_err(snapshot_log(unit), "Could not create large temporary file");
        remove(file_name);
        free(file_name);
        snapshot_module_end(m);
        return -1;
    }
    if (attach_disk(unit + 8, file_name) < 0) {
        log_err(snapshot_log(unit), "Invalid Disk Image");
        remove(file_name);
        free(file_name);
        snapshot_module_end(m);
        return -1;
    }
    char text[64];
    snprintf(text, sizeof text, "Disk image unit #%d imported from snapshot", unit + 8);
    zfile_set_close_action(file_name, 1, text);

    vdrive *vd = attach_get_vdrive(static_cast<unsigned int>(unit + 8));
    disk_image *image = vd ? vd->image : nullptr;
    uint8_t sector[256];
    for (unsigned int t = 1; image; t++) {
        unsigned int s_index = 0;
        for (;; s_index++) {
            if (snapshot_module_get_bytes(m, sector, 256) < 0)
                break;
            if (disk_image_put_sector(image, sector, t, s_index) != 0)
                break;
        }
        if (s_index == 0)
            break;
    }
    vdrive_bam_reload(static_cast<unsigned int>(unit + 8));
    free(file_name);
    return snapshot_module_end(m);
}

int drive_snapshot_save_gcr_image(snapshot *s, int unit)
{
    const gcr_image *gcr = drive[unit].gcr;
    if (!gcr)
        return -1;
    char name[12];
    snprintf(name, sizeof name, "GCRIMAGE%i", unit);
    snapshot_module *m = snapshot_module_begin(s, name, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int fail = snapshot_module_put_bytes(m, gcr->data, sizeof gcr->data) < 0
               || snapshot_module_put_bytes(m, gcr->zone_map, sizeof gcr->zone_map) < 0;
    for (int i = 0; i < GCR_NUM_SLOTS && !fail; i++)
        fail = snapshot_module_put_dword(m, gcr->track_lengths[i]) < 0;
    if (fail) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m);
}

int drive_snapshot_load_gcr_image(snapshot *s, int unit)
{
    drive_state *d = &drive[unit];
    char name[12];
    snprintf(name, sizeof name, "GCRIMAGE%i", unit);
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
    if (!m)
        return 0;
    version_warning(unit, major, minor, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    if (!d->gcr) {
        snapshot_module_end(m);
        return -1;
    }
    /* Read aside and checked: a bad module leaves the surface alone. */
    gcr_image *fresh = gcr_image_new();
    bool ok = snapshot_module_get_bytes(m, fresh->data, sizeof fresh->data) == 0
              && snapshot_module_get_bytes(m, fresh->zone_map, sizeof fresh->zone_map) == 0;
    for (int i = 0; i < GCR_NUM_SLOTS && ok; i++) {
        ok = snapshot_module_get_dword(m, &fresh->track_lengths[i]) == 0 && fresh->track_lengths[i] >= 1
             && fresh->track_lengths[i] <= GCR_MAX_TRACK_SIZE;
    }
    if (!ok) {
        gcr_image_free(fresh);
        snapshot_module_end(m);
        return -1;
    }
    for (uint8_t &zone : fresh->zone_map)
        zone &= 3;
    memcpy(d->gcr, fresh, sizeof(gcr_image));
    gcr_image_free(fresh);
    if (d->image)
        d->image->gcr = nullptr;
    d->image = nullptr;
    d->gcr_valid = 1;
    fit_head(unit);
    return snapshot_module_end(m);
}

int drive_snapshot_save_rom(snapshot *s, int unit)
{
    uint32_t address, size;
    if (!rom_extent(drive[unit].type, &address, &size))
        return -1;
    char name[12];
    snprintf(name, sizeof name, "DRIVEROM%i", unit);
    snapshot_module *m = snapshot_module_begin(s, name, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    if (snapshot_module_put_bytes(m, drive[unit].rom + (address - 0x8000), static_cast<int>(size)) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m);
}

int drive_snapshot_load_rom(snapshot *s, int unit)
{
    char name[12];
    snprintf(name, sizeof name, "DRIVEROM%i", unit);
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
    if (!m)
        return 0;
    version_warning(unit, major, minor, DISK_SNAPSHOT_MAJOR, DISK_SNAPSHOT_MINOR);
    uint32_t address, size;
    if (!rom_extent(drive[unit].type, &address, &size)
        || snapshot_module_get_bytes(m, drive[unit].rom + (address - 0x8000), static_cast<int>(size)) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    if (drive[unit].type == DRIVE_TYPE_1541)
        driverom_check_1541_sum();
    return snapshot_module_end(m);
}

/* ------------------------------------------------------------------------ */
/* The whole drive part */

int drive_snapshot_save(snapshot *s, int save_disks, int save_roms)
{
    if (vdrive_snapshot_save(s, drive_true_emulation ? 10 : 8) < 0)
        return -1;
    if (!drive_true_emulation)
        return 0;
    for (int i = 0; i < 2; i++)
        drive_flush_gcr_track(i);
    if (write_drive_module(s) < 0)
        return -1;
    for (int i = 0; i < 2; i++) {
        if (!drive[i].enable)
            continue;
        if (drivecpu_snapshot_save(&drive_units[i], s) < 0 || save_chips(s, i) < 0)
            return -1;
    }
    if (save_disks) {
        for (int i = 0; i < 2; i++) {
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

int drive_snapshot_load(snapshot *s)
{
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, "DRIVE", &major, &minor);
    if (!m) {
        registry_set("DriveTrueEmulation", registry_int(0));
        return 0;
    }
    version_warning(0, major, minor, DRIVE_SNAPSHOT_MAJOR, DRIVE_SNAPSHOT_MINOR);
    registry_set("DriveTrueEmulation", registry_int(1));

    uint32_t standard;
    unit_fields fields[2];
    if (snapshot_module_get_dword(m, &standard) < 0 || read_unit_fields(m, &fields[0]) < 0
        || read_unit_fields(m, &fields[1]) < 0 || !unit_type_loadable(0, fields[0].type)
        || !unit_type_loadable(1, fields[1].type)) {
        snapshot_module_end(m);
        return -1;
    }
    snapshot_module_end(m);

    for (int i = 0; i < 2; i++) {
        apply_unit_fields(i, fields[i]);
        drive_state *d = &drive[i];
        if (d->type == DRIVE_TYPE_NONE)
            continue;
        if (d->type != DRIVE_TYPE_1571) {
            if (d->type == DRIVE_TYPE_1581) {
                drive_build_rotation_tables(1, i);
            } else {
                d->side = 0;
                drive_build_rotation_tables(0, i);
            }
            registry_set("VideoStandard", registry_int(static_cast<int>(standard)));
        }
        fit_head(i);
    }

    /* A unit whose CPU was not running when the snapshot was taken (no DOS
     * ROM, say) has no CPU module: it stays off, keeping its type. */
    bool running[2] = {false, false};
    for (int i = 0; i < 2; i++) {
        drive_state *d = &drive[i];
        const bool disables = d->type == DRIVE_TYPE_NONE || (i == 1 && (d->type == DRIVE_TYPE_8050 || d->type == DRIVE_TYPE_8250));
        if (disables) {
            d->type = DRIVE_TYPE_NONE;
            drive_disable(i);
            continue;
        }
        char cpu_module[16];
        snprintf(cpu_module, sizeof cpu_module, "DRIVECPU%d", i);
        snapshot_module *cpu = snapshot_module_find(s, cpu_module, nullptr, nullptr);
        if (!cpu) {
            drive_disable(i);
            continue;
        }
        snapshot_module_end(cpu);
        running[i] = true;
        d->enable = 1;
        driverom_copy_for_type(i);
        drive_map_build(&drive_units[i], d->type);
        registry_set(i == 0 ? "Drive8IdleMethod" : "Drive9IdleMethod", registry_int(d->idle_method));
        driverom_patch_traps(i);
        drive_set_led_colour(d->type, i);
    }
    parallel_cable_drive0_write(0xff, 0);
    parallel_cable_drive1_write(0xff, 0);

    for (int i = 0; i < 2; i++) {
        if (!drive[i].enable)
            continue;
        if (drivecpu_snapshot_load(&drive_units[i], s) < 0 || load_chips(s, i) < 0)
            return -1;
    }
    for (int i = 0; i < 2; i++) {
        if (drive_snapshot_load_image(s, i) < 0 || drive_snapshot_load_gcr_image(s, i) < 0)
            return -1;
    }
    for (int i = 0; i < 2; i++) {
        if (drive_snapshot_load_rom(s, i) < 0)
            return -1;
    }
    for (int i = 0; i < 2; i++) {
        if (running[i])
            drive_enable(i);
    }
    iec_choose_write_handler();
    iec_update_bus();
    drive_report_status();
    return vdrive_snapshot_load(s, drive_true_emulation ? 10 : 8) < 0 ? -1 : 0;
}
