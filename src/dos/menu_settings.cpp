/* The settings menus. */
#include "dos/menu_settings.h"

#include "core/misc.h"
#include "core/registry.h"
#include "core/romlist.h"
#include "dos/joystick.h"
#include "dos/kbd.h"
#include "dos/surface.h"
#include "dos/tui/tui.h"
#include "dos/tui/tuifile.h"
#include "dos/tui/tuimenu.h"
#include "dos/ui.h"
#include "peripherals/fsdevice.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* A name the menus keep for good (resource names of the items). */
const char *keep(const std::string &text) { return stralloc(text.c_str()); }

/* The text of the resource's value in the table, the fallback for any
 * other value or a resource that is not registered. */
struct value_name {
    int value;
    const char *name;
};

// The table comes in by reference, so N is deduced from it and the tables need neither a count nor
// an end marker. The first row that matches wins. The result points at a string literal of the
// table or at the fallback, so it stays valid and needs no copy.
template <size_t N>
const char *named_value(const char *resource, const value_name (&names)[N], const char *fallback)
{
    int value;
    // The value is uninitialised until menu_get_int succeeds, so the table must not be searched
    // before that test.
    if (menu_get_int(resource, &value))
        for (const value_name &n : names)
            if (n.value == value)
                return n.name;
    return fallback;
}

/* A resource's value through a format; nothing when it is not registered. */
const char *formatted_value(const char *resource, const char *text_format)
{
    int value;
    if (!menu_get_int(resource, &value))
        return nullptr;
    // The formatted string is a temporary that dies with this statement; menu_value_text copies it
    // into its static buffer, and that copy is what the caller gets.
    return menu_value_text(misc_format_string(text_format, value));
}

// What a radio item has to know, packed behind the one integer parameter a menu item can carry.
// The item holds its address, so it must stay allocated for as long as the item can be called.
struct radio_choice {
    const char *resource;
    int value;
};

// The callback shared by the radio items that menu_append_radio creates. It unpacks the choice and
// hands both the activation flag and is_current on, so it decides nothing itself.
const char *radio_item(int activated, intptr_t choice, int *is_current, int *)
{
    const auto *c = reinterpret_cast<const radio_choice *>(choice);
    return tui_menu_radio_value(activated, c->value, is_current, c->resource);
}

/* A submenu item whose value shows the resource named by the parameter,
 * through the given callback. */
void append_submenu(tui_menu *menu, const char *label, const char *help, tui_menu *submenu,
                    tui_menu_callback value, const char *resource, int width)
{
    // Only the pointer to the resource name travels in the parameter, not the text. The name has
    // to be a literal or come from keep().
    tui_menu_append_submenu(menu, label, help, submenu, value, reinterpret_cast<intptr_t>(resource), width);
}

// The resource name itself is the item's parameter and is read again whenever menu_toggle_item
// runs. A name built at run time must go through keep() first, or the pointer would dangle once
// the temporary string is gone.
void append_toggle(tui_menu *menu, const char *label, const char *help, const char *resource, int width)
{
    tui_menu_append_item(menu, label, help, menu_toggle_item, reinterpret_cast<intptr_t>(resource), width, 0);
}

// The reverse of the cast made when an item is appended; valid only for items whose parameter is a
// resource name, not for those that pack numbers into it.
const char *resource_of(intptr_t parameter) { return reinterpret_cast<const char *>(parameter); }

/* ---------------------------------------------------------------------- */
/* Video */

const char *vga_mode_value(int, intptr_t, int *, int *)
{
    int mode;
    // The range test guards the index into vga_modes below. A registered value outside the table
    // gives no text instead of a read past its end.
    if (!menu_get_int("VGAMode", &mode) || mode < 0 || mode >= SURFACE_VGA_MODES)
        return nullptr;
    return vga_modes[mode].name;
}

// The resource holds the divisor: 3 is shown as "1/3". Zero is the automatic setting and has to be
// caught first, as "1/0" would mean nothing to the user.
const char *refresh_value(int, intptr_t, int *, int *)
{
    int rate;
    if (!menu_get_int("RefreshRate", &rate))
        return nullptr;
    return rate == 0 ? "Auto" : menu_value_text(misc_format_string("1/%d", rate));
}

/* ---------------------------------------------------------------------- */
/* Drives */

const value_name drive_models[] = {
    {0, "None"},
    {1541, "1541, 5\"1/4 SS"},
    {1542, "1541-II, 5\"1/4 SS"},
    {1571, "1571, 5\"1/4 DS"},
    {1581, "1581, 3\"1/2 DS"},
    {2031, "2031, 5\"1/4 SS, IEEE488"},
    {3040, "3040, 5\"1/4 SD, IEEE488"},
    {4040, "4040, 5\"1/4 SD, IEEE488"},
    {1001, "1001, 5\"1/4 DS, IEEE488"},
    {8050, "8050, 5\"1/4 SD, IEEE488"},
    {8250, "8250, 5\"1/4 DD, IEEE488"},
};

// These values must agree with the ones append_drive_items stores. The menu there lists them in
// another order, with 2 before 1, so neither position can be derived from the other.
const value_name idle_methods[] = {{0, "None"}, {1, "Skip cycles"}, {2, "Trap idle"}};
const value_name extend_policies[] = {{0, "Never extend"}, {1, "Ask on extend"}, {2, "Extend on access"}};

// The parameter names the resource of one unit, such as "Drive8Type", so a single callback serves
// both drives.
const char *drive_model_value(int, intptr_t resource, int *, int *)
{
    return named_value(resource_of(resource), drive_models, "(Unknown)");
}

