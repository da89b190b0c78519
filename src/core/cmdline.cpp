/* The command-line option registry: the option tables of every module in
 * registration order, the argument parser and the help listing. */

#include "core/cmdline.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/misc.h"
#include "core/registry.h"
#include "dos/msdos.h"

// Gathers the option rows of all modules in one growing array and runs the program's arguments
// against it. cmdline_setup empties the array, cmdline_add_table appends to it, and the parser and
// the help functions then read it. Rows must therefore be added after the set-up and before the
// arguments are processed. Each option acts as soon as it is parsed, by setting a resource or
// calling a function, so a later error does not undo the earlier ones.
static cmdline_entry *cmdline_options = nullptr;
static int cmdline_count = 0;
static int cmdline_capacity = 0;

constexpr int CMDLINE_FIRST_CAPACITY = 100;

int cmdline_setup(void)
{
    // A repeated set-up drops every row added before; on the first call the pointer is null, which
    // free accepts.
    free(cmdline_options);
    cmdline_capacity = CMDLINE_FIRST_CAPACITY;
    cmdline_count = 0;
    cmdline_options =
        static_cast<cmdline_entry *>(xmalloc(sizeof(cmdline_entry) * cmdline_capacity));
    return 0;
}

int cmdline_add_table(const cmdline_entry *table)
{
    for (const cmdline_entry *row = table; row->name != nullptr; row++) {
        // Doubles a full array, 100 to 200 to 400; a capacity of 0, before any set-up, starts at
        // 100.
        if (cmdline_count == cmdline_capacity) {
            cmdline_capacity = cmdline_capacity > 0 ? cmdline_capacity * 2 : CMDLINE_FIRST_CAPACITY;
            cmdline_options = static_cast<cmdline_entry *>(
                xrealloc(cmdline_options, sizeof(cmdline_entry) * cmdline_capacity));
        }
        // Copies the record but not its strings, so the names and texts must outlive the registry.
        // The null-name end row is not copied; cmdline_count marks the end instead.
        cmdline_options[cmdline_count++] = *row;
    }
    return 0;
}

/* The option named by word: a name equal to it ends the scan at once, the
 * first name that merely begins with it is remembered, and a second such
 * name makes the word ambiguous. */
static const cmdline_entry *cmdline_match(const char *word, bool *ambiguous)
{
    size_t length = strlen(word);
    const cmdline_entry *found = nullptr;
    *ambiguous = false;
    for (int i = 0; i < cmdline_count; i++) {
        const cmdline_entry *option = &cmdline_options[i];
        if (strncmp(option->name, word, length) != 0)
            continue;
        // The match above proves the name has at least length characters, so this index is within
        // it. "-log" against "-logfile" finds 'f' here and counts as an abbreviation.
        if (option->name[length] == '\0')
            return option;
        if (found != nullptr) {
            *ambiguous = true;
            return nullptr;
        }
        found = option;
    }
    return found;
}

int cmdline_process_args(int *argc, char **argv)
{
    int count = *argc;
    int i = 1;

    while (i < count) {
        const char *word = argv[i];
        if (word[0] != '-' && word[0] != '+')
            break;
        if (word[1] == '\0') {
            msdos_print_error("Invalid option '%s'.\n", word);
            return -1;
        }
        // Steps past the end-of-options word, so that it is not kept as a free argument.
        if (word[1] == '-') {
            i++;
            break;
        }

        bool ambiguous;
        const cmdline_entry *option = cmdline_match(word, &ambiguous);
        if (option == nullptr) {
            if (ambiguous)
                msdos_print_error("Option '%s' is ambiguous.\n", word);
            else
                msdos_print_error("Unknown option '%s'.\n", word);
            return -1;
        }

        const char *argument = nullptr;
        if (option->needs_argument) {
            // The next word is taken whatever it begins with: "-logfile -" hands over "-" and
            // never reaches the lone-sign test.
            if (i + 1 >= count) {
                msdos_print_error("Option '%s' requires a parameter.\n", option->name);
                return -1;
            }
            argument = argv[i + 1];
        }

        int result;
        // Text from the command line goes through registry_set_from_text; an option without an
        // argument stores the value from its own row.
        if (option->kind == CMDLINE_SET_RESOURCE) {
            if (argument != nullptr)
                result = registry_set_from_text(option->resource_name, argument);
            else
                result = registry_set(option->resource_name, option->value);
        } else if (option->kind == CMDLINE_CALL_FUNCTION && option->function != nullptr) {
            // argument is null here when the option takes none.
            result = option->function(argument, option->extra);
        } else {
            msdos_print_error("Invalid type for option '%s'.\n", option->name);
            return -1;
        }

        // Only a negative result is a failure. Returning here leaves *argc and argv as they were.
        if (result < 0) {
            if (option->needs_argument)
                msdos_print_error("Argument '%s' not valid for option `%s'.\n", argument,
                                  option->name);
            else
                msdos_print_error("Option '%s' not valid.\n", option->name);
            return -1;
        }

        i += option->needs_argument ? 2 : 1;
    }

    /* The free arguments follow the program name. */
    int free_count = 0;
    // Moves the rest down in place; the target never passes i, so no word is overwritten before it
    // is read. With "prog -logfile x game", argv[3] moves to argv[1] and *argc becomes 1, which
    // leaves out the program name.
    for (; i < count; i++)
        argv[1 + free_count++] = argv[i];
    *argc = free_count;
    return 0;
}

void cmdline_print_help(intptr_t unused)
{
    (void)unused;
    msdos_show_option_help(cmdline_count, cmdline_options);
}

char *cmdline_options_string(void)
{
    // Each option gives its name line and a tabbed description line, such as "-logfile <name>",
    // then "Specify log file name".
    std::string text = "\n";
    for (int i = 0; i < cmdline_count; i++) {
        const cmdline_entry *option = &cmdline_options[i];
        text += option->name;
        if (option->needs_argument && option->argument_name != nullptr) {
            text += ' ';
            text += option->argument_name;
        }
        text += "\n\t";
        text += option->description != nullptr ? option->description : "";
        text += '\n';
    }
    return stralloc(text.c_str());
}
