/* Menu engine and dialogs of the text user interface. */
#include "dos/tui/tuimenu.h"

#include "dos/kbd.h"

#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/platform/textscreen.h"
#include "dos/tui/tui.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// These codes stand beside the TEXTSCREEN_KEY_ constants in the switches of tui_menu_run and
// tui_line_edit, so a value used there must not equal one of those constants.
enum {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_SPACE = 32,
    NO_KEY = -1 /* the key input has ended */
};

/* Key capture state, shared with the byte handler. */
int capture_key;
// Stays 0 until the key in capture_key is released; tui_capture_key loops until it changes.
int capture_result;
// Number of scan bytes still to be dropped from a sequence that began with 0xE1.
int capture_skip;
// Counts 0xE0 bytes since the last key code; exactly one means that the next code is an extended
// one.
int capture_prefix;

// Keeps null apart from an empty string, because the drawing code tests value and help for null.
char *copy_or_null(const char *text)
{
    return text != nullptr ? stralloc(text) : nullptr;
}

// Stores a copy, so a callback may return a literal or its own buffer and keeps ownership of it.
// The old value is freed before the copy is made, so the new text must not point into the item's
// current value.
void set_value(tui_menu_item *item, const char *value)
{
    free(item->value);
    item->value = copy_or_null(value);
}

/* Appends a new item and fills its label, hot key and the menu width. */
tui_menu_item *append_item(tui_menu *menu, int kind, const char *label, const char *help,
                           int value_width)
{
    auto *item = static_cast<tui_menu_item *>(xcalloc(1, sizeof(tui_menu_item)));
    item->kind = kind;
    item->hot_key_offset = -1;
    item->help = copy_or_null(help);
    item->value_width = value_width;
    if (label == nullptr)
        label = "";
    // The first '_' marks the hot key and is dropped from the stored label. For "E_xit" the offset
    // is 1 and the length 5: five bytes are allocated, 'E' is copied, then the four bytes "xit"
    // with its terminator. The hot key becomes 'X', drawn at offset 1.
    const char *mark = std::strchr(label, '_');
    if (mark != nullptr) {
        size_t offset = static_cast<size_t>(mark - label);
        size_t length = std::strlen(label);
        item->label = static_cast<char *>(xmalloc(length));
        std::memcpy(item->label, label, offset);
        std::memcpy(item->label + offset, mark + 1, length - offset);
        item->hot_key_offset = static_cast<int>(offset);
        item->hot_key = static_cast<char>(std::toupper(static_cast<unsigned char>(mark[1])));
    } else {
        item->label = stralloc(label);
    }
    // Measured on the label without its '_'. A value column needs one more cell as a gap: label
    // "Speed" with a value width of 3 needs 5 + 3 + 1 = 9 cells.
    int needed = static_cast<int>(std::strlen(item->label)) + (value_width != 0 ? value_width + 1 : 0);
    if (menu->width < needed)
        menu->width = needed;

    if (menu->first_item == nullptr) {
        menu->first_item = item;
    } else {
        tui_menu_item *last = menu->first_item;
        while (last->next != nullptr)
            last = last->next;
        last->next = item;
        item->prev = last;
    }
    menu->item_count++;
    return item;
}

// Walks the list from the start and returns null for an empty menu or an index past the end.
// Separators count as items, so an index here matches current_item and the row positions in
// tui_menu_run.
tui_menu_item *item_at(const tui_menu *menu, int index)
{
    tui_menu_item *item = menu->first_item;
    for (int i = 0; item != nullptr && i < index; i++)
        item = item->next;
    return item;
}

// A position without an item counts as a separator too, so the cursor movement never picks it.
bool is_separator(const tui_menu *menu, int index)
{
    const tui_menu_item *item = item_at(menu, index);
    return item == nullptr || item->kind == TUI_MENU_SEPARATOR;
}