const char *idle_method_value(int, intptr_t resource, int *, int *)
{
    return named_value(resource_of(resource), idle_methods, "(Unknown)");
}

const char *extend_policy_value(int, intptr_t resource, int *, int *)
{
    return named_value(resource_of(resource), extend_policies, "Unknown");
}

// One row of the model menu. The type is what gets stored in the drive's type resource, and it
// needs a row in drive_models too, or the submenu line shows "(Unknown)" once it is chosen.
struct model_item {
    const char *label;
    int type;
    const char *help; /* a format with the unit */
};

// The rows appear in the menu in this order. Each help text must keep exactly one integer
// conversion, because append_drive_items formats it with the unit number.
const model_item model_items[] = {
    {"_None", 0, "Disable hardware-level emulation of drive #%d"},
    {"_1541, 5\"1/4 SS", 1541, "Emulate a 1541 5\"1/4 single-sided disk drive as unit #%d"},
    {"1541-_II, 5\"1/4 SS", 1542, "Emulate a 1541-II 5\"1/4 single-sided disk drive as unit #%d"},
    {"15_71, 5\"1/4 DS", 1571, "Emulate a 1571 5\"1/4 double-sided disk drive as unit #%d"},
    {"15_81, 3\"1/2 DS", 1581, "Emulate a 1581 3\"1/2 double-sided disk drive as unit #%d"},
    {"_2031, 5\"1/4 SS IEEE488", 2031, "Emulate a 2031 5\"1/4 single-sided IEEE disk drive as unit #%d"},
    {"_3040, 5\"1/4 SD IEEE488", 3040, "Emulate a 3040 5\"1/4 SD IEEE disk drive as unit #%d"},
    {"_4040, 5\"1/4 SD IEEE488", 4040, "Emulate a 4040 5\"1/4 SD IEEE disk drive as unit #%d"},
    {"1_001, 5\"1/4 DS IEEE488", 1001, "Emulate a 1001 5\"1/4 DS IEEE disk drive as unit #%d"},
    {"_8050, 5\"1/4 SD IEEE488", 8050, "Emulate a 8050 5\"1/4 SD IEEE disk drive as unit #%d"},
    {"8_520, 5\"1/4 DD IEEE488", 8250, "Emulate a 8250 5\"1/4 DD IEEE disk drive as unit #%d"},
};

// Adds the model, idle method, parallel cable and 40-track items of one unit. For unit 8 the
// resources are "Drive8Type", "Drive8IdleMethod", "Drive8ParallelCable" and
// "Drive8ExtendImagePolicy".
void append_drive_items(tui_menu *menu, int unit)
{
    // These four names are kept for good because the radio choices and the items store the bare
    // pointers, which are used long after this function has returned.
    const char *type = keep(misc_format_string("Drive%dType", unit));
    const char *idle = keep(misc_format_string("Drive%dIdleMethod", unit));
    const char *cable = keep(misc_format_string("Drive%dParallelCable", unit));
    const char *extend = keep(misc_format_string("Drive%dExtendImagePolicy", unit));

    tui_menu *models = tui_menu_create(misc_format_string("Drive %d model", unit).c_str(), 1);
    for (const model_item &m : model_items)
        menu_append_radio(models, m.label, misc_format_string(m.help, unit).c_str(), type, m.type, 0);
    // The label is written out for two units: 8 gets its own and any other unit gets the one for
    // 9. A third drive would need a label of its own here.
    append_submenu(menu, unit == 8 ? "Drive #_8 model:" : "Drive #_9 model:",
                   misc_format_string("Specify model for drive #%d", unit).c_str(), models, drive_model_value, type,
                   26);

    tui_menu *idles = tui_menu_create(misc_format_string("Drive %d idle method", unit).c_str(), 1);
    menu_append_radio(idles, "_None", "Always run the drive CPU as on the real thing", idle, 0, 0);
    menu_append_radio(idles, "_Trap Idle", "Stop running the drive CPU when entering the idle DOS loop", idle, 2, 0);
    menu_append_radio(idles, "_Skip Cycles", "Skip drive CPU cycles when the IEC bus is not used for a while", idle, 1,
                      0);
    append_submenu(menu, misc_format_string("Drive #%d idle method:", unit).c_str(),
                   misc_format_string("Specify idle method for drive #%d", unit).c_str(), idles, idle_method_value,
                   idle, 12);

    append_toggle(menu, misc_format_string("Drive #%d Parallel Cable:", unit).c_str(),
                  misc_format_string("Enable a SpeedDOS-compatible parallel cable for drive #%d", unit).c_str(), cable,
                  3);

    tui_menu *policies = tui_menu_create(nullptr, 1);
    menu_append_radio(policies, "_Never extend", "Never create more than 35 tracks", extend, 0, 0);
    menu_append_radio(policies, "_Ask on extend", "Ask the user before creating extra tracks", extend, 1, 0);
    menu_append_radio(policies, "_Extend on access",
                      "Automagically extend the disk image if extra (>35) tracks are accessed", extend, 2, 0);
    // The value callback and the radio items above share one resource, so the line shows whatever
    // was last picked in the submenu. The width of 16 is the length of "Extend on access".
    append_submenu(menu, misc_format_string("Drive #%d 40-Track Image Support:", unit).c_str(),
                   misc_format_string("Settings for dealing with 40-track disk images in drive #%d", unit).c_str(),
                   policies, extend_policy_value, extend, 16);
}

/* ---------------------------------------------------------------------- */
/* Datasette and sound */

