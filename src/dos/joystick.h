/* The host side of the C64's control ports.
 *
 * Each port takes its bits from a selectable device ("JoyDevice1",
 * "JoyDevice2"): the numeric keypad, one of two configurable key sets, or one
 * of two PC joysticks.  Keys come from the keyboard driver's handler; the PC
 * joysticks are polled once per frame.
 *
 * Threads: joystick_key_event runs on the keyboard's input thread and the
 * mouse callback on the mouse's, both changing single bits of
 * joystick_port_state atomically; the emulation thread reads the bytes and
 * replaces whole ones (joystick_poll, the joystick latch) atomically too. */
#ifndef MERO_DOS_JOYSTICK_H
#define MERO_DOS_JOYSTICK_H

#include <atomic>
#include <cstdint>

/* Index 1 control port 1, index 2 control port 2; bits up 1, down 2, left 4,
 * right 8, fire 16; a set bit is a closed switch. */
extern uint8_t joystick_port_state[3];

/* A port's bits as the emulation reads or replaces them, atomically like
 * the input threads' changes. */
inline uint8_t joystick_port_bits(int port)
{
    return std::atomic_ref<uint8_t>(joystick_port_state[port]).load();
}
inline void joystick_set_port_bits(int port, uint8_t bits)
{
    std::atomic_ref<uint8_t>(joystick_port_state[port]).store(bits);
}

enum {
    JOYSTICK_UP = 0x01,
    JOYSTICK_DOWN = 0x02,
    JOYSTICK_LEFT = 0x04,
    JOYSTICK_RIGHT = 0x08,
    JOYSTICK_FIRE = 0x10
};

/* Values of "JoyDevice1" and "JoyDevice2"; other values select nothing. */
enum {
    JOYDEV_NONE = 0,
    JOYDEV_NUMPAD = 1,
    JOYDEV_KEYSET1 = 2,
    JOYDEV_KEYSET2 = 3,
    JOYDEV_PC1 = 4,
    JOYDEV_PC2 = 5
};

/* Directions of a key set, in the order of its nine keys. */
constexpr int JOYSTICK_DIRECTIONS = 9;

int joystick_add_resources(void);
int joystick_add_options(void);

/* Looks for PC joysticks and reports on standard output; only the first
 * call does anything. */
void joystick_detect(void);
/* Reads the PC joysticks into the ports that use them; once per frame. */
void joystick_poll(void);
void joystick_shutdown(void);

/* The key-driven joysticks: nonzero when a joystick used the key (internal
 * key code of the keyboard driver, pressed 1 or 0). */
int joystick_key_event(int code, int pressed);
/* Key set 0 or 1 as device 2 or 3: 1 when the key belongs to the set and a
 * port uses the device, else 0. */
int joystick_handle_keyset(int device, int set, int code, int pressed);

/* "NorthWest" ... "West", "Fire" for index 0-8; null otherwise. */
const char *joystick_direction_name(int index);

#endif