/* Prints a format that takes no arguments ("%%" shows one percent sign). */
void print_plain_format(int column, int row, int width, const char *format)
{
    char *text = misc_format(format, "");
    // The finished text goes through "%s", so a percent sign left by the first formatting is not
    // taken as a new directive.
    tui_print_at(column, row, width, "%s", text);
    free(text);
}

/* Dialog with one line of text: 0 any key, 1 yes/no. */
int text_box(int frame_foreground, int frame_background, const char *title, int text_foreground,
             int text_background, int ask_yes_no, const char *format, va_list args)
{
    char *text = misc_vformat(format, args);
    int screen_width = tui_screen_width();
    int screen_height = tui_screen_height();
    // The window is 6 cells wider than the text, so cutting the text at 10 less than the screen
    // width leaves at least 4 free cells. On 80 columns the text is cut to 70 and the window is 76
    // wide, starting at column 2.
    int limit = screen_width - 10;
    if (static_cast<int>(std::strlen(text)) > limit)
        text[limit < 0 ? 0 : limit] = '\0';
    int length = static_cast<int>(std::strlen(text));
    int column = (screen_width - length - 6) / 2;
    int row = (screen_height - 5) / 2;
    tui_area *area = nullptr;
    tui_open_window(column, row, length + 6, 5, frame_foreground, frame_background, title, &area);
    tui_set_colors(text_foreground, text_background, 0);
    tui_print_at((screen_width - length) / 2, row + 2, 0, "%s", text);

    int answer = 0;
    for (;;) {
        int key = textscreen_getxkey();
        if (!ask_yes_no) {
            // Without a question the first key ends the box and is the answer itself, which
            // tui_error_box_key hands to its caller; it is NO_KEY when the input has ended.
            answer = key;
            break;
        }
        // Must come before the masking below: -1 & 0xff is 255, which matches neither letter, so
        // the loop would never end once the input has ended. The answer stays 0, the same as for
        // N.
        if (key == NO_KEY)
            break;
        // Case is ignored, and keys other than Y and N, Esc included, leave the box waiting.
        int letter = std::toupper(key & 0xff);
        if (letter == 'Y') {
            answer = 1;
            break;
        }
        if (letter == 'N')
            break;
    }
    tui_restore_area(area, column, row);
    tui_free_area(area);
    free(text);
    return answer;
}

} // namespace

tui_menu *tui_menu_create(const char *title, int item_spacing)
{
    auto *menu = static_cast<tui_menu *>(xcalloc(1, sizeof(tui_menu)));
    menu->title = copy_or_null(title);
    // Room for the title plus 4 cells, rounded up to an even number: a title of 5 characters gives
    // (5 + 5) & ~1 = 10, and one of 6 gives 11 & ~1 = 10. Appended items can only widen the menu.
    if (title != nullptr)
        menu->width = (static_cast<int>(std::strlen(title)) + 4 + 1) & ~1;
    menu->item_spacing = item_spacing;
    return menu;
}

void tui_menu_append_item(tui_menu *menu, const char *label, const char *help,
                          tui_menu_callback callback, intptr_t parameter, int value_width,
                          int behaviour)
{
    if (menu == nullptr) {
        log_info(LOG_PLAIN, "Invalid menu!");
        return;
    }
    tui_menu_item *item = append_item(menu, TUI_MENU_ACTION, label, help, value_width);
    item->callback = callback;
    item->parameter = parameter;
    item->behaviour = behaviour;
    // The callback is asked for its value at once, with 0 as its first argument, meaning not
    // activated. What it writes to the two local variables is dropped here;
    // tui_menu_refresh_values is what picks up the current item.
    if (callback != nullptr) {
        int is_current = 0;
        int item_behaviour = behaviour;
        set_value(item, callback(0, parameter, &is_current, &item_behaviour));
    }
}

