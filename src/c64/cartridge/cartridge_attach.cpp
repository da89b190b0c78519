/* Attaching and detaching cartridges, their settings and options: see
 * cartridge.h.
 *
 * An image is loaded into a zeroed work buffer first and placed only when it
 * loaded completely, so a file that fails leaves the old cartridge as it
 * was; when the failed file was of another kind, the old one is detached, as
 * a successful attach of another kind would do. */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cartridge/cartridge.h"
#include "c64/cartridge/crt.h"
#include "c64/cartridge/kinds.h"
#include "c64/reu.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"
#include "dos/msdos.h"

// Turns a kind id and a file name, from an option, a setting or another caller, into an attached
// cartridge. cartridge_load fills a buffer, and cartridge_attach_image then takes over the name
// and type and passes the buffer to cartridge_setup_config. cartridge_attached_type holds the kind
// that was asked for, while crt_hardware_type holds what a CRT file turned out to contain. The
// type and file settings each try an attach with the other's current value, so either can be set
// first. At exit cartridge_shutdown may write the Expert's RAM back.
int cartridge_attached_type = CARTRIDGE_NONE;
int crt_hardware_type = -1;
int expert_mode;

// An owned copy from stralloc, released with free; null when nothing is attached or the cartridge
// came without a file.
static char *cartridge_file_name;
static std::string cartridge_error;

/* The settings' variables. */
static int cartridge_type_setting = CARTRIDGE_NONE;
static char *cartridge_file_setting;
static int cartridge_mode_setting;

/* The Expert's RAM as its CRT file held it, to see at exit whether the
 * program changed it. */
static uint8_t expert_loaded_ram[CARTRIDGE_BANK_SIZE];
static bool expert_from_crt;

/* Opened with the freeze alarm at the machine's set-up, after the log file
 * (which takes no channel opened before it): the options' messages go to
 * standard error instead. */
static log_channel cartridge_log = LOG_NONE;

void cartridge_open_log(void)
{
    // A second call keeps the channel that is already open.
    if (cartridge_log == LOG_NONE)
        cartridge_log = log_channel_open("Cartridge");
}

log_channel cartridge_log_channel(void) { return cartridge_log; }

const char *cartridge_get_file_name(void) { return cartridge_file_name; }
const char *cartridge_last_error(void) { return cartridge_error.c_str(); }

static void cartridge_set_expert_mode(int mode)
{
    // An attach changes the mode without going through the registry, so the setting's variable is
    // written together with the mode in effect.
    cartridge_mode_setting = mode;
    expert_mode = mode;
}

/* ------------------------------------------------------------------------ */
/* Loading */

struct cartridge_raw_rule {
    int type;
    int size;
    int flags;
};

// The sizes cover what cartridge_place_image copies for each kind. Kinds without a row, such as 5
// or 18, can be attached only from a CRT file.
static const cartridge_raw_rule cartridge_raw_rules[] = {
    {CARTRIDGE_ACTION_REPLAY, 0x8000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_ATOMIC_POWER, 0x8000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_EPYX_FASTLOAD, 0x2000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_GENERIC_8KB, 0x2000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_WESTERMANN, 0x4000, LOAD_FILE_SKIP_ADDRESS},
    {16, 0x4000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_GENERIC_16KB, 0x4000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_SUPER_SNAPSHOT, 0x8000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_SUPER_SNAPSHOT_V5, 0x10000, LOAD_FILE_SKIP_ADDRESS},
    {CARTRIDGE_RETRO_REPLAY, 0x10000, LOAD_FILE_SKIP_ADDRESS | LOAD_FILE_REPEAT},
};

/* The IEEE-488 interface's ROM: the first 4 KB of the file. */
static int cartridge_load_ieee488(const char *name, uint8_t *buffer)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return -1;
    // A longer file is accepted and its rest ignored; a shorter one fails. The kind is placed as
    // an 8 KB bank, so the upper 4 KB stay as the caller's zeroed buffer has them.
    bool ok = fread(buffer, 1, 0x1000, f) == 0x1000;
    fclose(f);
    return ok ? 0 : -1;
}

