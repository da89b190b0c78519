/* Autostart: see autostart.h.
 *
 * States: idle; stopped by an error; tape: waiting for READY. before LOAD,
 * for "PRESS PLAY ON TAPE", for READY. before RUN; disk: waiting for READY.
 * before LOAD, for the drive to be addressed; snapshot: waiting for READY.;
 * done.
 *
 * What autostart changes of the user's settings it gives back: the true
 * drive setting as it stood when the autostart began, and for a program
 * file also "VirtualDevices" and "FSDevice8ConvertP00".  After a load
 * through the traps that is once the Kernal has ended the transfer on the
 * bus, after the last byte its UNTALK and the CLOSE of the file (LISTEN,
 * the CLOSE secondary, UNLISTEN): taken away any earlier, the traps would
 * leave the Kernal talking to a true drive that knows nothing of the file.
 * Also when the autostart fails and at a reset it did not ask for. */
#include "peripherals/autostart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c64/keybuf.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/charset.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/main.h"
#include "core/misc.h"
#include "core/registry.h"
#include "core/snapshot.h"
#include "dos/msdos.h"
#include "dos/ui.h"
#include "drive/drive.h"
#include "peripherals/attach.h"
#include "peripherals/datasette.h"
#include "peripherals/fsdevice.h"
#include "peripherals/imagelisting.h"
#include "peripherals/p00.h"
#include "peripherals/serial.h"
#include "peripherals/tape.h"
#include "peripherals/vdrive/vdrive_bam.h"

namespace {

enum {
    STATE_IDLE = 0,
    STATE_ERROR = 1,
    STATE_TAPE_READY = 2,
    STATE_TAPE_PLAY = 3,
    STATE_TAPE_RUN = 4,
    STATE_DISK_READY = 5,
    STATE_DISK_LOADING = 6,
    STATE_SNAPSHOT_READY = 7,
    STATE_DONE = 8
};

enum { PROMPT_FOUND = 0, PROMPT_OTHER = 1, PROMPT_NOT_READY = 2 };

constexpr uint8_t NAME_PADDING = 0xa0;
constexpr uint8_t SCREEN_SPACE = 32;
/* Bytes under ATN. */
constexpr uint8_t BUS_UNLISTEN = 0x3f;
constexpr uint8_t BUS_CLOSE = 0xe0; /* with the secondary address in bits 0-3 */

log_channel autostart_log = LOG_NONE;

uint32_t start_delay;
int handle_true_drive;
int blink_address, line_length_address;
uint16_t line_pointer_address, column_address;
int enabled;

int state = STATE_IDLE;
std::string program_name;
bool has_program_name;
int load_only;
int saved_true_drive;
int own_reset;

/* The settings a program-file autostart changed, while they are not given
 * back. */
bool prg_settings_pending;
int saved_virtual_devices, saved_convert_p00;
/* After the last byte of the load: the Kernal's CLOSE has come. */
bool close_sent;

bool get_int_resource(const char *name, int *value)
{
    registry_value v;
    if (!registry_find(name) || registry_get(name, &v) < 0)
        return false;
    *value = registry_as_int(v);
    return true;
}

void set_int_resource(const char *name, int value)
{
    if (registry_find(name))
        registry_set(name, registry_int(value));
}

int true_drive_setting(void)
{
    int value = 0;
    get_int_resource("DriveTrueEmulation", &value);
    return value;
}

void set_true_drive(int value) { set_int_resource("DriveTrueEmulation", value); }

void drop_name(void)
{
    program_name.clear();
    has_program_name = false;
}

void set_name(const std::string &name)
{
    program_name = name;
    has_program_name = true;
}

const char *name_or_star(void) { return has_program_name ? program_name.c_str() : "*"; }

bool in_flight(void) { return state >= STATE_TAPE_READY && state <= STATE_SNAPSHOT_READY; }

/* A quote or a carriage return in the name would change the typed line. */
bool name_can_be_typed(const std::string &name)
{
    if (name.find('"') == std::string::npos && name.find('\r') == std::string::npos)
        return true;
    log_err(autostart_log, "Program name `%s' holds a double quote or a carriage return: it cannot be typed.",
            name.c_str());
    return false;
}

void cut_at_padding(std::string &name)
{
    size_t pad = name.find(static_cast<char>(NAME_PADDING));
    if (pad != std::string::npos)
        name.erase(pad);
}

void type_text(const std::string &text) { keybuf_feed(text.c_str()); }

void restore_prg_settings(void)
{
    if (!prg_settings_pending)
        return;
    prg_settings_pending = false;
    set_int_resource("VirtualDevices", saved_virtual_devices);
    set_int_resource("FSDevice8ConvertP00", saved_convert_p00);
    ui_refresh_menus();
}

/* A new autostart forgets the hooks of the one before and keeps the
 * settings as the user had them before the first of them began. */
void begin_session(void)
{
    serial_set_attention_hook(nullptr);
    serial_set_eof_hook(nullptr);
    restore_prg_settings();
    if (!in_flight())
        saved_true_drive = true_drive_setting();
}

void start(int new_state, int only_load)
{
    log_info(autostart_log, "Resetting the machine to autostart '%s'", name_or_star());
    mem_fill_powerup_pattern();
    own_reset = 1;
    interrupt_raise_reset(&maincpu_interrupt_state);
    state = new_state;
    load_only = only_load;
}

/* Ends an autostart that could not go on, giving back what it changed. */
void stop_with_error(void)
{
    bool was_running = in_flight();
    state = STATE_ERROR;
    drop_name();
    serial_set_attention_hook(nullptr);
    serial_set_eof_hook(nullptr);
    if (!was_running)
        return;
    if (handle_true_drive) {
        log_info(autostart_log, "Now turning true drive emulation %s.", saved_true_drive ? "on" : "off");
        set_true_drive(saved_true_drive);
        ui_refresh_menus();
    }
    restore_prg_settings();
}

void finish(void)
{
    if (handle_true_drive) {
        uint16_t id = 0;
        bool have_id = false;
        if (saved_true_drive == 1) {
            log_info(autostart_log, "Turning true drive emulation on.");
            have_id = vdrive_bam_copy_id(8, &id) == 0;
        }
        set_true_drive(saved_true_drive);
        ui_refresh_menus();
        if (saved_true_drive == 1 && have_id) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8)};
            drive_put_disk_id(8, bytes);
        }
    }
    restore_prg_settings();
    log_info(autostart_log, load_only ? "Program loaded." : "Starting program.");
    state = STATE_DONE;
    serial_set_eof_hook(nullptr);
    serial_set_attention_hook(nullptr);
}

