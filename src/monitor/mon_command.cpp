/* The command table and help: see mon_command.h. */
#include "monitor/mon_command.h"

#include <strings.h>

#include <cstring>

#include "monitor/monitor.h"
#include "monitor/mon_parse.h"

namespace {

// Maps command words to rows of a constant table and prints the help text held in the same rows.
// mon_find_command turns a word into a row index, from which mon_command_token and
// mon_command_arg_class read the token and the argument class. A word that matches no row in full
// may still match through an abbreviation at its start, and the length of that part is reported to
// the caller. mon_show_help uses the same lookup but accepts full matches only; without a word it
// lists the names in two columns.
struct mon_command_row {
    const char *name;
    // Empty, not null, when a command has no short form, because the lookup hands it to strcasecmp
    // and strlen unchecked. Besides matching in full, it is the only text tried as a prefix of a
    // longer word.
    const char *abbrev;
    // The value -1 is reserved for the row that ends the table; a command carrying it would hide
    // itself and the rows behind it.
    int token;
    int arg_class;
    // Holds the arguments only, since the help prints the name in front. Null is allowed and
    // leaves the name alone, as for `exit'.
    const char *syntax;
    // Null makes the help answer that there is none, though the command is still found and listed,
    // as with `io'. Longer texts carry their own line breaks.
    const char *description;
};

// Row 0 is a placeholder that the lookup never returns, and the last row ends the loops, so new
// commands go between them. The order counts: the list of commands is printed in it, and among
// abbreviations that begin a word the later row replaces the earlier. For "tra", the "t" of `move'
// matches first and the "tr" of `trace' then takes its place.
const mon_command_row mon_command_table[] = {
    {"", "", BAD_CMD, MON_ARGS_NORMAL, nullptr, nullptr},
    {"~", "~", CONVERT_OP, MON_ARGS_NORMAL, "<number>",
     "Display the specified number in decimal, hex, octal and binary."},
    {">", ">", CMD_ENTER_DATA, MON_ARGS_NORMAL, "[<address>] <data_list>", "Write the specified data at `address'."},
    {"@", "@", CMD_DISK, MON_ARGS_REST_OF_LINE, "<disk command>",
     "Perform a disk command on the currently attached disk image on drive 8.  The\n"
     "specified disk command is sent to the drive's channel #15."},
    {"]", "]", CMD_ENTER_BIN_DATA, MON_ARGS_NORMAL, nullptr, nullptr},
    {"a", "a", CMD_ASSEMBLE, MON_ARGS_NORMAL, "<address> [ <instruction> [: <instruction>]* ]",
     "Assemble instructions to the specified address.  If only one instruction\n"
     "is specified, enter assembly mode (enter an empty line to exit assembly\n"
     "mode)."},
    {"add_label", "al", CMD_ADD_LABEL, MON_ARGS_NORMAL, "<address> <label>",
     "Map a given address to a label.  This label can be used when entering\n"
     "assembly code and is shown during disassembly."},
    {"bank", "", CMD_BANK, MON_ARGS_BANKNAME, "[<memspace>] [bankname]",
     "If bankname is not given, print the possible banks for the memspace.\n"
     "If bankname is given set the current bank in the memspace to the given\n"
     "bank."},
    {"bload", "bl", CMD_BLOAD, MON_ARGS_FILENAME, "\"<filename>\" <address>",
     "Load the specified file into memory at the specified address."},
    {"br", "", CMD_BLOCK_READ, MON_ARGS_NORMAL, "<track> <sector> [<address>]",
     "Read the block at the specified track and sector.  If an address is\n"
     "specified, the data is loaded into memory.  If no address is given, the\n"
     "data is displayed using the default datatype."},
    {"break", "", CMD_BREAK, MON_ARGS_NORMAL, "[<address> [if <cond_expr>] ]",
     "If no address is given, the currently valid watchpoints are printed.\n"
     "If an address is given, a breakpoint is set for that address and the\n"
     "breakpoint number is printed.  A conditional expression can also be\n"
     "specified for the breakpoint.  For more information on conditions, see\n"
     "the CONDITION command."},
    {"brmon", "", CMD_BRMON, MON_ARGS_NORMAL, nullptr, nullptr},
    {"bsave", "bs", CMD_BSAVE, MON_ARGS_FILENAME, "\"<filename>\" <address1> <address2>",
     "Save the memory from address1 to address2 to the specified file."},
    {"bw", "", CMD_BLOCK_WRITE, MON_ARGS_NORMAL, "<track> <sector> <address>",
     "Write a block of data at `address' on the specified track and sector\n"
     "of disk in drive 8."},
    {"cd", "", CMD_CHDIR, MON_ARGS_REST_OF_LINE, "<directory>", "Change the working directory."},
    {"command", "", CMD_COMMAND, MON_ARGS_NORMAL, "<checknum> \"<command>\"",
     "Specify `command' as the command to execute when checkpoint `checknum'\n"
     "is hit.  Note that the `x' command is not yet supported as a\n"
     "command argument."},
    {"compare", "c", CMD_COMPARE, MON_ARGS_NORMAL, "<address_range> <address>",
     "Compare memory from the source specified by the address range to the\n"
     "destination specified by the address.  The regions may overlap.  Any\n"
     "values that miscompare are displayed using the default displaytype.\n"},
    {"condition", "cond", CMD_CONDITION, MON_ARGS_NORMAL, "<checknum> if <cond_expr>",
     "Each time the specified checkpoint is examined, the condition is\n"
     "evaluated.  If it evalutes to true, the checkpoint is activated.\n"
     "Otherwise, it is ignores.  If registers are specified in the expression,\n"
     "the values used are those at the time the checkpoint is examined, not\n"
     "when the condition is set.\n"},
    {"cpu", "", CMD_CPU, MON_ARGS_CPUTYPE, "<type>", "Specify the type of CPU currently used (6502/z80)."},
    {"d", "d", CMD_DISASSEMBLE, MON_ARGS_NORMAL, "[<address> [<address>]]",
     "Disassemble instructions.  If two addresses are specified, they are used\n"
     "as a start and end address.  If only one is specified, it is treated as\n"
     "the start address and a default number of instructions are\n"
     "disassembled.  If no addresses are specified, a default number of\n"
     "instructions are disassembled from the dot address."},
    {"delete", "del", CMD_DELETE, MON_ARGS_NORMAL, "<checknum>", "Delete checkpoint `checknum'."},
    {"delete_label", "dl", CMD_DEL_LABEL, MON_ARGS_NORMAL, nullptr, nullptr},
    {"device", "dev", CMD_DEVICE, MON_ARGS_NORMAL, "[c:|8:|9:]",
     "Set the default memory device to either the computer `c:' or the\n"
     "specified disk drive (`8:', `9:')."},
    {"disable", "", CMD_CHECKPT_OFF, MON_ARGS_NORMAL, "<checknum>", "Disable checkpoint `checknum'."},
    {"down", "", CMD_DOWN, MON_ARGS_NORMAL, nullptr, nullptr},
    {"dump", "", CMD_DUMP, MON_ARGS_FILENAME, nullptr, nullptr},
    {"enable", "", CMD_CHECKPT_ON, MON_ARGS_NORMAL, "<checknum>", "Enable checkpoint `checknum'."},
    {"exit", "x", CMD_EXIT, MON_ARGS_NORMAL, nullptr, "Leave the monitor and return to execution."},
    {"fill", "f", CMD_FILL, MON_ARGS_NORMAL, "<address_range> <data_list>",
     "Fill memory in the specified address range with the data in\n"
     "<data_list>.  If the size of the address range is greater than the size\n"
     "of the data_list, the data_list is repeated."},
    {"goto", "g", CMD_GOTO, MON_ARGS_NORMAL, "<address>", "Change the PC to ADDRESS and continue execution"},
    {"help", "?", CMD_HELP, MON_ARGS_REST_OF_LINE, nullptr, nullptr},
    {"hunt", "h", CMD_HUNT, MON_ARGS_NORMAL, "<address_range> <data_list>",
     "Hunt memory in the specified address range for the data in\n"
     "<data_list>.  If the data is found, the starting address of the match is\n"
     "displayed.  The entire range is searched for all possible matches."},
    {"i", "i", CMD_TEXT_DISPLAY, MON_ARGS_NORMAL, "<address_opt_range>", "Display memory contents as PETSCII text."},
    {"ignore", "", CMD_IGNORE, MON_ARGS_NORMAL, "<checknum> [<count>]",
     "Ignore a checkpoint a given number of crossings.  If no count is given,\n"
     "the default value is 1.\n"},
    {"io", "", CMD_IO, MON_ARGS_NORMAL, nullptr, nullptr},
    {"load", "l", CMD_LOAD, MON_ARGS_FILENAME, "\"<filename>\" <address>",
     "Load the specified file into memory at the specified address. Set BASIC\n"
     "pointers appropriately (not all emulators). Use (otherwise ignored)\n"
     "two-byte load address from file if no address specified."},
    {"load_labels", "ll", CMD_LOAD_LABELS, MON_ARGS_FILENAME, "[<memspace>] \"<filename>\"",
     "Load a file containing a mapping of labels to addresses.  If no memory\n"
     "space is specified, the default readspace is used."},
    {"m", "m", CMD_MEM_DISPLAY, MON_ARGS_NORMAL, "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory.  If no datatype is given, the default is\n"
     "used.  If only one address is specified, the length of data displayed is\n"
     "based on the datatype.  If no addresses are given, the 'dot' address is\n"
     "used."},
    {"mc", "", CMD_CHAR_DISPLAY, MON_ARGS_NORMAL, "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory as character data.  If only one address\n"
     "is specified, only one character is displayed.  If no addresses are\n"
     "given, the ``dot'' address is used."},
    {"move", "t", CMD_MOVE, MON_ARGS_NORMAL, "<address_range> <address>",
     "Move memory from the source specified by the address range to\n"
     "the destination specified by the address.  The regions may overlap."},
    {"ms", "", CMD_SPRITE_DISPLAY, MON_ARGS_NORMAL, "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory as sprite data.  If only one address is\n"
     "specified, only one sprite is displayed.  If no addresses are given, the\n"
     "``dot'' address is used."},
    {"next", "n", CMD_NEXT, MON_ARGS_NORMAL, nullptr,
     "Advance to the next instruction.  Subroutines are treated as\n"
     "a single instruction."},
    {"playback", "pb", CMD_PLAYBACK, MON_ARGS_FILENAME, "\"<filename>\"",
     "Monitor commands from the specified file are read and executed.  This\n"
     "command stops at the end of file or when a STOP command is read."},
    {"print", "p", CMD_PRINT, MON_ARGS_NORMAL, "<expression>", "Evaluate the specified expression and output the result."},
    {"quit", "", CMD_QUIT, MON_ARGS_NORMAL, nullptr, "Exit the emulator immediately."},
    {"radix", "rad", CMD_RADIX, MON_ARGS_NORMAL, "[H|D|O|B]",
     "Set the default radix to hex, decimal, octal, or binary.  With no\n"
     "argument, the current radix is printed."},
    {"record", "rec", CMD_RECORD, MON_ARGS_FILENAME, "\"<filename>\"",
     "After this command, all commands entered are written to the specified\n"
     "file until the STOP command is entered."},
    {"registers", "r", CMD_REGISTERS, MON_ARGS_REGISTERS, "[<reg_name> = <number> [, <reg_name> = <number>]*]",
     "Assign respective registers.  With no parameters, display register\n"
     "values."},
    {"return", "ret", CMD_RETURN, MON_ARGS_NORMAL, nullptr,
     "Continues execution and returns to the monitor just before the next\n"
     "RTS or RTI is executed."},
    {"save", "s", CMD_SAVE, MON_ARGS_FILENAME, "\"<filename>\" <address1> <address2>",
     "Save the memory from address1 to address2 to the specified file. Write\n"
     "two-byte load address."},
    {"save_labels", "sl", CMD_SAVE_LABELS, MON_ARGS_FILENAME, "[<memspace>] \"<filename>\"",
     "Save labels to a file.  If no memory space is specified, all of the\n"
     "labels are saved."},
    {"screen", "sc", CMD_SCREEN, MON_ARGS_NORMAL, nullptr, "Displays the contents of the screen."},
    {"show_labels", "shl", CMD_SHOW_LABELS, MON_ARGS_NORMAL, "[<memspace>]",
     "Display current label mappings.  If no memory space is specified, show\n"
     "all labels."},
    {"sidefx", "sfx", CMD_SIDEFX, MON_ARGS_NORMAL, "[on|off|toggle]",
     "Control how monitor generated reads affect memory locations that have\n"
     "read side-effects.  If the argument is 'on' then reads may cause\n"
     "side-effects.  If the argument is 'off' then reads don't cause\n"
     "side-effects.  If the argument is 'toggle' then the current mode is\n"
     "switched.  No argument displays the current state."},
    {"step", "z", CMD_STEP, MON_ARGS_NORMAL, "[<count>]",
     "Single-step through instructions.  COUNT allows stepping\n"
     "more than a single instruction at a time."},
    {"stop", "", CMD_STOP, MON_ARGS_NORMAL, nullptr, "Stop recording commands.  See `record'."},
    {"system", "sys", CMD_SYSTEM, MON_ARGS_REST_OF_LINE, nullptr, nullptr},
    {"trace", "tr", CMD_TRACE, MON_ARGS_NORMAL, "[address [address]]",
     "Set a tracepoint.  If a single address is specified, set a tracepoint\n"
     "for that address.  If two addresses are specified, set a tracepoint\n"
     "for the memory locations between the two addresses."},
    {"until", "un", CMD_UNTIL, MON_ARGS_NORMAL, "[<address>]",
     "If no address is given, the currently valid breakpoints are printed.\n"
     "If an address is given, a temporary breakpoint is set for that address\n"
     "and the breakpoint number is printed.  Control is returned to the\n"
     "emulator by this command.  The breakpoint is deleted once it is hit.\n"},
    {"undump", "", CMD_UNDUMP, MON_ARGS_FILENAME, nullptr, nullptr},
    {"up", "", CMD_UP, MON_ARGS_NORMAL, nullptr, nullptr},
    {"verify", "v", CMD_VERIFY, MON_ARGS_FILENAME, nullptr, nullptr},
    {"watch", "w", CMD_WATCH, MON_ARGS_NORMAL, "[loadstore] [address [address]]",
     "Set a watchpoint.  If a single address is specified, set a watchpoint\n"
     "for that address.  If two addresses are specified, set a watchpoint\n"
     "for the memory locations between the two addresses.\n"
     "`loadstore' is either `load' or `store' to specify on which operation\n"
     "the monitor breaks. If not specified, the monitor breaks on both\n"
     "operations."},
    {"", "", -1, MON_ARGS_NORMAL, nullptr, nullptr},
};

} // namespace

