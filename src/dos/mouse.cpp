/* The PC mouse as a 1351: see mouse.h. */
#include "dos/mouse.h"

#include <atomic>
#include <cstdint>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/platform/input.h"

// Driver events become port 1 bits and a movement flag, and pot reads turn that flag into motion.
// The callback never touches the two position counters; mouse_read_pot takes the flag, fetches the
// mickeys and advances them. The setting can arrive before or after the driver is found, so
// mouse_setup and mouse_set_enabled each install the callback once both conditions hold.
static int mouse_enabled;
static int mouse_available;
static std::atomic<int> mouse_moved;
static uint8_t mouse_x;
static uint8_t mouse_y;

static void mouse_port1_bit(uint8_t bit, bool pressed)
{
    // A plain read-modify-write could lose a change another thread makes to a different bit of
    // this byte.
    std::atomic_ref<uint8_t> state(joystick_port_state[1]);
    if (pressed)
        state.fetch_or(bit);
    else
        state.fetch_and(static_cast<uint8_t>(~bit));
}

void mouse_button_callback(int flags)
{
    if (flags & INPUT_MOUSE_MOVE)
        mouse_moved.store(1);
    // Up is handled before down, so a call carrying both flags leaves the bit set.
    if (flags & INPUT_MOUSE_LEFT_UP)
        mouse_port1_bit(JOYSTICK_FIRE, false);
    if (flags & INPUT_MOUSE_LEFT_DOWN)
        mouse_port1_bit(JOYSTICK_FIRE, true);
    if (flags & INPUT_MOUSE_RIGHT_UP)
        mouse_port1_bit(JOYSTICK_UP, false);
    if (flags & INPUT_MOUSE_RIGHT_DOWN)
        mouse_port1_bit(JOYSTICK_UP, true);
}

int mouse_read_pot(int reg)
{
    // This tests the driver, not the setting: with "Mouse" off the counters merely stop, as no
    // callback raises the flag.
    if (!mouse_available)
        return 0xff;
    /* The flag is taken before the fetch, so a movement reported meanwhile
     * is fetched at the next read instead of being forgotten. */
    if (mouse_moved.exchange(0)) {
        int dx = 0, dy = 0;
        input_mouse()->get_mickeys(&dx, &dy);
        // The counters wrap modulo 256: 250 with dx = 30 gives 260, stored as 4. Division
        // truncates toward zero, so dx = 2 adds nothing.
        mouse_x = static_cast<uint8_t>(mouse_x + dx / 3);
        mouse_y = static_cast<uint8_t>(mouse_y + dy / 3);
    }
    // Bits 0 and 7 end up clear: a counter of 103 gives 51, then 50.
    if (reg == 0x19)
        return (mouse_x >> 1) & 0x7e;
    // Y runs backwards: counter 0 reads as 126, 255 as 0.
    return ((255 - mouse_y) >> 1) & 0x7e;
}

int mouse_setup(void)
{
    log_info(LOG_PLAIN, "Attempting to initialize the mouse driver... ");
    const mouse_source *source = input_mouse();
    if (source->install() == -1) {
        log_err(LOG_PLAIN, "Mouse initialization failed!");
        mouse_available = 0;
        return -1;
    }
    log_info(LOG_PLAIN, "Mouse is available.");
    mouse_available = 1;
    if (mouse_enabled)
        source->set_callback(mouse_button_callback);
    return 0;
}

int mouse_set_enabled(int value)
{
    mouse_enabled = value;
    if (value && mouse_available)
        input_mouse()->set_callback(mouse_button_callback);
    else
        input_mouse()->set_callback(nullptr);
    return 0;
}

int mouse_is_enabled(void) { return mouse_enabled; }

static int mouse_enabled_setter(registry_value value, intptr_t)
{
    return mouse_set_enabled(registry_as_int(value));
}

static const resource mouse_resources[] = {
    {"Mouse", RES_INTEGER, registry_int(0), &mouse_enabled, mouse_enabled_setter, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const cmdline_entry mouse_options[] = {
    {"-mouse", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Mouse", 0, nullptr,
     "Enable emulation of the 1351 proportional mouse"},
    {"+mouse", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Mouse", registry_int(0), nullptr,
     "Disable emulation of the 1351 proportional mouse"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int mouse_add_resources(void) { return registry_add_table(mouse_resources); }
int mouse_add_options(void) { return cmdline_add_table(mouse_options); }