const char *format_value_item(int, intptr_t parameter, int *, int *)
{
    /* The parameter is a pair: the resource and the format. */
    const auto *pair = reinterpret_cast<const char *const *>(parameter);
    // The format must take exactly one int, since formatted_value passes it the resource's value
    // and nothing else.
    return formatted_value(pair[0], pair[1]);
}

// Pairs for format_value_item, resource first and format second. The menus keep the address of the
// array, so they live at namespace scope and not inside the functions that build the menus.
const char *const speed_tuning_value[] = {"DatasetteSpeedTuning", "%d"};
// The format pads to eight places, the same as the width given for this submenu and its radio
// items, so 1000 and 100000 line up on the right.
const char *const zero_gap_value[] = {"DatasetteZeroGapDelay", "%8d"};
const char *const sample_rate_value[] = {"SoundSampleRate", "%d Hz"};
const char *const buffer_size_value[] = {"SoundBufferSize", "%d msec"};

// The resource holds a power of two and not the factor itself: 1 is shown as "2x", 2 as "4x" and 3
// as "8x". Zero is shown as "None" instead of "1x".
const char *oversample_value(int, intptr_t, int *, int *)
{
    int factor;
    if (!menu_get_int("SoundOversample", &factor))
        return nullptr;
    if (factor == 0)
        return "None";
    // The shift is made only for 1 to 30, where the result fits a 32-bit int and the shift is
    // defined. A negative or larger value is shown as "0x".
    return menu_value_text(misc_format_string("%dx", factor > 0 && factor < 31 ? 1 << factor : 0));
}

const value_name sync_methods[] = {{0, "Flexible"}, {1, "Adjusting"}, {2, "Exact"}};

// The resource is fixed here, so the item's parameter is ignored and menu_create_audio_settings
// passes 0.
const char *sync_value(int, intptr_t, int *, int *)
{
    return named_value("SoundSpeedAdjustment", sync_methods, "Unknown");
}

/* ---------------------------------------------------------------------- */
/* Joysticks */

const value_name joystick_devices[] = {{0, "None"},       {1, "Numpad + Right Ctrl"}, {2, "Keyset A"},
                                       {3, "Keyset B"},   {4, "Joystick #1"},         {5, "Joystick #2"}};

// The numbers in joystick_devices are the device numbers joystick_device_item takes from its low
// byte, so the port line and the choices below it have to change together.
const char *joystick_port_value(int, intptr_t resource, int *, int *)
{
    return named_value(resource_of(resource), joystick_devices, "Unknown");
}

// The parameter packs two numbers: the port from bit 8 up and the device in the low byte. 0x204
// means port 2 and device 4, so activating it sets JoyDevice2 to 4, shown as "Joystick #1".
const char *joystick_device_item(int activated, intptr_t parameter, int *is_current, int *)
{
    // Any port other than 2 falls back to JoyDevice1, which is also what the one-device menu uses.
    const char *resource = (parameter >> 8) == 2 ? "JoyDevice2" : "JoyDevice1";
    const int device = static_cast<int>(parameter & 0xff);
    if (activated) {
        registry_set(resource, registry_int(device));
        // The port line of the parent menu shows the same resource, so the menus are refreshed
        // after the change.
        ui_refresh_menus();
    } else {
        int value;
        // The mark is only set, not cleared, so the caller has to pass it in as 0. An unregistered
        // resource marks no device.
        if (menu_get_int(resource, &value) && value == device)
            *is_current = 1;
    }
    return nullptr;
}

const char *swap_joysticks_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        int one, two;
        // Both devices are read before either is written; otherwise the first write would destroy
        // the value the second one needs. With 4 and 2 the ports end up as 2 and 4. If either
        // resource is missing, neither is changed.
        if (menu_get_int("JoyDevice1", &one) && menu_get_int("JoyDevice2", &two)) {
            registry_set("JoyDevice1", registry_int(two));
            registry_set("JoyDevice2", registry_int(one));
        }
        ui_refresh_menus();
    }
    return nullptr;
}

// Builds the device choices of one port. The port is folded into each item's parameter, so
// joystick_device_item can serve both ports without a separate callback.
tui_menu *joystick_device_menu(const char *title, int port)
{
    tui_menu *menu = tui_menu_create(title, 1);
    // Port 2 gives 0x200, and the device number is then or-ed into the low byte, so device numbers
    // must stay below 256.
    const intptr_t p = static_cast<intptr_t>(port) << 8;
    tui_menu_append_item(menu, "N_one", "No joystick device attached", joystick_device_item, p | 0, 0, 1);
    tui_menu_append_separator(menu);
    tui_menu_append_item(menu, "_Numpad + Right Ctrl", "Use numeric keypad for movement and right Ctrl for fire",
                         joystick_device_item, p | 1, 0, 1);
    tui_menu_append_item(menu, "Keyset _A", "Use keyset A", joystick_device_item, p | 2, 0, 1);
    tui_menu_append_item(menu, "Keyset _B", "Use keyset B", joystick_device_item, p | 3, 0, 1);
    tui_menu_append_separator(menu);
    // The two branches differ in label and help text only; both store devices 4 and 5.
    if (port == 1) {
        tui_menu_append_item(menu, "PC Joystick #_1", "Use real PC joystick #1", joystick_device_item, p | 4, 0, 1);
        tui_menu_append_item(menu, "PC Joystick #_2", "Use real PC joystick #2", joystick_device_item, p | 5, 0, 1);
    } else {
        tui_menu_append_item(menu, "Joystick #_1", "Use real joystick #1", joystick_device_item, p | 4, 0, 1);
        tui_menu_append_item(menu, "Joystick #_2", "Use real joystick #2", joystick_device_item, p | 5, 0, 1);
    }
    return menu;
}

