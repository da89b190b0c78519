#include "drive/fdc.h"

int fdc_attach_image(disk_image *, unsigned int)
{
    return -1;
}

int fdc_detach_image(disk_image *, unsigned int)
{
    return -1;
}
