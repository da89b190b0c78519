/* Start-up, the main options and shut-down.
 *
 * One executable runs in three flavours chosen by a scan of the arguments
 * before anything else is set up: the normal emulator, console mode (no text
 * user interface, no video output) and SID-player mode. */
#include "core/main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/charset.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "core/syspath.h"
#include "dos/console.h"
#include "dos/joystick.h"
#include "dos/msdos.h"
#include "dos/surface.h"
#include "dos/ui.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "peripherals/autostart.h"
#include "peripherals/diskimage.h"
#include "peripherals/fliplist.h"
#include "peripherals/fsdevice.h"
#include "peripherals/tape.h"
#include "peripherals/vdrive/vdrive.h"
#include "video/gfxoutput.h"
#include "video/palette.h"

// Takes the program from its raw argument list to the running CPU loop. A first scan of the
// arguments sets the two mode flags, and later steps read them to leave out option tables, modules
// and screens. Settings are registered, given defaults, then changed by the configuration file or
// by fixed SID-player values, and after that by the command line. The handlers for image options
// just store names in static variables; tape and disk images are attached once the machine is set
// up, while a SID tune is loaded before that. When a step that start-up depends on returns a
// negative value, main_run gives up with -1.
int console_mode;
int psid_mode;

// Heap copies owned by this module, null while no name was given. They are changed through
// misc_replace_string, so when an option is repeated its last name counts.
static char *startup_autostart_name;
static char *startup_disk_names[4]; /* units 8 to 11 */
static char *startup_tape_name;

// Set through the resource and passed on once, to msdos_init_signals in startup_init_modules.
static int do_core_dump;

const char *main_autostart_name(void) { return startup_autostart_name; }
// Null stands both for a unit without a name and for a unit outside 8 to 11, so a caller need not
// check the range first.
const char *main_disk_name(int unit) { return (unit >= 8 && unit <= 11) ? startup_disk_names[unit - 8] : nullptr; }
const char *main_tape_name(void) { return startup_tape_name; }

/* ------------------------------------------------------------------------ */
/* "DoCoreDump" */

static int core_dump_set(registry_value value, intptr_t)
{
    do_core_dump = registry_as_int(value);
    return 0;
}

