/* What the window tests share: the virtual X server they run under, the
 * tools they need there, and the screenshots they read back as binary PPM
 * files. */
#ifndef MERO_TESTS_DOS_XVFB_SUPPORT_H
#define MERO_TESTS_DOS_XVFB_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/testutil.h"

/* The shell command that writes a screenshot of the whole virtual screen to
 * the PPM file named right after it, e.g. XVFB_SHOT "\"$4\"\n". */
#define XVFB_SHOT "xwd -root -silent | convert xwd:- -strip -depth 8 ppm:"

/* The end of a session script: the program started in the background as
 * $pid is stopped and waited for. */
#define XVFB_STOP_PROGRAM                                                                                          \
    "kill $pid 2>/dev/null\n"                                                                                      \
    "wait $pid 2>/dev/null\n"                                                                                      \
    "exit 0\n"

namespace xvfb {

struct ppm_image {
    int width = 0, height = 0;
    std::string pixels; /* RGB, 3 bytes a pixel */
};

/* A binary PPM with 255 as its largest value; false when it is not one. */
inline bool read_ppm(const std::string &name, ppm_image *image)
{
    const std::string data = testutil::read_file(name);
    int maxval = 0, consumed = 0;
    if (sscanf(data.c_str(), "P6 %d %d %d%n", &image->width, &image->height, &maxval, &consumed) != 3 ||
        maxval != 255 || image->width <= 0 || image->height <= 0)
        return false;
    const size_t size = static_cast<size_t>(image->width) * image->height * 3;
    const size_t start = static_cast<size_t>(consumed) + 1; /* one white-space byte after the header */
    if (data.size() < start + size)
        return false;
    image->pixels = data.substr(start, size);
    return true;
}

/* The pixel at (x, y) as 0xRRGGBB. */
inline uint32_t pixel(const ppm_image &image, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    const auto *p = reinterpret_cast<const unsigned char *>(image.pixels.data() + at);
    return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

/* The first of the tools not found along PATH; empty when all are there. */
inline std::string missing_tool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools)
        if (!testutil::have_program(tool))
            return tool;
    return "";
}

/* The path of this test program, to run it again as a child; empty when
 * it cannot be read. */
inline std::string self_path(void)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    return self;
}

/* The command line that runs `command` under a virtual X server whose
 * screen is `screen` ("WIDTHxHEIGHTxDEPTH"). */
inline std::vector<std::string> command(const char *screen, std::initializer_list<std::string> command)
{
    std::vector<std::string> argv = {"xvfb-run", "-a", "-s", std::string("-screen 0 ") + screen};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

} // namespace xvfb

#endif
