/* The machine-independent settings menus that the main menu opens: video,
 * disk drives, datasette, sound, joysticks, firmware ROM sets and other
 * settings.  Almost every item reads or writes one resource: on/off items
 * toggle it and show "On" or "Off", one-of-many items set it to their
 * value, close their submenu and are marked current when the resource holds
 * their value, so that the submenu opens on the present setting.  A
 * resource that is not registered shows as unknown and refuses every set. */
#ifndef MERO_DOS_MENU_SETTINGS_H
#define MERO_DOS_MENU_SETTINGS_H

#include <cstdint>
#include <string>

struct tui_menu;

tui_menu *menu_create_video_settings(void);
tui_menu *menu_create_drive_settings(void);
tui_menu *menu_create_datasette_settings(void);
tui_menu *menu_create_audio_settings(void);
/* ports: 2 for two control ports, 1 for one joystick device. */
tui_menu *menu_create_joystick_settings(int ports);
tui_menu *menu_create_rom_settings(void);
tui_menu *menu_create_other_settings(int traps_item);

/* The text as a callback's value text: it holds until the next call, as the
 * engine copies what a callback returns at once. */
const char *menu_value_text(const std::string &text);
/* The integer resource; false when it is not registered. */
bool menu_get_int(const char *name, int *value);

/* The callback of an on/off item; the parameter is the resource's name. */
const char *menu_toggle_item(int activated, intptr_t resource_name, int *is_current, int *behaviour);
/* Appends a one-of-many item that sets the integer resource to value. */
void menu_append_radio(tui_menu *menu, const char *label, const char *help, const char *resource, int value,
                       int value_width);

#endif
