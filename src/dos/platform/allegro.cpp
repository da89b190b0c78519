#include "dos/platform/allegro.h"

#include "dos/msdos.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "dos/platform/scancode.h"

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>
/* The layout of the library's fonts, for reading its built-in font's
 * glyphs without a started library. */
#include <allegro/internal/aintern.h>
/* The X11 window behind the library's screen, for the input focus, and
 * Xlib's display lock, for the end of the display.  Last: the X headers
 * define macros with ordinary names. */
#include <xalleg.h>
#include <X11/Xlibint.h>

namespace {

/* 0 not tried yet, 1 started, -1 failed to start. */
int state;

/* The window's mode; width 0 while no window is open. */
struct window_mode {
    int width, height, depth;
};
window_mode window;
/* The window shows the mode's picture scaled by this factor; above 1 the
 * picture is drawn into `logical' (a memory bitmap of the mode's size), and
 * each shown rectangle is stretched into the window. */
int scale = 1;
BITMAP *logical;
int text_owns_window;
void (*close_handler)(void);
allegro_layer_mode_check mode_check;

/* The end of the display.  Xlib calls its error handlers on whichever
 * thread met the error: the library's input thread, or the emulation thread
 * while it draws.  Its own handlers end the program right there, on that
 * thread, while the emulation goes on.  The layer's handlers only tell the
 * program (once) and return; after a broken connection Xlib's exit is
 * replaced by letting go of the display, so that every later call on it
 * fails at once instead of waiting.  From then on the layer keeps the window
 * without the library: modes are taken, the picture goes into a memory
 * bitmap nobody sees (made on the drawing thread, at its first call after
 * the loss), and the library is not stopped at the exit, since its shutdown
 * would talk to the display and wait for its input thread. */
std::atomic<bool> display_gone;
std::atomic<bool> display_loss_told;
std::atomic<allegro_layer_lost_handler> lost_handler;
char display_loss_reason[96];

/* The library's pixel layouts of the true-colour depths as they stand
 * before any mode is set.  Setting a true-colour mode that matches the X
 * visual changes them; an 8-bit mode set afterwards keeps the changed
 * layout, and its palette then comes out with red and blue swapped.  Every
 * mode is therefore set from the layouts the library started with. */
int *const layout_shifts[] = {
    &_rgb_r_shift_15, &_rgb_g_shift_15, &_rgb_b_shift_15, &_rgb_r_shift_16, &_rgb_g_shift_16,
    &_rgb_b_shift_16, &_rgb_r_shift_24, &_rgb_g_shift_24, &_rgb_b_shift_24, &_rgb_r_shift_32,
    &_rgb_g_shift_32, &_rgb_b_shift_32, &_rgb_a_shift_32,
};
const int LAYOUT_SHIFTS = static_cast<int>(sizeof layout_shifts / sizeof layout_shifts[0]);

struct colour_layout {
    int shifts[LAYOUT_SHIFTS];
};
colour_layout initial_layout;

colour_layout current_layout(void)
{
    colour_layout l;
    for (int i = 0; i < LAYOUT_SHIFTS; i++)
        l.shifts[i] = *layout_shifts[i];
    return l;
}

void restore_initial_layout(void)
{
    for (int i = 0; i < LAYOUT_SHIFTS; i++)
        *layout_shifts[i] = initial_layout.shifts[i];
}

/* After a mode change (with the mouse driver installed) the X server sends
 * the window no key events until the pointer moves again, unless the window
 * is given the input focus. */
void focus_window(void)
{
    if (system_driver == nullptr || system_driver->id != SYSTEM_XWINDOWS || display_gone.load())
        return;
    XLOCK();
    XWindowAttributes seen;
    /* The focus can go only to a window on the screen; asking for it
     * otherwise is an X error, which ends the program. */
    if (_xwin.display != nullptr && _xwin.window != 0 && XGetWindowAttributes(_xwin.display, _xwin.window, &seen) != 0 &&
        seen.map_state == IsViewable) {
        XSetInputFocus(_xwin.display, _xwin.window, RevertToParent, CurrentTime);
        XFlush(_xwin.display);
    }
    XUNLOCK();
}

/* One key's set-1 code; extended keys take the 0xE0 prefix. */
struct pc_key {
    uint8_t code;
    uint8_t extended;
};

struct key_table {
    pc_key keys[KEY_MAX];
    key_table() : keys()
    {
        const struct {
            int key;
            uint8_t code, extended;
        } map[] = {
            {KEY_A, 0x1e, 0}, {KEY_B, 0x30, 0}, {KEY_C, 0x2e, 0}, {KEY_D, 0x20, 0}, {KEY_E, 0x12, 0},
            {KEY_F, 0x21, 0}, {KEY_G, 0x22, 0}, {KEY_H, 0x23, 0}, {KEY_I, 0x17, 0}, {KEY_J, 0x24, 0},
            {KEY_K, 0x25, 0}, {KEY_L, 0x26, 0}, {KEY_M, 0x32, 0}, {KEY_N, 0x31, 0}, {KEY_O, 0x18, 0},
            {KEY_P, 0x19, 0}, {KEY_Q, 0x10, 0}, {KEY_R, 0x13, 0}, {KEY_S, 0x1f, 0}, {KEY_T, 0x14, 0},
            {KEY_U, 0x16, 0}, {KEY_V, 0x2f, 0}, {KEY_W, 0x11, 0}, {KEY_X, 0x2d, 0}, {KEY_Y, 0x15, 0},
            {KEY_Z, 0x2c, 0},
            {KEY_1, 0x02, 0}, {KEY_2, 0x03, 0}, {KEY_3, 0x04, 0}, {KEY_4, 0x05, 0}, {KEY_5, 0x06, 0},
            {KEY_6, 0x07, 0}, {KEY_7, 0x08, 0}, {KEY_8, 0x09, 0}, {KEY_9, 0x0a, 0}, {KEY_0, 0x0b, 0},
            {KEY_0_PAD, 0x52, 0}, {KEY_1_PAD, 0x4f, 0}, {KEY_2_PAD, 0x50, 0}, {KEY_3_PAD, 0x51, 0},
            {KEY_4_PAD, 0x4b, 0}, {KEY_5_PAD, 0x4c, 0}, {KEY_6_PAD, 0x4d, 0}, {KEY_7_PAD, 0x47, 0},
            {KEY_8_PAD, 0x48, 0}, {KEY_9_PAD, 0x49, 0},
            {KEY_F1, 0x3b, 0}, {KEY_F2, 0x3c, 0}, {KEY_F3, 0x3d, 0}, {KEY_F4, 0x3e, 0}, {KEY_F5, 0x3f, 0},
            {KEY_F6, 0x40, 0}, {KEY_F7, 0x41, 0}, {KEY_F8, 0x42, 0}, {KEY_F9, 0x43, 0}, {KEY_F10, 0x44, 0},
            {KEY_F11, 0x57, 0}, {KEY_F12, 0x58, 0},
            {KEY_ESC, 0x01, 0}, {KEY_TILDE, 0x29, 0}, {KEY_MINUS, 0x0c, 0}, {KEY_EQUALS, 0x0d, 0},
            {KEY_BACKSPACE, 0x0e, 0}, {KEY_TAB, 0x0f, 0}, {KEY_OPENBRACE, 0x1a, 0}, {KEY_CLOSEBRACE, 0x1b, 0},
            {KEY_ENTER, 0x1c, 0}, {KEY_COLON, 0x27, 0}, {KEY_QUOTE, 0x28, 0}, {KEY_BACKSLASH, 0x2b, 0},
            {KEY_BACKSLASH2, 0x56, 0}, {KEY_COMMA, 0x33, 0}, {KEY_STOP, 0x34, 0}, {KEY_SLASH, 0x35, 0},
            {KEY_SPACE, 0x39, 0},
            {KEY_INSERT, 0x52, 1}, {KEY_DEL, 0x53, 1}, {KEY_HOME, 0x47, 1}, {KEY_END, 0x4f, 1},
            {KEY_PGUP, 0x49, 1}, {KEY_PGDN, 0x51, 1}, {KEY_LEFT, 0x4b, 1}, {KEY_RIGHT, 0x4d, 1},
            {KEY_UP, 0x48, 1}, {KEY_DOWN, 0x50, 1},
            {KEY_SLASH_PAD, 0x35, 1}, {KEY_ASTERISK, 0x37, 0}, {KEY_MINUS_PAD, 0x4a, 0},
            {KEY_PLUS_PAD, 0x4e, 0}, {KEY_DEL_PAD, 0x53, 0}, {KEY_ENTER_PAD, 0x1c, 1},
            {KEY_PRTSCR, 0x37, 1},
            {KEY_LSHIFT, 0x2a, 0}, {KEY_RSHIFT, 0x36, 0}, {KEY_LCONTROL, 0x1d, 0}, {KEY_RCONTROL, 0x1d, 1},
            {KEY_ALT, 0x38, 0}, {KEY_ALTGR, 0x38, 1}, {KEY_LWIN, 0x5b, 1}, {KEY_RWIN, 0x5c, 1},
            {KEY_MENU, 0x5d, 1}, {KEY_SCRLOCK, 0x46, 0}, {KEY_NUMLOCK, 0x45, 0}, {KEY_CAPSLOCK, 0x3a, 0},
        };
        for (const auto &m : map)
            keys[m.key] = {m.code, m.extended};
    }
};

const key_table pc_keys;

/* Tells the program of the loss, the first time only. */
void tell_display_lost(const char *reason)
{
    if (display_loss_told.exchange(true))
        return;
    std::snprintf(display_loss_reason, sizeof display_loss_reason, "%s", reason);
    const allegro_layer_lost_handler handler = lost_handler.load();
    if (handler != nullptr)
        handler(display_loss_reason);
}

int on_x_io_error(Display *)
{
    display_gone.store(true);
    tell_display_lost("the connection to the X server broke");
    return 0;
}

/* Instead of Xlib's exit.  Xlib keeps the display locked for the thread
 * that met the error (the exit was to run there alone); it is let go, so
 * that another thread's call on the display fails instead of waiting for
 * good.  Xlib also gave up its inner lock for the exit, which the call
 * that met the error gives up again on its way out: it is taken back for
 * that. */
void on_x_io_error_exit(Display *display, void *)
{
    XUnlockDisplay(display);
    LockDisplay(display);
}

int on_x_error(Display *, XErrorEvent *event)
{
    char reason[sizeof display_loss_reason];
    std::snprintf(reason, sizeof reason, "X error %d on request %d.%d", event->error_code, event->request_code,
                  event->minor_code);
    tell_display_lost(reason);
    return 0;
}

void install_x_error_handlers(void)
{
    if (system_driver == nullptr || system_driver->id != SYSTEM_XWINDOWS || _xwin.display == nullptr)
        return;
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    XSetIOErrorExitHandler(_xwin.display, on_x_io_error_exit, nullptr);
}

/* True once the display is gone; the window's picture is then `logical',
 * made here (at the mode's size) when the window had none. */
bool without_display(void)
{
    if (!display_gone.load())
        return false;
    if (logical == nullptr && window.width > 0) {
        logical = create_bitmap_ex(window.depth, window.width, window.height);
        if (logical != nullptr)
            clear_bitmap(logical);
        else
            window = {0, 0, 0};
    }
    return true;
}

void drop_logical_screen(void)
{
    if (logical != nullptr)
        destroy_bitmap(logical);
    logical = nullptr;
    scale = 1;
}

/* The largest whole factor by which a picture of width x height fits
 * three times into four of the desktop's width and height; at least 1. */
int window_scale(int width, int height)
{
    int desktop_width = 0, desktop_height = 0;
    if (get_desktop_resolution(&desktop_width, &desktop_height) != 0 || desktop_width <= 0 || desktop_height <= 0)
        return 1;
    const int by_width = desktop_width * 3 / 4 / width, by_height = desktop_height * 3 / 4 / height;
    const int factor = by_width < by_height ? by_width : by_height;
    return factor > 1 ? factor : 1;
}

/* Runs on Allegro's input thread, like the keyboard interrupt did. */
void key_changed(int allegro_scancode)
{
    uint8_t bytes[6];
    const int count = allegro_layer_key_bytes(allegro_scancode, bytes);
    for (int i = 0; i < count; i++)
        scancode_put(bytes[i]);
    if (count > 0)
        scancode_dispatch();
}
END_OF_FUNCTION(key_changed)

} // namespace

