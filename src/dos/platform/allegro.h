/* The Allegro layer: the one place where the graphics library is started
 * and stopped, and where its key changes become PC scan-code bytes.
 *
 * Nothing here runs until something needs the library (the first graphics
 * mode), so console mode and the tests never open a display.  Allegro's own
 * headers stay inside the .cpp files that use them: they define macros that
 * clash with ordinary names. */
#ifndef MERO_DOS_PLATFORM_ALLEGRO_H
#define MERO_DOS_PLATFORM_ALLEGRO_H

#include <cstdint>

struct BITMAP;

/* Starts the library once (later calls return the first result): 0, or -1
 * when it cannot start (nothing is logged here: the surface reports it).
 * Also installs the keyboard hook that feeds the scan-code queue. */
int allegro_layer_init(void);
/* The function the window's close button calls, on the library's thread;
 * null for none (the button then does nothing).  Takes effect whether the
 * library has started yet or not. */
void allegro_layer_set_close_handler(void (*handler)(void));
/* The display going away (the X server ends, the connection breaks) or an
 * error it reports: the handler is told once, with a short reason that
 * stays valid, on whichever thread met the error (the library's input
 * thread, or the one drawing), from inside the X library: it must only take
 * note.  Null for none.  After a broken connection nothing here calls the
 * library on the display again: the window is kept without it (modes set
 * are taken, allegro_layer_screen is a memory bitmap nobody sees, showing
 * does nothing), and allegro_layer_exit leaves the library as it is. */
typedef void (*allegro_layer_lost_handler)(const char *reason);
void allegro_layer_set_lost_handler(allegro_layer_lost_handler handler);
/* Non-zero once the connection to the display broke. */
int allegro_layer_display_lost(void);
/* The library's own words on its last failure (empty when it gave none). */
const char *allegro_layer_error(void);
/* Non-zero while the library is started. */
int allegro_layer_active(void);
/* Stops the library; nothing when it was never started. */
void allegro_layer_exit(void);

/* The window.  One Allegro window shows either the emulated screen (drawn
 * by the surface) or the text screen of the menus and dialogs (drawn by the
 * text-screen layer); the owner is switched with
 * allegro_layer_set_text_mode.  The window opens at the first mode set, so
 * nothing here opens a display before something is to be shown. */

/* Sets the window to width x height pixels at depth bits per pixel (8, 15,
 * 16, 24 or 32): set_color_depth, then set_gfx_mode with
 * GFX_AUTODETECT_WINDOWED, starting the library first when needed.  A DOS
 * mode filled the monitor; the window shows the mode's picture scaled by the
 * largest whole factor whose window fits within three quarters of the
 * desktop's width and height (at least 1; the mode's own size when the
 * server refuses the scaled one), every pixel repeated.  Each
 * mode is set from the library's initial pixel layouts, whatever mode came
 * before, and the window then takes the keyboard focus.  A mode equal to the
 * current one is kept as it is (contents and palette stay).
 * 0, or -1 when the library cannot start or the X server refuses the mode;
 * after a refusal no window mode is known and the next call sets one. */
int allegro_layer_set_mode(int width, int height, int depth);
/* A display that refuses some modes: while a check is set, every mode it
 * answers 0 for is refused by allegro_layer_set_mode as if the X server had
 * refused it (a virtual X server takes every mode).  Null: none. */
typedef int (*allegro_layer_mode_check)(int width, int height, int depth);
void allegro_layer_set_mode_check(allegro_layer_mode_check check);
/* The window's mode through the non-null pointers: 0, or -1 (and zeros)
 * while no window is open. */
int allegro_layer_get_mode(int *width, int *height, int *depth);

/* Where the picture of the current mode is drawn: a bitmap of the mode's
 * size (the library's screen when the window is not scaled); null while no
 * window is open.  What is drawn into it reaches the window with
 * allegro_layer_show (nothing needed when the factor is 1). */
BITMAP *allegro_layer_screen(void);
/* The factor by which the window shows the mode's picture; 1 while none is
 * open. */
int allegro_layer_scale(void);
/* Brings a rectangle of allegro_layer_screen to the window, scaled; clipped
 * to the mode's size. */
void allegro_layer_show(int x, int y, int width, int height);
/* Clears the picture and the window. */
void allegro_layer_clear(void);

/* Hands the window to the text screen (on 1) or back to the picture (on 0).
 * With on 1 the window becomes width x height at 32 bits per pixel (640 x
 * 400 for 25 lines of 8x16 glyphs, 640 x 344 for 43 lines of 8x8; 24 and
 * 16 bits are tried when X refuses 32) and the text-screen layer may draw
 * into Allegro's screen with makecol colours; the surface draws nothing
 * meanwhile.  A second call with another size only resizes.  With on 0 the
 * window keeps its contents until the surface sets its mode again (which
 * surface_leave_text_mode does).  surface_enter_text_mode calls it with (1,
 * 640, 400) when a window is open; the text-screen layer calls it with 640 x
 * 344 when it switches to 43 lines.  0, or -1 when no mode could be set
 * (with on 0 always 0). */
int allegro_layer_set_text_mode(int on, int width, int height);
/* Non-zero while the text screen owns the window. */
int allegro_layer_text_mode(void);

/* The set-1 bytes for one Allegro key change (the key's code, plus 0x80 when
 * released), written to out (room for 6); returns their number, 0 for a key
 * without a PC code. */
int allegro_layer_key_bytes(int allegro_scancode, uint8_t *out);

/* The glyph of a character in the library's built-in 8x8 font, as 8 rows
 * of 8 pixels (most significant bit leftmost); works whether or not the
 * library is started.  0, or -1 for a character the font lacks. */
int allegro_layer_font_glyph(int character, uint8_t rows[8]);

#endif
