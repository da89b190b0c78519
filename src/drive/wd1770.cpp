/* The WD1770 of the 1581: see wd1770.h. */
#include "drive/wd1770.h"

#include <initializer_list>

#include "core/log.h"
#include "core/overflow_guard.h"
#include "drive/drive.h"
#include "peripherals/diskimage.h"

namespace {

// Bit 1 serves two conditions in read_status: bytes waiting in the buffer, and the index pulse.
enum {
    WD_BUSY = 0x01,
    WD_DRQ_INDEX = 0x02,
    WD_SPUN_UP = 0x20,
    WD_WRITE_PROTECT = 0x40,
    WD_MOTOR_ON = 0x80,
    /* Without a disk: the WD179x's not-ready bit. */
    WD_NOT_READY = 0x80
};

// These limits are in cycles of the unit's drive clock; at the 1581's 2 MHz, WD_LED_CYCLES is half
// a second.
constexpr uint32_t WD_BUSY_CYCLES = 99;
constexpr uint32_t WD_SPIN_UP_CYCLES = 50;
constexpr uint32_t WD_INDEX_CYCLES = 5000;
constexpr uint32_t WD_LED_CYCLES = 1000000;

struct wd1770 {
    uint8_t status;
    uint8_t track_register, sector_register, data_register;
    // Start times on the drive clock, where 0 means that the timer is not running. Code that stops
    // a timer must store 0, and clk_overflow relies on this too.
    uint32_t busy_clk, motor_clk, led_clk, index_clk;
    int head_track;
    uint8_t buffer[512];
    // Position of the next byte to hand out. It counts down, and -1 means that the buffer is
    // empty.
    int buffer_index;
    int write_protect;
    // Borrowed from the caller of wd1770_attach_image; nothing here frees it, so it must outlive
    // its time in the drive.
    disk_image *image;
};

wd1770 controllers[2];
log_channel wd1770_log = LOG_NONE;

uint32_t clock_of(const drive_unit *unit) { return *unit->clk_ptr; }

void motor(wd1770 *w, uint8_t command, uint32_t now)
{
    if (command & 0x08) {
        // The spin-up is timed from the moment the motor goes from off to on, so further commands
        // do not restart it.
        if (!(w->status & WD_MOTOR_ON))
            w->motor_clk = now;
        w->status |= WD_MOTOR_ON;
    } else {
        w->motor_clk = 0;
        w->status &= static_cast<uint8_t>(~(WD_MOTOR_ON | WD_SPUN_UP));
    }
}

void command(wd1770 *w, uint8_t value, uint32_t now)
{
    // This comes before the disk test, so it also works with an empty drive and clears the
    // not-ready bit. The busy time started by wd1770_store keeps running, so the status can still
    // show busy shortly afterwards.
    if (value >= 0xd0 && value <= 0xdf) {
        /* FORCE INTERRUPT */
        w->status = 0;
        w->write_protect = 0;
        return;
    }
    if (!w->image) {
        w->write_protect = 0;
        // read_status does not clear bit 7, so the answer stands over repeated status reads.
        w->status |= WD_NOT_READY;
        return;
    }
    const int read_only = w->image->read_only ? 1 : 0;
    switch (value >> 4) {
    case 0x0: /* RESTORE */
        w->head_track = 0;
        w->track_register = 0;
        motor(w, value, now);
        w->write_protect = read_only;
        break;
    case 0x1: /* SEEK */
        // Starts the wait after which read_status shows an index pulse.
        w->index_clk = now;
        w->write_protect = read_only;
        break;
    case 0x2:
    case 0x3: /* STEP */
        w->write_protect = read_only;
        break;
    case 0x4:
    case 0x5: /* STEP IN */
        // The head stays within tracks 0 to 79. At 79 a further step in does not move it, but with
        // bit 4 set the track register still receives 79.
        if (w->head_track < 79)
            w->head_track++;
        if (value & 0x10)
            w->track_register = static_cast<uint8_t>(w->head_track);
        motor(w, value, now);
        w->write_protect = read_only;
        break;
    case 0x6:
    case 0x7: /* STEP OUT */
        if (w->head_track > 0)
            w->head_track--;
        if (value & 0x10)
            w->track_register = static_cast<uint8_t>(w->head_track);
        motor(w, value, now);
        w->write_protect = read_only;
        break;
    case 0x8:
    case 0x9: /* READ SECTOR */
        w->write_protect = 0;
        break;
    case 0xa:
    case 0xb: /* WRITE SECTOR */
        w->write_protect = read_only;
        break;
    case 0xc: { /* READ ADDRESS: track 0, side 0, sector 1, size code 2, CRC */
        // The bytes are stored back to front because wd1770_read takes them from index 5 down to
        // 0: the DOS sees 0, 0, 1, 2, 0xff, 0xff.
        static const uint8_t address[6] = {0xff, 0xff, 0x02, 0x01, 0x00, 0x00};
        for (int i = 0; i < 6; i++)
            w->buffer[i] = address[i];
        w->buffer_index = 5;
        w->write_protect = 0;
        break;
    }
    case 0xe: /* READ TRACK */
        w->write_protect = 0;
        break;
    // Only high nibble 0xf gets here, since 0xd has already returned at the top.
    default: /* WRITE TRACK */
        w->write_protect = read_only;
        break;
    }
}

uint8_t read_status(wd1770 *w, uint32_t now)
{
    // These three bits are worked out afresh on every read, whereas the motor, spin-up and
    // not-ready bits carry over from earlier commands.
    w->status &= static_cast<uint8_t>(~(WD_BUSY | WD_DRQ_INDEX | WD_WRITE_PROTECT));
    if (w->buffer_index >= 0)
        w->status |= WD_BUSY | WD_DRQ_INDEX;
    if (w->busy_clk) {
        // Busy still shows at a difference of 99 cycles; at 100 the timer is stopped.
        if (now - w->busy_clk <= WD_BUSY_CYCLES)
            w->status |= WD_BUSY;
        else
            w->busy_clk = 0;
    }
    if (w->motor_clk && (w->status & WD_MOTOR_ON)) {
        w->status &= static_cast<uint8_t>(~WD_SPUN_UP);
        // From 51 cycles on the spin-up bit is set and the timer stopped, so later reads skip this
        // block and the bit stays set until the motor goes off or the status is cleared.
        if (now - w->motor_clk > WD_SPIN_UP_CYCLES) {
            w->status |= WD_SPUN_UP;
            w->motor_clk = 0;
        }
    }
    // The pulse shows in a single status read: stopping the timer lets the next read drop bit 1,
    // unless buffer bytes are waiting.
    if (w->index_clk && now - w->index_clk > WD_INDEX_CYCLES) {
        w->status |= WD_DRQ_INDEX;
        w->index_clk = 0;
    }
    if (w->write_protect)
        w->status |= WD_WRITE_PROTECT;
    return w->status;
}

void clk_overflow(uint32_t amount, void *context)
{
    wd1770 *w = static_cast<wd1770 *>(context);
    for (uint32_t *clk : {&w->busy_clk, &w->motor_clk, &w->led_clk, &w->index_clk}) {
        // Running stamps move back together with the clock so that the differences stay the same.
        // A 0 must stay 0, or a stopped timer would appear to run.
        if (*clk)
            *clk -= amount;
    }
}

int unit_index(unsigned int unit_number) { return unit_number == 8 || unit_number == 9 ? static_cast<int>(unit_number) - 8 : -1; }

/* The head shows on the status bar (within the range the drive core keeps
 * for it). */
void show_track(drive_state *d, int track)
{
    // Half tracks are limited to 2 to 140: track 0 gives 2, track 40 gives 80, and track 80 would
    // give 160 but is held at 140.
    const int half = track * 2;
    d->current_half_track = half < 2 ? 2 : half > 2 * 70 ? 2 * 70 : half;
}

} // namespace

