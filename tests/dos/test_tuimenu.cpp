/* The menu engine and the dialogs, driven by scripted keys and checked on
 * the cell grid. */
#include "dos/tui/tuimenu.h"

#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The cursor keys are 0x100 plus the key's scan code, so they can never equal a typed character:
// UP is 0x148, while 'H' is plain 0x48.
enum {
    ENTER = 13, ESC = 27, TAB = 9, SPACE = 32, BS = 8,
    UP = 0x148, DOWN = 0x150, LEFT = 0x14B, RIGHT = 0x14D, HOME = 0x147, END = 0x14F, DEL = 0x153
};

// Keys still to be handed out, taken from the front. Tests check that it is empty after a run: a
// menu that closed too early leaves keys behind.
std::vector<int> script;
// Number of keys handed out since the last feed(), which is also the index passed to on_key.
int keys_read;
/* Called before each scripted key is handed out, with its index. */
std::function<void(int)> on_key;

// The key source installed by feed(). It returns -1 once the script is used up, which the menus
// and dialogs take as the end of input, so a wrong script ends a test instead of hanging it.
int scripted_key(void)
{
    // The hook runs before the key is taken, so at index n the screen shows the effect of keys 0
    // to n - 1. It also runs when the script is empty, just before -1 is returned.
    if (on_key)
        on_key(keys_read);
    if (script.empty())
        return -1;
    int key = script.front();
    script.erase(script.begin());
    keys_read++;
    return key;
}

// Starts a new script and counts from index 0 again. It leaves on_key alone, so a test that sets
// the hook has to clear it itself, above all when its lambda refers to local variables.
void feed(std::vector<int> keys)
{
    script = std::move(keys);
    keys_read = 0;
    textscreen_set_key_source(scripted_key);
}

// Reads cells back as text. The double-line frame characters become '+', '=' and '|', so that
// expected rows can be written in plain ASCII; other codes are kept as they are.
std::string row_text(int y, int x = 0, int count = 80)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        int c = textscreen_char_at(x + i, y);
        switch (c) {
        case 201: case 187: case 200: case 188: text += '+'; break;
        case 205: text += '='; break;
        case 186: text += '|'; break;
        default: text += static_cast<char>(c); break;
        }
    }
    return text;
}

// The attributes of a run of cells, background in the high four bits and foreground in the low
// four: 0x74 is colour 4 on colour 7.
std::vector<int> row_attrs(int y, int x, int count)
{
    std::vector<int> attrs;
    for (int i = 0; i < count; i++)
        attrs.push_back(textscreen_attr_at(x + i, y));
    return attrs;
}

// Gives the 80 x 25 cells a pattern that the windows do not draw themselves, '.' in 0x1E, so a
// cell that was overwritten and not restored, or drawn outside a window, shows up in a comparison.
void fill_background(void)
{
    tui_init();
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++)
            textscreen_put_cell(x, y, '.', 0x1E);
}

// Compares characters and attributes on 25 rows, the help row included. It therefore suits the
// dialogs; a menu leaves its help text on row 24, so the menu tests compare rows 0 to 23 instead.
bool screen_is_background(void)
{
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++)
            if (textscreen_char_at(x, y) != '.' || textscreen_attr_at(x, y) != 0x1E)
                return false;
    return true;
}

/* Menus of a test, with their submenus, freed when the tests end. */
std::vector<tui_menu *> owned_menus;

// Frees the submenus before the menu whose items lead to them, since the walk needs those items. A
// submenu must hang under one item alone: shared by two, it would be freed twice.
void free_tree(tui_menu *menu)
{
    for (tui_menu_item *item = menu->first_item; item != nullptr; item = item->next)
        if (item->kind == TUI_MENU_SUBMENU && item->submenu != nullptr)
            free_tree(item->submenu);
    tui_menu_free(menu);
}

// Registers a top-level menu for freeing after the tests and hands it back, so it can wrap the
// creating call. A submenu must not be registered as well, because free_tree() already reaches it
// through its parent.
tui_menu *owned(tui_menu *menu)
{
    owned_menus.push_back(menu);
    return menu;
}

// Googletest calls TearDown() after the last test has run and deletes the environment itself,
// which is why it is created with new and not deleted here.
class MenuReaper : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (tui_menu *menu : owned_menus)
            free_tree(menu);
        // Without this a second TearDown(), as a repeated run can cause, would free the same menus
        // again.
        owned_menus.clear();
    }
};
::testing::Environment *const reaper = ::testing::AddGlobalTestEnvironment(new MenuReaper);

/* Callbacks record every call; activation sets the behaviour and the
 * is-current flag as the test asks. */
struct call {
    // 0 when the menu merely asks for the value to show, non-zero when the user chose the item.
    int activated;
    intptr_t parameter;
};
// Holds value queries and activations in the order they came. Tests clear it after building a
// menu, or filter it with activations().
std::vector<call> calls;
int next_behaviour = -1;   /* -1: leave the item's behaviour */
int clear_current;         /* 1: the callback clears the is-current flag */
const char *value_text = "val";

// Behaviour and current flag are touched on activation alone, so a value query, such as the one
// made while appending, leaves the item's settings as they were.
const char *recording_callback(int activated, intptr_t parameter, int *is_current, int *behaviour)
{
    calls.push_back({activated, parameter});
    if (activated) {
        if (next_behaviour >= 0)
            *behaviour = next_behaviour;
        if (clear_current)
            *is_current = 0;
    }
    return value_text;
}

// The parameters of the chosen items in calling order, with value queries left out. For an item
// inside a submenu, its own parameter comes before that of the submenu's item.
std::vector<intptr_t> activations(void)
{
    std::vector<intptr_t> result;
    for (const auto &c : calls)
        if (c.activated)
            result.push_back(c.parameter);
    return result;
}

