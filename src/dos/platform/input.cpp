/* The input sources: see input.h. */
#include "dos/platform/input.h"

#include <atomic>
#include <thread>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "dos/platform/allegro.h"

namespace {

// Two kinds of joystick and mouse source are offered as tables of function pointers: one with
// nothing present and one backed by the graphics library. The current pointers start at the empty
// tables and never become null, so callers can use them without a test. The library's drivers
// start lazily, joysticks at the first count and the mouse at install. Until then they report no
// movement and no buttons.
int none_count(void) { return 0; }
void none_poll(void) {}
void none_axes(int, int *x, int *y)
{
    *x = 0;
    *y = 0;
}
int none_buttons(int) { return 0; }

const joystick_source none_joystick = {none_count, none_poll, none_axes, none_buttons};

int none_install(void) { return -1; }
void none_set_callback(input_mouse_callback) {}
void none_get_mickeys(int *dx, int *dy)
{
    *dx = 0;
    *dy = 0;
}

const mouse_source none_mouse = {none_install, none_set_callback, none_get_mickeys};

/* The library's joysticks. */
int allegro_joystick_state; /* 0 not tried, else the number found + 1 */

int allegro_count(void)
{
    // Marked as tried before trying, so a failure is remembered as state 1, count 0, and not
    // repeated. Three sticks found give state 3, count 2.
    if (allegro_joystick_state == 0) {
        allegro_joystick_state = 1;
        if (allegro_layer_init() == 0 && install_joystick(JOY_TYPE_AUTODETECT) == 0)
            allegro_joystick_state = 1 + (num_joysticks > 2 ? 2 : num_joysticks);
    }
    return allegro_joystick_state - 1;
}

void allegro_poll(void)
{
    if (allegro_joystick_state > 1)
        poll_joystick();
}

void allegro_axes(int stick, int *x, int *y)
{
    *x = 0;
    *y = 0;
    // Before the first count the state is 0, so this also turns away every stick then.
    if (stick < 0 || stick >= allegro_joystick_state - 1 || joy[stick].num_sticks < 1)
        return;
    const JOYSTICK_STICK_INFO &s = joy[stick].stick[0];
    // If both directions were set, left would win.
    if (s.num_axis >= 1)
        *x = s.axis[0].d1 ? -1 : (s.axis[0].d2 ? 1 : 0);
    if (s.num_axis >= 2)
        *y = s.axis[1].d1 ? -1 : (s.axis[1].d2 ? 1 : 0);
}

int allegro_buttons(int stick)
{
    if (stick < 0 || stick >= allegro_joystick_state - 1)
        return 0;
    int bits = 0;
    if (joy[stick].num_buttons >= 1 && joy[stick].button[0].b)
        bits |= INPUT_JOY_BUTTON1;
    if (joy[stick].num_buttons >= 2 && joy[stick].button[1].b)
        bits |= INPUT_JOY_BUTTON2;
    return bits;
}

const joystick_source allegro_joystick = {allegro_count, allegro_poll, allegro_axes, allegro_buttons};

/* The library's mouse.  Its callback runs on the library's input thread;
 * the trampoline counts the calls in flight, so that a new callback can be
 * installed knowing the old one has finished. */
std::atomic<input_mouse_callback> mouse_target;
std::atomic<int> mouse_calls_running;
bool mouse_installed;

void mouse_trampoline(int flags)
{
    // Counted before the target is loaded. The other way round, allegro_set_callback could see
    // zero while an old target was about to be called.
    mouse_calls_running.fetch_add(1);
    input_mouse_callback target = mouse_target.load();
    if (target != nullptr)
        target(flags & (INPUT_MOUSE_MOVE | INPUT_MOUSE_LEFT_DOWN | INPUT_MOUSE_LEFT_UP | INPUT_MOUSE_RIGHT_DOWN |
                        INPUT_MOUSE_RIGHT_UP));
    mouse_calls_running.fetch_sub(1);
}
END_OF_FUNCTION(mouse_trampoline)

int allegro_install(void)
{
    if (mouse_installed)
        return 0;
    // A failure leaves the flag clear, so the next install tries again, unlike the joysticks.
    if (allegro_layer_init() < 0 || install_mouse() < 0)
        return -1;
    mouse_installed = true;
    set_mouse_speed(1, 1);
    LOCK_FUNCTION(mouse_trampoline);
    mouse_callback = mouse_trampoline;
    return 0;
}

void allegro_set_callback(input_mouse_callback callback)
{
    mouse_target.store(callback);
    // The new target is stored first, so a call that starts during the wait already uses it. The
    // callback must not call this itself: it would wait for its own end.
    while (mouse_calls_running.load() != 0)
        std::this_thread::yield();
}

void allegro_get_mickeys(int *dx, int *dy)
{
    *dx = 0;
    *dy = 0;
    // Without an installed driver the movement stays 0, 0.
    if (mouse_installed)
        get_mouse_mickeys(dx, dy);
}

const mouse_source allegro_mouse = {allegro_install, allegro_set_callback, allegro_get_mickeys};

const joystick_source *current_joystick = &none_joystick;
const mouse_source *current_mouse = &none_mouse;

} // namespace

const joystick_source *input_none_joystick(void) { return &none_joystick; }
const joystick_source *input_allegro_joystick(void) { return &allegro_joystick; }
const mouse_source *input_allegro_mouse(void) { return &allegro_mouse; }
const mouse_source *input_none_mouse(void) { return &none_mouse; }

void input_set_joystick_source(const joystick_source *source)
{
    // Only the pointer is kept, so a source must outlive its use.
    current_joystick = source != nullptr ? source : &none_joystick;
}

void input_set_mouse_source(const mouse_source *source)
{
    current_mouse = source != nullptr ? source : &none_mouse;
}

const joystick_source *input_joystick(void) { return current_joystick; }
const mouse_source *input_mouse(void) { return current_mouse; }