// Unlike tui_menu_append_item this does not call the callback, so the item has no value until
// tui_menu_refresh_values runs or the item is activated. Its behaviour stays 0 from the zeroed
// allocation, which keeps this menu open after the submenu is left with Esc.
void tui_menu_append_submenu(tui_menu *menu, const char *label, const char *help,
                             tui_menu *submenu, tui_menu_callback callback, intptr_t parameter,
                             int value_width)
{
    if (menu == nullptr) {
        log_info(LOG_PLAIN, "Invalid menu!");
        return;
    }
    tui_menu_item *item = append_item(menu, TUI_MENU_SUBMENU, label, help, value_width);
    item->submenu = submenu;
    item->callback = callback;
    item->parameter = parameter;
}

void tui_menu_append_separator(tui_menu *menu)
{
    if (menu == nullptr) {
        log_info(LOG_PLAIN, "Invalid menu!");
        return;
    }
    append_item(menu, TUI_MENU_SEPARATOR, "", nullptr, 0);
}

// Builds menus from a static description, ending at the first row with a null label; a null table
// adds nothing. Nested tables are handled by recursion, so a table must not contain itself.
void tui_menu_append_table(tui_menu *menu, const tui_menu_entry *table)
{
    for (const tui_menu_entry *row = table; row != nullptr && row->label != nullptr; row++) {
        // Tested before the '-' label, so a row with a submenu is a submenu whatever its label
        // starts with.
        if (row->submenu != nullptr) {
            tui_menu *submenu = tui_menu_create(row->submenu_title, 1);
            tui_menu_append_table(submenu, row->submenu);
            tui_menu_append_submenu(menu, row->label, row->help, submenu, row->callback,
                                    row->parameter, row->value_width);
        } else if (row->label[0] == '-') {
            tui_menu_append_separator(menu);
        } else {
            tui_menu_append_item(menu, row->label, row->help, row->callback, row->parameter,
                                 row->value_width, row->behaviour);
        }
    }
}

// Asks the callbacks of this menu and its submenus for their present values without activating
// anything. When several items report themselves current the last one wins, and when none does
// current_item keeps its old value.
void tui_menu_refresh_values(tui_menu *menu)
{
    if (menu == nullptr)
        return;
    int index = 0;
    for (tui_menu_item *item = menu->first_item; item != nullptr; item = item->next, index++) {
        if (item->callback != nullptr) {
            int is_current = 0;
            // The callback gets a copy, so a change it makes while only being queried does not
            // alter the item's stored behaviour.
            int behaviour = item->behaviour;
            set_value(item, item->callback(0, item->parameter, &is_current, &behaviour));
            if (is_current)
                menu->current_item = index;
        } else {
            set_value(item, nullptr);
        }
        if (item->kind == TUI_MENU_SUBMENU)
            tui_menu_refresh_values(item->submenu);
    }
}

// Draws the row with one blank cell at each end, the label from the left and the value against the
// right. The value is drawn last and overwrites the label where the two meet.
void tui_menu_draw_item(const tui_menu_item *item, int width, int column, int row,
                        int highlighted)
{
    int background = highlighted ? 3 : 7;
    int end = column + width; /* first cell after the row */
    tui_set_colors(0, background, 0);
    tui_fill_row(column, row, ' ', width);

    int label_length = static_cast<int>(std::strlen(item->label));
    for (int i = 0; i < label_length && column + 1 + i < end - 1; i++) {
        // An item without a hot key has the offset -1, which no position equals, so no character
        // is picked out.
        tui_set_colors(i == item->hot_key_offset ? 4 : 0, background, 0);
        tui_put_char(column + 1 + i, row, static_cast<unsigned char>(item->label[i]));
    }
    tui_set_colors(0, background, 0);

    if (item->value != nullptr) {
        const char *value = item->value;
        int length = static_cast<int>(std::strlen(value));
        int shown = length;
        bool cut = false;
        // A value that is too long keeps its end, which tells file paths apart better than the
        // start, and its first two shown cells become dots. With a width of 8, "/home/disk.d64" is
        // moved on by 14 - 8 = 6 to "disk.d64" and appears as "..sk.d64". A value width of 0 sets
        // no limit.
        if (item->value_width > 0 && length > item->value_width) {
            shown = item->value_width;
            value += length - shown;
            cut = true;
        }
        int start = end - 1 - shown;
        for (int i = 0; i < shown; i++) {
            int character = static_cast<unsigned char>(value[i]);
            if (cut && i < 2)
                character = '.';
            tui_put_char(start + i, row, character);
        }
    }
}

