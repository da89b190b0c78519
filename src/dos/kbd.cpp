/* The PC keyboard driver and hot keys: see kbd.h. */
#include "dos/kbd.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "c64/cartridge/cartridge.h"
#include "c64/keyboard.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/platform/conio.h"
#include "dos/platform/scancode.h"
#include "dos/speed.h"
#include "dos/statusbar.h"
#include "dos/ui.h"
#include "peripherals/datasette.h"
#include "peripherals/fliplist.h"

/* Internal codes the handler looks at. */
enum {
    KEY_NONE = 0,
    KEY_ESC = 1,
    KEY_LEFT_CTRL = 29,
    KEY_LEFT_SHIFT = 42,
    KEY_RIGHT_SHIFT = 54,
    KEY_LEFT_ALT = 56,
    KEY_F1 = 59,
    KEY_F2 = 60,
    KEY_F3 = 61,
    KEY_F4 = 62,
    KEY_F5 = 63,
    KEY_F6 = 64,
    KEY_F7 = 65,
    KEY_F8 = 66,
    KEY_SCROLL_LOCK = 70,
    // F12 stands apart from F1 to F10 in scan-code set 1. Those run from 59 to 68, while F12 is
    // 88, so KEY_F1 + 11 would give 70, which is Scroll Lock. Range tests such as the one for F1
    // to F5 in kbd_press cannot be stretched to cover it.
    KEY_F12 = 88,
    KEY_PGUP = 91,
    KEY_RIGHT_CTRL = 100,
    KEY_PAUSE = 101,
    KEY_RIGHT_ALT = 104
};

// The position in this table is the internal key code, so an entry may not be moved or dropped: 28
// is Enter, 99 the Numpad Enter that follows an 0xE0. Codes 85 and 86 carry their own number as
// text to keep the later names in place.
static const char *const kbd_key_names[KBD_KEY_CODES] = {
    "None", "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab",
    "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "{", "}", "Enter", "Left Ctrl", "A", "S",
    "D", "F", "G", "H", "J", "K", "L", ";", "'", "`", "Left Shift", "\\", "Z", "X", "C", "V",
    "B", "N", "M", ",", ".", "/", "Right Shift", "Numpad *", "Left Alt", "Space", "Caps Lock",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "Num Lock", "Scroll Lock",
    "Numpad 7", "Numpad ", "Numpad 9", "Numpad -", "Numpad 4", "Numpad 5", "Numpad 6",
    "Numpad +", "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 0", "Numpad .", "SysReq", "85",
    "86", "F11", "F12", "Home", "Up", "PgUp", "Left", "Right", "End", "Down", "PgDown", "Ins",
    "Del", "Numpad Enter", "Right Ctrl", "Pause", "PrtScr", "Numpad /", "Right Alt", "Break",
    "Left Win95", "Right Win95",
};

// Takes the code with its release bit already stripped, so press and release map alike. A bare 72
// is a numpad key, but 72 after 0xE0 becomes 90, the Up key. The shift codes that keyboards wrap
// around some extended keys (E0 2A, that is 42) are not listed, so they come out as 0 and never
// look like Left Shift.
int kbd_translate_extended(int code)
{
    static const struct {
        int received;
        int internal;
    } table[] = {{28, 99}, {29, 100}, {53, 103}, {71, 89}, {72, 90}, {73, 91}, {75, 92}, {77, 93},
                 {79, 94}, {80, 95}, {81, 96}, {82, 97}, {83, 98}, {91, 106}, {92, 107}};
    for (const auto &row : table)
        if (row.received == code)
            return row.internal;
    return KEY_NONE;
}

/* The character an Alt+key combination hands the menu, or 0 for a key that
 * is no letter or digit. */
static int kbd_key_character(int code)
{
    // Make codes run along the rows of the keyboard, so one string serves a whole row, indexed by
    // the distance from its first code: 2 gives '1', 11 gives '0', 20 gives 'T' and 50 gives 'M'.
    // Codes between the rows, such as 26 to 29, fall through to 0.
    if (code >= 2 && code <= 11)
        return "1234567890"[code - 2];
    if (code >= 16 && code <= 25)
        return "QWERTYUIOP"[code - 16];
    if (code >= 30 && code <= 38)
        return "ASDFGHJKL"[code - 30];
    if (code >= 44 && code <= 50)
        return "ZXCVBNM"[code - 44];
    return 0;
}

