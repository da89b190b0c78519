/* The PC keyboard driver and hot keys.
 *
 * While the emulation runs, the driver's handler takes every PC set-1 scan
 * code byte (from the scan-code stream of the platform layer), keeps the six
 * modifier keys, turns hot-key combinations into queued commands, hands keys
 * to the key-driven joysticks and otherwise presses and releases keys of the
 * C64 matrix through the current keymap.
 *
 * Internal key codes 0-88 are set-1 make codes as sent; 89-107 stand for the
 * keys sent after an 0xE0 prefix and for Pause (101).
 *
 * Threads: kbd_isr runs on the input thread and writes only the modifier
 * byte, its own prefix and skip counters, the key-driven joystick bits, the
 * C64 key latch (keyboard_set_key) and the command queue.  The commands run
 * on the emulation thread, once per frame, from kbd_run_commands. */
#ifndef MERO_DOS_KBD_H
#define MERO_DOS_KBD_H

#include <cstddef>
#include <cstdint>

constexpr int KBD_KEY_CODES = 108;   /* internal key codes 0-107 */
constexpr int KBD_QUEUE_SIZE = 256;  /* commands queued between two frames */
constexpr int KBD_MAX_KEYMAPS = 10;
constexpr int KBD_KEYMAP_ENTRIES = 256;

/* Modifier byte bits. */
enum {
    KBD_LEFT_CTRL = 0x01,
    KBD_RIGHT_CTRL = 0x02,
    KBD_LEFT_SHIFT = 0x04,
    KBD_RIGHT_SHIFT = 0x08,
    KBD_LEFT_ALT = 0x10,
    KBD_RIGHT_ALT = 0x20
};

/* Hot-key commands. */
enum {
    KBD_CMD_MENU = 0,
    KBD_CMD_RESET = 1,
    KBD_CMD_HARD_RESET = 2,
    KBD_CMD_RESTORE_PRESSED = 3,
    KBD_CMD_RESTORE_RELEASED = 4,
    KBD_CMD_TOGGLE_WARP = 5,
    KBD_CMD_FREEZE = 6,
    KBD_CMD_FLIP_NEXT = 7,
    KBD_CMD_FLIP_PREVIOUS = 8,
    KBD_CMD_FLIP_ADD = 9,
    KBD_CMD_FLIP_REMOVE = 10,
    KBD_CMD_TOGGLE_STATUSBAR = 11,
    KBD_CMD_DATASETTE_PLAY = 12,
    KBD_CMD_DATASETTE_STOP = 13,
    KBD_CMD_DATASETTE_FORWARD = 14,
    KBD_CMD_DATASETTE_REWIND = 15,
    KBD_CMD_DATASETTE_RECORD = 16
};

struct kbd_command {
    int command;
    int data;
};

/* One row per internal key code: the C64 matrix position (-1: no C64 key)
 * and whether the C64's left shift is pressed with it. */
struct keymap_entry {
    int8_t row;
    int8_t column;
    int shift;
};

struct keymap {
    const keymap_entry *entries;
    int left_shift_row;
    int left_shift_column;
};

int kbd_add_resources(void);
int kbd_add_options(void);

/* Installs the driver with the C64 keymap and the cartridge freeze button;
 * 0, or negative. */
int kbd_init_c64(void);
/* The internal code of a byte that followed exactly one 0xE0; 0 for the
 * codes the driver does not know. */
int kbd_translate_extended(int code);

/* Installs count keymaps (keymaps[i] with its table of table_sizes[i]
 * bytes, which must hold 256 entries), selects keymap "KeymapIndex" / 2 and
 * hooks the handler.  0, or -1 when the count is not 1 to 10 or a table is
 * missing or too small. */
int kbd_setup(int count, const keymap *keymaps, const size_t *table_sizes);

/* Makes kbd_isr the scan-code handler; held keys are released. */
void kbd_hook_interrupt(void);
/* Puts back the handler that was installed before kbd_setup. */
void kbd_unhook_interrupt(void);
void kbd_restore_at_exit(void);

/* The scan-code handler: takes one byte from the scan-code stream. */
void kbd_isr(void);

/* Emulation thread, once per frame: runs the queued commands in order. */
void kbd_run_commands(void);
/* Appends a command unless 256 are queued. */
void kbd_queue_command(int command, int data);
/* Copies up to max queued commands (oldest first) into out; returns how many
 * are queued.  For diagnostics and tests. */
int kbd_queued_commands(kbd_command *out, int max);

void kbd_set_freeze_action(void (*action)(void));
void kbd_set_f7_action(void (*action)(void));
void kbd_set_f4_action(void (*action)(void));

/* The name of an internal key code, or null outside 0-107. */
const char *kbd_key_name(int code);

/* Setter of "KeymapIndex". */
int kbd_set_keymap_index(int value);

#endif