// Runs the menu until it closes and returns 0 when only this menu closes, or 1 when the menus that
// opened it must close as well. A nonzero first_key is handled as if it had been typed first; keys
// waiting from before the call are flushed.
int tui_menu_run(tui_menu *menu, int first_key)
{
    if (menu == nullptr)
        return 0;
    textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);
    tui_flush_keys();

    int screen_width = tui_screen_width();
    int screen_height = tui_screen_height();
    int spacing = menu->item_spacing;
    // Two cells for the frame and one blank cell at each side of the row, matching the margins
    // that tui_menu_draw_item leaves.
    int width = menu->width + 4;
    if (width > screen_width - 2)
        width = screen_width - 2;
    // Both forms add 2 rows for the frame. With a spacing of 2 or more there is no gap after the
    // last item: 5 items at spacing 2 take 5 * 2 - 2 + 3 = 11 rows, of which 9 are inside the
    // frame.
    int height = spacing < 2 ? menu->item_count * spacing + 2
                             : menu->item_count * spacing - spacing + 3;
    int left = (screen_width - width) / 2;
    int top = (screen_height - height) / 2;
    tui_area *area = nullptr;
    tui_open_window(left, top, width, height, 15, 7, menu->title, &area);

    int count = menu->item_count;
    // The remembered position may not fit the menu, so it is checked before use. An empty menu
    // leaves current at 0, where item_at gives null; hence the null tests on item below.
    int current = menu->current_item;
    if (current < 0 || current >= count)
        current = 0;
    bool redraw = true;
    int pending = first_key;
    // Negative while the menu is open; setting it to 0 or 1 ends the loop.
    int result = -1;

    auto row_of = [&](int index) { return top + 1 + index * spacing; };

    while (result < 0) {
        if (redraw) {
            int index = 0;
            for (tui_menu_item *item = menu->first_item; item != nullptr;
                 item = item->next, index++)
                if (item->kind != TUI_MENU_SEPARATOR)
                    tui_menu_draw_item(item, width - 2, left + 1, row_of(index), 0);
            redraw = false;
        }
        tui_menu_item *item = item_at(menu, current);
        if (item != nullptr)
            tui_menu_draw_item(item, width - 2, left + 1, row_of(current), 1);
        tui_set_colors(0, 7, 0);
        tui_print_at(0, screen_height - 1, screen_width, "%s",
                     item != nullptr && item->help != nullptr ? item->help : "");

        int key;
        if (pending != 0) {
            key = pending;
            pending = 0;
        } else {
            key = textscreen_getxkey();
        }
        // Takes the highlight off before the key is handled, since the key may move current; the
        // next pass highlights whichever item is current then.
        if (item != nullptr)
            tui_menu_draw_item(item, width - 2, left + 1, row_of(current), 0);

        bool activate = false;
        switch (key) {
        case KEY_ENTER:
        case KEY_SPACE:
        case TEXTSCREEN_KEY_RIGHT:
            activate = item != nullptr;
            break;
        case NO_KEY:
        case KEY_ESC:
        case TEXTSCREEN_KEY_LEFT:
            result = 0;
            break;
        case KEY_TAB:
            result = 1;
            break;
        // Searches upwards for an item that is not a separator, then wraps to the end of the list.
        // The second loop runs only when the first found nothing, and with separators alone the
        // position stays as it is.
        case TEXTSCREEN_KEY_UP: {
            int target = -1;
            for (int i = current - 1; i >= 0 && target < 0; i--)
                if (!is_separator(menu, i))
                    target = i;
            for (int i = count - 1; i >= 0 && target < 0; i--)
                if (!is_separator(menu, i))
                    target = i;
            if (target >= 0)
                current = target;
            break;
        }
        // The mirror of the Up case: the rest of the list first, then from the top. With a
        // separator at 1 in a menu of three, Down goes from 0 to 2 and then back to 0.
        case TEXTSCREEN_KEY_DOWN: {
            int target = -1;
            for (int i = current + 1; i < count && target < 0; i++)
                if (!is_separator(menu, i))
                    target = i;
            for (int i = 0; i < count && target < 0; i++)
                if (!is_separator(menu, i))
                    target = i;
            if (target >= 0)
                current = target;
            break;
        }
        case TEXTSCREEN_KEY_HOME:
            current = 0;
            break;
        case TEXTSCREEN_KEY_END:
            if (count > 0)
                current = count - 1;
            break;
        default:
            // The range is tested first because isalnum is defined only for byte values and EOF,
            // while key may be any int. A hot key moves to the item and activates it at once; with
            // duplicates the first item in the list wins.
            if (key >= 0 && key <= 255 && std::isalnum(key)) {
                int letter = std::toupper(key);
                int index = 0;
                for (tui_menu_item *candidate = menu->first_item; candidate != nullptr;
                     candidate = candidate->next, index++) {
                    if (candidate->hot_key != 0 && candidate->hot_key == letter) {
                        current = index;
                        activate = true;
                        break;
                    }
                }
            }
            break;
        }
        // Keys that close the menu have set result already, so this also leaves the loop, through
        // its condition.
        if (!activate)
            continue;

        item = item_at(menu, current);
        // The activated item is remembered for the next run unless its callback clears this flag.
        int is_current = 1;
        tui_menu_draw_item(item, width - 2, left + 1, row_of(current), 1);
        int submenu_result = 0;
        // The submenu runs before the item's own callback, so the callback can return a value that
        // reflects what was chosen in it.
        if (item->kind == TUI_MENU_SUBMENU && item->submenu != nullptr)
            submenu_result = tui_menu_run(item->submenu, 0);
        int behaviour = item->behaviour;
        if (item->callback != nullptr)
            set_value(item, item->callback(1, item->parameter, &is_current, &behaviour));
        if (is_current)
            menu->current_item = current;
        // The menu stays open only if the submenu did not ask to close everything and the
        // behaviour, which the callback may have changed for this activation, is 0. Otherwise
        // behaviour 2 closes the whole chain, and another nonzero one closes just this menu unless
        // the submenu returned 1.
        if (submenu_result == 0 && behaviour == 0) {
            redraw = true;
            continue;
        }
        result = behaviour == 2 ? 1 : submenu_result;
    }

    tui_restore_area(area, left, top);
    tui_free_area(area);
    return result;
}

