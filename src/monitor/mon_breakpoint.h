/* Checkpoints of the monitor: breakpoints, tracepoints, watchpoints and
 * until points, with their conditions, ignore counts and commands. */
#ifndef MERO_MONITOR_MON_BREAKPOINT_H
#define MERO_MONITOR_MON_BREAKPOINT_H

#include "monitor/monitor.h"

/* Condition operators. */
enum {
    MON_COND_OPERAND = 0,
    MON_COND_EQ = 1,
    MON_COND_NE = 2,
    MON_COND_GT = 3,
    MON_COND_LT = 4,
    MON_COND_GE = 5,
    MON_COND_LE = 6,
    MON_COND_AND = 7,
    MON_COND_OR = 8
};

struct mon_cond_node {
    int op;
    int value;
    int reg_num; /* memory space << 16 | register number */
    int is_reg;
    int parenthesized;
    mon_cond_node *child1, *child2;
};

struct mon_checkpoint {
    int checknum;
    mon_address start_addr, end_addr;
    int hit_count;
    int ignore_count;
    mon_cond_node *condition;
    char *command;
    int trace;
    int enabled;
    int watch_load, watch_store;
    int temporary;
};

/* The number of the new checkpoint. */
int mon_checkpoint_add(mon_address start, mon_address end, int trace, int load, int store, int temporary,
                       int print);
int mon_checkpoint_add_printed(mon_address start, mon_address end, int trace, int load, int store,
                               int temporary);
void mon_checkpoint_switch(int enabled, int number);
void mon_checkpoint_ignore(int number, int count);
/* -1 deletes every checkpoint. */
void mon_checkpoint_delete(int number);
/* Both take the tree or the line. */
void mon_checkpoint_set_condition(int number, mon_cond_node *condition);
void mon_checkpoint_set_command(int number, char *command);
void mon_checkpoint_list(void);
void mon_checkpoint_print(const mon_checkpoint *checkpoint);
void mon_checkpoint_reset_numbering(void);

mon_cond_node *mon_cond_new_value(int value);
mon_cond_node *mon_cond_new_register(int space, int reg);
mon_cond_node *mon_cond_new_operator(int op, mon_cond_node *left, mon_cond_node *right);
int mon_evaluate_conditional(mon_cond_node *node);
void mon_print_conditional(const mon_cond_node *node);
void mon_delete_conditional(mon_cond_node *node);

/* For a disassembly window: 0 no breakpoint, 1 disabled, 2 enabled. */
int mon_breakpoint_state_at(mon_address address);
void mon_breakpoint_set_at(mon_address address);
void mon_breakpoint_enable_at(mon_address address);
void mon_breakpoint_disable_at(mon_address address);
void mon_breakpoint_remove_at(mon_address address);

#endif
