#include "drive/driverom.h"

int driverom_peek(int, unsigned int)
{
    return -1;
}
