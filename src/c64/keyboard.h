/* Keyboard matrix and joystick latches.
 *
 * The front end reports every key change, already mapped to a matrix
 * position, with keyboard_set_key.  The change is latched and reaches the
 * matrix CIA 1 reads 1000 main-CPU cycles after the emulation thread has seen
 * it, through the main CPU's alarm "Keyboard".  A second latch, with the
 * alarm "Joystick", delays joystick values the same way.
 *
 * No key change is lost, however late the emulation thread takes them up:
 * the changes are queued in typing order and fed to the matrix in that
 * order, and a change of a key waits until the key's previous change has
 * stood KEYBOARD_HOLD_CYCLES (one Kernal keyboard scan, 20 ms) of emulated
 * time; the changes behind it wait with it (alarm "KeyboardFeed").  So a key
 * pressed and let go at once is seen pressed by the Kernal's scan, and a key
 * typed twice is seen let go in between.  Changes of other keys that come
 * together are fed together, as before.
 *
 * Threads: keyboard_set_key runs on the front end's key thread and touches
 * only the latched arrays (the state as typed), the queue (under its lock)
 * and keyboard_pending (all atomic); everything else runs on the emulation
 * thread, which alone touches the alarm queue. */
#ifndef MERO_C64_KEYBOARD_H
#define MERO_C64_KEYBOARD_H

#include <atomic>
#include <cstdint>

constexpr int KEYBOARD_ROWS = 16;
constexpr int KEYBOARD_COLUMNS = 8;
constexpr uint32_t KEYBOARD_DELAY = 1000; /* cycles from the poll to the copy */
/* How long a key change stands before the next change of that key: 20 ms at
 * the fastest machine clock (NTSC), at least one Kernal keyboard scan. */
constexpr uint32_t KEYBOARD_HOLD_CYCLES = 20455;

/* The matrix CIA 1 reads: bit c of keyboard_rows[r] and bit r of
 * keyboard_columns[c] are set while key (row r, column c) is held.  Rows 0-7
 * are the C64 matrix, rows 8-10 the extra rows.  Emulation thread only. */
extern int keyboard_rows[KEYBOARD_ROWS];
extern int keyboard_columns[KEYBOARD_COLUMNS];

/* The matrix as typed, in the same form: every change of keyboard_set_key
 * at once.  What CIA 1 reads follows it through the paced feed above. */
extern std::atomic<int> keyboard_latched_rows[KEYBOARD_ROWS];
extern std::atomic<int> keyboard_latched_columns[KEYBOARD_COLUMNS];

/* Set by keyboard_set_key; the CPU loop calls keyboard_poll when it finds it
 * set. */
extern std::atomic<int> keyboard_pending;

/* The joystick latch, in the layout of joystick_port_state (index 1 port 1,
 * index 2 port 2). */
extern uint8_t joystick_latched[3];

/* Sets up the alarms "Keyboard", "KeyboardFeed" and "Joystick" on
 * maincpu_alarm_queue and the clock-overflow callback; once,
 * after the queue exists. */
void keyboard_setup(void);

/* Key thread: presses (pressed nonzero) or releases key (row, column).  A row
 * outside 0-15 or a column outside 0-7 changes nothing. */
void keyboard_set_key(int row, int column, int pressed);

/* Emulation thread, at an instruction boundary: feeds the queued changes
 * that may be fed now and arms the copy of the fed matrix 1000 cycles from
 * now (a copy already armed is moved). */
void keyboard_poll(void);

/* Emulation thread: releases every key, latched, queued and live. */
void keyboard_clear_keys(void);

/* Emulation thread: change joystick_latched[port] (port 1 or 2; an index
 * outside 0-2 is ignored) and, except for the clear, arm its copy into joystick_port_state
 * 1000 cycles from now. */
void joystick_latch_set(int port, uint8_t value);
void joystick_latch_or(int port, uint8_t value);
void joystick_latch_and(int port, uint8_t value);
void joystick_latch_clear(int port);

#endif
