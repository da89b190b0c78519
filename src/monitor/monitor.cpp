/* The monitor's core: see monitor.h. */
#include "monitor/monitor.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupt.h"
#include "core/log.h"
#include "core/misc.h"
#include "dos/console.h"
#include "dos/speed.h"
#include "monitor/mon_breakpoint.h"
#include "monitor/mon_disassemble.h"
#include "monitor/mon_label.h"
#include "monitor/mon_memory.h"

// Runs the monitor session and decides when the emulated CPUs must enter it. mon_step_check and
// mon_watch_check look at the step counters and the queued memory accesses and call mon_enter,
// which opens the console, reads and processes lines until mon_exit_flag is set, and closes it
// again. mon_caller_space must already name the CPU that stopped, because mon_open takes the
// address to be in that space. Commands reach memory through the interface table filled by
// mon_init, and their text goes through mon_print to the console or to a capturing string.
int mon_memspace_traps[MON_SPACE_COUNT];
int mon_caller_space = MON_SPACE_COMPUTER;
mon_memspace *mon_interfaces[MON_SPACE_COUNT];
int mon_default_space = MON_SPACE_COMPUTER;
int mon_radix = 1;
int mon_sidefx;
// Where a command continues when it is given no start address; kept separately for each space.
mon_address mon_dot_addr[MON_SPACE_COUNT];
int mon_regs_changed[MON_SPACE_COUNT];
// Nonzero ends the loop of mon_enter. At 1 mon_close just leaves the monitor; at 2 it ends the
// program if it is allowed to.
int mon_exit_flag;
int mon_keep_open = 1;
// While set, memory accesses are not queued for watchpoints, so the monitor's own reads and writes
// cannot trigger them.
int mon_inside;
int mon_disasm_on_entry;
// Written by the signal handler, hence its type. Listing loops poll it, and mon_process_line
// clears it for each new line.
volatile sig_atomic_t mon_stop_output;
int mon_asm_mode;
mon_address mon_asm_addr = mon_address_make(MON_SPACE_NONE, 0);
// Instructions left before the monitor opens; 0 means that no stepping is going on.
int mon_step_count;
int mon_next_mode;
// Depth of calls and interrupts below the level where stepping began; it changes only while
// mon_next_mode is 1.
int mon_step_level;
mon_cpu_type mon_current_cpu;
mon_cpu_type *mon_cpu_types;

