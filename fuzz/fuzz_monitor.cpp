/* Lines typed into the monitor, one command line each, run against a
 * machine with blank ROMs.  Lines that name a path outside the working
 * folder are left out: the commands write the files they name. */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/headless.h"
#include "monitor/monitor.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        std::vector<uint8_t> blank(8192);
        fuzz::write_file(fuzz::temp_file("kernal"), blank);
        fuzz::write_file(fuzz::temp_file("basic"), blank);
        blank.resize(4096);
        fuzz::write_file(fuzz::temp_file("chargen"), blank);
        if (chdir(fuzz::temp_dir().c_str()) != 0 || headless_init(fuzz::temp_dir().c_str(), nullptr, false) != 0)
            abort();
        headless_run_cycles(100);
        ready = true;
    }
    fuzz::Input in(data, size);
    for (int lines = 0; lines < 32 && !in.empty(); lines++) {
        std::vector<uint8_t> bytes = in.until('\n');
        std::string line(bytes.begin(), bytes.end());
        if (line.find('\0') != std::string::npos || line.find('/') != std::string::npos ||
            line.find("..") != std::string::npos || line.find('~') != std::string::npos)
            continue;
        std::string output;
        mon_process_line_captured(line.c_str(), &output);
        if (chdir(fuzz::temp_dir().c_str()) != 0)
            abort();
    }
    return 0;
}
