/* The C64's menu builder: the whole menu tree, built once at start-up
 * unless in console or SID-player mode. */
#ifndef MERO_DOS_MENU_C64_H
#define MERO_DOS_MENU_C64_H

void menu_build_c64(void);

#endif
