/* The keyboard driver: the scan-code state machine, the C64 keymap, the hot
 * keys and their command queue, and the keymap resource and option. */
#include "dos/kbd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/keyboard.h"
#include "c64/mem.h"
#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/registry.h"
#include "dos/joystick.h"
#include "dos/platform/scancode.h"
#include "dos/ui.h"
#include "support/testutil.h"

namespace {

struct Pos {
    int row;
    int column;
    bool operator==(const Pos &) const = default;
};

/* Every key held in the latched matrix. */
std::vector<Pos> held_keys()
{
    std::vector<Pos> keys;
    for (int r = 0; r < KEYBOARD_ROWS; r++)
        for (int c = 0; c < KEYBOARD_COLUMNS; c++)
            if (keyboard_latched_rows[r].load() & (1 << c))
                keys.push_back({r, c});
    return keys;
}

/* Sends the bytes through the scan-code stream as the platform layer does. */
void feed(std::initializer_list<int> bytes)
{
    for (int b : bytes)
        ASSERT_EQ(scancode_put(static_cast<uint8_t>(b)), 0);
    scancode_dispatch();
}

std::vector<kbd_command> queued()
{
    kbd_command buffer[KBD_QUEUE_SIZE];
    int count = kbd_queued_commands(buffer, KBD_QUEUE_SIZE);
    return std::vector<kbd_command>(buffer, buffer + count);
}

std::string describe(const std::vector<kbd_command> &commands)
{
    std::string text;
    for (const auto &c : commands)
        text += testutil::format("{%d,%d} ", c.command, c.data);
    return text;
}

int freeze_count;
void count_freeze(void) { freeze_count++; }

int warp_mode;
int show_statusbar;
int store_int(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    return 0;
}

const resource test_resources[] = {
    {"WarpMode", RES_INTEGER, registry_int(0), &warp_mode, store_int, reinterpret_cast<intptr_t>(&warp_mode)},
    {"ShowStatusbar", RES_INTEGER, registry_int(2), &show_statusbar, store_int,
     reinterpret_cast<intptr_t>(&show_statusbar)},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

class Kbd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(kbd_add_resources(), 0);
        ASSERT_EQ(registry_add_table(test_resources), 0);
        registry_apply_defaults();
        interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
        ASSERT_EQ(kbd_init_c64(), 0);
        freeze_count = 0;
        kbd_set_freeze_action(count_freeze);
    }
};

/* ---------------------------------------------------------------------- */
/* The C64 keymap, reached through plain and 0xE0 scan codes. */

struct MapCase {
    const char *name;
    std::vector<int> make; /* the break is the last byte | 0x80, prefix kept */
    Pos position;
    bool shift;
};

const MapCase map_cases[] = {
    {"Backspace", {0x0e}, {0, 0}, false},   {"Enter", {0x1c}, {0, 1}, false},
    {"Right", {0xe0, 0x4d}, {0, 2}, false}, {"Left", {0xe0, 0x4b}, {0, 2}, true},
    {"F7", {0x41}, {0, 3}, false},          {"F8", {0x42}, {0, 3}, true},
    {"F1", {0x3b}, {0, 4}, false},          {"F2", {0x3c}, {0, 4}, true},
    {"F4", {0x3e}, {0, 5}, true},           {"F5", {0x3f}, {0, 6}, false},
    {"Down", {0xe0, 0x50}, {0, 7}, false},  {"Up", {0xe0, 0x48}, {0, 7}, true},
    {"3", {0x04}, {1, 0}, false},           {"A", {0x1e}, {1, 2}, false},
    {"Left Shift", {0x2a}, {1, 7}, true},   {"X", {0x2d}, {2, 7}, false},
    {"8", {0x09}, {3, 3}, false},           {"N", {0x31}, {4, 7}, false},
    {"-", {0x0c}, {5, 0}, false},           {"=", {0x0d}, {5, 3}, false},
    {";", {0x27}, {5, 5}, false},           {"{", {0x1a}, {5, 6}, false},
    {",", {0x33}, {5, 7}, false},           {"Ins", {0xe0, 0x52}, {6, 0}, false},
    {"}", {0x1b}, {6, 1}, false},           {"Numpad *", {0x37}, {6, 1}, false},
    {"'", {0x28}, {6, 2}, false},           {"Home", {0xe0, 0x47}, {6, 3}, false},
    {"Right Shift", {0x36}, {6, 4}, false}, {"\\", {0x2b}, {6, 5}, false},
    {"Del", {0xe0, 0x53}, {6, 6}, false},   {"/", {0x35}, {6, 7}, false},
    {"1", {0x02}, {7, 0}, false},           {"`", {0x29}, {7, 1}, false},
    {"Tab", {0x0f}, {7, 2}, false},         {"2", {0x03}, {7, 3}, false},
    {"Space", {0x39}, {7, 4}, false},       {"Left Ctrl", {0x1d}, {7, 5}, false},
    {"Q", {0x10}, {7, 6}, false},           {"Caps Lock", {0x3a}, {7, 7}, false},
    /* 0xE0 0xE0 leaves the code untranslated: this is the plain "A". */
    {"E0 E0 A", {0xe0, 0xe0, 0x1e}, {1, 2}, false},
};