/* "Test" menu: Alpha(1), Beta(2), separator, Gamma(3), "Dup _again"(4, hot
 * key A like Alpha). */
tui_menu *sample_menu(int behaviour)
{
    // Positions count the separator: Alpha is 0, Beta 1, the separator 2, Gamma 3 and "Dup again"
    // 4. The width comes from Beta: 4 cells of label, 1 of gap and 6 of value make 11.
    tui_menu *menu = owned(tui_menu_create("Test", 1));
    tui_menu_append_item(menu, "_Alpha", "Help of alpha", recording_callback, 1, 0, behaviour);
    tui_menu_append_item(menu, "_Beta", nullptr, recording_callback, 2, 6, behaviour);
    tui_menu_append_separator(menu);
    tui_menu_append_item(menu, "_Gamma", "Help of gamma", recording_callback, 3, 0, behaviour);
    tui_menu_append_item(menu, "Dup _again", nullptr, recording_callback, 4, 0, behaviour);
    // Appending asked the callback for the four values; those calls are dropped so that tests see
    // what happens from here on.
    calls.clear();
    return menu;
}

// Sends the log to a file in the test's directory and returns its path, to be read back once the
// message has been written. The directory must outlive that reading.
std::string open_log(testutil::TempDir &dir)
{
    std::string path = dir.file("menu.log");
    testutil::open_log_file(path);
    return path;
}

} // namespace

// The first underscore alone is the mark: "a_b_c" becomes "ab_c" with hot key 'B'. The offset
// counts in the label as shown, and the hot key is kept in upper case. Without a mark the key is 0
// and the offset -1.
TEST(TuiMenu, LabelsLoseTheirMarkAndGiveTheHotKey)
{
    const struct {
        const char *label;
        const char *shown;
        char hot_key;
        int offset;
    } cases[] = {{"_Alpha", "Alpha", 'A', 0}, {"Ne_xt", "Next", 'X', 2}, {"plain", "plain", 0, -1},
                 {"a_b_c", "ab_c", 'B', 1}, {"_8 bit", "8 bit", '8', 0}};
    for (const auto &c : cases) {
        tui_menu *menu = tui_menu_create(nullptr, 1);
        tui_menu_append_item(menu, c.label, nullptr, nullptr, 0, 0, 0);
        ASSERT_NE(menu->first_item, nullptr);
        EXPECT_STREQ(menu->first_item->label, c.shown);
        EXPECT_EQ(menu->first_item->hot_key, c.hot_key) << c.label;
        EXPECT_EQ(menu->first_item->hot_key_offset, c.offset) << c.label;
        tui_menu_free(menu);
    }
}

