/* Front-end glue.  ui_at_exit also runs after a failed start-up, so what it
 * calls copes with modules that were never set up. */
#include "dos/ui.h"

#include "dos/joystick.h"
#include "dos/menu_main.h"
#include "dos/platform/allegro.h"
#include "dos/platform/conio.h"
#include "dos/platform/input.h"
#include "dos/surface.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "dos/platform/textscreen.h"
#include "dos/speed.h"
#include "dos/statusbar.h"
#include "dos/tui/tui.h"
#include "dos/tui/tuimenu.h"
#include "sound/sound.h"

namespace {

int ui_use_leds;
int ui_show_statusbar;

int ui_led_byte;
int ui_led_sent = -1;
int ui_keyboard_led_byte = -1;
ui_led_sink ui_leds_out;

double ui_drive_track[2];
int ui_drive_led[2];
const int *ui_drive_led_colors;
int ui_drive_mask;

int ui_tape_attached;
int ui_tape_motor;
int ui_tape_control;
int ui_tape_counter;


/* Set by ui_request_exit from any thread or a signal handler. */
std::atomic<int> ui_exit_asked{0};
static_assert(std::atomic<int>::is_always_lock_free, "the exit request is set from signal handlers");
/* Why the display was lost, once it was; null before. */
std::atomic<const char *> ui_display_loss{nullptr};
/* The CPU trap that takes the request has been raised. */
bool ui_exit_trap_raised;

void ui_exit_trap(uint16_t, void *) { ui_exit_program(); }

/* In the menus' key waits: the request is taken at once (the menu already
 * runs between two instructions). */
void ui_exit_when_asked(void)
{
    if (ui_exit_requested())
        ui_exit_program();
}

int set_use_leds(registry_value value, intptr_t)
{
    ui_use_leds = registry_as_int(value);
    return 0;
}

int set_show_statusbar(registry_value value, intptr_t)
{
    ui_show_statusbar = registry_as_int(value);
    if (statusbar_is_shown()) {
        statusbar_clear_strip();
        statusbar_update();
    } else {
        statusbar_remove();
    }
    return 0;
}

const resource ui_resources[] = {
    {"UseLeds", RES_INTEGER, registry_int(1), &ui_use_leds, set_use_leds, 0},
    {"ShowStatusbar", RES_INTEGER, registry_int(2), &ui_show_statusbar, set_show_statusbar, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry ui_options[] = {
    {"-leds", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "UseLeds", registry_int(1), nullptr,
     "Enable usage of PC keyboard LEDs"},
    {"+leds", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "UseLeds", registry_int(0), nullptr,
     "Disable usage of PC keyboard LEDs"},
    {"-statusbar", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "ShowStatusbar", registry_int(0), nullptr,
     "Disable the Statusbar"},
    {"+statusbar", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "ShowStatusbar", registry_int(1), nullptr,
     "Enable the Statusbar"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

/* The keyboard's LED command: 0xED, then the LED byte.  There is no
 * keyboard controller on this host: the byte is remembered and handed to
 * the sink, when one is set. */
void send_leds(int byte)
{
    ui_keyboard_led_byte = byte & 0xff;
    if (ui_leds_out != nullptr)
        ui_leds_out(ui_keyboard_led_byte);
}

/* The lock-key LEDs as the BIOS flags show them: Scroll Lock bit 0, Num
 * Lock bit 1, Caps Lock bit 2. */
int bios_lock_leds(void)
{
    const int flags = conio_key_shifts();
    return ((flags & CONIO_SCROLL_LOCK) ? 1 : 0) | ((flags & CONIO_NUM_LOCK) ? 2 : 0) |
           ((flags & CONIO_CAPS_LOCK) ? 4 : 0);
}

/* A field of the bar bitmap: a rectangle drawn into with the bar colours. */
struct field {
    uint8_t *bar;
    int x, y, w, h;
};

void field_clear(const field &f)
{
    for (int row = 0; row < f.h; row++)
        std::memset(f.bar + (f.y + row) * STATUSBAR_WIDTH + f.x, statusbar_color(0), static_cast<size_t>(f.w));
}

void field_pixel(const field &f, int x, int y, int color)
{
    if (x < 0 || y < 0 || x >= f.w || y >= f.h)
        return;
    f.bar[(f.y + y) * STATUSBAR_WIDTH + f.x + x] = static_cast<uint8_t>(color);
}

void field_box(const field &f, int x1, int y1, int x2, int y2, int color)
{
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            field_pixel(f, x, y, color);
}

/* Text in 8x8 cells of the graphics library's built-in font.  Only set
 * pixels are drawn. */
void field_text(const field &f, int x, int color, const char *text)
{
    for (; *text != '\0'; text++, x += 8) {
        uint8_t glyph[8];
        if (allegro_layer_font_glyph(static_cast<uint8_t>(*text), glyph) < 0)
            continue;
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++)
                if (glyph[row] & (0x80 >> bit))
                    field_pixel(f, x + bit, row, color);
    }
}

void field_line(const field &f, int x1, int y1, int x2, int y2, int color)
{
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        field_pixel(f, x1, y1, color);
        if (x1 == x2 && y1 == y2)
            break;
        int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y1 += sy;
        }
    }
}

/* The play symbol: the filled triangle (12,1), (12,5), (14,3) and its
 * left edge. */
void field_play_symbol(const field &f, int color)
{
    for (int x = 12; x <= 14; x++)
        for (int y = 1 + (x - 12); y <= 5 - (x - 12); y++)
            field_pixel(f, x, y, color);
    field_line(f, 12, 1, 12, 5, color);
}

void draw_tape_field(void)
{
    uint8_t *bar = statusbar_bitmap();
    if (bar == nullptr)
        return;
    field f = {bar, 112, 2, 54, 8};
    field_clear(f);
    if (ui_tape_attached) {
        int symbol = statusbar_color(0);
        field_text(f, 0, statusbar_color(4), "T");
        field_box(f, 10, 0, 17, 6, statusbar_color(ui_tape_motor ? 5 : 2));
        switch (ui_tape_control) {
        case 0:
            field_box(f, 12, 2, 15, 4, symbol);
            break;
        case 1:
        case 4:
            field_play_symbol(f, symbol);
            break;
        case 2:
            field_line(f, 11, 1, 13, 3, symbol);
            field_line(f, 13, 3, 11, 5, symbol);
            field_line(f, 14, 1, 16, 3, symbol);
            field_line(f, 16, 3, 14, 5, symbol);
            break;
        case 3:
            field_line(f, 13, 1, 11, 3, symbol);
            field_line(f, 11, 3, 13, 5, symbol);
            field_line(f, 16, 1, 14, 3, symbol);
            field_line(f, 14, 3, 16, 5, symbol);
            break;
        default:
            break;
        }
        field_box(f, 20, 2, 22, 4, statusbar_color(ui_tape_control == 4 ? 6 : 0));
        char text[16];
        std::snprintf(text, sizeof text, "%03d", ui_tape_counter);
        field_text(f, 26, statusbar_color(1), text);
    }
    statusbar_update();
}

void draw_drive_field(int n)
{
    uint8_t *bar = statusbar_bitmap();
    if (bar == nullptr)
        return;
    field f = {bar, 180 + 70 * n, 2, 60, 8};
    field_clear(f);
    if (ui_drive_mask & (1 << n)) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", n + 8);
        field_text(f, 0, statusbar_color(4), text);
        double track = ui_drive_track[n];
        std::snprintf(text, sizeof text, "%2d", static_cast<int>(track));
        field_text(f, 14, statusbar_color(1), text);
        field_text(f, 30, statusbar_color(1), ".");
        std::snprintf(text, sizeof text, "%01d", static_cast<int>(track * 10) % 10);
        field_text(f, 36, statusbar_color(1), text);
        int color = 3;
        if (ui_drive_led[n])
            color = (ui_drive_led_colors != nullptr && ui_drive_led_colors[n]) ? 7 : 6;
        field_box(f, 48, 2, 55, 4, statusbar_color(color));
    }
    statusbar_update();
}

void show_error_text(const char *text)
{
    surface_enter_text_mode();
    tui_clear_screen();
    tui_error_box("%s", text);
    surface_leave_text_mode();
}

} // namespace