// Turns the packed parameter into a resource name: the set from bit 8 up, the direction in the low
// byte. Set 2 with a direction called "North" would give "KeySet2North".
std::string keyset_resource(intptr_t parameter)
{
    const char *direction = joystick_direction_name(static_cast<int>(parameter & 0xff));
    // A direction without a name adds nothing to the text. Passing the null pointer to %s would be
    // undefined.
    return misc_format_string("KeySet%d%s", static_cast<int>(parameter >> 8), direction != nullptr ? direction : "");
}

// Does two jobs: when activated it asks for a key and stores it, and in both cases it then returns
// the name of the stored key. The fall through is what makes the line show the new key straight
// after the choice.
const char *keyset_item(int activated, intptr_t parameter, int *, int *)
{
    const std::string resource = keyset_resource(parameter);
    if (activated) {
        const int width = 60, height = 5;
        // Centres the window: a screen of 80 by 25 puts the 60 by 5 box at column 10, row 10.
        const int column = (tui_screen_width() - width) / 2;
        const int row = (tui_screen_height() - height) / 2;
        // tui_open_window fills this in with the area the window covers. It is needed again to put
        // the screen back once a key has arrived.
        tui_area *area = nullptr;
        tui_open_window(column, row, width, height, 15, 7, nullptr, &area);
        const int direction = static_cast<int>(parameter & 0xff);
        const char *name = joystick_direction_name(direction);
        // Direction 8 is the fire button in keyset_rows, so the prompt leaves out the word
        // "direction " for it.
        const bool fire = direction == 8;
        const std::string text =
            misc_format_string("Press key for %s%s (Esc for none)...", fire ? "" : "direction ",
                               name != nullptr ? name : "");
        tui_set_colors(0, 7, 0);
        // The line is centred by its own length on the window's middle row. It is printed through
        // "%s" so that a percent sign in the text could not be taken for a conversion.
        tui_print_at((tui_screen_width() - static_cast<int>(text.size())) / 2, row + 2, 0, "%s", text.c_str());
        int key;
        // These two codes are not accepted as an answer; the loop goes on waiting until another
        // key comes.
        do
            key = tui_capture_key();
        while (key == 56 || key == 104);
        // The area must be restored before it is freed, and at the same column and row it was
        // opened at.
        tui_restore_area(area, column, row);
        tui_free_area(area);
        // Code 1 is the prompt's Esc and is stored as 0 for no key, so Esc itself cannot be
        // assigned to a direction.
        registry_set(resource.c_str(), registry_int(key == 1 ? 0 : key));
    }
    int code;
    if (!menu_get_int(resource.c_str(), &code))
        return nullptr;
    const char *key_name = kbd_key_name(code);
    // The name is copied into the shared value buffer. A code that has no name gives no text at
    // all.
    return key_name != nullptr ? menu_value_text(key_name) : nullptr;
}

struct keyset_row {
    const char *label;
    int direction;
    const char *help;
};

// The label digits follow the layout of a numeric keypad, with 1 at the lower left and 9 at the
// upper right. The direction numbers run clockwise instead, from 0 for north west to 7 for west,
// with 8 for fire, and are what joystick_direction_name is asked for.
const keyset_row keyset_rows[] = {
    {"_1: South West:", 6, "Specify key for diagonal down-left direction"},
    {"_2: South:", 5, "Specify key for the down direction"},
    {"_3: South East:", 4, "Specify key for the diagonal down-right direction"},
    {"_4: West:", 7, "Specify key for the left direction"},
    {"_6: East:", 3, "Specify key for the right direction"},
    {"_7: North West:", 0, "Specify key for the diagonal up-left direction"},
    {"_8: North:", 1, "Specify key for the up direction"},
    {"_9: North East:", 2, "Specify key for the diagonal up-right direction"},
    {"_0: Fire", 8, "Specify key for the fire button"},
};

// Each row's parameter holds the set above the low byte and the direction in it, the form
// keyset_resource takes apart. Set 2 and south (5) give 0x205.
tui_menu *keyset_menu(const char *title, int set)
{
    tui_menu *menu = tui_menu_create(title, 1);
    for (const keyset_row &r : keyset_rows)
        tui_menu_append_item(menu, r.label, r.help, keyset_item, (static_cast<intptr_t>(set) << 8) | r.direction, 12,
                             0);
    return menu;
}

/* ---------------------------------------------------------------------- */
/* ROM sets */

const char *default_romset_item(int activated, intptr_t, int *, int *)
{
    // Menu callbacks also run without activation, just to fetch a value or a mark, so the loading
    // has to stay behind this test.
    if (activated) {
        const char *name = "default.mrs";
        if (romlist_load(name) < 0)
            tui_error_box("Could not load ROM set '%s'", name);
        else
            tui_message_box("ROM set loaded successfully.");
    }
    return nullptr;
}

const char *custom_romset_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        // The file name is heap memory that belongs to this function. Null means that there is
        // nothing to load, and the item then ends without a message.
        char *name = tui_select_file("Load custom ROM set definition", nullptr, "*.mrs", nullptr, nullptr, nullptr,
                                     nullptr);
        if (name != nullptr) {
            if (romlist_load(name) < 0)
                tui_error_box("Could not load ROM set file '%s'", name);
            // Freed only after the error box, which still prints the name. A successful load is
            // silent here, unlike that of the default set.
            free(name);
        }
    }
    return nullptr;
}

