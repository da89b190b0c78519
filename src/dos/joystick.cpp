/* The host side of the control ports: see joystick.h. */
#include "dos/joystick.h"

#include <atomic>
#include <cstdio>

#include "core/cmdline.h"
#include "core/registry.h"
#include "dos/kbd.h"
#include "dos/platform/input.h"

// Turns host keys and PC joysticks into the switch bits of the two control ports. Key events look
// up a direction in the keypad table or a key set and change single bits on the ports that
// selected that device. PC joysticks are read by joystick_poll, which replaces a port's whole
// byte, and only after joystick_detect has found one. The device of each port and the keys of the
// sets are resources, written through the setters below.
uint8_t joystick_port_state[3];

// Index 0 is unused, so that port numbers index directly. The initial 0 is JOYDEV_NONE.
static int joystick_device[3]; /* index 1 and 2: "JoyDevice1", "JoyDevice2" */
static int joystick_keyset[2][JOYSTICK_DIRECTIONS];
// 0 until joystick_detect has run, which also keeps joystick_poll idle; at most 2.
static int joystick_count;
static int joystick_detected;

// Clockwise from the upper left, with fire last. The bit table below, the columns of
// joystick_keyset and the numbers in the resource macros share this order, so change them
// together.
static const char *const joystick_direction_names[JOYSTICK_DIRECTIONS] = {
    "NorthWest", "North", "NorthEast", "East", "SouthEast", "South", "SouthWest", "West", "Fire"};

static const uint8_t joystick_direction_bits[JOYSTICK_DIRECTIONS] = {
    JOYSTICK_UP | JOYSTICK_LEFT,   JOYSTICK_UP,   JOYSTICK_UP | JOYSTICK_RIGHT,
    JOYSTICK_RIGHT,                JOYSTICK_DOWN | JOYSTICK_RIGHT, JOYSTICK_DOWN,
    JOYSTICK_DOWN | JOYSTICK_LEFT, JOYSTICK_LEFT, JOYSTICK_FIRE};

/* The numeric keypad device: the bits of a key code, 0 for other keys. */
static uint8_t joystick_keypad_bits(int code)
{
    // Diagonal keys give two bits at once: code 71 gives up 1 and left 4, together 5. Codes 76 and
    // 80 both mean down.
    switch (code) {
    case 71: return JOYSTICK_UP | JOYSTICK_LEFT;     /* Numpad 7 */
    case 72: return JOYSTICK_UP;                     /* Numpad 8 */
    case 73: return JOYSTICK_UP | JOYSTICK_RIGHT;    /* Numpad 9 */
    case 75: return JOYSTICK_LEFT;                   /* Numpad 4 */
    case 76: return JOYSTICK_DOWN;                   /* Numpad 5 */
    case 77: return JOYSTICK_RIGHT;                  /* Numpad 6 */
    case 79: return JOYSTICK_DOWN | JOYSTICK_LEFT;   /* Numpad 1 */
    case 80: return JOYSTICK_DOWN;                   /* Numpad 2 */
    case 81: return JOYSTICK_DOWN | JOYSTICK_RIGHT;  /* Numpad 3 */
    case 82: return JOYSTICK_FIRE;                   /* Numpad 0 */
    case 100: return JOYSTICK_FIRE;                  /* Right Ctrl */
    default: return 0;
    }
}

static bool joystick_device_used(int device)
{
    return joystick_device[1] == device || joystick_device[2] == device;
}

/* Presses or releases bits on every port with the device; a byte-wide atomic
 * read-modify-write, as the keyboard and the mouse change bits from their
 * own threads. */
static void joystick_change_bits(int device, uint8_t bits, int pressed)
{
    // Does not stop at the first match, as both ports may have the same device and then move
    // together.
    for (int port = 1; port <= 2; port++) {
        if (joystick_device[port] != device)
            continue;
        // A plain read and write back could lose a bit that another thread changes in between.
        // Releasing keeps the other bits: state 5 with 4 released is 5 AND 0xFB, which leaves 1.
        std::atomic_ref<uint8_t> state(joystick_port_state[port]);
        if (pressed)
            state.fetch_or(bits);
        else
            state.fetch_and(static_cast<uint8_t>(~bits));
    }
}

int joystick_handle_keyset(int device, int set, int code, int pressed)
{
    // The range test protects the index into joystick_keyset. A set whose device no port has
    // selected does not claim its keys.
    if (set < 0 || set > 1 || !joystick_device_used(device))
        return 0;
    for (int i = 0; i < JOYSTICK_DIRECTIONS; i++) {
        // The first match ends the search, so a code given to two directions acts as the earlier
        // one.
        if (joystick_keyset[set][i] == code) {
            joystick_change_bits(device, joystick_direction_bits[i], pressed);
            return 1;
        }
    }
    return 0;
}

int joystick_key_event(int code, int pressed)
{
    // All three devices are tried even after a match, since one key may serve both ports. With the
    // keypad on port 1 and a first key set holding code 72 on port 2, that key acts on both.
    int used = 0;
    if (joystick_device_used(JOYDEV_NUMPAD)) {
        uint8_t bits = joystick_keypad_bits(code);
        if (bits) {
            joystick_change_bits(JOYDEV_NUMPAD, bits, pressed);
            used = 1;
        }
    }
    if (joystick_handle_keyset(JOYDEV_KEYSET1, 0, code, pressed))
        used = 1;
    if (joystick_handle_keyset(JOYDEV_KEYSET2, 1, code, pressed))
        used = 1;
    return used;
}