TEST_F(Kbd, KeymapPressesAndReleasesMatrixPositions)
{
    for (const auto &c : map_cases) {
        SCOPED_TRACE(c.name);
        for (int b : c.make)
            scancode_put(static_cast<uint8_t>(b));
        scancode_dispatch();
        std::vector<Pos> expected = {c.position};
        if (c.shift && !(c.position == Pos{1, 7}))
            expected.push_back({1, 7});
        std::vector<Pos> got = held_keys();
        std::sort(expected.begin(), expected.end(),
                  [](Pos a, Pos b) { return a.row * 8 + a.column < b.row * 8 + b.column; });
        EXPECT_EQ(got, expected);

        for (size_t i = 0; i + 1 < c.make.size(); i++)
            scancode_put(static_cast<uint8_t>(c.make[i]));
        scancode_put(static_cast<uint8_t>(c.make.back() | 0x80));
        scancode_dispatch();
        EXPECT_TRUE(held_keys().empty());
        EXPECT_TRUE(queued().empty());
    }
}

TEST_F(Kbd, KeysWithoutC64KeyPressNothing)
{
    const std::vector<std::vector<int>> keys = {
        {0x43},       /* F9 */
        {0x58 - 1},   /* F11 */
        {0x45},       /* Num Lock */
        {0x47},       /* Numpad 7 */
        {0x4e},       /* Numpad + */
        {0x38},       /* Left Alt */
        {0xe0, 0x51}, /* PgDown */
        {0xe0, 0x4f}, /* End */
        {0xe0, 0x1c}, /* Numpad Enter */
        {0xe0, 0x35}, /* Numpad / */
        {0xe0, 0x2a}, /* the fake shift around the grey keys: code 0 */
        {0x70},       /* codes beyond the named keys */
        {0x7f},
    };
    for (const auto &key : keys) {
        SCOPED_TRACE(testutil::format("last byte 0x%02x", key.back()));
        for (int b : key)
            scancode_put(static_cast<uint8_t>(b));
        scancode_dispatch();
        EXPECT_TRUE(held_keys().empty());
        for (size_t i = 0; i + 1 < key.size(); i++)
            scancode_put(static_cast<uint8_t>(key[i]));
        scancode_put(static_cast<uint8_t>(key.back() | 0x80));
        scancode_dispatch();
    }
    EXPECT_TRUE(queued().empty());
}

TEST_F(Kbd, ShiftHeldWithOtherKeys)
{
    feed({0x2a, 0x1e}); /* Left Shift, A */
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{1, 2}, {1, 7}}));
    feed({0xe0, 0x4b}); /* Left arrow: CRSR with left shift, already held */
    feed({0xe0, 0xcb}); /* its release lets go of the left shift too */
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{1, 2}}));
    feed({0xaa, 0x9e});
    EXPECT_TRUE(held_keys().empty());
}

/* ---------------------------------------------------------------------- */
/* The Pause sequence. */

