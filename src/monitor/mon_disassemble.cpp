/* The disassembler and the assembler front: see mon_disassemble.h. */
#include "monitor/mon_disassemble.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "monitor/mon_label.h"

namespace {

// Turns instruction bytes into text and prints them as monitor lines, and passes assembly on to
// the current CPU type. The opcode table of mon_current_cpu supplies the mnemonic, mode and
// length; the mode then decides how the operand is written and whether a label replaces its
// number. Printing a range goes one instruction at a time, moving the space's dot address by each
// length. The text lives in one static buffer, so it must be used before the next instruction is
// decoded.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    // Longer results are cut to 511 characters and stay terminated.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

/* The computer's label of an address, or null. */
const char *label_of(unsigned int address)
{
    // Operand labels come from the computer's table whichever space is being disassembled;
    // mon_disassemble_instr looks up its label line in the instruction's own space.
    return mon_symbol_table_lookup_name(MON_SPACE_COMPUTER, static_cast<uint16_t>(address));
}

/* A label-or-number operand: with a label "<before>label<after>",
 * else the number in the given format. */
std::string operand(unsigned int address, const char *before, const char *after, const char *number_format,
                    unsigned int value)
{
    if (const char *label = label_of(address))
        return std::string(before) + label + after;
    return format(number_format, value);
}

} // namespace

const char *mon_disassemble_to_string(int, uint16_t address, uint8_t byte0, uint8_t byte1, uint8_t byte2,
                                      uint8_t byte3, int hex, unsigned int *length)
{
    static std::string text;
    const mon_opcode_info *info = mon_current_cpu.opcode_info(byte0, byte1, byte2);
    const unsigned int size = mon_current_cpu.mode_length(info->mode, byte0, byte1);
    // The operand word is stored low byte first: bytes 34 12 give 0x1234.
    const unsigned int word = byte1 | (byte2 << 8);

    // The shorter forms are padded so that the mnemonics of one-, two- and three-byte instructions
    // start in the same column.
    switch (size) {
    case 1:
        text = format("%02X         %s", byte0, info->mnemonic);
        break;
    case 2:
        text = format("%02X %02X      %s", byte0, byte1, info->mnemonic);
        break;
    case 3:
        text = format("%02X %02X %02X   %s", byte0, byte1, byte2, info->mnemonic);
        break;
    case 4:
        text = format("%02X %02X %02X %02X %s", byte0, byte1, byte2, byte3, info->mnemonic);
        break;
    default:
        // A length outside 1 to 4 is reported, but the operand is still added and the length still
        // returned, so callers that walk memory must cope with 0.
        mon_print("Invalid opcode length: %d\n", size);
        text = format("            %s", info->mnemonic);
        break;
    }

    switch (info->mode) {
    case MON_MODE_IMPLIED:
        break;
    case MON_MODE_ACCUMULATOR:
        text += " A";
        break;
    case MON_MODE_IMMEDIATE:
        text += format(hex ? " #$%02X" : " %3d", byte1);
        break;
    case MON_MODE_ZERO_PAGE:
        text += format(hex ? " $%02X" : " %3d", byte1);
        break;
    case MON_MODE_ZERO_PAGE_X:
        text += operand(byte1, " ", ",X", hex ? " $%02X,X" : " %3d,X", byte1);
        break;
    case MON_MODE_ZERO_PAGE_Y:
        text += operand(byte1, " ", ",Y", hex ? " $%02X,Y" : " %3d,Y", byte1);
        break;
    case MON_MODE_ABSOLUTE:
        // An exact label wins; failing that, a label one byte lower is shown with +1. With a label
        // at 0x0314, the operand 0x0315 becomes that name followed by +1. Without either, the
        // number printed is the word itself, not the address looked up.
        if (label_of(word) != nullptr)
            text += std::string(" ") + label_of(word);
        else
            text += operand((word - 1) & 0xffff, " ", "+1", hex ? " $%04X" : " %5d", word);
        break;
    case MON_MODE_ABSOLUTE_X:
        text += operand(word, " ", ",X", hex ? " $%04X,X" : " %5d,X", word);
        break;
    case MON_MODE_ABSOLUTE_Y:
        text += operand(word, " ", ",Y", hex ? " $%04X,Y" : " %5d,Y", word);
        break;
    case MON_MODE_ABS_INDIRECT:
        text += operand(word, " (", ")", hex ? " ($%04X)" : " (%5d)", word);
        break;
    case MON_MODE_INDIRECT_X:
        text += operand(byte1, " (", ",X)", hex ? " ($%02X,X)" : " (%3d,X)", byte1);
        break;
    case MON_MODE_INDIRECT_Y:
        text += operand(byte1, " (", "),Y", hex ? " ($%02X),Y" : " (%3d),Y", byte1);
        break;
    case MON_MODE_RELATIVE: {
        // The offset is signed and counts from the end of the two-byte instruction. At 0xC000 the
        // offset byte 0xFB is -5, giving 0xC000 + 2 - 5 = 0xBFFD; the mask wraps the result to 16
        // bits.
        const unsigned int target = (address + 2 + static_cast<int8_t>(byte1)) & 0xffff;
        text += operand(target, " ", "", hex ? " $%04X" : " %5d", target);
        break;
    }
    case 13:
    case 14:
    case 15:
    case 16: {
        static const char *const suffixes[] = {",A", ",HL", ",IX", ",IY"};
        const char *suffix = suffixes[info->mode - 13];
        // Modes 15 and 16 have their word one byte later than 13 and 14, so bytes DD 22 00 40 give
        // 0x4000.
        const unsigned int value = info->mode >= 15 ? (byte2 | (byte3 << 8)) : word;
        if (label_of(value) != nullptr)
            text += format(" (%s)%s", label_of(value), suffix);
        else if (label_of((value - 1) & 0xffff) != nullptr)
            text += format(" (%s+1)%s", label_of((value - 1) & 0xffff), suffix);
        else
            text += format(hex ? " ($%04X)%s" : " (%5d)%s", value, suffix);
        break;
    }
    case 18:
        text += format(hex ? " #$%04X" : " %5d", word);
        break;
    default:
        // The bounds match the 23 names in the table, from index 0 for mode 19 to index 22 for
        // mode 41. A mode outside them adds no operand.
        if (info->mode >= 19 && info->mode <= 41) {
            static const char *const registers[] = {" B",  " C",  " D",  " E",   " H",    " IXH",  " IYH",  " L",
                                                    " IXL", " IYL", " AF", " BC",  " DE",   " HL",   " IX",   " IY",
                                                    " SP", " (BC)", " (DE)", " (HL)", " (IX)", " (IY)", " (SP)"};
            text += registers[info->mode - 19];
        }
        break;
    }
    if (length != nullptr)
        *length = size;
    return text.c_str();
}