static int kbd_modifier_bit(int code)
{
    // Keys that are no modifier yield 0, which lets kbd_press and kbd_release apply the result to
    // the modifier byte without a test: OR with 0 and AND with ~0 both change nothing.
    switch (code) {
    case KEY_LEFT_CTRL:
        return KBD_LEFT_CTRL;
    case KEY_RIGHT_CTRL:
        return KBD_RIGHT_CTRL;
    case KEY_LEFT_SHIFT:
        return KBD_LEFT_SHIFT;
    case KEY_RIGHT_SHIFT:
        return KBD_RIGHT_SHIFT;
    case KEY_LEFT_ALT:
        return KBD_LEFT_ALT;
    case KEY_RIGHT_ALT:
        return KBD_RIGHT_ALT;
    default:
        return 0;
    }
}

/* ------------------------------------------------------------------------ */
/* The C64 keymap. */

static keymap_entry kbd_c64_keymap[KBD_KEYMAP_ENTRIES];

static void kbd_build_c64_keymap(void)
{
    // With shift set, the C64's left shift goes down together with the key, which is how keys the
    // C64 lacks are made. Cursor Left (92) is the matrix key of Cursor Right (93) plus shift, and
    // F2 (60) is that of F1 (59) plus shift. Two PC keys may share one position, as 27 and 55 do
    // at row 6, column 1.
    static const struct {
        int code;
        int row;
        int column;
        int shift;
    } keys[] = {
        /* row 0 */
        {14, 0, 0, 0}, {28, 0, 1, 0}, {93, 0, 2, 0}, {92, 0, 2, 1}, {65, 0, 3, 0}, {66, 0, 3, 1},
        {59, 0, 4, 0}, {60, 0, 4, 1}, {61, 0, 5, 0}, {62, 0, 5, 1}, {63, 0, 6, 0}, {64, 0, 6, 1},
        {95, 0, 7, 0}, {90, 0, 7, 1},
        /* row 1 */
        {4, 1, 0, 0}, {17, 1, 1, 0}, {30, 1, 2, 0}, {5, 1, 3, 0}, {44, 1, 4, 0}, {31, 1, 5, 0},
        {18, 1, 6, 0}, {42, 1, 7, 1},
        /* row 2 */
        {6, 2, 0, 0}, {19, 2, 1, 0}, {32, 2, 2, 0}, {7, 2, 3, 0}, {46, 2, 4, 0}, {33, 2, 5, 0},
        {20, 2, 6, 0}, {45, 2, 7, 0},
        /* row 3 */
        {8, 3, 0, 0}, {21, 3, 1, 0}, {34, 3, 2, 0}, {9, 3, 3, 0}, {48, 3, 4, 0}, {35, 3, 5, 0},
        {22, 3, 6, 0}, {47, 3, 7, 0},
        /* row 4 */
        {10, 4, 0, 0}, {23, 4, 1, 0}, {36, 4, 2, 0}, {11, 4, 3, 0}, {50, 4, 4, 0}, {37, 4, 5, 0},
        {24, 4, 6, 0}, {49, 4, 7, 0},
        /* row 5 */
        {12, 5, 0, 0}, {25, 5, 1, 0}, {38, 5, 2, 0}, {13, 5, 3, 0}, {52, 5, 4, 0}, {39, 5, 5, 0},
        {26, 5, 6, 0}, {51, 5, 7, 0},
        /* row 6 */
        {97, 6, 0, 0}, {27, 6, 1, 0}, {55, 6, 1, 0}, {40, 6, 2, 0}, {89, 6, 3, 0}, {54, 6, 4, 0},
        {43, 6, 5, 0}, {98, 6, 6, 0}, {53, 6, 7, 0},
        /* row 7 */
        {2, 7, 0, 0}, {41, 7, 1, 0}, {15, 7, 2, 0}, {3, 7, 3, 0}, {57, 7, 4, 0}, {29, 7, 5, 0},
        {16, 7, 6, 0}, {58, 7, 7, 0},
    };
    /* Every other code, the ones beyond the named keys included, has no C64
     * key. */
    for (auto &entry : kbd_c64_keymap)
        entry = {-1, -1, 0};
    // This must follow the loop that fills the table with -1, or the fill would wipe out the real
    // keys.
    for (const auto &key : keys)
        kbd_c64_keymap[key.code] = {static_cast<int8_t>(key.row), static_cast<int8_t>(key.column), key.shift};
}