void tui_menu_free(tui_menu *menu)
{
    if (menu == nullptr)
        return;
    tui_menu_item *item = menu->first_item;
    while (item != nullptr) {
        // The link is read before the item that holds it is freed.
        tui_menu_item *next = item->next;
        free(item->label);
        free(item->help);
        free(item->value);
        free(item);
        item = next;
    }
    free(menu->title);
    free(menu);
}

// Gives the text for an on/off item: when activated it flips the resource first and shows the new
// state, otherwise it only reads. The results are literals, which set_value copies.
const char *tui_menu_toggle_value(int activated, const char *resource_name)
{
    int value;
    if (activated) {
        if (registry_toggle(resource_name, &value) < 0)
            return "Unknown";
    } else {
        registry_value current;
        if (registry_get(resource_name, &current) < 0)
            return "Unknown";
        value = registry_as_int(current);
    }
    return value ? "On" : "Off";
}

// One choice among several items that share a resource, each with its own number as parameter.
// During a refresh the item whose number equals the resource marks itself, so the menu opens on
// the active choice. It only ever sets *is_current, so the caller must initialise it. The null
// result means that no value text is shown.
const char *tui_menu_radio_value(int activated, intptr_t parameter, int *is_current,
                                 const char *resource_name)
{
    if (activated) {
        registry_set(resource_name, registry_int(static_cast<int>(parameter)));
        *is_current = 1;
    } else {
        registry_value current;
        if (registry_get(resource_name, &current) == 0 && registry_as_int(current) == parameter)
            *is_current = 1;
    }
    return nullptr;
}