// A title counts as its length rounded up to an even number plus 4: "Odd" gives 4 + 4 = 8 and
// "Title5" gives 6 + 4 = 10. A menu without a title starts at 0.
TEST(TuiMenu, WidthStartsFromTheTitleAndGrowsWithItems)
{
    const struct {
        const char *title;
        int width;
    } titles[] = {{nullptr, 0}, {"Odd", 8}, {"Test", 8}, {"Title5", 10}};
    for (const auto &t : titles) {
        tui_menu *menu = tui_menu_create(t.title, 1);
        EXPECT_EQ(menu->width, t.width);
        EXPECT_EQ(menu->current_item, 0);
        EXPECT_EQ(menu->item_count, 0);
        tui_menu_free(menu);
    }
    tui_menu *menu = tui_menu_create("Test", 1);
    tui_menu_append_item(menu, "_Beta", nullptr, nullptr, 0, 6, 0);
    // Label 4, gap 1 and value 6 make 11, more than the 8 of the title. The gap is counted only
    // when a value width is given: the 19 characters of the longer label below give exactly 19.
    EXPECT_EQ(menu->width, 11);
    tui_menu_append_item(menu, "Short", nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(menu->width, 11);
    tui_menu_append_submenu(menu, "A much longer _label", nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(menu->width, 19);
    tui_menu_append_separator(menu);
    EXPECT_EQ(menu->item_count, 4);
    tui_menu_free(menu);
}

// An ordinary item gets its value by one call with activated 0 while it is appended. A submenu
// item does not call its callback at that point, so the count stays at 1 after the second append.
TEST(TuiMenu, AppendingAsksTheCallbackForItsValue)
{
    tui_menu *menu = owned(tui_menu_create(nullptr, 1));
    calls.clear();
    tui_menu_append_item(menu, "_Item", "help", recording_callback, 7, 5, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].activated, 0);
    EXPECT_EQ(calls[0].parameter, 7);
    EXPECT_STREQ(menu->first_item->value, "val");
    EXPECT_STREQ(menu->first_item->help, "help");
    EXPECT_EQ(menu->first_item->behaviour, 1);

    tui_menu *sub = tui_menu_create(nullptr, 1);
    tui_menu_append_submenu(menu, "_Sub", nullptr, sub, recording_callback, 8, 0);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(menu->first_item->next->kind, TUI_MENU_SUBMENU);
    EXPECT_EQ(menu->first_item->next->behaviour, 0);
    EXPECT_EQ(menu->first_item->next->prev, menu->first_item);
}

// A null menu is refused before the callback is asked, so nothing is recorded and the message in
// the log is the only effect.
TEST(TuiMenu, AppendingToNoMenuIsLogged)
{
    testutil::TempDir dir;
    std::string log = open_log(dir);
    calls.clear();
    tui_menu_append_item(nullptr, "_x", nullptr, recording_callback, 0, 0, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(testutil::read_file(log).find("Invalid menu!\n"), std::string::npos);
}

TEST(TuiMenu, TablesBuildItemsSeparatorsAndIndependentSubmenus)
{
    // The columns are label, help, callback, parameter, value width, behaviour, submenu table and
    // submenu title. A null label ends a table and "--" stands for a separator.
    static const tui_menu_entry inner[] = {
        {"_One", "first", recording_callback, 11, 0, 1, nullptr, nullptr},
        {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};
    static const tui_menu_entry outer[] = {
        {"_Left", "left help", nullptr, 1, 0, 0, inner, "Left side"},
        {"--", nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
        {"_Right", nullptr, recording_callback, 2, 4, 0, inner, nullptr},
        {"_Plain", nullptr, nullptr, 3, 0, 2, nullptr, nullptr},
        {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};
    tui_menu *menu = owned(tui_menu_create(nullptr, 1));
    tui_menu_append_table(menu, outer);
    ASSERT_EQ(menu->item_count, 4);
    tui_menu_item *left = menu->first_item;
    tui_menu_item *separator = left->next;
    tui_menu_item *right = separator->next;
    tui_menu_item *plain = right->next;
    EXPECT_EQ(left->kind, TUI_MENU_SUBMENU);
    EXPECT_EQ(separator->kind, TUI_MENU_SEPARATOR);
    EXPECT_EQ(right->kind, TUI_MENU_SUBMENU);
    EXPECT_EQ(plain->kind, TUI_MENU_ACTION);
    EXPECT_EQ(plain->behaviour, 2);
    EXPECT_EQ(right->value_width, 4);
    ASSERT_NE(left->submenu, nullptr);
    // Both outer rows name the same inner table, yet each must get a menu of its own: free_tree()
    // would otherwise free one submenu twice, and the two would share their current item.
    EXPECT_NE(left->submenu, right->submenu);
    EXPECT_STREQ(left->submenu->title, "Left side");
    // "Left side" has 9 characters, rounded up to 10, plus 4 gives 14; the short item "One" does
    // not widen it.
    EXPECT_EQ(left->submenu->width, 14);
    EXPECT_EQ(right->submenu->title, nullptr);
    EXPECT_STREQ(left->submenu->first_item->label, "One");
    EXPECT_NE(left->submenu->first_item, right->submenu->first_item);
    EXPECT_EQ(left->submenu->first_item->behaviour, 1);
}

// The row is 13 cells wide from column 33. The label starts in its second cell and the value ends
// in the last but one, which leaves a blank at both edges; the samples read one cell beyond to
// catch an overrun.
TEST(TuiMenu, ItemRowShowsLabelHotKeyAndValue)
{
    fill_background();
    tui_menu *menu = owned(tui_menu_create(nullptr, 1));
    value_text = "Off";
    tui_menu_append_item(menu, "_Beta", nullptr, recording_callback, 0, 6, 0);
    tui_menu_item *item = menu->first_item;

    tui_menu_draw_item(item, 13, 33, 11, 0);
    EXPECT_EQ(row_text(11, 32, 15), ". Beta    Off .");
    std::vector<int> normal(13, 0x70);
    normal[1] = 0x74;
    EXPECT_EQ(row_attrs(11, 33, 13), normal);

    tui_menu_draw_item(item, 13, 33, 11, 1);
    // Highlighting changes the background from 7 to 3 and keeps both foregrounds, so the hot key
    // goes from 0x74 to 0x34.
    std::vector<int> lit(13, 0x30);
    lit[1] = 0x34;
    EXPECT_EQ(row_attrs(11, 33, 13), lit);

    const struct {
        const char *value;
        const char *row;
    } values[] = {{"ABCDEFGHIJ", " Beta ..GHIJ "}, {"ABCDEF", " Beta ABCDEF "}, {"", " Beta        "}};
    // Between the blank edges there are 11 cells; label and gap take 5, so 6 remain. "ABCDEF" just
    // fits, while the 10 characters of "ABCDEFGHIJ" are shown as two points and the last 4.
    for (const auto &v : values) {
        misc_replace_string(&item->value, v.value);
        tui_menu_draw_item(item, 13, 33, 11, 0);
        EXPECT_EQ(row_text(11, 33, 13), v.row) << v.value;
    }
    free(item->value);
    // The item stays in an owned menu, so the pointer must not keep the freed string. Null also
    // has to draw the same blank value as an empty string does.
    item->value = nullptr;
    tui_menu_draw_item(item, 13, 33, 11, 0);
    EXPECT_EQ(row_text(11, 33, 13), " Beta        ");

    /* A label longer than the row stops one cell before its end. */
    tui_menu_append_item(menu, "Very long label", nullptr, nullptr, 0, 0, 0);
    tui_menu_draw_item(item->next, 8, 33, 12, 0);
    EXPECT_EQ(row_text(12, 33, 9), " Very l .");
    // value_text is shared by the whole file, and the window test that follows expects "val" in
    // its rows.
    value_text = "val";
}

TEST(TuiMenu, WindowLayoutAndHelpLineThenEscRestores)
{
    fill_background();
    tui_menu *menu = sample_menu(1);
    std::vector<std::string> rows;
    std::string help;
    std::vector<int> help_attrs;
    // Takes its picture before the first key is handed out, when the menu has been drawn and
    // nothing has been pressed yet. Later calls are ignored so that the rows are collected once.
    on_key = [&](int index) {
        if (index != 0)
            return;
        // The 18 columns from 31 hold one background cell, the 15 of the window and two more on
        // its right, so drawing outside the frame would be noticed.
        for (int y = 9; y <= 15; y++)
            rows.push_back(row_text(y, 31, 18));
        help = row_text(24);
        help_attrs = row_attrs(24, 0, 80);
    };
    feed({ESC});
    EXPECT_EQ(tui_menu_run(menu, 0), 0);
    // The hook refers to local variables of this test and must not survive it.
    on_key = nullptr;
    /* Width 11 + 4 = 15 at column 32, height 4 + 2 = 6 at row 9. */
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], ".+== Test =====+..");
    EXPECT_EQ(rows[1], ".| Alpha   val |..");
    EXPECT_EQ(rows[2], ".| Beta    val |..");
    EXPECT_EQ(rows[3], ".|             |..");
    EXPECT_EQ(rows[4], ".| Gamma   val |..");
    EXPECT_EQ(rows[6], ".+=============+..");
    EXPECT_EQ(help, "Help of alpha" + std::string(67, ' '));
    EXPECT_EQ(help_attrs, std::vector<int>(80, 0x70));
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_HIDDEN);
    /* Everything except the help row is back. */
    for (int y = 0; y < 24; y++)
        EXPECT_EQ(row_text(y), std::string(80, '.')) << y;
}

// Behaviour 1 closes the menu after the activation, so each case ends with its chosen item. Up and
// Down wrap round and step over the separator. With Alpha current, 'a' takes Alpha and not "Dup
// again". Keys without a match, F1 among them, are ignored.
TEST(TuiMenu, KeysMoveAndActivate)
{
    const struct {
        std::vector<int> keys;
        intptr_t activated;
    } cases[] = {
        {{ENTER}, 1},
        {{SPACE}, 1},
        {{RIGHT}, 1},
        {{UP, ENTER}, 4},
        {{END, DOWN, ENTER}, 1},
        {{DOWN, DOWN, ENTER}, 3},
        {{DOWN, DOWN, UP, ENTER}, 2},
        {{DOWN, DOWN, DOWN, HOME, ENTER}, 1},
        {{END, ENTER}, 4},
        {{'a'}, 1},
        {{'A'}, 1},
        {{'g'}, 3},
        {{'b'}, 2},
        {{'z', '!', 0x13B, ENTER}, 1},
    };
    for (const auto &c : cases) {
        fill_background();
        tui_menu *menu = sample_menu(1);
        feed(c.keys);
        EXPECT_EQ(tui_menu_run(menu, 0), 0);
        EXPECT_EQ(activations(), std::vector<intptr_t>{c.activated}) << c.keys.size();
        // Without this a menu that closed before the last key could pass unnoticed.
        EXPECT_TRUE(script.empty());
    }
}

// Behaviour 0 keeps the menu open, 1 closes it with result 0, and 2 closes the whole chain with
// result 1. What the callback sets overrides the item: an item of 2 whose callback sets 0 stays
// open until Esc. Left leaves like Esc, and Tab gives 1 without choosing anything.
TEST(TuiMenu, BehaviourDecidesWhatCloses)
{
    const struct {
        int item_behaviour;
        int callback_behaviour;
        std::vector<int> keys;
        int result;
        size_t activations;
    } cases[] = {
        {0, -1, {ENTER, ESC}, 0, 1},
        {0, -1, {ENTER, LEFT}, 0, 1},
        {0, -1, {ENTER, ENTER, TAB}, 1, 2},
        {1, -1, {ENTER}, 0, 1},
        {2, -1, {ENTER}, 1, 1},
        {0, 2, {ENTER}, 1, 1},
        {2, 0, {ENTER, ESC}, 0, 1},
        {0, -1, {TAB}, 1, 0},
    };
    for (const auto &c : cases) {
        fill_background();
        tui_menu *menu = sample_menu(c.item_behaviour);
        next_behaviour = c.callback_behaviour;
        feed(c.keys);
        EXPECT_EQ(tui_menu_run(menu, 0), c.result);
        EXPECT_EQ(activations().size(), c.activations);
        EXPECT_TRUE(script.empty());
        for (int y = 0; y < 24; y++)
            ASSERT_EQ(row_text(y), std::string(80, '.')) << y;
        // The override is global and would otherwise change the next case and the later tests.
        next_behaviour = -1;
    }
}

// The submenu item's own callback is activated after its submenu has closed, hence 21 before 9,
// and it is activated even when the user left with Esc or Tab. A result of 1 from the submenu ends
// the parent too, whereas 0 leaves it waiting for the next key.
TEST(TuiMenu, SubmenusNestAndReturn)
{
    const struct {
        std::vector<int> keys;
        int result;
        std::vector<intptr_t> activated;
    } cases[] = {
        /* Esc in the submenu goes back to the parent, which stays open. */
        {{'s', ESC, ESC}, 0, {9}},
        /* Tab in the submenu leaves every menu. */
        {{'s', TAB}, 1, {9}},
        /* An item that closes its menu returns to the parent. */
        {{'s', 'o', ESC}, 0, {21, 9}},
        /* An item that closes all menus closes the parent too. */
        {{'s', 'c'}, 1, {22, 9}},
    };
    for (const auto &c : cases) {
        fill_background();
        // Only the outer menu is registered, since the submenu is freed through the item that
        // holds it.
        tui_menu *menu = owned(tui_menu_create("Main", 1));
        tui_menu *sub = tui_menu_create("Sub", 1);
        tui_menu_append_item(sub, "_One", nullptr, recording_callback, 21, 0, 1);
        tui_menu_append_item(sub, "_Close all", nullptr, recording_callback, 22, 0, 2);
        tui_menu_append_item(menu, "_First", nullptr, recording_callback, 8, 0, 1);
        tui_menu_append_submenu(menu, "_Sub", nullptr, sub, recording_callback, 9, 0);
        calls.clear();
        feed(c.keys);
        EXPECT_EQ(tui_menu_run(menu, 0), c.result);
        EXPECT_EQ(activations(), c.activated);
        EXPECT_TRUE(script.empty());
        for (int y = 0; y < 24; y++)
            ASSERT_EQ(row_text(y), std::string(80, '.')) << y;
    }
}

TEST(TuiMenu, SubmenuOpensAsNestedWindow)
{
    fill_background();
    tui_menu *menu = owned(tui_menu_create(nullptr, 1));
    tui_menu *sub = tui_menu_create("Sub", 1);
    tui_menu_append_item(sub, "_Inner", "inner help", nullptr, 0, 0, 1);
    tui_menu_append_submenu(menu, "_Outer item", "outer help", sub, nullptr, 0, 0);
    std::string sub_top, help;
    on_key = [&](int index) {
        // Index 1 is the moment after Enter opened the submenu and before the first Esc closes it.
        // Its help text has replaced the parent's on row 24.
        if (index == 1) {
            sub_top = row_text(11, 34, 12);
            help = row_text(24, 0, 10);
        }
    };
    feed({ENTER, ESC, ESC});
    EXPECT_EQ(tui_menu_run(menu, 0), 0);
    on_key = nullptr;
    /* Submenu width 8 + 4 = 12 at column 34, height 3 at row 11. */
    EXPECT_EQ(sub_top, "+= Sub ====+");
    EXPECT_EQ(help, "inner help");
}

// The current item is where the menu opens next time. It is set by an activation, not by moving
// the highlight, and a callback that clears its flag keeps the old one.
TEST(TuiMenu, CurrentItemIsRememberedUnlessTheCallbackDeclines)
{
    fill_background();
    tui_menu *menu = sample_menu(0);
    feed({'g', ESC});
    tui_menu_run(menu, 0);
    // This is the position, which counts the separator; for Gamma it happens to equal the
    // parameter 3.
    EXPECT_EQ(menu->current_item, 3);
    calls.clear();
    feed({ENTER, ESC});
    tui_menu_run(menu, 0);
    EXPECT_EQ(activations(), std::vector<intptr_t>{3});

    /* Moving without activating changes nothing. */
    feed({DOWN, ESC});
    tui_menu_run(menu, 0);
    EXPECT_EQ(menu->current_item, 3);

    // Beta is activated, but its callback clears the flag, so Gamma stays current.
    clear_current = 1;
    feed({'b', ESC});
    tui_menu_run(menu, 0);
    clear_current = 0;
    EXPECT_EQ(menu->current_item, 3);
}

TEST(TuiMenu, FirstKeyActsAsTheFirstPress)
{
    fill_background();
    tui_menu *menu = sample_menu(1);
    // With an empty script the activation can come from the key argument alone, and behaviour 1
    // closes the menu before any key is read.
    feed({});
    EXPECT_EQ(tui_menu_run(menu, 'g'), 0);
    EXPECT_EQ(activations(), std::vector<intptr_t>{3});

    /* A first key without match leaves the menu open on its current item. */
    calls.clear();
    menu->current_item = 1;
    feed({ENTER});
    EXPECT_EQ(tui_menu_run(menu, 'q'), 0);
    EXPECT_EQ(activations(), std::vector<intptr_t>{2});
    // The 'q' passed as an argument did not come through the key source, so Enter is the single
    // key counted.
    EXPECT_EQ(keys_read, 1);
}

TEST(TuiMenu, PendingKeysAreDiscardedAtOpening)
{
    fill_background();
    tui_menu *menu = sample_menu(1);
    // Had this key survived the opening, it would have activated Gamma (3) instead of leaving
    // Enter to activate Alpha (1).
    textscreen_push_key('g');
    feed({ENTER});
    tui_menu_run(menu, 0);
    EXPECT_EQ(activations(), std::vector<intptr_t>{1});
}

// Behaviour 0 would keep this menu open, so the return shows that -1 closes it by itself, with the
// same result as Esc and without activating an item.
TEST(TuiMenu, EndOfKeyInputClosesTheMenu)
{
    fill_background();
    tui_menu *menu = sample_menu(0);
    feed({});
    EXPECT_EQ(tui_menu_run(menu, 0), 0);
    EXPECT_TRUE(activations().empty());
}

// Activation, movement and letters must cope with a menu that has no items at all. The empty
// script at the end shows that none of the first four keys closed it.
TEST(TuiMenu, EmptyMenuOpensAndCloses)
{
    fill_background();
    tui_menu *menu = owned(tui_menu_create("Empty", 1));
    feed({ENTER, UP, DOWN, 'a', ESC});
    EXPECT_EQ(tui_menu_run(menu, 0), 0);
    EXPECT_TRUE(script.empty());
}

namespace {
int radio_value;
int flag_value;
// The registry calls this to store a new value; returning 0 accepts it.
int set_radio(registry_value value, intptr_t)
{
    radio_value = registry_as_int(value);
    return 0;
}
int set_flag(registry_value value, intptr_t)
{
    flag_value = registry_as_int(value);
    return 0;
}
// Each row gives the name, type, default, address of the current value, setter and setter
// parameter; a null name ends the table. The addresses matter because a later step changes a
// variable directly.
const resource test_resources[] = {
    {"TestRadio", RES_INTEGER, registry_int(20), &radio_value, set_radio, 0},
    {"TestFlag", RES_INTEGER, registry_int(0), &flag_value, set_flag, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0}};

// The item's parameter is the value it stands for, so one callback serves the three rates. The
// is-current flag is passed on so that the entry matching the resource can be marked.
const char *radio_callback(int activated, intptr_t parameter, int *is_current, int *)
{
    return tui_menu_radio_value(activated, parameter, is_current, "TestRadio");
}
const char *flag_callback(int activated, intptr_t, int *, int *)
{
    return tui_menu_toggle_value(activated, "TestFlag");
}
const char *unknown_callback(int activated, intptr_t, int *, int *)
{
    return tui_menu_toggle_value(activated, "NoSuchResource");
}
} // namespace

// Follows the values in both directions: resources changed elsewhere must show after a refresh,
// and choices made in the menu must reach the resources. Defaults are applied before the items are
// appended, because appending already asks for their values.
TEST(TuiMenu, RadioAndToggleItemsFollowTheirResources)
{
    registry_init("C64");
    registry_add_table(test_resources);
    registry_apply_defaults();

    tui_menu *menu = owned(tui_menu_create(nullptr, 1));
    tui_menu *rates = tui_menu_create("Rate", 1);
    for (int rate : {10, 20, 30})
        tui_menu_append_item(rates, "_Rate", nullptr, radio_callback, rate, 0, 1);
    tui_menu_append_submenu(menu, "_Rates", nullptr, rates, nullptr, 0, 0);
    tui_menu_append_item(menu, "_Flag", nullptr, flag_callback, 0, 3, 0);
    tui_menu_append_item(menu, "_Unknown", nullptr, unknown_callback, 0, 7, 0);
    tui_menu_append_item(menu, "_Plain", nullptr, nullptr, 0, 0, 0);
    tui_menu_item *flag = menu->first_item->next;
    EXPECT_STREQ(flag->value, "Off");
    EXPECT_STREQ(flag->next->value, "Unknown");

    // Refreshing the outer menu also reaches its submenu: the default rate 20 is entry 1 of 10, 20
    // and 30. The outer menu has no radio items, so its current item does not move.
    tui_menu_refresh_values(menu);
    EXPECT_EQ(rates->current_item, 1);
    EXPECT_EQ(menu->current_item, 0);

    registry_set("TestRadio", registry_int(30));
    // Written past the registry on purpose; the refresh sees it because the resource is read
    // through its address.
    flag_value = 1;
    // An item without a callback has nothing to supply a value, so the refresh must clear this
    // text rather than keep it.
    misc_replace_string(&flag->next->next->value, "stale");
    tui_menu_refresh_values(menu);
    EXPECT_EQ(rates->current_item, 2);
    EXPECT_STREQ(flag->value, "On");
    EXPECT_EQ(flag->next->next->value, nullptr);

    /* Choosing a rate sets the resource and closes the rate menu only. */
    fill_background();
    // 'r' opens the rates at entry 2, Home moves to 10 and Enter sets it and closes that menu. The
    // parent is still open for 'f', which turns the flag from 1 to 0, and Esc ends it.
    feed({'r', HOME, ENTER, 'f', ESC});
    EXPECT_EQ(tui_menu_run(menu, 0), 0);
    EXPECT_EQ(radio_value, 10);
    EXPECT_EQ(rates->current_item, 0);
    EXPECT_EQ(flag_value, 0);
    EXPECT_STREQ(flag->value, "Off");
    EXPECT_EQ(menu->current_item, 1);
    // A toggle returns the text of the new state: the flag was 0 and is now 1.
    EXPECT_STREQ(tui_menu_toggle_value(1, "TestFlag"), "On");
    EXPECT_STREQ(tui_menu_toggle_value(1, "NoSuchResource"), "Unknown");
}

TEST(TuiDialogs, ErrorBoxLayoutAndAnyKey)
{
    fill_background();
    std::vector<std::string> rows;
    std::vector<int> frame, text;
    on_key = [&](int) {
        // One key closes the box, so this hook should run once; a second request for a key would
        // add 6 more rows and fail the size check below.
        for (int y = 10; y <= 15; y++)
            rows.push_back(row_text(y, 31, 18));
        frame = row_attrs(10, 32, 15);
        text = row_attrs(12, 35, 9);
    };
    feed({'x'});
    tui_error_box("Disk %s", "full");
    on_key = nullptr;
    EXPECT_TRUE(script.empty());
    /* "Disk full": 9 cells, box 15 x 5 at (32, 10), text at column 35. */
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], ".+= Error! ====+..");
    EXPECT_EQ(rows[1], ".|             |..");
    EXPECT_EQ(rows[2], ".|  Disk full  |..");
    EXPECT_EQ(rows[3], ".|             |..");
    EXPECT_EQ(rows[4], ".+=============+..");
    EXPECT_EQ(rows[5], std::string(18, '.'));
    EXPECT_EQ(frame, std::vector<int>(15, 0x4E));
    EXPECT_EQ(text, std::vector<int>(9, 0x4E));
    EXPECT_TRUE(screen_is_background());
}

