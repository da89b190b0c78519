/* The disassembly-window operations: see mon_disasm_window.h. */
#include "monitor/mon_disasm_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/misc.h"
#include "core/registry.h"
#include "monitor/mon_breakpoint.h"
#include "monitor/mon_disassemble.h"
#include "monitor/mon_label.h"

namespace {

/* The instruction at the address in the space's memory. */
const char *disassemble_at(int space, uint16_t address, int hex, unsigned int *length)
{
    // Four bytes are fetched because that is the longest instruction the disassembler handles.
    // Each address is narrowed to 16 bits, so an instruction at 0xFFFE takes its last two bytes
    // from 0x0000 and 0x0001.
    return mon_disassemble_to_string(space, address, mon_read_byte(space, address),
                                     mon_read_byte(space, static_cast<uint16_t>(address + 1)),
                                     mon_read_byte(space, static_cast<uint16_t>(address + 2)),
                                     mon_read_byte(space, static_cast<uint16_t>(address + 3)), hex, length);
}

// Reports at least 1 even when the disassembler gives 0, so that every walk built on it moves
// forward.
unsigned int instruction_length(int space, uint16_t address)
{
    unsigned int length = 0;
    disassemble_at(space, address, 1, &length);
    return length > 0 ? length : 1;
}

/* The last instruction boundary before target, decoding forward from
 * from; steps back n boundaries. */
uint16_t boundary_before(int space, uint16_t from, uint16_t target, int n)
{
    // Collects each instruction start from the first address on. With from 0x0FFA, target 0x1000
    // and lengths 3, 2 and 3, the starts are 0x0FFA, 0x0FFD and 0x0FFF; one boundary back gives
    // 0x0FFF.
    std::vector<uint16_t> starts;
    uint16_t at = from;
    for (int guard = 0; at != target && guard < 0x10000; guard++) {
        starts.push_back(at);
        at = static_cast<uint16_t>(at + instruction_length(space, at));
        // Decoding may step over the target instead of landing on it. Comparing distances from the
        // starting point, not addresses, keeps the test right when the range wraps past 0xFFFF.
        if (static_cast<uint16_t>(target - from) < static_cast<uint16_t>(at - from))
            break;
    }
    if (starts.empty())
        return target;
    // Asking for more boundaries than were found gives the earliest one. n must be at least 1,
    // since 0 would index one past the last element; both callers keep to this.
    const size_t back = static_cast<size_t>(n) > starts.size() ? starts.size() : static_cast<size_t>(n);
    return starts[starts.size() - back];
}

} // namespace

void mon_disassembly_init(mon_disassembly_window *) {}

// A labelled address takes two calls. The first returns the label with length 0 and sets
// *have_label; the second, at the same address, returns the instruction with its real length and
// clears the flag. The caller owns the returned string and releases it with free.
char *mon_disassembly_line_text(int space, uint16_t address, int hex, unsigned int *length, int *have_label)
{
    const char *label = mon_symbol_table_lookup_name(space, address);
    if (*have_label == 0 && label != nullptr) {
        *have_label = 1;
        *length = 0;
        return misc_format("%s:", label);
    }
    *have_label = 0;
    const char *text = disassemble_at(space, address, hex, length);
    return hex ? misc_format("%04X: %s%10s", address, text, "") : misc_format("%05u: %s%10s", address, text, "");
}

// Builds a list of count rows, label rows included, which the caller hands back to
// mon_disassembly_free_lines. It also records the row count and last address that scrolling and
// mon_disassembly_set_pc rely on.
mon_disassembly_line *mon_disassembly_get_lines(mon_disassembly_window *window, int count)
{
    window->lines = count;
    mon_disassembly_line *head = nullptr;
    // Points at the link to fill next, so the first row needs no special case and a count of 0
    // returns null.
    mon_disassembly_line **tail = &head;
    uint16_t at = window->start_address;
    for (int i = 0; i < count; i++) {
        auto *line = new mon_disassembly_line{};
        unsigned int length = 0;
        line->content = mon_disassembly_line_text(window->memspace, at, 1, &length, &window->have_label);
        line->length = static_cast<int>(std::strlen(line->content));
        // A label row and its instruction share one address, so both get the same marks.
        if (at == window->current_pc)
            line->flags |= MON_DISASM_LINE_PC;
        const int state = mon_breakpoint_state_at(mon_address_make(window->memspace, at));
        if (state != 0)
            line->flags |= MON_DISASM_LINE_BREAKPOINT;
        // State 2 sets both breakpoint flags, giving 2 + 4 = 6, or 7 when the program counter is
        // there too; state 1 gives just 2.
        if (state == 2)
            line->flags |= MON_DISASM_LINE_ENABLED;
        window->end_address = at;
        // A label row has length 0, so the next pass stays at this address and produces the
        // instruction.
        at = static_cast<uint16_t>(at + length);
        *tail = line;
        tail = &line->next;
    }
    return head;
}

