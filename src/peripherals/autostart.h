/* Autostart: runs a program from a disk image, a tape image, a program file
 * or a snapshot as a user would: attaches the medium, resets the machine,
 * waits for the BASIC prompt on the emulated screen, types LOAD and RUN into
 * the keyboard buffer, presses PLAY on the datasette when the Kernal asks,
 * and switches true drive emulation off for a disk load that the virtual
 * devices serve.  Driven once per frame and by two serial-bus hooks;
 * messages go to the log channel "AUTOSTART". */
#ifndef MERO_PERIPHERALS_AUTOSTART_H
#define MERO_PERIPHERALS_AUTOSTART_H

#include <cstdint>

/* The start delay in main-CPU cycles after a reset (0 disables autostart),
 * whether autostart switches "DriveTrueEmulation" around a disk load, and
 * the Kernal's cursor blink switch (0: none), pointer to the current screen
 * line, cursor column and current line length (a negative value is the
 * line length itself, negated).  0, or -1 without a log channel. */
int autostart_setup(uint32_t start_delay, int handle_true_drive, int blink_address, uint16_t line_pointer,
                    uint16_t column, int line_length);

/* name: the program to load (PETSCII), or null; number: the n-th file of
 * the image's directory when there is no name (0: the first file).  The
 * results are 0, or -1 when the autostart cannot begin. */
int autostart_disk(const char *file_name, const char *program_name, unsigned int number, int load_only);
int autostart_tape(const char *file_name, const char *program_name, unsigned int number, int load_only);
int autostart_snapshot(const char *file_name);
int autostart_prg(const char *file_name, int load_only);
/* Tries the file as disk image, tape image, snapshot and program file, in
 * this order. */
int autostart_recognize(const char *file_name, const char *program_name, unsigned int number, int load_only);
/* Unit 1 (tape) or 8 (disk) without attaching anything. */
int autostart_device(int unit);

/* Once per frame (the machine's frame hook), and the machine's reset. */
void autostart_step(void);
void autostart_reset(void);

/* Whether text stands on the screen where the Kernal prints its prompts:
 * on the line above the cursor (current_line 0) or on the cursor's line.
 * 0 it is there, 1 some other text is there, 2 not ready yet. */
int autostart_check_prompt(const char *text, int current_line);

#endif
