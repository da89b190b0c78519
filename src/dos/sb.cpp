/* The Sound Blaster driver.  The card plays a DMA buffer of two halves; on
 * each of its interrupts the half it has just finished is handed to the
 * fill callback while it plays the other one.  SB 1.x cards only know
 * single-cycle transfers and are restarted from the interrupt on the other
 * of two separate buffers. */
#include "dos/sb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "dos/platform/dsp.h"
#include "dos/platform/timer.h"

namespace {

// Drives one card through file-level state shared by the calls below. sb_detect settles port, IRQ,
// DMA channel and DSP version; sb_start refuses to run without a version, then allocates the
// buffers, hooks the IRQ and programs the DSP. From then on sb_interrupt passes each finished half
// to the fill callback and flips sb_next_half. sb_stop undoes sb_start but keeps the version, so
// playback can start again without another detection.
log_channel sb_log = LOG_NONE;

int sb_port = -1;
int sb_irq = -1;
int sb_dma = -1;
int sb_dma8 = -1;
int sb_dma16 = -1;
int sb_card_type = 0;      /* 0/1 unset or generic, 2-6 a model */
int sb_forced_version = -1;
int sb_version = -1;       /* detected DSP version */
int sb_max_rate = 0;
int sb_16bit = 0;
int sb_rate = 0;
int sb_half_size = 0;
uint8_t *sb_buffer[2] = {nullptr, nullptr};
// The half the next interrupt hands to the callback; the card is playing the other one by then.
int sb_next_half = 0;
int sb_saved_mask[2] = {0, 0};
int sb_interrupt_count = 0;
volatile int sb_fill_busy = 0;
int sb_running = 0;
int sb_vector = -1;
sb_fill_fn sb_fill = nullptr;
int sb_saved_mixer_22 = 0;
int sb_saved_mixer_04 = 0;
char sb_desc[96] = "not initialised";
char sb_error[96] = "";

// Bounds the waits on the DSP, so an absent card ends in a dropped byte or -1 instead of a hang.
constexpr int DSP_POLLS = 65535;

void sb_open_log(void)
{
    if (sb_log == LOG_NONE)
        sb_log = log_channel_open("SB");
}

bool sb_is_1x(void) { return sb_version <= 0x200; }

void sb_write_dsp(uint8_t value)
{
    for (int i = 0; i < DSP_POLLS; i++) {
        if ((dsp_inportb(sb_port + 0xc) & 0x80) == 0) {
            dsp_outportb(sb_port + 0xc, value);
            return;
        }
    }
    /* The card stays busy: the byte is dropped. */
}

int sb_read_dsp(void)
{
    for (int i = 0; i < DSP_POLLS; i++) {
        if (dsp_inportb(sb_port + 0xe) & 0x80)
            return dsp_inportb(sb_port + 0xa);
    }
    return -1;
}

int sb_reset_dsp(void)
{
    // The reset bit is held while eight port reads pass the time, then dropped; a DSP that is
    // present answers 0xaa.
    dsp_outportb(sb_port + 0x6, 1);
    for (int i = 0; i < 8; i++)
        dsp_inportb(sb_port + 0x6);
    dsp_outportb(sb_port + 0x6, 0);
    return sb_read_dsp() == 0xaa ? 0 : -1;
}

int sb_read_version(void)
{
    if (sb_version >= 0)
        return sb_version;
    if (sb_reset_dsp() != 0)
        return -1;
    sb_write_dsp(0xe1);
    const int major = sb_read_dsp();
    const int minor = sb_read_dsp();
    if (major < 0 || minor < 0)
        return -1;
    // Major byte above minor: answers of 4 and 5 become 0x405, so versions compare as plain
    // numbers.
    sb_version = (major << 8) | minor;
    return sb_version;
}

const char *sb_model_name(int version)
{
    if (version < 0x200)
        return "SB 1.0";
    if (version == 0x200)
        return "SB 1.5";
    if (version < 0x300)
        return "SB 2.0";
    if (version < 0x400)
        return "SB Pro";
    return "SB 16";
}

int sb_type_for_version(int version)
{
    if (version < 0x200)
        return 2;
    if (version == 0x200)
        return 3;
    if (version < 0x300)
        return 4;
    if (version < 0x400)
        return 5;
    return 6;
}

/* One field's number; false when the field holds no digits. */
bool sb_field_value(const char *text, int base, int *out)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, base);
    if (end == text || v < 0 || v > 0xffff)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Splits at blanks and goes by each field's first letter: "A220 I5 D1 H5 T6" gives port 0x220, IRQ
