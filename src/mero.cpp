/* The mero executable: everything lives in the library. */
#include "core/main.h"

int main(int argc, char **argv) { return main_run(argc, argv); }