namespace {

constexpr int WATCH_QUEUE_SIZE = 9;

// Holds the addresses accessed since the last check of one space. When it is full, further
// addresses are dropped.
struct watch_queue {
    uint16_t addresses[WATCH_QUEUE_SIZE];
    int count;
};

watch_queue load_queue[MON_SPACE_COUNT];
watch_queue store_queue[MON_SPACE_COUNT];
// One flag for all spaces together, so that mon_watch_check can skip the per-space loop when
// nothing was queued.
bool loads_pending;
bool stores_pending;

std::string last_line;
bool have_last_line;
std::string pending_line;
bool have_pending_line;

/* Where mon_print writes while a captured line runs. */
std::string *capture;

console *session_console;
void (*previous_sigint_handler)(int) = SIG_DFL;

// Installs itself again because on some systems signal() falls back to the default action once a
// signal has been delivered, and a second interrupt would then end the program.
void mon_sigint_handler(int signal_number)
{
    mon_stop_output = 1;
    std::signal(signal_number, mon_sigint_handler);
}

void queue_address(watch_queue *queues, bool *pending, uint16_t address, int space)
{
    if (mon_inside || !mon_space_is_real(space))
        return;
    watch_queue &q = queues[space];
    if (q.count >= WATCH_QUEUE_SIZE)
        return;
    *pending = true;
    q.addresses[q.count++] = address;
}

/* Checks the queued addresses of the space against its watch list,
 * newest first, and empties the queue; whether a watchpoint fired. */
int check_queue(watch_queue *queues, mon_checkpoint_node **lists, int space)
{
    // The queue is copied and emptied before the checks, so an address queued while they run is
    // kept for the next round instead of being wiped out.
    watch_queue q = queues[space];
    queues[space].count = 0;
    int hit = 0;
    // Continues after a hit, so each queued address is passed to mon_checkpoint_check even when
    // the outcome is already decided.
    for (int i = q.count - 1; i >= 0; i--)
        if (mon_checkpoint_check(space, q.addresses[i], lists[space]))
            hit = 1;
    return hit;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Set-up */

void mon_init(mon_memspace *computer, mon_memspace *drive8, mon_memspace *drive9, mon_cpu_type **cpu_types)
{
    mon_sidefx = 0;
    mon_radix = 1;
    mon_default_space = MON_SPACE_COMPUTER;
    mon_step_count = 0;
    mon_next_mode = 0;
    mon_step_level = 0;
    mon_checkpoint_reset_numbering();
    mon_data_clear();
    mon_asm_mode = 0;
    mon_asm_addr = mon_address_make(MON_SPACE_NONE, 0);
    mon_caller_space = MON_SPACE_COMPUTER;

    // link points to the place where the next copy is attached, which keeps the order of the
    // null-terminated array without a special case for the first one.
    mon_cpu_type **link = &mon_cpu_types;
    for (int i = 0; cpu_types != nullptr && cpu_types[i] != nullptr; i++) {
        auto *copy = new mon_cpu_type(*cpu_types[i]);
        // The copied pointer would lead into the caller's structures; the list here consists of
        // copies only.
        copy->next = nullptr;
        *link = copy;
        link = &copy->next;
    }
    if (mon_cpu_types != nullptr)
        mon_current_cpu = *mon_cpu_types;

    mon_interfaces[MON_SPACE_COMPUTER] = computer;
    mon_interfaces[MON_SPACE_DISK8] = drive8;
    mon_interfaces[MON_SPACE_DISK9] = drive9;
    for (int space = MON_SPACE_COMPUTER; space <= MON_SPACE_DISK9; space++) {
        mon_dot_addr[space] = mon_address_make(space, 0);
        load_queue[space].count = 0;
        store_queue[space].count = 0;
        mon_memspace_traps[space] = 0;
        // A null name drops all labels of the space.
        mon_remove_name_from_symbol_table(space, nullptr);
    }
}

/* ------------------------------------------------------------------------ */
/* Names, memory and addresses */

const char *mon_space_long_name(int space)
{
    // Indexed by the space constants, so the order must follow them. Numbers out of range get the
    // entry for MON_SPACE_NONE.
    static const char *const names[] = {"Default", "Computer", "Disk8", "Disk9", "<<Invalid>>"};
    return space >= 0 && space < MON_SPACE_COUNT ? names[space] : names[MON_SPACE_NONE];
}

const char *mon_space_prompt_name(int space)
{
    static const char *const names[] = {"default", "C", "8", "9", ""};
    return space >= 0 && space < MON_SPACE_COUNT ? names[space] : names[MON_SPACE_NONE];
}

// More than a query: a negative answer also prints the message, so callers need not explain the
// failure themselves.
int mon_drive_available(int space)
{
    mon_memspace *iface = mon_space_is_real(space) ? mon_interfaces[space] : nullptr;
    /* A drive that offers no access functions is not emulated. */
    if (iface != nullptr && iface->mem_read != nullptr && iface->mem_store != nullptr)
        return 1;
    mon_print("True drive emulation not supported for this machine.\n");
    return 0;
}

/* The interface of the space when its memory can be read, else null
 * (after saying why for a drive that cannot be used). */
static mon_memspace *readable_interface(int space)
{
    if (!mon_space_is_real(space) || (space != MON_SPACE_COMPUTER && !mon_drive_available(space)))
        return nullptr;
    mon_memspace *iface = mon_interfaces[space];
    return iface != nullptr && iface->mem_read != nullptr ? iface : nullptr;
}

// Gives 0 when the space cannot be read, which a caller cannot tell from a stored 0.
uint8_t mon_read_byte(int space, uint16_t address)
{
    mon_memspace *iface = readable_interface(space);
    return iface != nullptr ? static_cast<uint8_t>(iface->mem_read(iface->current_bank, address)) : 0;
}

void mon_write_byte(int space, uint16_t address, uint8_t value)
{
    if (!mon_space_is_real(space)) {
        log_err(LOG_NONE, "Unknow memspace!");
        return;
    }
    // The computer's space skips the drive test, whose message would make no sense for it.
    if (space != MON_SPACE_COMPUTER && !mon_drive_available(space))
        return;
    mon_memspace *iface = mon_interfaces[space];
    if (iface == nullptr || iface->mem_store == nullptr)
        return;
    iface->mem_store(iface->current_bank, address, value);
}

void mon_address_default_space(mon_address *a)
{
    if (mon_address_space(*a) == MON_SPACE_DEFAULT)
        *a = mon_address_make(mon_default_space, mon_address_location(*a));
}

// Returns 1 when the address wrapped: $fffe plus 4 becomes $0002. A negative n works through
// unsigned arithmetic: $1000 and -1 give $0fff with result 0, $0000 and -1 give $ffff with result
// 1.
int mon_address_advance(mon_address *a, int n)
{
    const unsigned int sum = mon_address_location(*a) + static_cast<unsigned int>(n);
    *a = mon_address_make(mon_address_space(*a), sum & 0xffff);
    return sum > 0xffff ? 1 : 0;
}

int mon_address_is_valid(mon_address a) { return mon_address_space(a) != MON_SPACE_NONE; }

// Looks at the locations only, not at the spaces. An invalid end means the single address start.
int mon_address_in_range(mon_address start, mon_address end, uint16_t a)
{
    const uint16_t s = mon_address_location(start);
    const uint16_t e = mon_address_location(end);
    if (!mon_address_is_valid(end))
        return a == s;
    // The range wraps: $fff0-$0010 contains $fff8 and $0005, but not $8000.
    if (e < s)
        return a >= s || a <= e;
    return s <= a && a <= e;
}

static int range_length(mon_address start, mon_address end)
{
    const int s = mon_address_location(start);
    const int e = mon_address_location(end);
    /* Both ends are part of the range, also when it wraps round the top. */
    return s <= e ? e - s + 1 : e - s + 65536 + 1;
}

// Completes both addresses in place and returns the length in bytes. With must_be_range set it
// returns -1 unless both ends carry the same space; otherwise a missing start becomes the dot
// address and a missing end follows from default_length.
int mon_check_range(mon_address *start, mon_address *end, int must_be_range, int default_length)
{
    const int start_space = mon_address_space(*start);
    const int end_space = mon_address_space(*end);
    if (must_be_range && (start_space == MON_SPACE_NONE || start_space != end_space))
        return -1;
    if (start_space == end_space && start_space != MON_SPACE_NONE) {
        // Both ends were given without a space, so both move to the default space together.
        if (start_space == MON_SPACE_DEFAULT) {
            mon_address_default_space(start);
            mon_address_default_space(end);
        }
        return range_length(*start, *end);
    }
    if (start_space == MON_SPACE_NONE)
        *start = mon_dot_addr[mon_default_space];
    else
        mon_address_default_space(start);
    if (end_space == MON_SPACE_NONE) {
        *end = *start;
        // This end lies one past the last byte, unlike a typed end, which is included. The
        // returned length is what the memory commands count by.
        mon_address_advance(end, default_length);
        return default_length;
    }
    *end = mon_address_make(mon_address_space(*start), mon_address_location(*end));
    return range_length(*start, *end);
}

void mon_trap_set(int space, int bit)
{
    if (!mon_space_is_real(space))
        return;
    // Several reasons can be pending at once, one bit each; the interrupt makes the CPU of this
    // space notice them.
    mon_memspace_traps[space] |= bit;
    mon_memspace *iface = mon_interfaces[space];
    if (iface != nullptr && iface->int_status != nullptr)
        interrupt_raise_monitor(iface->int_status);
}

void mon_trap_clear(int space, int bit)
{
    if (!mon_space_is_real(space))
        return;
    mon_memspace_traps[space] &= ~bit;
    mon_memspace *iface = mon_interfaces[space];
    // The interrupt is shared by all reasons, so it is withdrawn only when the last bit is gone.
    if (mon_memspace_traps[space] == 0 && iface != nullptr && iface->int_status != nullptr)
        interrupt_clear_monitor(iface->int_status);
}

/* ------------------------------------------------------------------------ */
/* Output and input */

void mon_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The text is allocated by misc_vformat and freed below, so a message has no fixed length
    // limit.
    char *text = misc_vformat(format, args);
    va_end(args);
    if (capture != nullptr)
        *capture += text;
    else if (console_mon_print("%s", text) < 0)
        mon_stop_output = 1;
    free(text);
}

int mon_console_width(void)
{
    // The driver's size serves as a fallback while no monitor console is open.
    if (console *c = console_mon_current())
        return c->width;
    return console_get_driver()->width;
}

int mon_console_height(void)
{
    if (console *c = console_mon_current())
        return c->height;
    return console_get_driver()->height;
}

/* Stores a line that the next mon_get_line hands out instead of reading;
 * printed on the console when one is given. */
void mon_set_pending_line(console *c, const char *line, void (*callback)(void))
{
    pending_line = line;
    have_pending_line = true;
    if (c != nullptr)
        console_print(c, "%s\n", line);
    if (callback != nullptr)
        callback();
}

// The caller owns the returned line and must free it; it is null at the end of the input.
char *mon_get_line(const char *prompt)
{
    char *line = nullptr;
    if (!have_pending_line)
        line = console_mon_read_line(session_console, prompt);
    // Tested again after the read, because a line may have been set while the console was waiting.
    // That line wins, and whatever was read is dropped.
    if (have_pending_line) {
        free(line);
        have_pending_line = false;
        // Copied so that the caller can free the result the same way as a line from the console.
        return stralloc(pending_line.c_str());
    }
    return line;
}

// The order matters: the line is recorded before it can start or end a recording, and a playback
// it asked for begins only after it has been executed.
int mon_process_line(const char *line)
{
    mon_stop_output = 0;
    if (line == nullptr) {
        mon_print("\n");
        return mon_exit_flag;
    }
    std::string text = line;
    // An empty line repeats the last one. In assembly mode it is passed on as it is, since there
    // it has to reach the executor.
    if (text.empty() && !mon_asm_mode) {
        if (!have_last_line)
            return mon_exit_flag;
        text = last_line;
    }
    mon_record_line(text.c_str());
    mon_execute_line(text.c_str());
    mon_playback_run_pending();
    last_line = text;
    have_last_line = true;
    console_mon_notify();
    return mon_exit_flag;
}

// Everything printed while the line runs is appended to output. The previous capture and
// mon_inside are put back afterwards, so calls may be nested.
int mon_process_line_captured(const char *line, std::string *output)
{
    std::string *outer = capture;
    const int inside = mon_inside;
    capture = output;
    mon_inside = 1;
    const int result = mon_process_line(line);
    mon_inside = inside;
    capture = outer;
    // Cleared so that a line asking to leave does not end the next session at once; the caller
    // still gets the request as the result.
    mon_exit_flag = 0;
    return result;
}

/* ------------------------------------------------------------------------ */
/* The session */

void mon_open(uint16_t address)
{
    if (!mon_keep_open) {
        session_console = console_mon_open_first();
        mon_keep_open = 1;
    } else {
        session_console = console_mon_open();
        console_mon_set_memspaces(mon_interfaces, 4);
    }

    previous_sigint_handler = std::signal(SIGINT, mon_sigint_handler);
    // Set before anything below reads memory, such as the disassembly on entry, so that none of it
    // is queued for watchpoints.
    mon_inside = 1;
    speed_restart_measure();
    console_mon_notify();

    // Commands without an address thus begin where the CPU stopped.
    mon_dot_addr[mon_caller_space] = mon_address_make(mon_caller_space, address);
    mon_print("\n** Monitor\n");
    if (mon_disasm_on_entry) {
        mon_disassemble_instr(mon_address_make(mon_caller_space, address));
        // Asked for once, by a finished step; other entries show no instruction.
        mon_disasm_on_entry = 0;
    }
}

void mon_close(int quit_allowed)
{
    mon_inside = 0;
    speed_restart_measure();
    // A flag of 1 drops to 0 and only leaves the monitor; 2 leaves 1 over and ends the process
    // when quit_allowed is set.
    if (--mon_exit_flag != 0 && quit_allowed)
        exit(0);
    // Must be 0 again, or the loop of the next mon_enter would not run at all.
    mon_exit_flag = 0;

    std::signal(SIGINT, previous_sigint_handler);
    if (session_console == nullptr || session_console->keep_open == 0)
        mon_keep_open = 1;
    if (!mon_keep_open)
        console_mon_close();
    else
        console_mon_close_final();
    session_console = nullptr;
}

void mon_enter(uint16_t address)
{
    mon_open(address);
    while (mon_exit_flag == 0) {
        char prompt[40];
        // In assembly mode the prompt is the address being assembled; otherwise it names the
        // default space and its dot address.
        if (mon_asm_mode)
            std::snprintf(prompt, sizeof prompt, ".%04x  ", mon_address_location(mon_asm_addr));
        else
            std::snprintf(prompt, sizeof prompt, "(%s:$%04x) ", mon_space_prompt_name(mon_default_space),
                          mon_address_location(mon_dot_addr[mon_default_space]));
        char *line = mon_get_line(prompt);
        mon_process_line(line);
        // Tested after mon_process_line, which only prints a newline for a null line.
        if (line == nullptr) {
            /* The end of the input leaves the monitor instead of asking
             * for ever. */
            mon_exit_flag = 1;
        }
        free(line);
    }
    mon_close(1);
}

mon_reg_list *mon_get_register_list(int space) { return mon_current_cpu.get_register_list(space); }

uint8_t mon_read_byte_in_bank(int space, int bank, uint16_t address)
{
    mon_memspace *iface = readable_interface(space);
    return iface != nullptr ? static_cast<uint8_t>(iface->mem_read(bank, address)) : 0;
}

/* ------------------------------------------------------------------------ */
/* The checks of the CPU loops */

int mon_fetch_registers_changed(int space)
{
    // Reading also resets the flag, so each change is reported once.
    if (space < 0 || space >= MON_SPACE_COUNT)
        return 0;
    const int changed = mon_regs_changed[space];
    mon_regs_changed[space] = 0;
    return changed;
}

void mon_step_check(uint16_t address)
{
    if (mon_step_count == 0)
        return;
    // Instructions inside a skipped call do not count. With a count of 2 and mon_next_mode 1, a
    // JSR leaves count 1 and level 1, its RTS brings the level back to 0, and the instruction
    // after the call makes the count 0 and opens the monitor.
    if (mon_step_level == 0)
        mon_step_count--;
    if (mon_next_mode == 1) {
        const unsigned int pc = mon_current_cpu.get_register(mon_caller_space, MON_REG_PC);
        const uint8_t opcode = mon_read_byte(mon_caller_space, static_cast<uint16_t>(pc));
        // $20 is JSR and goes one level deeper; $60 is RTS and $40 is RTI, which come back up.
        if (opcode == 0x20)
            mon_step_level++;
        else if (opcode == 0x60 || opcode == 0x40)
            mon_step_level--;
        // The routine in which stepping began is itself returning, so stepping ends here whatever
        // count is left.
        if (mon_step_level < 0) {
            mon_step_level = 0;
            mon_step_count = 0;
        }
    }
    if (mon_step_count != 0)
        return;
    if (mon_space_is_real(mon_caller_space) && (mon_memspace_traps[mon_caller_space] & MON_TRAP_STEP)) {
        // The monitor was reached by stepping, so mon_open shows the instruction about to run. The
        // trap bit has done its work and is cleared.
        mon_disasm_on_entry = 1;
        mon_trap_clear(mon_caller_space, MON_TRAP_STEP);
    }
    mon_enter(address);
}

int mon_watch_check_loads(int space) { return check_queue(load_queue, mon_load_watchpoints, space); }

int mon_watch_check_stores(int space) { return check_queue(store_queue, mon_store_watchpoints, space); }

void mon_watch_check(uint16_t address)
{
    if (loads_pending) {
        for (int space = MON_SPACE_COMPUTER; space <= MON_SPACE_DISK9; space++) {
            if (mon_watch_check_loads(space)) {
                // Set before entering, so that the session opens in the space whose watchpoint
                // fired. Several spaces can fire in one check, and each gets its own session.
                mon_caller_space = space;
                mon_enter(address);
            }
        }
        loads_pending = false;
    }
    if (stores_pending) {
        for (int space = MON_SPACE_COMPUTER; space <= MON_SPACE_DISK9; space++) {
            if (mon_watch_check_stores(space)) {
                mon_caller_space = space;
                mon_enter(address);
            }
        }
        stores_pending = false;
    }
}

// Called for an interrupt, so that its handler is skipped like a subroutine; the RTI at its end
// lowers the level again in mon_step_check.
void mon_count_interrupt(void)
{
    if (mon_step_count != 0 && mon_next_mode == 1)
        mon_step_level++;
}

void mon_queue_load_addr(uint16_t address, int space) { queue_address(load_queue, &loads_pending, address, space); }

void mon_queue_store_addr(uint16_t address, int space)
{
    queue_address(store_queue, &stores_pending, address, space);
}