// 5 and channels 1 and 5, and T6 is passed over. Port and IRQ are taken just while unset; D and H
// replace earlier values.
void sb_parse_blaster(const char *text)
{
    if (text == nullptr)
        return;
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        const char *field = p;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            p++;
        int v;
        switch (*field) {
        case 'A':
        case 'a':
            if (sb_port < 0 && sb_field_value(field + 1, 16, &v))
                sb_port = v;
            break;
        case 'I':
        case 'i':
            if (sb_irq < 0 && sb_field_value(field + 1, 10, &v) && v <= 15)
                sb_irq = v;
            break;
        case 'D':
        case 'd':
            if (sb_field_value(field + 1, 10, &v) && v <= 7)
                sb_dma8 = v;
            break;
        case 'H':
        case 'h':
            if (sb_field_value(field + 1, 10, &v) && v <= 7)
                sb_dma16 = v;
            break;
        default:
            break;
        }
    }
}

void sb_set_error(const char *text) { std::snprintf(sb_error, sizeof sb_error, "%s", text); }

// Saves both masks before changing either, for sb_restore_masks. A clear bit lets an IRQ through:
// IRQ 5 clears bit 5 at 0x21; IRQ 10 clears bit 2 at 0xa1 and also bit 2 at 0x21, the cascade from
// the second controller.
void sb_unmask_irq(void)
{
    sb_saved_mask[0] = dsp_inportb(0x21);
    sb_saved_mask[1] = dsp_inportb(0xa1);
    if (sb_irq < 8) {
        dsp_outportb(0x21, static_cast<uint8_t>(sb_saved_mask[0] & ~(1 << sb_irq)));
    } else {
        dsp_outportb(0xa1, static_cast<uint8_t>(sb_saved_mask[1] & ~(1 << (sb_irq - 8))));
        dsp_outportb(0x21, static_cast<uint8_t>(sb_saved_mask[0] & ~0x04));
    }
}

void sb_restore_masks(void)
{
    dsp_outportb(0x21, static_cast<uint8_t>(sb_saved_mask[0]));
    dsp_outportb(0xa1, static_cast<uint8_t>(sb_saved_mask[1]));
}

void sb_free_buffers(void)
{
    dsp_dma_free(sb_buffer[0]);
    // Past 1.x the second pointer lies inside the first block, so freeing it too would be a double
    // free.
    if (sb_is_1x())
        dsp_dma_free(sb_buffer[1]);
    sb_buffer[0] = sb_buffer[1] = nullptr;
}

/* An 8-bit single-cycle output of one half. */
void sb_single_cycle(int half)
{
    // The DMA channel is set up before the DSP gets its command. The length goes out less one, low
    // byte first: 512 is sent as 0xff, 0x01.
    dsp_dma_start(sb_dma, sb_buffer[half], sb_half_size, 0);
    sb_write_dsp(0x14);
    sb_write_dsp(static_cast<uint8_t>((sb_half_size - 1) & 0xff));
    sb_write_dsp(static_cast<uint8_t>((sb_half_size - 1) >> 8));
}

} // namespace

int sb_detect(int *is_16bit)
{
    const int type = sb_card_type;
    static const int forced_versions[] = {0x100, 0x200, 0x201, 0x300, 0x400};
    if (type >= 2 && type <= 6)
        sb_forced_version = forced_versions[type - 2];

    sb_parse_blaster(std::getenv("BLASTER"));
    if (sb_port < 0)
        sb_port = 0x220;
    if (sb_irq < 0)
        sb_irq = 5;
    if (sb_dma8 < 0)
        sb_dma8 = 1;
    if (sb_dma16 < 0)
        sb_dma16 = 5;

    if (sb_version < 0 && sb_reset_dsp() != 0) {
        static const int ports[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};
        const int first = sb_port;
        bool found = false;
        for (int port : ports) {
            sb_port = port;
            if (sb_reset_dsp() == 0) {
                found = true;
                break;
            }
        }
        if (!found)
            sb_port = first;
    }
    const int detected = sb_read_version();
    if (detected < 0) {
        sb_set_error("Sound Blaster not found");
        return 0;
    }
    // A card can be driven as an older model but not as a newer one: forcing 0x400 on a 0x201 card
    // fails here. Clearing sb_version blocks sb_start and makes the next call ask the DSP again.
    if (sb_forced_version > detected) {
        sb_forced_version = -1;
        sb_version = -1;
        sb_set_error("Older SB version detected");
        return 0;
    }
    if (sb_forced_version >= 0)
        sb_version = sb_forced_version;

    // IRQ 5 gives vector 13; the second controller's start at 0x70, so IRQ 10 gives 0x72.
    sb_vector = sb_irq < 8 ? sb_irq + 8 : sb_irq + 0x68;
    // The limits are whole microseconds per sample, the unit of the 8-bit rate code in sb_start:
    // 1000000 / 62 is 16129 and 1000000 / 22 is 45454.
    sb_max_rate = sb_version <= 0x200 ? 16129 : 45454;
    sb_16bit = sb_version >= 0x400;
    if (sb_dma < 0)
        sb_dma = sb_16bit ? sb_dma16 : sb_dma8;

    sb_open_log();
    std::snprintf(sb_desc, sizeof sb_desc, "%s on port %X, using IRQ %d and DMA channel %d",
                  sb_model_name(sb_version), static_cast<unsigned>(sb_port), sb_irq, sb_dma);
    log_info(sb_log, "%s", sb_desc);
    if (is_16bit != nullptr)
        *is_16bit = sb_16bit;
    return 1;
}

