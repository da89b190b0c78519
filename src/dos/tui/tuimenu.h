/* Menu engine and dialogs of the text user interface.
 *
 * Menu labels mark their hot key with '_' before the letter.  A callback is
 * called with (activated, parameter, is-current flag, behaviour): with
 * activated 0 it only reports, with 1 it acts; it may set the is-current
 * flag (the menu then remembers the item) and change the behaviour of this
 * activation (0 stay, 1 close this menu, 2 close all menus).  The string it
 * returns is copied as the item's value text; null clears it. */
#ifndef MERO_DOS_TUI_TUIMENU_H
#define MERO_DOS_TUI_TUIMENU_H

#include <cstdarg>
#include <cstdint>

typedef const char *(*tui_menu_callback)(int activated, intptr_t parameter, int *is_current,
                                         int *behaviour);

enum { TUI_MENU_ACTION = 0, TUI_MENU_SUBMENU = 1, TUI_MENU_SEPARATOR = 2 };

struct tui_menu;

struct tui_menu_item {
    int kind;
    char *label;
    char *help;
    char hot_key;
    int hot_key_offset;
    tui_menu_callback callback;
    intptr_t parameter;
    char *value;
    int value_width;
    int behaviour;
    tui_menu *submenu;
    tui_menu_item *next;
    tui_menu_item *prev;
};

struct tui_menu {
    char *title;
    int item_count;
    int width;
    int item_spacing;
    tui_menu_item *first_item;
    int current_item;
};

/* Row of a static item table; a row whose label is null ends the table. */
struct tui_menu_entry {
    const char *label;
    const char *help;
    tui_menu_callback callback;
    intptr_t parameter;
    int value_width;
    int behaviour;
    const tui_menu_entry *submenu;
    const char *submenu_title;
};

tui_menu *tui_menu_create(const char *title, int item_spacing);
void tui_menu_append_item(tui_menu *menu, const char *label, const char *help,
                          tui_menu_callback callback, intptr_t parameter, int value_width,
                          int behaviour);
void tui_menu_append_submenu(tui_menu *menu, const char *label, const char *help,
                             tui_menu *submenu, tui_menu_callback callback, intptr_t parameter,
                             int value_width);
void tui_menu_append_separator(tui_menu *menu);
void tui_menu_append_table(tui_menu *menu, const tui_menu_entry *table);
void tui_menu_refresh_values(tui_menu *menu);
/* 1 when every menu is to close, 0 when only this one closed. */
int tui_menu_run(tui_menu *menu, int first_key);
void tui_menu_draw_item(const tui_menu_item *item, int width, int column, int row,
                        int highlighted);
void tui_menu_free(tui_menu *menu);

const char *tui_menu_toggle_value(int activated, const char *resource_name);
const char *tui_menu_radio_value(int activated, intptr_t parameter, int *is_current,
                                 const char *resource_name);

void tui_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The error box; the key that closed it (-1 when none can come). */
int tui_error_box_key(const char *format, ...) __attribute__((format(printf, 1, 2)));
void tui_message_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* 1 for yes, 0 for no. */
int tui_yes_no_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The prompt is a format without arguments.  0 for Enter, -1 for Esc; the
 * buffer (at least maximum length + 1 bytes) keeps what was typed. */
int tui_input_box(const char *title, const char *prompt, char *buffer, int maximum_length);
int tui_line_edit(int column, int row, char *buffer, int maximum_length, int field_width,
                  int foreground, int background);
void tui_draw_text_block(int column, int row, int width, int rows, const char *text);
/* Key number (0-107) of the first key pressed, delivered when released;
 * 0 when no key can be captured. */
int tui_capture_key(void);
void tui_capture_key_isr(int scan_byte);

#endif
