/* The C64's menu tree: the machine-independent menus with the C64's own
 * items appended (cartridges and the freeze button, palettes and video chip
 * options, the SID, the 1351 mouse, the REU, the emulator identification and
 * the ROM images). */
#include "dos/menu_c64.h"

#include "c64/keyboard.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/menu_main.h"
#include "dos/menu_settings.h"
#include "dos/tui/tuifile.h"
#include "dos/tui/tuimenu.h"
#include "dos/ui.h"

#include <cstdlib>
#include <cstring>

namespace {

/* ---------------------------------------------------------------------- */
/* Cartridges */

const char *cartridge_value(int, intptr_t, int *, int *)
{
    // The shared value callback for the cartridge entries: it ignores its arguments and asks for
    // the name afresh at each call, so the text follows an attach or detach without any state kept
    // here.
    return menu_name_or_none(menu_calls()->cartridge_get_file_name());
}

// One callback serves all the attach entries; the parameter column of cartridge_entries arrives as
// kind and is handed on as the image type. It acts only when the entry is chosen, and returns no
// value text in either case.
const char *attach_cartridge_item(int activated, intptr_t kind, int *, int *)
{
    if (!activated)
        return nullptr;
    const menu_services *calls = menu_calls();
    const char *current = calls->cartridge_get_file_name();
    char *directory = nullptr, *file = nullptr;
    // The split gives the file dialog the directory and name of the current cartridge to start
    // from. Both parts are allocated for this function, which frees them at the end.
    misc_split_path(current, &directory, &file);
    // Kind 0 detects the type from the CRT image, so just *.crt files are offered. The other kinds
    // name the type themselves and accept a file of any name.
    char *path = tui_select_file("Attach cartridge image", directory, kind == 0 ? "*.crt" : "*", file, nullptr,
                                 nullptr, nullptr);
    /* Names that differ only in case are different files. */
    if (path != nullptr && (current == nullptr || current[0] == '\0' || std::strcmp(path, current) != 0) &&
        calls->cartridge_attach_image(static_cast<int>(kind), path) < 0)
        tui_error_box("Invalid cartridge image.");
    // Reached after a cancelled dialog, a failed attach and a success alike, as are the frees
    // below; free accepts the null path of a cancelled dialog.
    ui_refresh_menus();
    free(path);
    free(directory);
    free(file);
    return nullptr;
}

const char *default_cartridge_item(int activated, intptr_t, int *, int *)
{
    if (activated)
        menu_calls()->cartridge_make_default();
    return nullptr;
}

const char *detach_cartridge_item(int activated, intptr_t, int *is_current, int *behaviour)
{
    if (activated)
        menu_calls()->cartridge_detach_image();
    // Asked for after the detach, so an activated entry returns the name as it stands now and not
    // the cartridge just removed.
    return cartridge_value(activated, 0, is_current, behaviour);
}

const char *freeze_item(int activated, intptr_t, int *is_current, int *)
{
    if (activated) {
        // Keys still held in the C64 matrix are let go before the freeze button is pressed, so the
        // frozen machine does not start out with a key stuck down.
        keyboard_clear_keys();
        menu_calls()->cartridge_press_freeze();
        *is_current = 0;
    }
    return nullptr;
}

// The fourth column is the kind attach_cartridge_item receives, so it has to be a type number
// cartridge_attach_image takes. The row with null pointers ends the table and must stay last.
const tui_menu_entry cartridge_entries[] = {
    {"Attach _CRT Image...", "Attach a CRT image, autodetecting its type", attach_cartridge_item, 0, 0, 1, nullptr,
     nullptr},
    {"Attach Generic _8KB Image...", "Attach a generic 8KB cartridge dump", attach_cartridge_item, -3, 0, 1, nullptr,
     nullptr},
    {"Attach Generic _16KB Image...", "Attach a generic 16KB cartridge dump", attach_cartridge_item, -2, 0, 1,
     nullptr, nullptr},
    {"Attach _Action Replay Image...", "Attach an Action Replay cartridge image", attach_cartridge_item, 1, 0, 1,
     nullptr, nullptr},
    {"Attach Atomic _Power Image...", "Attach an Atomic Power cartridge image", attach_cartridge_item, 9, 0, 1,
     nullptr, nullptr},
    {"Attach _Epyx fastload Image...", "Attach an Epyx fastload cartridge image", attach_cartridge_item, 10, 0, 1,
     nullptr, nullptr},
    {"Attach _IEEE488 Interface Image...", "Attach an IEEE488 interface cartridge image", attach_cartridge_item, -11,
     0, 1, nullptr, nullptr},
    {"Attach _Retro Replay Image...", "Attach a Retro Replay cartridge image", attach_cartridge_item, -5, 0, 1,
     nullptr, nullptr},
    {"Attach Super Snapshot _4 Image...", "Attach an Super Snapshot 4 cartridge image", attach_cartridge_item, -4, 0,
     1, nullptr, nullptr},
    {"Attach Super Snapshot _5 Image...", "Attach an Super Snapshot 5 cartridge image", attach_cartridge_item, -12,
     0, 1, nullptr, nullptr},
    {"--", nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {"Set cartridge as _default", "Save the current cartridge to the settings", default_cartridge_item, 0, 0, 1,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

/* ---------------------------------------------------------------------- */
/* Palettes and the video chip */

struct palette_choice {
    // file_name does double duty: palette_item stores it in "PaletteFile", and palette_value
    // compares the resource with it to find shown_name. Label and help are used for the menu
    // entry.
    const char *file_name, *shown_name, *label, *help;
};

const palette_choice palettes[] = {
    {"default", "Default", "_Default", "Default MERO C64 palette"},
    {"godot", "GoDot", "_GoDot", "Palette as suggested by the authors of the GoDot C64 graphics package"},
};

void set_palette(const char *file_name)
{
    // Both the built-in palettes and a custom file come through here, so a refused name is
    // reported the same way. The menus are refreshed even then.
    if (registry_set("PaletteFile", registry_str(file_name)) < 0)
        tui_error_box("Invalid palette file");
    ui_refresh_menus();
}

const char *palette_item(int activated, intptr_t index, int *, int *)
{
    // The index is the loop counter menu_build_c64 passed when it added the entry, so it is within
    // palettes and needs no check here.
    if (activated)
        set_palette(palettes[index].file_name);
    return nullptr;
}

const char *custom_palette_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        char *path = tui_select_file("Load custom palette", nullptr, "*.mpf", nullptr, nullptr, nullptr, nullptr);
        // A null path means the dialog was cancelled, and the palette stays as it is. Otherwise
        // the string belongs to this function and is freed once set_palette has returned.
        if (path != nullptr) {
            set_palette(path);
            free(path);
        }
    }
    return nullptr;
}

const char *palette_value(int, intptr_t, int *, int *)
{
    registry_value value;
    // The comparison is exact: "godot" shows as GoDot, while a path that merely ends in that name
    // shows as Custom. A resource that cannot be read or holds no string ends up as Custom too.
    if (registry_get("PaletteFile", &value) == 0 && registry_as_str(value) != nullptr)
        for (const palette_choice &p : palettes)
            if (std::strcmp(p.file_name, registry_as_str(value)) == 0)
                return p.shown_name;
    return "Custom";
}

const char *pal_mode_item(int activated, intptr_t, int *, int *)
{
    int mode;
    // Read before the activation test because the next mode is worked out from the present one. If
    // the resource cannot be read, nothing is changed and no text is shown.
    if (!menu_get_int("PALMode", &mode))
        return nullptr;
    if (activated) {
        // Steps 0, 1, 2 and back to 0, since (2 + 1) % 3 is 0. The value is then read again, so
        // the text shows what the registry really holds even if it refused the change.
        registry_set("PALMode", registry_int((mode + 1) % 3));
        menu_get_int("PALMode", &mode);
    }
    switch (mode) {
    case 0:
        return "Fast PAL";
    case 1:
        return "Y/C cable (sharp)";
    case 2:
        return "Composite (blurry)";
    default:
        return "unknown";
    }
}

const char *video_standard_item(int activated, intptr_t, int *, int *)
{
    int standard;
    if (!menu_get_int("VideoStandard", &standard))
        return nullptr;
    if (activated) {
        // Cycles -1, -2, -3 and back to -1. A custom value matches neither test and so also goes
        // to -1, which means stepping through the entry does not bring a custom setting back.
        registry_set("VideoStandard", registry_int(standard == -1 ? -2 : standard == -2 ? -3 : -1));
        menu_get_int("VideoStandard", &standard);
    }
    switch (standard) {
    case -1:
        return "PAL-G";
    case -2:
        return "NTSC-M";
    case -3:
        return "old NTSC-M";
    default:
        return "(Custom)";
    }
}

/* ---------------------------------------------------------------------- */
/* SID */

const char *sid_model_item(int activated, intptr_t, int *, int *)
{
    int model;
    // Toggled before the read, so the text returned is that of the new model. No earlier value is
    // needed, unlike in the entries that step through three settings.
    if (activated)
        registry_toggle("SidModel", nullptr);
    if (!menu_get_int("SidModel", &model))
        return nullptr;
    return model == 0 ? "6581 (Old)" : "8580 (New)";
}

const char *resid_sampling_item(int activated, intptr_t, int *, int *)
{
    int method;
    if (!menu_get_int("SidResidSampling", &method))
        return nullptr;
    if (activated) {
        registry_set("SidResidSampling", registry_int((method + 1) % 3));
        menu_get_int("SidResidSampling", &method);
    }
    // Methods 0 and 1 are tested by value and anything else reads as "resample", which for the
    // values set here is 2.
    return method == 0 ? "fast" : method == 1 ? "interpolate" : "resample";
}

/* ---------------------------------------------------------------------- */
/* ROM images */

const char *rom_item(int activated, intptr_t resource, int *, int *)
{
    if (activated) {
        char *path = tui_select_file("Load ROM file", nullptr, "*", nullptr, nullptr, nullptr, nullptr);
        if (path != nullptr) {
            // The parameter is the address of a resource name turned into an integer by
            // name_parameter, and is turned back here. The path is freed only after the error box,
            // which prints it.
            if (registry_set(reinterpret_cast<const char *>(resource), registry_str(path)) < 0)
                tui_error_box("Could not load ROM file '%s'", path);
            free(path);
        }
    }
    return nullptr;
}

struct rom_row {
    const char *label, *help, *resource;
};

// Supporting another ROM takes one more row, as menu_build_c64 adds an entry for each. The
// resource names are string literals, so their addresses stay valid for as long as the menu holds
// them.
const rom_row rom_rows[] = {
    {"Load new _Kernal ROM...", "Load new Kernal ROM", "KernalName"},
    {"Load new _BASIC ROM...", "Load new BASIC ROM", "BasicName"},
    {"Load new _Character ROM...", "Load new Character ROM", "ChargenName"},
    {"Load new 15_41 ROM...", "Load new 1541 ROM", "DosName1541"},
    {"Load new 1541-_II ROM...", "Load new 1541-II ROM", "DosName1541ii"},
    {"Load new 15_71 ROM...", "Load new 1571 ROM", "DosName1571"},
    {"Load new 15_81 ROM...", "Load new 1581 ROM", "DosName1581"},
    {"Load new _2031 ROM...", "Load new 2031 ROM", "DosName2031"},
    {"Load new _1001 ROM...", "Load new 1001 ROM", "DosName1001"},
};

// Menu entries carry a single integer parameter, so a resource name is passed as its address. The
// text must live as long as the menu does: a literal will do, a local buffer will not.
intptr_t name_parameter(const char *name) { return reinterpret_cast<intptr_t>(name); }

} // namespace

void menu_build_c64(void)
{
    // An existing main menu means the tree has been built. Going on would append the C64 entries a
    // second time.
    if (menu_get(MENU_MAIN) != nullptr)
        return;
    // Has to come first: the menus fetched with menu_get below, such as MENU_ATTACH and
    // MENU_VIDEO, are the shared ones, and the C64 entries are appended to their ends.
    menu_build_main(1, 1, 1, 2, 1);

    tui_menu *attach = menu_get(MENU_ATTACH);
    tui_menu *cartridges = tui_menu_create("Attach cartridge", 1);
    tui_menu_append_table(cartridges, cartridge_entries);
    tui_menu_append_separator(attach);
    // cartridge_value supplies the text shown with the submenu's label, so the attached image can
    // be seen without opening it.
    tui_menu_append_submenu(attach, "_Cartridge:", "Attach a cartridge image", cartridges, cartridge_value, 0, 30);

    tui_menu *detach = menu_get(MENU_DETACH);
    tui_menu_append_separator(detach);
    tui_menu_append_item(detach, "_Cartridge:", "Detach attached cartridge image", detach_cartridge_item, 0, 30, 0);

    tui_menu_append_item(menu_get(MENU_RESET), "Cartridge _Freeze", "Activates the cartridge's freeze button",
                         freeze_item, 0, 0, 2);

    tui_menu *video = menu_get(MENU_VIDEO);
    tui_menu_append_separator(video);
    // menu_toggle_item is the shared callback for on/off resources; the resource it works on is
    // given by the parameter. An on/off setting therefore needs no function of its own, unlike the
    // entries with several values.
    tui_menu_append_item(video, "Use external Palette", "Use the palette file below", menu_toggle_item,
                         name_parameter("ExternalPalette"), 3, 2);
    tui_menu *colors = tui_menu_create("Color Set", 1);
    // The position in palettes becomes the parameter of palette_item, so entry 1 selects "godot".
    // The custom entry is added after the loop with a callback of its own, because it has no row
    // in the table.
    for (int i = 0; i < static_cast<int>(sizeof palettes / sizeof palettes[0]); i++)
        tui_menu_append_item(colors, palettes[i].label, palettes[i].help, palette_item, i, 0, 2);
    tui_menu_append_item(colors, "C_ustom", "Load a custom palette", custom_palette_item, 0, 0, 2);
    tui_menu_append_submenu(video, "Color _Palette:", "Choose color palette", colors, palette_value, 0, 10);
    tui_menu_append_item(video, "Video _Cache:", "Enable screen cache (disabled when using triple buffering)",
                         menu_toggle_item, name_parameter("VideoCache"), 3, 0);
    tui_menu_append_item(video, "_PAL Emulation:", "Enable PAL emulation", menu_toggle_item,
                         name_parameter("PALEmulation"), 3, 2);
    tui_menu_append_item(video, "PAL _Mode:", "Change PAL Mode", pal_mode_item, 0, 20, 0);
    tui_menu_append_separator(video);
    tui_menu_append_item(video, "Sprite-_Background Collisions:", "Emulate sprite-background collision register",
                         menu_toggle_item, name_parameter("CheckSbColl"), 3, 0);
    tui_menu_append_item(video, "Sprite-_Sprite Collisions:", "Emulate sprite-sprite collision register",
                         menu_toggle_item, name_parameter("CheckSsColl"), 3, 0);
    // This entry and PAL Mode have their own callbacks because they step through three values,
    // which a toggle cannot do. Their parameter is 0 and goes unused.
    tui_menu_append_item(video, "V_ideo Standard:", "Select machine clock ratio", video_standard_item, 0, 11, 0);

    tui_menu *audio = menu_get(MENU_AUDIO);
    tui_menu_append_separator(audio);
    tui_menu_append_item(audio, "SID _Model:", "Select the SID model to emulate", sid_model_item, 0, 10, 0);
    tui_menu_append_item(audio, "SID _Filters:", "Enable/disable emulation of the SID built-in programmable filters",
                         menu_toggle_item, name_parameter("SidFilters"), 4, 0);
    tui_menu_append_item(audio, "_Hi-Fi reSID engine:", "Enable/disable usage of the slower reSID engine",
                         menu_toggle_item, name_parameter("SidUseResid"), 4, 0);
    tui_menu_append_item(audio, "reSID s_ampling method:", "How the reSID engine generates the samples",
                         resid_sampling_item, 0, 12, 0);

    tui_menu *other = menu_get(MENU_OTHER);
    tui_menu_append_separator(other);
    tui_menu_append_item(other, "1351 _Mouse Emulation:",
                         "Emulate a Commodore 1351 proportional mouse connected to joystick port #1",
                         menu_toggle_item, name_parameter("Mouse"), 3, 0);
    tui_menu_append_item(other, "512K _RAM Expansion Unit (C1750):", "Emulate auxiliary 512K RAM Expansion Unit",
                         menu_toggle_item, name_parameter("REU"), 3, 0);
    tui_menu_append_item(other, "_Emulator Identification:",
                         "Allow programs to identify the emulator they are running on", menu_toggle_item,
                         name_parameter("EmuID"), 3, 0);

    tui_menu *roms = menu_get(MENU_ROM);
    tui_menu_append_separator(roms);
    // The one callback rom_item serves every ROM; what tells the entries apart is the resource
    // name sent as the parameter, for example "KernalName" for the first.
    for (const rom_row &r : rom_rows)
        tui_menu_append_item(roms, r.label, r.help, rom_item, name_parameter(r.resource), 0, 0);
}