int ui_setup(int *, char **)
{
    /* Ctrl-Break is a plain SIGINT here; start-up's signal set-up owns it. */
    return statusbar_create();
}

int ui_add_resources(void) { return registry_add_table(ui_resources); }
int ui_add_options(void) { return cmdline_add_table(ui_options); }

static void ui_restore_text_screen(void)
{
    statusbar_destroy();
    textscreen_set_cursor(TEXTSCREEN_CURSOR_NORMAL);
    /* Light grey on black, as the text screen started. */
    tui_set_colors(7, 0, 0);
    textscreen_textmode(25);
    std::printf("MERO version %s.\n\r", MERO_VERSION);
    std::printf("\nOfficial MERO homepage: %s\n\n\r", "https://mero.invalid/");
}

int ui_setup_tui(void)
{
    log_info(LOG_PLAIN, "Initializing TUI.");
    tui_init();
    /* The text screen shows in the window and reads its keys there; the
     * PC joysticks and the mouse come through the same library. */
    conio_install();
    /* The window's close button and the loss of the display ask for the
     * orderly exit; the menus take the request while they wait for keys. */
    allegro_layer_set_close_handler(ui_request_exit);
    allegro_layer_set_lost_handler(ui_display_lost);
    conio_set_wait_handler(ui_exit_when_asked);
    input_set_joystick_source(input_allegro_joystick());
    input_set_mouse_source(input_allegro_mouse());
    log_info(LOG_PLAIN, "Initialized TUI.");
    atexit(ui_restore_text_screen);
    return 0;
}

