/* SEAM: no datasette yet. */
#include "peripherals/datasette.h"

void datasette_setup(void) {}
void datasette_reset(void) {}
void datasette_switch_motor(int) {}
void datasette_write_edge(int) {}
int datasette_add_resources(void) { return 0; }
int datasette_add_options(void) { return 0; }

/* SEAM: there is no deck to control yet. */
void datasette_control(int) {}
