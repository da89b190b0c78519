/* Keyboard matrix and joystick latches: see keyboard.h. */
#include "c64/keyboard.h"

#include <deque>
#include <mutex>

#include "c64/maincpu.h"
#include "core/alarm.h"
#include "core/overflow_guard.h"
#include "dos/joystick.h"

int keyboard_rows[KEYBOARD_ROWS];
int keyboard_columns[KEYBOARD_COLUMNS];
std::atomic<int> keyboard_latched_rows[KEYBOARD_ROWS];
std::atomic<int> keyboard_latched_columns[KEYBOARD_COLUMNS];
std::atomic<int> keyboard_pending;
uint8_t joystick_latched[3];

static struct alarm keyboard_alarm;
static struct alarm keyboard_feed_alarm;
static struct alarm joystick_alarm;

/* The key changes in typing order, from the key thread to the emulation
 * thread. */
struct keyboard_event {
    int row, column, pressed;
};
static std::mutex keyboard_events_lock;
static std::deque<keyboard_event> keyboard_events;

/* The matrix as the changes fed so far have made it; the copy alarm takes it
 * into the live matrix.  Emulation thread only. */
static int keyboard_fed_rows[KEYBOARD_ROWS];
static int keyboard_fed_columns[KEYBOARD_COLUMNS];

/* Per key: until which clock its last change must stand before the next
 * change of that key may be fed (valid while `holding' is set). */
static bool keyboard_holding[KEYBOARD_ROWS][KEYBOARD_COLUMNS];
static uint32_t keyboard_hold_until[KEYBOARD_ROWS][KEYBOARD_COLUMNS];

static void keyboard_alarm_handler(int32_t, void *)
{
    alarm_cancel(&keyboard_alarm);
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        keyboard_rows[r] = keyboard_fed_rows[r];
    for (int c = 0; c < KEYBOARD_COLUMNS; c++)
        keyboard_columns[c] = keyboard_fed_columns[c];
}

static bool keyboard_still_held(const keyboard_event &e)
{
    return keyboard_holding[e.row][e.column] &&
           static_cast<int32_t>(keyboard_hold_until[e.row][e.column] - maincpu_clock) > 0;
}

/* Feeds the queued changes in their order until one must wait for its key's
 * earlier change to have stood one keyboard scan; that one is fed by the
 * feed alarm when its time has come.  Changes of different keys that are
 * fed together reach the matrix together. */
static void keyboard_feed(void)
{
    bool fed = false;
    uint32_t wait_until = 0;
    bool waiting = false;
    for (;;) {
        keyboard_event e;
        {
            std::lock_guard<std::mutex> guard(keyboard_events_lock);
            if (keyboard_events.empty())
                break;
            e = keyboard_events.front();
            if (keyboard_still_held(e)) {
                wait_until = keyboard_hold_until[e.row][e.column];
                waiting = true;
                break;
            }
            keyboard_events.pop_front();
        }
        if (e.pressed) {
            keyboard_fed_rows[e.row] |= 1 << e.column;
            keyboard_fed_columns[e.column] |= 1 << e.row;
        } else {
            keyboard_fed_rows[e.row] &= ~(1 << e.column);
            keyboard_fed_columns[e.column] &= ~(1 << e.row);
        }
        keyboard_holding[e.row][e.column] = true;
        keyboard_hold_until[e.row][e.column] = maincpu_clock + KEYBOARD_HOLD_CYCLES;
        fed = true;
    }
    if (fed)
        alarm_set(&keyboard_alarm, maincpu_clock + KEYBOARD_DELAY);
    if (waiting) {
        alarm_set(&keyboard_feed_alarm, wait_until);
        return;
    }
    /* Nothing waits: the alarm comes back when the first hold ends, to
     * forget it, so that no hold outlives its scan. */
    bool holding = false;
    uint32_t first_end = 0;
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        for (int c = 0; c < KEYBOARD_COLUMNS; c++)
            if (keyboard_holding[r][c] &&
                (!holding || static_cast<int32_t>(keyboard_hold_until[r][c] - first_end) < 0)) {
                first_end = keyboard_hold_until[r][c];
                holding = true;
            }
    if (holding)
        alarm_set(&keyboard_feed_alarm, first_end);
    else
        alarm_cancel(&keyboard_feed_alarm);
}

static void keyboard_feed_alarm_handler(int32_t, void *)
{
    alarm_cancel(&keyboard_feed_alarm);
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        for (int c = 0; c < KEYBOARD_COLUMNS; c++)
            if (keyboard_holding[r][c] && static_cast<int32_t>(keyboard_hold_until[r][c] - maincpu_clock) <= 0)
                keyboard_holding[r][c] = false;
    keyboard_feed();
}

static void keyboard_clk_overflow_callback(uint32_t amount, void *)
{
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        for (int c = 0; c < KEYBOARD_COLUMNS; c++)
            keyboard_hold_until[r][c] -= amount;
}

static void joystick_alarm_handler(int32_t, void *)
{
    alarm_cancel(&joystick_alarm);
    for (int port = 0; port < 3; port++)
        joystick_set_port_bits(port, joystick_latched[port]);
}

void keyboard_setup(void)
{
    alarm_setup(&keyboard_alarm, maincpu_alarm_queue, "Keyboard", keyboard_alarm_handler, nullptr);
    alarm_setup(&keyboard_feed_alarm, maincpu_alarm_queue, "KeyboardFeed", keyboard_feed_alarm_handler, nullptr);
    alarm_setup(&joystick_alarm, maincpu_alarm_queue, "Joystick", joystick_alarm_handler, nullptr);
    overflow_guard_add_callback(&maincpu_overflow_guard, keyboard_clk_overflow_callback, nullptr);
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
    {
        std::lock_guard<std::mutex> guard(keyboard_events_lock);
        keyboard_events.push_back({row, column, pressed ? 1 : 0});
    }
    keyboard_pending.store(1, std::memory_order_release);
}

void keyboard_poll(void)
{
    keyboard_pending = 0;
    /* While a change waits for its hold the feed alarm goes on by itself. */
    if (keyboard_feed_alarm.queue != nullptr && keyboard_feed_alarm.pending_index >= 0) {
        std::lock_guard<std::mutex> guard(keyboard_events_lock);
        if (!keyboard_events.empty() && keyboard_still_held(keyboard_events.front()))
            return;
    }
    keyboard_feed();
}

void keyboard_clear_keys(void)
{
    {
        std::lock_guard<std::mutex> guard(keyboard_events_lock);
        keyboard_events.clear();
    }
    /* The driver releases every key already while the machine is being set
     * up, before the alarms exist. */
    if (keyboard_feed_alarm.queue != nullptr)
        alarm_cancel(&keyboard_feed_alarm);
    for (auto &row : keyboard_holding)
        for (bool &held : row)
            held = false;
    for (int r = 0; r < KEYBOARD_ROWS; r++) {
        keyboard_latched_rows[r] = 0;
        keyboard_fed_rows[r] = 0;
        keyboard_rows[r] = 0;
    }
    for (int c = 0; c < KEYBOARD_COLUMNS; c++) {
        keyboard_latched_columns[c] = 0;
        keyboard_fed_columns[c] = 0;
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