/* Loads the file of the kind into buffer; *crt_type gets a CRT file's
 * hardware type. */
static int cartridge_load(int type, const char *name, uint8_t *buffer, int *crt_type)
{
    if (type == CARTRIDGE_CRT) {
        std::string reason;
        if (crt_read(name, buffer, crt_type, &reason) < 0) {
            cartridge_error = misc_format_string("CRT file `%s': %s.", name, reason.c_str());
            return -1;
        }
        return 0;
    }
    if (type == CARTRIDGE_EXPERT) {
        // The Expert begins as blank RAM and reads no file, so the name may be null here. Only the
        // 8 KB that are placed for this kind need filling.
        memset(buffer, 0xff, CARTRIDGE_BANK_SIZE);
        return 0;
    }
    if (type == CARTRIDGE_IEEE488) {
        if (cartridge_load_ieee488(name, buffer) < 0) {
            cartridge_error = misc_format_string("`%s' holds no 4096-byte ROM.", name);
            return -1;
        }
        return 0;
    }
    for (const cartridge_raw_rule &rule : cartridge_raw_rules) {
        if (rule.type != type)
            continue;
        // The rule's size is also the number of bytes the error text names.
        if (load_file(name, buffer, rule.size, rule.flags) < 0) {
            cartridge_error = misc_format_string("`%s' is no %d-byte cartridge image.", name, rule.size);
            return -1;
        }
        return 0;
    }
    cartridge_error = misc_format_string("Cartridge type %d has no raw image form.", type);
    return -1;
}

int cartridge_attach_image(int type, const char *file_name)
{
    cartridge_error.clear();
    // Nothing to attach counts as success and leaves the current cartridge alone. That lets one
    // setting be made while the other is still empty. The Expert passes because it needs no file.
    if (type != CARTRIDGE_EXPERT && (type == CARTRIDGE_NONE || file_name == nullptr || *file_name == '\0'))
        return 0;

    std::vector<uint8_t> buffer(CARTRIDGE_IMAGE_BUFFER_SIZE, 0);
    int crt_type = -1;
    if (cartridge_load(type, file_name, buffer.data(), &crt_type) < 0) {
        log_err(cartridge_log_channel(), "%s", cartridge_error.c_str());
        if (type != cartridge_attached_type)
            cartridge_detach_image();
        return -1;
    }

    /* Copied first: the name may be the one of the cartridge detached
     * here. */
    char *name = file_name ? stralloc(file_name) : nullptr;
    // A cartridge of the same kind is not detached first; its name and images are simply replaced
    // below.
    if (type != cartridge_attached_type)
        cartridge_detach_image();
    free(cartridge_file_name);
    cartridge_file_name = name;
    cartridge_attached_type = type;
    cartridge_type_setting = type;
    crt_hardware_type = type == CARTRIDGE_CRT ? crt_type : -1;

    // For a CRT file the request and the kind differ: a file of hardware type 1 leaves
    // cartridge_attached_type at 0, while crt_hardware_type and kind become 1.
    const int kind = type == CARTRIDGE_CRT ? crt_type : type;
    // An Expert from a CRT file already holds a program and starts active (2); a blank one starts
    // in load mode (1). The mode is in place before cartridge_setup_config calls expert_attach.
    if (kind == CARTRIDGE_EXPERT)
        cartridge_set_expert_mode(type == CARTRIDGE_CRT ? 2 : 1);
    expert_from_crt = type == CARTRIDGE_CRT && kind == CARTRIDGE_EXPERT;
    if (expert_from_crt)
        memcpy(expert_loaded_ram, buffer.data(), sizeof expert_loaded_ram);

    // The kind is passed, not the request, since CARTRIDGE_CRT is no kind the memory dispatch
    // knows.
    cartridge_setup_config(kind, buffer.data());
    reu_check_cartridge();
    return 0;
}

void cartridge_detach_image(void)
{
    // Callers need not ask whether anything is attached; a repeated detach ends here.
    if (cartridge_attached_type == CARTRIDGE_NONE)
        return;
    cartridge_detach_memory();
    cartridge_attached_type = CARTRIDGE_NONE;
    crt_hardware_type = -1;
    // The type setting is reset as well, so a caller that wants another type there must store it
    // after this call.
    cartridge_type_setting = CARTRIDGE_NONE;
    free(cartridge_file_name);
    cartridge_file_name = nullptr;
    expert_from_crt = false;
    reu_check_cartridge();
}