/* After the last byte: the UNLISTEN that ends the Kernal's CLOSE of the
 * file ends the load. */
void close_hook(uint8_t byte)
{
    if ((byte & 0xf0) == BUS_CLOSE)
        close_sent = true;
    else if (byte == BUS_UNLISTEN && close_sent)
        finish();
}

void eof_hook(void)
{
    serial_set_eof_hook(nullptr);
    close_sent = false;
    serial_set_attention_hook(close_hook);
}

void attention_hook(uint8_t)
{
    if (!load_only)
        type_text("RUN\r");
    serial_set_attention_hook(nullptr);
    serial_set_eof_hook(eof_hook);
}

void snapshot_trap(uint16_t, void *)
{
    if (has_program_name && machine_snapshot_read(program_name.c_str()) < 0) {
        /* Without a user interface there is no box to show. */
        if (console_mode)
            log_err(autostart_log, "Cannot load snapshot file.");
        else
            ui_show_error("Cannot load snapshot file.");
    }
    ui_refresh_menus();
}

void disk_load(void)
{
    log_info(autostart_log, "Loading program '%s'", name_or_star());
    int virtual_devices = 0;
    get_int_resource("VirtualDevices", &virtual_devices);
    if (handle_true_drive) {
        int true_drive = true_drive_setting();
        if (virtual_devices) {
            if (true_drive)
                log_info(autostart_log, "Switching true drive emulation off.");
            set_true_drive(0);
        } else {
            if (!true_drive)
                log_info(autostart_log, "Switching true drive emulation on.");
            set_true_drive(1);
        }
        ui_refresh_menus();
    }
    type_text(std::string("LOAD\"") + name_or_star() + "\",8,1\r");
    if (virtual_devices || !handle_true_drive) {
        state = STATE_DISK_LOADING;
        serial_set_attention_hook(attention_hook);
    } else {
        if (!load_only)
            type_text("RUN\r");
        state = STATE_DONE;
    }
    drop_name();
}

/* The name of an image's program: the given one, or the default for number
 * 0, or the number's directory entry; false when there is none or it
 * cannot be typed. */
bool choose_name(const char *given, unsigned int number, const char *default_name,
                 char *(*lookup)(const char *, unsigned int), const char *file_name, std::string &out)
{
    if (given) {
        out = given;
    } else if (number == 0) {
        out = default_name;
    } else {
        char *found = lookup(file_name, number);
        if (!found)
            return false;
        out = found;
        free(found);
    }
    cut_at_padding(out);
    return name_can_be_typed(out);
}

} // namespace