// The limit is 80 - 10 = 70 cells, so 30 of the 100 characters are dropped. Row 12 is the text row
// of a box of 5 rows that starts at row 10.
TEST(TuiDialogs, LongTextIsCutToTheScreenWidthLessTen)
{
    fill_background();
    std::string long_text(100, 'x');
    std::string top;
    on_key = [&](int) { top = row_text(12); };
    feed({ENTER});
    tui_message_box("%s", long_text.c_str());
    on_key = nullptr;
    /* 70 cells: box 76 wide at column 2, text from column 5. */
    EXPECT_EQ(top, "..|  " + std::string(70, 'x') + "  |..");
    EXPECT_TRUE(screen_is_background());
}

TEST(TuiDialogs, MessageBoxColours)
{
    fill_background();
    int frame = 0, text = 0, title = 0;
    on_key = [&](int) {
        frame = textscreen_attr_at(32, 10);
        text = textscreen_attr_at(35, 12);
        // "50%  done" has 9 cells, so the box lies at (32, 10) like that of the error test. There
        // this cell is the blank before the title; here it must be plain frame (205), as a message
        // box has no title.
        title = textscreen_char_at(34, 10);
    };
    feed({ESC});
    tui_message_box("%d%%  done", 50);
    on_key = nullptr;
    EXPECT_EQ(frame, 0x7F);
    EXPECT_EQ(text, 0x70);
    EXPECT_EQ(title, 205);
}

