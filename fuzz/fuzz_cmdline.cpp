/* A command line: the input's NUL-separated words are the arguments after
 * the program name, parsed against options of every kind. */
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "support.h"
#include "settings_fixture.h"

static int take(const char *, intptr_t) { return 0; }
static int refuse(const char *, intptr_t) { return -1; }

// The two flag rows set the same resource and differ only in the value they carry, 1 or 0. The row
// of nulls ends the table, which is passed on without a length.
static const cmdline_entry options[] = {
    {"-speed", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Speed", 0, "<percent>", "Speed"},
    {"-flag", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Flag", registry_int(1), nullptr, "On"},
    {"+flag", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Flag", registry_int(0), nullptr, "Off"},
    {"-name", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "Name", 0, "<name>", "Name"},
    {"-kernal", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "KernalName", 0, "<file>", "Kernal"},
    {"-autostart", CMDLINE_CALL_FUNCTION, 1, take, 0, nullptr, 0, "<file>", "Autostart"},
    {"-8", CMDLINE_CALL_FUNCTION, 1, take, 8, nullptr, 0, "<file>", "Attach"},
    {"-refuse", CMDLINE_CALL_FUNCTION, 0, refuse, 0, nullptr, 0, nullptr, "Refused"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::register_settings();
    static bool ready = false;
    if (!ready) {
        cmdline_setup();
        cmdline_add_table(options);
        ready = true;
    }
    fuzz::Input in(data, size);
    std::vector<std::string> words = {"mero"};
    // The program name counts towards the 64, so at most 63 words come from the input. Two NULs in
    // a row give an empty argument.
    while (!in.empty() && words.size() < 64) {
        std::vector<uint8_t> w = in.until(0);
        words.emplace_back(w.begin(), w.end());
    }
    std::vector<char *> argv;
    // These pointers lead into the strings themselves, so they are taken only once words has
    // stopped growing; a later emplace_back could move the strings.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    cmdline_process_args(&argc, argv.data());
    return 0;
}