int allegro_layer_key_bytes(int allegro_scancode, uint8_t *out)
{
    const int key = allegro_scancode & 0x7f;
    const bool released = (allegro_scancode & 0x80) != 0;
    if (key == KEY_PAUSE) {
        /* Pause sends make and break at once when pressed, nothing when let go. */
        if (released)
            return 0;
        static const uint8_t pause[6] = {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5};
        for (int i = 0; i < 6; i++)
            out[i] = pause[i];
        return 6;
    }
    if (key <= 0 || key >= KEY_MAX || pc_keys.keys[key].code == 0)
        return 0;
    int n = 0;
    if (pc_keys.keys[key].extended)
        out[n++] = 0xe0;
    out[n++] = static_cast<uint8_t>(pc_keys.keys[key].code | (released ? 0x80 : 0));
    return n;
}

int allegro_layer_font_glyph(int character, uint8_t rows[8])
{
    /* The built-in font is static data of the library: it needs no started
     * library, only its glyph table. */
    if (font == nullptr || !is_mono_font(font) || font->data == nullptr)
        return -1;
    for (const FONT_MONO_DATA *range = static_cast<const FONT_MONO_DATA *>(font->data); range != nullptr;
         range = range->next) {
        if (character < range->begin || character >= range->end || range->glyphs == nullptr)
            continue;
        const FONT_GLYPH *glyph = range->glyphs[character - range->begin];
        if (glyph == nullptr || glyph->w <= 0 || glyph->w > 8 || glyph->h <= 0 || glyph->h > 8)
            return -1;
        for (int row = 0; row < 8; row++)
            rows[row] = row < glyph->h ? glyph->dat[row] : 0;
        return 0;
    }
    return -1;
}

