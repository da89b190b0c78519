/* Front-end glue: user-interface start-up, resources, options, the at-exit
 * handler and the questions the machine asks.
 *
 * SEAM: the text user interface is not built yet.  ui_at_exit does its real
 * work already; ui_show_cpu_jam answers as the front end always does. */
#ifndef MERO_DOS_UI_H
#define MERO_DOS_UI_H

#include <cstdint>

int ui_setup(int *argc, char **argv);
int ui_add_resources(void);
int ui_add_options(void);
int ui_setup_tui(void);
int ui_setup_done(void);
void ui_at_exit(void);
/* 0 reset, 1 hard reset, 2 monitor, 3 continue. */
int ui_show_cpu_jam(const char *message);
void menu_build_c64(void);
void psid_ui_init(void);
void psid_ui_close(void);

/* SEAM: opens the menu; hot key 0 for none. */
void ui_enter_menu(signed char hot_key);
/* The trap function of the menu hot key: calls ui_enter_menu with the low
 * byte of data as the hot key. */
void kbd_menu_trap(uint16_t address, void *data);

#endif