int sb_start(int *rate, int *half_size, sb_fill_fn fill)
{
    sb_open_log();
    if (sb_version < 0 || sb_running)
        return 0;
    if (sb_card_type < 2)
        sb_card_type = sb_type_for_version(sb_version);

    if (*rate > sb_max_rate)
        *rate = sb_max_rate;
    sb_rate = *rate;

    log_info(sb_log, "Fixing DMA size; requested %d.", *half_size);
    // Cards up to 0x200 get 4 << 7, 512 bytes, as their rate limit is below 20000; newer ones get
    // 128, 256 or 512 as the rate rises.
    int minimum = sb_version > 0x200 ? 1 : 4;
    if (sb_rate < 20000)
        minimum <<= 7;
    else if (sb_rate < 40000)
        minimum <<= 8;
    else
        minimum <<= 9;
    if (*half_size < minimum)
        *half_size = minimum;
    log_info(sb_log, "Fixing DMA size; given %d.", *half_size);
    /* The DSP's block length is a 16-bit count of samples. */
    if (*half_size > (sb_16bit ? 0x20000 : 0x10000))
        return 0;
    sb_half_size = *half_size;

    const uint8_t silence = sb_16bit ? 0x00 : 0x80;
    if (sb_is_1x()) {
        sb_buffer[0] = dsp_dma_allocate(sb_half_size);
        sb_buffer[1] = dsp_dma_allocate(sb_half_size);
        if (sb_buffer[0] == nullptr || sb_buffer[1] == nullptr) {
            sb_free_buffers();
            return 0;
        }
        std::memset(sb_buffer[0], silence, static_cast<size_t>(sb_half_size));
        std::memset(sb_buffer[1], silence, static_cast<size_t>(sb_half_size));
    } else {
        sb_buffer[0] = dsp_dma_allocate(2 * sb_half_size);
        if (sb_buffer[0] == nullptr)
            return 0;
        sb_buffer[1] = sb_buffer[0] + sb_half_size;
        std::memset(sb_buffer[0], silence, static_cast<size_t>(2 * sb_half_size));
    }
    sb_next_half = 0;
    sb_interrupt_count = 0;
    sb_fill_busy = 0;
    sb_fill = fill;

    sb_unmask_irq();
    if (dsp_install_irq(sb_vector, sb_interrupt) != 0) {
        log_err(sb_log, "Cannot install IRQ %d.", sb_irq);
        sb_restore_masks();
        sb_free_buffers();
        sb_fill = nullptr;
        return 0;
    }

    sb_write_dsp(0xd1);
    // A mixer register is chosen through port +4 and accessed through port +5; sb_stop writes both
    // saved values back.
    if (sb_version >= 0x300) {
        dsp_outportb(sb_port + 0x4, 0x22);
        sb_saved_mixer_22 = dsp_inportb(sb_port + 0x5);
        dsp_outportb(sb_port + 0x4, 0x04);
        sb_saved_mixer_04 = dsp_inportb(sb_port + 0x5);
    }

    // 16-bit cards take the rate itself, high byte first: 22050 is 0x56, 0x22. The others take 256
    // less the microseconds per sample: 1000000 / 22050 is 45, giving 211.
    if (sb_16bit) {
        sb_write_dsp(0x41);
        sb_write_dsp(static_cast<uint8_t>(sb_rate >> 8));
        sb_write_dsp(static_cast<uint8_t>(sb_rate & 0xff));
    } else {
        sb_write_dsp(0x40);
        sb_write_dsp(static_cast<uint8_t>(256 - 1000000 / sb_rate));
    }

    dsp_outportb(sb_port + 0x4, 0x0e);
    dsp_outportb(sb_port + 0x5, 0);

    sb_running = 1;
    if (sb_is_1x()) {
        sb_single_cycle(0);
    } else {
        // The DMA block spans both halves, but the DSP is told the length of one, so it interrupts
        // at the end of each half. The 16-bit length counts samples: 4096 bytes make 2047, sent as
        // 0xff, 0x07.
        dsp_dma_start(sb_dma, sb_buffer[0], 2 * sb_half_size, 1);
        if (sb_16bit) {
            const int samples = sb_half_size / 2 - 1;
            sb_write_dsp(0xb6);
            sb_write_dsp(0x10);
            sb_write_dsp(static_cast<uint8_t>(samples & 0xff));
            sb_write_dsp(static_cast<uint8_t>(samples >> 8));
        } else {
            sb_write_dsp(0x48);
            sb_write_dsp(static_cast<uint8_t>((sb_half_size - 1) & 0xff));
            sb_write_dsp(static_cast<uint8_t>((sb_half_size - 1) >> 8));
            sb_write_dsp(0x90);
        }
    }
    return 1;
}