// The table is passed on without a length, so the row with the null name has to stay last.
static const resource core_dump_resources[] = {
    {"DoCoreDump", RES_INTEGER, registry_int(0), &do_core_dump, core_dump_set, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int core_dump_add_resources(void) { return registry_add_table(core_dump_resources); }

/* ------------------------------------------------------------------------ */
/* Main options */

int main_show_help(const char *, intptr_t)
{
    cmdline_print_help(0);
    // exit runs the at-exit handlers that main_run has registered. The int result is there just to
    // fit the handler type of the option table.
    exit(0);
}

int main_set_defaults(const char *, intptr_t)
{
    // Options are parsed after the configuration file was read, so this also undoes what the file
    // had set.
    registry_apply_defaults();
    return 0;
}

int main_set_autostart(const char *argument, intptr_t)
{
    // misc_replace_string returns -1 when the name is unchanged, for example when the same option
    // is given twice. That is no error here, so its result is ignored.
    misc_replace_string(&startup_autostart_name, argument);
    return 0;
}

int main_set_console_mode(const char *, intptr_t)
{
    // The scan in main_run looks for the same word and has set the flag already; by now the choice
    // of user interface has been made from it.
    console_mode = 1;
    return 0;
}

// The unit is the extra number in the option's table row: 1 is the tape, 8 to 11 are the disk
// units, so "-9 work.d64" stores its name in startup_disk_names[1]. The image is not opened here;
// main_attach_from_args does that later.
int cmdline_attach(const char *name, intptr_t unit)
{
    if (unit == 1)
        misc_replace_string(&startup_tape_name, name);
    else if (unit >= 8 && unit <= 11)
        misc_replace_string(&startup_disk_names[unit - 8], name);
    else
        msdos_print_error("cmdline_attach(): unexpected unit number %d?!\n", static_cast<int>(unit));
    return 0;
}

// Shared by both option tables so that help works alike in every mode. The macro ends without a
// comma, which the table adds after it.
#define MAIN_HELP_ROWS                                                                                \
    {"-help", CMDLINE_CALL_FUNCTION, 0, main_show_help, 0, nullptr, 0, nullptr,                        \
     "Show a list of the available options and exit normally"},                                       \
        {"-?", CMDLINE_CALL_FUNCTION, 0, main_show_help, 0, nullptr, 0, nullptr,                       \
         "Show a list of the available options and exit normally"},                                   \
        {"-h", CMDLINE_CALL_FUNCTION, 0, main_show_help, 0, nullptr, 0, nullptr,                       \
         "Show a list of the available options and exit normally"}

// These rows name a resource and a value instead of a handler: -core stores 1 and +core stores 0
// in DoCoreDump.
#define MAIN_CORE_ROWS                                                                                \
    {"-core", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "DoCoreDump", registry_int(1), nullptr,             \
     "Allow production of core dumps"},                                                               \
        {"+core", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "DoCoreDump", registry_int(0), nullptr,         \
         "Do not produce core dumps"}

static const cmdline_entry main_options[] = {
    MAIN_HELP_ROWS,
    {"-default", CMDLINE_CALL_FUNCTION, 0, main_set_defaults, 0, nullptr, 0, nullptr,
     "Restore default (factory) settings"},
    {"-autostart", CMDLINE_CALL_FUNCTION, 1, main_set_autostart, 0, nullptr, 0, "<name>",
     "Attach and autostart tape/disk image <name>"},
    {"-1", CMDLINE_CALL_FUNCTION, 1, cmdline_attach, 1, nullptr, 0, "<name>", "Attach <name> as a tape image"},
    {"-8", CMDLINE_CALL_FUNCTION, 1, cmdline_attach, 8, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #8"},
    {"-9", CMDLINE_CALL_FUNCTION, 1, cmdline_attach, 9, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #9"},
    {"-10", CMDLINE_CALL_FUNCTION, 1, cmdline_attach, 10, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #10"},
    {"-11", CMDLINE_CALL_FUNCTION, 1, cmdline_attach, 11, nullptr, 0, "<name>",
     "Attach <name> as a disk image in drive #11"},
    {"-console", CMDLINE_CALL_FUNCTION, 0, main_set_console_mode, 0, nullptr, 0, nullptr,
     "Console mode (for playing music)"},
    MAIN_CORE_ROWS,
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

// Has no rows for -autostart, -default or attaching images. The tune to play is the first free
// argument, which main_parse_args picks up.
static const cmdline_entry main_psid_options[] = {
    MAIN_HELP_ROWS,
    {"-console", CMDLINE_CALL_FUNCTION, 0, main_set_console_mode, 0, nullptr, 0, nullptr,
     "Console mode (for music playback)"},
    MAIN_CORE_ROWS,
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

// Depends on psid_mode, so the scan in main_run has to be over before the options are registered.
int main_add_options(void) { return cmdline_add_table(psid_mode ? main_psid_options : main_options); }

/* ------------------------------------------------------------------------ */
/* Registration */

int startup_add_resources(void)
{
    struct step {
        int (*call)(void);
        const char *message;
    };
    // Worked through from top to bottom after registry_init, since the steps add their tables to
    // the registry. The first negative result ends the walk, and tables added before it stay
    // registered.
    static const step steps[] = {
        {log_add_resources, "Cannot initialize log resource handling.\n"},
        {syspath_add_resources, "Cannot initialize resources for the system file locator.\n"},
        {core_dump_add_resources, "Cannot initialize core dump resource handling.\n"},
        {ui_add_resources, "Cannot initialize UI-specific resources.\n"},
        {attach_add_resources, "Cannot initialize file system-specific resources.\n"},
        {fsdevice_add_resources, "Cannot initialize file system device-specific resources.\n"},
        {machine_add_resources, "Cannot initialize machine-specific resources.\n"},
        {joystick_add_resources, "Cannot initialize joystick-specific resources.\n"},
    };

    if (registry_init("C64") != 0) {
        msdos_print_error("Cannot initialize resource handling.\n");
        return -1;
    }
    for (const step &s : steps) {
        if (s.call() < 0) {
            msdos_print_error("%s", s.message);
            return -1;
        }
    }
    return 0;
}

// In SID-player mode four of the nine steps run: the log, main, system file and machine options.
// The order of the rows matters there, because the loop ends after the machine's row.
int startup_add_options(void)
{
    struct step {
        int (*call)(void);
        bool in_psid_mode;
        const char *message;
    };
    static const step steps[] = {
        {log_add_options, true, "Cannot initialize log command-line option handling.\n"},
        {main_add_options, true, "Cannot initialize main command-line options.\n"},
        {syspath_add_options, true, "Cannot initialize command-line options for system file locator.\n"},
        {ui_add_options, false, "Cannot initialize UI-specific command-line options.\n"},
        {attach_add_options, false, "Cannot initialize Attach-specific command-line options.\n"},
        {machine_add_options, true, "Cannot initialize machine-specific command-line options.\n"},
        {fsdevice_add_options, false, "Cannot initialize file system-specific command-line options.\n"},
        {joystick_add_options, false, "Cannot initialize joystick-specific command-line options.\n"},
        {keybuf_add_options, false, "Cannot initialize keyboard buffer-specific command-line options.\n"},
    };

    cmdline_setup();
    for (const step &s : steps) {
        if (psid_mode && !s.in_psid_mode)
            continue;
        if (s.call() < 0) {
            msdos_print_error("%s", s.message);
            return -1;
        }
        /* SID-player mode registers nothing after the machine's options. */
        if (psid_mode && s.call == machine_add_options)
            break;
    }
    return 0;
}

int startup_init_modules(void)
{
    // main_run parses the command line before it calls this function, so -core and +core have
    // already taken effect.
    msdos_init_signals(do_core_dump);
    if (!psid_mode) {
        joystick_detect();
        palette_open_log();
        picture_output_setup();
        screenshot_open_log();
        drivecpu_setup(&drive_units[0]);
        drivecpu_setup(&drive_units[1]);
    }
    if (machine_setup() < 0) {
        log_err(LOG_PLAIN, "Machine initialization failed.");
        return -1;
    }
    // Reached in the full emulator only. On failure the modules set up so far are left as they
    // are, and main_run returns -1.
    if (!psid_mode && console_setup() < 0) {
        log_err(LOG_PLAIN, "Console initialization failed.");
        return -1;
    }
    keyboard_setup();
    if (!psid_mode) {
        disk_image_open_log();
        vdrive_setup();
    }
    ui_setup_done();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Arguments */

int main_parse_args(int argc, char **argv)
{
    if (cmdline_process_args(&argc, argv) < 0) {
        msdos_print_error("Error parsing command-line options, bailing out. For help use '-help'\n");
        return -1;
    }

    /* The free arguments now stand at argv[1] .. argv[argc]. */
    int first = 1;
    // A name given with -autostart wins. With "a.d64 b.d64" the first becomes the autostart name
    // and b.d64 is extra; with "-autostart a.d64 b.d64" first stays 1 and b.d64 is extra as well.
    if (argc >= 1 && !startup_autostart_name) {
        startup_autostart_name = stralloc(argv[1]);
        first = 2;
    }
    if (first <= argc) {
        // Starts as a heap block, not a literal, because each round frees the previous list after
        // joining the next argument to it.
        char *list = stralloc("");
        for (int i = first; i <= argc; i++) {
            char *joined = misc_join_strings(list, " ", argv[i], nullptr);
            free(list);
            list = joined;
        }
        msdos_print_error("Extra arguments on command-line: %s\n", list);
        free(list);
        return -1;
    }
    return 0;
}

// Takes the codes of 0 to 9 and of upper-case A to F; lower-case ASCII letters give -1.
static int main_hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Replaces '$' and up to two hex digits after it by the byte they name. "A$A0B" gives 'A', the
// byte 10 * 16 + 0 = 160, and 'B', which stays text because two digits were already read. The
// result is never longer than the input, so length + 1 bytes are enough. The caller frees it.
char *main_decode_hex_escapes(const char *text)
{
    size_t length = strlen(text);
    char *out = static_cast<char *>(xmalloc(length + 1));
    size_t o = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '$') {
            out[o++] = text[i];
            continue;
        }
        int value = 0, digits = 0;
        while (digits < 2 && i + 1 < length) {
            int d = main_hex_digit(static_cast<unsigned char>(text[i + 1]));
            if (d < 0)
                break;
            value = value * 16 + d;
            digits++;
            i++;
        }
        out[o++] = static_cast<char>(value);
    }
    out[o] = '\0';
    return out;
}

void main_attach_from_args(void)
{
    if (psid_mode)
        return;

    if (startup_autostart_name) {
        bool done = false;
        // The name may have the form image:program. For "games.d64:intro" the colon stands at
        // offset 9, so image gets 9 characters and a terminator.
        char *colon = strchr(startup_autostart_name, ':');
        if (colon) {
            char *image = static_cast<char *>(xmalloc(colon - startup_autostart_name + 1));
            memcpy(image, startup_autostart_name, colon - startup_autostart_name);
            image[colon - startup_autostart_name] = '\0';
            // Opened just to learn whether the part before the colon is a file. If not, the colon
            // is taken as part of the name and the whole name is used below.
            FILE *f = fopen(image, "r");
            if (f) {
                fclose(f);
                // Converts inside startup_autostart_name itself, so main_autostart_name returns
                // the converted text from here on. It must wait until the image was found, or the
                // fallback would get a changed name.
                charset_convert_string(colon + 1, CHARSET_TO_PETSCII);
                char *program = main_decode_hex_escapes(colon + 1);
                autostart_recognize(image, program, 0, 0);
                free(program);
                done = true;
            }
            free(image);
        }
        if (!done)
            autostart_recognize(startup_autostart_name, nullptr, 0, 0);
    }

    // A failed attach is logged and the loop goes on: a missing image does not end start-up.
    for (int unit = 8; unit <= 11; unit++) {
        const char *name = startup_disk_names[unit - 8];
        if (name && attach_disk(unit, name) < 0)
            log_err(LOG_PLAIN, "Cannot attach disk image `%s' to unit %d.", name, unit);
    }
    if (startup_tape_name && tape_attach_image(startup_tape_name) < 0)
        log_err(LOG_PLAIN, "Cannot attach tape image `%s'.", startup_tape_name);
}

int main_load_psid(void)
{
    // Without a tune name nothing is loaded and the result is 0. Of the loader's results only -1
    // counts as a failure.
    if (psid_mode && startup_autostart_name && machine_load_psid(startup_autostart_name) == -1) {
        log_err(LOG_PLAIN, "`%s' is not a valid PSID file.", startup_autostart_name);
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */

static void main_banner(void)
{
    log_info(LOG_PLAIN, "*** MERO Version %s ***", MERO_VERSION);
    log_info(LOG_PLAIN, " ");
    log_info(LOG_PLAIN, "Welcome to %s, the free portable Commodore %s Emulator.", msdos_program_name(), "C64");
    log_info(LOG_PLAIN, " ");
    log_info(LOG_PLAIN, "Written by");
    log_info(LOG_PLAIN, "the MERO developers,");
    log_info(LOG_PLAIN, "with thanks to everyone who documented the C64's chips.");
    log_info(LOG_PLAIN, " ");
    log_info(LOG_PLAIN, "%s", "");
    log_info(LOG_PLAIN, "See the \"About MERO\" command for more info.");
    log_info(LOG_PLAIN, " ");
}

int main_run(int argc, char **argv)
{
    // Has to come before everything else, as the option tables depend on psid_mode and the user
    // interface on console_mode.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "-console") == 0)
            console_mode = 1;
        else if (strcmp(argv[i], "-msid") == 0)
            psid_mode = 1;
    }

    msdos_init(&argc, argv);

    /* Should the program end before the machine runs, the errors that
     * ended it are also shown on the terminal it was started from. */
    log_keep_errors_for_stderr(1);
    if (atexit(log_show_kept_errors) != 0)
        msdos_print_error("atexit: %s\n", strerror(errno));

    // At-exit handlers run in reverse order of registration, so ui_at_exit runs before the kept
    // errors are written to the terminal.
    if (atexit(ui_at_exit) != 0)
        msdos_print_error("atexit: %s\n", strerror(errno));

    drive_build_units();
    syspath_init("C64");

    if (startup_add_resources() < 0 || startup_add_options() < 0)
        return -1;

    // Gives the resources values before ui_setup, which comes ahead of the configuration file.
    registry_apply_defaults();

    if (!console_mode && ui_setup(&argc, argv) < 0) {
        msdos_print_error("Cannot initialize the UI.\n");
        return -1;
    }

    // The player uses this fixed set instead of the configuration file, so settings saved for the
    // emulator do not change how a tune is played. Command-line options still come later and can
    // override it.
    if (psid_mode) {
        registry_set("Drive8Type", registry_int(0));
        registry_set("Sound", registry_int(1));
        registry_set("SidUseResid", registry_int(1));
        registry_set("SidModel", registry_int(0));
        registry_set("SidFilters", registry_int(1));
        registry_set("SoundSampleRate", registry_int(44100));
        registry_set("SoundSpeedAdjustment", registry_int(2));
        registry_set("SoundBufferSize", registry_int(1000));
        registry_set("SoundSuspendTime", registry_int(0));
    } else {
        // A load that fails may have changed some resources already, so the defaults are applied
        // once more.
        if (registry_load(nullptr) < 0)
            registry_apply_defaults();
        fliplist_load(-1, msdos_default_fliplist_name(), 0);
    }

    if (main_parse_args(argc, argv) < 0)
        return -1;

    // Waits for the parsed options, among them those the log registered itself. A failure is
    // reported but does not end start-up.
    if (log_open_file() < 0)
        msdos_print_error("Cannot startup logging system.\n");

    // Must follow log_open_file, or the lines would be dropped.
    main_banner();

    if (!console_mode)
        ui_setup_tui();
    if (!console_mode)
        surface_setup();

    if (main_load_psid() < 0)
        return -1;
    if (startup_init_modules() < 0)
        return -1;

    main_attach_from_args();

    // Start-up has succeeded, so the kept lines are forgotten, including those about images that
    // could not be attached.
    log_keep_errors_for_stderr(0);
    // Has to be raised beforehand, because control does not come back from the loop.
    interrupt_raise_reset(&maincpu_interrupt_state);
    maincpu_loop();
}
