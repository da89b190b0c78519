/* The sound core.
 *
 * SID register accesses and elapsed main-CPU cycles become signed 16-bit
 * samples through one SID engine per emitted channel; the samples wait in a
 * buffer of 32768 frames and once per frame go out, in whole fragments, to
 * one of the registered output devices.  For a device that plays in real
 * time the core corrects the sample rate so that the device's buffer stays
 * filled while the emulation does not run at exactly real time, and answers
 * the speed limiter by how many frames its pacing is to move. */
#ifndef MERO_SOUND_SOUND_H
#define MERO_SOUND_SOUND_H

#include <cstdint>

/* The most frames the sample buffer holds. */
constexpr int SOUND_BUFFER_FRAMES = 32768;
/* The most output devices the registry holds. */
constexpr int SOUND_DEVICES_MAX = 32;

/* One output device; any operation may be absent (null).  Sizes are in
 * frames, sample counts in 16-bit values. */
struct sound_device {
    /* Matched without regard to case. */
    const char *name;
    /* param: "SoundDeviceArg" or null when empty; the device may change the
     * rate, the fragment size, the fragment count and the channel count.
     * 0 on success. */
    int (*init)(const char *param, int *speed, int *fragsize, int *fragnr, int *channels);
    /* Interleaved samples, nr 16-bit values; 0 on success. */
    int (*write)(int16_t *pbuf, int nr);
    /* Every SID register store: register 0-31, byte, cycles since the
     * previous store; 0 on success. */
    int (*dump)(int addr, int byte, int clks);
    /* Once per frame with the first engine's state text; 0 on success. */
    int (*flush)(char *state);
    /* Free room in the device's own buffer, in frames; its presence marks a
     * device that plays in real time. */
    int (*free_space)(void);
    void (*close)(void);
    int (*suspend)(void);
    int (*resume)(void);
    /* 1 when the device needs fading in and out around a suspension. */
    int wants_fade;
};

int sound_add_resources(void);
int sound_add_options(void);
/* Appends a device at the first empty slot of the registry; 0, or -1 when
 * all slots are taken. */
int sound_add_device(sound_device *device);
/* The first registered device whose name matches (without regard to case),
 * or null. */
sound_device *sound_get_device(const char *name);

/* Opens the "Sound" log channel, stores the timing, registers the clock
 * rebase with the main CPU's guard and the six devices.  Once, by the
 * machine's set-up. */
void sound_setup(long cycles_per_second, int cycles_per_frame);
/* A new video standard: the engines are initialised again. */
void sound_set_timing(long cycles_per_second, int cycles_per_frame);
/* "Speed" in percent (0 counts as 100). */
void sound_set_speed_percent(int percent);
/* 1 suspends the device, 0 resumes it. */
void sound_set_warp_mode(int warp);
/* Lets the device fall silent (the menu, warp mode) and go on again. */
void sound_suspend(void);
void sound_resume(void);
/* Closes the device and every engine; the next sample run opens them
 * again. */
void sound_close(void);
/* All sample clocks to maincpu_clock, the buffer emptied, every engine
 * reset. */
void sound_reset(void);

/* The byte of a register of the channel's engine after running the engines
 * up to now; -1 when sound is off or the channel does not exist. */
int sound_read(uint16_t addr, int chipno);
/* Runs the engines up to now and stores into the channel's engine; the
 * device's dump operation sees the store too. */
void sound_store(uint16_t addr, uint8_t val, int chipno);
/* How many samples the engine (not cycle based) is behind maincpu_clock. */
int sound_samples_due(void);

/* Once per frame: runs the engines, writes whole fragments to the device
 * and answers by how many frames (1, 0 or -1) the pacing is to move;
 * relative speed in percent, 0 in warp mode. */
int sound_flush(int relative_speed);

/* Settings of the engines changed: they are initialised again at the next
 * flush, the device stays open. */
void sound_request_engine_reinit(void);
/* Settings of the device changed: it is closed at the next flush and opened
 * again at the sample run after it. */
void sound_request_reopen(void);

/* The main CPU's clock was lowered by amount. */
void sound_clk_overflow_callback(uint32_t amount, void *data);

/* The time of day in whole seconds that drain and pacing decisions use;
 * null puts back the host's clock.  For running the core without real
 * time. */
void sound_set_clock_source(long (*now)(void));

#endif
