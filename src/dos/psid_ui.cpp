/* SID-player messages: see psid_ui.h. */
#include "dos/psid_ui.h"

#include "core/log.h"

// Writes the tune's facts to the log as plain lines and keeps no state, so the calls may come in
// any order; init reports success, while close, the IRQ type and the elapsed time do nothing.
int psid_ui_init(void) { return 0; }
void psid_ui_close(void) {}
void psid_ui_show_name(const char *name) { log_info(LOG_PLAIN, "Name: %s", name); }
void psid_ui_show_author(const char *author) { log_info(LOG_PLAIN, "Author: %s", author); }
void psid_ui_show_copyright(const char *copyright) { log_info(LOG_PLAIN, "Copyright by: %s", copyright); }
void psid_ui_show_sync(int video_standard) { log_info(LOG_PLAIN, "Using %s sync", video_standard == -1 ? "PAL" : "NTSC"); }
void psid_ui_show_sid_model(int model) { log_info(LOG_PLAIN, "Using %s emulation", model == 0 ? "MOS6581" : "MOS8580"); }
void psid_ui_show_irq_type(const char *) {}
// The interrupt text is ignored; just the number is logged.
void psid_ui_show_tune_number(int tune, const char *) { log_info(LOG_PLAIN, "Playing Tune: %i", tune); }
void psid_ui_set_default_tune(int tune) { log_info(LOG_PLAIN, "Default Tune: %i", tune); }
void psid_ui_show_tune_count(int count) { log_info(LOG_PLAIN, "Number of Tunes: %i", count); }
void psid_ui_show_time(unsigned int) {}