void tui_error_box(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    text_box(14, 4, "Error!", 14, 4, 0, format, args);
    va_end(args);
}

int tui_error_box_key(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int key = text_box(14, 4, "Error!", 14, 4, 0, format, args);
    va_end(args);
    return key;
}

void tui_message_box(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    text_box(15, 7, nullptr, 0, 7, 0, format, args);
    va_end(args);
}

int tui_yes_no_box(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int answer = text_box(15, 7, nullptr, 0, 7, 1, format, args);
    va_end(args);
    return answer;
}

int tui_input_box(const char *title, const char *prompt, char *buffer, int maximum_length)
{
    int screen_width = tui_screen_width();
    int screen_height = tui_screen_height();
    // One cell more than the longest text, so that the cursor can stand behind the last character.
    // Long limits are capped and the text scrolls: on 80 columns a maximum of 255 gives a field of
    // 68 in a window 72 wide.
    int field = maximum_length + 1;
    if (field > screen_width - 12)
        field = screen_width - 12;
    int column = (screen_width - field - 4) / 2;
    int row = (screen_height - 4) / 2;
    tui_area *area = nullptr;
    tui_open_window(column, row, field + 4, 4, 15, 7, title, &area);
    tui_set_colors(0, 7, 0);
    print_plain_format(column + 2, row + 1, field, prompt);
    int answer = tui_line_edit(column + 2, row + 2, buffer, maximum_length, field, 0, 3);
    tui_restore_area(area, column, row);
    tui_free_area(area);
    return answer;
}

// Edits buffer in place and returns 0 for Enter, or -1 for Esc or ended input. The buffer must
// hold a terminated string and have room for maximum_length + 1 bytes. Changes are not undone on
// Esc, so a caller that needs the old text must keep a copy.
int tui_line_edit(int column, int row, char *buffer, int maximum_length, int field_width,
                  int foreground, int background)
{
    int cursor = 0;
    // Index of the first character shown. It never exceeds cursor, and cursor stays less than
    // field_width cells beyond it, so the screen cursor remains inside the field.
    int view = 0;
    if (field_width < 1)
        field_width = 1;
    textscreen_set_cursor(TEXTSCREEN_CURSOR_SOLID);
    tui_set_colors(foreground, background, 0);

    // Scrolls just far enough to show the cursor in the last cell: with a field of 10, cursor 10
    // and view 0, view becomes 1.
    auto follow_right = [&]() {
        if (cursor - view >= field_width)
            view = cursor - field_width + 1;
    };

    for (;;) {
        int length = static_cast<int>(std::strlen(buffer));
        tui_set_colors(foreground, background, 0);
        tui_print_at(column, row, field_width, "%s", buffer + view);
        tui_goto(column + cursor - view, row);
        int key = textscreen_getxkey();
        switch (key) {
        case KEY_BACKSPACE:
            if (cursor > 0) {
                // The count includes the terminator. In "abc" with the cursor at 1, three bytes
                // move down from index 1 and leave "bc".
                std::memmove(buffer + cursor - 1, buffer + cursor, length - cursor + 1);
                cursor--;
                if (cursor < view)
                    view = cursor;
            }
            break;
        case TEXTSCREEN_KEY_DEL:
            // At the end of the text there is nothing to delete, and the move would start beyond
            // the terminator.
            if (cursor < length)
                std::memmove(buffer + cursor, buffer + cursor + 1, length - cursor);
            break;
        case TEXTSCREEN_KEY_LEFT:
            if (cursor > 0) {
                cursor--;
                if (cursor < view)
                    view = cursor;
            }
            break;
        case TEXTSCREEN_KEY_RIGHT:
            if (cursor < length) {
                cursor++;
                follow_right();
            }
            break;
        case TEXTSCREEN_KEY_HOME:
            cursor = 0;
            view = 0;
            break;
        case TEXTSCREEN_KEY_END:
            cursor = length;
            // Leaves the last cell free for the cursor: 20 characters in a field of 10 give view
            // 11, so nine characters show and the cursor stands in the tenth cell.
            view = length - field_width + 1;
            if (view < 0)
                view = 0;
            break;
        case KEY_ENTER:
            textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);
            return 0;
        case NO_KEY:
        case KEY_ESC:
            textscreen_set_cursor(TEXTSCREEN_CURSOR_HIDDEN);
            return -1;
        default:
            // Accepts printable byte values only, 127 being the DEL control code. The length test
            // keeps the insertion and the moved terminator within maximum_length + 1 bytes.
            if (key >= 32 && key <= 255 && key != 127 && length < maximum_length) {
                std::memmove(buffer + cursor + 1, buffer + cursor, length - cursor + 1);
                buffer[cursor] = static_cast<char>(key);
                cursor++;
                follow_right();
            }
            break;
        }
    }
}