unsigned int mon_disassemble_instr(mon_address address)
{
    mon_address_default_space(&address);
    const int space = mon_address_space(address);
    const uint16_t location = mon_address_location(address);
    uint8_t bytes[4];
    // Reading past 0xFFFF continues at 0x0000.
    for (int i = 0; i < 4; i++)
        bytes[i] = mon_read_byte(space, static_cast<uint16_t>(location + i));
    if (const char *label = mon_symbol_table_lookup_name(space, location))
        mon_print(".%s:%04x   %s:\n", mon_space_prompt_name(space), location, label);
    unsigned int length = 0;
    const char *text = mon_disassemble_to_string(space, location, bytes[0], bytes[1], bytes[2], bytes[3], 1, &length);
    mon_print(".%s:%04x   %s\n", mon_space_prompt_name(space), location, text);
    return length;
}

void mon_disassemble_lines(mon_address start, mon_address end)
{
    const int length = mon_check_range(&start, &end, 0, 40);
    const int space = mon_address_space(start);
    mon_dot_addr[space] = start;
    int shown = 0;
    // The limit counts bytes, not instructions, and is tested before each one, so the last may run
    // past it: with a limit of 5 and three-byte instructions, two are printed.
    while (!mon_stop_output && shown < length) {
        const unsigned int size = mon_disassemble_instr(mon_dot_addr[space]);
        shown += static_cast<int>(size > 0 ? size : 1);
        // Moves on by at least one byte so the loop ends. The dot address is left just after the
        // last instruction printed.
        mon_address_advance(&mon_dot_addr[space], static_cast<int>(size > 0 ? size : 1));
    }
}

void mon_start_assemble(mon_address address)
{
    mon_address_default_space(&address);
    // Just records the address and turns the mode on; no memory changes here.
    mon_asm_addr = address;
    mon_asm_mode = 1;
}

int mon_assemble_instr(const char *mnemonic, int operand)
{
    return mon_current_cpu.assemble(mnemonic, operand);
}
