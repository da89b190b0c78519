#include "drive/wd1770.h"

int wd1770_attach_image(disk_image *, unsigned int)
{
    return -1;
}

int wd1770_detach_image(disk_image *, unsigned int)
{
    return -1;
}