int autostart_setup(uint32_t delay, int handle_drive, int blink, uint16_t line_pointer, uint16_t column,
                    int line_length)
{
    autostart_log = log_channel_open("AUTOSTART");
    if (autostart_log == LOG_NONE)
        return -1;
    start_delay = delay;
    handle_true_drive = handle_drive;
    blink_address = blink;
    line_pointer_address = line_pointer;
    column_address = column;
    line_length_address = line_length;
    enabled = delay != 0;
    return 0;
}

int autostart_check_prompt(const char *text, int current_line)
{
    uint16_t line = static_cast<uint16_t>(mem_read(line_pointer_address) |
                                          (mem_read(static_cast<uint16_t>(line_pointer_address + 1)) << 8));
    int column = mem_read(column_address);
    int line_length = line_length_address >= 0 ? mem_read(static_cast<uint16_t>(line_length_address)) + 1
                                               : -line_length_address;

    if (!keybuf_is_empty())
        return PROMPT_NOT_READY;
    if (!current_line) {
        if (column != 0)
            return PROMPT_NOT_READY;
        if (blink_address > 0 && mem_read(static_cast<uint16_t>(blink_address)) != 0)
            return PROMPT_NOT_READY;
        line = static_cast<uint16_t>(line - line_length);
    }
    for (int i = 0; text[i]; i++) {
        int c = mem_read(static_cast<uint16_t>(line + i));
        if (c != static_cast<unsigned char>(text[i]) % 64)
            return c == SCREEN_SPACE ? PROMPT_NOT_READY : PROMPT_OTHER;
    }
    return PROMPT_FOUND;
}

int autostart_disk(const char *file_name, const char *given_name, unsigned int number, int only_load)
{
    if (!file_name || !enabled)
        return -1;
    std::string name;
    if (!choose_name(given_name, number, "*", image_listing_disk_file_name, file_name, name)) {
        stop_with_error();
        return -1;
    }
    if (attach_disk(8, file_name) < 0) {
        stop_with_error();
        return -1;
    }
    log_info(autostart_log, "Attached file `%s' as a disk image.", file_name);
    begin_session();
    set_name(name);
    start(STATE_DISK_READY, only_load);
    return 0;
}

int autostart_tape(const char *file_name, const char *given_name, unsigned int number, int only_load)
{
    if (!file_name || !enabled)
        return -1;
    std::string name;
    if (!choose_name(given_name, number, "", image_listing_tape_file_name, file_name, name)) {
        stop_with_error();
        return -1;
    }
    if (tape_attach_image(file_name) < 0) {
        stop_with_error();
        return -1;
    }
    log_info(autostart_log, "Attached file `%s' as a tape image.", file_name);
    begin_session();
    set_name(name);
    start(STATE_TAPE_READY, only_load);
    return 0;
}

int autostart_snapshot(const char *file_name)
{
    if (!file_name || !enabled)
        return -1;
    uint8_t major, minor;
    snapshot *s = snapshot_file_open(file_name, &major, &minor, "C64");
    if (!s) {
        stop_with_error();
        return -1;
    }
    log_info(autostart_log, "Loading snapshot file `%s'.", file_name);
    snapshot_file_close(s);
    begin_session();
    set_name(file_name);
    start(STATE_SNAPSHOT_READY, 0);
    return 0;
}

int autostart_prg(const char *file_name, int only_load)
{
    if (!file_name || !enabled)
        return -1;
    FILE *f = fopen(file_name, "rb");
    if (!f) {
        log_err(autostart_log, "Cannot open `%s'.", file_name);
        return -1;
    }

    std::string name;
    bool from_header = false;
    int type = p00_type_from_name(file_name);
    if (type >= 0) {
        if (type != 2) {
            fclose(f);
            return -1;
        }
        char header_name[P00_NAME_LENGTH + 1];
        if (p00_load_header(f, header_name, nullptr) == 0) {
            name = header_name;
            from_header = true;
        }
    }

    char *directory = nullptr, *base = nullptr;
    misc_split_path(file_name, &directory, &base);
    if (directory && msdos_is_relative_path(directory)) {
        char *full = nullptr;
        msdos_full_path(&full, directory);
        free(directory);
        directory = full;
    }
    if (!from_header) {
        name = base;
        charset_convert_string(&name[0], CHARSET_TO_PETSCII);
    }
    free(base);
    if (!name_can_be_typed(name)) {
        free(directory);
        fclose(f);
        return -1;
    }

    begin_session();
    saved_virtual_devices = 1;
    saved_convert_p00 = 1;
    get_int_resource("VirtualDevices", &saved_virtual_devices);
    get_int_resource("FSDevice8ConvertP00", &saved_convert_p00);
    prg_settings_pending = true;
    fsdevice_set_host_dir(directory ? directory : ".", 8);
    free(directory);
    /* Autostart switches a true drive off itself when it types the LOAD:
     * until then the drive goes through the reset with the machine, so it
     * is ready again when the load gives it back. */
    if (!handle_true_drive) {
        set_true_drive(0);
        ui_refresh_menus();
    }
    set_int_resource("VirtualDevices", 1);
    set_int_resource("FSDevice8ConvertP00", 1);
    attach_eject_disk(8);
    ui_refresh_menus();

    set_name(name);
    start(STATE_DISK_READY, only_load);
    fclose(f);
    log_info(autostart_log, "Preparing to load PRG file `%s'.", file_name);
    return 0;
}

