/* Front-end glue: user-interface start-up, resources, options and the
 * at-exit handler.
 *
 * SEAM: the calls start-up makes; the text user interface is not built yet.
 * ui_at_exit does its real work already. */
#ifndef MERO_DOS_UI_H
#define MERO_DOS_UI_H

int ui_setup(int *argc, char **argv);
int ui_add_resources(void);
int ui_add_options(void);
int ui_setup_tui(void);
int ui_setup_done(void);
void ui_at_exit(void);

#endif
