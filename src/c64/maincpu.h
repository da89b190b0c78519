/* The main CPU (6510) and its interpreter loop.
 *
 * SEAM: only the globals start-up needs and a stand-in loop; the CPU itself
 * comes with the machine. */
#ifndef MERO_C64_MAINCPU_H
#define MERO_C64_MAINCPU_H

#include <cstdint>

#include "core/interrupt.h"

extern uint32_t maincpu_clock;
extern interrupt_state maincpu_interrupt_state;

/* Never returns. */
[[noreturn]] void maincpu_loop(void);

#endif
