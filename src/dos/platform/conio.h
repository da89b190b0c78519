/* The console side of the text screen in the Allegro window: while the
 * program waits for a key in the menus and dialogs, the text screen is drawn
 * into the window (with the blinking cells and cursor) and keys are read from
 * Allegro's key buffer, plain keys as their character code and extended keys
 * as 0x100 plus their PC scan code.
 *
 * conio_install makes these the key source of the text screen; nothing
 * starts the library or opens the window before the first key is waited
 * for.  Main thread only. */
#ifndef MERO_DOS_PLATFORM_CONIO_H
#define MERO_DOS_PLATFORM_CONIO_H

/* BIOS keyboard flag bits (the byte the BIOS keeps at 0x417). */
enum {
    CONIO_RIGHT_SHIFT = 0x01,
    CONIO_LEFT_SHIFT = 0x02,
    CONIO_CTRL = 0x04,
    CONIO_ALT = 0x08,
    CONIO_SCROLL_LOCK = 0x10,
    CONIO_NUM_LOCK = 0x20,
    CONIO_CAPS_LOCK = 0x40
};

/* The key code of one value of Allegro's readkey (its key number in the high
 * byte, the character in the low byte): the character when there is one,
 * else 0x100 + the PC scan code of the key; -1 for a key without either.
 * The cursor and editing keys (arrows, Insert, Delete, Home, End, PgUp,
 * PgDn) and F1-F12 always give 0x100 + their scan code, whatever
 * character the library reports with them. */
int conio_translate_key(int readkey_value);
/* The BIOS flag byte of Allegro's key_shifts bits. */
int conio_bios_flags(int allegro_key_shifts);

/* Sets the text screen's key source, pending check, key discard and scan
 * source to the ones below, and, when the scan-code stream has no handler yet, makes the
 * recorder of scan bytes its handler: the one the keyboard driver hands
 * the keyboard back to while the text screen is shown. */
void conio_install(void);

/* A function called on every turn of the waits below (about every 10 ms);
 * null for none. */
void conio_set_wait_handler(void (*handler)(void));

/* Waits for a key with the text screen shown: the key code, or -1 when the
 * window cannot be had. */
int conio_getxkey(void);
/* 1 when a key waits in Allegro's buffer, else 0 (also without the
 * library). */
int conio_kbhit(void);
/* The BIOS flag byte of the current key state; 0 without the library. */
int conio_key_shifts(void);
/* Waits, with the text screen shown, for the next PC scan-code byte that
 * the recorder took; -1 when the window cannot be had. */
int conio_read_scan_byte(void);

/* Drops every key waiting in Allegro's buffer (nothing without the
 * library) and every recorded scan byte: keys typed while the emulation
 * had the keyboard are not for the menus. */
void conio_discard_keys(void);

/* Shows the text screen in the window now (opening or resizing it to the
 * text screen's size); 0, or -1 when no window can be had.  Keys typed
 * before the first show are discarded. */
int conio_show(void);
/* Draws the text screen into the window when it shows it; blink_on selects
 * the phase of blinking cells and of the cursor. */
void conio_draw(int blink_on);

#endif
