/* SID-player mode: see psid.h.
 *
 * The tune's data and the relocated driver are kept here and put into RAM
 * again at every tune start, so a new subtune, or the restart after a CPU
 * JAM answered with a hard reset, never runs on memory that the previous
 * run changed.  Everything read from the file is checked before it indexes
 * memory: the data must end at $FFFF at the latest. */
#include "c64/psid.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "c64/o65.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "core/zfile.h"
#include "dos/psid_ui.h"
#include "dos/speed.h"

namespace {

// Loads a PSID tune, relocates a 6502 player driver to pages the tune leaves free, and leads the
// C64's reset into that driver. psid_read_tune parses the file into psid_current,
// psid_install_driver relocates the driver into psid_driver_text, and psid_init_tune copies both
// into RAM, picks the subtune and writes the signature at $8000. They have to run in that order;
// without a tune the last two return at once. The PSIDTune setting raises a reset, because a new
// number takes effect only when psid_init_tune runs again.
constexpr size_t PSID_V1_HEADER_SIZE = 118;
constexpr size_t PSID_V2_HEADER_SIZE = 124;
constexpr size_t PSID_MAX_DATA = 0x10000;
// psid_parse demands at least two free pages and psid_install_driver refuses a longer text, so the
// relocated driver fits the pages found for it. Raising this limit means raising the page check
// too.
constexpr size_t PSID_DRIVER_MAX = 0x200; /* two pages */
constexpr uint16_t PSID_STUB_ADDRESS = 0x8000;
constexpr int PSID_STUB_SIZE = 9;
constexpr uint16_t PSID_CLEARED_RAM = 0x0800; /* $0000-$07FF start cleared */

std::unique_ptr<psid_tune> psid_current;
// Filled by psid_install_driver and emptied together with psid_current, so a driver relocated for
// one tune is not copied beside another.
std::vector<uint8_t> psid_driver_text; /* the driver relocated for the tune */
log_channel psid_log = LOG_NONE;
// Counts from 1; 0 stands for the tune's own default. The range is checked in psid_init_tune, not
// when the number is set, as the tune may not be loaded yet.
int psid_tune_number;
int psid_keep_env;

unsigned psid_be16(const uint8_t *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// Reads psid_current without a check, so callers must have made sure that a tune is loaded. Start
// page $20 gives $2000.
uint16_t psid_driver_address(void) { return static_cast<uint16_t>(psid_current->start_page << 8); }

/* The longest run of pages that neither the tune nor the system needs
 * ($00-$03, the BASIC ROM, I/O and the Kernal ROM); the earlier of two runs
 * alike.  No run at all: start page $FF. */
void psid_find_free_pages(psid_tune &t)
{
    // One flag for each 256-byte page. A tune at $1000-$1FFF marks $10-$1F, which leaves the runs
    // $04-$0F (12 pages), $20-$9F (128) and $C0-$CF (16), so the driver gets start page $20 and
    // page count 128.
    bool used[256] = {};
    for (int page = 0x00; page <= 0x03; page++)
        used[page] = true;
    for (int page = 0xa0; page <= 0xbf; page++)
        used[page] = true;
    for (int page = 0xd0; page <= 0xff; page++)
        used[page] = true;
    // An empty tune marks nothing; without this test, size - 1 would wrap round. The last page
    // stays within $FF because psid_parse has already refused data that runs past $FFFF.
    if (t.data_size > 0) {
        for (uint32_t page = t.load_address >> 8; page <= (t.load_address + t.data_size - 1) >> 8; page++)
            used[page] = true;
    }

    // These values stand if no free page turns up, and psid_parse refuses a tune that still has
    // them.
    t.start_page = 0xff;
    t.page_count = 0;
    int run_start = 0, best = 0;
    for (int page = 0; page <= 256; page++) {
        if (page < 256 && !used[page])
            continue;
        // A used page ends the run before it. Between two neighbouring used pages the length is 0
        // and nothing is recorded, and the strict comparison lets the earlier of two equal runs
        // win.
        if (page - run_start > best) {
            best = page - run_start;
            t.start_page = static_cast<uint8_t>(run_start);
            t.page_count = static_cast<uint8_t>(best);
        }
        run_start = page + 1;
    }
}

// Returns false so that psid_parse can log a reason and leave in one statement.
bool psid_refuse(const char *message)
{
    log_err(psid_log, "%s", message);
    return false;
}

void psid_read_text(char *field, const uint8_t *p)
{
    // The field in the file may fill all 32 bytes without a terminator, so the last byte is given
    // up for one.
    memcpy(field, p, 32);
    field[31] = '\0';
}

/* Reads the tune into t: false for a file that is no PSID file, or that is
 * refused with its reason logged. */
bool psid_parse(FILE *stream, psid_tune &t)
{
    uint8_t header[PSID_V2_HEADER_SIZE];
    // The first six bytes hold the magic and the version, and the version has to be known before
    // the length of the rest is: 112 more bytes for version 1, 118 for version 2.
    if (fread(header, 1, 6, stream) != 6 || memcmp(header, "PSID", 4) != 0)
        return false;
    t.version = static_cast<uint16_t>(psid_be16(header + 4));
    if (t.version != 1 && t.version != 2) {
        log_err(psid_log, "Unknown PSID version number: %d.", t.version);
        return false;
    }
    const size_t header_size = t.version == 1 ? PSID_V1_HEADER_SIZE : PSID_V2_HEADER_SIZE;
    if (fread(header + 6, 1, header_size - 6, stream) != header_size - 6)
        return psid_refuse("Reading PSID header.");

    t.data_offset = static_cast<uint16_t>(psid_be16(header + 6));
    t.load_address = static_cast<uint16_t>(psid_be16(header + 8));
    t.init_address = static_cast<uint16_t>(psid_be16(header + 10));
    t.play_address = static_cast<uint16_t>(psid_be16(header + 12));
    t.tune_count = static_cast<uint16_t>(psid_be16(header + 14));
    t.default_tune = static_cast<uint16_t>(psid_be16(header + 16));
    t.speed = static_cast<uint32_t>(psid_be16(header + 18)) << 16 | psid_be16(header + 20);
    psid_read_text(t.name, header + 22);
    psid_read_text(t.author, header + 54);
    psid_read_text(t.copyright, header + 86);
    if (t.version == 2) {
        t.flags = static_cast<uint16_t>(psid_be16(header + 118));
        t.start_page = header[120];
        t.page_count = header[121];
        t.reserved = static_cast<uint16_t>(psid_be16(header + 122));
    } else {
        // A version 1 header ends before these fields. Start page 0 makes the search for free
        // pages below run.
        t.flags = 0;
        t.start_page = 0;
        t.page_count = 0;
        t.reserved = 0;
    }
    if (t.flags & PSID_FLAG_MUS)
        return psid_refuse("SIDPLAYER MUS files not supported.");

    // With a zero load address in the header, the first two data bytes give it, low byte first,
    // unlike the big-endian header. They are consumed here and so do not count as tune data.
    if (t.load_address == 0) {
        uint8_t address[2];
        if (fread(address, 1, 2, stream) != 2)
            return psid_refuse("Reading PSID load address.");
        t.load_address = static_cast<uint16_t>(address[0] | address[1] << 8);
    }
    // Has to follow the step above, or a tune with both addresses zero would get init address 0.
    if (t.init_address == 0)
        t.init_address = t.load_address;

    t.data_size = static_cast<uint32_t>(fread(t.data, 1, PSID_MAX_DATA, stream));
    if (ferror(stream))
        return psid_refuse("Reading PSID data.");
    // The read stops at 64K, so a full buffer may mean that the file goes on; one more byte tells.
    if (t.data_size == PSID_MAX_DATA && fgetc(stream) != EOF)
        return psid_refuse("More than 64K PSID data.");
    // The sum is formed in 32 bits and cannot wrap. Load address $C000 with $4000 bytes gives
    // $10000 and passes; one byte more is refused.
    if (t.load_address + t.data_size > PSID_MAX_DATA)
        return psid_refuse("PSID data runs past $FFFF.");

    // The search needs the final load address and data size, so it cannot be done where the header
    // is read.
    if (t.start_page == 0)
        psid_find_free_pages(t);
    if (t.start_page == 0xff || t.page_count < 2)
        return psid_refuse("No space for driver.");
    return true;
}

/* Driver, tune and the driver's parameter bytes into RAM, $0000-$07FF
 * cleared first; addresses wrap at $FFFF. */
void psid_place_in_ram(void)
{
    const psid_tune &t = *psid_current;
    // Clearing comes first because the driver may lie in pages $04-$07, which this would wipe.
    memset(mem_ram, 0, PSID_CLEARED_RAM);
    const uint16_t driver = psid_driver_address();
    for (size_t i = 0; i < psid_driver_text.size(); i++)
        mem_ram[static_cast<uint16_t>(driver + i)] = psid_driver_text[i];
    for (uint32_t i = 0; i < t.data_size; i++)
        mem_ram[static_cast<uint16_t>(t.load_address + i)] = t.data[i];

    registry_value standard = MACHINE_TIMING_PAL;
    registry_get("VideoStandard", &standard);
    // The parameter bytes lie inside the driver's text, so they are written after the text has
    // been copied. Two-byte values are stored low byte first, as the 6502 expects them.
    uint8_t *p = mem_ram + driver;
    p[PSID_DRV_TUNE] = 0;
    p[PSID_DRV_TUNE_COUNT] = static_cast<uint8_t>(t.tune_count);
    p[PSID_DRV_LOAD] = static_cast<uint8_t>(t.load_address);
    p[PSID_DRV_LOAD + 1] = static_cast<uint8_t>(t.load_address >> 8);
    p[PSID_DRV_INIT] = static_cast<uint8_t>(t.init_address);
    p[PSID_DRV_INIT + 1] = static_cast<uint8_t>(t.init_address >> 8);
    p[PSID_DRV_PLAY] = static_cast<uint8_t>(t.play_address);
    p[PSID_DRV_PLAY + 1] = static_cast<uint8_t>(t.play_address >> 8);
    // Low byte first, so that bit n of the mask is bit n % 8 of byte n / 8: the bit for tune 10 (n
    // = 9) is bit 1 of the second byte.
    for (int i = 0; i < 4; i++)
        p[PSID_DRV_SPEED + i] = static_cast<uint8_t>(t.speed >> (8 * i));
    p[PSID_DRV_PAL] = registry_as_int(standard) == MACHINE_TIMING_PAL ? 1 : 0;
}

int psid_get_int(const char *name)
{
    registry_value value = 0;
    registry_get(name, &value);
    return registry_as_int(value);
}

/* Resources and options */

int psid_set_keep_env(registry_value value, intptr_t)
{
    psid_keep_env = registry_as_int(value);
    return 0;
}

int psid_set_tune_resource(registry_value value, intptr_t)
{
    const int tune = registry_as_int(value);
    // -1 would make psid_set_tune forget the loaded tune, so a setting of -1 is taken as the
    // default tune instead.
    psid_set_tune(tune == -1 ? 0 : tune);
    speed_restart_measure();
    // The new number is used by psid_init_tune, which the machine reset raised here leads to.
    interrupt_raise_reset(&maincpu_interrupt_state);
    return 0;
}

const resource psid_resources[] = {
    {"PSIDKeepEnv", RES_INTEGER, registry_int(0), &psid_keep_env, psid_set_keep_env, 0},
    {"PSIDTune", RES_INTEGER, registry_int(0), &psid_tune_number, psid_set_tune_resource, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

int psid_option_mode(const char *, intptr_t)
{
    psid_mode = 1;
    return 0;
}

int psid_option_keep_env(const char *, intptr_t)
{
    psid_keep_env = 1;
    return 0;
}

int psid_option_tune(const char *argument, intptr_t)
{
    // Only stores the number and raises no reset, unlike the PSIDTune resource. Text that is no
    // number gives 0, the default tune.
    psid_tune_number = atoi(argument);
    return 0;
}

const cmdline_entry psid_options[] = {
    {"-pal", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoStandard", registry_int(MACHINE_TIMING_PAL), nullptr,
     "Use PAL sync factor"},
    {"-ntsc", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoStandard", registry_int(MACHINE_TIMING_NTSC), nullptr,
     "Use NTSC sync factor"},
    {"-ntscold", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "VideoStandard", registry_int(MACHINE_TIMING_NTSC_OLD),
     nullptr, "Use old NTSC sync factor"},
    {"-msid", CMDLINE_CALL_FUNCTION, 0, psid_option_mode, 0, nullptr, 0, nullptr, "SID player mode"},
    {"-keepenv", CMDLINE_CALL_FUNCTION, 0, psid_option_keep_env, 0, nullptr, 0, nullptr,
     "Override PSID settings for Video standard and SID model"},
    {"-tune", CMDLINE_CALL_FUNCTION, 1, psid_option_tune, 0, nullptr, 0, "<number>", "Specify PSID tune <number>"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

} // namespace

int psid_add_resources(void) { return registry_add_table(psid_resources); }
int psid_add_options(void) { return cmdline_add_table(psid_options); }

int psid_read_tune(FILE *stream)
{
    if (psid_log == LOG_NONE)
        psid_log = log_channel_open("Msid");
    // The old tune goes before the new one is parsed, so a refused file leaves no tune loaded
    // rather than the previous one.
    psid_current.reset();
    psid_driver_text.clear();
    // On the heap because the structure holds a 64K data array. It becomes psid_current only after
    // the whole file has been accepted.
    auto t = std::make_unique<psid_tune>();
    if (!psid_parse(stream, *t))
        return -1;
    psid_current = std::move(t);
    return 0;
}

int psid_open_tune(const char *file_name)
{
    FILE *stream = zfile_fopen(file_name, "rb");
    if (stream == nullptr)
        return -1;
    const int result = psid_read_tune(stream);
    zfile_fclose(stream);
    return result;
}

const psid_tune *psid_loaded_tune(void) { return psid_current.get(); }

void psid_install_driver(void)
{
    if (!psid_current)
        return;
    const psid_tune &t = *psid_current;

    // Has to come before psid_place_in_ram, which stores the video standard in the driver's PAL
    // byte.
    if (!psid_keep_env) {
        // Two bits each; values 0 and 3 leave the setting as it is. Flags $14 give standard 1
        // (PAL) and model 1, which selects SidModel 0, the 6581.
        const unsigned standard = (t.flags >> 2) & 3, model = (t.flags >> 4) & 3;
        if (standard == 1)
            registry_set("VideoStandard", registry_int(MACHINE_TIMING_PAL));
        else if (standard == 2)
            registry_set("VideoStandard", registry_int(MACHINE_TIMING_NTSC));
        if (model == 1)
            registry_set("SidModel", registry_int(0));
        else if (model == 2)
            registry_set("SidModel", registry_int(1));
    }

    // Relocation changes the bytes in place and the built-in object is const, so it works on a
    // copy.
    std::vector<uint8_t> object(psid_driver_o65, psid_driver_o65 + psid_driver_o65_size);
    uint8_t *text = object.data();
    size_t length = object.size();
    if (!o65_relocate(&text, &length, psid_driver_address()) || length > PSID_DRIVER_MAX) {
        log_err(psid_log, "Relocation.");
        // Drops the tune as well, so psid_init_tune finds nothing to start. The reference t is
        // dead after this call, hence the return straight away.
        psid_set_tune(-1);
        return;
    }
    // text points into the local object, which ends with this function, so the relocated bytes are
    // copied out.
    psid_driver_text.assign(text, text + length);
    psid_place_in_ram();
}

void psid_init_tune(void)
{
    if (!psid_current)
        return;
    psid_tune &t = *psid_current;
    const uint16_t driver = psid_driver_address();

    // Has to come before the signature is written: where the tune's data covers $8000, this puts
    // back the bytes that an earlier start replaced, and those are the ones saved below.
    psid_place_in_ram();
    t.frame_counter = 0;
    log_info(psid_log, "driver=$%04X, image=$%04X-$%04X, init=$%04X, play=$%04X", driver, t.load_address,
             static_cast<unsigned>((t.load_address + t.data_size - 1) & 0xffff), t.init_address, t.play_address);

    const int standard = psid_get_int("VideoStandard");
    const int model = psid_get_int("SidModel");

    int tune = psid_tune_number;
    // 0 asks for the default quietly, while a number outside 1 to tune_count falls back to it with
    // a warning.
    if (tune == 0) {
        tune = t.default_tune;
    } else if (tune < 1 || tune > t.tune_count) {
        log_warn(psid_log, "Tune out of range.");
        tune = t.default_tune;
    }

    if (t.flags & PSID_FLAG_PLAYSID)
        log_warn(psid_log, "Image is PlaySID specific - trying anyway.");

    // Tune 3 looks at bit 2. Tunes from 32 on share bit 31, and a default tune of 0 in the file
    // uses bit 0, so the shift stays within 0 to 31.
    const int speed_bit = tune - 1 < 31 ? (tune - 1 < 0 ? 0 : tune - 1) : 31;
    const char *source = (t.speed >> speed_bit) & 1 ? "CIA 1" : "VICII";
    char interrupt_text[32];
    // Without a play address the tune is taken to set up its own interrupt, so the source from the
    // speed bits is shown only as a guess.
    if (t.play_address == 0)
        snprintf(interrupt_text, sizeof interrupt_text, "custom (%s ?)", source);
    else
        snprintf(interrupt_text, sizeof interrupt_text, "%s", source);

    if (console_mode) {
        log_info(psid_log, "Name: %s", t.name);
        log_info(psid_log, "Author: %s", t.author);
        log_info(psid_log, "Copyright: %s", t.copyright);
        log_info(psid_log, "Using %s sync", standard == MACHINE_TIMING_PAL ? "PAL" : "NTSC");
        log_info(psid_log, "Using %s emulation", model != 0 ? "MOS8580" : "MOS6581");
        log_info(psid_log, "Using %s interrupt", interrupt_text);
        log_info(psid_log, "Playing tune %d out of %d (default=%d)", tune, t.tune_count, t.default_tune);
    } else {
        psid_ui_show_name(t.name);
        psid_ui_show_author(t.author);
        psid_ui_show_copyright(t.copyright);
        psid_ui_show_sync(standard);
        psid_ui_show_sid_model(model);
        psid_ui_show_irq_type(interrupt_text);
        psid_ui_show_tune_number(tune, interrupt_text);
        psid_ui_set_default_tune(t.default_tune);
        psid_ui_show_tune_count(t.tune_count);
        psid_ui_show_time(0);
    }

    /* The cartridge signature: cold start at the driver, warm start 0,
     * "CBM80" in PETSCII where the Kernal's reset looks for it. */
    const uint8_t stub[PSID_STUB_SIZE] = {0x00, t.start_page, 0x00, 0x00, 0xc3, 0xc2, 0xcd, 0x38, 0x30};
    // Each byte under the signature is saved in the driver before it is overwritten, since the
    // tune's own data may lie at $8000.
    for (int i = 0; i < PSID_STUB_SIZE; i++) {
        mem_ram[static_cast<uint16_t>(driver + PSID_DRV_SAVED + i)] = mem_ram[PSID_STUB_ADDRESS + i];
        mem_ram[PSID_STUB_ADDRESS + i] = stub[i];
    }
    // Written last, because psid_place_in_ram sets this byte to 0.
    mem_ram[static_cast<uint16_t>(driver + PSID_DRV_TUNE)] = static_cast<uint8_t>(tune);
}

void psid_set_tune(int tune)
{
    if (tune == -1) {
        psid_tune_number = 0;
        psid_current.reset();
        psid_driver_text.clear();
        return;
    }
    psid_tune_number = tune;
}

// Counts up from the 0 that psid_init_tune sets, so the first frame of a tune returns 1.
uint32_t psid_count_frame(void) { return psid_current ? ++psid_current->frame_counter : 0; }

int psid_tune_info(int *default_tune)
{
    *default_tune = psid_current ? psid_current->default_tune : 0;
    return psid_current ? psid_current->tune_count : 0;
}
