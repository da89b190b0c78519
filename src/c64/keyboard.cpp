/* Keyboard matrix and joystick latches: see keyboard.h. */
#include "c64/keyboard.h"

#include "c64/maincpu.h"
#include "core/alarm.h"
#include "dos/joystick.h"

int keyboard_rows[KEYBOARD_ROWS];
int keyboard_columns[KEYBOARD_COLUMNS];
std::atomic<int> keyboard_latched_rows[KEYBOARD_ROWS];
std::atomic<int> keyboard_latched_columns[KEYBOARD_COLUMNS];
std::atomic<int> keyboard_pending;
uint8_t joystick_latched[3];

static struct alarm keyboard_alarm;
static struct alarm joystick_alarm;

static void keyboard_alarm_handler(int32_t, void *)
{
    alarm_cancel(&keyboard_alarm);
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        keyboard_rows[r] = keyboard_latched_rows[r].load();
    for (int c = 0; c < KEYBOARD_COLUMNS; c++)
        keyboard_columns[c] = keyboard_latched_columns[c].load();
}

static void joystick_alarm_handler(int32_t, void *)
{
    alarm_cancel(&joystick_alarm);
    for (int port = 0; port < 3; port++)
        joystick_port_state[port] = joystick_latched[port];
}

void keyboard_setup(void)
{
    alarm_setup(&keyboard_alarm, maincpu_alarm_queue, "Keyboard", keyboard_alarm_handler, nullptr);
    alarm_setup(&joystick_alarm, maincpu_alarm_queue, "Joystick", joystick_alarm_handler, nullptr);
}

void keyboard_set_key(int row, int column, int pressed)
{
    /* The arrays end at row 15 and column 7; a position beyond them (no
     * keymap produces one) is dropped like a key without a position. */
    if (row < 0 || row >= KEYBOARD_ROWS || column < 0 || column >= KEYBOARD_COLUMNS)
        return;
    if (pressed) {
        keyboard_latched_rows[row].fetch_or(1 << column);
        keyboard_latched_columns[column].fetch_or(1 << row);
    } else {
        keyboard_latched_rows[row].fetch_and(~(1 << column));
        keyboard_latched_columns[column].fetch_and(~(1 << row));
    }
    keyboard_pending = 1;
}

void keyboard_poll(void)
{
    keyboard_pending = 0;
    alarm_set(&keyboard_alarm, maincpu_clock + KEYBOARD_DELAY);
}

void keyboard_clear_keys(void)
{
    for (int r = 0; r < KEYBOARD_ROWS; r++) {
        keyboard_latched_rows[r] = 0;
        keyboard_rows[r] = 0;
    }
    for (int c = 0; c < KEYBOARD_COLUMNS; c++) {
        keyboard_latched_columns[c] = 0;
        keyboard_columns[c] = 0;
    }
}

static bool joystick_valid_port(int port) { return port >= 0 && port < 3; }

void joystick_latch_set(int port, uint8_t value)
{
    if (!joystick_valid_port(port))
        return;
    joystick_latched[port] = value;
    alarm_set(&joystick_alarm, maincpu_clock + KEYBOARD_DELAY);
}

void joystick_latch_or(int port, uint8_t value)
{
    if (!joystick_valid_port(port))
        return;
    joystick_latched[port] |= value;
    alarm_set(&joystick_alarm, maincpu_clock + KEYBOARD_DELAY);
}

void joystick_latch_and(int port, uint8_t value)
{
    if (!joystick_valid_port(port))
        return;
    joystick_latched[port] &= value;
    alarm_set(&joystick_alarm, maincpu_clock + KEYBOARD_DELAY);
}

void joystick_latch_clear(int port)
{
    if (joystick_valid_port(port))
        joystick_latched[port] = 0;
}
