/* SEAM: loads the three ROM images along the system-file search path with
 * the messages of a failed load.  Traps, checksums and the revision patcher
 * come with the machine. */
#include "c64/mem.h"

#include <cstring>

#include "core/log.h"
#include "core/registry.h"
#include "core/syspath.h"

uint8_t mem_ram[0x10000];
uint8_t mem_kernal_rom[C64_KERNAL_ROM_SIZE];
uint8_t mem_basic_rom[C64_BASIC_ROM_SIZE];
uint8_t mem_chargen_rom[C64_CHARGEN_ROM_SIZE];

static int mem_roms_loaded;
static log_channel mem_log = LOG_NONE;
static bool mem_log_open;

void mem_fill_powerup_pattern(void)
{
    for (int i = 0; i < 0x10000; i += 128) {
        memset(mem_ram + i, 0x00, 64);
        memset(mem_ram + i + 64, 0xff, 64);
    }
}

static int mem_load_image(const char *name, uint8_t *image, int size, const char *what)
{
    if (!mem_roms_loaded)
        return 0;
    if (syspath_load(name, image, size, size) < 0) {
        log_err(mem_log, "Couldn't load %s ROM `%s'.", what, name);
        return -1;
    }
    return 0;
}

int mem_reload_kernal(const char *name) { return mem_load_image(name, mem_kernal_rom, C64_KERNAL_ROM_SIZE, "kernal"); }
int mem_reload_basic(const char *name) { return mem_load_image(name, mem_basic_rom, C64_BASIC_ROM_SIZE, "basic"); }
int mem_reload_chargen(const char *name) { return mem_load_image(name, mem_chargen_rom, C64_CHARGEN_ROM_SIZE, "character"); }

int mem_load_roms(void)
{
    static const char *const names[] = {"KernalName", "BasicName", "ChargenName"};
    int (*const loaders[])(const char *) = {mem_reload_kernal, mem_reload_basic, mem_reload_chargen};

    mem_fill_powerup_pattern();
    if (!mem_log_open) {
        mem_log = log_channel_open("C64MEM");
        mem_log_open = true;
    }
    mem_roms_loaded = 1;
    for (int i = 0; i < 3; i++) {
        registry_value value;
        if (registry_get(names[i], &value) < 0)
            return -1;
        if (loaders[i](registry_as_str(value)) < 0)
            return -1;
    }
    return 0;
}
