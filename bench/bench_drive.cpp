/* The benchmark of the whole machine with a true 1541 on unit 8: the free
 * Kernal at its prompt while the drive idles (idle methods 2 and 0), the
 * same machine without true drive emulation, and a LOAD of a long program
 * over the emulated serial bus, each as a multiple of real time.  The drive
 * runs the genuine DOS when roms/dos1541 (or roms/d1541II) of the checkout
 * holds it, else the tests' own DOS (tests/drive/testdos.s).
 *
 * The machine can be set up only once in a process, so this part runs in a
 * process of its own ("mero_bench --drive"). */
#include "bench_drive.h"
#include "bench_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "c64/keybuf.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/misc.h"
#include "core/registry.h"
#include "drive/drive.h"
#include "peripherals/attach.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr double PAL_CYCLES_PER_SECOND = 985248.0;
constexpr uint32_t PAL_FRAME = 19656;
constexpr int FILE_BLOCKS = 60;

std::vector<uint8_t> read_all(const std::string &name)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(name.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

bool write_all(const std::string &name, const std::vector<uint8_t> &bytes)
{
    return save_file(name.c_str(), bytes.data(), bytes.size()) == 0;
}

int d64_sectors(int track) { return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17; }

size_t d64_offset(int track, int sector)
{
    size_t block = 0;
    for (int t = 1; t < track; t++)
        block += static_cast<size_t>(d64_sectors(t));
    return 256 * (block + static_cast<size_t>(sector));
}

/* A D64 with the file "BENCH" of FILE_BLOCKS blocks, eight on each track
 * from track 19 on (sectors 0, 10, 1, 11, ...); the program's bytes go to
 * *program. */
std::vector<uint8_t> bench_disk(std::vector<uint8_t> *program)
{
    auto track_of = [](int b) { return 19 + b / 8; };
    auto sector_of = [](int b) { return (b % 8) / 2 + (b % 2) * 10; };
    std::vector<uint8_t> d64(174848, 0);
    uint8_t *bam = &d64[d64_offset(18, 0)];
    bam[0] = 18;
    bam[1] = 1;
    bam[2] = 0x41;
    for (int i = 0; i < 16; i++)
        bam[0x90 + i] = 0xa0;
    memcpy(bam + 0x90, "BENCH", 5);
    bam[0xa2] = 'B';
    bam[0xa3] = 'E';
    uint8_t *dir = &d64[d64_offset(18, 1)];
    dir[1] = 0xff;
    dir[2] = 0x82;
    dir[3] = static_cast<uint8_t>(track_of(0));
    dir[4] = static_cast<uint8_t>(sector_of(0));
    for (int i = 0; i < 16; i++)
        dir[5 + i] = 0xa0;
    memcpy(dir + 5, "BENCH", 5);
    dir[30] = FILE_BLOCKS;
    program->clear();
    for (int b = 0; b < FILE_BLOCKS; b++) {
        uint8_t *block = &d64[d64_offset(track_of(b), sector_of(b))];
        const bool last = b == FILE_BLOCKS - 1;
        block[0] = static_cast<uint8_t>(last ? 0 : track_of(b + 1));
        block[1] = static_cast<uint8_t>(last ? 255 : sector_of(b + 1));
        for (int i = 2; i < 256; i++)
            block[i] = static_cast<uint8_t>(b * 31 + i * 7);
        if (b == 0) {
            block[2] = 0x01; /* load address $0801 */
            block[3] = 0x08;
        }
        program->insert(program->end(), block + 2, block + 256);
    }
    return d64;
}

/* Emulated time per host time while the machine runs for seconds. */
double run_multiple(double seconds)
{
    double elapsed = 0;
    const uint64_t cycles = bench_run_machine(seconds, PAL_FRAME * 10, &elapsed);
    return static_cast<double>(cycles) / PAL_CYCLES_PER_SECOND / elapsed;
}

} // namespace