/* ------------------------------------------------------------------------ */
/* Driver state. */

static keymap kbd_keymaps[KBD_MAX_KEYMAPS];
static int kbd_keymap_count;
static std::atomic<int> kbd_current_keymap{-1}; /* -1 until kbd_setup */
static int kbd_keymap_index;                     /* "KeymapIndex" */

// Atomic because the input thread updates it key by key while kbd_hook_interrupt clears it from
// whichever thread installs the handler.
static std::atomic<int> kbd_modifiers;
static int kbd_prefix_count; /* 0xE0 bytes since the last key; input thread only */
static int kbd_skip_count;   /* bytes of the Pause sequence still to ignore */

// Guards both kbd_queue and kbd_queue_count, which the input thread fills and the emulation thread
// empties.
static std::mutex kbd_queue_lock;
static kbd_command kbd_queue[KBD_QUEUE_SIZE];
static int kbd_queue_count;

static void (*kbd_freeze_action)(void);
// The F7 and F4 actions are read by kbd_press on the input thread, hence atomic. The freeze action
// above is read by kbd_execute, on the emulation thread.
static std::atomic<void (*)(void)> kbd_f7_action{nullptr};
static std::atomic<void (*)(void)> kbd_f4_action{nullptr};

static scancode_handler kbd_saved_handler;
static bool kbd_at_exit_registered;

/* ------------------------------------------------------------------------ */
/* Resources and options. */

/* Keymap number value / 2 must be installed; before kbd_setup only keymap 0,
 * which every set-up installs, counts as such. */
int kbd_set_keymap_index(int value)
{
    int installed = kbd_keymap_count > 0 ? kbd_keymap_count : 1;
    // The negative test is needed by itself, since -1 / 2 is 0 in C++ and would pass as keymap 0.
    // With three keymaps installed, 0 to 5 are accepted: 5 / 2 is keymap 2, and 6 / 2 is refused.
    if (value < 0 || value / 2 >= installed)
        return -1;
    kbd_keymap_index = value;
    // Before kbd_setup the value is just stored, so kbd_current_keymap stays -1 and the handler
    // does not read a keymap that has not been filled in. kbd_setup then applies the stored value.
    if (kbd_keymap_count > 0)
        kbd_current_keymap = value / 2;
    return 0;
}

static int kbd_keymap_index_setter(registry_value value, intptr_t)
{
    return kbd_set_keymap_index(registry_as_int(value));
}