void cartridge_make_default(void)
{
    // The attach below frees cartridge_file_name, and the text is still needed afterwards for the
    // file setting.
    char *name = cartridge_file_name ? stralloc(cartridge_file_name) : nullptr;
    cartridge_type_setting = cartridge_attached_type;
    cartridge_attach_image(cartridge_attached_type, name);
    const char *text = name ? name : "";
    // A cartridge without a file is stored as an empty text, so the setting never becomes null
    // here.
    if (!cartridge_file_setting || strcmp(cartridge_file_setting, text) != 0) {
        misc_replace_string(&cartridge_file_setting, text);
        cartridge_attach_image(cartridge_type_setting, text);
    }
    free(name);
}

// Restores only the record of what is attached. The detach leaves no kind in effect, so the images
// and mem_cartridge_type are the caller's to set afterwards. file_name must not be the pointer
// from cartridge_get_file_name, as the detach frees that string.
void cartridge_attach_restore(int type, int crt_type, const char *file_name)
{
    cartridge_detach_image();
    cartridge_attached_type = type;
    cartridge_type_setting = type;
    crt_hardware_type = crt_type;
    cartridge_file_name = file_name && *file_name ? stralloc(file_name) : nullptr;
    // expert_loaded_ram was not filled on this path, so there is nothing to compare with and the
    // exit writes nothing to the file.
    expert_from_crt = false;
}

/* ------------------------------------------------------------------------ */
/* Exit */

void cartridge_shutdown(void)
{
    // Each condition ends the function without writing: no Expert from a CRT file, another kind in
    // effect, no name to write to, or RAM equal to what was loaded. The comparison covers the
    // Expert's 8 KB only.
    if (!expert_from_crt || mem_cartridge_type != CARTRIDGE_EXPERT || !cartridge_file_name ||
        memcmp(cartridge_ram, expert_loaded_ram, sizeof expert_loaded_ram) == 0)
        return;
    /* A new file beside the old one replaces it only once it is complete. */
    std::string temp = std::string(cartridge_file_name) + ".XXXXXX";
    // mkstemp replaces the X's in temp with the name it chose and creates the file. The descriptor
    // is closed at once because crt_write_expert is given a name.
    int fd = mkstemp(temp.data());
    bool ok = fd >= 0;
    if (fd >= 0)
        close(fd);
    // The rename runs only after a complete write. Both names are in the same directory, so it
    // replaces the old file in one step.
    ok = ok && crt_write_expert(temp.c_str()) == 0 && rename(temp.c_str(), cartridge_file_name) == 0;
    if (ok) {
        log_info(cartridge_log_channel(), "Writing Expert cartridge RAM to %s.", cartridge_file_name);
        // With the comparison copy brought up to date, a second call finds no change and writes
        // nothing.
        memcpy(expert_loaded_ram, cartridge_ram, sizeof expert_loaded_ram);
    } else {
        // A valid descriptor means that the temporary file was created, so it is removed whether
        // the write or the rename failed.
        if (fd >= 0)
            unlink(temp.c_str());
        log_err(cartridge_log_channel(), "Writing Expert cartridge RAM to %s failed.", cartridge_file_name);
    }
}

/* ------------------------------------------------------------------------ */
/* Settings and options */

/* A new kind detaches the cartridge of the old kind before the file is
 * attached as the new one. */
static int cartridge_set_type(registry_value value, intptr_t)
{
    const int type = registry_as_int(value);
    // The attached file comes before the file setting, so changing the type tries the current file
    // as the new kind. The name is copied because the detach below frees it.
    const char *source = cartridge_file_name ? cartridge_file_name : cartridge_file_setting;
    char *name = source ? stralloc(source) : nullptr;
    if (type != cartridge_attached_type)
        cartridge_detach_image();
    // This has to follow the detach, which sets the variable to CARTRIDGE_NONE.
    cartridge_type_setting = type;
    int result = cartridge_attach_image(type, name);
    free(name);
    return result;
}