// Fills exactly rows by width cells, padding with blanks after a line break or the end of the
// text. Longer lines continue on the next row, split at the width and not between words; text
// beyond the last row is not drawn.
void tui_draw_text_block(int column, int row, int width, int rows, const char *text)
{
    const char *p = text != nullptr ? text : "";
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < width; x++) {
            if (*p != '\0' && *p != '\n')
                tui_put_char(column + x, row + y, static_cast<unsigned char>(*p++));
            else
                tui_put_char(column + x, row + y, ' ');
        }
        // Consumes the line break after the row is complete, so a line that exactly fills the
        // width is not followed by an empty row. With width 5, "Hello\nyou" takes two rows.
        if (*p == '\n')
            p++;
    }
}

// Takes one scan byte at a time. The first key pressed is held in capture_key and becomes the
// result only when that same key is released. For example, 0x1E followed by 0x9E gives 0x1E.
// Repeats, other keys and releases of keys pressed earlier change nothing.
void tui_capture_key_isr(int scan_byte)
{
    if (capture_skip > 0) {
        capture_skip--;
        return;
    }
    if (scan_byte == 0xE0) {
        capture_prefix++;
        return;
    }
    if (scan_byte == 0xE1) {
        // The Pause key sends six bytes beginning with 0xE1 and has no separate release code, so
        // the other five are dropped and the result is set at once instead of waiting for a
        // release.
        capture_skip = 5;
        capture_prefix = 0;
        if (capture_key == 0) {
            capture_key = 101;
            capture_result = 101;
        }
        return;
    }
    int code = scan_byte & 0x7f;
    // Translated for presses and releases alike, so that both give the same code and the
    // comparison below can match.
    if (capture_prefix == 1)
        code = kbd_translate_extended(code);
    if ((scan_byte & 0x80) == 0) {
        if (capture_key == 0)
            capture_key = code;
    } else if (capture_key != 0 && code == capture_key) {
        capture_result = code;
    }
    capture_prefix = 0;
}

int tui_capture_key(void)
{
    // Cleared for each capture: a result left from the last one would end the loop before a key
    // was read.
    capture_key = 0;
    capture_result = 0;
    capture_skip = 0;
    capture_prefix = 0;
    /* Key changes from before the capture (the key that started it) do not
     * count. */
    textscreen_discard_source_scan_bytes();
    while (capture_result == 0) {
        int byte = textscreen_read_scan_byte();
        // A negative byte means that none could be read; 0 then tells the caller that no key was
        // captured.
        if (byte < 0)
            return 0;
        tui_capture_key_isr(byte);
    }
    /* The library also buffered the captured key as a typed one; it is not
     * for the menu that asked for the capture. */
    textscreen_discard_source_keys();
    return capture_result;
}
