/* The IEEE-488 bus as the true drives see it: the five lines (true while
 * some party pulls the line) and the data bus (the inverted lines, $FF
 * released), read by the 2031's VIA1 and the RIOTs of the other IEEE-488
 * drives.  The bus itself is peripherals/parallel.h. */
#ifndef MERO_DRIVE_IEEELINES_H
#define MERO_DRIVE_IEEELINES_H

#include <cstdint>

bool ieee_line_atn(void);
bool ieee_line_eoi(void);
bool ieee_line_dav(void);
bool ieee_line_ndac(void);
bool ieee_line_nrfd(void);
uint8_t ieee_data_bus(void);

/* The lines the drives drive.  holder is 4 for unit 8, 8 for unit 9. */
enum { IEEE_LINE_EOI, IEEE_LINE_DAV, IEEE_LINE_NDAC, IEEE_LINE_NRFD };
void ieee_drive_set_line(int line, int holder, int pulled);
/* The data bus byte of unit 0 or 1 ($FF released). */
void ieee_drive_set_data(int unit, uint8_t byte);
/* Unit 0 or 1 lets go of every line and of the data bus. */
void ieee_drive_release(int unit);

#endif