static int cartridge_set_file(registry_value value, intptr_t)
{
    const char *text = registry_as_str(value);
    // Setting the same name again does not attach again, so the running cartridge keeps its state.
    if (text && cartridge_file_setting && strcmp(text, cartridge_file_setting) == 0)
        return 0;
    misc_replace_string(&cartridge_file_setting, text ? text : "");
    // With the type still CARTRIDGE_NONE this attaches nothing and returns 0; the name then waits
    // for the type to be set.
    return cartridge_attach_image(cartridge_type_setting, cartridge_file_setting);
}

static int cartridge_set_mode_setting(registry_value value, intptr_t)
{
    cartridge_set_expert_mode(registry_as_int(value));
    return 0;
}

static const resource cartridge_resources[] = {
    {"CartridgeType", RES_INTEGER, registry_int(CARTRIDGE_NONE), &cartridge_type_setting, cartridge_set_type, 0},
    {"CartridgeFile", RES_STRING, registry_str(""), &cartridge_file_setting, cartridge_set_file, 0},
    {"CartridgeMode", RES_INTEGER, registry_int(0), &cartridge_mode_setting, cartridge_set_mode_setting, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int cartridge_add_resources(void) { return registry_add_table(cartridge_resources); }

/* Options run before the log is open: the reason goes to standard error. */
static int cartridge_option_attach(const char *argument, intptr_t type)
{
    // One function serves all the options: the kind id is carried as the number in the option's
    // table entry.
    int result = cartridge_attach_image(static_cast<int>(type), argument);
    if (result < 0 && *cartridge_last_error())
        msdos_print_error("%s\n", cartridge_last_error());
    return result;
}

// Fills in what the options with a file name have in common. -cartexpert takes no argument and is
// therefore written out in the table.
#define CARTRIDGE_OPTION(name, type, description)                                                              \
    {name, CMDLINE_CALL_FUNCTION, 1, cartridge_option_attach, type, nullptr, 0, "<name>", description}

static const cmdline_entry cartridge_options[] = {
    CARTRIDGE_OPTION("-cartcrt", CARTRIDGE_CRT, "Attach CRT cartridge image"),
    CARTRIDGE_OPTION("-cart8", CARTRIDGE_GENERIC_8KB, "Attach generic 8KB cartridge image"),
    CARTRIDGE_OPTION("-cart16", CARTRIDGE_GENERIC_16KB, "Attach generic 16KB cartridge image"),
    CARTRIDGE_OPTION("-cartar", CARTRIDGE_ACTION_REPLAY, "Attach raw 32KB Action Replay cartridge image"),
    CARTRIDGE_OPTION("-cartrr", CARTRIDGE_RETRO_REPLAY, "Attach raw 64KB Retro Replay cartridge image"),
    CARTRIDGE_OPTION("-cartap", CARTRIDGE_ATOMIC_POWER, "Attach raw 32KB Atomic Power cartridge image"),
    CARTRIDGE_OPTION("-cartepyx", CARTRIDGE_EPYX_FASTLOAD, "Attach raw 8KB Epyx fastload cartridge image"),
    CARTRIDGE_OPTION("-cartss4", CARTRIDGE_SUPER_SNAPSHOT, "Attach raw 32KB Super Snapshot cartridge image"),
    CARTRIDGE_OPTION("-cartss5", CARTRIDGE_SUPER_SNAPSHOT_V5, "Attach raw 64KB Super Snapshot cartridge image"),
    CARTRIDGE_OPTION("-cartieee488", CARTRIDGE_IEEE488, "Attach CBM IEEE488 cartridge image"),
    CARTRIDGE_OPTION("-cartwestermann", CARTRIDGE_WESTERMANN, "Attach raw 16KB Westermann learning cartridge image"),
    {"-cartexpert", CMDLINE_CALL_FUNCTION, 0, cartridge_option_attach, CARTRIDGE_EXPERT, nullptr, 0, nullptr,
     "Enable expert cartridge"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int cartridge_add_options(void) { return cmdline_add_table(cartridge_options); }
