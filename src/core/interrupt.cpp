/* The interrupt lines of an emulated CPU. */
#include "core/interrupt.h"

#include "core/log.h"
#include "core/snapshot.h"

void interrupt_state_init(struct interrupt_state *status, int source_count, uint32_t *opcode_info)
{
    if (source_count < 0)
        source_count = 0;
    if (source_count > INTERRUPT_MAX_SOURCES)
        source_count = INTERRUPT_MAX_SOURCES;
    *status = interrupt_state{};
    status->source_count = source_count;
    status->opcode_info = opcode_info;
}

void interrupt_raise_reset(struct interrupt_state *status)
{
    status->pending |= IK_RESET;
    if (status->reset_hook)
        status->reset_hook();
}

void interrupt_clear_reset(struct interrupt_state *status) { status->pending &= ~IK_RESET; }

void interrupt_raise_trap(struct interrupt_state *status, interrupt_trap_function_t function, void *data)
{
    status->pending |= IK_TRAP;
    status->trap_function = function;
    status->trap_data = data;
}

void interrupt_run_trap(struct interrupt_state *status, uint32_t address)
{
    /* Cleared first, so the trap function may raise another trap. */
    status->pending &= ~IK_TRAP;
    if (status->trap_function)
        status->trap_function(static_cast<uint16_t>(address & 0xFFFF), status->trap_data);
}

void interrupt_raise_monitor(struct interrupt_state *status) { status->pending |= IK_MONITOR; }
void interrupt_clear_monitor(struct interrupt_state *status) { status->pending &= ~IK_MONITOR; }
void interrupt_clear_spare(struct interrupt_state *status) { status->pending &= ~IK_SPARE; }
void interrupt_set_nmi_hook(struct interrupt_state *status, interrupt_hook_t function) { status->nmi_hook = function; }
void interrupt_set_reset_hook(struct interrupt_state *status, interrupt_hook_t function)
{
    status->reset_hook = function;
}

static bool interrupt_valid_source(int source) { return source >= 0 && source < INTERRUPT_MAX_SOURCES; }

/* A request made during (or at the end of) a run of stolen cycles counts as
 * made in the last stolen cycle. */
static uint32_t interrupt_request_clock(const struct interrupt_state *status, uint32_t clock)
{
    return status->stolen_clock > clock ? status->stolen_clock - 1 : clock;
}

/* The line changes of a source.  A live change (a chip raising or releasing
 * its line) stamps the request clock, calls the NMI hook and reports an
 * inconsistent release; a reload after a snapshot restores the request only. */
static void interrupt_change_irq(struct interrupt_state *status, int source, int value, uint32_t clock, bool live)
{
    if (!interrupt_valid_source(source))
        return;
    unsigned int &request = status->requests[source];

    if (value) {
        if (request & INTERRUPT_REQUEST_IRQ)
            return;
        status->irq_count++;
        status->pending |= IK_IRQ;
        request |= INTERRUPT_REQUEST_IRQ;
        /* Stamped for every new source, so the delay counts from the latest. */
        if (live)
            status->irq_clock = interrupt_request_clock(status, clock);
    } else {
        if (!(request & INTERRUPT_REQUEST_IRQ))
            return;
        if (status->irq_count <= 0) {
            if (live)
                log_err(LOG_PLAIN, "interrupt_set_irq(): wrong nirq!");
            return;
        }
        request &= ~INTERRUPT_REQUEST_IRQ;
        if (--status->irq_count == 0)
            status->pending &= ~IK_IRQ;
    }
}

static void interrupt_change_nmi(struct interrupt_state *status, int source, int value, uint32_t clock, bool live)
{
    if (!interrupt_valid_source(source))
        return;
    unsigned int &request = status->requests[source];

    if (value) {
        if (request & INTERRUPT_REQUEST_NMI)
            return;
        /* A live raise of the first source is an edge.  A reloaded line
         * was already low when the snapshot was written and is a level:
         * whether its edge was still to be taken is the CPU's to restore. */
        if (live && status->nmi_count == 0 && !(status->pending & IK_NMI)) {
            status->pending |= IK_NMI;
            status->nmi_clock = interrupt_request_clock(status, clock);
        }
        if (live && status->nmi_hook)
            status->nmi_hook();
        status->nmi_count++;
        request |= INTERRUPT_REQUEST_NMI;
    } else {
        if (!(request & INTERRUPT_REQUEST_NMI))
            return;
        if (status->nmi_count <= 0) {
            if (live)
                log_err(LOG_PLAIN, "set_nmi(): wrong nnmi!");
            return;
        }
        status->nmi_count--;
        request &= ~INTERRUPT_REQUEST_NMI;
        /* Raised and released in the same cycle: not taken. */
        if (clock == status->nmi_clock)
            status->pending &= ~IK_NMI;
    }
}

