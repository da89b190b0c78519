/* The screenshot service: saves the emulated screen of a surface through a
 * graphics-output driver. */
#include <cstring>

#include "c64/machine.h"
#include "video/gfxoutput.h"

int screenshot_save(const char *driver_name, const char *file_name, surface *surface)
{
    const picture_output_driver *driver = picture_output_find(driver_name);
    if (driver == nullptr)
        return -1;

    screenshot s;
    memset(&s, 0, sizeof s);
    /* The machine fills the picture part of the record for its surface.  A
     * record the machine refused is left without a frame buffer, which the
     * next step reports as a geometry failure. */
    if (machine_surface_screenshot(&s, surface) < 0)
        memset(&s, 0, sizeof s);
    return screenshot_save_filled(driver, file_name, &s);
}
