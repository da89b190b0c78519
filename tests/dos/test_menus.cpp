/* The menu tree of the C64 on a headless machine, driven by scripted keys
 * from the main menu: settings items reach their resources (and the
 * configuration file), the media, snapshot, reset and information commands
 * do what they say, the tape, datasette, fliplist, cartridge and REU items
 * work the real modules, and the calls into the media, cartridge and
 * monitor modules are watched through the menus' table of services. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/mem.h"
#include "c64/reu.h"
#include "core/registry.h"
#include "dos/menu_c64.h"
#include "dos/menu_main.h"
#include "dos/tui/tuimenu.h"
#include "dos/tui_script.h"
#include "monitor/monitor.h"
#include "peripherals/attach.h"
#include "peripherals/diskimage.h"
#include "peripherals/fliplist.h"
#include "peripherals/imagelisting.h"
#include "peripherals/tape.h"
#include "peripherals/tape_fixture.h"
#include "peripherals/vdrive/vdrive.h"
#include "support/testutil.h"

using namespace tui_script;
using testutil::TempDir;

namespace {

/* ---------------------------------------------------------------------- */
/* Recorded calls of the services */

std::vector<std::string> calls;
int service_answer; /* what the recorded calls answer */
// Borrowed pointer that the recorder hands to the menus as the attached file's name; null stands
// for no cartridge. A test that sets it must keep the string alive for as long as menus may read
// it, and SetUp puts it back to null.
const char *cartridge_name;

// Calls are kept as plain text in the order they happen, so a test compares the whole vector and
// catches an extra, missing or reordered call as well as a wrong argument.
void note(const std::string &call) { calls.push_back(call); }

// Stands in for both the disk and the tape directory reader. It records the name but does not open
// the file, so an empty file is enough for a preview. The listing is allocated afresh on each
// call, and the caller receives it.
image_listing *two_files(const char *file_name)
{
    note(std::string("listing ") + file_name);
    auto *listing = static_cast<image_listing *>(calloc(1, sizeof(image_listing)));
    std::snprintf(listing->name, sizeof listing->name, "DISK");
    listing->free_blocks = 600;
    // The entries form a doubly linked list in this order: the first hangs on the listing itself,
    // later ones on the entry before. calloc leaves the next pointer of the last entry null, which
    // ends the list.
    image_listing_entry *last = nullptr;
    for (const char *name : {"FIRST", "SECOND"}) {
        auto *e = static_cast<image_listing_entry *>(calloc(1, sizeof(image_listing_entry)));
        std::snprintf(e->name, sizeof e->name, "%s", name);
        std::snprintf(e->type, sizeof e->type, " PRG ");
        e->prev = last;
        (last != nullptr ? last->next : listing->files) = e;
        last = e;
    }
    return listing;
}

// The initializers are matched by position, so their order has to follow the members of
// menu_services. Entries that return service_answer can be made to fail by a test; those that
// return a fixed 0 succeed whatever service_answer holds.
const menu_services recorder = {
    [](int unit) { note(testutil::format("autostart_device %d", unit)); return service_answer; },
    [](const char *file, const char *name, unsigned int number, int load_only) {
        note(testutil::format("autostart_disk %s %s %u %d", file, name ? name : "-", number, load_only));
        return service_answer;
    },
    [](const char *file, const char *name, unsigned int number, int load_only) {
        note(testutil::format("autostart_tape %s %s %u %d", file, name ? name : "-", number, load_only));
        return service_answer;
    },
    two_files,
    two_files,
    [](const char *file) { note(std::string("tape_attach_image ") + file); return service_answer; },
    []() { note("tape_detach_image"); return 0; },
    []() -> const char * { return nullptr; },
    [](int command) { note(testutil::format("datasette_control %d", command)); },
    []() { note("fliplist_add_current"); return 0; },
    [](int unit, const char *name) { note(testutil::format("fliplist_remove %d %s", unit, name ? name : "-")); return 0; },
    [](int unit, int forward) { note(testutil::format("fliplist_attach_next %d %d", unit, forward)); return 0; },
    [](uint16_t address) { note(testutil::format("mon_enter %04x in space %d", address, mon_caller_space)); },
    [](int type, const char *file) {
        // The type is recorded as a signed number: 0 goes with the CRT item and negative numbers
        // such as -12 with a kind of raw image.
        note(testutil::format("cartridge_attach_image %d %s", type, file));
        return service_answer;
    },
    []() { note("cartridge_detach_image"); },
    []() { note("cartridge_make_default"); },
    []() { return cartridge_name; },
    []() { note("cartridge_press_freeze"); },
};

// Fixture that starts the headless machine in a directory of its own, builds the menus and puts
// the recorder behind them. A test then scripts keys through run() and looks at resources,
// recorded calls or captured screens. Tests of the real modules first call
// menu_set_services(nullptr).
class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ROM files have to be there before headless_init(), which is given this directory.
        testutil::write_blank_roms(dir.path());
        /* Drive types are taken only with their DOS ROM at hand. */
        testutil::write_bytes(dir.file("dos1541"), std::vector<unsigned char>(0x4000));
        testutil::write_bytes(dir.file("dos1571"), std::vector<unsigned char>(0x8000));
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs its keys
        // on a machine that did not start.
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        headless_run_cycles(1);
        menu_build_c64();
        menu_set_services(&recorder);
        // The recorder's state is global and outlives the fixture object, so what an earlier test
        // left has to be wiped here.
        calls.clear();
        service_answer = 0;
        cartridge_name = nullptr;
        // Relative names typed into the menus, such as "set.mrs", are then resolved inside the
        // temporary directory. It is done for each test because a test may itself change the
        // working directory.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { menu_set_services(nullptr); }

    /* Runs the main menu with the keys; 1 when every menu closed. */
    int run(const std::vector<int> &script)
    {
        feed(script);
        // Tests change resources directly, behind the menus' back, so the value texts are read
        // anew before the first screen is drawn.
        tui_menu_refresh_values(menu_get(MENU_MAIN));
        return tui_menu_run(menu_get(MENU_MAIN), 0);
    }

    /* The line of the resource in a configuration file saved now. */
    std::string saved_line(const char *resource)
    {
        const std::string file = dir.file("merorc");
        // The file is written anew on each call, so the line reflects the resources as they are
        // now and not as an earlier call saw them.
        EXPECT_EQ(registry_save(file.c_str()), 0);
        const std::string text = testutil::read_file(file);
        // The newline in front and the "=" behind make the match cover the whole name: "REU" finds
        // "\nREU=" and passes over "\nREUsize=512". Some line has to stand before the resource's
        // own for this to match.
        const std::string key = std::string("\n") + resource + "=";
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return "(missing)";
        // Skips the newline found and stops before the next one, so "\nSpeed=50\n" yields
        // "Speed=50". With no newline after it, substr() cuts the length at the end of the text.
        return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }

    // GoogleTest makes a new fixture object for each test, so files written by one test do not
    // turn up in the file selector of another.
    TempDir dir;
};

