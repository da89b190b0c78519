/* The floppy controller of the IEEE-488 drives: see fdc.h. */
#include "drive/fdc.h"

#include <cstdio>
#include <cstring>

#include "core/alarm.h"
#include "core/log.h"
#include "core/overflow_guard.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "peripherals/diskimage.h"
#include "peripherals/vdrive/vdrive_bam.h"

namespace {

// The reader refuses any other major number, while the minor is only reported in its message.
constexpr uint8_t FDC_SNAPSHOT_MAJOR = 0;
constexpr uint8_t FDC_SNAPSHOT_MINOR = 0;

/* Shared-memory offsets. */
constexpr int FDC_HANDSHAKE = 0x00;
// One byte per buffer. The 15 headers of 8 bytes that start at $21 end at $98, right below the
// zone table, so another buffer would overlap it.
constexpr int FDC_JOBS = 0x03;
constexpr int FDC_HEADERS = 0x21;
constexpr int FDC_ZONE_SECTORS = 0x99;
constexpr int FDC_CLEARED = 0xa1;
constexpr int FDC_CHANGED = 0xa6;
constexpr int FDC_SIDES = 0xac;
// Eight bytes: four boundaries for tracks up to 77, then four for the tracks above.
constexpr int FDC_ZONE_TRACKS = 0xb0;
constexpr int FDC_BUFFER_COUNT = 15;

/* Job results the DOS expects. */
enum {
    // Every result has bit 7 clear, so a byte that holds one is not taken for a pending job on the
    // next pass.
    FDC_DONE = 0,
    FDC_OK = 1,
    FDC_FORMAT_FAILED = 5,
    FDC_VERIFY_FAILED = 7,
    FDC_WRITE_PROTECTED = 8,
    FDC_NO_DISK = 3,
    FDC_ID_MISMATCH = 11,
    FDC_FAILED = 15
};

// One controller per unit. State 0 means stopped, 1 to 3 are the start-up handshake and 4 serves
// jobs. While unit 8 is a dual drive, its record runs the jobs and the second record only lends
// its image, track, sector and change count.
struct fdc_record {
    int state;
    struct alarm job_alarm;
    char alarm_name[8];
    // An absolute time on the unit's drive clock, so it has to move whenever that clock is wound
    // back.
    uint32_t next_clk;
    uint8_t *buffer_ram;
    uint8_t *rom;
    // 0 when the unit is not one of this controller's drives.
    int type;
    int track, sector;
    // Passes that still have to report a disk change. Attaching and detaching add 2 each, and a
    // job pass takes 1 off.
    int disk_changes;
    disk_image *image;
    // The disk the unit was given, kept even when the present type cannot use it; image above is
    // the one jobs work on.
    disk_image *attached_image;
};

fdc_record fdc[2];
log_channel fdc_log = LOG_NONE;

bool big_type(int type) { return type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250; }

bool fdc_type(int type)
{
    return big_type(type) || type == DRIVE_TYPE_2040 || type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040;
}

/* The record whose type decides for a unit: unit 8's for both units while
 * it is a dual drive. */
fdc_record &type_record(int unit) { return (unit == 1 && drive_type_is_dual(fdc[0].type)) ? fdc[0] : fdc[unit]; }

// The null result doubles as the refusal: callers attach or detach only what gets a name here.
const char *image_kind(int image_type, int drive_type)
{
    if (big_type(drive_type)) {
        switch (image_type) {
        case DISK_IMAGE_TYPE_D80: return "D80";
        case DISK_IMAGE_TYPE_D82: return "D82";
        default: return nullptr;
        }
    }
    switch (image_type) {
    case DISK_IMAGE_TYPE_QDK: return "QDK";
    case DISK_IMAGE_TYPE_G64: return "G64";
    case DISK_IMAGE_TYPE_D64: return "D64";
    case DISK_IMAGE_TYPE_D67: return "D67";
    default: return nullptr;
    }
}

// With type 0 this succeeds without taking the image into use; fdc_reset tries again once the type
// is known.
int attach_to(int unit, disk_image *image)
{
    const fdc_record &rec = type_record(unit);
    if (rec.type == 0)
        return 0;
    const char *kind = image_kind(image->type, rec.type);
    if (!kind)
        return -1;
    log_info(fdc_log, "Unit %d (%d): %s disk image attached: %s.", unit + 8, rec.type, kind, image->name);
    fdc[unit].image = image;
    fdc[unit].disk_changes += 2;
    return 0;
}

// The check uses the type in force now, so a reset has to detach before it changes the type.
int detach_from(int unit, disk_image *image)
{
    const char *kind = image_kind(image->type, type_record(unit).type);
    if (!kind)
        return -1;
    log_info(fdc_log, "Unit %d: %s disk image detached: %s.", unit + 8, kind, image->name);
    fdc[unit].disk_changes += 2;
    fdc[unit].image = nullptr;
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Jobs */

uint8_t *data_buffer(const fdc_record &rec, int i) { return rec.buffer_ram + 256 * (i + 1); }

// The header holds the low byte first: ID 0x4241 matches the bytes 0x41, 0x42. A disk whose ID
// cannot be had matches nothing.
bool same_id(const uint8_t *header, unsigned int unit_number)
{
    uint16_t id = 0;
    if (vdrive_bam_copy_id(unit_number, &id) < 0)
        return false;
    return header[0] == (id & 0xff) && header[1] == (id >> 8);
}

// The unit only selects the log channel; the sector comes from the image passed in.
int read_sector(int unit, disk_image *image, uint8_t *buffer, int track, int sector)
{
    if (disk_image_get_sector(image, buffer, static_cast<unsigned int>(track), static_cast<unsigned int>(sector)) != 0) {
        log_err(drive[unit].log, "Cannot read T:%d S:%d from disk image.", track, sector);
        return -1;
    }
    return 0;
}

int write_sector(int unit, disk_image *image, const uint8_t *buffer, int track, int sector)
{
    if (disk_image_put_sector(image, buffer, static_cast<unsigned int>(track), static_cast<unsigned int>(sector)) != 0) {
        log_err(drive[unit].log, "Could not update T:%d S:%d on disk image.", track, sector);
        return -1;
    }
    return 0;
}

/* Sectors of track t in the format the DOS laid out in shared memory. */
int format_sectors(const fdc_record &rec, int t)
{
    const uint8_t *shared = rec.buffer_ram;
    if (big_type(rec.type)) {
        const int boundaries = t <= 77 ? FDC_ZONE_TRACKS : FDC_ZONE_TRACKS + 4;
        // Each boundary is the first track past its zone, searched from the last entry down. With
        // boundaries 78, 65, 54, 40, track 60 fails against 40 and 54, stops at 65 and takes
        // sector count 1.
        for (int j = 3; j >= 0; j--) {
            if (shared[boundaries + j] > t)
                return shared[FDC_ZONE_SECTORS + j];
        }
        // A track beyond all boundaries has no sectors, so the format loop passes over it.
        return 0;
    }
    // Tracks 17, 18, 25 and 31 give zones 3, 2, 1 and 0. The 2040 takes its counts from a fixed
    // table (21 for track 17, 20 for track 18), the others from shared memory.
    const int zone = t <= 17 ? 3 : t <= 24 ? 2 : t <= 30 ? 1 : 0;
    if (rec.type == DRIVE_TYPE_2040) {
        static const int sectors_2040[4] = {17, 18, 20, 21};
        return sectors_2040[zone];
    }
    return shared[FDC_ZONE_SECTORS + zone];
}

int format_disk(fdc_record &rec, int unit, disk_image *image, uint8_t *header)
{
    // The offset counts from the start of the ROM image; 512 bytes span data buffers 0 and 1, 768
    // bytes span 0 to 2.
    int code_size, code_offset;
    switch (rec.type) {
    case DRIVE_TYPE_2040: code_size = 512, code_offset = 0x2040; break;
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040: code_size = 512, code_offset = 0x1000; break;
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: code_size = 768, code_offset = 0; break;
    default: return FDC_FAILED;
    }
    /* Without the DOS's format code in the buffers nothing is formatted. */
    if (memcmp(data_buffer(rec, 0), rec.rom + code_offset, static_cast<size_t>(code_size)) != 0)
        return FDC_OK;
    if (image->read_only)
        return FDC_WRITE_PROTECTED;
    int tracks = 35;
    // The side count is the byte the handshake put there in state 3: 1 gives 77 tracks, 2 gives
    // 154.
    if (big_type(rec.type))
        tracks = rec.buffer_ram[FDC_SIDES] > 1 ? 154 : 77;
    // Sectors are blanked one by one straight on the image, so a failure part-way leaves the
    // earlier ones already zeroed.
    const uint8_t zero[256] = {};
    for (int t = 1; t <= tracks; t++) {
        const int sectors = format_sectors(rec, t);
        for (int s = 0; s < sectors; s++) {
            if (write_sector(unit, image, zero, t, s) < 0)
                return FDC_FORMAT_FAILED;
        }
    }
    // The new ID goes in only after every sector was written, low byte first as same_id compares
    // it.
    vdrive_bam_store_id(static_cast<unsigned int>(unit + 8), static_cast<uint16_t>(header[0] | (header[1] << 8)));
    return FDC_OK;
}

/* One job of buffer i on the record of unit 0 or 1 (the one running). */
int run_job(int owner, int command, int drive_number, int i)
{
    fdc_record &rec = fdc[owner];
    uint8_t *header = rec.buffer_ram + FDC_HEADERS + 8 * i;
    const bool dual = drive_type_is_dual(rec.type);
    if (drive_number == 1 && !dual)
        return FDC_NO_DISK;
    // On a dual drive the job's drive bit picks the disk, but header and data buffer still belong
    // to the owner's shared memory.
    const int unit = dual ? drive_number : owner;
    disk_image *image = fdc[unit].image;
    // Execute jobs go on without a disk, as they only look at the code in buffer 0.
    if (!image && command != 0xd0)
        return FDC_NO_DISK;
    const unsigned int unit_number = static_cast<unsigned int>(unit + 8);
    int track = header[2], sector = header[3];
    uint8_t *buffer = data_buffer(rec, i);
    int result;
    switch (command) {
    // The ID is compared before the sector is touched, so a header left from another disk neither
    // reads nor writes this one.
    case 0x80:
        if (!same_id(header, unit_number))
            result = FDC_ID_MISMATCH;
        else
            result = read_sector(unit, image, buffer, track, sector) < 0 ? FDC_FAILED : FDC_OK;
        break;
    case 0x90:
        if (!same_id(header, unit_number))
            result = FDC_ID_MISMATCH;
        else if (image->read_only)
            result = FDC_WRITE_PROTECTED;
        else
            result = write_sector(unit, image, buffer, track, sector) < 0 ? FDC_FAILED : FDC_OK;
        break;
    case 0xa0: {
        // Verify reads into a local array because the shared buffer holds the data to compare
        // against.
        uint8_t sector_data[256];
        if (!same_id(header, unit_number))
            result = FDC_ID_MISMATCH;
        else if (read_sector(unit, image, sector_data, track, sector) < 0)
            result = FDC_FAILED;
        else
            result = memcmp(sector_data, buffer, 256) != 0 ? FDC_VERIFY_FAILED : FDC_OK;
        break;
    }
    case 0xb0: {
        // The header gets the ID of the disk, which later jobs on this buffer are then checked
        // against; its track byte stays as it was.
        uint16_t id = 0;
        vdrive_bam_copy_id(unit_number, &id);
        header[0] = static_cast<uint8_t>(id & 0xff);
        header[1] = static_cast<uint8_t>(id >> 8);
        header[3] = 1;
        result = FDC_OK;
        break;
    }
    case 0xc0:
        // Only the local copy changes, which moves the displayed head to track 1.
        track = 1;
        if (rec.type == DRIVE_TYPE_2040)
            header[2] = 18;
        result = FDC_OK;
        break;
    case 0xd0:
        // Code in the buffer is never run, only recognised by comparing it. A match puts the state
        // machine back to an earlier state and returns at once, leaving the head position alone.
        if ((rec.type == DRIVE_TYPE_3040 || rec.type == DRIVE_TYPE_4040)
            && memcmp(data_buffer(rec, 0), rec.rom + 0x12f8, 256) == 0) {
            rec.state = 3;
            return FDC_DONE;
        }
        if (big_type(rec.type)) {
            static const uint8_t jump_through_reset[4] = {0x78, 0x6c, 0xfc, 0xff};
            if (memcmp(data_buffer(rec, 0), jump_through_reset, 4) == 0) {
                rec.state = 1;
                return FDC_DONE;
            }
        }
        result = FDC_FAILED;
        break;
    case 0xe0: result = format_disk(rec, unit, image, header); break;
    case 0xf0: result = same_id(header, unit_number) ? FDC_OK : FDC_ID_MISMATCH; break;
    // An unknown command clears its job byte, which stops it from being pending for ever.
    default: result = FDC_DONE; break;
    }
    /* The head shows on the status bar (within the range the drive core
     * keeps for it). */
    int half = track * 2;
    // Track 0 shows as half track 2, and track 77 as 140 instead of 154.
    drive[unit].current_half_track = half < 2 ? 2 : half > 2 * 70 ? 2 * 70 : half;
    fdc[unit].track = track;
    fdc[unit].sector = sector;
    return result;
}

/* ------------------------------------------------------------------------ */
/* The state machine */

void job_pass(int owner)
{
    fdc_record &rec = fdc[owner];
    uint8_t *shared = rec.buffer_ram;
    // One report per pass: an attach with its count of 2 sets the flag again on the following
    // pass.
    if (rec.disk_changes) {
        shared[FDC_CHANGED] = 1;
        rec.disk_changes--;
    }
    // Unit 8's controller also uses up the second disk's count and reports it in the next byte.
    if (owner == 0 && drive_type_is_dual(rec.type) && fdc[1].disk_changes) {
        shared[FDC_CHANGED + 1] = 1;
        fdc[1].disk_changes--;
    }
    // Buffers are served from 14 down to 0. A job byte 0x81 splits into command 0x80 and drive 1,
    // and its result overwrites it.
    for (int i = FDC_BUFFER_COUNT - 1; i >= 0; i--) {
        uint8_t &job = shared[FDC_JOBS + i];
        if (job & 0x80)
            job = static_cast<uint8_t>(run_job(owner, job & 0xfe, job & 1, i));
    }
    shared[FDC_CLEARED] = 0;
    shared[FDC_CLEARED + 1] = 0;
}

// Does one state's work and rearms the alarm. The base is the time the alarm was due, not the time
// it was served, so lateness does not add up.
void step(int unit, uint32_t base)
{
    fdc_record &rec = fdc[unit];
    uint8_t *shared = rec.buffer_ram;
    const bool big = big_type(rec.type);
    uint32_t delay = 2000;
    switch (rec.state) {
    case 1:
        drive[unit].current_half_track = big ? 76 : 36;
        shared[FDC_HANDSHAKE] = big ? 2 : 0x3f;
        // The 2040 skips the rest of the handshake and serves jobs from the next step on.
        rec.state = rec.type == DRIVE_TYPE_2040 ? 4 : 2;
        break;
    // Waits for the DOS's answer, looking again every 2000 cycles: the big drives clear the
    // handshake byte, the others post job 0xd0 in buffer 0.
    case 2:
        if (big) {
            if (shared[FDC_HANDSHAKE] == 0) {
                shared[FDC_HANDSHAKE] = 1;
                rec.state = 3;
            }
        } else if (shared[FDC_JOBS] == 0xd0) {
            shared[FDC_JOBS] = 0;
            rec.state = 3;
        }
        break;
    case 3:
        // Nothing moves on until the DOS has cleared the handshake byte.
        if (shared[FDC_HANDSHAKE] != 0)
            break;
        if (big) {
            shared[1] = 0x0e;
            shared[2] = 0x2d;
            shared[FDC_SIDES] = rec.type == DRIVE_TYPE_8050 ? 1 : 2;
            shared[0xea] = 1;
            shared[0xee] = 5;
            shared[FDC_HANDSHAKE] = 3;
        } else {
            shared[FDC_HANDSHAKE] = 0x0f;
        }
        rec.state = 4;
        delay = 10000;
        break;
    case 4:
        // An execute job may change the state during the pass; the new state then takes effect at
        // the next step.
        job_pass(unit);
        delay = 30000;
        break;
    // State 0 returns before the alarm is set, so the controller stays stopped.
    default: return;
    }
    rec.next_clk = base + delay;
    alarm_set(&rec.job_alarm, rec.next_clk);
}

void alarm_callback(int32_t offset, void *context)
{
    const int unit = static_cast<int>(reinterpret_cast<intptr_t>(context));
    // The offset is how late the alarm is served: at clock 10050 with offset 50 the step counts
    // from 10000.
    step(unit, *drive_units[unit].clk_ptr - static_cast<uint32_t>(offset));
}

void clk_overflow(uint32_t amount, void *context)
{
    fdc_record &rec = fdc[reinterpret_cast<intptr_t>(context)];
    // Follows the drive clock when it is wound back, stopping at 0 instead of wrapping around.
    if (rec.state)
        rec.next_clk = rec.next_clk > amount ? rec.next_clk - amount : 0;
}

} // namespace

int fdc_attach_image(disk_image *image, unsigned int unit_number)
{
    if (unit_number != 8 && unit_number != 9)
        return -1;
    const int unit = static_cast<int>(unit_number) - 8;
    // Remembered before the type is checked, so a disk refused now is tried again at the next
    // reset.
    fdc[unit].attached_image = image;
    return attach_to(unit, image);
}

int fdc_detach_image(disk_image *image, unsigned int unit_number)
{
    if (unit_number != 8 && unit_number != 9)
        return -1;
    const int unit = static_cast<int>(unit_number) - 8;
    fdc[unit].attached_image = nullptr;
    return detach_from(unit, image);
}

// Has to run before a reset or a snapshot, as both use the alarm set up here. The unit number
// itself travels as the callbacks' context pointer.
void fdc_init(int unit, uint8_t *buffers, uint8_t *rom)
{
    fdc_record &rec = fdc[unit & 1];
    rec.buffer_ram = buffers;
    rec.rom = rom;
    if (fdc_log == LOG_NONE)
        fdc_log = log_channel_open("fdc");
    snprintf(rec.alarm_name, sizeof rec.alarm_name, "fdc%d", unit & 1);
    void *context = reinterpret_cast<void *>(static_cast<intptr_t>(unit & 1));
    alarm_setup(&rec.job_alarm, drive_units[unit & 1].queue, rec.alarm_name, alarm_callback, context);
    overflow_guard_add_callback(drive_units[unit & 1].clk_guard, clk_overflow, context);
}

void fdc_reset(int unit, int drive_type)
{
    unit &= 1;
    fdc_record &rec = fdc[unit];
    /* The disks in use are let go, but stay the unit's: they are taken up
     * again below, for whatever type the unit has now. */
    if (rec.image) {
        // Old counts are dropped first: detaching makes it 2 and taking the disk up again 4, so
        // four passes report a change.
        rec.disk_changes = 0;
        detach_from(unit, rec.image);
    }
    // Tests the old type, since the second disk was in use here only if the drive was dual until
    // now.
    if (unit == 0 && drive_type_is_dual(rec.type) && fdc[1].image) {
        fdc[1].disk_changes = 0;
        detach_from(1, fdc[1].image);
    }
    if (fdc_type(drive_type)) {
        rec.type = drive_type;
        rec.state = 1;
        rec.next_clk = *drive_units[unit].clk_ptr + 20;
        alarm_set(&rec.job_alarm, rec.next_clk);
    } else {
        rec.type = 0;
        alarm_cancel(&rec.job_alarm);
        rec.state = 0;
    }
    if (rec.attached_image)
        attach_to(unit, rec.attached_image);
    // Tests the new type; unit 9's disk is taken up here only while unit 8 is dual.
    if (unit == 0 && drive_type_is_dual(rec.type) && fdc[1].attached_image)
        attach_to(1, fdc[1].attached_image);
}

int fdc_snapshot_write_module(snapshot *s, int unit)
{
    const fdc_record &rec = fdc[unit & 1];
    // A stopped controller writes no module, and that counts as success.
    if (!rec.state)
        return 0;
    char name[12];
    snprintf(name, sizeof name, "FDC%i", unit & 1);
    snapshot_module *m = snapshot_module_begin(s, name, FDC_SNAPSHOT_MAJOR, FDC_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int fail = snapshot_module_put_byte(m, static_cast<uint8_t>(rec.state));
    // Stored as a distance from the drive clock, so it holds whatever the clock reads after
    // loading.
    fail |= snapshot_module_put_dword(m, rec.next_clk - *drive_units[unit & 1].clk_ptr);
    // The drive count; the reader skips two more bytes when it is above 1.
    fail |= snapshot_module_put_byte(m, 1);
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>(rec.track));
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>(rec.sector));
    if (snapshot_module_end(m) < 0 || fail)
        return -1;
    return 0;
}

