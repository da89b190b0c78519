/* SEAM: the SID player is not built yet. */
#include "c64/psid.h"

#include "core/cmdline.h"
#include "core/main.h"

static int psid_set_mode(const char *, intptr_t)
{
    psid_mode = 1;
    return 0;
}

static const cmdline_entry psid_options[] = {
    {"-msid", CMDLINE_CALL_FUNCTION, 0, psid_set_mode, 0, nullptr, 0, nullptr, "SID player mode"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

int psid_add_options(void) { return cmdline_add_table(psid_options); }
int psid_load_file(const char *) { return -1; }
void psid_install_driver(void) {}
void psid_init_tune(void) {}
int psid_frame_count(void) { return 0; }
int psid_select_tune(int) { return -1; }
