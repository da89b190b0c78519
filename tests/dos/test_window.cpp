/* The emulator in a real window, under a virtual X server: the window opens
 * in the selected mode, the mode is logged, and the machine's picture reaches
 * the screen. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/testutil.h"

namespace {

struct ppm_image {
    int width = 0, height = 0;
    std::string pixels; /* RGB, 3 bytes a pixel */
};

/* A binary PPM with 255 as its largest value; false when it is not one. */
bool read_ppm(const std::string &name, ppm_image *image)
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

bool is_black(const ppm_image &image, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    return image.pixels[at] == 0 && image.pixels[at + 1] == 0 && image.pixels[at + 2] == 0;
}

/* Started under the virtual server: the emulator in the background (killed
 * after 20 seconds at the latest), a screenshot of the root window a few
 * seconds later, then the emulator is stopped.  The paths come as
 * arguments, never inside the script text. */
const char *const session_script =
    "timeout -s KILL 20 \"$1\" -directory \"$2\" -logfile \"$3\" >/dev/null 2>&1 &\n"
    "pid=$!\n"
    "sleep 4\n"
    "xwd -root -silent | convert xwd:- -strip -depth 8 ppm:\"$4\"\n"
    "kill $pid 2>/dev/null\n"
    "wait $pid 2>/dev/null\n"
    "exit 0\n";

} // namespace

TEST(AllegroWindow, OpensInTheModeAndShowsThePicture)
{
    for (const char *tool : {"xvfb-run", "xwd", "convert", "timeout"})
        if (!testutil::have_program(tool))
            GTEST_SKIP() << tool << " is not installed: the window test needs a virtual X server "
                         << "(packages xvfb, x11-apps, imagemagick)";
    const std::string roms = testutil::shared_path("roms/open-roms");
    REQUIRE_SHARED_FILE(roms + "/kernal");

    testutil::TempDir dir;
    const std::string log_name = dir.file("mero.log");
    const std::string shot = dir.file("shot.ppm");
    const testutil::RunResult r =
        testutil::run({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "sh", "-c", session_script, "sh",
                       testutil::mero_binary(), roms, log_name, shot},
                      dir.path(), {}, 40);
    ASSERT_EQ(0, r.status) << r.out << r.err;

    const std::string log = testutil::read_file(log_name);
    EXPECT_NE(std::string::npos, log.find("Video: Using mode 320x200 (8Bit) (linear).\n")) << log;

    ppm_image image;
    ASSERT_TRUE(read_ppm(shot, &image)) << "no screenshot";
    EXPECT_EQ(640, image.width);
    EXPECT_EQ(480, image.height);
    /* The window sits at the top left (there is no window manager); the
     * machine's screen fills it with colour. */
    int lit = 0, probes = 0;
    for (int y = 10; y < 200; y += 20)
        for (int x = 10; x < 320; x += 20) {
            probes++;
            if (!is_black(image, x, y))
                lit++;
        }
    EXPECT_GT(lit, probes / 2) << lit << " of " << probes << " probes lit";
}
