/* The speed field of the status bar and the keyboard LEDs, as the speed
 * limiter calls them once per frame.
 *
 * SEAM: the front-end glue that draws the field and sends the LEDs is not
 * built yet; these move to ui.h with it. */
#ifndef MERO_DOS_UI_SPEED_H
#define MERO_DOS_UI_SPEED_H

/* Draws the measured speed (percent), frame rate and warp flag. */
void ui_draw_speed_field(float speed_percent, float frames_per_second, int warp);
/* Sets or clears the warp LED. */
void ui_set_warp_led(int on);
/* Sends the LED state to the keyboard when it changed. */
void ui_update_leds(void);

#endif
