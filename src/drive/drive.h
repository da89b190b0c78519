/* True drive emulation of units 8 and 9.
 *
 * SEAM: the unit records, the "VideoStandard" resource (which belongs to the
 * drive module because it also sets the drives' clock synchronisation) and
 * the calls start-up and the machine make.  No drive is emulated yet. */
#ifndef MERO_DRIVE_DRIVE_H
#define MERO_DRIVE_DRIVE_H

#include <cstdint>

struct mon_memspace;
struct disk_image;

/* The disk side of one unit; others read only these two flags. */
struct drive_state {
    int enable;
    int parallel_cable_enabled;
};

/* The CPU-and-chips context of one unit (index 0 = unit 8, 1 = unit 9). */
struct drive_unit {
    int index;
};

extern drive_state drive[2];
extern drive_unit drive_units[2];

void drive_build_units(void);
int drive_add_resources(void);
int drive_add_options(void);
void drive_setup(uint32_t pal_cycles_per_second, uint32_t ntsc_cycles_per_second);
void drivecpu_setup(drive_unit *unit);
void drive_reset(void);
void drive_frame_hook(int unused);
uint32_t drive_prevent_clk_overflow(uint32_t amount, int drive_number);
void drivecpu_execute(drive_unit *unit, uint32_t main_clock);
void iec_setup(void);

/* SEAM: the drive mechanism's side of attach and detach.  With no true
 * drive built, the mechanism takes no image: both answer -1. */
int drive_attach_image(disk_image *image, unsigned int unit);
int drive_detach_image(disk_image *image, unsigned int unit);
/* SEAM: stores the two disk ID bytes (first byte low) into the RAM of the
 * drive (index 0 = unit 8), so that it does not take the disk for a new
 * one; without a true drive nothing is stored. */
void drive_put_disk_id(unsigned int unit, uint16_t id);
mon_memspace *drivecpu0_mon_memspace(void);
mon_memspace *drivecpu1_mon_memspace(void);

/* SEAM: the computer's side of the serial bus and of the parallel cable, as
 * CIA 2 uses them.  iec_bus_state is a block of line bytes (a set bit is a
 * released line): byte 6 the computer's lines as the drives see them, byte 7
 * the wired bus as the computer reads it (bit 6 CLK in, bit 7 DATA in), byte
 * 8 the last byte given to iec_cpu_write_none. */
constexpr int IEC_BUS_STATE_SIZE = 9;
extern uint8_t iec_bus_state[IEC_BUS_STATE_SIZE];
uint8_t *iec_get_bus_state(void);
/* 0 no unit true-emulated, 1 unit 8, 2 unit 9, 3 both: the index into
 * CIA 2's table of the four write handlers below. */
int iec_choose_write_handler(void);
/* The byte is NOT the port A pins: bit 3 ATN, bit 4 CLK, bit 5 DATA driven. */
void iec_cpu_write_none(uint8_t byte);
void iec_cpu_write_drive0(uint8_t byte);
void iec_cpu_write_drive1(uint8_t byte);
void iec_cpu_write_both(uint8_t byte);
void iec_cpu_restore(uint8_t byte);
void parallel_cable_cpu_write(uint8_t byte);
uint8_t parallel_cable_cpu_read(void);
void parallel_cable_cpu_pulse(void);
void parallel_cable_cpu_restore(uint8_t byte);

#endif