// Makes one pass over the table, ignoring case. A full match of name or abbreviation ends the
// search at once with a partial length of 0; a prefix match is only remembered while the search
// goes on. The result is a row index, or -1 when neither kind was found. partial_length may be
// null if the caller does not care which kind it was.
int mon_find_command(const char *word, int *partial_length)
{
    // This exit leaves *partial_length unwritten, so a caller that may pass a null word should set
    // it beforehand.
    if (word == nullptr)
        return -1;
    int found = -1;
    int partial = 0;
    for (int row = 0; mon_command_table[row].token != -1; row++) {
        const mon_command_row &c = mon_command_table[row];
        // Row 0 is kept out because its strings are empty. A full match wins over a prefix
        // remembered earlier: "delete" first meets the "d" row as a prefix, then its own row by
        // name, and returns that with a partial length of 0.
        if (row != 0 && (strcasecmp(word, c.name) == 0 || strcasecmp(word, c.abbrev) == 0)) {
            if (partial_length != nullptr)
                *partial_length = 0;
            return row;
        }
        // Without the length test, a row with no abbreviation would match any word, as comparing
        // zero characters always succeeds. It also means such commands need their full name:
        // "brea" does not find `break' and gives -1.
        size_t length = std::strlen(c.abbrev);
        // The abbreviation must begin the word, not the other way round. "d1000" gives the "d" row
        // with length 1, which tells the caller where the rest of the word starts. "de" gives that
        // same row and is not completed to `delete'.
        if (length > 0 && strncasecmp(word, c.abbrev, length) == 0) {
            found = row;
            partial = static_cast<int>(length);
        }
    }
    // A length of 0 goes with a full match and also with no match, so the returned row has to be
    // tested before the length means anything.
    if (partial_length != nullptr)
        *partial_length = partial;
    return found;
}

