/* The main menu and the media commands. */
#include "dos/menu_main.h"

#include "c64/cartridge/cartridge.h"
#include "c64/cpu6502.h"
#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/interrupt.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/menu_settings.h"
#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"
#include "dos/tui/tuifile.h"
#include "dos/tui/tuimenu.h"
#include "dos/ui.h"
#include "monitor/monitor.h"
#include "peripherals/attach.h"
#include "peripherals/autostart.h"
#include "peripherals/datasette.h"
#include "peripherals/diskimage.h"
#include "peripherals/fliplist.h"
#include "peripherals/imagelisting.h"
#include "peripherals/tape.h"
#include "peripherals/vdrive/vdrive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds the text-mode main menu once and supplies the callbacks behind its entries.
// menu_build_main creates the tree from fixed tables and single appended items, and files the
// menus other code may want in an array that menu_get reads. A callback does its work when its
// first argument is nonzero and returns the text shown beside the entry, or null. Media commands
// that can be substituted go through the current service table, which menu_set_services switches.
// Names, flags and the blank disk's type are kept in file-level variables, so one entry can set
// what another later uses.
const menu_services real_services = {
    autostart_device,
    autostart_disk,
    autostart_tape,
    image_listing_from_disk,
    image_listing_from_tape,
    tape_attach_image,
    tape_detach_image,
    tape_get_file_name,
    datasette_control,
    fliplist_add_current,
    fliplist_remove,
    fliplist_attach_next,
    mon_enter,
    cartridge_attach_image,
    cartridge_detach_image,
    cartridge_make_default,
    cartridge_get_file_name,
    cartridge_press_freeze,
};

// The table in use; it is never null, because menu_set_services falls back to real_services. The
// callbacks read it at the moment they run, so a replacement takes effect even after the menus are
// built.
const menu_services *services = &real_services;

// Indexed by menu id. A slot stays null until menu_build_main fills it, and the MENU_MAIN slot
// doubles as the mark that the tree exists.
tui_menu *menus[MENU_COUNT];

/* The commands' settings; they live until the program ends and are not
 * saved. */
char *snapshot_name;
// Both flags start at 0, shown as "Off". Their addresses are stored in snapshot_entries, so they
// must keep static storage and stay of type int.
int snapshot_save_roms;
int snapshot_save_disks;
// Null until a name is entered, as are snapshot_name and format_name; users of these strings have
// to test for null as well as for an empty string.
char *new_disk_name;
char *format_name;
// An index into disk_types, not an image type constant. It starts at 0, which selects the D64 row,
// and is used as a subscript without a range check.
int new_disk_type;

// Both lengths leave out the terminating zero, so a buffer needs one byte more: 1025 bytes for a
// file name and 20 for the format name.
enum { NAME_BUFFER_LENGTH = 1024, FORMAT_NAME_LENGTH = 19 };

// One row per image format that can be created: menu label and help, the short name shown once
// chosen, the extension given to bare file names, and the type passed on when the image is
// created.
struct disk_type {
    const char *label, *help, *name, *extension;
    int image_type;
};

// The row number is what build_blank_disk_menu hands to disk_type_item as its argument and what
// new_disk_type stores. Putting a new row first would therefore change the default type.
const disk_type disk_types[] = {
    {"D_64", "Create D64 disk image", "D64", ".d64", DISK_IMAGE_TYPE_D64},
    {"D_71", "Create D71 disk image", "D71", ".d71", DISK_IMAGE_TYPE_D71},
    {"D8_0", "Create D80 disk image", "D80", ".d80", DISK_IMAGE_TYPE_D80},
    {"D_81", "Create D81 disk image", "D81", ".d81", DISK_IMAGE_TYPE_D81},
    {"D8_2", "Create D82 disk image", "D82", ".d82", DISK_IMAGE_TYPE_D82},
    {"_G64", "Create GCR disk image", "G64", ".g64", DISK_IMAGE_TYPE_G64},
    {"_QDK", "Create QDK disk image", "QDK", ".qdk", DISK_IMAGE_TYPE_QDK},
};

const char *const disk_patterns =
    "*.d64;*.d71;*.d81;*.g64;*.g41;*.qdk;*.d80;*.d82;*.d6z;*.d7z;*.d8z;*.g6z;*.g4z;*.qdz;*.zip;*.gz;*.lzh";
const char *const tape_patterns = "*.t64;*.tap;*.t6z;*.taz;*.zip;*.gz;*.lzh";

const char *const homepage = "https://mero.invalid/";

/* The name with the extension added unless it has a '.' after its last
 * '/' or '\'. */
std::string with_extension(const std::string &name, const char *extension)
{
    // The position of the last separator matters because a dot in a directory name is no
    // extension. With ".d64", "my.disks/game" has its dot at 2 and its separator at 8, so it
    // becomes "my.disks/game.d64", while "my.disks/game.d71" stays as it is.
    size_t separator = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    // Without any separator a dot anywhere counts, even a leading or trailing one, so "game." is
    // returned unchanged.
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        return name;
    return name + extension;
}