TEST_F(Kbd, PauseSequenceIsOneEventAndItsTailIsIgnored)
{
    feed({0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5});
    EXPECT_TRUE(held_keys().empty());
    EXPECT_TRUE(queued().empty());
    feed({0x1e}); /* the next byte is a key again */
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{1, 2}}));

    feed({0x9e, 0x38, 0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5, 0xb8});
    auto q = queued();
    ASSERT_EQ(q.size(), 1u) << describe(q);
    EXPECT_EQ(q[0].command, KBD_CMD_FREEZE);
}

/* ---------------------------------------------------------------------- */
/* Hot keys. */

struct HotKeyCase {
    const char *name;
    std::vector<int> bytes;
    std::vector<kbd_command> expected;
};

constexpr int LALT = 0x38, LALT_UP = 0xb8, LCTRL = 0x1d;

const HotKeyCase hot_key_cases[] = {
    {"Esc", {0x01, 0x81}, {{0, 0}}},
    {"Ctrl+Alt+Esc", {LCTRL, LALT, 0x01}, {{0, 0}}},
    {"Alt+Q", {LALT, 0x10, 0x90}, {{0, 'Q'}}},
    {"Alt+0", {LALT, 0x0b}, {{0, '0'}}},
    {"Alt+M", {LALT, 0x32}, {{0, 'M'}}},
    {"Alt+L", {LALT, 0x26}, {{0, 'L'}}},
    {"Alt+Space", {LALT, 0x39, 0xb9}, {}},
    {"Alt+F12", {LALT, 0x58}, {{1, 0}}},
    {"Ctrl+Alt+F12", {LCTRL, LALT, 0x58}, {{2, 0}}},
    {"Right Ctrl+Alt+F12", {0xe0, 0x1d, LALT, 0x58}, {{1, 0}}},
    {"PgUp", {0xe0, 0x49, 0xe0, 0xc9}, {{3, 0}, {4, 0}}},
    {"Ctrl+Alt+PgUp", {LCTRL, LALT, 0xe0, 0x49, 0xe0, 0xc9}, {{3, 0}, {4, 0}}},
    {"Scroll Lock", {0x46, 0xc6}, {{5, 0}}},
    {"Alt+F1..F5",
     {LALT, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f},
     {{7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}}},
    {"Ctrl+Alt+F4..F8",
     {LCTRL, LALT, 0x3e, 0x3f, 0x40, 0x41, 0x42},
     {{16, 0}, {12, 0}, {15, 0}, {14, 0}, {13, 0}}},
    /* Shift beside them changes nothing: X leaves Ctrl+Alt+Shift+Fn to the
     * window. */
    {"Ctrl+Alt+Shift+F4..F8, F12",
     {LCTRL, LALT, 0x2a, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x58},
     {{16, 0}, {12, 0}, {15, 0}, {14, 0}, {13, 0}, {2, 0}}},
    {"Shift+Ctrl+Alt+F5 with Right Shift", {0x36, LCTRL, LALT, 0x3f}, {{12, 0}}},
    {"Ctrl+Alt+F1", {LCTRL, LALT, 0x3b}, {}},
    {"Right Ctrl+Alt+F4 is Alt+F4", {0xe0, 0x1d, LALT, 0x3e}, {{10, 0}}},
    {"Alt released", {LALT, LALT_UP, 0x10}, {}},
    {"Shift+F12", {0x2a, 0x58}, {}},
};

TEST_F(Kbd, HotKeysQueueCommands)
{
    for (const auto &c : hot_key_cases) {
        SCOPED_TRACE(c.name);
        scancode_clear();
        for (int b : c.bytes)
            scancode_put(static_cast<uint8_t>(b));
        scancode_dispatch();
        auto q = queued();
        EXPECT_EQ(describe(q), describe(c.expected));
        /* Setting up again empties the queue and forgets the modifiers. */
        ASSERT_EQ(kbd_init_c64(), 0);
    }
}

TEST_F(Kbd, HotKeysDoNotReachTheMatrix)
{
    feed({LALT, 0x10}); /* Alt+Q */
    feed({0x01});       /* Esc */
    feed({0x46});       /* Scroll Lock */
    EXPECT_TRUE(held_keys().empty());
}

