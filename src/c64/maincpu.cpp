/* SEAM: no 6510 yet.  The stand-in loop says so and ends the program. */
#include "c64/maincpu.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

uint32_t maincpu_clock;
interrupt_state maincpu_interrupt_state;

void maincpu_loop(void)
{
    log_err(LOG_PLAIN, "The main CPU is not built yet; nothing to run.");
    fprintf(stderr, "MERO: the main CPU is not built yet; nothing to run.\n");
    exit(EXIT_FAILURE);
}