// The list of resources that goes into a saved ROM set. It is passed on without a count, so the
// null pointer at the end must stay last.
const char *const romset_resources[] = {"KernalName",  "ChargenName", "BasicName",   "CartridgeType",
                                        "CartridgeFile", "DosName2031", "DosName1001", "DosName1541",
                                        "DosName1571", "DosName1581", "DosName1541ii", nullptr};

/* Saves only what the user confirmed with Enter and a name. */
const char *save_romset_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        enum { LENGTH = 1024 };
        // One byte more than the length given to the input box, for the terminating zero.
        char name[LENGTH + 1] = "";
        if (tui_input_box("Dump ROM set definition", "Enter file name:", name, LENGTH) == 0) {
            misc_trim(name);
            // The name is tested after trimming, so an entry of blanks alone counts as no name:
            // nothing is written and no error is shown.
            if (name[0] != '\0' && romlist_save(name, romset_resources) < 0)
                tui_error_box("Could not save ROM set file '%s'", name);
        }
    }
    return nullptr;
}

/* ---------------------------------------------------------------------- */
/* Other settings */

const char *speed_value(int, intptr_t, int *, int *)
{
    int speed;
    if (!menu_get_int("Speed", &speed))
        return nullptr;
    // Zero stands for no limit, the value the "_No Limit" item stores; 50 is shown as "50%".
    return speed == 0 ? "None" : menu_value_text(misc_format_string("%d%%", speed));
}

// The parameter is the speed in percent, 0 for no limit, or -1 to ask the user. These items do not
// use menu_append_radio because the custom one has no fixed value to store.
const char *speed_item(int activated, intptr_t parameter, int *is_current, int *)
{
    if (!activated) {
        int speed;
        // The custom item compares -1 with the stored speed. This menu stores nothing below 0, so
        // a speed typed in by hand marks one of the fixed items if it equals theirs and otherwise
        // none.
        if (menu_get_int("Speed", &speed) && speed == parameter)
            *is_current = 1;
        return nullptr;
    }
    int speed = static_cast<int>(parameter);
    if (parameter == -1) {
        enum { LENGTH = 25 };
        char text[LENGTH + 1] = "";
        // Leaving the box without confirming returns before the write, so the old speed stays.
        if (tui_input_box("Maximum Speed", "Enter maximum speed (%%):", text, LENGTH) < 0)
            return nullptr;
        /* The leading digits, 0 when there are none. */
        long value = std::strtol(text, nullptr, 10);
        // The limits are applied to the long before it is narrowed, so a huge number cannot wrap
        // round. "5000" becomes 1000 and "-5" becomes 0, which means no limit; an empty entry also
        // ends up as 0.
        speed = value > 1000 ? 1000 : value < 0 ? 0 : static_cast<int>(value);
    }
    registry_set("Speed", registry_int(speed));
    return nullptr;
}

const value_name statusbar_modes[] = {{0, "Off"}, {1, "On"}, {2, "Auto"}};

const char *statusbar_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        // Stays at -1 if the resource is not registered, because menu_get_int leaves the variable
        // alone on failure.
        int mode = -1;
        menu_get_int("ShowStatusbar", &mode);
        // Each activation moves one step round the cycle 0, 1, 2 and back to 0. Any value outside
        // it also goes to 0.
        registry_set("ShowStatusbar", registry_int(mode == 0 ? 1 : mode == 1 ? 2 : 0));
    }
    // Read after the change, so the text returned on activation is already that of the new mode.
    return named_value("ShowStatusbar", statusbar_modes, "(Custom)");
}

// The parameter is the unit number and not a resource name, so the name is built anew on each
// call. It shows the unit's host directory and, when activated, lets the user edit it first.
const char *host_dir_item(int activated, intptr_t unit, int *, int *)
{
    const std::string resource = misc_format_string("FSDevice%dDir", static_cast<int>(unit));
    registry_value value = 0;
    const bool known = registry_get(resource.c_str(), &value) == 0;
    // A missing resource and a null string both become an empty text, so the length and the copy
    // below have a valid string to work on.
    const char *present = known && registry_as_str(value) != nullptr ? registry_as_str(value) : "";
    if (activated) {
        const int length = static_cast<int>(std::strlen(present));
        // Leaves room to lengthen a long path: a present length of 200 allows 400 characters,
        // while 100 gives the minimum of 255.
        const int maximum = 2 * length > 255 ? 2 * length : 255;
        // The buffer is filled with zeros and has one byte beyond the maximum. The copy below
        // brings no terminator along and relies on these zeros for it.
        std::string buffer(static_cast<size_t>(maximum) + 1, '\0');
        std::memcpy(&buffer[0], present, static_cast<size_t>(length));
        if (tui_input_box("Insert path", "Path:", &buffer[0], maximum) == 0) {
            misc_trim(&buffer[0]);
            // The string object keeps its full size after the edit, so c_str() is passed and the
            // text ends at the first zero byte. An empty path is passed on too.
            fsdevice_set_host_dir(buffer.c_str(), static_cast<unsigned int>(unit));
        }
        // The resource is read again after the edit, so the text shown is what is stored now and
        // not what was typed. The earlier pointer is not used past this point.
        if (registry_get(resource.c_str(), &value) < 0)
            return nullptr;
        present = registry_as_str(value) != nullptr ? registry_as_str(value) : "";
    } else if (!known) {
        return nullptr;
    }
    return menu_value_text(present);
}