TEST_F(Kbd, KeyReleasedWhileAltHeldStaysDown)
{
    feed({0x1e, LALT, 0x9e});
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{1, 2}}));
    feed({LALT_UP, 0x9e});
    EXPECT_TRUE(held_keys().empty());
}

/* Ctrl and Shift pressed before Alt reached the C64 as its Commodore and
 * Shift keys.  Taking the hot key lets them go there: released while Alt is
 * still held, they would stay down. */
TEST_F(Kbd, HotKeyLetsGoOfItsModifiersInTheMatrix)
{
    const struct {
        const char *name;
        std::vector<int> keys; /* in the order of pressing */
    } presses[] = {
        {"Ctrl+Alt+F5", {LCTRL, LALT, 0x3f}},
        {"Shift+Ctrl+Alt+F5", {0x2a, LCTRL, LALT, 0x3f}},
        {"Right Shift+Alt+F12", {0x36, LALT, 0x58}},
    };
    for (const auto &[name, keys] : presses) {
        SCOPED_TRACE(name);
        ASSERT_EQ(kbd_init_c64(), 0);
        for (size_t i = 0; i + 1 < keys.size(); i++)
            feed({keys[i]});
        EXPECT_FALSE(held_keys().empty()) << "the first modifier reached the C64";
        feed({keys.back()});
        EXPECT_EQ(queued().size(), 1u);
        EXPECT_TRUE(held_keys().empty());
        /* Let go in the order of pressing: Alt last. */
        for (int k : keys)
            if (k != LALT)
                feed({k | 0x80});
        feed({LALT_UP});
        EXPECT_TRUE(held_keys().empty());
    }
}

TEST_F(Kbd, OptionalF7ActionTakesTheKey)
{
    static int f7_count;
    f7_count = 0;
    kbd_set_f7_action([] { f7_count++; });
    feed({0x41, 0xc1});
    EXPECT_EQ(f7_count, 1);
    /* the release still reaches the matrix, where nothing is held */
    EXPECT_TRUE(held_keys().empty());
    feed({LCTRL, LALT, 0x41});
    EXPECT_EQ(f7_count, 2);
    EXPECT_TRUE(queued().empty());
}

/* ---------------------------------------------------------------------- */
/* Running the queue. */

TEST_F(Kbd, CommandsRunOnlyWhenTheQueueRuns)
{
    feed({LALT, 0x58, 0xd8, LALT_UP}); /* Alt+F12: soft reset */
    feed({0xe0, 0x49});                /* PgUp: RESTORE down */
    feed({0x46, 0xc6});                /* Scroll Lock: warp */
    EXPECT_EQ(maincpu_interrupt_state.pending & (IK_RESET | IK_NMI), 0);
    EXPECT_EQ(warp_mode, 0);

    kbd_run_commands();
    EXPECT_NE(maincpu_interrupt_state.pending & IK_RESET, 0);
    EXPECT_NE(maincpu_interrupt_state.pending & IK_NMI, 0);
    EXPECT_EQ(warp_mode, 1);
    EXPECT_TRUE(queued().empty());

    kbd_run_commands(); /* an empty queue runs nothing */
    EXPECT_EQ(warp_mode, 1);
}

TEST_F(Kbd, MenuHotKeyRaisesTrapWithItsCharacter)
{
    feed({LALT, 0x10});
    EXPECT_EQ(maincpu_interrupt_state.pending & IK_TRAP, 0);
    kbd_run_commands();
    EXPECT_NE(maincpu_interrupt_state.pending & IK_TRAP, 0);
    EXPECT_EQ(maincpu_interrupt_state.trap_function, kbd_menu_trap);
    EXPECT_EQ(reinterpret_cast<intptr_t>(maincpu_interrupt_state.trap_data), 'Q');
}

TEST_F(Kbd, FreezeAndStatusBarCommands)
{
    feed({LALT, 0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5}); /* Alt+Pause */
    feed({0x3f});                                     /* Alt+F5 */
    EXPECT_EQ(freeze_count, 0);
    EXPECT_EQ(show_statusbar, 2);
    kbd_run_commands();
    EXPECT_EQ(freeze_count, 1);
    EXPECT_EQ(show_statusbar, 1); /* the bar was not shown */

    kbd_set_freeze_action(nullptr);
    kbd_queue_command(KBD_CMD_FREEZE, 0);
    kbd_run_commands(); /* without an action nothing happens */
    EXPECT_EQ(freeze_count, 1);
}