// Copies at most size - 1 characters and cuts longer text silently. Null is taken as an empty
// string. The size is that of the whole buffer including the terminator and must be at least 1, or
// size - 1 wraps round.
void copy_bounded(char *buffer, size_t size, const char *text)
{
    std::strncpy(buffer, text != nullptr ? text : "", size - 1);
    // strncpy writes no terminator when the source fills the whole count, so the last byte is set
    // by hand.
    buffer[size - 1] = '\0';
}

/* Asks for a file name: Esc keeps the old one; an empty name opens the
 * file selector and asks again with what was chosen there. */
void ask_file_name(char **slot, const char *title, const char *selector_title, const char *pattern,
                   const char *extension)
{
    char buffer[NAME_BUFFER_LENGTH + 1];
    // The old name is edited in a copy. The slot itself is touched only after the loop, which is
    // why leaving with Esc loses nothing.
    copy_bounded(buffer, sizeof buffer, *slot);
    for (;;) {
        if (tui_input_box(title, "Enter file name:", buffer, NAME_BUFFER_LENGTH) < 0)
            return;
        // Trimming comes before the test for emptiness, so a name of nothing but blanks also leads
        // to the file selector.
        misc_trim(buffer);
        if (buffer[0] != '\0')
            break;
        // The selector returns memory this function has to free. If it is cancelled the buffer is
        // still empty, and the loop simply shows the input box again, so Esc in that box is the
        // way out.
        char *chosen = tui_select_file(selector_title, nullptr, pattern, nullptr, nullptr, nullptr, nullptr);
        if (chosen != nullptr) {
            copy_bounded(buffer, sizeof buffer, chosen);
            free(chosen);
        }
    }
    // The extension is added only here, to the accepted name; a name picked in the selector
    // normally has one already and passes through unchanged.
    misc_replace_string(slot, with_extension(buffer, extension).c_str());
}

/* ---------------------------------------------------------------------- */
/* Attach and detach */

const char *attach_disk_item(int activated, intptr_t unit, int *, int *behaviour)
{
    // Menu arguments travel as intptr_t; for this entry it is the drive number, 8 to 11, given by
    // menu_build_main.
    const int u = static_cast<int>(unit);
    if (activated) {
        const char *current = attach_disk_name(u);
        char *directory = nullptr, *file = nullptr;
        // The selector opens in the directory of the image now attached, with its file name as the
        // suggestion. Both parts start as null and are freed at the end whatever happens.
        misc_split_path(current, &directory, &file);
        char *program = nullptr;
        int number = 0;
        // One dialog serves two purposes. Choosing only the image leaves number at 0 and leads to
        // a plain attach; choosing a program in the listing sets number and leads to an autostart.
        // A null path means that nothing was chosen.
        char *path = tui_select_file("Attach a disk image", directory, disk_patterns, file,
                                     services->image_listing_from_disk, &program, &number);
        if (path != nullptr && number != 0) {
            // The program is identified by its number here, and the name argument is null.
            // *behaviour is changed only when the autostart succeeds, so after an error the menu
            // goes on with the value it had.
            if (services->autostart_disk(path, nullptr, static_cast<unsigned int>(number), 0) < 0)
                tui_error_box("Cannot autostart disk image.");
            else
                *behaviour = 2;
        } else if (path != nullptr && (current == nullptr || current[0] == '\0' || std::strcmp(path, current) != 0)) {
            // Reached only if the path differs from the attached image or the drive is empty.
            // Choosing the same image again without a program is not an error and does nothing.
            if (attach_disk(u, path) < 0)
                tui_error_box("Invalid disk image.");
        }
        free(program);
        // Refreshed after the attach attempt so that other entries showing the same drive, such as
        // the one in the detach menu, follow the change.
        ui_refresh_menus();
        free(path);
        free(directory);
        free(file);
    }
    // The name is asked for again instead of reusing current, since the code above may just have
    // changed it. This line also serves the plain display call with activated at 0.
    return menu_name_or_none(attach_disk_name(u));
}

// The tape counterpart of attach_disk_item, with the same cases for cancelling, choosing a program
// and choosing the image already attached. It ignores its argument, as there is a single tape
// slot.
const char *attach_tape_item(int activated, intptr_t, int *, int *behaviour)
{
    if (activated) {
        const char *current = services->tape_get_file_name();
        char *directory = nullptr, *file = nullptr;
        misc_split_path(current, &directory, &file);
        char *program = nullptr;
        // No pointer for a number is passed, so a chosen program is recognised by its name:
        // program stays null unless an entry of the listing was picked.
        char *path = tui_select_file("Attach a tape image", directory, tape_patterns, file,
                                     services->image_listing_from_tape, &program, nullptr);
        if (path != nullptr && program != nullptr) {
            // Unlike the disk case, the program name is handed on, so it must not be freed before
            // this call has returned.
            if (services->autostart_tape(path, program, 0, 0) < 0)
                tui_error_box("Cannot autostart tape image.");
            else
                *behaviour = 2;
        } else if (path != nullptr && (current == nullptr || current[0] == '\0' || std::strcmp(path, current) != 0)) {
            if (services->tape_attach_image(path) < 0)
                tui_error_box("Invalid tape image.");
        }
        free(program);
        ui_refresh_menus();
        free(path);
        free(directory);
        free(file);
    }
    return menu_name_or_none(services->tape_get_file_name());
}

