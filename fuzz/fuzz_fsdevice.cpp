/* A host folder served as unit 8: a P00 file whose bytes are the start of
 * the input, then commands and opens as for a disk (lines ended by a
 * carriage return, first byte: even a command, odd an open on a channel).
 * Nothing outside the folder may change. */
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/registry.h"
#include "disk_fixture.h"
#include "support.h"
#include "peripherals/fsdevice.h"
#include "peripherals/vdrive/vdrive.h"

namespace fs = std::filesystem;

static const std::string &outside_file() { static std::string f = fuzz::temp_file("outside/keep"); return f; }

static void prepare(const std::string &host, const std::vector<uint8_t> &p00)
{
    std::error_code ignored;
    fs::remove_all(host, ignored);
    fs::create_directories(host + "/sub");
    fuzz::write_file(host + "/fuzzfile.p00", p00);
    static const uint8_t program[] = {0x01, 0x08, 0x60};
    fuzz::write_file(host + "/program.prg", program, sizeof program);
    fuzz::write_file(host + "/PLAIN", program, sizeof program);
}

/* The names of the temporary directory: only the unit's folder may gain or
 * lose anything. */
static std::string around()
{
    std::string out;
    for (const auto &e : fs::recursive_directory_iterator(fuzz::temp_dir())) {
        std::string p = e.path().string();
        if (p.rfind(fuzz::temp_file("host"), 0) != 0)
            out += p + "\n";
    }
    return out;
}

/* A command sent byte by byte to the command channel, then the reply read. */
static void command(vdrive *unit, const std::vector<uint8_t> &text)
{
    for (uint8_t b : text)
        fsdevice_write(unit, b, 15);
    fsdevice_flush(unit, 15);
    for (int i = 0; i < 256; i++) {
        uint8_t b;
        if (fsdevice_read(unit, &b, 15) != 0)
            break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string host = fuzz::temp_file("host"), before;
    static vdrive unit{};
    if (before.empty()) {
        registry_init("C64");
        fsdevice_add_resources();
        registry_apply_defaults();
        fs::create_directories(fuzz::temp_file("outside"));
        static const uint8_t keep[] = {'k'};
        fuzz::write_file(outside_file(), keep, 1);
        prepare(host, {});
        registry_set("FSDevice8Dir", registry_str(host.c_str()));
        before = around();
    }
    fuzz::Input in(data, size);
    uint8_t options = in.byte();
    registry_set("FSDevice8ConvertP00", registry_int(options & 1));
    registry_set("FSDevice8SaveP00", registry_int((options >> 1) & 1));
    prepare(host, in.bytes(in.byte()));
    unit.unit = 8;

    static const fuzz::drive_calls calls = {fsdevice_open, fsdevice_close, fsdevice_read, fsdevice_write, command};
    fuzz::run_channel_lines(&unit, calls, in, 16);
    for (unsigned int secondary = 0; secondary < 16; secondary++)
        fsdevice_close(&unit, secondary);
    if (around() != before || fuzz::read_file(outside_file()) != std::vector<uint8_t>{'k'})
        abort();
    return 0;
}
