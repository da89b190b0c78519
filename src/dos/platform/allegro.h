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

/* Starts the library once (later calls return the first result): 0, or -1
 * with the library's reason in the log when it cannot start.  Also installs
 * the keyboard hook that feeds the scan-code queue. */
int allegro_layer_init(void);
/* Non-zero while the library is started. */
int allegro_layer_active(void);
/* Stops the library; nothing when it was never started. */
void allegro_layer_exit(void);

/* The set-1 bytes for one Allegro key change (the key's code, plus 0x80 when
 * released), written to out (room for 6); returns their number, 0 for a key
 * without a PC code. */
int allegro_layer_key_bytes(int allegro_scancode, uint8_t *out);

#endif