// The argument is a device number: 8 for the drive entry and 1 for the tape entry. The service is
// called only on activation, because the && stops before it on a display call.
const char *autostart_item(int activated, intptr_t unit, int *, int *)
{
    if (activated && services->autostart_device(static_cast<int>(unit)) < 0)
        tui_error_box("Cannot autostart device #%d", static_cast<int>(unit));
    return nullptr;
}

// Returns the drive's name after any ejection, so the same call that empties the drive also yields
// the new text, normally "(none)".
const char *detach_disk_item(int activated, intptr_t unit, int *, int *)
{
    if (activated) {
        attach_eject_disk(static_cast<int>(unit));
        ui_refresh_menus();
    }
    return menu_name_or_none(attach_disk_name(static_cast<int>(unit)));
}

const char *detach_tape_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        services->tape_detach_image();
        ui_refresh_menus();
    }
    return menu_name_or_none(services->tape_get_file_name());
}

/* ---------------------------------------------------------------------- */
/* Blank disks */

const char *disk_type_item(int activated, intptr_t index, int *is_current, int *)
{
    // Activation stores the row, while a display call only marks the entry whose row equals the
    // stored one. That comparison is what moves the mark: after choosing D81, row 3, only the
    // entry with argument 3 sets *is_current.
    if (activated)
        new_disk_type = static_cast<int>(index);
    else if (new_disk_type == index)
        *is_current = 1;
    return nullptr;
}

// Value text for the submenu entry, shown beside "Disk Image Type" so the choice can be read
// without opening the list.
const char *disk_type_value(int, intptr_t, int *, int *) { return disk_types[new_disk_type].name; }

const char *new_disk_name_item(int activated, intptr_t, int *, int *)
{
    // The extension comes from the type selected when the name is entered: "games" becomes
    // "games.d71" if row 1 is chosen. A later change of type leaves the stored name alone.
    if (activated)
        ask_file_name(&new_disk_name, "Create disk image", "Create disk image", "*.d64",
                      disk_types[new_disk_type].extension);
    return new_disk_name;
}

const char *format_name_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        // The box starts empty rather than with the previous text, and what the buffer holds
        // afterwards replaces the old name.
        char buffer[FORMAT_NAME_LENGTH + 1] = "";
        tui_input_box("Format disk image", "Name and ID:", buffer, FORMAT_NAME_LENGTH);
        misc_replace_string(&format_name, buffer);
    }
    return format_name;
}

// Shared by the plain "Create disk!" entry, whose argument is 0, and the four drive entries with 8
// to 11. Name and type must have been set by the entries above them in the menu; a missing format
// name is passed as an empty string.
const char *create_disk_item(int activated, intptr_t unit, int *, int *)
{
    if (!activated)
        return nullptr;
    // The chain is ordered so that each step runs only if the one before it succeeded: name
    // present, image written, image attached. With unit 0 the && skips the attach. If attaching
    // fails, the new image file remains.
    if (new_disk_name == nullptr || new_disk_name[0] == '\0')
        tui_error_box("Specify a disk image name.");
    else if (vdrive_private_create_formatted(new_disk_name, format_name != nullptr ? format_name : "",
                                             disk_types[new_disk_type].image_type) < 0)
        tui_error_box("Could not create disk image!");
    else if (unit != 0 && attach_disk(static_cast<int>(unit), new_disk_name) < 0)
        tui_error_box("Could not attach disk image!");
    else
        ui_refresh_menus();
    return nullptr;
}

/* ---------------------------------------------------------------------- */
/* Fliplist and datasette */

const char *fliplist_add_item(int activated, intptr_t, int *, int *)
{
    // Display calls arrive whenever the menu is drawn, so the list may be changed only on
    // activation.
    if (activated)
        services->fliplist_add_current();
    return nullptr;
}

/* The current image of unit 8's list, as the hot key removes it. */
const char *fliplist_remove_item(int activated, intptr_t, int *, int *)
{
    if (activated)
        services->fliplist_remove(8, nullptr);
    return nullptr;
}

// The argument gives the direction: 1 attaches the next image of unit 8's list and 0 the previous
// one, as fliplist_entries sets it.
const char *fliplist_next_item(int activated, intptr_t forward, int *, int *)
{
    if (activated)
        services->fliplist_attach_next(8, static_cast<int>(forward));
    return nullptr;
}

// The argument is the command number handed straight to the datasette; the meaning of 0 to 6 is
// fixed by the labels in datasette_entries.
const char *datasette_item(int activated, intptr_t command, int *, int *)
{
    if (activated)
        services->datasette_control(static_cast<int>(command));
    return nullptr;
}

