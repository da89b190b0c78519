/* The machine level: ties the C64's chips and the peripherals attached to it
 * into one computer.  It initialises every module once at start-up, resets
 * them when the main CPU performs a reset, turns a reset into a power-up when
 * asked, shuts them down at exit, turns a CPU's JAM into a question to the
 * user, and keeps the timing of the current video standard. */
#include "c64/machine.h"

#include <cstdarg>
#include <cstdlib>

#include "c64/c64traps.h"
#include "c64/cartridge/cartridge.h"
#include "c64/cia.h"
#include "c64/ciatimer.h"
#include "c64/keybuf.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/psid.h"
#include "c64/reu.h"
#include "c64/tpi.h"
#include "c64/traps.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/main.h"
#include "core/misc.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "dos/console.h"
#include "dos/kbd.h"
#include "dos/mouse.h"
#include "dos/menu_c64.h"
#include "dos/psid_ui.h"
#include "dos/speed.h"
#include "dos/surface.h"
#include "dos/ui.h"
#include "drive/drive.h"
#include "monitor/monitor.h"
#include "video/color.h"
#include "peripherals/attach.h"
#include "peripherals/autostart.h"
#include "peripherals/datasette.h"
#include "peripherals/printer/printer.h"
#include "peripherals/serial.h"
#include "peripherals/tape.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "video/vicii/vicii.h"

static log_channel machine_log = LOG_NONE;

log_channel machine_log_channel(void) { return machine_log; }

/* ------------------------------------------------------------------------ */
/* Timing */

struct machine_timing {
    int video_standard;
    uint32_t cycles_per_second;
    uint32_t cycles_per_frame;
    double frames_per_second;
};

// The frame rate in each row is cycles_per_second divided by cycles_per_frame, for example 985248
// / 19656 = 50.1245 for PAL. A change to one of the three figures needs the others to match.
static const machine_timing machine_timings[] = {
    {MACHINE_TIMING_PAL, 985248, 19656, 50.124542124542124},
    {MACHINE_TIMING_NTSC, 1022730, 17095, 59.82626498976309},
    {MACHINE_TIMING_NTSC_OLD, 1022730, 16768, 60.99296278625955},
};

// A copy, PAL until machine_set_timing replaces it. The set-up reads it, so a standard chosen
// earlier is already in force there.
static machine_timing machine_current_timing = machine_timings[0];

void machine_set_timing(int video_standard)
{
    // The reset is raised before the lookup, so it happens for an unknown standard too. In that
    // case the previous timing stays and is handed to the speed and sound code once more.
    interrupt_raise_reset(&maincpu_interrupt_state);

    bool known = false;
    for (const machine_timing &t : machine_timings) {
        if (t.video_standard == video_standard) {
            machine_current_timing = t;
            known = true;
        }
    }
    if (!known)
        log_err(machine_log, "Unknown machine timing.");

    speed_set_machine_timing(machine_current_timing.frames_per_second, machine_current_timing.cycles_per_second);
    sound_set_timing(machine_current_timing.cycles_per_second, static_cast<int>(machine_current_timing.cycles_per_frame));
}

uint32_t machine_clock_rate(void) { return machine_current_timing.cycles_per_second; }
uint32_t machine_cycles_per_frame(void) { return machine_current_timing.cycles_per_frame; }
double machine_frames_per_second(void) { return machine_current_timing.frames_per_second; }

/* ------------------------------------------------------------------------ */
/* Machine resources and options */

static char *chargen_name, *kernal_name, *basic_name, *kernal_rev;
static int emu_id;

/* A ROM name that cannot be loaded is refused: the previous name and image
 * stay, so a bad name never leaves the machine without its ROM. */
static int machine_set_rom_name(registry_value value, intptr_t param)
{
    // The resource's param (0 chargen, 1 Kernal, 2 BASIC) indexes both arrays, so their order must
    // agree with each other and with machine_resources.
    static char **const slots[] = {&chargen_name, &kernal_name, &basic_name};
    static int (*const reloads[])(const char *) = {mem_reload_chargen, mem_reload_kernal, mem_reload_basic};
    char **slot = slots[param];
    // A private copy is needed because misc_replace_string changes the slot, and the old name must
    // still be at hand if the new ROM fails to load.
    char *previous = *slot ? stralloc(*slot) : nullptr;

    // A negative result here ends the call as a success without reloading the ROM; only the saved
    // copy has to be freed.
    if (misc_replace_string(slot, registry_as_str(value)) < 0) {
        free(previous);
        return 0;
    }
    int result = reloads[param](*slot);
    if (result < 0) {
        // The slot takes over the saved copy, so it must not be freed on this path. The negative
        // result tells the caller that the name was refused.
        free(*slot);
        *slot = previous;
        return result;
    }
    free(previous);
    return result;
}

