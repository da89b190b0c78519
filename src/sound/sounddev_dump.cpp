/* "dump": one text line per SID register store ("cycles register value"),
 * and once per frame the engine's state text. */
#include <cstdio>

#include "sound/sound.h"
#include "sound/sounddev.h"

namespace {

// Register stores and state text share this file, which is null except between a successful init
// and close; while it is null, dump and flush answer 1.
FILE *dump_file = nullptr;

int dump_init(const char *param, int *, int *, int *, int *channels)
{
    *channels = 1;
    dump_file = std::fopen(param != nullptr ? param : "merosnd.sid", "w");
    return dump_file == nullptr ? 1 : 0;
}

int dump_write(int16_t *, int) { return 0; }

int dump_dump(int addr, int byte, int clks)
{
    if (dump_file == nullptr)
        return 1;
    // The cycles lead although they come last in the call: byte 15 into register 24 after 63
    // cycles gives "63 24 15".
    return std::fprintf(dump_file, "%d %d %d\n", clks, addr, byte) < 0 ? 1 : 0;
}

int dump_flush(char *state)
{
    if (dump_file == nullptr)
        return 1;
    if (state != nullptr && std::fprintf(dump_file, "%s", state) < 0)
        return 1;
    // Empties the stdio buffer, so a failure to write lines buffered earlier can show here.
    return std::fflush(dump_file) != 0 ? 1 : 0;
}

void dump_close(void)
{
    if (dump_file != nullptr)
        std::fclose(dump_file);
    dump_file = nullptr;
}

sound_device dump_device = {"dump", dump_init, dump_write, dump_dump, dump_flush, nullptr, dump_close, nullptr, nullptr, 0};

} // namespace

int sound_init_dump_device(void) { return sound_add_device(&dump_device); }