/* ---------------------------------------------------------------------- */
/* Snapshots */

const char *snapshot_name_item(int activated, intptr_t, int *, int *)
{
    if (activated)
        ask_file_name(&snapshot_name, "Save snapshot", "Save snapshot file", "*.msf", ".msf");
    return snapshot_name;
}

const char *snapshot_flag_item(int activated, intptr_t flag, int *, int *)
{
    // The argument is the address of an int disguised as an integer, so one callback can serve
    // both flags. Passing an ordinary number here would be used as a pointer.
    int *value = reinterpret_cast<int *>(flag);
    // The flag is flipped before the text is chosen, so the returned "On" or "Off" is already the
    // new state.
    if (activated)
        *value = !*value;
    return *value ? "On" : "Off";
}

const char *snapshot_write_item(int activated, intptr_t, int *, int *)
{
    if (!activated)
        return nullptr;
    if (snapshot_name == nullptr || snapshot_name[0] == '\0') {
        tui_error_box("Specify a file name first.");
        return nullptr;
    }
    // The question is asked only if the file exists. Answering no leaves before anything is
    // written and keeps the name for another try.
    if (misc_file_exists(snapshot_name) && !tui_yes_no_box("The specified file already exists.  Replace?  (Y/N)"))
        return nullptr;
    // The two flags are read at this moment, so toggling them after the name was entered still
    // counts.
    if (machine_snapshot_write(snapshot_name, snapshot_save_roms, snapshot_save_disks) < 0)
        tui_error_box("Cannot save snapshot.");
    else
        tui_message_box("Snapshot saved successfully.");
    return nullptr;
}

const char *snapshot_load_item(int activated, intptr_t, int *, int *behaviour)
{
    if (!activated)
        return nullptr;
    char *path = tui_select_file("Load snapshot file", nullptr, "*.msf", nullptr, nullptr, nullptr, nullptr);
    if (path != nullptr) {
        // Only a successful load changes *behaviour; after a failure or a cancelled selector the
        // menu carries on as before.
        if (machine_snapshot_read(path) < 0)
            tui_error_box("Cannot load snapshot.");
        else
            *behaviour = 2;
        free(path);
    }
    return nullptr;
}

/* ---------------------------------------------------------------------- */
/* Configuration, reset, monitor, quit */

const char *config_write_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        if (registry_save(nullptr) < 0)
            tui_error_box("Cannot save settings.");
        else
            tui_message_box("Settings saved successfully.");
    }
    return nullptr;
}

const char *config_load_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        // The menus are refreshed only after a successful load, since that is when the values they
        // display may have changed.
        if (registry_load(nullptr) < 0) {
            tui_error_box("Cannot load settings.");
        } else {
            tui_message_box("Settings loaded successfully.");
            ui_refresh_menus();
        }
    }
    return nullptr;
}

const char *config_defaults_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        // There is no confirmation and no failure case. Nothing is saved here either: the stored
        // configuration changes only through config_write_item.
        registry_apply_defaults();
        tui_message_box("Default settings restored.");
        ui_refresh_menus();
    }
    return nullptr;
}

const char *soft_reset_item(int activated, intptr_t, int *is_current, int *)
{
    if (activated) {
        // A soft reset is raised as a request on the main CPU's interrupt state, whereas
        // hard_reset_item calls the machine directly.
        interrupt_raise_reset(&maincpu_interrupt_state);
        *is_current = 0;
    }
    return nullptr;
}

const char *hard_reset_item(int activated, intptr_t, int *is_current, int *)
{
    if (activated) {
        machine_hard_reset();
        *is_current = 0;
    }
    return nullptr;
}

/* The menus run between two instructions of the main CPU: the monitor
 * opens on the computer, whichever CPU's checks ran last. */
const char *monitor_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        mon_caller_space = MON_SPACE_COMPUTER;
        // The program counter is masked to 16 bits, so a value of 0x10000 would reach the monitor
        // as address 0.
        services->mon_enter(static_cast<uint16_t>(maincpu_regs.pc & 0xffff));
    }
    return nullptr;
}

const char *quit_item(int activated, intptr_t, int *, int *)
{
    if (!activated)
        return nullptr;
    // The screen is tidied before the program ends: normal cursor, then every row overwritten with
    // blanks in the new colours, so no menu remains visible.
    textscreen_set_cursor(TEXTSCREEN_CURSOR_NORMAL);
    tui_set_colors(7, 0, 0);
    for (int y = 0; y < tui_screen_height(); y++)
        tui_fill_row(0, y, ' ', tui_screen_width());
    attach_eject_disk(-1);
    // No value is returned on this path, so the call must end the program and not come back.
    ui_exit_program();
}

/* ---------------------------------------------------------------------- */
/* Information */

