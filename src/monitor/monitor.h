/* The machine-language monitor: its core.
 *
 * The CPU loops call the checks below between two instructions while the
 * monitor bit of their interrupt state is raised; the machine and the front
 * end enter the interactive session with mon_enter.  Each CPU offers the
 * monitor a mon_memspace: memory space 1 is the computer, 2 and 3 the CPUs
 * of drive units 8 and 9.
 *
 * The second half of this header is what the monitor's own command modules
 * share: the core's state and its helpers for addresses, memory and
 * output. */
#ifndef MERO_MONITOR_MONITOR_H
#define MERO_MONITOR_MONITOR_H

#include <csignal>
#include <cstdint>
#include <string>

struct cpu_registers;
struct interrupt_state;
struct mem_io_region;
struct mon_checkpoint;

/* Memory spaces: 0 default, 1 computer, 2 drive 8, 3 drive 9, 4 none. */
constexpr int MON_SPACE_COUNT = 5;
enum {
    MON_SPACE_DEFAULT = 0,
    MON_SPACE_COMPUTER = 1,
    MON_SPACE_DISK8 = 2,
    MON_SPACE_DISK9 = 3,
    MON_SPACE_NONE = 4
};

/* Bits of mon_memspace_traps. */
enum { MON_TRAP_BREAK = 1, MON_TRAP_WATCH = 2, MON_TRAP_STEP = 4 };

/* A monitor address: the memory space in bits 16 and up, the address in
 * bits 0-15. */
typedef uint32_t mon_address;

inline int mon_address_space(mon_address a) { return static_cast<int>(a >> 16); }
inline uint16_t mon_address_location(mon_address a) { return static_cast<uint16_t>(a & 0xffff); }
inline mon_address mon_address_make(int space, unsigned int location)
{
    return (static_cast<uint32_t>(space) << 16) | (location & 0xffff);
}
/* A space of a CPU: the computer or a drive, not default or none. */
inline bool mon_space_is_real(int space) { return space >= MON_SPACE_COMPUTER && space <= MON_SPACE_DISK9; }

/* What a CPU offers the monitor, in slot order.
 *
 * io_regions hands out a list allocated as one block: the caller frees it
 * with free() on the first entry.  bank_list is null for a CPU without
 * banks; set_bank_base is null for the computer. */
struct mon_memspace {
    cpu_registers *registers;
    void *reserved;
    interrupt_state *int_status;
    uint32_t *clk;
    int current_bank;
    const char *const *(*bank_list)(void);
    int (*bank_from_name)(const char *name);
    int (*mem_read)(int bank, uint16_t address);
    int (*mem_peek)(int bank, uint16_t address);
    void (*mem_store)(int bank, uint16_t address, uint8_t value);
    mem_io_region *(*io_regions)(void);
    void (*toggle_watchpoints)(int on);
    void (*set_bank_base)(void);
};

/* Register numbers of the CPU types. */
enum { MON_REG_A = 0, MON_REG_X = 1, MON_REG_Y = 2, MON_REG_PC = 3, MON_REG_SP = 4, MON_REG_FLAGS = 5 };

/* One entry of a CPU type's opcode table. */
struct mon_opcode_info {
    const char *mnemonic;
    int mode;
};

/* A register descriptor of get_register_list. */
struct mon_reg_list {
    const char *name;
    unsigned int value;
    int size;  /* bits */
    int flags; /* 1: shown as single bits */
    mon_reg_list *next;
};

/* What the monitor knows of a processor. */
struct mon_cpu_type {
    int cpu_type; /* 0 the 6502, 1 the Z80 */
    unsigned int (*mode_length)(int mode, uint8_t byte1, uint8_t byte2);
    const mon_opcode_info *(*opcode_info)(uint8_t opcode, uint8_t byte1, uint8_t byte2);
    int (*assemble)(const char *mnemonic, int operand);
    unsigned int (*get_register)(int space, int reg);
    void (*set_register)(int space, int reg, unsigned int value);
    void (*print_registers)(int space);
    mon_reg_list *(*get_register_list)(int space);
    void (*set_register_list)(mon_reg_list *list, int space);
    mon_cpu_type *next;
};

/* A node of a checkpoint list. */
struct mon_checkpoint_node {
    mon_checkpoint *checkpoint;
    mon_checkpoint_node *next;
};

/* ------------------------------------------------------------------------ */
/* For the CPU loops, the memory maps and the machine */

/* Per memory space: MON_TRAP_* bits. */
extern int mon_memspace_traps[MON_SPACE_COUNT];
/* The space of the CPU whose checks run (1 for the computer). */
extern int mon_caller_space;
/* Checkpoint lists per memory space, sorted by start address; null while
 * empty. */