int wd1770_attach_image(disk_image *image, unsigned int unit_number)
{
    const int unit = unit_index(unit_number);
    if (unit < 0 || image->type != DISK_IMAGE_TYPE_D81)
        return -1;
    log_info(wd1770_log, "Unit %d: D81 disk image attached: %s.", unit_number, image->name);
    controllers[unit].image = image;
    /* The 1581's CIA reads the write-protect sense from the drive. */
    drive[unit].read_only = image->read_only;
    return 0;
}

int wd1770_detach_image(disk_image *image, unsigned int unit_number)
{
    const int unit = unit_index(unit_number);
    if (unit < 0 || image->type != DISK_IMAGE_TYPE_D81)
        return -1;
    log_info(wd1770_log, "Unit %d: D81 disk image detached: %s.", unit_number, image->name);
    // From here on command() answers not ready and wd1770_run_job reports result 2 for this unit's
    // jobs.
    controllers[unit].image = nullptr;
    drive[unit].read_only = 0;
    return 0;
}

void wd1770_init(drive_unit *unit)
{
    // Both units share one log channel, so only the first call opens it.
    if (wd1770_log == LOG_NONE)
        wd1770_log = log_channel_open("WD1770");
    // Each controller is tied to the clock guard of its own unit, as its stamps are times on that
    // unit's clock.
    overflow_guard_add_callback(unit->clk_guard, clk_overflow, &controllers[unit->index & 1]);
}