void sb_interrupt(void)
{
    if (sb_is_1x()) {
        sb_single_cycle(sb_next_half ^ 1);
    } else if (++sb_interrupt_count >= 17) {
        // Every 17th interrupt takes the half from the DMA position, which puts sb_next_half right
        // if an interrupt was lost. With halves of 2048, 3000 bytes left means the first half is
        // playing, so half 1 is filled.
        sb_next_half = dsp_dma_todo(sb_dma) > sb_half_size ? 1 : 0;
        sb_interrupt_count = 0;
    }
    // The callback runs with timer interrupts enabled, so the handler has to be entered with them
    // disabled. If it is entered again during the fill, the inner call skips the callback but
    // still flips the half and acknowledges.
    if (!sb_fill_busy && sb_fill != nullptr) {
        sb_fill_busy = 1;
        timer_interrupts_enable();
        sb_fill(sb_buffer[sb_next_half]);
        timer_interrupts_disable();
        sb_fill_busy = 0;
    }
    sb_next_half ^= 1;
    // The read acknowledges the interrupt at the card; the two writes then signal its end to both
    // interrupt controllers.
    dsp_inportb(sb_port + (sb_16bit ? 0xf : 0xe));
    dsp_outportb(0x20, 0x20);
    dsp_outportb(0xa0, 0x20);
}

void sb_stop(void)
{
    if (!sb_running)
        return;
    sb_write_dsp(0xd3);
    if (sb_version >= 0x300) {
        dsp_outportb(sb_port + 0x4, 0x22);
        dsp_outportb(sb_port + 0x5, static_cast<uint8_t>(sb_saved_mixer_22));
        dsp_outportb(sb_port + 0x4, 0x04);
        dsp_outportb(sb_port + 0x5, static_cast<uint8_t>(sb_saved_mixer_04));
    }
    dsp_dma_stop(sb_dma);
    if (sb_is_1x())
        sb_write_dsp(0xd0);
    sb_reset_dsp();
    // The handler goes before the buffers, or a late interrupt would hand freed memory to the
    // callback.
    dsp_remove_irq(sb_vector);
    sb_restore_masks();
    sb_free_buffers();
    sb_fill = nullptr;
    sb_running = 0;
}

// The register holds one nibble per channel, so the volume moves in steps of 16: 200 is 0xc8 and
// is written as 0xcc. An undetected card, version -1, is refused as well.
int sb_set_volume(int volume)
{
    if (sb_version < 0x300 || volume < 0)
        return -1;
    if (volume > 255)
        volume = 255;
    dsp_outportb(sb_port + 0x4, 0x04);
    dsp_outportb(sb_port + 0x5, static_cast<uint8_t>((volume & 0xf0) | (volume >> 4)));
    return 0;
}

const char *sb_description(void) { return sb_desc; }

// Takes effect at the next sb_detect; types outside 2 to 6 select no version there.
void sb_set_card_type(int type) { sb_card_type = type; }

int sb_get_card_type(void) { return sb_card_type; }

const char *sb_error_text(void) { return sb_error; }