static int machine_set_emu_id(registry_value value, intptr_t)
{
    int v = registry_as_int(value);
    // Identification cannot be switched on while a cartridge is attached, but switching it off is
    // accepted at any time. Nonzero values are stored as 1.
    if (v && mem_cartridge_type != CARTRIDGE_NONE)
        return -1;
    emu_id = v != 0;
    return 0;
}

static int machine_set_kernal_rev(registry_value value, intptr_t)
{
    misc_replace_string(&kernal_rev, registry_as_str(value));
    return 0;
}

static const resource machine_resources[] = {
    {"ChargenName", RES_STRING, registry_str("chargen"), &chargen_name, machine_set_rom_name, 0},
    {"KernalName", RES_STRING, registry_str("kernal"), &kernal_name, machine_set_rom_name, 1},
    {"BasicName", RES_STRING, registry_str("basic"), &basic_name, machine_set_rom_name, 2},
    {"EmuID", RES_INTEGER, registry_int(0), &emu_id, machine_set_emu_id, 0},
    {"KernalRev", RES_STRING, registry_str(""), &kernal_rev, machine_set_kernal_rev, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const cmdline_entry machine_options[] = {
    {"-kernal", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "KernalName", 0, "<name>",
     "Specify name of Kernal ROM image"},
    {"-basic", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "BasicName", 0, "<name>",
     "Specify name of BASIC ROM image"},
    {"-chargen", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "ChargenName", 0, "<name>",
     "Specify name of character generator ROM image"},
    {"-reu", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "REU", registry_int(1), nullptr,
     "Enable the 512K RAM expansion unit"},
    {"+reu", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "REU", registry_int(0), nullptr,
     "Disable the 512K RAM expansion unit"},
    {"-emuid", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "EmuID", registry_int(1), nullptr,
     "Enable emulator identification"},
    {"+emuid", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "EmuID", registry_int(0), nullptr,
     "Disable emulator identification"},
    {"-kernalrev", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "KernalRev", 0, "<revision>",
     "Patch the Kernal ROM to the specified <revision>"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

/* Every C64 module's resources, in the order the configuration file lists
 * them; the first failure stops the registration. */
int machine_add_resources(void)
{
    // The captureless lambdas turn calls that need an argument into plain functions without
    // parameters, so that they fit the array.
    int (*const steps[])(void) = {
        traps_add_resources,
        speed_add_resources,
        [] { return color_add_resources(2); },
        [] { return registry_add_table(machine_resources); },
        reu_add_resources,
        vicii_add_resources,
        sound_add_resources,
        sid_add_resources,
        printer_add_resources,
        mouse_add_resources,
        kbd_add_resources,
        drive_add_resources,
        datasette_add_resources,
        cartridge_add_resources,
    };
    for (auto step : steps) {
        if (step() < 0)
            return -1;
    }
    // psid_mode must already have its final value here, since the PSID resources are registered
    // only when it is set. The steps above run in both modes.
    return psid_mode ? psid_add_resources() : 0;
}

int machine_add_options(void)
{
    // A PSID player offers only the sound, SID and PSID options, although machine_add_resources
    // registers the resources of the other modules as well.
    if (psid_mode)
        return (sound_add_options() < 0 || sid_add_options() < 0 || psid_add_options() < 0) ? -1 : 0;
    int (*const steps[])(void) = {
        traps_add_options,
        speed_add_options,
        surface_add_options,
        [] { return cmdline_add_table(machine_options); },
        reu_add_options,
        vicii_add_options,
        sound_add_options,
        sid_add_options,
        printer_add_options,
        mouse_add_options,
        kbd_add_options,
        drive_add_options,
        datasette_add_options,
        cartridge_add_options,
    };
    for (auto step : steps) {
        if (step() < 0)
            return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Set-up, reset, shutdown */

/* Kernal addresses the serial and tape layers and autostart work with. */
constexpr uint16_t KERNAL_RECEIVE_BYTE = 0xa4;
constexpr uint16_t KERNAL_KEYBOARD_BUFFER = 0x0277;
constexpr uint16_t KERNAL_KEY_COUNT = 0xc6;

static mon_memspace machine_mon_memspace = {
    &maincpu_regs,   nullptr,          &maincpu_interrupt_state, &maincpu_clock, 0, mem_bank_names,
    mem_bank_by_name, mem_read_bank,   mem_peek_bank,            mem_write_bank, mem_io_regions,
    mem_select_watch_tables, nullptr,
};

// Brings the modules up once, in dependency order, and returns -1 at the first failure that
// matters. In PSID mode the serial, tape, drive, printer, keyboard and cartridge steps are left
// out and the player driver is installed instead.
int machine_setup(void)
{
    // Both values are read before a tune is installed. The start delays for autostart and the
    // keyboard buffer use these copies, while the speed and sound set-up further down read the
    // timing afresh.
    const double fps = machine_current_timing.frames_per_second;
    const uint32_t cycles_per_frame = machine_current_timing.cycles_per_frame;

    machine_log = log_channel_open("C64");
    maincpu_setup();
    if (mem_load_roms() < 0)
        return -1;

    if (psid_mode) {
        psid_install_driver();
    } else {
        static const tape_kernal_addresses tape_addresses = {0xb2, 0x90, 0x93, 0x029f, 0, 0xc1, 0xae,
                                                             KERNAL_KEYBOARD_BUFFER, KERNAL_KEY_COUNT};
        traps_setup();
        if (serial_setup(c64_serial_traps, KERNAL_RECEIVE_BYTE) < 0)
            return -1;
        attach_setup();
        printer_setup();
        tape_setup(&tape_addresses, c64_tape_traps);
        datasette_setup();
        drive_setup(985248, 1022730);
        // The first argument is three seconds in CPU cycles: 3 * 50.1245 * 19656 is about 2955744
        // for PAL.
        autostart_setup(static_cast<uint32_t>(3.0 * fps * cycles_per_frame), 1, 0xcc, 0xd1, 0xd3, 0xd5);
    }

    // vicii_setup comes first in the condition so that it runs in every mode. Its failure stops
    // the start only when neither console nor PSID mode is on.
    if (!vicii_setup() && !console_mode && !psid_mode)
        return -1;
    vicii_set_extended_regs(0);
    cia1_set_extra_rows_enabled(0);
    cia_timer_build_table();
    cia1_init();
    cia2_init();

    if (!psid_mode) {
        tpi_setup();
        if (kbd_init_c64() < 0)
            return -1;
    }

    // These are static so that the pointers given to mon_init stay valid after this function
    // returns; a null pointer ends the list.
    static mon_cpu_type cpu_6502;
    static mon_cpu_type *cpu_types[] = {&cpu_6502, nullptr};
    mon6502_init(&cpu_6502);
    mon_init(&machine_mon_memspace, drivecpu0_mon_memspace(), drivecpu1_mon_memspace(), cpu_types);

    /* The current timing: the tune just installed may have changed it. */
    speed_setup(machine_frame_hook);
    speed_set_machine_timing(machine_current_timing.frames_per_second, machine_current_timing.cycles_per_second);
    sound_setup(machine_current_timing.cycles_per_second, static_cast<int>(machine_current_timing.cycles_per_frame));

    // Frames per second times cycles per frame is one second of emulated time, about 985248 cycles
    // for PAL. Being nonzero it also enables the feeder, whose batches are at most 10 characters.
    keybuf_setup(KERNAL_KEYBOARD_BUFFER, KERNAL_KEY_COUNT, 10, static_cast<unsigned long>(fps * cycles_per_frame));

    if (!console_mode) {
        if (psid_mode)
            psid_ui_init();
        else
            menu_build_c64();
    }
    if (!psid_mode) {
        reu_open_log();
        mouse_setup();
        iec_setup();
        cartridge_init_alarm();
    }
    return 0;
}

// Resets the chips first, then the peripherals of the current mode, and rebuilds the memory tables
// once those resets are done. Modules that machine_setup skips in PSID mode are skipped here too.
void machine_reset(void)
{
    serial_reset();
    cia1_reset();
    cia2_reset();
    sid_reset();
    if (!psid_mode) {
        tpi_reset();
        printer_reset();
    }
    vicii_reset();
    if (psid_mode) {
        // The tune is initialised after the CIA, SID and VIC-II resets, so those cannot undo what
        // it sets up.
        psid_init_tune();
    } else {
        autostart_reset();
        drive_reset();
        datasette_reset();
        reu_reset();
    }
    mem_build_tables();
    speed_restart_measure();
}

// Puts memory and the VIC-II registers into their power-up state and then only requests a reset.
// The chips themselves are reset later, when the CPU takes the request and machine_reset runs.
void machine_hard_reset(void)
{
    if (psid_mode)
        psid_set_tune(-1);
    mem_fill_powerup_pattern();
    vicii_clear_registers();
    interrupt_raise_reset(&maincpu_interrupt_state);
}

void machine_shutdown(void)
{
    if (!psid_mode)
        attach_shutdown();
    if (!psid_mode)
        printer_shutdown();
    tape_detach_image();
    console_shutdown();
    vicii_shutdown();
    reu_shutdown();
    cartridge_shutdown();
    if (psid_mode)
        psid_ui_close();
}

// Formats the message, asks the user and frees the message again. The dialog's numbering differs
// from the MACHINE_JAM values (button 0 is MACHINE_JAM_RESET, which is 1), hence the switch; any
// other answer, such as a closed dialog's, means continue.
int machine_jam(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *message = misc_vformat(format, args);
    va_end(args);
    int choice = ui_show_cpu_jam(message);
    free(message);
    switch (choice) {
    case 0:
        return MACHINE_JAM_RESET;
    case 1:
        return MACHINE_JAM_HARD_RESET;
    case 2:
        return MACHINE_JAM_MONITOR;
    default:
        return MACHINE_JAM_CONTINUE;
    }
}

int machine_load_psid(const char *file_name)
{
    if (!file_name)
        return -1;
    return psid_open_tune(file_name);
}

/* ------------------------------------------------------------------------ */
/* Once per frame */

static uint32_t machine_psid_seconds;

// Handed to speed_setup as the frame callback. It advances the per-frame work and checks the main
// CPU clock for overflow in both modes, and it returns 0 in either case.
int machine_frame_hook(void)
{
    if (psid_mode) {
        /* 64-bit product: the play time stays right beyond 73 minutes. */
        uint64_t frames = psid_count_frame();
        // The division rounds down. With PAL timing frame 50 gives 982800 / 985248 = 0 and frame
        // 51 gives 1002456 / 985248 = 1.
        uint32_t seconds = static_cast<uint32_t>(frames * machine_current_timing.cycles_per_frame /
                                                 machine_current_timing.cycles_per_second);
        // The display is told only when the second changes, not on every frame.
        if (seconds != machine_psid_seconds) {
            psid_ui_show_time(seconds);
            machine_psid_seconds = seconds;
        }
        overflow_guard_check(&maincpu_overflow_guard);
        return 0;
    }
    drive_frame_hook(0);
    autostart_step();
    // Both drives get the same amount the main clock's check returned, so that their clocks stay
    // in step with it. The PSID branch has no drives set up and ignores the amount.
    uint32_t amount = overflow_guard_check(&maincpu_overflow_guard);
    drive_prevent_clk_overflow(amount, 0);
    drive_prevent_clk_overflow(amount, 1);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Glue: how other subsystems reach the machine without knowing its chips */

int machine_press_restore(int pressed)
{
    // pressed is reduced to 1 or 0, and the change is stamped with the current main CPU clock.
    // RESTORE has a source number of its own, which keeps it apart from other NMI sources.
    set_nmi(&maincpu_interrupt_state, MACHINE_RESTORE_SOURCE, pressed ? 1 : 0, maincpu_clock);
    return 1;
}

void machine_catch_up(int delta) { vicii_catch_up(delta); }

int machine_select_psid_tune(int tune)
{
    psid_set_tune(tune);
    return 0;
}

int machine_check_sid2_base(int address)
{
    // Returns 0 for an address a second SID may use, else -1. 0xd400 is left out because the first
    // SID sits there. A 32-byte register block at either upper limit still fits: 0xd7e0 + 0x1f =
    // 0xd7ff and 0xdfe0 + 0x1f = 0xdfff.
    return ((address >= 0xd420 && address <= 0xd7e0) || (address >= 0xde00 && address <= 0xdfe0)) ? 0 : -1;
}

void machine_refresh_video_pointers(void) { vicii_refresh_memory_pointers(); }

void machine_tape_pulse(void) { cia1_set_flag(); }

void machine_put_tape_sense(int pressed) { mem_set_cassette_sense(pressed); }

int machine_surface_screenshot(screenshot *shot, surface *s)
{
    // Surfaces are compared by pointer, and for a foreign surface the screenshot record is left
    // untouched.
    if (s != vicii_get_surface())
        return -1;
    vicii_screenshot(shot);
    return 0;
}