int int_resource(const char *name)
{
    // The start value keeps the variable defined even if the lookup fails, and -99 is a number no
    // test expects.
    registry_value value = -99;
    registry_get(name, &value);
    return registry_as_int(value);
}

/* The value text of the item with the label in the menu. */
std::string item_value(tui_menu *menu, const char *label)
{
    // The value texts are cached in the items, so they are refreshed before being compared;
    // otherwise a resource set just before would still show its old text.
    tui_menu_refresh_values(menu);
    for (tui_menu_item *item = menu->first_item; item != nullptr; item = item->next)
        if (std::strcmp(item->label, label) == 0)
            return item->value != nullptr ? item->value : "";
    // Kept apart from the empty string, which means that the item exists but has no value text. A
    // renamed label therefore fails with a telling message.
    return "(no item)";
}

/* Whether the label is shown on a highlighted (cyan) row. */
bool shown_highlighted(const screen &s, const std::string &label)
{
    for (int y = 0; y < 25; y++) {
        // Only the topmost row holding the text decides. Callers pass surrounding spaces, as in "
        // Automatic ", where the bare word could also match elsewhere on the screen.
        const size_t x = s.text(y).find(label);
        if (x != std::string::npos)
            return (s.attribute(static_cast<int>(x), y) >> 4) == 3;
    }
    return false;
}

// Each letter is the hotkey of an item in the menu open at that moment, so a string is a path down
// from the main menu: "vv3" opens the video menu, then its item v, then picks choice 3 there.
std::vector<int> k(const char *letters) { return typed(letters); }

/* Whether any screen of the last script showed the text. */
bool seen(const std::string &text)
{
    // The captures belong to the most recent script, so this has to be asked before the next
    // run(). A check that a message is absent likewise speaks only for that last script.
    for (const screen &s : screens)
        if (s.shows(text))
            return true;
    return false;
}

/* The label of the item the menu opens on. */
std::string current_label(const tui_menu *menu)
{
    const tui_menu_item *item = menu->first_item;
    // current_item counts from 0 along the linked list. An index past the end stops at the null
    // pointer and gives "(none)" instead of reading beyond the list.
    for (int i = 0; item != nullptr && i < menu->current_item; i++)
        item = item->next;
    return item != nullptr ? item->label : "(none)";
}

/* The submenu of the item with the label. */
tui_menu *submenu_of(tui_menu *menu, const char *label)
{
    for (tui_menu_item *item = menu->first_item; item != nullptr; item = item->next)
        if (std::strcmp(item->label, label) == 0)
            return item->submenu;
    // Null means that no item has the label; an item that opens no submenu may give null as well.
    // The labels have to match exactly, including a trailing colon as in "Speed Limit:".
    return nullptr;
}

} // namespace

/* Each settings item, reached with its keys from the main menu, changes
 * its resource from the value set before, and the configuration file holds
 * the new value. */
TEST_F(Menus, SettingsItemsReachTheirResourcesAndTheConfigurationFile)
{
    // The before value differs from the after value in every row, so a key that does nothing
    // fails. The after text is in the configuration file's form, with strings in quotes. Rows
    // using HOME, END and DOWN reach their item by position, so they depend on the order of the
    // drive menu's items.
    const struct {
        std::vector<int> keys;
        const char *resource, *before, *after;
    } rows[] = {
        {k("vv3"), "VGAMode", "0", "3"},
        {k("vr5"), "RefreshRate", "0", "5"},
        {k("vt"), "TripleBuffering", "1", "0"},
        {k("vm"), "PALMode", "0", "1"},
        {k("vi"), "VideoStandard", "-1", "-2"},
        {k("vc"), "VideoCache", "0", "1"},
        {k("vb"), "CheckSbColl", "1", "0"},
        {k("vs"), "CheckSsColl", "1", "0"},
        {k("vpg"), "PaletteFile", "default", "\"godot\""},
        {k("ke"), "DriveTrueEmulation", "0", "1"},
        {k("k8n"), "Drive8Type", "1541", "0"},
        /* (An IEEE-488 model would become a 1541 without the IEEE-488
         * interface.) */
        {k("k97"), "Drive9Type", "0", "1571"},
        {k("k") + std::vector<int>{HOME, DOWN, DOWN, ENTER} + k("t"), "Drive8IdleMethod", "0", "2"},
        {k("k") + std::vector<int>{HOME, DOWN, DOWN, DOWN, SPACE}, "Drive8ParallelCable", "0", "1"},
        {k("k") + std::vector<int>{END, ENTER} + k("e"), "Drive9ExtendImagePolicy", "0", "2"},
        {k("tr"), "DatasetteResetWithCPU", "0", "1"},
        {k("td3"), "DatasetteSpeedTuning", "0", "3"},
        {k("tz5"), "DatasetteZeroGapDelay", "1000", "20000"},
        {k("sp"), "Sound", "1", "0"},
        {k("ss1"), "SoundSampleRate", "44100", "11025"},
        {k("sb3"), "SoundBufferSize", "350", "150"},
        {k("so4"), "SoundOversample", "0", "2"},
        {k("sye"), "SoundSpeedAdjustment", "0", "2"},
        {k("sm"), "SidModel", "0", "1"},
        {k("sf"), "SidFilters", "1", "0"},
        {k("sh"), "SidUseResid", "0", "1"},
        {k("sa"), "SidResidSampling", "0", "1"},
        {k("j1a"), "JoyDevice1", "0", "2"},
        {k("j22"), "JoyDevice2", "0", "5"},
        {k("os5"), "Speed", "100", "50"},
        {k("osn"), "Speed", "100", "0"},
        {k("ow"), "WarpMode", "0", "1"},
        {k("ot"), "VirtualDevices", "1", "0"},
        {k("ok"), "UseLeds", "1", "0"},
        {k("ob"), "ShowStatusbar", "2", "0"},
        {k("op"), "Printer4", "0", "1"},
        {k("om"), "Mouse", "0", "1"},
        {k("or"), "REU", "0", "1"},
        {k("oe"), "EmuID", "0", "1"},
        {k("od8a"), "FileSystemDevice8", "1", "0"},
        {k("od9c"), "FSDevice9ConvertP00", "1", "0"},
        {k("od0s"), "FSDevice10SaveP00", "0", "1"},
        {k("od1h"), "FSDevice11HideCBMFiles", "0", "1"},
    };
    for (const auto &row : rows) {
        // The value is set through the text form, as the table holds strings for numbers and names
        // alike. Naming the resource in the message tells which row failed.
        ASSERT_EQ(registry_set_from_text(row.resource, row.before), 0) << row.resource;
        // Tab closes all menus that are still open, which lets the script finish after an item
        // that leaves its menu on the screen.
        run(row.keys + std::vector<int>{TAB});
        EXPECT_EQ(saved_line(row.resource), std::string(row.resource) + "=" + row.after);
    }
}

