/* The benchmark of the whole machine with a true 1541 on unit 8, idle and
 * during a LOAD, beside the machine without true drive emulation; see
 * bench_drive.cpp. */
#ifndef MERO_BENCH_BENCH_DRIVE_H
#define MERO_BENCH_BENCH_DRIVE_H

/* The measurement itself, in a process of its own ("mero_bench --drive");
 * 0 on success. */
int bench_drive(double seconds);

#endif