TEST_F(Kbd, SeamCommandsRun)
{
    for (int command = KBD_CMD_HARD_RESET; command <= KBD_CMD_DATASETTE_RECORD; command++)
        kbd_queue_command(command, 0);
    kbd_run_commands();
    EXPECT_TRUE(queued().empty());
}

TEST_F(Kbd, CommandQueuedWhileRunningRunsInTheSameFrame)
{
    static int runs;
    runs = 0;
    kbd_set_freeze_action([] {
        if (++runs == 1)
            kbd_queue_command(KBD_CMD_FREEZE, 0);
    });
    kbd_queue_command(KBD_CMD_FREEZE, 0);
    kbd_run_commands();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(queued().empty());
}

TEST_F(Kbd, FullQueueDropsFurtherCommandsUntilItRuns)
{
    for (int i = 0; i < KBD_QUEUE_SIZE; i++)
        kbd_queue_command(KBD_CMD_FREEZE, 0);
    feed({0x46, 0xc6}); /* Scroll Lock is dropped */
    kbd_queue_command(KBD_CMD_FREEZE, 0);
    auto q = queued();
    ASSERT_EQ(q.size(), static_cast<size_t>(KBD_QUEUE_SIZE));
    EXPECT_EQ(q.back().command, KBD_CMD_FREEZE);

    kbd_run_commands();
    EXPECT_EQ(freeze_count, KBD_QUEUE_SIZE);
    EXPECT_EQ(warp_mode, 0);

    feed({0x46, 0xc6});
    kbd_run_commands();
    EXPECT_EQ(warp_mode, 1);
}

/* The input thread queues while the emulation thread runs the queue: no
 * command is lost or run twice. */
TEST_F(Kbd, QueueFilledFromInputThreadWhileItRuns)
{
    constexpr int presses = 2000;
    std::thread input([] {
        for (int i = 0; i < presses; i++) {
            kbd_command buffer[1];
            while (kbd_queued_commands(buffer, 0) >= KBD_QUEUE_SIZE / 2)
                std::this_thread::yield();
            feed({LALT, 0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5, LALT_UP});
        }
    });
    while (freeze_count < presses) {
        kbd_run_commands();
        std::this_thread::yield();
    }
    input.join();
    kbd_run_commands();
    EXPECT_EQ(freeze_count, presses);
}

TEST(KbdLog, UnknownCommandIsLoggedAndSkipped)
{
    testutil::TempDir dir;
    std::string log = dir.file("mero.log");
    ASSERT_EQ(testutil::open_log_file(log, [] { return kbd_add_resources(); }), 0);
    ASSERT_EQ(kbd_init_c64(), 0);
    freeze_count = 0;
    kbd_set_freeze_action(count_freeze);
    kbd_queue_command(17, 0);
    kbd_queue_command(-1, 0);
    kbd_queue_command(KBD_CMD_FREEZE, 0);
    kbd_run_commands();
    EXPECT_EQ(freeze_count, 1);
    std::string text = testutil::read_file(log);
    EXPECT_NE(text.find("Unknown keyboard command 17.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown keyboard command -1.\n"), std::string::npos) << text;
}

/* ---------------------------------------------------------------------- */
/* Installation. */

int previous_handler_bytes;
void previous_handler(void)
{
    scancode_read();
    previous_handler_bytes++;
}

/* The driver set up over a handler of the test's own. */
static void setup_over_previous_handler(void)
{
    ASSERT_EQ(registry_init("C64"), 0);
    ASSERT_EQ(kbd_add_resources(), 0);
    registry_apply_defaults();
    scancode_set_handler(previous_handler);
    ASSERT_EQ(kbd_init_c64(), 0);
}