int ui_setup_done(void) { return 0; }

void ui_exit_program(void)
{
    const char *display_loss = ui_display_loss.load();
    if (display_loss == nullptr)
        exit(0);
    log_err(LOG_PLAIN, "The display was lost (%s).", display_loss);
    exit(UI_EXIT_DISPLAY_LOST);
}

void ui_request_exit(void) { ui_exit_asked.store(1); }

void ui_display_lost(const char *reason)
{
    ui_display_loss.store(reason);
    ui_request_exit();
}

int ui_exit_requested(void) { return ui_exit_asked.load(); }

void ui_check_exit_request(void)
{
    if (!ui_exit_requested() || ui_exit_trap_raised)
        return;
    ui_exit_trap_raised = true;
    interrupt_raise_trap(&maincpu_interrupt_state, ui_exit_trap, nullptr);
}

void ui_at_exit(void)
{
    signal(SIGINT, SIG_IGN);
    log_info(LOG_PLAIN, "\nExiting...");
    machine_shutdown();
    sound_close();
    joystick_shutdown();
    putchar('\n');
    fflush(stdout);
    /* The graphics library stops last, after everything that may still use
     * it. */
    allegro_layer_exit();
}

/* In console mode nobody sees the text screen, so the message also goes to
 * the log there.  The key M closing the box asks for the monitor; any
 * other key for a hard reset. */
int ui_show_cpu_jam(const char *message)
{
    /* A JAM answered by a reset can come again at once, for ever, and then
     * no frame completes: an exit asked for is taken here as well (the box,
     * like the menus, is shown between two instructions). */
    ui_exit_when_asked();
    if (console_mode)
        log_err(LOG_PLAIN, "%s", message);
    surface_enter_text_mode();
    tui_clear_screen();
    const int key = tui_error_box_key("%s", message);
    surface_leave_text_mode();
    return key == 'm' || key == 'M' ? 2 : 1;
}

void ui_show_error(const char *format, ...)
{
    char *text = nullptr;
    va_list args;
    va_start(args, format);
    int length = vasprintf(&text, format, args);
    va_end(args);
    if (length < 0)
        return;
    show_error_text(text);
    free(text);
}

int ui_ask_extend_image(void)
{
    surface_enter_text_mode();
    int answer = tui_yes_no_box("Extend disk image in drive 8 to 40 tracks?  (Y/N)");
    surface_leave_text_mode();
    return answer;
}

void ui_refresh_menus(void)
{
    if (tui_menu *main_menu = menu_get(MENU_MAIN))
        tui_menu_refresh_values(main_menu);
}