TEST_F(Menus, CustomSpeedIsClampedAndEscKeepsTheLimit)
{
    // 5000 is cut to 1000 and -5 raised to 0; an empty entry counts as 0, and "12abc" is read up
    // to the first letter, giving 12. The order matters: the last row leaves the 12 that the Esc
    // check below relies on.
    const struct {
        const char *typed;
        int speed;
    } rows[] = {{"5000", 1000}, {"-5", 0}, {"", 0}, {"250", 250}, {"12abc", 12}};
    for (const auto &row : rows) {
        // Starting each row from 100, which no row expects, shows that the typed text was really
        // taken.
        registry_set("Speed", registry_int(100));
        run(k("osc") + typed(row.typed) + std::vector<int>{ENTER, TAB});
        EXPECT_EQ(int_resource("Speed"), row.speed) << row.typed;
    }
    // The limit is still 12 from the last row; had Esc accepted the entry, it would be 10.
    run(k("osc") + typed("10") + std::vector<int>{ESC, TAB});
    EXPECT_EQ(int_resource("Speed"), 12);
    EXPECT_EQ(item_value(menu_get(MENU_OTHER), "Speed Limit:"), "12%");
    /* The limit submenu opens on the present limit. */
    registry_set("Speed", registry_int(20));
    // No Tab is sent here: the point is only where the submenu opens, and the menu structure keeps
    // that position for reading after the script ends.
    run(k("os"));
    EXPECT_EQ(current_label(submenu_of(menu_get(MENU_OTHER), "Speed Limit:")), "20%");
}

TEST_F(Menus, CyclingItemsStepThroughTheirValues)
{
    tui_menu *other = menu_get(MENU_OTHER);
    tui_menu *video = menu_get(MENU_VIDEO);
    registry_set("ShowStatusbar", registry_int(0));
    std::vector<std::string> values;
    // Three steps go once round the values and end where they began, so the wrap from the last
    // value back to the first is covered too.
    for (int i = 0; i < 3; i++) {
        run(k("ob") + std::vector<int>{TAB});
        values.push_back(item_value(other, "Show Statusbar:"));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"On", "Auto", "Off"}));
    // 7 is not one of the item's values. It is shown as "(Custom)", and the next step leads back
    // into the cycle at 0 rather than to 8.
    registry_set("ShowStatusbar", registry_int(7));
    EXPECT_EQ(item_value(other, "Show Statusbar:"), "(Custom)");
    run(k("ob") + std::vector<int>{TAB});
    EXPECT_EQ(int_resource("ShowStatusbar"), 0);

    values.clear();
    // 0 is the setting shown as "Fast PAL", so the list begins with the value after it and closes
    // with "Fast PAL" again.
    registry_set("PALMode", registry_int(0));
    for (int i = 0; i < 3; i++) {
        run(k("vm") + std::vector<int>{TAB});
        values.push_back(item_value(video, "PAL Mode:"));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Y/C cable (sharp)", "Composite (blurry)", "Fast PAL"}));

    values.clear();
    // One step from -1 gives -2, the first name in the list; the third step returns to PAL-G, the
    // start.
    registry_set("VideoStandard", registry_int(-1));
    for (int i = 0; i < 3; i++) {
        run(k("vi") + std::vector<int>{TAB});
        values.push_back(item_value(video, "Video Standard:"));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"NTSC-M", "old NTSC-M", "PAL-G"}));

    /* A palette file that names no built-in palette is a custom one. */
    registry_set("PaletteFile", registry_str("mine.mpf"));
    EXPECT_EQ(item_value(video, "Color Palette:"), "Custom");
    registry_set("PaletteFile", registry_str("default"));
    EXPECT_EQ(item_value(video, "Color Palette:"), "Default");
}

TEST_F(Menus, OneOfManySubmenusOpenOnThePresentSetting)
{
    // The pointer stays usable over several runs because the tree is built in SetUp and a run only
    // moves positions and value texts in it.
    tui_menu *rates = submenu_of(menu_get(MENU_VIDEO), "Refresh Rate:");
    registry_set("RefreshRate", registry_int(0));
    run(k("vr"));
    EXPECT_EQ(current_label(rates), "Automatic");
    // screens[0] is the main menu and every key adds one more, so after "v" and "r" the submenu is
    // in screens[2].
    EXPECT_TRUE(shown_highlighted(screens[2], " Automatic "));
    // A second, different setting shows that the position follows the resource and is not just the
    // first item or the one used last.
    registry_set("RefreshRate", registry_int(4));
    run(k("vr"));
    EXPECT_EQ(current_label(rates), "1/4");
    EXPECT_EQ(item_value(menu_get(MENU_VIDEO), "Refresh Rate:"), "1/4");
    registry_set("JoyDevice2", registry_int(3));
    run(k("j2"));
    EXPECT_EQ(current_label(submenu_of(menu_get(MENU_JOYSTICK), "Port #2:")), "Keyset B");
    EXPECT_EQ(item_value(menu_get(MENU_JOYSTICK), "Port #2:"), "Keyset B");
}

