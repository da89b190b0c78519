/* The monitor's execution and state commands: stepping, "next", "return",
 * "goto", the stack-frame commands, banks, the CPU type, the radix and the
 * working directory. */
#ifndef MERO_MONITOR_MON_EXEC_H
#define MERO_MONITOR_MON_EXEC_H

#include "monitor/monitor.h"

/* Counts are -1 when none was given. */
void mon_instructions_step(int count);
void mon_instructions_next(int count);
void mon_instruction_return(void);
void mon_stack_up(int count);
void mon_stack_down(int count);
void mon_jump(mon_address address);
/* A null name lists the banks of the space. */
void mon_bank(int space, const char *name);
void mon_cpu_type_set(const char *type);
void mon_show_radix(void);
void mon_change_dir(const char *path);

#endif