static uint8_t joystick_read_pc(const joystick_source *source, int stick)
{
    // Only the sign of an axis counts; 0 is the centre. An x of -1 and a y of 1 give left 4 and
    // down 2, together 6. Either button sets fire.
    int x = 0, y = 0;
    source->axes(stick, &x, &y);
    uint8_t bits = 0;
    if (x < 0)
        bits |= JOYSTICK_LEFT;
    if (x > 0)
        bits |= JOYSTICK_RIGHT;
    if (y < 0)
        bits |= JOYSTICK_UP;
    if (y > 0)
        bits |= JOYSTICK_DOWN;
    if (source->buttons(stick) & (INPUT_JOY_BUTTON1 | INPUT_JOY_BUTTON2))
        bits |= JOYSTICK_FIRE;
    return bits;
}

void joystick_poll(void)
{
    if (joystick_count == 0)
        return;
    const joystick_source *source = input_joystick();
    // One poll of the source serves both sticks, and comes before their axes and buttons are read.
    source->poll();
    for (int port = 1; port <= 2; port++) {
        // Ports with other devices are not stored to, or the bits set by key events would be wiped
        // each frame. With a single joystick found, a port set to JOYDEV_PC2 is left untouched
        // too.
        if (joystick_device[port] == JOYDEV_PC1)
            joystick_set_port_bits(port, joystick_read_pc(source, 0));
        else if (joystick_device[port] == JOYDEV_PC2 && joystick_count == 2)
            joystick_set_port_bits(port, joystick_read_pc(source, 1));
    }
}

void joystick_detect(void)
{
    if (joystick_detected)
        return;
    // Set before the search, so it runs once whatever the result.
    joystick_detected = 1;

    fputs("Checking for joysticks...", stdout);
    int found = input_joystick()->count();
    // More than two joysticks count as two, the number of sticks joystick_poll can read.
    if (found >= 2) {
        joystick_count = 2;
        fputs(" Two joysticks found.", stdout);
    } else if (found == 1) {
        joystick_count = 1;
        fputs(" One joystick found.\n", stdout);
    } else {
        joystick_count = 0;
        fputs(" No joysticks found.\n", stdout);
    }
    fflush(stdout);
}

void joystick_shutdown(void) {}

const char *joystick_direction_name(int index)
{
    if (index < 0 || index >= JOYSTICK_DIRECTIONS)
        return nullptr;
    return joystick_direction_names[index];
}

/* ---------------------------------------------------------------------- */

static int joystick_device_setter(registry_value value, intptr_t port)
{
    // Takes any integer. A number that matches no device, such as 9, simply leaves the port
    // without keys or joystick.
    joystick_device[port] = registry_as_int(value);
    return 0;
}

/* param: set * JOYSTICK_DIRECTIONS + direction.  Only the keyboard driver's
 * key codes are taken. */
static int joystick_keyset_setter(registry_value value, intptr_t param)
{
    int code = registry_as_int(value);
    // A code out of range is refused with -1 and the old key stays.
    if (code < 0 || code >= KBD_KEY_CODES)
        return -1;
    // Undoes the packing done by the resource macro: 12 gives set 12 / 9 = 1 and direction 12 % 9
    // = 3, the East key of the second set.
    joystick_keyset[param / JOYSTICK_DIRECTIONS][param % JOYSTICK_DIRECTIONS] = code;
    return 0;
}

// The set counts from 1 in the resource name but from 0 in the array. Set 2, direction 3, "East"
// becomes "KeySet2East", stored in joystick_keyset[1][3] with parameter 1 * 9 + 3 = 12.
#define JOYSTICK_KEYSET_RESOURCE(set, dir, name)                                                     \
    {"KeySet" #set name, RES_INTEGER, registry_int(0), &joystick_keyset[(set) - 1][dir],           \
     joystick_keyset_setter, ((set) - 1) * JOYSTICK_DIRECTIONS + (dir)}

#define JOYSTICK_KEYSET_RESOURCES(set)                                                               \
    JOYSTICK_KEYSET_RESOURCE(set, 0, "NorthWest"), JOYSTICK_KEYSET_RESOURCE(set, 1, "North"),       \
        JOYSTICK_KEYSET_RESOURCE(set, 2, "NorthEast"), JOYSTICK_KEYSET_RESOURCE(set, 3, "East"),    \
        JOYSTICK_KEYSET_RESOURCE(set, 4, "SouthEast"), JOYSTICK_KEYSET_RESOURCE(set, 5, "South"),   \
        JOYSTICK_KEYSET_RESOURCE(set, 6, "SouthWest"), JOYSTICK_KEYSET_RESOURCE(set, 7, "West"),    \
        JOYSTICK_KEYSET_RESOURCE(set, 8, "Fire")

// The last field of the device rows is the port number handed to joystick_device_setter. The row
// with a null name ends the table, which is passed on without a length.
static const resource joystick_resources[] = {
    {"JoyDevice1", RES_INTEGER, registry_int(0), &joystick_device[1], joystick_device_setter, 1},
    {"JoyDevice2", RES_INTEGER, registry_int(0), &joystick_device[2], joystick_device_setter, 2},
    JOYSTICK_KEYSET_RESOURCES(1),
    JOYSTICK_KEYSET_RESOURCES(2),
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

// Each option takes one argument and names the resource it sets, so no function of its own is
// given.
static const cmdline_entry joystick_options[] = {
    {"-joydev1", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "JoyDevice1", 0, "<number>",
     "Set input device for joystick #1"},
    {"-joydev2", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "JoyDevice2", 0, "<number>",
     "Set input device for joystick #2"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int joystick_add_resources(void) { return registry_add_table(joystick_resources); }
int joystick_add_options(void) { return cmdline_add_table(joystick_options); }
