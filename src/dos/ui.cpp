/* SEAM: the text user interface is not built yet.  ui_at_exit is the at-exit
 * handler start-up registers: it also runs after a failed start-up, so what
 * it calls copes with modules that were never set up. */
#include "dos/ui.h"

#include <csignal>
#include <cstdio>

#include "c64/machine.h"
#include "core/log.h"
#include "sound/sound.h"

int ui_setup(int *, char **) { return 0; }
int ui_add_resources(void) { return 0; }
int ui_add_options(void) { return 0; }
int ui_setup_tui(void) { return 0; }
int ui_setup_done(void) { return 0; }

void ui_at_exit(void)
{
    signal(SIGINT, SIG_IGN);
    log_info(LOG_PLAIN, "\nExiting...");
    machine_shutdown();
    sound_close();
    putchar('\n');
    fflush(stdout);
}

/* The front end shows the message and always answers "hard reset". */
int ui_show_cpu_jam(const char *message)
{
    log_err(LOG_PLAIN, "%s", message);
    return 1;
}

void menu_build_c64(void) {}
void psid_ui_init(void) {}
void psid_ui_close(void) {}

/* SEAM: no menu yet. */
void ui_enter_menu(signed char) {}

void kbd_menu_trap(uint16_t, void *data)
{
    ui_enter_menu(static_cast<signed char>(reinterpret_cast<intptr_t>(data) & 0xff));
}