const char *working_dir_item(int activated, intptr_t, int *, int *)
{
    if (activated) {
        enum { LENGTH = 255 };
        char text[LENGTH + 1] = "";
        if (tui_input_box("Change working directory", "New directory:", text, LENGTH) == 0) {
            misc_trim(text);
            // An entry that is empty after trimming is ignored. The directory belongs to the whole
            // process, so relative file names used elsewhere are looked up from the new one
            // afterwards.
            if (text[0] != '\0' && chdir(text) < 0)
                tui_error_box("Invalid directory.");
        }
    }
    return nullptr;
}

// Builds the directory access menu for one unit. The directory item carries the unit number, while
// the toggles carry resource names, which must therefore be kept: unit 8 uses "FileSystemDevice8",
// "FSDevice8ConvertP00" and so on.
tui_menu *host_dir_menu(int unit)
{
    tui_menu *menu = tui_menu_create(misc_format_string("Drive %d directory access", unit).c_str(), 1);
    tui_menu_append_item(menu, "_Directory:", misc_format_string("Specify access directory for device%d", unit).c_str(),
                         host_dir_item, unit, 40, 0);
    tui_menu_append_separator(menu);
    append_toggle(menu, "_Allow access:",
                  misc_format_string("Allow device%d to access the MS-DOS file system", unit).c_str(),
                  keep(misc_format_string("FileSystemDevice%d", unit)), 3);
    append_toggle(menu, "_Convert P00 names:", misc_format_string("Handle P00 names on device %d", unit).c_str(),
                  keep(misc_format_string("FSDevice%dConvertP00", unit)), 3);
    append_toggle(menu, "_Save P00 files:", misc_format_string("Create P00 files on device %d", unit).c_str(),
                  keep(misc_format_string("FSDevice%dSaveP00", unit)), 3);
    append_toggle(menu, "_Hide non-P00 files: ",
                  misc_format_string("Display only P00 files on device %d", unit).c_str(),
                  keep(misc_format_string("FSDevice%dHideCBMFiles", unit)), 3);
    return menu;
}

} // namespace

// All callers share one buffer, so a result holds only until the next call. Two value texts cannot
// be held at once, and a callback should make this its last step before returning.
const char *menu_value_text(const std::string &text)
{
    /* The engine copies what a callback returns at once. */
    static std::string value_text;
    value_text = text;
    return value_text.c_str();
}

// On failure the variable is left untouched. Callers either test the result before using it or,
// like statusbar_item, set a default beforehand.
bool menu_get_int(const char *name, int *value)
{
    registry_value v;
    if (registry_get(name, &v) < 0)
        return false;
    *value = registry_as_int(v);
    return true;
}

// The parameter is the resource name, as append_toggle stores it. The activation flag goes
// straight through, so reading and flipping the value are both left to tui_menu_toggle_value.
const char *menu_toggle_item(int activated, intptr_t resource_name, int *, int *)
{
    return tui_menu_toggle_value(activated, resource_of(resource_name));
}

// Appends one choice of a group; items belong together by naming the same resource with different
// values. The name is stored as a pointer and must outlive the menu, and the help text may be
// null.
void menu_append_radio(tui_menu *menu, const char *label, const char *help, const char *resource, int value,
                       int value_width)
{
    // A block of its own for each item, because its address becomes the item's parameter and is
    // still read after this function has returned.
    auto *choice = static_cast<radio_choice *>(xmalloc(sizeof(radio_choice)));
    choice->resource = resource;
    choice->value = value;
    tui_menu_append_item(menu, label, help, radio_item, reinterpret_cast<intptr_t>(choice), value_width, 1);
}

tui_menu *menu_create_video_settings(void)
{
    tui_menu *menu = tui_menu_create("Video Settings", 1);

    tui_menu *modes = tui_menu_create("VGA Resolution", 1);
    // The index is both the mode number stored in VGAMode and the position in vga_modes, which
    // vga_mode_value relies on. The underscore goes in front of single-digit modes only.
    for (int i = 0; i < SURFACE_VGA_MODES; i++)
        menu_append_radio(modes, misc_format_string("Mode %s%d: %s", i <= 9 ? " _" : "", i, vga_modes[i].name).c_str(),
                          misc_format_string("Set VGA resolution to %s", vga_modes[i].name).c_str(), "VGAMode", i, 0);
    tui_menu_append_submenu(menu, "_VGA Resolution:", "Choose screen resolution for video emulation", modes,
                            vga_mode_value, 0, 15);

    tui_menu *rates = tui_menu_create("Refresh", 1);
    // The last entry has its underscore before the 0, since the digit 1 is already taken by
    // "1/_1". The formatted texts are temporaries that live until the call has returned.
    for (int n = 1; n <= 10; n++)
        menu_append_radio(rates, n == 10 ? "1/1_0" : misc_format_string("1/_%d", n).c_str(),
                          n == 1 ? "Set refresh rate to 1/1 (update every frame)"
                                 : misc_format_string("Set refresh rate to 1/%d (update once every %d frames)", n, n)
                                       .c_str(),
                          "RefreshRate", n, 0);
    tui_menu_append_separator(rates);
    // Stored as 0, the value refresh_value shows as "Auto".
    menu_append_radio(rates, "_Automatic", "Let the emulator select an appropriate refresh rate\nautomagically",
                      "RefreshRate", 0, 0);
    tui_menu_append_submenu(menu, "_Refresh Rate:", "Choose frequency of screen refresh", rates, refresh_value, 0, 4);

    append_toggle(menu, "_Triple Buffering:", "Enable triple buffering for smoother animations (when available)",
                  "TripleBuffering", 3);
    return menu;
}