int allegro_layer_init(void)
{
    if (state != 0)
        return state > 0 ? 0 : -1;
    /* No atexit of the library's own: the layer stops it itself.  A
     * failure is the caller's to report: the surface says so once. */
    if (install_allegro(SYSTEM_AUTODETECT, &errno, nullptr) != 0) {
        state = -1;
        return -1;
    }
    state = 1;
    initial_layout = current_layout();
    /* The library installs signal handlers of its own; fatal signals stay
     * the emulator's. */
    msdos_reinstall_signals();
    install_x_error_handlers();
    three_finger_flag = 0;
    key_led_flag = 0;
    LOCK_FUNCTION(key_changed);
    if (install_keyboard() == 0)
        keyboard_lowlevel_callback = key_changed;
    set_close_button_callback(close_handler);
    return 0;
}

void allegro_layer_set_close_handler(void (*handler)(void))
{
    close_handler = handler;
    if (state > 0)
        set_close_button_callback(handler);
}

void allegro_layer_set_lost_handler(allegro_layer_lost_handler handler)
{
    lost_handler.store(handler);
}

int allegro_layer_display_lost(void)
{
    return display_gone.load() ? 1 : 0;
}

const char *allegro_layer_error(void)
{
    return allegro_error;
}

int allegro_layer_active(void)
{
    return state > 0;
}

