/* The machine with sound on, once per SID engine. */
#include "bench_sound.h"
#include "bench_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/mem.h"
#include "core/misc.h"
#include "core/registry.h"

namespace {

constexpr double BENCH_SOUND_PAL_CLOCK = 985248.0;
constexpr double BENCH_SOUND_SECONDS = 2.0;
constexpr uint16_t BENCH_SOUND_PROGRAM = 0xc000;

/* At $C000: a sawtooth on voice 1 and a pulse on voice 2 at full level,
 * the filter on voice 2; then a loop that waits about 100 cycles, stores the
 * volume and reads OSC3. */
const uint8_t bench_sound_program[] = {
    0x78,             /*        sei                        */
    0xa9, 0x00,       /*        lda #$00                   */
    0x8d, 0x05, 0xd4, /*        sta $d405  attack/decay    */
    0x8d, 0x0c, 0xd4, /*        sta $d40c                  */
    0xa9, 0xf0,       /*        lda #$f0                   */
    0x8d, 0x06, 0xd4, /*        sta $d406  sustain/release */
    0x8d, 0x0d, 0xd4, /*        sta $d40d                  */
    0xa9, 0x1c,       /*        lda #$1c                   */
    0x8d, 0x01, 0xd4, /*        sta $d401  frequencies     */
    0xa9, 0x08,       /*        lda #$08                   */
    0x8d, 0x08, 0xd4, /*        sta $d408                  */
    0x8d, 0x0a, 0xd4, /*        sta $d40a  pulse width     */
    0xa9, 0x21,       /*        lda #$21                   */
    0x8d, 0x04, 0xd4, /*        sta $d404  sawtooth, gate  */
    0xa9, 0x41,       /*        lda #$41                   */
    0x8d, 0x0b, 0xd4, /*        sta $d40b  pulse, gate     */
    0xa9, 0x02,       /*        lda #$02                   */
    0x8d, 0x17, 0xd4, /*        sta $d417  voice 2 filtered */
    0xa9, 0x1f,       /* loop:  lda #$1f                   */
    0x8d, 0x18, 0xd4, /*        sta $d418  low pass, vol 15 */
    0xa2, 0x14,       /*        ldx #20                    */
    0xca,             /* wait:  dex                        */
    0xd0, 0xfd,       /*        bne wait                   */
    0xad, 0x1b, 0xd4, /*        lda $d41b                  */
    0x4c, 0x00, 0x00, /*        jmp loop (address below)   */
};
/* The loop's 16 bytes end the program. */
constexpr size_t BENCH_SOUND_LOOP = sizeof bench_sound_program - 16;

/* The ROM images only have to exist: the program runs from RAM. */
bool bench_sound_machine_setup(void)
{
    if (registry_find("Sound"))
        return true;
    char dir[] = "/tmp/merobench.XXXXXX";
    if (!mkdtemp(dir))
        return false;
    std::vector<unsigned char> blank(C64_KERNAL_ROM_SIZE, 0);
    static const struct {
        const char *name;
        int size;
    } roms[] = { { "kernal", C64_KERNAL_ROM_SIZE }, { "basic", C64_BASIC_ROM_SIZE }, { "chargen", C64_CHARGEN_ROM_SIZE } };
    for (const auto &rom : roms)
        save_file((std::string(dir) + "/" + rom.name).c_str(), blank.data(), rom.size);
    const int result = headless_init(dir, nullptr);
    for (const auto &rom : roms)
        unlink((std::string(dir) + "/" + rom.name).c_str());
    rmdir(dir);
    if (result < 0)
        return false;
    /* The first run is the reset; the program is put in place after it. */
    headless_run_cycles(1);
    return true;
}

void bench_sound_load_program(void)
{
    uint8_t *p = mem_ram + BENCH_SOUND_PROGRAM;
    memcpy(p, bench_sound_program, sizeof bench_sound_program);
    const uint16_t loop = static_cast<uint16_t>(BENCH_SOUND_PROGRAM + BENCH_SOUND_LOOP);
    p[sizeof bench_sound_program - 2] = static_cast<uint8_t>(loop & 0xff);
    p[sizeof bench_sound_program - 1] = static_cast<uint8_t>(loop >> 8);
    headless_registers()->pc = BENCH_SOUND_PROGRAM;
}

/* Emulated cycles per second of the machine with the engine. */
double bench_sound_engine(int use_resid)
{
    registry_set("SoundDeviceName", registry_str("dummy"));
    registry_set("SoundDeviceArg", registry_str(""));
    registry_set("SidUseResid", registry_int(use_resid));
    registry_set("Sound", registry_int(1));
    bench_sound_load_program();
    /* Two frames: the device opens with the engine chosen. */
    headless_run_cycles(40000);

    double elapsed = 0;
    const uint64_t cycles = bench_run_machine(BENCH_SOUND_SECONDS, 985248, &elapsed);
    return static_cast<double>(cycles) / elapsed;
}

} // namespace

void bench_sound(void)
{
    if (!bench_sound_machine_setup()) {
        fprintf(stderr, "mero_bench: the machine cannot be set up for the sound benchmark\n");
        return;
    }
    static const struct {
        const char *name;
        int use_resid;
    } engines[] = { { "own engine", 0 }, { "reSID", 1 } };
    for (const auto &e : engines) {
        const double cps = bench_sound_engine(e.use_resid);
        printf("machine with sound, %-10s:  %.2f million cycles/s (%.0f x a PAL C64)\n", e.name, cps / 1e6,
               cps / BENCH_SOUND_PAL_CLOCK);
    }
    registry_set("Sound", registry_int(0));
}