// Other keys, Esc and Enter included, are skipped and do not count as an answer, so a question
// cannot be dismissed by accident.
TEST(TuiDialogs, YesNoWaitsForYOrN)
{
    const struct {
        std::vector<int> keys;
        int answer;
    } cases[] = {{{'y'}, 1}, {{'Y'}, 1}, {{'n'}, 0}, {{'N'}, 0},
                 {{'x', ESC, ENTER, ' ', 'y'}, 1}, {{UP, 'q', 'n'}, 0}};
    for (const auto &c : cases) {
        fill_background();
        feed(c.keys);
        EXPECT_EQ(tui_yes_no_box("Replace?  (%s)", "Y/N"), c.answer);
        EXPECT_TRUE(script.empty());
        EXPECT_TRUE(screen_is_background());
    }
    /* No more keys: the answer is no rather than waiting for ever. */
    feed({'x'});
    EXPECT_EQ(tui_yes_no_box("Sure?"), 0);
}

TEST(TuiDialogs, InputBoxLayoutAndAnswer)
{
    fill_background();
    char buffer[16] = "";
    std::vector<std::string> rows;
    int prompt_attr = 0, field_attr = 0, cursor = 0;
    on_key = [&](int index) {
        // Index 3 is the moment after "abc" was typed and before Enter is handed out.
        if (index != 3)
            return;
        for (int y = 10; y <= 14; y++)
            rows.push_back(row_text(y, 31, 18));
        prompt_attr = textscreen_attr_at(34, 11);
        // The last of the 11 field cells, columns 34 to 44. The field is one wider than the
        // maximum of 10, which leaves a place for the cursor behind a full text.
        field_attr = textscreen_attr_at(44, 12);
        cursor = textscreen_cursor_shape();
    };
    feed({'a', 'b', 'c', ENTER});
    EXPECT_EQ(tui_input_box("Name", "Enter %%:", buffer, 10), 0);
    on_key = nullptr;
    EXPECT_STREQ(buffer, "abc");
    /* Field 11, box 15 x 4 at (32, 10). */
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], ".+== Name =====+..");
    EXPECT_EQ(rows[1], ".| Enter %:    |..");
    EXPECT_EQ(rows[2], ".| abc         |..");
    EXPECT_EQ(rows[3], ".+=============+..");
    EXPECT_EQ(prompt_attr, 0x70);
    EXPECT_EQ(field_attr, 0x30);
    EXPECT_EQ(cursor, TEXTSCREEN_CURSOR_SOLID);
    EXPECT_EQ(textscreen_cursor_shape(), TEXTSCREEN_CURSOR_HIDDEN);
    EXPECT_TRUE(screen_is_background());

    /* Esc answers -1 and keeps the typed text. */
    feed({'x', ESC});
    EXPECT_EQ(tui_input_box("Name", "Enter:", buffer, 10), -1);
    EXPECT_STREQ(buffer, "xabc");
}