void interrupt_set_irq(struct interrupt_state *status, int source, int value, uint32_t clock)
{
    interrupt_change_irq(status, source, value, clock, true);
}

void set_nmi(struct interrupt_state *status, int source, int value, uint32_t clock)
{
    interrupt_change_nmi(status, source, value, clock, true);
}

void interrupt_set_requests(struct interrupt_state *status, int source, int value, uint32_t clock)
{
    set_nmi(status, source, value & INTERRUPT_REQUEST_NMI, clock);
    interrupt_set_irq(status, source, value & INTERRUPT_REQUEST_IRQ, clock);
}

void interrupt_reload_irq(struct interrupt_state *status, int source, int value)
{
    interrupt_change_irq(status, source, value, 0, false);
}

void interrupt_reload_nmi(struct interrupt_state *status, int source, int value, uint32_t clock)
{
    interrupt_change_nmi(status, source, value, clock, false);
}

void interrupt_steal_cycles(struct interrupt_state *status, uint32_t clock, uint32_t cycles)
{
    if (cycles == 0)
        return;
    /* A stall that starts where the previous one ended joins it. */
    if (status->stolen_clock == clock)
        status->stolen_count += cycles;
    else
        status->stolen_count = cycles;
    status->stolen_clock = clock + cycles;
    status->irq_clock += cycles;
    status->nmi_clock += cycles;
}

static uint32_t interrupt_lower_clock(uint32_t value, uint32_t amount) { return value > amount ? value - amount : 0; }

void interrupt_state_shift_clocks(struct interrupt_state *status, uint32_t amount, int direction)
{
    if (direction > 0) {
        status->irq_clock += amount;
        status->nmi_clock += amount;
        status->stolen_clock += amount;
    } else if (direction < 0) {
        status->irq_clock = interrupt_lower_clock(status->irq_clock, amount);
        status->nmi_clock = interrupt_lower_clock(status->nmi_clock, amount);
        status->stolen_clock = interrupt_lower_clock(status->stolen_clock, amount);
    }
}

int interrupt_state_write(struct interrupt_state *status, struct snapshot_module *module)
{
    if (snapshot_module_put_dword(module, status->irq_clock) < 0
        || snapshot_module_put_dword(module, status->nmi_clock) < 0
        || snapshot_module_put_dword(module, status->stolen_count) < 0
        || snapshot_module_put_dword(module, status->stolen_clock) < 0)
        return -1;
    return 0;
}

int interrupt_state_get_clocks(struct snapshot_module *module, struct interrupt_state_clocks *clocks)
{
    if (snapshot_module_get_dword(module, &clocks->irq_clock) < 0
        || snapshot_module_get_dword(module, &clocks->nmi_clock) < 0
        || snapshot_module_get_dword(module, &clocks->stolen_count) < 0
        || snapshot_module_get_dword(module, &clocks->stolen_clock) < 0)
        return -1;
    return 0;
}

void interrupt_state_restore(struct interrupt_state *status, const struct interrupt_state_clocks *clocks)
{
    /* The chips restore their own requests afterwards through the reload
     * functions; a pending reset, trap or monitor request is dropped. */
    for (int i = 0; i < status->source_count && i < INTERRUPT_MAX_SOURCES; i++)
        status->requests[i] = 0;
    status->irq_count = 0;
    status->nmi_count = 0;
    status->pending = 0;
    status->irq_clock = clocks->irq_clock;
    status->nmi_clock = clocks->nmi_clock;
    status->stolen_count = clocks->stolen_count;
    status->stolen_clock = clocks->stolen_clock;
}

int interrupt_state_read(struct interrupt_state *status, struct snapshot_module *module)
{
    struct interrupt_state_clocks clocks;
    if (interrupt_state_get_clocks(module, &clocks) < 0)
        return -1;
    interrupt_state_restore(status, &clocks);
    return 0;
}