void mon_disassembly_free_lines(mon_disassembly_line *lines)
{
    while (lines != nullptr) {
        // The link is read before its node is deleted. The text goes through free and the node
        // through delete, matching how each was allocated.
        mon_disassembly_line *next = lines->next;
        free(lines->content);
        delete lines;
        lines = next;
    }
}

uint16_t mon_disassembly_scroll(mon_disassembly_window *window, int how)
{
    const int space = window->memspace;
    uint16_t start = window->start_address;
    switch (how) {
    case MON_SCROLL_UP:
        // Instructions cannot be decoded backwards, so decoding starts six bytes earlier and the
        // last boundary before the current start is taken.
        start = boundary_before(space, static_cast<uint16_t>(start - 6), start, 1);
        break;
    case MON_SCROLL_DOWN:
        start = static_cast<uint16_t>(start + instruction_length(space, start));
        break;
    case MON_SCROLL_PAGE_UP: {
        // Uses the row count of the last mon_disassembly_get_lines call. With 20 rows it goes back
        // 19 instructions, decoding from 19 * 3 + 3 = 60 bytes earlier.
        const int back = window->lines > 1 ? window->lines - 1 : 1;
        start = boundary_before(space, static_cast<uint16_t>(start - back * 3 - 3), start, back);
        break;
    }
    case MON_SCROLL_PAGE_DOWN:
        for (int i = 0; i < window->lines; i++)
            start = static_cast<uint16_t>(start + instruction_length(space, start));
        break;
    default:
        break;
    }
    window->start_address = start;
    return start;
}

// Besides giving the colours, this selects the address of the line, which the four breakpoint
// operations below act on. Lines are counted as instructions from the start address.
void mon_disassembly_line_attributes(mon_disassembly_window *window, int line, int *attribute, int *second)
{
    uint16_t at = window->start_address;
    for (int i = 0; i < line; i++)
        at = static_cast<uint16_t>(at + instruction_length(window->memspace, at));
    window->selected = mon_address_make(window->memspace, at);
    switch (mon_breakpoint_state_at(window->selected)) {
    case 0:
        *attribute = 1;
        *second = 1;
        break;
    case 1:
        *attribute = 7;
        *second = 1;
        break;
    default:
        *attribute = 10;
        *second = 2;
        break;
    }
    registry_value value;
    if (registry_get("DriveTrueEmulation", &value) == 0 && registry_as_int(value)) {
        static const int tints[] = {0, 0x60, 0x50, 0x30};
        // The memspace indexes a table of four, so it has to lie within 0 to 3 here. State 1 in
        // memspace 1 gives 7 | 0x60 = 0x67.
        if (mon_space_is_real(window->memspace))
            *attribute |= tints[window->memspace];
    }
}

void mon_disassembly_set_breakpoint(mon_disassembly_window *window) { mon_breakpoint_set_at(window->selected); }
void mon_disassembly_unset_breakpoint(mon_disassembly_window *window) { mon_breakpoint_remove_at(window->selected); }
void mon_disassembly_enable_breakpoint(mon_disassembly_window *window) { mon_breakpoint_enable_at(window->selected); }
void mon_disassembly_disable_breakpoint(mon_disassembly_window *window) { mon_breakpoint_disable_at(window->selected); }

void mon_disassembly_set_pc(mon_disassembly_window *window, uint16_t address)
{
    window->current_pc = address;
    // The view stays put while the address lies between the first and last rows, both included;
    // otherwise it restarts at the address.
    if (address < window->start_address || address > window->end_address) {
        window->start_address = address;
        // With the end at 0, any later nonzero address moves the view again until
        // mon_disassembly_get_lines records a new end.
        window->end_address = 0;
    }
}

void mon_disassembly_update(mon_disassembly_window *window)
{
    mon_disassembly_set_pc(window,
                           static_cast<uint16_t>(mon_current_cpu.get_register(window->memspace, MON_REG_PC)));
}

void mon_disassembly_set_memspace(mon_disassembly_window *window, int space) { window->memspace = space; }
int mon_disassembly_get_memspace(const mon_disassembly_window *window) { return window->memspace; }

uint16_t mon_disassembly_set_start(mon_disassembly_window *window, uint16_t address)
{
    window->start_address = address;
    return address;
}

// The window must have been created with new. Line lists are not reached from it and have to be
// freed separately.
void mon_disassembly_free(mon_disassembly_window *window) { delete window; }