static const resource kbd_resources[] = {
    {"KeymapIndex", RES_INTEGER, registry_int(0), &kbd_keymap_index, kbd_keymap_index_setter, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const cmdline_entry kbd_options[] = {
    {"-keymap", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "KeymapIndex", 0, "<number>",
     "Specify index of used keymap"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int kbd_add_resources(void) { return registry_add_table(kbd_resources); }
int kbd_add_options(void) { return cmdline_add_table(kbd_options); }

/* ------------------------------------------------------------------------ */
/* The command queue. */

void kbd_queue_command(int command, int data)
{
    std::lock_guard<std::mutex> guard(kbd_queue_lock);
    // A full queue drops the new command without a message. Entries already run still count until
    // kbd_run_commands has reached the end and reset the count.
    if (kbd_queue_count >= KBD_QUEUE_SIZE)
        return;
    kbd_queue[kbd_queue_count].command = command;
    kbd_queue[kbd_queue_count].data = data;
    kbd_queue_count++;
}

int kbd_queued_commands(kbd_command *out, int max)
{
    std::lock_guard<std::mutex> guard(kbd_queue_lock);
    for (int i = 0; i < kbd_queue_count && i < max; i++)
        out[i] = kbd_queue[i];
    // This is the number queued, not the number copied: with 5 queued and max 2, two entries are
    // written and 5 is returned.
    return kbd_queue_count;
}

static void kbd_execute(const kbd_command &entry)
{
    switch (entry.command) {
    case KBD_CMD_MENU:
        // The trap argument is a pointer, so the number travels inside it and is not an address.
        // It is 0 for Esc, or the letter or digit pressed with Alt.
        interrupt_raise_trap(&maincpu_interrupt_state, kbd_menu_trap,
                             reinterpret_cast<void *>(static_cast<intptr_t>(entry.data)));
        break;
    case KBD_CMD_RESET:
        speed_restart_measure();
        interrupt_raise_reset(&maincpu_interrupt_state);
        break;
    case KBD_CMD_HARD_RESET:
        speed_restart_measure();
        machine_hard_reset();
        break;
    case KBD_CMD_RESTORE_PRESSED:
        machine_press_restore(1);
        break;
    case KBD_CMD_RESTORE_RELEASED:
        machine_press_restore(0);
        break;
    case KBD_CMD_TOGGLE_WARP:
        registry_toggle("WarpMode", nullptr);
        break;
    case KBD_CMD_FREEZE:
        if (kbd_freeze_action)
            kbd_freeze_action();
        break;
    case KBD_CMD_FLIP_NEXT:
        fliplist_attach_next(8, 1);
        break;
    case KBD_CMD_FLIP_PREVIOUS:
        fliplist_attach_next(8, 0);
        break;
    case KBD_CMD_FLIP_ADD:
        fliplist_add_current();
        break;
    case KBD_CMD_FLIP_REMOVE:
        fliplist_remove(8, nullptr);
        break;
    case KBD_CMD_TOGGLE_STATUSBAR:
        registry_set("ShowStatusbar", registry_int(statusbar_is_shown() ? 0 : 1));
        break;
    case KBD_CMD_DATASETTE_PLAY:
        // The control numbers follow a different order from the command codes: stop is 0, play 1,
        // forward 2, rewind 3 and record 4.
        datasette_control(1);
        break;
    case KBD_CMD_DATASETTE_STOP:
        datasette_control(0);
        break;
    case KBD_CMD_DATASETTE_FORWARD:
        datasette_control(2);
        break;
    case KBD_CMD_DATASETTE_REWIND:
        datasette_control(3);
        break;
    case KBD_CMD_DATASETTE_RECORD:
        datasette_control(4);
        break;
    default:
        log_err(LOG_PLAIN, "Unknown keyboard command %d.", entry.command);
        break;
    }
}

/* Commands queued while the queue runs run in the same call; the lock is
 * not held while a command runs, so a command may queue another. */
void kbd_run_commands(void)
{
    for (int i = 0;; i++) {
        kbd_command entry;
        {
            // The end test and the reset of the count share one lock, so a command queued by the
            // input thread cannot slip in between and be lost. Say three commands are queued and
            // the second queues another: the count becomes 4, the new one runs at i = 3, and at i
            // = 4 the queue is emptied.
            std::lock_guard<std::mutex> guard(kbd_queue_lock);
            if (i >= kbd_queue_count) {
                kbd_queue_count = 0;
                return;
            }
            entry = kbd_queue[i];
        }
        kbd_execute(entry);
    }
}

/* ------------------------------------------------------------------------ */
/* The handler. */

static void kbd_matrix_key(int code, int pressed)
{
    // Loaded once, so a keymap change from another thread cannot switch tables between the lookup
    // of the entry and that of its shift position.
    int index = kbd_current_keymap.load();
    if (index < 0)
        return;
    const keymap &map = kbd_keymaps[index];
    const keymap_entry &entry = map.entries[code];
    if (entry.row >= 0 && entry.column >= 0) {
        keyboard_set_key(entry.row, entry.column, pressed);
        if (entry.shift)
            keyboard_set_key(map.left_shift_row, map.left_shift_column, pressed);
    }
}

/* A hot key's modifiers may have reached the C64 before the combination
 * was complete: Left Ctrl is its Commodore key and the Shift keys its
 * Shift keys.  They are let go there when the hot key is taken, since
 * their own release may come while Alt is still held, and a key released
 * then stays down in the matrix. */
static void kbd_queue_hot_key(int command, int data, int modifiers)
{
    kbd_queue_command(command, data);
    static const struct {
        int bit, code;
    } keys[] = {{KBD_LEFT_CTRL, KEY_LEFT_CTRL}, {KBD_LEFT_SHIFT, KEY_LEFT_SHIFT}, {KBD_RIGHT_SHIFT, KEY_RIGHT_SHIFT}};
    for (const auto &key : keys)
        if (modifiers & key.bit)
            kbd_matrix_key(key.code, 0);
}

static void kbd_press(int code)
{
    // fetch_or returns the byte as it was before, so the bit is ORed in again to get the state
    // that includes this key. A modifier thus counts as held during its own press.
    int modifiers = kbd_modifiers.fetch_or(kbd_modifier_bit(code)) | kbd_modifier_bit(code);

    if (code == KEY_PGUP)
        kbd_queue_command(KBD_CMD_RESTORE_PRESSED, 0);

    if (code == KEY_ESC) {
        kbd_queue_command(KBD_CMD_MENU, 0);
        return;
    }
    if (code == KEY_SCROLL_LOCK) {
        kbd_queue_command(KBD_CMD_TOGGLE_WARP, 0);
        return;
    }
    // An action set here takes the key over with or without modifiers, Ctrl+Alt+F4 and Ctrl+Alt+F7
    // included. It is called directly on the input thread and does not pass through the queue.
    // With no action set, the key is handled like the others.
    if (code == KEY_F7 || code == KEY_F4) {
        void (*action)(void) = code == KEY_F7 ? kbd_f7_action.load() : kbd_f4_action.load();
        if (action) {
            action();
            return;
        }
    }

    /* Shift may be held as well: X keeps Ctrl+Alt+F1 to F12 for switching
     * to a text console, and Ctrl+Alt+Shift+Fn reaches the window. */
    const int ctrl_alt = KBD_LEFT_CTRL | KBD_LEFT_ALT;
    if ((modifiers & ctrl_alt) == ctrl_alt) {
        switch (code) {
        case KEY_F4:
            kbd_queue_hot_key(KBD_CMD_DATASETTE_RECORD, 0, modifiers);
            break;
        case KEY_F5:
            kbd_queue_hot_key(KBD_CMD_DATASETTE_PLAY, 0, modifiers);
            break;
        case KEY_F6:
            kbd_queue_hot_key(KBD_CMD_DATASETTE_REWIND, 0, modifiers);
            break;
        case KEY_F7:
            kbd_queue_hot_key(KBD_CMD_DATASETTE_FORWARD, 0, modifiers);
            break;
        case KEY_F8:
            kbd_queue_hot_key(KBD_CMD_DATASETTE_STOP, 0, modifiers);
            break;
        case KEY_F12:
            kbd_queue_hot_key(KBD_CMD_HARD_RESET, 0, modifiers);
            break;
        default:
            break;
        }
        // Leaves even when no hot key matched, so that with both keys held nothing falls through
        // to the Alt combinations below: Ctrl+Alt+F1 does not flip a disk and Ctrl+Alt+A opens no
        // menu.
        return;
    }

    if (modifiers & (KBD_LEFT_ALT | KBD_RIGHT_ALT)) {
        // Relies on the five commands from KBD_CMD_FLIP_NEXT on being numbered in the order of F1
        // to F5: F1 gives 7 (next), F3 gives 7 + 2 = 9 (add) and F5 gives 11 (status bar).
        // Renumbering them in kbd.h changes the hot keys.
        if (code >= KEY_F1 && code <= KEY_F5) {
            kbd_queue_hot_key(KBD_CMD_FLIP_NEXT + (code - KEY_F1), 0, modifiers);
        } else if (code == KEY_F12) {
            kbd_queue_hot_key(KBD_CMD_RESET, 0, modifiers);
        } else if (code == KEY_PAUSE) {
            kbd_queue_hot_key(KBD_CMD_FREEZE, 0, modifiers);
        } else {
            int character = kbd_key_character(code);
            if (character)
                kbd_queue_command(KBD_CMD_MENU, character);
        }
        return;
    }

    // A key the joystick code claims stops here, so it does not also type on the C64.
    if (joystick_key_event(code, 1))
        return;
    kbd_matrix_key(code, 1);
}

static void kbd_release(int code)
{
    // Computed with this key's bit already cleared, so letting go of the last Alt held is not
    // itself caught by the Alt test below.
    int modifiers = kbd_modifiers.fetch_and(~kbd_modifier_bit(code)) & ~kbd_modifier_bit(code);

    // Queued ahead of the Alt test, so RESTORE is released even if Alt went down in the meantime.
    if (code == KEY_PGUP)
        kbd_queue_command(KBD_CMD_RESTORE_RELEASED, 0);

    /* A key let go while Alt is held stays down in the C64 matrix. */
    if (modifiers & (KBD_LEFT_ALT | KBD_RIGHT_ALT))
        return;
    if (joystick_key_event(code, 0))
        return;
    kbd_matrix_key(code, 0);
}

void kbd_isr(void)
{
    int byte = scancode_read();
    if (byte < 0)
        return;
    // Checked before the prefix tests: the rest of the Pause sequence contains another E1, which
    // would otherwise start a second Pause.
    if (kbd_skip_count > 0) {
        kbd_skip_count--;
        return;
    }
    if (byte == 0xe0) {
        kbd_prefix_count++;
        return;
    }
    if (byte == 0xe1) {
        /* Pause sends E1 1D 45 E1 9D C5 and no release. */
        kbd_skip_count = 5;
        byte = KEY_PAUSE;
    }

    bool pressed = byte < 0x80;
    // The top bit marks a release: 0x1E is A pressed, 0x9E is 0x9E - 0x80 = 0x1E, A released. The
    // code therefore stays within 0 to 127, inside the 256 entries kbd_setup demands of a keymap.
    int code = pressed ? byte : byte - 0x80;
    if (kbd_prefix_count == 1)
        code = kbd_translate_extended(code);

    if (pressed)
        kbd_press(code);
    else
        kbd_release(code);
    kbd_prefix_count = 0;
}

/* ------------------------------------------------------------------------ */
/* Installation. */

void kbd_hook_interrupt(void)
{
    /* Released before the handler comes: a key that reaches it is kept. */
    keyboard_clear_keys();
    kbd_modifiers = 0;
    if (scancode_set_handler(kbd_isr) < 0) {
        log_err(LOG_PLAIN, "Cannot install the keyboard interrupt handler.");
        // exit runs the atexit functions, so kbd_restore_at_exit still puts back the earlier
        // handler, as kbd_setup registers it before hooking.
        exit(-1);
    }
}

void kbd_unhook_interrupt(void)
{
    if (scancode_set_handler(kbd_saved_handler) < 0)
        log_err(LOG_PLAIN, "Couldn't restore the standard kbd interrupt vector!");
    /* While the driver had the keyboard the BIOS saw no keys: nothing typed
     * meanwhile waits for the menus. */
    conio_discard_keys();
}

void kbd_restore_at_exit(void) { kbd_unhook_interrupt(); }

int kbd_setup(int count, const keymap *keymaps, const size_t *table_sizes)
{
    if (count < 1 || count > KBD_MAX_KEYMAPS || !keymaps || !table_sizes)
        return -1;
    // The checks come before the first change, so a refused call leaves the installed keymaps and
    // handler as they were.
    for (int i = 0; i < count; i++)
        if (!keymaps[i].entries || table_sizes[i] < KBD_KEYMAP_ENTRIES * sizeof(keymap_entry))
            return -1;

    scancode_handler current = scancode_get_handler();
    // On a repeated set-up the driver's own handler may still be installed. Saving it would make
    // kbd_unhook_interrupt restore kbd_isr and lose the handler that was there first.
    if (current != kbd_isr)
        kbd_saved_handler = current;
    if (!kbd_at_exit_registered) {
        atexit(kbd_restore_at_exit);
        kbd_at_exit_registered = true;
    }

    // Copies the structure but not the table behind entries, so the caller's tables must outlive
    // the driver.
    for (int i = 0; i < count; i++)
        kbd_keymaps[i] = keymaps[i];
    kbd_keymap_count = count;
    /* A stored index whose keymap is not installed selects keymap 0. */
    if (kbd_keymap_index / 2 >= count)
        kbd_keymap_index = 0;
    // Set after the keymaps are copied, because from here on a key press can look them up.
    kbd_current_keymap = kbd_keymap_index / 2;

    {
        std::lock_guard<std::mutex> guard(kbd_queue_lock);
        kbd_queue_count = 0;
    }
    kbd_hook_interrupt();
    return 0;
}

int kbd_init_c64(void)
{
    kbd_set_freeze_action(cartridge_press_freeze);
    // The table must be filled before kbd_setup hooks the handler. It is static, as the installed
    // keymap keeps pointing to it; row 1, column 7 is the C64's left shift, the same position the
    // table gives code 42.
    kbd_build_c64_keymap();
    static const keymap c64_keymap = {kbd_c64_keymap, 1, 7};
    static const size_t c64_size = sizeof(kbd_c64_keymap);
    return kbd_setup(1, &c64_keymap, &c64_size);
}

void kbd_set_freeze_action(void (*action)(void)) { kbd_freeze_action = action; }
void kbd_set_f7_action(void (*action)(void)) { kbd_f7_action = action; }
void kbd_set_f4_action(void (*action)(void)) { kbd_f4_action = action; }

const char *kbd_key_name(int code)
{
    if (code < 0 || code >= KBD_KEY_CODES)
        return nullptr;
    return kbd_key_names[code];
}