extern mon_checkpoint_node *mon_breakpoints[MON_SPACE_COUNT];
extern mon_checkpoint_node *mon_load_watchpoints[MON_SPACE_COUNT];
extern mon_checkpoint_node *mon_store_watchpoints[MON_SPACE_COUNT];

/* Whether the monitor changed the registers of the space (and clears the
 * flag): a CPU that keeps working copies reloads them. */
int mon_fetch_registers_changed(int space);
/* Non-zero: stop before the instruction at address. */
int mon_checkpoint_check(int space, uint16_t address, mon_checkpoint_node *list);
/* The interactive session for mon_caller_space at the program counter
 * address; returns when the user leaves, ends the program on "quit". */
void mon_enter(uint16_t address);
void mon_step_check(uint16_t address);
void mon_watch_check(uint16_t address);
/* Before the CPU takes an NMI or IRQ while the step bit is set. */
void mon_count_interrupt(void);
/* Called for every access while watchpoints are switched on. */
void mon_queue_load_addr(uint16_t address, int space);
void mon_queue_store_addr(uint16_t address, int space);

/* Fills the record with the 6502. */
void mon6502_init(mon_cpu_type *cpu_type);
/* The interfaces of spaces 1-3 (a drive's may be null) and a
 * null-terminated array of CPU types. */
void mon_init(mon_memspace *computer, mon_memspace *drive8, mon_memspace *drive9, mon_cpu_type **cpu_types);

/* Runs one line as if typed at the prompt (an empty line repeats the last
 * one), with everything the monitor prints collected in *output instead of
 * going to the console.  The session flags stay as the line left them,
 * except that leaving ("x", "step", "goto"...) is undone; returns what the
 * line asked for: 0 stay, 1 leave, 2 quit.  For tests and fuzzing. */
int mon_process_line_captured(const char *line, std::string *output);

/* ------------------------------------------------------------------------ */
/* For the monitor's own modules */

extern mon_memspace *mon_interfaces[MON_SPACE_COUNT];
extern int mon_default_space;
extern int mon_radix; /* 1 hex, 2 decimal, 3 octal, 4 binary */
extern int mon_sidefx;
extern mon_address mon_dot_addr[MON_SPACE_COUNT];
extern int mon_regs_changed[MON_SPACE_COUNT];
/* 0 stay, 1 leave, 2 quit the program. */
extern int mon_exit_flag;
extern int mon_keep_open;
extern int mon_inside;
extern int mon_disasm_on_entry;
extern volatile sig_atomic_t mon_stop_output;
extern int mon_asm_mode;
extern mon_address mon_asm_addr;
extern int mon_step_count;
extern int mon_next_mode;
extern int mon_step_level;
extern mon_cpu_type mon_current_cpu;
extern mon_cpu_type *mon_cpu_types;

/* "Default", "Computer", "Disk8", "Disk9", "<<Invalid>>". */
const char *mon_space_long_name(int space);
/* "default", "C", "8", "9", "" */
const char *mon_space_prompt_name(int space);

uint8_t mon_read_byte(int space, uint16_t address);
void mon_write_byte(int space, uint16_t address, uint8_t value);
/* 1 when the space can be used; else prints why and gives 0. */
int mon_drive_available(int space);
/* Completes start and end; the length in bytes, or -1. */
int mon_check_range(mon_address *start, mon_address *end, int must_be_range, int default_length);
void mon_address_default_space(mon_address *a);
/* Adds n to the 16-bit part; 1 when it wrapped. */
int mon_address_advance(mon_address *a, int n);
int mon_address_is_valid(mon_address a);
int mon_address_in_range(mon_address start, mon_address end, uint16_t a);

/* Raises or drops trap bits of a space, with the CPU's monitor request. */
void mon_trap_set(int space, int bit);
void mon_trap_clear(int space, int bit);

void mon_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A new string, or null at the end of input. */
char *mon_get_line(const char *prompt);
int mon_process_line(const char *line);
/* Parses and runs one line (without its newline); reports errors. */
void mon_execute_line(const char *line);
/* The opening and closing halves of mon_enter; mon_close ends the program
 * on "quit" only when quit_allowed is set. */
void mon_open(uint16_t address);
void mon_close(int quit_allowed);
/* The next mon_get_line gives this line (printed on c when given), then
 * the callback runs. */
struct console;
void mon_set_pending_line(console *c, const char *line, void (*callback)(void));
mon_reg_list *mon_get_register_list(int space);
uint8_t mon_read_byte_in_bank(int space, int bank, uint16_t address);
/* One space's half of mon_watch_check, without entering the monitor. */
int mon_watch_check_loads(int space);
int mon_watch_check_stores(int space);
/* The console's width and height (80 x 25 while none is known). */
int mon_console_width(void);
int mon_console_height(void);

#endif