// The drive emulation switch comes first, then the same group of items for units 8 and 9.
// append_drive_items gives each group its own resources, so the two drives are set independently.
tui_menu *menu_create_drive_settings(void)
{
    tui_menu *menu = tui_menu_create("Disk Drive Settings", 1);
    append_toggle(menu, "True Drive _Emulation:", "Enable hardware-level floppy drive emulation",
                  "DriveTrueEmulation", 3);
    tui_menu_append_separator(menu);
    append_drive_items(menu, 8);
    tui_menu_append_separator(menu);
    append_drive_items(menu, 9);
    return menu;
}

tui_menu *menu_create_datasette_settings(void)
{
    tui_menu *menu = tui_menu_create("Datasette Settings", 1);
    append_toggle(menu, "_Reset Datasette with CPU:", "Reset the datasette when main CPU resets",
                  "DatasetteResetWithCPU", 3);

    tui_menu *delays = tui_menu_create("Delay each trigger:", 1);
    // The number shown is the value stored. No help text is given for these items, and only 1 gets
    // the singular "cycle".
    for (int n = 0; n <= 7; n++)
        menu_append_radio(delays, misc_format_string("_%d cycle%s", n, n == 1 ? "" : "s").c_str(), nullptr,
                          "DatasetteSpeedTuning", n, 5);
    tui_menu_append_submenu(menu, "Cycles _delay each trigger:", "Finetuning for the speed of datasette", delays,
                            format_value_item, reinterpret_cast<intptr_t>(speed_tuning_value), 2);

    tui_menu *gaps = tui_menu_create("A zero in tap is...", 1);
    const int delays_in_cycles[] = {1000, 2000, 5000, 10000, 20000, 50000, 100000};
    // The bound must match the length of the array above. The label digit is the position from 1,
    // while the value stored is the delay itself: the third entry stores 5000.
    for (int i = 0; i < 7; i++)
        menu_append_radio(gaps, misc_format_string("_%d: %6d cycles", i + 1, delays_in_cycles[i]).c_str(), nullptr,
                          "DatasetteZeroGapDelay", delays_in_cycles[i], 8);
    tui_menu_append_submenu(menu, "A _zero in the tap is:",
                            "How many cyles delay are represented by a zero in the tap?", gaps, format_value_item,
                            reinterpret_cast<intptr_t>(zero_gap_value), 8);
    return menu;
}

tui_menu *menu_create_audio_settings(void)
{
    tui_menu *menu = tui_menu_create("Audio Settings", 1);
    append_toggle(menu, "Sound _Playback:", "Enable sound output", "Sound", 3);

    tui_menu *rates = tui_menu_create("Sample rate", 1);
    const int sample_rates[] = {8000, 11025, 22050, 44100};
    // Here the digits start at 0 and serve as labels only; the resource gets the rate in Hz. The
    // bound must match the length of the array.
    for (int i = 0; i < 4; i++)
        menu_append_radio(rates, misc_format_string("_%d: %d Hz", i, sample_rates[i]).c_str(),
                          misc_format_string("Set sampling rate to %d Hz", sample_rates[i]).c_str(), "SoundSampleRate",
                          sample_rates[i], 0);
    tui_menu_append_submenu(menu, "_Sample Frequency:", "Choose sound output sampling rate", rates, format_value_item,
                            reinterpret_cast<intptr_t>(sample_rate_value), 10);

    tui_menu *latencies = tui_menu_create("Latency", 1);
    // Seven steps of 50 msec, so the buffer sizes run from 50 to 350.
    for (int i = 1; i <= 7; i++)
        menu_append_radio(latencies, misc_format_string("_%d: %d msec", i, 50 * i).c_str(),
                          misc_format_string("Set sound buffer size to %d msec", 50 * i).c_str(), "SoundBufferSize",
                          50 * i, 0);
    tui_menu_append_submenu(menu, "Sound _Buffer Size:", "Specify playback latency", latencies, format_value_item,
                            reinterpret_cast<intptr_t>(buffer_size_value), 10);

    tui_menu *oversample = tui_menu_create("Oversample", 1);
    menu_append_radio(oversample, "_None", "Disable oversampling", "SoundOversample", 0, 0);
    // The value is the power of two and not the factor: 2x stores 1, 4x stores 2 and 8x stores 3,
    // as oversample_value expects.
    menu_append_radio(oversample, "_2x", "Enable 2x oversampling", "SoundOversample", 1, 0);
    menu_append_radio(oversample, "_4x", "Enable 4x oversampling", "SoundOversample", 2, 0);
    menu_append_radio(oversample, "_8x", "Enable 8x oversampling", "SoundOversample", 3, 0);
    tui_menu_append_submenu(menu, "_Oversampling Factor:", "Specify amount of oversampling on sound output",
                            oversample, oversample_value, 0, 4);

    tui_menu *sync = tui_menu_create("Synchronization", 1);
    menu_append_radio(sync, "_Flexible", "Slightly adapt sound playback speed to the speed of the emulator",
                      "SoundSpeedAdjustment", 0, 0);
    menu_append_radio(sync, "_Adjusting",
                      "Fully adapt the playback speed to the emulator, avoiding clicks when it's slower",
                      "SoundSpeedAdjustment", 1, 0);
    menu_append_radio(sync, "_Exact", "Don't adapt sound playback: make the emulator finetune its speed to the playback",
                      "SoundSpeedAdjustment", 2, 0);
    // The value texts come from sync_methods, whose numbers must match the three stored above. The
    // width of 9 is the length of "Adjusting".
    tui_menu_append_submenu(menu, "S_ynchronization Method:",
                            "Specify method used to synchronize the sound playback with the emulator", sync, sync_value,
                            0, 9);
    return menu;
}