int bench_drive(double seconds)
{
    char dir[] = "/tmp/merobench.XXXXXX";
    if (!mkdtemp(dir)) {
        fprintf(stderr, "mero_bench: cannot create a temporary directory\n");
        return 1;
    }
    const std::string d = dir;
    std::string genuine = std::string(MERO_BENCH_SOURCE_DIR) + "/roms/dos1541";
    int type = DRIVE_TYPE_1541;
    std::vector<uint8_t> dos = read_all(genuine);
    if (dos.empty()) {
        genuine = std::string(MERO_BENCH_SOURCE_DIR) + "/roms/d1541II";
        dos = read_all(genuine);
        type = DRIVE_TYPE_1541II;
    }
    const bool own = dos.empty();
    if (own) {
        dos = read_all(MERO_BENCH_TESTDOS);
        type = DRIVE_TYPE_1541;
    }
    const std::string dos_name = type == DRIVE_TYPE_1541 ? "dos1541" : "d1541II";
    std::vector<uint8_t> program;
    std::vector<uint8_t> disk = bench_disk(&program);
    if (dos.empty() || !write_all(d + "/" + dos_name, dos) || !write_all(d + "/bench.d64", disk)) {
        fprintf(stderr, "mero_bench: cannot prepare the drive's files\n");
        return 1;
    }
    const std::string path = std::string(MERO_BENCH_DATA_DIR) + "/roms/open-roms;" + d;
    if (headless_init(path.c_str(), nullptr) < 0 || registry_set("Drive8Type", registry_int(type)) < 0) {
        fprintf(stderr, "mero_bench: the machine with the free ROMs cannot be set up\n");
        return 1;
    }
    const char *which = own ? "the tests' own DOS" : "the genuine DOS";
    headless_run_cycles(PAL_FRAME * 250);

    registry_set("Drive8IdleMethod", registry_int(2));
    const double idle2 = run_multiple(seconds);
    registry_set("Drive8IdleMethod", registry_int(0));
    const double idle0 = run_multiple(seconds);
    registry_set("DriveTrueEmulation", registry_int(0));
    const double without = run_multiple(seconds);
    registry_set("DriveTrueEmulation", registry_int(1));
    registry_set("Drive8IdleMethod", registry_int(2));
    headless_run_cycles(PAL_FRAME * 50);

    printf("true 1541 (%s), idle, idle method 2: %6.1f x real time\n", which, idle2);
    printf("true 1541 (%s), idle, idle method 0: %6.1f x real time\n", which, idle0);
    printf("without true drive emulation, idle:         %6.1f x real time\n", without);
    fflush(stdout);

    attach_disk(8, (d + "/bench.d64").c_str());
    headless_run_cycles(PAL_FRAME * 150); /* past the disk-change windows */
    keybuf_feed("LOAD\"BENCH\",8\r");
    const uint32_t start_clock = maincpu_clock;
    auto start = bench_clock::now();
    /* The load has finished once the LED has been off for half a second. */
    headless_led_watch watch{static_cast<uint32_t>(PAL_CYCLES_PER_SECOND / 2)};
    const bool done = headless_run_until(headless_led_went_off, &watch, static_cast<uint64_t>(PAL_CYCLES_PER_SECOND * 300), 5000);
    const double elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();
    const double emulated = (maincpu_clock - start_clock) / PAL_CYCLES_PER_SECOND;
    const bool exact = done && memcmp(mem_ram + 0x0801, program.data() + 2, program.size() - 2) == 0;
    printf("true 1541 (%s), LOAD of %d blocks:   %6.1f x real time (%.1f s emulated%s)\n", which, FILE_BLOCKS,
           emulated / elapsed, emulated, exact ? ", bytes exact" : ", NOT LOADED EXACTLY");
    fflush(stdout);

    attach_eject_disk(8);
    unlink((d + "/" + dos_name).c_str());
    unlink((d + "/bench.d64").c_str());
    rmdir(dir);
    return exact ? 0 : 1;
}