TEST(KbdInstall, UnhookPutsBackThePreviousHandlerAndHookReleasesKeys)
{
    ASSERT_NO_FATAL_FAILURE(setup_over_previous_handler());
    EXPECT_EQ(scancode_get_handler(), kbd_isr);

    feed({0x1e, LALT}); /* A and Alt held */
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{1, 2}}));
    kbd_unhook_interrupt();
    EXPECT_EQ(scancode_get_handler(), previous_handler);
    feed({0x10, 0x90});
    EXPECT_EQ(previous_handler_bytes, 2);

    kbd_hook_interrupt();
    EXPECT_TRUE(held_keys().empty());
    feed({0x10}); /* Alt was forgotten: a plain Q */
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{7, 6}}));
    EXPECT_TRUE(queued().empty());

    /* Setting up again does not take the driver for the previous handler. */
    ASSERT_EQ(kbd_init_c64(), 0);
    kbd_unhook_interrupt();
    EXPECT_EQ(scancode_get_handler(), previous_handler);
}

/* The menus hand the keyboard back while the user goes on typing: a key
 * that comes once the driver's handler is in place is the driver's, and the
 * release of the keys held before must not wipe it.  The input thread
 * presses Alt the moment it sees the handler installed; Alt is then held,
 * so Alt+Q asks for the menu instead of pressing Q.  The hook is raced many
 * times: a wipe after the install shows in some of them. */
TEST(KbdInstall, KeyComingAsTheHandlerIsHookedIsKept)
{
    ASSERT_NO_FATAL_FAILURE(setup_over_previous_handler());
    int forgotten = 0;
    for (int round = 0; round < 1000; round++) {
        kbd_unhook_interrupt();
        std::atomic<bool> watching{false};
        std::thread input([&watching] {
            watching.store(true);
            scancode_handler handler;
            while ((handler = scancode_get_handler()) != kbd_isr) {
            }
            /* What a dispatch calls, without the wait for its lock that
             * would mostly let the hook finish first. */
            scancode_put(LALT);
            handler();
        });
        while (!watching.load())
            std::this_thread::yield();
        kbd_hook_interrupt();
        input.join();
        feed({0x10});
        if (!held_keys().empty())
            forgotten++;
        ASSERT_EQ(kbd_init_c64(), 0); /* empties the queue, forgets Alt */
    }
    EXPECT_EQ(0, forgotten) << "rounds in which the Alt pressed after the hook was forgotten";
    kbd_unhook_interrupt();
}

TEST(KbdInstall, SetupRefusesBadKeymapLists)
{
    static keymap_entry table[KBD_KEYMAP_ENTRIES];
    keymap maps[KBD_MAX_KEYMAPS + 1];
    size_t sizes[KBD_MAX_KEYMAPS + 1];
    for (int i = 0; i <= KBD_MAX_KEYMAPS; i++) {
        maps[i] = {table, 1, 7};
        sizes[i] = sizeof(table);
    }
    EXPECT_EQ(kbd_setup(0, maps, sizes), -1);
    EXPECT_EQ(kbd_setup(KBD_MAX_KEYMAPS + 1, maps, sizes), -1);
    sizes[1] = sizeof(table) - 1;
    EXPECT_EQ(kbd_setup(2, maps, sizes), -1);
    maps[1].entries = nullptr;
    sizes[1] = sizeof(table);
    EXPECT_EQ(kbd_setup(2, maps, sizes), -1);
    EXPECT_EQ(scancode_get_handler(), nullptr);
    EXPECT_EQ(kbd_setup(KBD_MAX_KEYMAPS, maps, sizes + 0), -1); /* maps[1] still null */
    maps[1].entries = table;
    EXPECT_EQ(kbd_setup(KBD_MAX_KEYMAPS, maps, sizes), 0);
}

/* ---------------------------------------------------------------------- */
/* "KeymapIndex" and "-keymap". */

