/* Kernal ROM traps: see traps.h. */
#include "c64/traps.h"

#include "c64/cpu6502.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "peripherals/parallel.h"

namespace {

constexpr uint8_t TRAP_OPCODE = 0x00; /* BRK */

/* The traps added so far, newest first. */
struct traps_node {
    traps_node *next;
    const kernal_trap *trap;
};

traps_node *traps_list;
int traps_enabled;
log_channel traps_log = LOG_NONE;
bool traps_log_open;

/* Puts the trap opcode into the image when the image holds the trap's
 * check bytes. */
int traps_install(const kernal_trap *trap)
{
    for (int i = 0; i < 3; i++) {
        if (trap->read(static_cast<uint16_t>(trap->address + i)) != trap->check[i]) {
            log_err(traps_log, "Incorrect checkbyte for trap `%s'.  Not installed.", trap->name);
            return -1;
        }
    }
    trap->store(trap->address, TRAP_OPCODE);
    return 0;
}

/* Puts the first check byte back.  Only an image that holds the trap
 * opcode followed by the rest of the check bytes carries this trap: an image
 * that merely happens to hold $00 there (another Kernal, a blank image) was
 * never patched and must not be written to. */
int traps_uninstall(const kernal_trap *trap)
{
    if (trap->read(trap->address) != TRAP_OPCODE ||
        trap->read(static_cast<uint16_t>(trap->address + 1)) != trap->check[1] ||
        trap->read(static_cast<uint16_t>(trap->address + 2)) != trap->check[2]) {
        log_err(traps_log, "No trap `%s' installed?", trap->name);
        return -1;
    }
    trap->store(trap->address, trap->check[0]);
    return 0;
}

const resource traps_resources[] = {
    {"VirtualDevices", RES_INTEGER, registry_int(1), &traps_enabled, traps_set_enabled, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

/* "-" switches a thing on and "+" off, as everywhere else. */
const cmdline_entry traps_options[] = {
    {"-virtualdev", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VirtualDevices", registry_int(1), nullptr,
     "Enable general mechanisms for fast disk/tape emulation"},
    {"+virtualdev", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VirtualDevices", registry_int(0), nullptr,
     "Disable general mechanisms for fast disk/tape emulation"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

} // namespace

void traps_setup(void)
{
    while (traps_list) {
        traps_node *next = traps_list->next;
        delete traps_list;
        traps_list = next;
    }
    if (!traps_log_open) {
        traps_log = log_channel_open("Traps");
        traps_log_open = true;
    }
}

int traps_add_resources(void) { return registry_add_table(traps_resources); }

int traps_add_options(void) { return cmdline_add_table(traps_options); }

int traps_add(const kernal_trap *trap)
{
    traps_list = new traps_node{traps_list, trap};
    if (traps_enabled)
        traps_install(trap);
    return 0;
}

int traps_remove(const kernal_trap *trap)
{
    traps_node **link = &traps_list;
    while (*link && (*link)->trap->address != trap->address)
        link = &(*link)->next;
    if (!*link) {
        log_err(traps_log, "Trap `%s' not found.", trap->name);
        return -1;
    }
    traps_node *node = *link;
    *link = node->next;
    delete node;
    if (traps_enabled)
        traps_uninstall(trap);
    return 0;
}

int traps_set_enabled(registry_value value, intptr_t)
{
    int enabled = registry_as_int(value);
    if (traps_enabled && !enabled) {
        for (traps_node *node = traps_list; node; node = node->next)
            traps_uninstall(node->trap);
    } else if (!traps_enabled && enabled) {
        for (traps_node *node = traps_list; node; node = node->next)
            traps_install(node->trap);
    }
    traps_enabled = enabled;
    parallel_set_emulation(enabled);
    return 0;
}

int traps_handle_brk(void)
{
    uint32_t pc = maincpu_regs.pc & 0xffff;
    for (traps_node *node = traps_list; node; node = node->next) {
        if (node->trap->address == pc) {
            uint16_t resume = node->trap->resume_address;
            node->trap->handler();
            maincpu_regs.pc = resume;
            return 0;
        }
    }
    return -1;
}