const char *const about_lines[] = {
    "",
    "M E R O",
    "Version " MERO_VERSION,
    "",
    "Copyright (C) 2024-2025 The MERO developers",
    "Machine, memory map and CPU (C) 2024-2025 The MERO developers",
    "Video chip and raster (C) 2024-2025 The MERO developers",
    "Sound chip and sound output (C) 2024-2025 The MERO developers",
    "Disk and tape media (C) 2024-2025 The MERO developers",
    "True drive emulation (C) 2024-2025 The MERO developers",
    "Printers and cartridges (C) 2024-2025 The MERO developers",
    "Front end and menus (C) 2024-2025 The MERO developers",
    "Machine-language monitor (C) 2024-2025 The MERO developers",
    "",
    "reSID engine (C) 1999-2004 Dag Lem",
    "",
    "Official MERO homepage:",
    homepage,
    "",
};

const char *const contributors_text =
    "MERO was written by its developers, a small team sharing the work by\n"
    "subsystem:\n"
    "\n"
    "  - the core services: start-up, settings, options, log, alarms,\n"
    "    snapshots, system files and compressed files;\n"
    "  - the C64 machine: the 6510, the memory map, the CIAs, cartridges\n"
    "    and the RAM expansion unit;\n"
    "  - the VIC-II and the raster layer, palettes and screenshots;\n"
    "  - the SID with its two engines and the sound output devices;\n"
    "  - disk and tape media, the virtual drives, the datasette, autostart\n"
    "    and the printers;\n"
    "  - the true drive emulation of units 8 and 9;\n"
    "  - the front end: keyboard, joysticks, mouse, speed limiter, video,\n"
    "    status bar, sound card and the text-mode menus;\n"
    "  - the machine-language monitor.\n"
    "\n"
    "The reSID engine is the work of Dag Lem and is used through the\n"
    "libraries that Debian ships.\n";

const char *about_item(int activated, intptr_t, int *, int *)
{
    if (!activated)
        return nullptr;
    // The line count comes from the array, but the window height below is a fixed 21: the 19 lines
    // plus one border row above and below. Adding a line means raising the height too.
    const int count = static_cast<int>(sizeof about_lines / sizeof about_lines[0]);
    int longest = 0;
    for (const char *line : about_lines)
        longest = std::max(longest, static_cast<int>(std::strlen(line)));
    // The width follows the longest line plus four columns, so a long version string widens the
    // window by itself.
    const int width = longest + 4, height = 21;
    const int column = (tui_screen_width() - width) / 2;
    // On a 25-row screen this gives (25 - 21) / 2 = 2: the top border is on row 2, the text on
    // rows 3 to 21 and the bottom border on row 22.
    const int row = (tui_screen_height() - height) / 2;
    tui_area *area = nullptr;
    tui_open_window(column, row, width, height, 15, 7, "About MERO", &area);
    tui_set_colors(0, 7, 0);
    for (int i = 0; i < count; i++) {
        const int length = static_cast<int>(std::strlen(about_lines[i]));
        // Each line is centred on the screen rather than in the window, which comes to the same
        // because the window is centred as well. The "%s" keeps a percent sign in the text from
        // being read as a format.
        tui_print_at((tui_screen_width() - length) / 2, row + 1 + i, 0, "%s", about_lines[i]);
    }
    // Waits for a key and discards it. The covered screen area is then put back at the same
    // position it was taken from, and only afterwards freed.
    textscreen_getxkey();
    tui_restore_area(area, column, row);
    tui_free_area(area);
    return nullptr;
}

const char *contributors_item(int activated, intptr_t, int *, int *)
{
    if (activated)
        tui_text_viewer(70, 20, nullptr, contributors_text);
    return nullptr;
}

const char *license_item(int activated, intptr_t, int *, int *)
{
    if (activated)
        tui_text_viewer(80, 20, nullptr, menu_gpl_text);
    return nullptr;
}

/* Sections 11 and 12 of the licence under their heading. */
const std::string &no_warranty_text(void)
{
    // Built on the first use and kept. Both branches below store at least the heading, so the text
    // is never empty again and the search runs once; the reference returned stays valid until the
    // program ends.
    static std::string text;
    if (text.empty()) {
        const std::string gpl = menu_gpl_text;
        size_t start = gpl.find("  11.");
        size_t end = gpl.find("END OF TERMS AND CONDITIONS");
        // Both marks must be found, and in the right order, as the length end - start would
        // otherwise wrap round to a huge unsigned value. If the licence text lacks them, the
        // heading alone is shown.
        if (start != std::string::npos && end != std::string::npos && end > start) {
            std::string sections = gpl.substr(start, end - start);
            // Strips the blank lines before the end mark, so the text closes with exactly one
            // newline.
            while (!sections.empty() && (sections.back() == ' ' || sections.back() == '\n'))
                sections.pop_back();
            text = "NO WARRANTY\n~~~~~~~~~~~\n\n" + sections + "\n";
        } else {
            text = "NO WARRANTY\n~~~~~~~~~~~\n";
        }
    }
    return text;
}