int fdc_snapshot_get(snapshot *s, int unit, fdc_snapshot_state *state)
{
    char name[12];
    snprintf(name, sizeof name, "FDC%i", unit & 1);
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, name, &major, &minor);
    if (!m) {
        log_err(fdc_log, "Could not find snapshot module %s", name);
        return -1;
    }
    if (major != FDC_SNAPSHOT_MAJOR) {
        log_err(fdc_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, FDC_SNAPSHOT_MAJOR,
                FDC_SNAPSHOT_MINOR);
        snapshot_module_end(m);
        return -1;
    }
    // Filled locally and copied out only after all checks, so the caller's record stays unchanged
    // on failure. States above 4 are refused because the state machine has none.
    fdc_snapshot_state f;
    uint8_t drives;
    bool ok = snapshot_module_get_byte(m, &f.state) == 0 && snapshot_module_get_dword(m, &f.delta) == 0
              && snapshot_module_get_byte(m, &drives) == 0 && snapshot_module_get_byte(m, &f.track) == 0
              && snapshot_module_get_byte(m, &f.sector) == 0 && f.state < 5;
    if (ok && drives > 1) {
        uint8_t ignored[2];
        ok = snapshot_module_get_bytes(m, ignored, 2) == 0;
    }
    // The module is closed first, whether or not the reads succeeded.
    if (snapshot_module_end(m) < 0 || !ok) {
        log_err(fdc_log, "Snapshot module %s is truncated or damaged.", name);
        return -1;
    }
    *state = f;
    return 0;
}

// The drive clock must already be restored, as the next pass is counted from it. Type, images and
// change counts are not in the module and stay as they are.
void fdc_snapshot_apply(int unit, const fdc_snapshot_state *state)
{
    unit &= 1;
    fdc_record &rec = fdc[unit];
    rec.state = state->state;
    rec.track = state->track;
    rec.sector = state->sector;
    rec.next_clk = *drive_units[unit].clk_ptr + state->delta;
    if (rec.state)
        alarm_set(&rec.job_alarm, rec.next_clk);
    else
        alarm_cancel(&rec.job_alarm);
}

int fdc_snapshot_read_module(snapshot *s, int unit)
{
    fdc_snapshot_state state;
    if (fdc_snapshot_get(s, unit, &state) < 0)
        return -1;
    fdc_snapshot_apply(unit, &state);
    return 0;
}
