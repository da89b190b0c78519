/* Autostart of disk images, tape images, snapshots and program files.
 *
 * SEAM: the call start-up makes; nothing is recognised yet. */
#ifndef MERO_PERIPHERALS_AUTOSTART_H
#define MERO_PERIPHERALS_AUTOSTART_H

int autostart_recognize(const char *image_name, const char *program_name, int index, int mode);

#endif
