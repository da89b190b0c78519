/* SEAM: true drive emulation is not built yet.  "VideoStandard" is real: its
 * setter switches the machine's timing. */
#include "drive/drive.h"

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "monitor/monitor.h"

drive_state drive[2];
drive_unit drive_units[2];

static int video_standard;
static bool video_standard_set;
static mon_memspace drive_memspaces[2];

static int drive_set_video_standard(registry_value value, intptr_t)
{
    int standard = registry_as_int(value);
    if (standard > 0) {
        video_standard = standard; /* a custom drive synchronisation factor */
        return 0;
    }
    if (standard < MACHINE_TIMING_NTSC_OLD || standard == 0)
        return -1;
    bool changed = !video_standard_set || standard != video_standard;
    video_standard = standard;
    video_standard_set = true;
    if (changed)
        machine_set_timing(standard);
    return 0;
}

static const resource drive_resources[] = {
    {"VideoStandard", RES_INTEGER, registry_int(MACHINE_TIMING_PAL), &video_standard, drive_set_video_standard, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const cmdline_entry drive_options[] = {
    {"-pal", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoStandard", registry_int(MACHINE_TIMING_PAL), nullptr,
     "Use PAL sync factor"},
    {"-ntsc", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoStandard", registry_int(MACHINE_TIMING_NTSC), nullptr,
     "Use NTSC sync factor"},
    {"-ntscold", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoStandard", registry_int(MACHINE_TIMING_NTSC_OLD), nullptr,
     "Use old NTSC sync factor"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

void drive_build_units(void)
{
    for (int i = 0; i < 2; i++)
        drive_units[i].index = i;
}

int drive_add_resources(void) { return registry_add_table(drive_resources); }
int drive_add_options(void) { return cmdline_add_table(drive_options); }
void drive_setup(uint32_t, uint32_t) {}
void drivecpu_setup(drive_unit *) {}
void drive_reset(void) {}
void drive_frame_hook(int) {}

uint32_t drive_prevent_clk_overflow(uint32_t, int drive_number)
{
    if (drive_number != 0 && drive_number != 1)
        log_err(LOG_PLAIN, "Unexpected drive number %d in `drive_prevent_clk_overflow()'\n", drive_number);
    return 0;
}

void drivecpu_execute(drive_unit *, uint32_t) {}
void iec_setup(void) {}
void drive_put_disk_id(unsigned int, uint16_t) {}
mon_memspace *drivecpu0_mon_memspace(void) { return &drive_memspaces[0]; }
mon_memspace *drivecpu1_mon_memspace(void) { return &drive_memspaces[1]; }

/* SEAM: the serial bus without drives.  The drive handlers run their units
 * and place the computer's lines in byte 6; the bus itself is the drive
 * module's. */
uint8_t iec_bus_state[IEC_BUS_STATE_SIZE];
static uint8_t parallel_cable_cpu_value = 0xff;

uint8_t *iec_get_bus_state(void) { return iec_bus_state; }

int iec_choose_write_handler(void) { return (drive[0].enable ? 1 : 0) | (drive[1].enable ? 2 : 0); }

static uint8_t iec_cpu_lines(uint8_t byte)
{
    return static_cast<uint8_t>(((byte & 0x08) << 1) | ((byte & 0x10) << 2) | ((byte & 0x20) << 2));
}

void iec_cpu_write_none(uint8_t byte) { iec_bus_state[8] = byte; }

void iec_cpu_write_drive0(uint8_t byte)
{
    drivecpu_execute(&drive_units[0], maincpu_clock);
    iec_bus_state[6] = iec_cpu_lines(byte);
}

void iec_cpu_write_drive1(uint8_t byte)
{
    drivecpu_execute(&drive_units[1], maincpu_clock);
    iec_bus_state[6] = iec_cpu_lines(byte);
}

void iec_cpu_write_both(uint8_t byte)
{
    drivecpu_execute(&drive_units[0], maincpu_clock);
    drivecpu_execute(&drive_units[1], maincpu_clock);
    iec_bus_state[6] = iec_cpu_lines(byte);
}

void iec_cpu_restore(uint8_t byte) { iec_bus_state[6] = iec_cpu_lines(byte); }

void parallel_cable_cpu_write(uint8_t byte)
{
    if (!drive[0].enable && !drive[1].enable)
        return;
    parallel_cable_cpu_value = byte;
}

uint8_t parallel_cable_cpu_read(void)
{
    if (!drive[0].enable && !drive[1].enable)
        return 0;
    return parallel_cable_cpu_value;
}

void parallel_cable_cpu_pulse(void) {}

void parallel_cable_cpu_restore(uint8_t byte) { parallel_cable_cpu_value = byte; }

int drive_attach_image(disk_image *, unsigned int)
{
    return -1;
}

int drive_detach_image(disk_image *, unsigned int)
{
    return -1;
}