const char *no_warranty_item(int activated, intptr_t, int *, int *)
{
    if (activated)
        tui_text_viewer(80, 20, nullptr, no_warranty_text().c_str());
    return nullptr;
}

/* ---------------------------------------------------------------------- */
/* The tree */

tui_menu *new_menu(int id, const char *title)
{
    // An id of 0 or more files the menu for menu_get. With -1 it is reachable only through the
    // parent it gets appended to. Ids are not checked against MENU_COUNT, so they must come from
    // the menu constants.
    tui_menu *menu = tui_menu_create(title, 1);
    if (id >= 0)
        menus[id] = menu;
    return menu;
}

// The row is the drive number minus 8. The first column serves the attach and detach menus, the
// second the blank disk menu.
const char *const unit_labels[4][2] = {
    {"Drive #_8:", "Create disk and attach to drive #_8"},
    {"Drive #_9:", "Create disk and attach to drive #_9"},
    {"Drive #1_0:", "Create disk and attach to drive #1_0"},
    {"Drive #1_1:", "Create disk and attach to drive #1_1"},
};

tui_menu *build_blank_disk_menu(void)
{
    // The type list is made first and hung in as a submenu. The entries then follow the order of
    // use: type, name and format name before the commands that need them.
    tui_menu *menu = new_menu(-1, nullptr);
    tui_menu *types = new_menu(-1, "Disk image type");
    for (int i = 0; i < static_cast<int>(sizeof disk_types / sizeof disk_types[0]); i++)
        tui_menu_append_item(types, disk_types[i].label, disk_types[i].help, disk_type_item, i, 0, 1);
    tui_menu_append_submenu(menu, "Disk Image _Type", "Specify the type of the disk image", types, disk_type_value,
                            0, 26);
    tui_menu_append_item(menu, "Disk Image _Name:", "Specify the name of the disk image", new_disk_name_item, 0, 30,
                         0);
    tui_menu_append_item(menu, "_Format name", "Specify name and ID used to format the disk", format_name_item, 0,
                         30, 0);
    tui_menu_append_separator(menu);
    tui_menu_append_item(menu, "_Create disk!", "Create a blank disk and format it with the specified parameters",
                         create_disk_item, 0, 0, 1);
    tui_menu_append_separator(menu);
    for (int u = 8; u <= 11; u++)
        tui_menu_append_item(menu, unit_labels[u - 8][1],
                             misc_format_string("Create a blank disk, format and attach it to drive #%d", u).c_str(),
                             create_disk_item, u, 0, 1);
    return menu;
}