TEST(TuiDialogs, InputFieldIsLimitedByTheScreen)
{
    fill_background();
    // The maximum passed is 1024 characters, so the buffer needs at least 1025 with the
    // terminator.
    static char buffer[1100] = "";
    int left = 0;
    on_key = [&](int) { left = textscreen_char_at(4, 10); };
    feed({ENTER});
    EXPECT_EQ(tui_input_box(nullptr, "Path:", buffer, 1024), 0);
    on_key = nullptr;
    /* Field 68, box 72 wide at column 4. */
    EXPECT_EQ(left, 201);
}

// The editor starts with the cursor on the first character and inserts. Backspace at the start and
// Delete at the end do nothing, the cursor stops at both ends, and characters beyond the maximum
// are dropped. F1 and 127 type nothing, while 200 is an ordinary character.
TEST(TuiDialogs, LineEditorKeys)
{
    const struct {
        const char *initial;
        int maximum;
        std::vector<int> keys;
        // In the last case the literal is split after \xC8 because a hexadecimal escape takes as
        // many hex digits as follow, and a, b and c are hex digits too.
        const char *result;
        int answer;
    } cases[] = {
        {"", 5, {'a', 'b', 'c', 'd', 'e', 'f', 'g', ENTER}, "abcde", 0},
        {"abc", 10, {BS, BS, ENTER}, "abc", 0},
        {"abc", 10, {END, BS, ENTER}, "ab", 0},
        {"abc", 10, {DEL, ENTER}, "bc", 0},
        {"abc", 10, {END, DEL, ENTER}, "abc", 0},
        {"abc", 10, {RIGHT, 'X', ENTER}, "aXbc", 0},
        {"abc", 10, {END, RIGHT, LEFT, LEFT, LEFT, LEFT, LEFT, 'Y', ENTER}, "Yabc", 0},
        {"abc", 10, {END, HOME, 'Z', ENTER}, "Zabc", 0},
        {"abc", 10, {'q', ESC}, "qabc", -1},
        {"abc", 10, {0x13B, 200, 127, ENTER}, "\xC8" "abc", 0},
    };
    for (const auto &c : cases) {
        fill_background();
        char buffer[32];
        std::strcpy(buffer, c.initial);
        feed(c.keys);
        EXPECT_EQ(tui_line_edit(5, 5, buffer, c.maximum, 8, 0, 3), c.answer) << c.initial;
        EXPECT_STREQ(buffer, c.result);
        EXPECT_TRUE(script.empty());
    }
}

