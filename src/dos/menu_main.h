/* The machine-independent part of the menu tree: the main menu and the
 * menus that attach and detach images, press the datasette's keys, save and
 * load snapshots and the configuration, reset, quit and show the
 * information texts.  The settings menus come from menu_settings, the
 * machine's own items from its builder (menu_c64). */
#ifndef MERO_DOS_MENU_MAIN_H
#define MERO_DOS_MENU_MAIN_H

#include <cstdint>

struct tui_menu;
struct image_listing;

/* The menus the builder keeps, for the code that appends to them. */
enum menu_id {
    MENU_MAIN,
    MENU_ATTACH,
    MENU_DETACH,
    MENU_DATASETTE_CONTROL,
    MENU_VIDEO,
    MENU_DRIVE,
    MENU_DATASETTE,
    MENU_AUDIO,
    MENU_JOYSTICK,
    MENU_ROM,
    MENU_OTHER,
    MENU_FREEZE,
    MENU_CONFIGURATION,
    MENU_RESET,
    MENU_QUIT,
    MENU_INFO,
    MENU_COUNT
};

/* Builds the tree once.  Flags: tape items, drive settings, the virtual
 * device traps item, joystick ports (0 none, 1 one device, 2 two ports),
 * datasette. */
void menu_build_main(int tape, int drive_settings, int traps_item, int joystick_ports, int datasette);
/* The menu, or null before the build. */
tui_menu *menu_get(int id);
/* An image's name as a value text; "(none)" when it is null or empty. */
const char *menu_name_or_none(const char *name);

/* The calls the menus make into the media, cartridge and monitor modules,
 * in one table so that a test can watch them. */
struct menu_services {
    int (*autostart_device)(int unit);
    int (*autostart_disk)(const char *file_name, const char *program_name, unsigned int number, int load_only);
    int (*autostart_tape)(const char *file_name, const char *program_name, unsigned int number, int load_only);
    image_listing *(*image_listing_from_disk)(const char *file_name);
    image_listing *(*image_listing_from_tape)(const char *file_name);
    int (*tape_attach_image)(const char *file_name);
    int (*tape_detach_image)(void);
    const char *(*tape_get_file_name)(void);
    void (*datasette_control)(int command);
    int (*fliplist_add_current)(void);
    int (*fliplist_remove)(int unit, const char *name);
    int (*fliplist_attach_next)(int unit, int forward);
    void (*mon_enter)(uint16_t address);
    int (*cartridge_attach_image)(int type, const char *file_name);
    void (*cartridge_detach_image)(void);
    void (*cartridge_make_default)(void);
    const char *(*cartridge_get_file_name)(void);
    void (*cartridge_press_freeze)(void);
};
/* Null puts the real modules back. */
void menu_set_services(const menu_services *services);
const menu_services *menu_calls(void);

/* The GNU General Public License, version 2, as the "Info" menu shows it. */
extern const char menu_gpl_text[];

#endif
