/* The datasette: plays a TAP image into the C64's cassette read line (one
 * pulse on CIA 1's FLAG input after each gap of the tape) and records the
 * cassette write line into it.  The deck has the buttons stop, play, fast
 * forward, rewind and record, a motor run by the processor port, the sense
 * line of the buttons and a counter that goes like the mechanical one.
 * Resources "DatasetteResetWithCPU", "DatasetteZeroGapDelay" and
 * "DatasetteSpeedTuning"; messages go to the log channel "Datasette". */
#ifndef MERO_PERIPHERALS_DATASETTE_H
#define MERO_PERIPHERALS_DATASETTE_H

struct tap_image;

/* Deck commands of datasette_control. */
enum {
    DATASETTE_CONTROL_STOP = 0,
    DATASETTE_CONTROL_PLAY = 1,
    DATASETTE_CONTROL_FORWARD = 2,
    DATASETTE_CONTROL_REWIND = 3,
    DATASETTE_CONTROL_RECORD = 4,
    DATASETTE_CONTROL_RESET = 5,
    DATASETTE_CONTROL_RESET_COUNTER = 6
};

/* The alarm "Datasette" on the main CPU, the clock-overflow callback and
 * the machine's clock rate; once, after the main CPU is set up. */
void datasette_setup(void);
int datasette_add_resources(void);
int datasette_add_options(void);

/* The tape layer hands the attached TAP image over (null: none).  The deck
 * rewinds and stops and measures the length of the new tape. */
void datasette_use_image(tap_image *image);
void datasette_control(int command);

/* Machine reset: rewinds and stops when "DatasetteResetWithCPU" is 1. */
void datasette_reset(void);
/* The processor port: the motor runs (1) or stops (0); the write line
 * changed to level (0 or 8). */
void datasette_switch_motor(int on);
void datasette_write_edge(int level);

/* The length in cycles of the next gap of the image in use, forward
 * (direction 1) or backward (-1), moving the tape over it; 0 at either end
 * of the tape or without an image. */
long datasette_fetch_gap(int direction);

#endif