TEST_F(Menus, SwapExchangesTheJoystickPorts)
{
    // Two different values are needed: with 2 and 4, copying one port over the other would leave
    // both equal and fail one of the checks below.
    registry_set("JoyDevice1", registry_int(2));
    registry_set("JoyDevice2", registry_int(4));
    run(k("js") + std::vector<int>{TAB});
    EXPECT_EQ(int_resource("JoyDevice1"), 4);
    EXPECT_EQ(int_resource("JoyDevice2"), 2);
}

/* A key set item waits for a key released: Alt is passed over, Esc
 * clears the key. */
namespace {
/* Scan bytes for the key capture; the screen at the first of them. */
std::vector<int> scan_bytes;
// Feeds the key capture, which reads raw scan bytes and not the scripted keys. Each call hands out
// one byte, and -1 says that none is waiting.
int scripted_scan_byte(void)
{
    if (scan_bytes.empty())
        return -1;
    // Bytes come in pairs of press and release, so an even count means that a press is next. With
    // four bytes, screens are taken when four and two are left, while the prompt is still up.
    if (scan_bytes.size() % 2 == 0)
        screens.push_back(capture());
    const int byte = scan_bytes.front();
    scan_bytes.erase(scan_bytes.begin());
    return byte;
}
} // namespace

TEST_F(Menus, KeySetItemsCaptureTheKeyPressed)
{
    textscreen_set_scan_source(scripted_scan_byte);
    // A release byte is the press byte with bit 7 set: 0x38 becomes 0xB8 and 0x1E becomes 0x9E.
    scan_bytes = {0x38, 0xB8, 0x1E, 0x9E}; /* Left Alt, then A */
    run(k("ja1") + std::vector<int>{TAB});
    // 30 is 0x1E, the code of A without the release bit. Storing Left Alt would have given 56.
    EXPECT_EQ(int_resource("KeySet1SouthWest"), 30);
    EXPECT_TRUE(seen("Press key for direction SouthWest (Esc for none)..."));
    EXPECT_EQ(item_value(submenu_of(menu_get(MENU_JOYSTICK), "Configure Keyset A..."), "1: South West:"), "A");

    scan_bytes = {0x01, 0x81}; /* Esc */
    // The key is set first, so the 0 found afterwards comes from Esc and not from an empty start
    // value.
    registry_set("KeySet2Fire", registry_int(30));
    run(k("jb0") + std::vector<int>{TAB});
    EXPECT_TRUE(seen("Press key for Fire (Esc for none)..."));
    EXPECT_EQ(int_resource("KeySet2Fire"), 0);
    // The source is global to the text screen and has to be taken back for the tests that follow.
    // The checks above are EXPECTs, which do not leave the test early, so this line is reached
    // even when one fails.
    textscreen_set_scan_source(nullptr);
}

