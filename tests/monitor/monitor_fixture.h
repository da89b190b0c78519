/* What the monitor tests share: a headless machine on blank ROMs, lines
 * run with their output captured, and a console whose input is a script
 * and whose output is kept, for sessions the CPU loop opens. */
#ifndef MERO_TESTS_MONITOR_MONITOR_FIXTURE_H
#define MERO_TESTS_MONITOR_MONITOR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "c64/cpu6502.h"
#include "c64/headless.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/misc.h"
#include "dos/console.h"
#include "monitor/monitor.h"
#include "support/testutil.h"

namespace montest {

/* One prompt of a session: where the CPU stood and what had been printed
 * since the prompt before. */
struct prompt {
    unsigned int pc;
    std::string output;
    int probe; /* the byte at the script's probe address, or -1 */
};

/* The scripted console: each prompt takes the next line; when none is
 * left the input ends, which leaves the monitor. */
struct script {
    std::deque<std::string> lines;
    std::vector<prompt> prompts;
    std::string output; /* everything, in order */
    std::string pending;
    int opens = 0;
    int probe_address = -1;
};

inline script &the_script()
{
    static script s;
    return s;
}

inline void script_open(void) { the_script().opens++; }
inline void script_close(void) {}
inline int script_write(const char *text)
{
    the_script().output += text;
    the_script().pending += text;
    return 0;
}
inline char *script_read_line(const char *prompt_text)
{
    script &s = the_script();
    s.output += prompt_text;
    s.prompts.push_back({maincpu_regs.pc & 0xffff, s.pending, s.probe_address < 0 ? -1 : mem_ram[s.probe_address]});
    s.pending.clear();
    if (s.lines.empty())
        return nullptr;
    std::string line = s.lines.front();
    s.lines.pop_front();
    s.output += line + "\n";
    return stralloc(line.c_str());
}

const console_driver script_driver = {80, 25, script_open, script_close, script_write, script_read_line};

/* A machine on blank ROMs with the scripted console. */
class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::write_blank_roms(dir.path());
        ASSERT_EQ(headless_init(dir.path().c_str(), dir.file("mero.log").c_str()), 0);
        /* The first run resets the machine, which sets the memory map up. */
        headless_run_cycles(100);
        console_set_driver(&script_driver);
        the_script() = script{};
    }
    void TearDown() override { console_set_driver(nullptr); }

    /* The output of one line typed at the prompt. */
    static std::string run(const std::string &line)
    {
        std::string out;
        mon_process_line_captured(line.c_str(), &out);
        return out;
    }

    static void poke(uint16_t address, const std::vector<uint8_t> &bytes)
    {
        for (size_t i = 0; i < bytes.size(); i++)
            mem_ram[static_cast<uint16_t>(address + i)] = bytes[i];
    }

    testutil::TempDir dir;
};

} // namespace montest

#endif