// The row is used as an index without a check. Pass only a result of mon_find_command that is not
// -1, which would read in front of the table.
int mon_command_token(int row) { return mon_command_table[row].token; }
int mon_command_arg_class(int row) { return mon_command_table[row].arg_class; }

// With a word, prints the syntax, abbreviation and description of that command; with null, lists
// the commands. Output goes through mon_print alone, and failures are reported there too, as
// nothing is returned.
void mon_show_help(const char *word)
{
    if (word != nullptr) {
        int partial = 0;
        int row = mon_find_command(word, &partial);
        // A prefix match is refused here, since the rest of the word would be silently dropped:
        // "tra" is reported as unknown instead of showing the help for `trace'.
        if (row < 0 || partial != 0) {
            mon_print("Command `%s' unknown.\n", word);
            return;
        }
        const mon_command_row &c = mon_command_table[row];
        // Tested before anything is printed, so a command without a description gets this one
        // message and no syntax line, even if it had a syntax.
        if (c.description == nullptr) {
            mon_print("No help available for `%s'\n", word);
            return;
        }
        // The empty string replaces a null syntax, because passing null for %s is undefined.
        mon_print("\nSyntax: %s %s\n", c.name, c.syntax != nullptr ? c.syntax : "");
        if (c.abbrev[0] != '\0')
            mon_print("Abbreviation: %s\n", c.abbrev);
        mon_print("\n%s\n\n", c.description);
        return;
    }

    mon_print("\nAvailable commands are:\n\n");
    bool left_column_taken = false;
    // Starts behind the placeholder row. mon_stop_output is tested before each name, so the list
    // can be cut short between two commands, but not within one.
    for (int row = 1; mon_command_table[row].token != -1 && !mon_stop_output; row++) {
        const mon_command_row &c = mon_command_table[row];
        if (c.name[0] == '\0')
            continue;
        int width = static_cast<int>(std::strlen(c.name));
        if (c.abbrev[0] != '\0') {
            mon_print("%s (%s)", c.name, c.abbrev);
            // The 3 covers the space and the two parentheses. "delete (del)" takes 6 + 3 + 3 = 12
            // characters, which must agree with the format above or the second column would shift.
            width += static_cast<int>(std::strlen(c.abbrev)) + 3;
        } else {
            mon_print("%s", c.name);
        }
        // An entry in the right column ends its line, and so does one wider than 40, which leaves
        // no room for a neighbour. The width test also keeps the padding below from going
        // negative, which printf would take as a left-justified field of the positive width.
        if (width > 40 || left_column_taken) {
            mon_print("\n");
            left_column_taken = false;
        } else {
            // Pads the left column to 40 characters by printing an empty string in a field of the
            // missing width: 28 blanks after "delete (del)". At exactly 40 nothing is added and
            // the next name follows directly.
            mon_print("%*s", 40 - width, "");
            left_column_taken = true;
        }
    }
    // The first break closes a line that holds only a left entry. After a complete line it yields
    // one more empty line instead.
    mon_print("\n\n");
}