TEST_F(Menus, HostDirectoryAndWorkingDirectory)
{
    mkdir(dir.file("host").c_str(), 0755);
    // Empties an input field that already holds a path: from the start of the text, 300 deletions
    // remove anything up to 300 characters long.
    const std::vector<int> clear = std::vector<int>{HOME} + std::vector<int>(300, DEL);
    // The blanks typed around the path are trimmed, as the comparison with the bare path below
    // shows.
    run(k("od8d") + clear + typed("  " + dir.file("host") + " ") + std::vector<int>{ENTER, TAB});
    registry_value value;
    ASSERT_EQ(registry_get("FSDevice8Dir", &value), 0);
    EXPECT_EQ(std::string(registry_as_str(value)), dir.file("host"));
    /* Esc keeps it. */
    run(k("od8d") + clear + typed("x") + std::vector<int>{ESC, TAB});
    ASSERT_EQ(registry_get("FSDevice8Dir", &value), 0);
    EXPECT_EQ(std::string(registry_as_str(value)), dir.file("host"));

    // The relative name works because SetUp made the temporary directory the current one.
    run(k("oc") + typed("host") + std::vector<int>{ENTER, TAB});
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // getcwd() gives the path with symbolic links resolved, so the comparison needs a temporary
    // directory whose own path contains none.
    EXPECT_EQ(std::string(cwd), dir.file("host"));
    // An error message waits for a key: Esc dismisses it, and only then does Tab reach the menus.
    // The same pair ends other scripts here that expect a message.
    run(k("oc") + typed("missing") + std::vector<int>{ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Invalid directory."));
}

TEST_F(Menus, RomSetsAreSavedOnlyWhenConfirmedAndFailuresReported)
{
    run(k("ws") + typed("set.mrs") + std::vector<int>{ENTER, TAB});
    const std::string saved = testutil::read_file(dir.file("set.mrs"));
    EXPECT_NE(saved.find("KernalName="), std::string::npos) << saved;
    EXPECT_NE(saved.find("ChargenName="), std::string::npos) << saved;

    run(k("ws") + typed("esc.mrs") + std::vector<int>{ESC, TAB});
    // A name of nothing but blanks is treated as no name: no file is written and no error appears.
    // The check on "Could not save" below looks at this script alone.
    run(k("ws") + typed("   ") + std::vector<int>{ENTER, TAB});
    EXPECT_FALSE(testutil::file_exists(dir.file("esc.mrs")));
    EXPECT_FALSE(seen("Could not save"));

    // The directory does not exist, so the file cannot be created and the error path is taken.
    run(k("ws") + typed("/nonexistent/set.mrs") + std::vector<int>{ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Could not save ROM set file '/nonexistent/set.mrs'"));

    run(k("wd") + std::vector<int>{ESC, TAB});
    EXPECT_TRUE(seen("Could not load ROM set 'default.mrs'"));
    /* The saved set loads back through the selector. */
    run(k("wu") + typed("s") + std::vector<int>{ENTER, TAB});
    EXPECT_TRUE(seen("Load custom ROM set definition"));
    EXPECT_FALSE(seen("Could not load"));
}

TEST_F(Menus, RomImageItemsSetTheirResourceAndReportRefusals)
{
    testutil::write_bytes(dir.file("kernal.bin"), std::vector<unsigned char>(8192, 0xEA));
    // A KERNAL ROM holds 8192 bytes; ten are too few, so this file is refused and the message
    // names it with its full path.
    testutil::write_bytes(dir.file("short.bin"), std::vector<unsigned char>(10, 0xEA));
    run(k("wk") + typed("kernal.") + std::vector<int>{ENTER, TAB});
    registry_value value;
    ASSERT_EQ(registry_get("KernalName", &value), 0);
    EXPECT_EQ(std::string(registry_as_str(value)), dir.file("kernal.bin"));
    run(k("wk") + typed("short") + std::vector<int>{ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Could not load ROM file '" + dir.file("short.bin") + "'"));
}

TEST_F(Menus, ResetMenuAlwaysOpensOnNotReally)
{
    // There is no Tab in the script, so the 1 can only come from the command closing the menus
    // itself. The hard reset and freeze checks work the same way.
    EXPECT_EQ(run(k("rs")), 1) << "the soft reset closes every menu";
    run(k("r"));
    EXPECT_TRUE(shown_highlighted(screens[1], "Not Really!"));
    EXPECT_EQ(run(k("rh")), 1);
    run(k("r"));
    EXPECT_TRUE(shown_highlighted(screens[1], "Not Really!"));
    /* The freeze button clears the keys and closes every menu. */
    EXPECT_EQ(run(k("rf")), 1);
    // The list is not cleared within this test, so the exact match also shows that neither reset
    // called a recorded service.
    EXPECT_EQ(calls, (std::vector<std::string>{"cartridge_press_freeze"}));
    run(k("r"));
    EXPECT_TRUE(shown_highlighted(screens[1], "Not Really!"));
}

TEST_F(Menus, MediaCommandsCallTheirModules)
{
    // all_closed tells whether the command itself leaves the menus (1) or goes back to its menu
    // (0). Each row also lists the exact calls expected.
    const struct {
        std::vector<int> keys;
        std::vector<std::string> calls;
        int all_closed;
    } rows[] = {
        {k("ad"), {"autostart_device 8"}, 1},
        {k("ap"), {"autostart_device 1"}, 1},
        {k("afa"), {"fliplist_add_current"}, 0},
        {k("afr"), {"fliplist_remove 8 -"}, 0},
        {k("afn"), {"fliplist_attach_next 8 1"}, 1},
        {k("afp"), {"fliplist_attach_next 8 0"}, 1},
        {k("et"), {"datasette_control 0"}, 1},
        {k("ec"), {"datasette_control 4"}, 1},
        {k("eo"), {"datasette_control 6"}, 1},
        {k("dt"), {"tape_detach_image"}, 0},
        {k("dc"), {"cartridge_detach_image"}, 0},
        {k("acd"), {"cartridge_make_default"}, 0},
        {k("m"), {"mon_enter 1234 in space 1"}, 1},
    };
    for (const auto &row : rows) {
        calls.clear();
        // The monitor row takes its address from this program counter, hence "1234" in its text.
        // The caller space is set to the drive's on each pass as well, so the space recorded is
        // the one the menu chose.
        headless_registers()->pc = 0x1234;
        /* As a true drive's checks leave it. */
        mon_caller_space = MON_SPACE_DISK8;
        // The result is 1 in either case, because the Tab closes whatever the command left open.
        // Which of the two happened is read from the keys left over.
        EXPECT_EQ(run(row.keys + std::vector<int>{TAB}), 1);
        EXPECT_EQ(calls, row.calls);
        /* Those that close every menu did not read the Tab. */
        EXPECT_EQ(keys.empty() ? 0 : 1, row.all_closed) << row.calls[0];
    }
    /* A failed autostart shows its error and still closes the menus. */
    service_answer = -1;
    EXPECT_EQ(run(k("ad")), 1);
    EXPECT_TRUE(seen("Cannot autostart device #8"));
}

TEST_F(Menus, DiskPreviewAutostartsTheChosenProgram)
{
    // An empty file will do: the selector needs only its name, and the recorder supplies the
    // directory.
    testutil::write_file(dir.file("game.d64"), "");
    /* Space previews, Down and Enter choose the second program. */
    EXPECT_EQ(run(k("a8") + std::vector<int>{END, SPACE, DOWN, ENTER}), 1);
    // The disk program is passed by number, counted from 1, with no name: Down moved from FIRST to
    // SECOND, hence "- 2". The final 0 is load_only, so the program is to be run.
    EXPECT_EQ(calls, (std::vector<std::string>{"listing " + dir.file("game.d64"),
                                               "autostart_disk " + dir.file("game.d64") + " - 2 0"}));
    EXPECT_EQ(attach_disk_name(8), nullptr) << "nothing attached";
    /* A failed autostart reports it and the menu stays. */
    service_answer = -1;
    calls.clear();
    // Esc dismisses the message. The Tab after it is read only if a menu is still there, which is
    // what the empty key queue below proves.
    EXPECT_EQ(run(k("a8") + std::vector<int>{END, SPACE, ENTER, ESC, TAB}), 1);
    EXPECT_TRUE(seen("Cannot autostart disk image."));
    EXPECT_TRUE(keys.empty()) << "Tab was read by the menu";
}

TEST_F(Menus, TapeItemsAttachOrAutostartByName)
{
    testutil::write_file(dir.file("game.t64"), "");
    // Enter without a preview attaches the tape and starts nothing; the single recorded call shows
    // that no listing was read either.
    run(k("at") + std::vector<int>{END, ENTER, TAB});
    EXPECT_EQ(calls, (std::vector<std::string>{"tape_attach_image " + dir.file("game.t64")}));
    calls.clear();
    // Space opens the preview and Enter takes its first program. Unlike a disk program it is
    // passed by name, with the number left at 0.
    EXPECT_EQ(run(k("at") + std::vector<int>{END, SPACE, ENTER}), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"listing " + dir.file("game.t64"),
                                               "autostart_tape " + dir.file("game.t64") + " FIRST 0 0"}));
    service_answer = -1;
    run(k("at") + std::vector<int>{END, ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Invalid tape image."));
}

/* Disk images are told apart by their names' case; the image attached is
 * not attached again. */
TEST_F(Menus, DiskImagesAttachThroughTheSelector)
{
    // Both images lie side by side only on a file system that tells upper from lower case.
    ASSERT_EQ(vdrive_private_create_formatted(dir.file("game.d64").c_str(), "game,01", DISK_IMAGE_TYPE_D64), 0);
    ASSERT_EQ(vdrive_private_create_formatted(dir.file("GAME.d64").c_str(), "other,02", DISK_IMAGE_TYPE_D64), 0);
    run(k("a8") + typed("game") + std::vector<int>{ENTER, TAB});
    ASSERT_NE(attach_disk_name(8), nullptr);
    // GAME.d64 is listed above game.d64, so the typed letters, which match both whatever their
    // case, stop at the upper case name first.
    EXPECT_EQ(std::string(attach_disk_name(8)), dir.file("GAME.d64"));
    EXPECT_EQ(item_value(menu_get(MENU_ATTACH), "Drive #8:"), dir.file("GAME.d64"));
    /* The selector opens on the attached image; the one below differs in
     * case only and is attached. */
    run(k("a8") + std::vector<int>{DOWN, ENTER, TAB});
    EXPECT_EQ(std::string(attach_disk_name(8)), dir.file("game.d64"));
    /* The same image again: nothing happens, although it could not be
     * attached any more. */
    testutil::write_file(dir.file("game.d64"), "no image now");
    // Enter alone picks the attached image, since the selector opens on it. If it were attached
    // again, the ruined contents would bring up the error checked for below.
    run(k("a8") + std::vector<int>{ENTER, TAB});
    EXPECT_EQ(std::string(attach_disk_name(8)), dir.file("game.d64"));
    EXPECT_FALSE(seen("Invalid disk image."));
    testutil::write_file(dir.file("bad.d64"), "no image");
    run(k("a9") + typed("bad") + std::vector<int>{ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Invalid disk image."));
    /* Detach. */
    run(k("d8") + std::vector<int>{TAB});
    EXPECT_EQ(attach_disk_name(8), nullptr);
}

TEST_F(Menus, CartridgesAttachByKindAndNamesKeepTheirCase)
{
    // The contents do not matter, as the recorder stands in for the cartridge module and only the
    // type and the name are compared.
    testutil::write_file(dir.file("game.crt"), "");
    testutil::write_file(dir.file("dump.bin"), "");
    run(k("acc") + typed("game") + std::vector<int>{ENTER, TAB});
    run(k("ac5") + typed("dump") + std::vector<int>{ENTER, TAB});
    EXPECT_EQ(calls, (std::vector<std::string>{"cartridge_attach_image 0 " + dir.file("game.crt"),
                                               "cartridge_attach_image -12 " + dir.file("dump.bin")}));
    /* The attached file again is not attached; one in another case is. */
    calls.clear();
    // This copy has to stay in scope while the recorder hands out its c_str(); the temporary
    // returned by dir.file() would be gone after the statement.
    const std::string attached = dir.file("game.crt");
    cartridge_name = attached.c_str();
    testutil::write_file(dir.file("GAME.crt"), "");
    run(k("acc") + std::vector<int>{ENTER, TAB});
    EXPECT_EQ(calls.size(), 0u);
    // The selector opens on game.crt, and Up reaches GAME.crt, which sorts just above it. A
    // comparison that ignored case would take it for the attached file and record nothing.
    run(k("acc") + std::vector<int>{UP, ENTER, TAB});
    EXPECT_EQ(calls, (std::vector<std::string>{"cartridge_attach_image 0 " + dir.file("GAME.crt")}));
    // The recorder only notes the attach and does not change cartridge_name, so the menu goes on
    // showing the first file.
    EXPECT_EQ(item_value(menu_get(MENU_DETACH), "Cartridge:"), attached);
    service_answer = -1;
    run(k("acc") + std::vector<int>{UP, ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Invalid cartridge image."));
}

TEST_F(Menus, BlankDisksAreCreatedFormattedAndAttached)
{
    // No image name has been entered yet, so creating the disk stops at a message.
    run(k("abc") + std::vector<int>{ESC, TAB});
    EXPECT_TRUE(seen("Specify a disk image name."));
    /* D81, named "fresh" (the extension comes with the type), formatted
     * and attached to unit 9. */
    run(k("abt8n") + typed("fresh") + std::vector<int>{ENTER} + k("f") + typed("new disk,42") +
        std::vector<int>{ENTER} + k("9") + std::vector<int>{TAB});
    ASSERT_TRUE(testutil::file_exists(dir.file("fresh.d81")));
    // A D81 has 80 tracks of 40 sectors with 256 bytes each: 80 * 40 * 256 = 819200.
    EXPECT_EQ(testutil::read_bytes(dir.file("fresh.d81")).size(), 819200u);
    ASSERT_NE(attach_disk_name(9), nullptr);
    // The attached name is the one typed plus its extension, still relative to the working
    // directory and not expanded to a full path.
    EXPECT_EQ(std::string(attach_disk_name(9)), "fresh.d81");
    tui_menu *blank = submenu_of(menu_get(MENU_ATTACH), "Create blank disk & attach");
    EXPECT_EQ(item_value(blank, "Disk Image Type"), "D81");
    EXPECT_EQ(item_value(blank, "Disk Image Name:"), "fresh.d81");
    EXPECT_EQ(item_value(blank, "Format name"), "new disk,42");
    /* A name with an extension keeps it; an empty one opens the selector
     * and its choice is asked again. */
    testutil::write_file(dir.file("chosen.d64"), "");
    // Twelve deletions are more than the nine characters of "fresh.d81". The first Enter, on the
    // empty field, opens the selector; End and Enter choose a file there, and the last Enter
    // confirms the name offered again.
    run(k("abn") + std::vector<int>{HOME} + std::vector<int>(12, DEL) + std::vector<int>{ENTER, END, ENTER, ENTER, TAB});
    EXPECT_EQ(item_value(blank, "Disk Image Name:"), dir.file("chosen.d64"));
}

TEST_F(Menus, SnapshotNamesWritingAndLoading)
{
    tui_menu *snapshot = submenu_of(menu_get(MENU_FREEZE), "Write Snapshot");
    // Only the last part of the path decides about the extension: the dot in "a.b/snap" belongs to
    // the directory, so ".msf" is added, while "snap.dat" keeps its own. Blanks around the name
    // are dropped.
    const struct {
        const char *typed, *name;
    } names[] = {{"snap", "snap.msf"}, {"a.b/snap", "a.b/snap.msf"}, {"snap.dat", "snap.dat"}, {" x.msf ", "x.msf"}};
    for (const auto &n : names) {
        // The field holds the name from the round before. The longest is "a.b/snap.msf" with 12
        // characters, so 20 deletions clear it.
        run(k("fwf") + std::vector<int>{HOME} + std::vector<int>(20, DEL) + typed(n.typed) +
            std::vector<int>{ENTER, TAB});
        EXPECT_EQ(item_value(snapshot, "File name:"), n.name) << n.typed;
    }
    run(k("fwf") + std::vector<int>{HOME} + std::vector<int>(20, DEL) + typed("snap") + std::vector<int>{ENTER, TAB});
    /* "Save Disks" holds the D: "Do it!" is the last item. */
    run(k("fw") + std::vector<int>{END, ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Snapshot saved successfully."));
    const std::string snap = dir.file("snap.msf");
    ASSERT_TRUE(testutil::file_exists(snap));
    // Kept to compare with the snapshot written again further down.
    const std::vector<unsigned char> first = testutil::read_bytes(snap);
    /* Answered N, the file stays; Y replaces it. */
    testutil::write_file(snap, "keep");
    // The x is no answer and the question stays; only the n after it ends it, and the file is left
    // alone.
    run(k("fw") + std::vector<int>{END, ENTER, 'x', 'n', TAB});
    EXPECT_TRUE(seen("The specified file already exists.  Replace?  (Y/N)"));
    EXPECT_EQ(testutil::read_file(snap), "keep");
    // An upper case Y is accepted too, and Esc then dismisses the message. The new file can equal
    // the first byte for byte only because the machine's state does not change between the two
    // writes.
    run(k("fw") + std::vector<int>{END, ENTER, 'Y', ESC, TAB});
    EXPECT_EQ(testutil::read_bytes(snap), first);
    /* It loads back and the menus close; a damaged file is refused. */
    EXPECT_EQ(run(k("fl") + typed("s") + std::vector<int>{ENTER}), 1);
    EXPECT_TRUE(seen("Load snapshot file"));
    EXPECT_FALSE(seen("Cannot load snapshot."));
    testutil::write_file(dir.file("broken.msf"), "broken");
    // The 1 comes from the Tab here, after Esc has dismissed the error, while a successful load
    // closes the menus without one.
    EXPECT_EQ(run(k("fl") + typed("b") + std::vector<int>{ENTER, ESC, TAB}), 1);
    EXPECT_TRUE(seen("Cannot load snapshot."));
    /* Without a name there is nothing to write. */
    run(k("fwf") + std::vector<int>{HOME} + std::vector<int>(20, DEL) + std::vector<int>{ENTER, ESC, ESC, TAB});
    // Enter on the emptied field does not store an empty name; leaving with Esc brings back the
    // last one accepted.
    EXPECT_EQ(item_value(snapshot, "File name:"), "snap.msf") << "Esc kept the name";
}

TEST_F(Menus, InformationTexts)
{
    run(k("il") + std::vector<int>{ESC, TAB});
    EXPECT_NE(screens[2].text(3).find("GNU GENERAL PUBLIC LICENSE"), std::string::npos) << screens[2].all();
    EXPECT_NE(screens[2].text(4).find("Version 2, June 1991"), std::string::npos);
    run(k("in") + std::vector<int>{ESC, TAB});
    // A reference into the captured screens, good only until the next run() replaces them; the
    // later checks index the vector afresh.
    const screen &s = screens[2];
    // The arguments are row, first column and length. The heading and the line of tildes under it
    // are both 11 characters long, and the clause begins two rows below them.
    EXPECT_EQ(s.text(3, 2, 11), "NO WARRANTY");
    EXPECT_EQ(s.text(4, 2, 11), "~~~~~~~~~~~");
    EXPECT_EQ(s.text(6, 2, 16), "  11. BECAUSE TH");
    // The second clause is looked for in the text itself and not on a captured screen.
    const std::string text = menu_gpl_text;
    EXPECT_NE(text.find("  12. IN NO EVENT"), std::string::npos);
    run(k("ic") + std::vector<int>{ESC, TAB});
    EXPECT_TRUE(screens[2].shows(" About MERO "));
    EXPECT_TRUE(screens[2].shows("M E R O"));
    EXPECT_TRUE(screens[2].shows("https://mero.invalid/"));
    run(k("iw") + std::vector<int>{ESC, TAB});
    EXPECT_TRUE(screens[2].shows("MERO was written by"));
}

TEST_F(Menus, QuitDetachesTheImagesAndExitsWithStatusZero)
{
    ASSERT_EQ(vdrive_private_create_formatted(dir.file("q.d64").c_str(), "q,01", DISK_IMAGE_TYPE_D64), 0);
    ASSERT_EQ(attach_disk(8, dir.file("q.d64").c_str()), 0);
    /* "Not really!" goes back. */
    EXPECT_EQ(run(k("qn") + std::vector<int>{TAB}), 1);
    // The Tab was read, so after "Not really!" the menus were still running and the program did
    // not exit.
    EXPECT_TRUE(keys.empty());
    // The block runs in a child process, so this one lives on. Exit handlers run in reverse order
    // of registration, so the one set here comes before those set earlier and reports unit 8 as
    // the quit command left it. Returning from run() without exiting would fail the test.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, "unit 8: %s\n", attach_disk_name(8) ? "attached" : "empty"); });
            run(k("qy"));
        },
        ::testing::ExitedWithCode(0), "unit 8: empty");
}

/* The items whose modules the menus reach through their table of services,
 * with the real modules behind it. */

TEST_F(Menus, TapeItemsAndTheDatasetteWorkTheRealDeck)
{
    // Drops the recorder set in SetUp, so from here on the items act on the real tape module.
    menu_set_services(nullptr);
    using tape_fixture::program;
    testutil::write_bytes(dir.file("game.t64"), tape_fixture::t64_file({program(0x2000, 40, 1, "FIRST")}));
    testutil::write_bytes(dir.file("pulses.tap"), tape_fixture::tap_file(tape_fixture::bytes(2000, 0x30)));
    run(k("at") + typed("g") + std::vector<int>{ENTER, TAB});
    ASSERT_NE(tape_get_file_name(), nullptr);
    EXPECT_EQ(std::string(tape_get_file_name()), dir.file("game.t64"));
    EXPECT_EQ(item_value(menu_get(MENU_DETACH), "Tape:"), dir.file("game.t64"));

    /* The deck's keys press and release the sense line of a TAP image. */
    run(k("at") + typed("p") + std::vector<int>{ENTER, TAB});
    EXPECT_EQ(std::string(tape_get_file_name()), dir.file("pulses.tap"));
    // Bit 4 of the processor port at address 1 is the cassette sense line, and it is low while a
    // key is down: 0x37 means released, 0x27 pressed.
    const auto sense_pressed = [] { return (mem_read(0x01) & 0x10) == 0; };
    EXPECT_FALSE(sense_pressed());
    // The datasette commands close every menu by themselves, so the script needs no Tab.
    run(k("es"));
    EXPECT_TRUE(sense_pressed());
    run(k("et"));
    EXPECT_FALSE(sense_pressed());

    run(k("dt") + std::vector<int>{TAB});
    EXPECT_EQ(tape_get_file_name(), nullptr);
    EXPECT_EQ(item_value(menu_get(MENU_ATTACH), "Tape:"), "(none)");
    run(k("at") + typed("p") + std::vector<int>{ENTER} + k("es"));
    run(k("dt") + std::vector<int>{TAB});
    EXPECT_FALSE(sense_pressed()) << "detaching the tape releases the keys";
}

TEST_F(Menus, FliplistItemsFlipTheDisksOfUnit8)
{
    menu_set_services(nullptr);
    for (const char *name : {"one.d64", "two.d64"})
        ASSERT_EQ(vdrive_private_create_formatted(dir.file(name).c_str(), "disk,01", DISK_IMAGE_TYPE_D64), 0);
    // One script does it all without leaving the attach menu: attach one.d64, add it to the
    // fliplist, open drive 8 again with the 8, attach two.d64 and add that. The second disk ends
    // up as the current one.
    run(k("a8") + typed("o") + std::vector<int>{ENTER} + k("fa") + k("8") + typed("t") + std::vector<int>{ENTER} +
        k("fa") + std::vector<int>{TAB});
    ASSERT_NE(attach_disk_name(8), nullptr);
    EXPECT_EQ(std::string(attach_disk_name(8)), dir.file("two.d64"));
    // two.d64 is current and was added last, so going forward wraps round to one.d64; going back
    // then returns to two.d64.
    EXPECT_EQ(run(k("afn")), 1);
    EXPECT_EQ(std::string(attach_disk_name(8)), dir.file("one.d64"));
    EXPECT_EQ(run(k("afp")), 1);
    EXPECT_EQ(std::string(attach_disk_name(8)), dir.file("two.d64"));
    /* Removed, the current disk leaves the list; the other one stays. */
    run(k("afr") + std::vector<int>{TAB});
    ASSERT_NE(fliplist_get_current(8), nullptr);
    EXPECT_EQ(std::string(fliplist_get_current(8)), dir.file("one.d64"));
    // Removing the only disk left empties the list, and an empty list has no current image, hence
    // null.
    run(k("afr") + std::vector<int>{TAB});
    EXPECT_EQ(fliplist_get_current(8), nullptr);
}

TEST_F(Menus, CartridgeItemsAttachMakeDefaultFreezeAndDetach)
{
    menu_set_services(nullptr);
    // The sizes suit the items used: 0x2000 is 8 KB for the generic cartridge and 0x8000 is 32 KB
    // for the Action Replay.
    testutil::write_bytes(dir.file("generic.bin"), std::vector<unsigned char>(0x2000, 0xEA));
    testutil::write_bytes(dir.file("replay.bin"), std::vector<unsigned char>(0x8000, 0xEA));
    testutil::write_file(dir.file("broken.crt"), "no cartridge");
    run(k("ac8") + typed("g") + std::vector<int>{ENTER, TAB});
    ASSERT_NE(cartridge_get_file_name(), nullptr);
    EXPECT_EQ(std::string(cartridge_get_file_name()), dir.file("generic.bin"));
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB);
    EXPECT_EQ(item_value(menu_get(MENU_ATTACH), "Cartridge:"), dir.file("generic.bin"));
    // Writes the attached file and its type into the CartridgeFile and CartridgeType resources, so
    // the cartridge has to be attached first.
    run(k("acd") + std::vector<int>{TAB});
    EXPECT_EQ(saved_line("CartridgeFile"), "CartridgeFile=\"" + dir.file("generic.bin") + "\"");
    EXPECT_EQ(saved_line("CartridgeType"), "CartridgeType=-3");

    run(k("acc") + typed("b") + std::vector<int>{ENTER, ESC, TAB});
    EXPECT_TRUE(seen("Invalid cartridge image."));

    /* The freeze button of an Action Replay: the frozen map a few cycles
     * after the menus closed. */
    run(k("aca") + typed("r") + std::vector<int>{ENTER, TAB});
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_ACTION_REPLAY);
    EXPECT_EQ(run(k("rf")), 1);
    // The button takes effect only as the machine runs, and it stands still after the menus close
    // until cycles are asked for.
    headless_run_cycles(10);
    EXPECT_EQ(ultimax, 1);
    EXPECT_EQ(export_ram, 1);

    // Detaching has to clear both the name and the type, even right after a freeze.
    run(k("dc") + std::vector<int>{TAB});
    EXPECT_EQ(cartridge_get_file_name(), nullptr);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    EXPECT_EQ(item_value(menu_get(MENU_DETACH), "Cartridge:"), "(none)");
}

TEST_F(Menus, ReuItemInstallsThe512KUnitItNames)
{
    run(k("or") + std::vector<int>{TAB});
    // The item is a switch: the first use installs the unit and the second, at the end of the
    // test, removes it again.
    EXPECT_EQ(reu_enabled, 1);
    EXPECT_EQ(saved_line("REUsize"), "REUsize=512");
    // Read from the log file that SetUp named to headless_init(), which shows that a unit of this
    // size was really installed and not only written to the resource.
    EXPECT_NE(testutil::read_file(dir.file("mero.log")).find("REU: 512KB unit installed."), std::string::npos);
    run(k("or") + std::vector<int>{TAB});
    EXPECT_EQ(reu_enabled, 0);
}
