/* The input sources: see input.h. */
#include "dos/platform/input.h"

namespace {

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

const joystick_source *current_joystick = &none_joystick;
const mouse_source *current_mouse = &none_mouse;

} // namespace

const joystick_source *input_none_joystick(void) { return &none_joystick; }
const mouse_source *input_none_mouse(void) { return &none_mouse; }

void input_set_joystick_source(const joystick_source *source)
{
    current_joystick = source != nullptr ? source : &none_joystick;
}

void input_set_mouse_source(const mouse_source *source)
{
    current_mouse = source != nullptr ? source : &none_mouse;
}

const joystick_source *input_joystick(void) { return current_joystick; }
const mouse_source *input_mouse(void) { return current_mouse; }
