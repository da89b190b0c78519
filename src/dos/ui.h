/* Front-end glue: user-interface start-up, resources, options, the at-exit
 * handler, the menu entry, error boxes, LEDs and the status-bar fields. */
#ifndef MERO_DOS_UI_H
#define MERO_DOS_UI_H

#include <cstdint>

int ui_setup(int *argc, char **argv);
int ui_add_resources(void);
int ui_add_options(void);
int ui_setup_tui(void);
int ui_setup_done(void);
void ui_at_exit(void);
/* Shows the message in the "Error!" box: 2 (the monitor) when the key M
 * closes it, else 1 (hard reset). */
int ui_show_cpu_jam(const char *message);
void ui_show_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ui_refresh_menus(void);

/* Ending the program on purpose.  ui_exit_program is the one orderly way
 * out: on the emulation thread (between two instructions, in a menu or a
 * dialog) it ends the program with status 0 (UI_EXIT_DISPLAY_LOST after the
 * display went away), so that the at-exit handlers
 * write images back, save the REU image, finish sound and printer files and
 * close the window.  The menu's Quit calls it.  Whatever runs elsewhere (the
 * window's close button on the library's thread, SIGINT, SIGTERM and SIGHUP
 * in a signal handler) only asks for it with ui_request_exit, which is
 * async-signal-safe; the emulation thread takes the request at the next
 * frame (ui_check_exit_request, through a CPU trap), at a JAM or while it
 * waits for a key of the menus. */
[[noreturn]] void ui_exit_program(void);
void ui_request_exit(void);
/* The display went away (the layer's lost handler, on any thread): the
 * exit is asked for as above, and taken with the reason logged and the
 * status UI_EXIT_DISPLAY_LOST.  The reason must stay valid. */
void ui_display_lost(const char *reason);
constexpr int UI_EXIT_DISPLAY_LOST = 1;
/* Non-zero once an exit was asked for. */
int ui_exit_requested(void);
/* Emulation thread, once per frame: an exit asked for is taken at the next
 * instruction boundary. */
void ui_check_exit_request(void);

/* Opens the menu; hot key 0 for none. */
void ui_enter_menu(signed char hot_key);
/* The trap function of the menu hot key: calls ui_enter_menu with the low
 * byte of data as the hot key. */
void kbd_menu_trap(uint16_t address, void *data);

/* Draws the measured speed (percent), frame rate and warp flag. */
void ui_draw_speed_field(float speed_percent, float frames_per_second, int warp);
/* Sets or clears the warp LED. */
void ui_set_warp_led(int on);
/* Sends the LED state to the keyboard when it changed. */
void ui_update_leds(void);
/* The byte last written to the keyboard's LEDs, -1 before any. */
int ui_keyboard_leds(void);
/* Where the LED bytes go besides (Scroll Lock bit 0, Num Lock bit 1, Caps
 * Lock bit 2); null for nowhere, which is the default. */
typedef void (*ui_led_sink)(int leds);
void ui_set_led_sink(ui_led_sink sink);

void ui_set_drive_status_mask(int mask, const int *led_colors);
void ui_show_drive_track(int drive, double track);
void ui_show_drive_led(int drive, int state);
void ui_show_tape_attached(int attached);
void ui_show_tape_motor(int motor);
/* 0 stop, 1 play, 2 forward, 3 rewind, 4 record. */
void ui_show_tape_control(int control);
void ui_show_tape_counter(int counter);
void ui_note_drive_image(int unit, const char *file_name);
void ui_note_tape_image(const char *file_name);
/* "Extend disk image in drive 8 to 40 tracks?": 1 yes, 0 no. */
int ui_ask_extend_image(void);

#endif