void allegro_layer_exit(void)
{
    if (state <= 0)
        return;
    keyboard_lowlevel_callback = nullptr;
    drop_logical_screen();
    window = {0, 0, 0};
    text_owns_window = 0;
    /* Without its display the library stays as it is: it cannot be
     * started again either. */
    if (display_gone.load()) {
        state = -1;
        return;
    }
    allegro_exit();
    state = 0;
}

int allegro_layer_set_mode(int width, int height, int depth)
{
    if (width <= 0 || height <= 0)
        return -1;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return -1;
    if (allegro_layer_init() < 0)
        return -1;
    if (mode_check != nullptr && !mode_check(width, height, depth)) {
        window = {0, 0, 0};
        return -1;
    }
    if (without_display()) {
        if (window.width == width && window.height == height && window.depth == depth && logical != nullptr)
            return 0;
        drop_logical_screen();
        window = {0, 0, 0};
        logical = create_bitmap_ex(depth, width, height);
        if (logical == nullptr)
            return -1;
        clear_bitmap(logical);
        window = {width, height, depth};
        return 0;
    }
    if (window.width == width && window.height == height && window.depth == depth && screen != nullptr)
        return 0;
    drop_logical_screen();
    restore_initial_layout();
    set_color_depth(depth);
    int factor = window_scale(width, height);
    /* A scaled window the server refuses leaves the mode's own size. */
    if (factor > 1 && set_gfx_mode(GFX_AUTODETECT_WINDOWED, width * factor, height * factor, 0, 0) != 0)
        factor = 1;
    if (factor == 1 && set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0) {
        window = {0, 0, 0};
        return -1;
    }
    if (factor > 1) {
        logical = create_bitmap_ex(depth, width, height);
        if (logical == nullptr) {
            window = {0, 0, 0};
            return -1;
        }
        clear_bitmap(logical);
        scale = factor;
    }
    window = {width, height, depth};
    focus_window();
    return 0;
}

