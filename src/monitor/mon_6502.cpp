/* The 6502 as a CPU type of the monitor: the opcode table with the
 * undocumented opcodes, the assembler and the register operations (for the
 * computer's 6510 and the drives' 6502s alike). */
#include <strings.h>

#include <cstdlib>
#include <string>

#include "c64/cpu6502.h"
#include "core/log.h"
#include "monitor/mon_disassemble.h"
#include "monitor/monitor.h"

namespace {

enum {
    IMP = MON_MODE_IMPLIED,
    ACC = MON_MODE_ACCUMULATOR,
    IMM = MON_MODE_IMMEDIATE,
    ZP = MON_MODE_ZERO_PAGE,
    ZPX = MON_MODE_ZERO_PAGE_X,
    ZPY = MON_MODE_ZERO_PAGE_Y,
    ABS = MON_MODE_ABSOLUTE,
    ABX = MON_MODE_ABSOLUTE_X,
    ABY = MON_MODE_ABSOLUTE_Y,
    IND = MON_MODE_ABS_INDIRECT,
    IZX = MON_MODE_INDIRECT_X,
    IZY = MON_MODE_INDIRECT_Y,
    REL = MON_MODE_RELATIVE
};

// Instruction length in bytes, opcode included, indexed by addressing mode. The entries must stay
// in the order of the enumeration above: the four 3s, for instance, belong to ABS, ABX, ABY and
// IND.
const unsigned int mode_lengths[13] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

// Indexed by the opcode byte. The assembler searches from 0 upwards and takes the first match, so
// position matters where a mnemonic and mode occur twice: ANC immediate becomes 0x0b and not 0x2b.
// The spellings NOOP and USBC keep the undocumented variants apart, so that NOP can only become
// 0xea and SBC immediate only 0xe9.
const mon_opcode_info opcode_table[256] = {
    /* 0x */ {"BRK", IMP}, {"ORA", IZX}, {"JAM", IMP}, {"SLO", IZX}, {"NOOP", ZP}, {"ORA", ZP}, {"ASL", ZP}, {"SLO", ZP}, {"PHP", IMP}, {"ORA", IMM}, {"ASL", ACC}, {"ANC", IMM}, {"NOOP", ABS}, {"ORA", ABS}, {"ASL", ABS}, {"SLO", ABS},
    /* 1x */ {"BPL", REL}, {"ORA", IZY}, {"JAM", IMP}, {"SLO", IZY}, {"NOOP", ZPX}, {"ORA", ZPX}, {"ASL", ZPX}, {"SLO", ZPX}, {"CLC", IMP}, {"ORA", ABY}, {"NOOP", IMP}, {"SLO", ABY}, {"NOOP", ABX}, {"ORA", ABX}, {"ASL", ABX}, {"SLO", ABX},
    /* 2x */ {"JSR", ABS}, {"AND", IZX}, {"JAM", IMP}, {"RLA", IZX}, {"BIT", ZP}, {"AND", ZP}, {"ROL", ZP}, {"RLA", ZP}, {"PLP", IMP}, {"AND", IMM}, {"ROL", ACC}, {"ANC", IMM}, {"BIT", ABS}, {"AND", ABS}, {"ROL", ABS}, {"RLA", ABS},
    /* 3x */ {"BMI", REL}, {"AND", IZY}, {"JAM", IMP}, {"RLA", IZY}, {"NOOP", ZPX}, {"AND", ZPX}, {"ROL", ZPX}, {"RLA", ZPX}, {"SEC", IMP}, {"AND", ABY}, {"NOOP", IMP}, {"RLA", ABY}, {"NOOP", ABX}, {"AND", ABX}, {"ROL", ABX}, {"RLA", ABX},
    /* 4x */ {"RTI", IMP}, {"EOR", IZX}, {"JAM", IMP}, {"SRE", IZX}, {"NOOP", ZP}, {"EOR", ZP}, {"LSR", ZP}, {"SRE", ZP}, {"PHA", IMP}, {"EOR", IMM}, {"LSR", ACC}, {"ASR", IMM}, {"JMP", ABS}, {"EOR", ABS}, {"LSR", ABS}, {"SRE", ABS},
    /* 5x */ {"BVC", REL}, {"EOR", IZY}, {"JAM", IMP}, {"SRE", IZY}, {"NOOP", ZPX}, {"EOR", ZPX}, {"LSR", ZPX}, {"SRE", ZPX}, {"CLI", IMP}, {"EOR", ABY}, {"NOOP", IMP}, {"SRE", ABY}, {"NOOP", ABX}, {"EOR", ABX}, {"LSR", ABX}, {"SRE", ABX},
    /* 6x */ {"RTS", IMP}, {"ADC", IZX}, {"JAM", IMP}, {"RRA", IZX}, {"NOOP", ZP}, {"ADC", ZP}, {"ROR", ZP}, {"RRA", ZP}, {"PLA", IMP}, {"ADC", IMM}, {"ROR", ACC}, {"ARR", IMM}, {"JMP", IND}, {"ADC", ABS}, {"ROR", ABS}, {"RRA", ABS},
    /* 7x */ {"BVS", REL}, {"ADC", IZY}, {"JAM", IMP}, {"RRA", IZY}, {"NOOP", ZPX}, {"ADC", ZPX}, {"ROR", ZPX}, {"RRA", ZPX}, {"SEI", IMP}, {"ADC", ABY}, {"NOOP", IMP}, {"RRA", ABY}, {"NOOP", ABX}, {"ADC", ABX}, {"ROR", ABX}, {"RRA", ABX},
    /* 8x */ {"NOOP", IMM}, {"STA", IZX}, {"NOOP", IMM}, {"SAX", IZX}, {"STY", ZP}, {"STA", ZP}, {"STX", ZP}, {"SAX", ZP}, {"DEY", IMP}, {"NOOP", IMM}, {"TXA", IMP}, {"ANE", IMM}, {"STY", ABS}, {"STA", ABS}, {"STX", ABS}, {"SAX", ABS},
    /* 9x */ {"BCC", REL}, {"STA", IZY}, {"JAM", IMP}, {"SHA", IZY}, {"STY", ZPX}, {"STA", ZPX}, {"STX", ZPY}, {"SAX", ZPY}, {"TYA", IMP}, {"STA", ABY}, {"TXS", IMP}, {"SHS", ABY}, {"SHY", ABX}, {"STA", ABX}, {"SHX", ABY}, {"SHA", ABY},
    /* Ax */ {"LDY", IMM}, {"LDA", IZX}, {"LDX", IMM}, {"LAX", IZX}, {"LDY", ZP}, {"LDA", ZP}, {"LDX", ZP}, {"LAX", ZP}, {"TAY", IMP}, {"LDA", IMM}, {"TAX", IMP}, {"LXA", IMM}, {"LDY", ABS}, {"LDA", ABS}, {"LDX", ABS}, {"LAX", ABS},
    /* Bx */ {"BCS", REL}, {"LDA", IZY}, {"JAM", IMP}, {"LAX", IZY}, {"LDY", ZPX}, {"LDA", ZPX}, {"LDX", ZPY}, {"LAX", ZPY}, {"CLV", IMP}, {"LDA", ABY}, {"TSX", IMP}, {"LAS", ABY}, {"LDY", ABX}, {"LDA", ABX}, {"LDX", ABY}, {"LAX", ABY},
    /* Cx */ {"CPY", IMM}, {"CMP", IZX}, {"NOOP", IMM}, {"DCP", IZX}, {"CPY", ZP}, {"CMP", ZP}, {"DEC", ZP}, {"DCP", ZP}, {"INY", IMP}, {"CMP", IMM}, {"DEX", IMP}, {"SBX", IMM}, {"CPY", ABS}, {"CMP", ABS}, {"DEC", ABS}, {"DCP", ABS},
    /* Dx */ {"BNE", REL}, {"CMP", IZY}, {"JAM", IMP}, {"DCP", IZY}, {"NOOP", ZPX}, {"CMP", ZPX}, {"DEC", ZPX}, {"DCP", ZPX}, {"CLD", IMP}, {"CMP", ABY}, {"NOOP", IMP}, {"DCP", ABY}, {"NOOP", ABX}, {"CMP", ABX}, {"DEC", ABX}, {"DCP", ABX},
    /* Ex */ {"CPX", IMM}, {"SBC", IZX}, {"NOOP", IMM}, {"ISB", IZX}, {"CPX", ZP}, {"SBC", ZP}, {"INC", ZP}, {"ISB", ZP}, {"INX", IMP}, {"SBC", IMM}, {"NOP", IMP}, {"USBC", IMM}, {"CPX", ABS}, {"SBC", ABS}, {"INC", ABS}, {"ISB", ABS},
    /* Fx */ {"BEQ", REL}, {"SBC", IZY}, {"JAM", IMP}, {"ISB", IZY}, {"NOOP", ZPX}, {"SBC", ZPX}, {"INC", ZPX}, {"ISB", ZPX}, {"SED", IMP}, {"SBC", ABY}, {"NOOP", IMP}, {"ISB", ABY}, {"NOOP", ABX}, {"SBC", ABX}, {"INC", ABX}, {"ISB", ABX},
};

unsigned int asm6502_mode_length(int mode, uint8_t, uint8_t)
{
    // REL is the highest mode and thus the last valid index; a mode outside the table gives length
    // 0. The two unnamed bytes play no part, because on this CPU the opcode alone fixes the
    // length.
    return mode >= 0 && mode <= REL ? mode_lengths[mode] : 0;
}

// A byte always finds one of the 256 entries, so the result is never null. It points into the
// constant table and must not be freed.
const mon_opcode_info *asm6502_opcode_info(uint8_t opcode, uint8_t, uint8_t) { return &opcode_table[opcode]; }

int asm6502_assemble(const char *mnemonic, int operand)
{
    // The operand packs two things: the addressing mode from bit 16 upwards and the 16-bit value
    // below it.
    const int requested = operand >> 16;
    int value = operand & 0xffff;
    const int space = mon_address_space(mon_asm_addr);
    const uint16_t at = mon_address_location(mon_asm_addr);

    /* An opcode of the requested mode wins (ASL A over ASL $0A); only
     * then the first opcode that takes the operand in another mode. */
    int opcode = -1;
    int mode = 0;
    for (int op = 0; op < 256 && opcode < 0; op++) {
        const mon_opcode_info &entry = opcode_table[op];
        // A mnemonic without an operand also accepts the accumulator form, so a plain ASL becomes
        // 0x0a just as ASL A does. Letter case is ignored.
        if (strcasecmp(entry.mnemonic, mnemonic) == 0
            && (entry.mode == requested || (requested == IMP && entry.mode == ACC))) {
            opcode = op;
            mode = entry.mode;
        }
    }
    // This loop does nothing if the first one found an opcode, because its condition already
    // fails.
    for (int op = 0; op < 256 && opcode < 0; op++) {
        const mon_opcode_info &entry = opcode_table[op];
        if (strcasecmp(entry.mnemonic, mnemonic) != 0)
            continue;
        if ((requested == ZP || requested == ABS) && entry.mode == REL) {
            // The CPU counts a branch from the following instruction, two bytes on, hence the 2
            // subtracted below. The limits -126 and 129 therefore become the signed byte range
            // -128 to 127. A branch at $1000 to $1010 has offset 16 and is stored as 0x0e; one to
            // $0ffe has offset -2 and is stored as 0xfc.
            const int offset = value - at;
            if (offset < -126 || offset > 129) {
                mon_print("Branch offset too large.\n");
                // Nothing has been written at this point, so memory and the assembly address are
                // unchanged after a failure.
                return -1;
            }
            value = (offset - 2) & 0xff;
            opcode = op;
            mode = REL;
        } else if (requested == ACC && (entry.mode == ZP || entry.mode == ABS)) {
            /* The letter A was meant as the hexadecimal digit. */
            value = 10;
            // LDA A, for example, has no accumulator form and becomes LDA $0A with opcode 0xa5.
            opcode = op;
            mode = entry.mode;
        } else if (requested == ZP && entry.mode == ABS) {
            // A short address is widened when the instruction has no zero-page form: JMP $10 is
            // stored as 4c 10 00. The reverse is not done, so an operand given as absolute is
            // never shortened to zero page.
            opcode = op;
            mode = ABS;
        }
    }
    if (opcode < 0) {
        mon_print("Instruction not valid.\n");
        return -1;
    }

    const int length = static_cast<int>(mode_lengths[mode]);
    // The opcode comes first, then the operand with its low byte before its high byte. The casts
    // let the address wrap from $ffff to $0000.
    mon_write_byte(space, at, static_cast<uint8_t>(opcode));
    if (length >= 2)
        mon_write_byte(space, static_cast<uint16_t>(at + 1), static_cast<uint8_t>(value & 0xff));
    if (length == 3)
        mon_write_byte(space, static_cast<uint16_t>(at + 2), static_cast<uint8_t>(value >> 8));
    // The assembly address moves past the new instruction, and the dot address of the space
    // follows it so that both continue at the same place.
    mon_address_advance(&mon_asm_addr, length);
    mon_dot_addr[space] = mon_asm_addr;
    return length;
}

/* The register block of the space, or null (after saying why for a drive
 * that cannot be used). */
cpu_registers *registers_of(int space)
{
    // Only this function's copy of space is resolved. A caller that goes on to index
    // mon_interfaces or mon_regs_changed has to resolve the default space itself.
    if (space == MON_SPACE_DEFAULT)
        space = mon_default_space;
    if ((space == MON_SPACE_DISK8 || space == MON_SPACE_DISK9) && !mon_drive_available(space))
        return nullptr;
    if (!mon_space_is_real(space) || mon_interfaces[space] == nullptr)
        return nullptr;
    return mon_interfaces[space]->registers;
}

unsigned int asm6502_flags(const cpu_registers *r)
{
    // N and Z are not taken from p: bit 7 of n is the N flag, and Z is set when z is zero. With n
    // 0x80, z 5 and p 0x01 the result is 0x81. The unused bit is not added here.
    return (r->n & 0x80) | r->p | (r->z == 0 ? CPU6502_FLAG_Z : 0);
}

unsigned int asm6502_get_register(int space, int reg)
{
    const cpu_registers *r = registers_of(space);
    // A space without usable registers gives 0, which the caller cannot tell from a register that
    // really holds 0.
    if (r == nullptr)
        return 0;
    switch (reg) {
    case MON_REG_A:
        return r->a;
    case MON_REG_X:
        return r->x;
    case MON_REG_Y:
        return r->y;
    case MON_REG_PC:
        return r->pc & 0xffff;
    case MON_REG_SP:
        return r->sp;
    case MON_REG_FLAGS:
        return asm6502_flags(r);
    default:
        log_err(LOG_NONE, "Unknown register!");
        return 0;
    }
}

void asm6502_set_register(int space, int reg, unsigned int value)
{
    // The default space is resolved here because the code below uses space as an index.
    if (space == MON_SPACE_DEFAULT)
        space = mon_default_space;
    cpu_registers *r = registers_of(space);
    if (r == nullptr)
        return;
    switch (reg) {
    case MON_REG_A:
        r->a = static_cast<uint8_t>(value);
        break;
    case MON_REG_X:
        r->x = static_cast<uint8_t>(value);
        break;
    case MON_REG_Y:
        r->y = static_cast<uint8_t>(value);
        break;
    case MON_REG_SP:
        r->sp = static_cast<uint8_t>(value);
        break;
    case MON_REG_PC:
        r->pc = value & 0xffff;
        // set_bank_base takes no argument, so it is called only after the new PC has been stored.
        // The computer's space does without this call.
        if (space != MON_SPACE_COMPUTER && mon_interfaces[space]->set_bank_base != nullptr)
            mon_interfaces[space]->set_bank_base();
        break;
    default:
        log_err(LOG_NONE, "Unknown register!");
        // Leaving here skips the change mark below, so only a register that was really written
        // counts as changed. The flags have no case of their own and end up here too.
        return;
    }
    mon_regs_changed[space] = 1;
}

void asm6502_print_registers(int space)
{
    if (space == MON_SPACE_DEFAULT)
        space = mon_default_space;
    // A space that is not real gets its own message before registers_of, which would return null
    // for it without a word.
    if (!mon_space_is_real(space)) {
        log_err(LOG_NONE, "Unknown memory space!");
        return;
    }
    const cpu_registers *r = registers_of(space);
    if (r == nullptr)
        return;
    mon_print("  ADDR AC XR YR SP 00 01 NV-BDIZC\n");
    // The flag digits follow the heading NV-BDIZC: N and Z come from their own fields, the unused
    // bit is a fixed 1 and the rest are picked out of p. With n 0x80, z 1 and p 0x05 the digits
    // are 10100101.
    mon_print(".;%04x %02x %02x %02x %02x %02x %02x %d%d%c%d%d%d%d%d\n", r->pc & 0xffff, r->a, r->x, r->y, r->sp,
              mon_read_byte(space, 0), mon_read_byte(space, 1), (r->n & 0x80) ? 1 : 0, (r->p >> 6) & 1, '1',
              (r->p >> 4) & 1, (r->p >> 3) & 1, (r->p >> 2) & 1, r->z == 0 ? 1 : 0, r->p & 1);
}

// tail points at the link that ends the list, either the head pointer or the last entry's next.
// The entry is hung in there, and its own null link keeps the list terminated after every step.
// Callers continue with the address of the returned entry's next.
mon_reg_list *append_register(mon_reg_list **tail, const char *name, unsigned int value, int size, int flags)
{
    // The entries are allocated with new and not freed here, so whoever receives the list has to
    // dispose of it.
    auto *entry = new mon_reg_list{name, value, size, flags, nullptr};
    *tail = entry;
    return entry;
}

mon_reg_list *asm6502_get_register_list(int space)
{
    const cpu_registers *r = registers_of(space);
    if (r == nullptr)
        return nullptr;
    mon_reg_list *head = nullptr;
    mon_reg_list **tail = &head;
    tail = &append_register(tail, "PC", r->pc & 0xffff, 16, 0)->next;
    tail = &append_register(tail, "AC", r->a, 8, 0)->next;
    tail = &append_register(tail, "XR", r->x, 8, 0)->next;
    tail = &append_register(tail, "YR", r->y, 8, 0)->next;
    tail = &append_register(tail, "SP", r->sp, 8, 0)->next;
    // Addresses 0 and 1 are the on-chip port of the 6510, which the drives' 6502 does not have.
    if (space == MON_SPACE_COMPUTER) {
        tail = &append_register(tail, "00", mon_read_byte(space, 0), 8, 0)->next;
        tail = &append_register(tail, "01", mon_read_byte(space, 1), 8, 0)->next;
    }
    // The unused bit is added so that the value matches the processor status as the 6502 pushes
    // it. The same value goes into the list twice, the second time with the entry flag 1 under the
    // name of the single bits.
    const unsigned int flags = asm6502_flags(r) | CPU6502_FLAG_UNUSED;
    tail = &append_register(tail, "FL", flags, 8, 0)->next;
    append_register(tail, "NV-BDIZC", flags, 8, 1);
    return head;
}

void asm6502_set_register_list(mon_reg_list *list, int space)
{
    cpu_registers *r = registers_of(space);
    if (r == nullptr)
        return;
    // registers_of has resolved only its own copy, and space is used as an index and passed on
    // below.
    if (space == MON_SPACE_DEFAULT)
        space = mon_default_space;
    for (; list != nullptr; list = list->next) {
        // Copying into a string makes the comparisons below compare the text and not the pointers.
        const std::string name = list->name;
        // The PC takes the route through asm6502_set_register, so a drive's bank base is brought
        // up to date and the change mark is set there.
        if (name == "PC")
            asm6502_set_register(space, MON_REG_PC, list->value);
        else if (name == "AC")
            r->a = static_cast<uint8_t>(list->value);
        else if (name == "XR")
            r->x = static_cast<uint8_t>(list->value);
        else if (name == "YR")
            r->y = static_cast<uint8_t>(list->value);
        else if (name == "SP")
            r->sp = static_cast<uint8_t>(list->value);
        // These four were stored directly into the register block above, so their change mark has
        // to be set here. A name that matches nothing is passed over without a message.
        if (name == "AC" || name == "XR" || name == "YR" || name == "SP")
            mon_regs_changed[space] = 1;
        else if (name == "00" || name == "01")
            mon_write_byte(space, name == "00" ? 0 : 1, static_cast<uint8_t>(list->value));
        else if (name == "NV-BDIZC")
            log_err(LOG_NONE, "Unknown register!");
    }
}

} // namespace

void mon6502_init(mon_cpu_type *cpu_type)
{
    // The caller provides the structure and keeps it. Since next is reset to null as well, this
    // has to run before the entry is linked into a list.
    cpu_type->cpu_type = 0;
    cpu_type->mode_length = asm6502_mode_length;
    cpu_type->opcode_info = asm6502_opcode_info;
    cpu_type->assemble = asm6502_assemble;
    cpu_type->get_register = asm6502_get_register;
    cpu_type->set_register = asm6502_set_register;
    cpu_type->print_registers = asm6502_print_registers;
    cpu_type->get_register_list = asm6502_get_register_list;
    cpu_type->set_register_list = asm6502_set_register_list;
    cpu_type->next = nullptr;
}
