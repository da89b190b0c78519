/* SEAM: the machine level as far as start-up reaches it today: the ROM-name
 * resources and options, the SID-player option, and a set-up that opens the
 * machine's log channel and loads the ROM images. */
#include "c64/machine.h"

#include "c64/mem.h"
#include "c64/psid.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/main.h"
#include "core/misc.h"
#include "core/registry.h"
#include "sound/sid.h"
#include "sound/sound.h"

static log_channel machine_log = LOG_NONE;

static char *chargen_name, *kernal_name, *basic_name, *kernal_rev;
static int emu_id;

static int machine_set_rom_name(registry_value value, intptr_t param)
{
    char **slot = param == 0 ? &chargen_name : param == 1 ? &kernal_name : &basic_name;
    if (misc_replace_string(slot, registry_as_str(value)) < 0)
        return 0;
    switch (param) {
    case 0:
        return mem_reload_chargen(*slot);
    case 1:
        return mem_reload_kernal(*slot);
    default:
        return mem_reload_basic(*slot);
    }
}

static int machine_set_emu_id(registry_value value, intptr_t)
{
    emu_id = registry_as_int(value) != 0;
    return 0;
}

static int machine_set_kernal_rev(registry_value value, intptr_t)
{
    misc_replace_string(&kernal_rev, registry_as_str(value));
    return 0;
}

static const resource machine_resources[] = {
    {"ChargenName", RES_STRING, registry_str("chargen"), &chargen_name, machine_set_rom_name, 0},
    {"KernalName", RES_STRING, registry_str("kernal"), &kernal_name, machine_set_rom_name, 1},
    {"BasicName", RES_STRING, registry_str("basic"), &basic_name, machine_set_rom_name, 2},
    {"EmuID", RES_INTEGER, registry_int(0), &emu_id, machine_set_emu_id, 0},
    {"KernalRev", RES_STRING, registry_str(""), &kernal_rev, machine_set_kernal_rev, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

static const cmdline_entry machine_options[] = {
    {"-kernal", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "KernalName", 0, "<name>",
     "Specify name of Kernal ROM image"},
    {"-basic", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "BasicName", 0, "<name>",
     "Specify name of BASIC ROM image"},
    {"-chargen", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "ChargenName", 0, "<name>",
     "Specify name of character generator ROM image"},
    {"-emuid", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "EmuID", registry_int(1), nullptr,
     "Enable emulator identification"},
    {"+emuid", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "EmuID", registry_int(0), nullptr,
     "Disable emulator identification"},
    {"-kernalrev", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "KernalRev", 0, "<revision>",
     "Patch the Kernal ROM to the specified <revision>"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int machine_add_resources(void)
{
    if (registry_add_table(machine_resources) < 0)
        return -1;
    if (sound_add_resources() < 0 || sid_add_resources() < 0)
        return -1;
    return 0;
}

int machine_add_options(void)
{
    if (psid_mode)
        return (sound_add_options() < 0 || sid_add_options() < 0 || psid_add_options() < 0) ? -1 : 0;
    if (cmdline_add_table(machine_options) < 0)
        return -1;
    return (sound_add_options() < 0 || sid_add_options() < 0) ? -1 : 0;
}

int machine_setup(void)
{
    machine_log = log_channel_open("C64");
    if (mem_load_roms() < 0)
        return -1;
    return 0;
}

void machine_shutdown(void) {}

int machine_load_psid(const char *file_name)
{
    if (!file_name)
        return -1;
    return psid_load_file(file_name);
}