void allegro_layer_set_mode_check(allegro_layer_mode_check check)
{
    mode_check = check;
}

int allegro_layer_get_mode(int *width, int *height, int *depth)
{
    const bool open = state > 0 && window.width > 0 && (without_display() ? logical != nullptr : screen != nullptr);
    if (width != nullptr)
        *width = open ? window.width : 0;
    if (height != nullptr)
        *height = open ? window.height : 0;
    if (depth != nullptr)
        *depth = open ? window.depth : 0;
    return open ? 0 : -1;
}

int allegro_layer_set_text_mode(int on, int width, int height)
{
    if (!on) {
        text_owns_window = 0;
        return 0;
    }
    /* The text screen draws in true colour; narrower depths when X has
     * none of that. */
    for (int depth : {32, 24, 16}) {
        if (allegro_layer_set_mode(width, height, depth) == 0) {
            if (!text_owns_window)
                allegro_layer_clear();
            text_owns_window = 1;
            return 0;
        }
    }
    return -1;
}

BITMAP *allegro_layer_screen(void)
{
    if (state <= 0 || window.width == 0)
        return nullptr;
    if (without_display())
        return logical;
    if (screen == nullptr)
        return nullptr;
    return logical != nullptr ? logical : screen;
}

int allegro_layer_scale(void)
{
    return allegro_layer_screen() != nullptr ? scale : 1;
}

void allegro_layer_show(int x, int y, int width, int height)
{
    if (logical == nullptr || screen == nullptr || state <= 0 || without_display())
        return;
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (width > logical->w - x)
        width = logical->w - x;
    if (height > logical->h - y)
        height = logical->h - y;
    if (width <= 0 || height <= 0)
        return;
    stretch_blit(logical, screen, x, y, width, height, x * scale, y * scale, width * scale, height * scale);
}

void allegro_layer_clear(void)
{
    if (state <= 0 || screen == nullptr)
        return;
    if (without_display()) {
        if (logical != nullptr)
            clear_bitmap(logical);
        return;
    }
    if (logical != nullptr)
        clear_bitmap(logical);
    clear_bitmap(screen);
}

int allegro_layer_text_mode(void)
{
    return text_owns_window;
}