// The tables end with an entry whose label is null. The append call gets no length, so that last
// row must stay when entries are added.
const tui_menu_entry fliplist_entries[] = {
    {"_Add current image", "Add current disk image to flip list (ALT-F3)", fliplist_add_item, 0, 0, 1, nullptr,
     nullptr},
    {"_Remove current image", "Remove current disk image from flip list (ALT-F4)", fliplist_remove_item, 0, 0, 1,
     nullptr, nullptr},
    {"Attach _next image", "Attach next disk image from flip list (ALT-F1)", fliplist_next_item, 1, 0, 2, nullptr,
     nullptr},
    {"Attach _previous image", "Attach previous disk image from flip list (ALT-F2)", fliplist_next_item, 0, 0, 2,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

const tui_menu_entry datasette_entries[] = {
    {"S_top", "Press the STOP key of the datassette (CTRL-ALT-SHIFT-F8)", datasette_item, 0, 0, 2, nullptr, nullptr},
    {"_Start", "Press the START key of the datassette (CTRL-ALT-SHIFT-F5)", datasette_item, 1, 0, 2, nullptr, nullptr},
    {"_Forward", "Press the FORWARD key of the datassette (CTRL-ALT-SHIFT-F7)", datasette_item, 2, 0, 2, nullptr,
     nullptr},
    {"_Rewind", "Press the REWIND key of the datassette (CTRL-ALT-SHIFT-F6)", datasette_item, 3, 0, 2, nullptr,
     nullptr},
    {"Re_cord", "Press the RECORD key of the datassette (CTRL-ALT-SHIFT-F4)", datasette_item, 4, 0, 2, nullptr,
     nullptr},
    {"R_eset", "Rewind the tape and stop the datasette", datasette_item, 5, 0, 2, nullptr, nullptr},
    {"Reset C_ounter", "Set the datasette counter to '000'", datasette_item, 6, 0, 2, nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

// A label of "--" with no callback makes a separator. The two flag entries carry the addresses of
// their variables as arguments, which snapshot_flag_item turns back into pointers.
const tui_menu_entry snapshot_entries[] = {
    {"_File name:", "Specify snapshot file name", snapshot_name_item, 0, 30, 0, nullptr, nullptr},
    {"--", nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {"Save _Disks:", "Save current disk images in the snapshot file", snapshot_flag_item,
     reinterpret_cast<intptr_t>(&snapshot_save_disks), 3, 0, nullptr, nullptr},
    {"Save _ROMs:", "Save current ROMs in the snapshot file", snapshot_flag_item,
     reinterpret_cast<intptr_t>(&snapshot_save_roms), 3, 0, nullptr, nullptr},
    {"--", nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {"_Do it!", "Save snapshot with the specified parameters", snapshot_write_item, 0, 0, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

const tui_menu_entry configuration_entries[] = {
    {"_Write Configuration", "Save current settings as default for next session", config_write_item, 0, 0, 1,
     nullptr, nullptr},
    {"_Load Configuration", "Load saved settings from previous session", config_load_item, 0, 0, 1, nullptr,
     nullptr},
    {"Restore _Factory Defaults", "Set default settings", config_defaults_item, 0, 0, 1, nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

// The first entry has no callback: choosing it resets nothing and just goes back. quit_entries is
// laid out in the same way.
const tui_menu_entry reset_entries[] = {
    {"_Not Really!", "Go back to the menu", nullptr, 0, 0, 1, nullptr, nullptr},
    {"Do a _Soft Reset", "Do a soft reset without resetting the memory", soft_reset_item, 0, 0, 2, nullptr, nullptr},
    {"Do a _Hard Reset", "Clear memory and reset as after a power-up (CTRL-ALT-SHIFT-F12)", hard_reset_item, 0, 0, 2,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

const tui_menu_entry quit_entries[] = {
    {"_Not really!", "Go back to the menu", nullptr, 0, 0, 1, nullptr, nullptr},
    {"_Yes, exit emulator", "Leave the emulator completely", quit_item, 0, 0, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

const tui_menu_entry info_entries[] = {
    {"_Copyright", "MERO copyright information", about_item, 0, 0, 0, nullptr, nullptr},
    {"_Who made what?", "MERO contributors", contributors_item, 0, 0, 0, nullptr, nullptr},
    {"_License", "MERO license (GNU General Public License)", license_item, 0, 0, 0, nullptr, nullptr},
    {"_No warranty!", "MERO is distributed WITHOUT ANY WARRANTY!", no_warranty_item, 0, 0, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

tui_menu *menu_from_table(int id, const char *title, const tui_menu_entry *table)
{
    tui_menu *menu = new_menu(id, title);
    tui_menu_append_table(menu, table);
    return menu;
}

} // namespace

// Null and an empty string both count as no name and yield "(none)", so callers can pass on the
// result of a name query unchecked.
const char *menu_name_or_none(const char *name)
{
    return menu_value_text(name != nullptr && name[0] != '\0' ? name : "(none)");
}

// Keeps the pointer, not a copy, so the replacement must stay alive as long as it is in use, and
// each member the menus call has to be set. Null brings back the real functions.
void menu_set_services(const menu_services *replacement)
{
    services = replacement != nullptr ? replacement : &real_services;
}

const menu_services *menu_calls(void) { return services; }

// Also gives null for a valid id whose menu was not built, for instance MENU_DRIVE when
// menu_build_main was called without drive settings, so callers need to test the result.
tui_menu *menu_get(int id) { return id >= 0 && id < MENU_COUNT ? menus[id] : nullptr; }

// The flags decide which parts exist: tape adds the tape entries to both image menus, datasette
// adds its control and settings menus, and joystick_ports must be above 0 for a joystick menu.
// Entries appear in the order they are appended, so moving a block moves it on screen.
void menu_build_main(int tape, int drive_settings, int traps_item, int joystick_ports, int datasette)
{
    // A second call does nothing, even with other arguments; the first call fixes the shape of the
    // tree.
    if (menus[MENU_MAIN] != nullptr)
        return;
    tui_menu *main_menu = new_menu(MENU_MAIN, nullptr);

    tui_menu *attach = new_menu(MENU_ATTACH, "Attach Images");
    for (int u = 8; u <= 11; u++)
        tui_menu_append_item(attach, unit_labels[u - 8][0],
                             misc_format_string("Attach disk image for disk drive #%d", u).c_str(), attach_disk_item, u,
                             30, 0);
    tui_menu_append_item(attach, "Autostart _Drive #8",
                         "Reset the emulator and run the first program in the disk in drive 8", autostart_item, 8, 0,
                         2);
    tui_menu_append_submenu(attach, "Create _blank disk & attach",
                            "Create a blank disk image and attach it to drive #8", build_blank_disk_menu(), nullptr,
                            0, 0);
    tui_menu_append_submenu(attach, "_Fliplist for Drive #8...",
                            "Select, add or remove disk images from the flip list",
                            menu_from_table(-1, nullptr, fliplist_entries), nullptr, 0, 0);
    if (tape) {
        tui_menu_append_separator(attach);
        tui_menu_append_item(attach, "_Tape:", "Attach tape image for cassette player (device #1)",
                             attach_tape_item, 0, 30, 0);
        tui_menu_append_item(attach, "Autostart Ta_pe",
                             "Reset the emulator and run the first program on the tape image", autostart_item, 1, 0,
                             2);
    }

    tui_menu *detach = new_menu(MENU_DETACH, "Detach Images");
    for (int u = 8; u <= 11; u++)
        tui_menu_append_item(detach, unit_labels[u - 8][0],
                             misc_format_string("Remove disk from disk drive #%d", u).c_str(), detach_disk_item, u,
                             30, 0);
    if (tape) {
        tui_menu_append_separator(detach);
        tui_menu_append_item(detach, "_Tape:", "Remove tape from cassette player (device #1)", detach_tape_item, 0,
                             30, 0);
    }

    tui_menu_append_submenu(main_menu, "_Attach Image...",
                            "Insert virtual disks, tapes or cartridges in the emulated machine", attach, nullptr, 0, 0);
    tui_menu_append_submenu(main_menu, "_Detach Image...",
                            "Remove virtual disks, tapes or cartridges from the emulated machine", detach, nullptr, 0,
                            0);
    if (datasette)
        tui_menu_append_submenu(main_menu, "Datassett_e Control...", "Press some buttons on the emulated datassette",
                                menu_from_table(MENU_DATASETTE_CONTROL, "Datassette control", datasette_entries),
                                nullptr, 0, 0);
    tui_menu_append_separator(main_menu);

    // The settings menus come ready-made from their own builders, so they are filed in the array
    // here by hand instead of through new_menu.
    menus[MENU_VIDEO] = menu_create_video_settings();
    tui_menu_append_submenu(main_menu, "_Video Settings...", "Screen parameters", menus[MENU_VIDEO], nullptr, 0, 0);
    if (drive_settings) {
        menus[MENU_DRIVE] = menu_create_drive_settings();
        tui_menu_append_submenu(main_menu, "Dis_k Drive Settings...", "Drive emulation settings", menus[MENU_DRIVE],
                                nullptr, 0, 0);
    }
    if (datasette) {
        menus[MENU_DATASETTE] = menu_create_datasette_settings();
        tui_menu_append_submenu(main_menu, "Da_tasette Settings...", "Datasette settings", menus[MENU_DATASETTE],
                                nullptr, 0, 0);
    }
    menus[MENU_AUDIO] = menu_create_audio_settings();
    tui_menu_append_submenu(main_menu, "_Sound Settings...", "Sampling rate, sound output, soundcard settings",
                            menus[MENU_AUDIO], nullptr, 0, 0);
    if (joystick_ports > 0) {
        menus[MENU_JOYSTICK] = menu_create_joystick_settings(joystick_ports);
        tui_menu_append_submenu(main_menu, "_Joystick Settings...", "Joystick settings", menus[MENU_JOYSTICK],
                                nullptr, 0, 0);
    }
    menus[MENU_ROM] = menu_create_rom_settings();
    tui_menu_append_submenu(main_menu, "Firm_ware ROM Settings...", "Firmware ROMs the emulator is using",
                            menus[MENU_ROM], nullptr, 0, 0);
    menus[MENU_OTHER] = menu_create_other_settings(traps_item);
    tui_menu_append_submenu(main_menu, "_Other Settings...", "Extra emulation features", menus[MENU_OTHER], nullptr,
                            0, 0);
    tui_menu_append_separator(main_menu);

    // The snapshot entries sit one level lower in an unregistered submenu because writing needs a
    // name and flags first, while loading is a single command.
    tui_menu *freeze = new_menu(MENU_FREEZE, "Freeze Commands");
    tui_menu_append_submenu(freeze, "_Write Snapshot", "Write a snapshot file",
                            menu_from_table(-1, nullptr, snapshot_entries), nullptr, 0, 0);
    tui_menu_append_item(freeze, "_Load Snapshot", "Load a snapshot file", snapshot_load_item, 0, 0, 0);
    tui_menu_append_submenu(main_menu, "_Freeze Commands...", "Commands for loading/saving the machine state", freeze,
                            nullptr, 0, 0);
    tui_menu_append_separator(main_menu);
    tui_menu_append_submenu(main_menu, "_Configuration Commands...", "Commands to save, retrieve and restore settings",
                            menu_from_table(MENU_CONFIGURATION, "Configuration Commands", configuration_entries),
                            nullptr, 0, 0);
    tui_menu_append_separator(main_menu);
    tui_menu_append_item(main_menu, "_Monitor", "Enter the built-in machine language monitor", monitor_item, 0, 0, 2);
    tui_menu_append_submenu(main_menu, "_Reset ", "Reset the machine", menu_from_table(MENU_RESET, "Reset?", reset_entries),
                            nullptr, 0, 0);
    tui_menu_append_submenu(main_menu, "_Quit", "Quit emulator", menu_from_table(MENU_QUIT, "Quit", quit_entries),
                            nullptr, 0, 0);
    tui_menu_append_separator(main_menu);
    tui_menu_append_submenu(main_menu, "MERO _Info...",
                            "MERO is Free Software distributed under the GNU General Public License!",
                            menu_from_table(MENU_INFO, "Info", info_entries), nullptr, 0, 0);
}