TEST(KbdResources, KeymapIndexRefusesKeymapsThatAreNotInstalled)
{
    ASSERT_EQ(registry_init("C64"), 0);
    ASSERT_EQ(kbd_add_resources(), 0);
    registry_apply_defaults();
    registry_value value = -1;

    /* Before set-up only keymap 0 counts. */
    EXPECT_EQ(registry_set("KeymapIndex", registry_int(1)), 0);
    EXPECT_EQ(registry_set("KeymapIndex", registry_int(2)), -1);
    EXPECT_EQ(registry_set("KeymapIndex", registry_int(-1)), -1);
    ASSERT_EQ(registry_get("KeymapIndex", &value), 0);
    EXPECT_EQ(registry_as_int(value), 1);

    /* With two keymaps, index 3 selects the second one. */
    static keymap_entry first[KBD_KEYMAP_ENTRIES], second[KBD_KEYMAP_ENTRIES];
    for (int i = 0; i < KBD_KEYMAP_ENTRIES; i++)
        first[i] = second[i] = {-1, -1, 0};
    first[0x1e] = {1, 2, 0};
    second[0x1e] = {3, 4, 1};
    const keymap maps[2] = {{first, 1, 7}, {second, 6, 4}};
    const size_t sizes[2] = {sizeof(first), sizeof(second)};
    ASSERT_EQ(kbd_setup(2, maps, sizes), 0);
    feed({0x1e});
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{1, 2}}));
    feed({0x9e});

    EXPECT_EQ(registry_set("KeymapIndex", registry_int(3)), 0);
    EXPECT_EQ(registry_set("KeymapIndex", registry_int(4)), -1);
    feed({0x1e});
    EXPECT_EQ(held_keys(), (std::vector<Pos>{{3, 4}, {6, 4}}));
    feed({0x9e});
    EXPECT_TRUE(held_keys().empty());

    /* A set-up with fewer keymaps falls back to keymap 0. */
    ASSERT_EQ(kbd_init_c64(), 0);
    ASSERT_EQ(registry_get("KeymapIndex", &value), 0);
    EXPECT_EQ(registry_as_int(value), 0);
}

TEST(KbdResources, KeymapOption)
{
    struct {
        const char *argument;
        int ok;
        int value;
    } cases[] = {{"1", 1, 1}, {"0", 1, 0}, {"2", 0, 0}, {"-3", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        ASSERT_EQ(registry_init("C64"), 0);
        ASSERT_EQ(cmdline_setup(), 0);
        ASSERT_EQ(kbd_add_resources(), 0);
        ASSERT_EQ(kbd_add_options(), 0);
        registry_apply_defaults();
        std::string w0 = "mero", w1 = "-keymap", w2 = c.argument;
        char *argv[] = {w0.data(), w1.data(), w2.data(), nullptr};
        int argc = 3;
        testutil::CaptureStderr err;
        int result = cmdline_process_args(&argc, argv);
        if (c.ok)
            EXPECT_EQ(result, 0);
        else
            EXPECT_LT(result, 0);
        registry_value value = -1;
        ASSERT_EQ(registry_get("KeymapIndex", &value), 0);
        EXPECT_EQ(registry_as_int(value), c.value);
    }
}

/* ---------------------------------------------------------------------- */

TEST(KbdNames, KeyNames)
{
    struct {
        int code;
        const char *name;
    } cases[] = {{0, "None"},      {1, "Esc"},         {43, "\\"},          {58, "Caps Lock"},
                 {59, "F1"},       {68, "F10"},        {72, "Numpad "},     {85, "85"},
                 {88, "F12"},      {89, "Home"},       {99, "Numpad Enter"}, {101, "Pause"},
                 {104, "Right Alt"}, {107, "Right Win95"}};
    for (const auto &c : cases)
        EXPECT_STREQ(kbd_key_name(c.code), c.name) << c.code;
    EXPECT_EQ(kbd_key_name(-1), nullptr);
    EXPECT_EQ(kbd_key_name(KBD_KEY_CODES), nullptr);
}

} // namespace

/* ---------------------------------------------------------------------- */
/* The RESTORE key on a running machine. */

