/* The PC game-port joysticks and the PC mouse, as the input modules see
 * them.
 *
 * A joystick source reports how many sticks are present (0, 1 or 2), reads
 * them on poll and then tells each stick's directions and buttons.  A mouse
 * source installs its driver, keeps the mickey counters (the movement at the
 * driver's full resolution, without acceleration or range limits) and calls
 * one callback with the mouse event flags below on every movement or button
 * change.  The defaults are sources with nothing present; the window layer or
 * a test installs others.
 *
 * Threads: the mouse callback may run on another thread; set_callback waits
 * for a running callback, so the old one no longer runs after it returns. */
#ifndef MERO_DOS_PLATFORM_INPUT_H
#define MERO_DOS_PLATFORM_INPUT_H

/* Flags of a mouse event. */
enum {
    INPUT_MOUSE_MOVE = 0x01,
    INPUT_MOUSE_LEFT_DOWN = 0x02,
    INPUT_MOUSE_LEFT_UP = 0x04,
    INPUT_MOUSE_RIGHT_DOWN = 0x08,
    INPUT_MOUSE_RIGHT_UP = 0x10
};

/* Buttons of a joystick. */
enum { INPUT_JOY_BUTTON1 = 0x01, INPUT_JOY_BUTTON2 = 0x02 };

struct joystick_source {
    /* Number of joysticks present, 0 to 2. */
    int (*count)(void);
    /* Reads the present joysticks; what axes and buttons tell afterwards. */
    void (*poll)(void);
    /* Directions of joystick 0 or 1 at the last poll: each axis is -1 (left
     * or up), 0 (centre) or 1 (right or down), as the driver's own
     * calibration decides. */
    void (*axes)(int stick, int *x, int *y);
    /* INPUT_JOY_BUTTON* bits of joystick 0 or 1 at the last poll. */
    int (*buttons)(int stick);
};

typedef void (*input_mouse_callback)(int flags);

struct mouse_source {
    /* Installs the mouse driver; 0, or -1 when there is no mouse. */
    int (*install)(void);
    /* Installs the event callback (null: none). */
    void (*set_callback)(input_mouse_callback callback);
    /* The movement since the previous call, in mickeys. */
    void (*get_mickeys)(int *dx, int *dy);
};

/* Sources with nothing present: no joystick, and a mouse driver that fails
 * to install. */
const joystick_source *input_none_joystick(void);
const mouse_source *input_none_mouse(void);

/* The sources of the graphics library: its joystick driver (started at
 * the first count, which also starts the library; no joystick when either
 * fails) and its mouse driver (install starts the library and the driver;
 * the mickeys are the library's).  They are what the program uses outside
 * console mode. */
const joystick_source *input_allegro_joystick(void);
const mouse_source *input_allegro_mouse(void);

/* Replace the current sources; null puts back the default. */
void input_set_joystick_source(const joystick_source *source);
void input_set_mouse_source(const mouse_source *source);
const joystick_source *input_joystick(void);
const mouse_source *input_mouse(void);

#endif