int autostart_recognize(const char *file_name, const char *given_name, unsigned int number, int only_load)
{
    if (!file_name)
        return -1;
    if (!enabled) {
        log_err(autostart_log, "Autostart is not available on this setup.");
        return -1;
    }
    if (given_name && !name_can_be_typed(given_name))
        return -1;
    log_info(autostart_log, "Autodetecting image type of `%s'.", file_name);
    if (autostart_disk(file_name, given_name, number, only_load) == 0) {
        log_info(autostart_log, "`%s' recognized as disk image.", file_name);
        return 0;
    }
    if (autostart_tape(file_name, given_name, number, only_load) == 0) {
        log_info(autostart_log, "`%s' recognized as tape image.", file_name);
        return 0;
    }
    if (autostart_snapshot(file_name) == 0) {
        log_info(autostart_log, "`%s' recognized as snapshot image.", file_name);
        return 0;
    }
    if (autostart_prg(file_name, only_load) == 0) {
        log_info(autostart_log, "`%s' recognized as program/p00 file.", file_name);
        return 0;
    }
    log_err(autostart_log, "`%s' is not a valid file.", file_name);
    return -1;
}

int autostart_device(int unit)
{
    if (!enabled || (unit != 1 && unit != 8))
        return -1;
    begin_session();
    drop_name();
    start(unit == 1 ? STATE_TAPE_READY : STATE_DISK_READY, 0);
    return 0;
}

void autostart_step(void)
{
    if (!enabled || maincpu_clock < start_delay)
        return;

    int result;
    switch (state) {
    case STATE_TAPE_READY:
        result = autostart_check_prompt("READY.", 0);
        if (result == PROMPT_FOUND) {
            log_info(autostart_log, "Loading file.");
            type_text(has_program_name ? "LOAD\"" + program_name + "\"\r" : std::string("LOAD\r"));
            state = tape_is_tap() ? STATE_TAPE_PLAY : STATE_TAPE_RUN;
            drop_name();
        }
        break;
    case STATE_TAPE_PLAY:
        result = autostart_check_prompt("PRESS PLAY ON TAPE", 1);
        if (result == PROMPT_FOUND) {
            state = STATE_TAPE_RUN;
            datasette_control(DATASETTE_CONTROL_PLAY);
        }
        break;
    case STATE_TAPE_RUN:
        result = autostart_check_prompt("READY.", 0);
        if (result == PROMPT_FOUND) {
            if (!load_only) {
                log_info(autostart_log, "Starting program.");
                type_text("RUN\r");
            }
            state = STATE_DONE;
        }
        break;
    case STATE_DISK_READY:
        result = autostart_check_prompt("READY.", 0);
        if (result == PROMPT_FOUND)
            disk_load();
        break;
    case STATE_SNAPSHOT_READY:
        result = autostart_check_prompt("READY.", 0);
        if (result == PROMPT_FOUND) {
            log_info(autostart_log, "Restoring snapshot.");
            interrupt_raise_trap(&maincpu_interrupt_state, snapshot_trap, nullptr);
            state = STATE_DONE;
        }
        break;
    default:
        return;
    }
    if (result == PROMPT_OTHER) {
        log_err(autostart_log, "Turned off.");
        stop_with_error();
    }
}

void autostart_reset(void)
{
    if (!enabled)
        return;
    if (!own_reset && state >= STATE_TAPE_READY && state <= STATE_DONE) {
        state = STATE_IDLE;
        finish();
        drop_name();
        log_info(autostart_log, "Turned off.");
    }
    own_reset = 0;
}
