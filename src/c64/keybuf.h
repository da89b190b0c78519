/* Keyboard-buffer feeder ("-keybuf").
 *
 * SEAM: the option registration start-up makes. */
#ifndef MERO_C64_KEYBUF_H
#define MERO_C64_KEYBUF_H

int keybuf_add_options(void);

#endif