void ui_enter_menu(signed char hot_key)
{
    sound_suspend();
    double speed = speed_get_percent();
    double fps = speed_get_fps();
    /* The real lock states show while the menu owns the keyboard. */
    if (ui_use_leds)
        send_leds(bios_lock_leds());
    surface_enter_text_mode();
    std::string title = "C64 emulator";
    if (speed > 0 && fps > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "%s emulator at %d%% speed, %d fps", "C64", static_cast<int>(speed),
                      static_cast<int>(fps));
        title = text;
    }
    tui_set_charset(2);
    tui_clear_screen();
    tui_set_colors(0, 7, 0);
    int column = tui_screen_width() - static_cast<int>(title.size());
    tui_print_at(column < 0 ? 0 : column, 0, 0, "%s", title.c_str());
    if (tui_menu *main_menu = menu_get(MENU_MAIN)) {
        tui_menu_refresh_values(main_menu);
        tui_menu_run(main_menu, hot_key);
    }
    surface_leave_text_mode();
    speed_restart_measure();
    /* The emulated LEDs come back (none before the first update sent any). */
    if (ui_use_leds && ui_led_sent >= 0)
        send_leds(ui_led_sent);
}

void kbd_menu_trap(uint16_t, void *data)
{
    ui_enter_menu(static_cast<signed char>(reinterpret_cast<intptr_t>(data) & 0xff));
}

void ui_draw_speed_field(float speed_percent, float frames_per_second, int warp)
{
    uint8_t *bar = statusbar_bitmap();
    if (bar == nullptr)
        return;
    field f = {bar, 2, 2, 96, 8};
    field_clear(f);
    int color = statusbar_color(1);
    char text[32];
    if (speed_percent < 0 || frames_per_second < 0) {
        field_text(f, 0, color, "suspended");
    } else {
        std::snprintf(text, sizeof text, "%4d%%", static_cast<int>(std::trunc(speed_percent + 0.5f)));
        field_text(f, 0, color, text);
        std::snprintf(text, sizeof text, "%2dfps", static_cast<int>(std::trunc(frames_per_second + 0.5f)));
        field_text(f, 44, color, text);
        field_text(f, 88, color, warp ? "W " : "  ");
    }
    statusbar_update();
}

void ui_set_warp_led(int on)
{
    if (on)
        ui_led_byte |= 1;
    else
        ui_led_byte &= ~1;
}

void ui_update_leds(void)
{
    if (ui_led_byte == ui_led_sent)
        return;
    if (ui_use_leds)
        send_leds(ui_led_byte);
    ui_led_sent = ui_led_byte;
}

int ui_keyboard_leds(void) { return ui_keyboard_led_byte; }

void ui_set_led_sink(ui_led_sink sink) { ui_leds_out = sink; }

void ui_set_drive_status_mask(int mask, const int *led_colors)
{
    for (int n = 0; n < 2; n++)
        if (!(mask & (1 << n)))
            ui_show_drive_led(n, 0);
    ui_drive_mask = mask;
    ui_drive_led_colors = led_colors;
    draw_drive_field(0);
    draw_drive_field(1);
}

void ui_show_drive_track(int drive, double track)
{
    if (drive < 0 || drive > 1)
        return;
    ui_drive_track[drive] = track;
    draw_drive_field(drive);
}

void ui_show_drive_led(int drive, int state)
{
    if (drive < 0 || drive > 1)
        return;
    if (state)
        ui_led_byte |= 4;
    else
        ui_led_byte &= ~4;
    ui_drive_led[drive] = state;
    draw_drive_field(drive);
}

void ui_show_tape_attached(int attached)
{
    ui_tape_attached = attached;
    draw_tape_field();
}

void ui_show_tape_motor(int motor)
{
    ui_tape_motor = motor;
    draw_tape_field();
}

void ui_show_tape_control(int control)
{
    ui_tape_control = control;
    draw_tape_field();
}

void ui_show_tape_counter(int counter)
{
    if (counter == ui_tape_counter)
        return;
    ui_tape_counter = counter;
    draw_tape_field();
}

void ui_note_drive_image(int, const char *) {}
void ui_note_tape_image(const char *) {}