void wd1770_reset(drive_unit *unit)
{
    // The image pointer is left alone, so an attached disk stays in the drive over a reset.
    wd1770 *w = &controllers[unit->index & 1];
    w->head_track = 20;
    w->busy_clk = w->motor_clk = w->led_clk = w->index_clk = 0;
    w->write_protect = 0;
    // An index of 0 would count as one byte waiting and make read_status report busy, so the
    // controller needs this reset before it is first used.
    w->buffer_index = -1;
    w->status = w->track_register = w->sector_register = w->data_register = 0;
}

void wd1770_store(drive_unit *unit, uint16_t address, uint8_t value)
{
    wd1770 *w = &controllers[unit->index & 1];
    // The stamp lies one cycle back, so a status read at the same clock value already counts one
    // cycle as passed.
    const uint32_t now = clock_of(unit) - 1;
    w->busy_clk = now;
    switch (address & 3) {
    case 0: command(w, value, now); break;
    case 1: w->track_register = value; break;
    case 2: w->sector_register = value; break;
    default: w->data_register = value; break;
    }
}

uint8_t wd1770_read(drive_unit *unit, uint16_t address)
{
    wd1770 *w = &controllers[unit->index & 1];
    switch (address & 3) {
    case 0: return read_status(w, clock_of(unit));
    case 1: return w->track_register;
    case 2: return w->sector_register;
    default:
        // Once byte 0 has been handed out the index is -1, and the register shows the last value
        // written to it again.
        if (w->buffer_index < 0)
            return w->data_register;
        return w->buffer[w->buffer_index--];
    }
}

void wd1770_run_job(drive_unit *unit)
{
    wd1770 *w = &controllers[unit->index & 1];
    drive_state *d = unit->drive;
    for (int i = 0; i < 9; i++) {
        const uint16_t code_address = static_cast<uint16_t>(0x0002 + i);
        const uint8_t code = drivecpu_read(unit, code_address);
        // Bit 7 marks a pending job. The results written back, 0 and 2, have it clear, so a
        // finished job is not run again on the next call.
        if (!(code & 0x80))
            continue;
        const int track = drivecpu_read(unit, static_cast<uint16_t>(0x000b + 2 * i));
        const int sector = drivecpu_read(unit, static_cast<uint16_t>(0x000c + 2 * i));
        // Slot 3, for example, has its code at $0005, track and sector at $0011 and $0012, and its
        // buffer at $0600.
        const uint16_t buffer = static_cast<uint16_t>(0x0300 + 256 * i);
        // Failure is the starting value, so a missing disk and a failed transfer both leave 2
        // without further code.
        uint8_t result = 2;
        if (w->image && w->image->type == DISK_IMAGE_TYPE_D81) {
            show_track(d, track);
            uint8_t data[256];
            switch (code) {
            case 0x80:
                w->led_clk = clock_of(unit);
                if (disk_image_get_sector(w->image, data, static_cast<unsigned int>(track),
                                          static_cast<unsigned int>(sector))
                    != 0) {
                    log_err(wd1770_log, "Cannot read T:%d S:%d from disk image.", track, sector);
                } else {
                    // The drive's memory is written only after the sector was read successfully; a
                    // failed read leaves the buffer as it was.
                    for (int b = 0; b < 256; b++)
                        drivecpu_store(unit, static_cast<uint16_t>(buffer + b), data[b]);
                    result = 0;
                }
                break;
            case 0x90:
                w->led_clk = clock_of(unit);
                for (int b = 0; b < 256; b++)
                    data[b] = drivecpu_read(unit, static_cast<uint16_t>(buffer + b));
                if (disk_image_put_sector(w->image, data, static_cast<unsigned int>(track),
                                          static_cast<unsigned int>(sector))
                    != 0)
                    log_err(wd1770_log, "Could not update T:%d S:%d on disk image.", track, sector);
                else
                    result = 0;
                break;
            // Other job codes are reported as done without touching the disk image.
            default: result = 0; break;
            }
        }
        // The result is stored last, when the sector data is already in place.
        drivecpu_store(unit, code_address, result);
    }
}

void wd1770_update_led(void)
{
    for (int i = 0; i < 2; i++) {
        drive_state *d = &drive[i];
        // Other drive types are skipped because their LED follows port B of VIA2.
        if (d->type != DRIVE_TYPE_1581)
            continue;
        wd1770 *w = &controllers[i];
        // An expired stamp is set to 0, so the LED cannot light up again when the clock difference
        // wraps around.
        if (w->led_clk && *d->clk - w->led_clk > WD_LED_CYCLES)
            w->led_clk = 0;
        d->led_status = w->led_clk ? 1 : 0;
    }
}