tui_menu *menu_create_joystick_settings(int ports)
{
    tui_menu *menu = tui_menu_create("Joystick Settings", 1);
    // The count is compared with 2 only, so 1 and anything below it build the menu with one
    // device, which works on JoyDevice1. The swap item needs two ports and appears only here.
    if (ports >= 2) {
        tui_menu_append_item(menu, "_Swap", "Swap joystick ports", swap_joysticks_item, 0, 0, 0);
        tui_menu_append_separator(menu);
        append_submenu(menu, "Port #_1:", "Specify device for emulation of joystick in port #1",
                       joystick_device_menu("Joystick #1", 1), joystick_port_value, "JoyDevice1", 19);
        append_submenu(menu, "Port #_2:", "Specify device for emulation of joystick in port #2",
                       joystick_device_menu("Joystick #2", 2), joystick_port_value, "JoyDevice2", 19);
    } else {
        append_submenu(menu, "Joystick _Device:", "Specify device for joystick emulation",
                       joystick_device_menu("Joystick", 1), joystick_port_value, "JoyDevice1", 19);
    }
    tui_menu_append_separator(menu);
    // Without a value callback the line shows just its label; the keys appear inside the submenu.
    // The keysets are offered whatever the number of ports.
    tui_menu_append_submenu(menu, "Configure Keyset _A...", "Configure keyboard set A for joystick emulation",
                            keyset_menu("Keyset A", 1), nullptr, 0, 0);
    tui_menu_append_submenu(menu, "Configure Keyset _B...", "Configure keyboard set B for joystick emulation",
                            keyset_menu("Keyset B", 2), nullptr, 0, 0);
    return menu;
}

tui_menu *menu_create_rom_settings(void)
{
    tui_menu *menu = tui_menu_create("Firmware ROM Settings", 1);
    tui_menu_append_item(menu, "_Default ROM set", "Load default ROM set file", default_romset_item, 0, 0, 0);
    tui_menu_append_item(menu, "C_ustom ROM set", "Load custom ROM set from a *.mrs file", custom_romset_item, 0, 0,
                         0);
    tui_menu_append_item(menu, "_Save ROM set", "Save ROM set definition to a *.mrs file", save_romset_item, 0, 0, 0);
    return menu;
}

tui_menu *menu_create_other_settings(int traps_item)
{
    tui_menu *menu = tui_menu_create("Other Settings", 1);

    tui_menu *limits = tui_menu_create("Speed Limit", 1);
    const int percents[] = {100, 50, 20, 10};
    // The percentage is both the label and the parameter that speed_item stores. 100 gets a help
    // text of its own.
    for (int percent : percents)
        tui_menu_append_item(limits, misc_format_string("_%d%%", percent).c_str(),
                             percent == 100
                                 ? misc_format_string("Limit speed to the one of the real %s", "C64").c_str()
                                 : misc_format_string("Limit speed to %d%% of the real %s", percent, "C64").c_str(),
                             speed_item, percent, 5, 1);
    // Zero and -1 are the two special parameters of speed_item: the first is stored as it is, the
    // second opens the input box.
    tui_menu_append_item(limits, "_No Limit", "Run the emulator as fast as possible", speed_item, 0, 0, 1);
    tui_menu_append_separator(limits);
    tui_menu_append_item(limits, "_Custom...", "Specify a custom relative speed value", speed_item, -1, 0, 1);
    tui_menu_append_submenu(menu, "_Speed Limit:", "Specify a custom speed limit", limits, speed_value, 0, 5);

    append_toggle(menu, "Enable _Warp Mode:", "Make the emulator run as fast as possible skipping lots of frames",
                  "WarpMode", 3);
    tui_menu_append_separator(menu);

    tui_menu *hosts = tui_menu_create("MS-DOS Directory Access", 1);
    // Covers four units, although the drive settings deal with 8 and 9 only. The underscore sits
    // before the last digit so that 10 and 11 differ from each other and from the first two.
    for (int unit = 8; unit <= 11; unit++)
        tui_menu_append_submenu(hosts, unit == 8 ? "Drive _8..." : unit == 9 ? "Drive _9..."
                                       : unit == 10                ? "Drive 1_0..."
                                                                   : "Drive 1_1...",
                                misc_format_string("Settings for drive #%d", unit).c_str(), host_dir_menu(unit), nullptr,
                                0, 0);
    tui_menu_append_submenu(menu, "MS-DOS _Directory Access...",
                            "Options to access MS-DOS directories from within the emulator", hosts, nullptr, 0, 0);
    // The virtual device item is left out when the caller passes 0; the items after it are added
    // either way.
    if (traps_item)
        append_toggle(menu, "Enable virtual device _traps:",
                      "Enable virtual device traps for fast tape and drive emulation", "VirtualDevices", 4);
    tui_menu_append_item(menu, "_Change Working Directory...", "Change the current working directory",
                         working_dir_item, 0, 0, 0);
    tui_menu_append_separator(menu);
    append_toggle(menu, "Use _Keyboard LEDs:", "Use PC keyboard LEDs for the disk drive and Warp Mode", "UseLeds", 4);
    // Not a plain toggle, as the resource has three states; statusbar_item steps through them and
    // supplies the text.
    tui_menu_append_item(menu, "Show Status_bar:",
                         "Statusbar to display Speed, Tape and Drive properties; toggle with ALT-F5", statusbar_item,
                         0, 10, 0);
    tui_menu_append_separator(menu);
    append_toggle(menu, "_Printer Emulation (Device 4):", "Dumps Printer output to file", "Printer4", 4);
    return menu;
}
