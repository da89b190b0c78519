/* Execution and state commands: see mon_exec.h. */
#include "monitor/mon_exec.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "dos/console.h"

namespace {

// Carries out monitor commands mainly by setting shared state. The stepping commands set a count,
// a level and a mode, arm the step trap for the caller's space and raise the exit flag to leave
// the monitor. Jumping changes the program counter and raises the same flag, while the bank and
// CPU type commands alter what later monitor commands work with.
uint8_t opcode_at_pc(void)
{
    const unsigned int pc = mon_current_cpu.get_register(mon_caller_space, MON_REG_PC);
    return mon_read_byte(mon_caller_space, static_cast<uint16_t>(pc));
}

void start_stepping(int count)
{
    mon_step_count = count;
    mon_exit_flag = 1;
    // Single steps clear the keep-open flag; larger counts leave it as it was.
    if (count == 1)
        mon_keep_open = 0;
    mon_trap_set(mon_caller_space, MON_TRAP_STEP);
}

} // namespace

void mon_instructions_step(int count)
{
    // A missing count becomes 1 without a message; a given one is announced.
    if (count < 0)
        count = 1;
    else
        mon_print("Stepping through the next %d instruction(s).\n", count);
    mon_step_level = 0;
    mon_next_mode = 0;
    start_stepping(count);
}

void mon_instructions_next(int count)
{
    if (count < 0)
        count = 1;
    else
        mon_print("Nexting through the next %d instruction(s).\n", count);
    mon_next_mode = 1;
    // 0x20 is the 6502's JSR. The level starts at 1 when the next instruction is a call, and at 0
    // otherwise.
    mon_step_level = opcode_at_pc() == 0x20 ? 1 : 0;
    start_stepping(count);
}

void mon_instruction_return(void)
{
    const uint8_t opcode = opcode_at_pc();
    // The starting level depends on the next opcode: 0 for RTS (0x60), 2 for JSR (0x20) and 1 for
    // anything else. Unlike start_stepping, this command leaves the keep-open flag alone although
    // its count is 1.
    mon_step_level = opcode == 0x60 ? 0 : opcode == 0x20 ? 2 : 1;
    mon_next_mode = 1;
    mon_step_count = 1;
    mon_exit_flag = 1;
    mon_trap_set(mon_caller_space, MON_TRAP_STEP);
}

void mon_stack_up(int count)
{
    mon_print("Going up %d stack frame(s).\n", count < 0 ? 1 : count);
}

void mon_stack_down(int count)
{
    mon_print("Going down %d stack frame(s).\n", count < 0 ? 1 : count);
}

void mon_jump(mon_address address)
{
    mon_address_default_space(&address);
    mon_current_cpu.set_register(mon_address_space(address), MON_REG_PC, mon_address_location(address));
    mon_exit_flag = 1;
}

void mon_bank(int space, const char *name)
{
    if (space == MON_SPACE_DEFAULT)
        space = mon_default_space;
    mon_memspace *iface = mon_space_is_real(space) ? mon_interfaces[space] : nullptr;
    if (iface == nullptr || iface->bank_list == nullptr) {
        mon_print("Banks not available in this memspace\n");
        return;
    }
    if (name != nullptr) {
        // An interface without a name lookup is treated as if the name were unknown, and the
        // current bank stays unchanged.
        const int bank = iface->bank_from_name != nullptr ? iface->bank_from_name(name) : -1;
        if (bank < 0) {
            mon_print("Unknown bank name `%s'\n", name);
            return;
        }
        iface->current_bank = bank;
        return;
    }
    mon_print("Available banks (some may be equivalent to others):\n");
    for (const char *const *bank = iface->bank_list(); *bank != nullptr; bank++)
        mon_print("%s\t", *bank);
    mon_print("\n");
}

void mon_cpu_type_set(const char *type)
{
    int wanted = -1;
    if (strcasecmp(type, "6502") == 0)
        wanted = 0;
    else if (strcasecmp(type, "z80") == 0)
        wanted = 1;
    // An unrecognised name leaves wanted at -1 and skips the search, so it gets the same message
    // as a known type that is not in the list.
    for (const mon_cpu_type *t = mon_cpu_types; t != nullptr && wanted >= 0; t = t->next) {
        if (t->cpu_type == wanted) {
            // The whole descriptor is copied before the console is told, so the console finds the
            // new type in place.
            mon_current_cpu = *t;
            console_mon_notify();
            return;
        }
    }
    mon_print("Unknown CPU type `%s'\n", type);
}

void mon_show_radix(void)
{
    static const char *const names[] = {"Unknown", "Hexadecimal", "Decimal", "Octal", "Binary"};
    // Values outside 1 to 4 fall back to the first name, keeping the index inside the table.
    mon_print("Default radix is %s\n", mon_radix >= 1 && mon_radix <= 4 ? names[mon_radix] : names[0]);
}

void mon_change_dir(const char *path)
{
    if (chdir(path) < 0) {
        mon_print("Cannot change to directory `%s':\n", path);
        return;
    }
    mon_print("Changing to directory: `%s'\n", path);
}
