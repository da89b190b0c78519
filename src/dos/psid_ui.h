/* The front end's side of the SID-player mode: the facts of the tune being
 * played go to the log; there is no player window. */
#ifndef MERO_DOS_PSID_UI_H
#define MERO_DOS_PSID_UI_H

int psid_ui_init(void);
void psid_ui_close(void);
void psid_ui_show_name(const char *name);
void psid_ui_show_author(const char *author);
void psid_ui_show_copyright(const char *copyright);
/* The "VideoStandard" value: -1 PAL, else NTSC. */
void psid_ui_show_sync(int video_standard);
/* The "SidModel" value: 0 MOS6581, else MOS8580. */
void psid_ui_show_sid_model(int model);
void psid_ui_show_irq_type(const char *text);
void psid_ui_show_tune_number(int tune, const char *interrupt_text);
void psid_ui_set_default_tune(int tune);
void psid_ui_show_tune_count(int count);
void psid_ui_show_time(unsigned int seconds);

#endif
