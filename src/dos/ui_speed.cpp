/* SEAM: nothing is shown yet. */
#include "dos/ui_speed.h"

void ui_draw_speed_field(float, float, int) {}
void ui_set_warp_led(int) {}
void ui_update_leds(void) {}