// With 8 characters in 4 cells, End shows "fgh " with the cursor on the blank behind the text.
// Three Lefts move inside the view, and the next ones pull it along by one. After Home the fourth
// Right pushes the view to "bcde".
TEST(TuiDialogs, LineEditorViewFollowsTheCursor)
{
    fill_background();
    char buffer[32] = "abcdefgh";
    std::vector<std::string> shown;
    std::vector<int> cursor;
    on_key = [&](int) {
        shown.push_back(row_text(5, 10, 4));
        // textscreen_wherex() counts columns from 1, whereas the cell functions count from 0.
        cursor.push_back(textscreen_wherex() - 1);
    };
    feed({END, LEFT, LEFT, LEFT, LEFT, LEFT, LEFT, HOME, RIGHT, RIGHT, RIGHT, RIGHT, ENTER});
    tui_line_edit(10, 5, buffer, 20, 4, 0, 3);
    on_key = nullptr;
    std::vector<std::string> expected_text = {"abcd", "fgh ", "fgh ", "fgh ", "fgh ", "efgh",
                                              "defg", "cdef", "abcd", "abcd", "abcd", "abcd", "bcde"};
    std::vector<int> expected_cursor = {10, 13, 12, 11, 10, 10, 10, 10, 10, 11, 12, 13, 13};
    EXPECT_EQ(shown, expected_text);
    EXPECT_EQ(cursor, expected_cursor);
    EXPECT_EQ(textscreen_attr_at(10, 5), 0x30);
}