TEST(KbdMachine, RestoreKeyTakesTheNmiOncePerPress)
{
    testutil::TempDir dir;
    testutil::write_blank_roms(dir.path());
    ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
    headless_run_cycles(1);
    /* Kernal banked out, so the NMI vector is RAM's; the handler counts
     * into $6000 and returns to the loop. */
    const uint8_t program[] = {0xa9, 0x35, 0x85, 0x01, 0x4c, 0x04, 0x04}; /* LDA #$35; STA $01; JMP $0404 */
    const uint8_t handler[] = {0xee, 0x00, 0x60, 0x40};                   /* INC $6000; RTI */
    std::memcpy(mem_ram + 0x0400, program, sizeof program);
    std::memcpy(mem_ram + 0x5000, handler, sizeof handler);
    mem_ram[0xfffa] = 0x00;
    mem_ram[0xfffb] = 0x50;
    mem_ram[0x6000] = 0;
    headless_registers()->pc = 0x0400;
    headless_registers()->p |= 0x04; /* IRQs off: only the NMI may run the handler */
    headless_run_cycles(100);
    ASSERT_EQ(mem_ram[0x6000], 0);

    const struct {
        std::vector<int> bytes;
        int count;
    } steps[] = {
        {{0xe0, 0x49}, 1},             /* PgUp pressed: one NMI */
        {{}, 1},                       /* held: no further NMI */
        {{0xe0, 0xc9}, 1},             /* released */
        {{0x38, 0xe0, 0x49, 0xb8}, 2}, /* pressed with Alt held: RESTORE again */
    };
    for (const auto &step : steps) {
        for (int b : step.bytes)
            scancode_put(static_cast<uint8_t>(b));
        scancode_dispatch();
        kbd_run_commands();
        headless_run_cycles(2000);
        EXPECT_EQ(mem_ram[0x6000], step.count);
    }
    const unsigned pc = static_cast<unsigned>(headless_registers()->pc) & 0xffff;
    EXPECT_TRUE(pc >= 0x0404 && pc <= 0x0406) << std::hex << pc;
}

/* ---------------------------------------------------------------------- */
/* Keys taken by the key-driven joysticks. */

TEST(KbdJoystick, KeypadAndKeySetSetPortBitsInsteadOfC64Keys)
{
    ASSERT_EQ(registry_init("C64"), 0);
    ASSERT_EQ(kbd_add_resources(), 0);
    ASSERT_EQ(joystick_add_resources(), 0);
    ASSERT_EQ(registry_add_table(test_resources), 0);
    registry_apply_defaults();
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    ASSERT_EQ(kbd_init_c64(), 0);
    ASSERT_EQ(registry_set("JoyDevice1", registry_int(JOYDEV_KEYSET1)), 0);
    ASSERT_EQ(registry_set("JoyDevice2", registry_int(JOYDEV_NUMPAD)), 0);
    ASSERT_EQ(registry_set("KeySet1North", registry_int(17)), 0); /* W */
    ASSERT_EQ(registry_set("KeySet1Fire", registry_int(57)), 0);  /* Space */
    joystick_port_state[1] = joystick_port_state[2] = 0;

    const struct {
        const char *what;
        std::vector<int> bytes;
        uint8_t port1, port2;
        std::vector<Pos> held;
    } steps[] = {
        {"Numpad 8", {0x48}, 0x00, 0x01, {}},
        {"Numpad 7", {0x47}, 0x00, 0x05, {}},
        {"Numpad 8 released", {0xc8}, 0x00, 0x04, {}},
        {"Right Ctrl", {0xe0, 0x1d}, 0x00, 0x14, {}},
        {"W", {0x11}, 0x01, 0x14, {}},
        {"Space", {0x39}, 0x11, 0x14, {}},
        {"grey Up is a C64 key", {0xe0, 0x48}, 0x11, 0x14, {{0, 7}, {1, 7}}},
        {"Q is a C64 key", {0x10}, 0x11, 0x14, {{0, 7}, {1, 7}, {7, 6}}},
        {"all released", {0x90, 0xe0, 0xc8, 0xb9, 0x91, 0xe0, 0x9d, 0xc7}, 0x00, 0x00, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        for (int b : step.bytes)
            scancode_put(static_cast<uint8_t>(b));
        scancode_dispatch();
        EXPECT_EQ(joystick_port_state[1], step.port1);
        EXPECT_EQ(joystick_port_state[2], step.port2);
        std::vector<Pos> held = held_keys();
        std::sort(held.begin(), held.end(), [](Pos a, Pos b) { return a.row * 8 + a.column < b.row * 8 + b.column; });
        EXPECT_EQ(held, step.held);
    }
}