TEST(TuiDialogs, TextBlockWrapsLinesAndPads)
{
    fill_background();
    tui_set_colors(0, 7, 0);
    // The block has 4 rows of 5 cells: "abcdefg" fills two, "xy" one and the empty line the last,
    // so "last line" no longer fits and row 7 must stay background.
    tui_draw_text_block(2, 3, 5, 4, "abcdefg\nxy\n\nlast line");
    EXPECT_EQ(row_text(3, 1, 7), ".abcde.");
    EXPECT_EQ(row_text(4, 1, 7), ".fg   .");
    EXPECT_EQ(row_text(5, 1, 7), ".xy   .");
    EXPECT_EQ(row_text(6, 1, 7), ".     .");
    EXPECT_EQ(row_text(7, 1, 7), ".......");
    // The bottom right cell of the block, at 2 + 4 and 3 + 3: padding takes the block's colour as
    // well.
    EXPECT_EQ(textscreen_attr_at(6, 6), 0x70);

    /* A line exactly as wide as the block steps over its newline. */
    tui_draw_text_block(2, 10, 3, 2, "abc\ndef");
    EXPECT_EQ(row_text(10, 2, 3), "abc");
    EXPECT_EQ(row_text(11, 2, 3), "def");
}

// A release is the press code plus 0x80, and the first key pressed counts: with 0x2A held, 0x1E
// comes and goes, and the answer 42 waits for 0xAA. Prefixed keys have numbers of their own: E0 48
// gives 90, plain 48 gives 72. Input that ends before the release gives 0.
TEST(TuiDialogs, CaptureKeyDeliversTheFirstKeyOnItsRelease)
{
    const struct {
        std::vector<int> bytes;
        int key;
    } cases[] = {
        {{0x1E, 0x9E}, 30},
        {{0x2A, 0x1E, 0x9E, 0xAA}, 42},
        {{0xE0, 0x48, 0xE0, 0xC8}, 90},
        {{0xE0, 0x1C, 0xE0, 0x9C}, 99},
        /* An extended code outside the table is no key at all. */
        {{0xE0, 0x38, 0xE0, 0xB8}, 0},
        {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 101},
        {{0xE0, 0xE0, 0x48, 0xC8}, 72},
        {{0x01}, 0},
        {{}, 0},
    };
    for (const auto &c : cases) {
        // Empties the queue first, so that bytes a previous case left unread cannot be taken for
        // this one's.
        while (textscreen_read_scan_byte() >= 0) {
        }
        for (int byte : c.bytes)
            textscreen_push_scan_byte(byte);
        EXPECT_EQ(tui_capture_key(), c.key) << c.bytes.size();
    }
}

namespace {
/* A key source standing in for the library's key buffer, which takes the
 * captured key as a typed one too. */
std::vector<int> source_keys;
// Like scripted_key() but without the hook, and with its own list, which the discard function
// below can empty.
int source_key(void)
{
    if (source_keys.empty())
        return -1;
    const int key = source_keys.front();
    source_keys.erase(source_keys.begin());
    return key;
}
void discard_source_keys(void) { source_keys.clear(); }
} // namespace

// One press arrives twice, as scan bytes and as a buffered key. Capturing must discard the
// buffered copy; otherwise the menu would read it next, and a captured Esc would also close that
// menu.
TEST(TuiDialogs, CapturedKeyIsNotReadAgainAsAKey)
{
    textscreen_set_key_source(source_key);
    textscreen_set_key_discard(discard_source_keys);
    const struct {
        const char *name;
        std::vector<int> bytes;
        int buffered, captured;
    } cases[] = {
        {"Enter", {0x1C, 0x9C}, 13, 28},
        {"Esc", {0x01, 0x81}, 27, 1},
    };
    for (const auto &c : cases) {
        source_keys = {c.buffered};
        for (int byte : c.bytes)
            textscreen_push_scan_byte(byte);
        EXPECT_EQ(tui_capture_key(), c.captured) << c.name;
        /* The next key the menu reads is a new one, not the captured key. */
        EXPECT_EQ(textscreen_getxkey(), -1) << c.name;
        EXPECT_EQ(textscreen_kbhit(), 0) << c.name;
    }
    // Both hooks are global. feed() replaces the key source but not the discard function, so that
    // one would stay installed for later tests.
    textscreen_set_key_source(nullptr);
    textscreen_set_key_discard(nullptr);
}
