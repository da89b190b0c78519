/* The sound core: samples are made lazily, whenever a SID register is read
 * or written and once per frame, into one buffer of interleaved frames, and
 * go out to the output device in whole fragments once per frame. */
#include "sound/sound.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <vector>

#include "c64/maincpu.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/main.h"
#include "core/misc.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "dos/speed.h"
#include "dos/ui.h"
#include "sound/sid.h"
#include "sound/sounddev.h"

namespace {

// Named through decltype so that the pointer type follows whatever sid_sound_open returns.
typedef decltype(sid_sound_open(0)) sound_engine;

// Opened by sound_setup, or earlier by set_oversample when a bad value has to be reported before
// the setup has run.
log_channel sound_log = LOG_NONE;

/* Resources. */
int sound_enabled = 1;
// Holds the requested rate until sound_open succeeds; then the rate the device granted is written
// back here.
int sound_sample_rate = 22050;
char *sound_device_name = nullptr;
char *sound_device_arg = nullptr;
int sound_buffer_ms = 100;
int sound_suspend_time = 0;
int sound_speed_adjustment = 0;
int sound_oversample = 0;

/* Registered devices, in registration order; the first null ends them. */
sound_device *sound_devices[SOUND_DEVICES_MAX];

/* The open device and the requests made by setting changes. */
sound_device *sound_dev = nullptr;
// Set by sound_run after a successful sound_open and cleared by sound_shut; sound_flush tests it
// before shutting the output.
int sound_opened = 0;
// A reopen shuts the device and the engines at the next sound_flush, and sound_run then opens them
// with the new settings. A reinit keeps the device and the engine instances and only initialises
// the engines again.
int sound_reopen_requested = 0;
int sound_reinit_requested = 0;

// Samples per frame, 1 or 2. It is the stride of the interleaved buffer, so it may change only
// while the buffer is empty, as in sound_open.
int sound_channels = 1;
sound_engine sound_engines[2];

int16_t sound_buffer[SOUND_BUFFER_FRAMES * 2];
// Counts engine frames: with oversampling on, one output frame takes sound_oversample_factor of
// them.
int sound_buffered = 0; /* frames */
// The last frame sent to the device. Drained buffers and fades are filled from it so that the
// level does not jump.
int16_t sound_last_sample[2];

int sound_fragment_size = 0; /* frames */
int sound_fragment_count = 0;
int sound_buffer_size = 0; /* frames: fragment size x count */
int sound_rate = 22050;

long sound_cycles_per_second = 985248;
// The defaults give 985248 / 19656, about 50.12 frames per second.
int sound_cycles_per_frame = 19656;
double sound_frames_per_second = 985248.0 / 19656.0;

int sound_speed_percent = 100;
int sound_warp = 0;

int sound_cycle_based = 0;
// Copies taken by sound_init_engines. The resource may change at any time, but buffered samples
// must be reduced by the factor they were made with.
int sound_oversample_shift = 0;
int sound_oversample_factor = 1;

// The base is the value at normal speed. On a real-time device sound_flush sets the working value
// to base x sound_speed_factor, so a larger factor makes fewer samples for the same emulated time.
double sound_cycles_per_sample = 0.0;
double sound_cycles_per_sample_base = 0.0;
double sound_speed_factor = 1.0;
// The emulated time up to which samples exist, for engines that count samples. It is a double
// because a sample rarely ends on a whole cycle, and the fraction must carry over to the next run.
double sound_fclk = 0.0;
// The clock of the last run; for cycle-based engines the distance to maincpu_clock is the number
// of cycles still to run.
uint32_t sound_run_clock = 0;
uint32_t sound_dump_clock = 0;

// Frames queued in the device at the previous flush, the reference for the adjusting mode.
// sound_drained is nonzero after a drained buffer was refilled, which makes that reference useless
// once.
int sound_last_fill = 0;
int sound_drained = 0;

// The device's own pause, used for warp mode. It is separate from the timed suspension in
// sound_suspend_start, during which sound_run and sound_open refuse to work.
int sound_suspended = 0;
long sound_suspend_start = 0; /* seconds; 0: no suspension */
long sound_drain_second = 0;
long sound_answer_second = 0;

long sound_default_now(void) { return static_cast<long>(std::time(nullptr)); }
long (*sound_now)(void) = sound_default_now;

/* The error procedure: sound is switched off and the emulation goes on. */
void sound_error(const char *message)
{
    // Closing comes first and leaves sound_dev null and the engines closed. Callers must therefore
    // return at once after an error and not touch the device again.
    sound_close();
    if (console_mode || psid_mode)
        log_err(sound_log, "%s", message);
    else
        ui_show_error("Sound: %s", message);
    // From here on sound_run returns 1 and sound_flush does nothing until the "Sound" resource is
    // set again.
    sound_enabled = 0;
    if (!console_mode)
        ui_refresh_menus();
}

// The format takes exactly one string argument. The text is a heap string, freed after the error
// has been shown.
void sound_errorf(const char *format, const char *argument)
{
    char *text = misc_format(format, argument);
    sound_error(text);
    free(text);
}

/* ------------------------------------------------------------------------ */
/* Resources and options */

int set_sound_enabled(registry_value value, intptr_t)
{
    // No request is needed: the next sound_flush shuts the output when this is 0, and sound_run
    // opens it when it is nonzero.
    sound_enabled = registry_as_int(value);
    return 0;
}

// The resource's param is the address of the variable to set. Values are stored unchecked;
// sound_open replaces a rate or buffer time out of range by its default without changing the
// setting.
int set_int_reopen(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    sound_reopen_requested = 1;
    return 0;
}

int set_string_reopen(registry_value value, intptr_t param)
{
    misc_replace_string(reinterpret_cast<char **>(param), registry_as_str(value));
    sound_reopen_requested = 1;
    return 0;
}

int set_suspend_time(registry_value value, intptr_t)
{
    // A negative time becomes 0, which turns timed suspensions off.
    sound_suspend_time = registry_as_int(value);
    if (sound_suspend_time < 0)
        sound_suspend_time = 0;
    sound_reopen_requested = 1;
    return 0;
}

int set_speed_adjustment(registry_value value, intptr_t)
{
    // Read afresh at each flush, so the device need not be reopened.
    sound_speed_adjustment = registry_as_int(value);
    return 0;
}

int set_oversample(registry_value value, intptr_t)
{
    const int v = registry_as_int(value);
    // The value is a shift, not a factor: 0 to 3 stand for 1, 2, 4 or 8 engine samples per output
    // sample. Anything else is forced to 3 and still accepted.
    if (v < 0 || v > 3) {
        if (sound_log == LOG_NONE)
            sound_log = log_channel_open("Sound");
        log_warn(sound_log, "Invalid oversampling factor %d.  Forcing 3.", v);
        sound_oversample = 3;
    } else {
        sound_oversample = v;
    }
    sound_reopen_requested = 1;
    return 0;
}

const resource sound_resources[] = {
    {"Sound", RES_INTEGER, registry_int(1), &sound_enabled, set_sound_enabled, 0},
    {"SoundSampleRate", RES_INTEGER, registry_int(22050), &sound_sample_rate, set_int_reopen,
     reinterpret_cast<intptr_t>(&sound_sample_rate)},
    {"SoundDeviceName", RES_STRING, registry_str(""), &sound_device_name, set_string_reopen,
     reinterpret_cast<intptr_t>(&sound_device_name)},
    {"SoundDeviceArg", RES_STRING, registry_str(""), &sound_device_arg, set_string_reopen,
     reinterpret_cast<intptr_t>(&sound_device_arg)},
    {"SoundBufferSize", RES_INTEGER, registry_int(100), &sound_buffer_ms, set_int_reopen,
     reinterpret_cast<intptr_t>(&sound_buffer_ms)},
    {"SoundSuspendTime", RES_INTEGER, registry_int(0), &sound_suspend_time, set_suspend_time, 0},
    {"SoundSpeedAdjustment", RES_INTEGER, registry_int(0), &sound_speed_adjustment, set_speed_adjustment, 0},
    {"SoundOversample", RES_INTEGER, registry_int(0), &sound_oversample, set_oversample, 0},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry sound_options[] = {
    {"-sound", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Sound", registry_int(1), nullptr, "Enable sound playback"},
    {"+sound", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "Sound", registry_int(0), nullptr, "Disable sound playback"},
    {"-soundrate", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SoundSampleRate", 0, "<value>",
     "Set sound sample rate to <value> Hz"},
    {"-soundbufsize", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SoundBufferSize", 0, "<value>",
     "Set sound buffer size to <value> msec"},
    {"-sounddev", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SoundDeviceName", 0, "<name>", "Specify sound driver"},
    {"-soundarg", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SoundDeviceArg", 0, "<args>",
     "Specify initialization parameters for sound driver"},
    {"-soundsync", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "SoundSpeedAdjustment", 0, "<sync>",
     "Set sound speed adjustment (0: flexible, 1: adjusting, 2: exact)"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

/* ------------------------------------------------------------------------ */
/* Opening, initialising and running the engines */

/* Frames of the held last samples, faded out (-1), in (+1) or steady (0). */
int sound_write_held(int frames, int direction)
{
    // Without a device or a write operation there is nothing to hold, which counts as success.
    if (frames <= 0 || sound_dev == nullptr || sound_dev->write == nullptr)
        return 0;
    std::vector<int16_t> block(static_cast<size_t>(frames) * sound_channels);
    for (int j = 0; j < frames; j++) {
        // With 4 frames a fade-out uses the factors 1, 0.75, 0.5, 0.25 and a fade-in 0, 0.25, 0.5,
        // 0.75, so each fade starts at the level where the sound stood.
        double f = 1.0;
        if (direction < 0)
            f = static_cast<double>(frames - j) / frames;
        else if (direction > 0)
            f = static_cast<double>(j) / frames;
        for (int c = 0; c < sound_channels; c++)
            block[static_cast<size_t>(j) * sound_channels + c] = static_cast<int16_t>(f * sound_last_sample[c]);
    }
    // The device's write counts single samples, not frames, hence the multiplication by the
    // channels.
    if (sound_dev->write(block.data(), frames * sound_channels) != 0) {
        sound_error("write to sound device failed.");
        return -1;
    }
    return 0;
}

void sound_close_engines(void)
{
    // Goes over both slots whatever sound_channels says, and nulls them so that a second call does
    // nothing.
    for (auto &engine : sound_engines) {
        if (engine != nullptr) {
            sid_engine_close(engine);
            engine = nullptr;
        }
    }
}

// Used at opening and again for a reinit on running instances. It returns -1 after sound_error,
// when device and engines are already closed. All clocks restart at the current cycle, so the
// engines must have been run up to it before.
int sound_init_engines(void)
{
    sound_cycle_based = sid_engine_is_cycle_based() ? 1 : 0;
    int engine_rate;
    if (sound_cycle_based) {
        sound_oversample_shift = 0;
        sound_oversample_factor = 1;
        const int percent = sound_speed_percent > 0 ? sound_speed_percent : 100;
        // The emulation speed is folded into the engine's rate: at 200 percent, 22050 Hz becomes
        // 11025, so twice the emulated time fills the same playing time. A speed of 0 or less
        // counts as 100.
        engine_rate = sound_rate * 100 / percent;
    } else {
        sound_oversample_shift = sound_oversample;
        sound_oversample_factor = 1 << sound_oversample_shift;
        engine_rate = sound_rate << sound_oversample_shift;
    }
    for (int c = 0; c < sound_channels; c++) {
        if (sound_engines[c] == nullptr
            || !sid_engine_init(sound_engines[c], engine_rate, static_cast<int>(sound_cycles_per_second))) {
            sound_error("Cannot initialize SID engine");
            return -1;
        }
    }
    // At 985248 cycles and 22050 Hz this is about 44.68 cycles per sample; 4x oversampling divides
    // it to about 11.17.
    sound_cycles_per_sample = static_cast<double>(sound_cycles_per_second) / sound_rate;
    if (sound_oversample_factor > 1) {
        sound_cycles_per_sample /= sound_oversample_factor;
        log_info(sound_log, "Using %dx oversampling", sound_oversample_factor);
    }
    sound_cycles_per_sample_base = sound_cycles_per_sample;
    sound_speed_factor = 1.0;
    sound_dump_clock = maincpu_clock;
    sound_run_clock = maincpu_clock;
    sound_fclk = maincpu_clock;
    return 0;
}

// Without a name the first registered device is taken; otherwise names are compared without regard
// to case.
sound_device *sound_find_device(const char *name)
{
    for (int i = 0; i < SOUND_DEVICES_MAX && sound_devices[i] != nullptr; i++) {
        if (name == nullptr || name[0] == '\0')
            return sound_devices[i];
        if (sound_devices[i]->name != nullptr && strcasecmp(sound_devices[i]->name, name) == 0)
            return sound_devices[i];
    }
    return nullptr;
}

/* 0 when the device and the engines are open, 1 when that failed (sound is
 * off then, or a suspension is still running). */
int sound_open(void)
{
    if (sound_suspend_time > 0 && sound_suspend_start != 0)
        return 1;
    speed_restart_measure();
    sound_channels = sid_channel_count() > 1 ? 2 : 1;

    const double buffer_time =
        (sound_buffer_ms >= 100 && sound_buffer_ms <= 1000) ? sound_buffer_ms / 1000.0 : 0.1;
    int rate = (sound_sample_rate >= 8000 && sound_sample_rate <= 50000) ? sound_sample_rate : 22050;

    // The fragment is the smallest power of two that holds one video frame of sound. At 22050 Hz
    // and 50 frames per second 441 are wanted, giving 512; a 100 ms buffer then takes (2205 + 511)
    // / 512 = 5 fragments, or 2560 frames.
    const int wanted = rate / static_cast<int>(sound_frames_per_second);
    int fragsize = 2;
    while (fragsize < wanted)
        fragsize *= 2;
    int fragnr = static_cast<int>((buffer_time * rate + fragsize - 1) / fragsize);
    if (fragnr < 3)
        fragnr = 3;

    // The device stays in a local variable until it is accepted. A failure before that must not
    // let sound_error close a device that never opened.
    sound_device *device = sound_find_device(sound_device_name);
    if (device == nullptr) {
        sound_errorf("device '%s' not found or not supported.", sound_device_name != nullptr ? sound_device_name : "");
        return 1;
    }

    int channels = sound_channels;
    if (device->init != nullptr) {
        const char *param = (sound_device_arg != nullptr && sound_device_arg[0] != '\0') ? sound_device_arg : nullptr;
        // The device may change rate, fragment size, fragment count and channels through the
        // pointers; what it leaves there is used from here on.
        if (device->init(param, &rate, &fragsize, &fragnr, &channels) != 0) {
            sound_errorf("initialization failed for device `%s'.", device->name);
            return 1;
        }
        if (channels != sound_channels) {
            log_warn(sound_log, "sound device lacks stereo capability");
            sound_channels = 1;
        }
    }
    /* A fragment the core's buffer cannot hold would never go out. */
    if (rate <= 0 || fragsize <= 0 || fragnr <= 0 || fragsize > SOUND_BUFFER_FRAMES / 8) {
        // sound_dev is still null here, so sound_error would not close this device.
        if (device->close != nullptr)
            device->close();
        sound_errorf("initialization failed for device `%s'.", device->name);
        return 1;
    }

    sound_suspended = 0;
    sound_last_sample[0] = sound_last_sample[1] = 0;
    sound_dev = device;
    sound_fragment_size = fragsize;
    sound_fragment_count = fragnr;
    sound_buffer_size = fragsize * fragnr;
    sound_buffered = 0;
    sound_rate = rate;
    log_info(sound_log, "Opened device `%s', speed %dHz, fragment size %dms, buffer size %dms%s", device->name, rate,
             static_cast<int>(1000.0 * fragsize / rate), static_cast<int>(1000.0 * sound_buffer_size / rate),
             sound_channels > 1 ? ", stereo" : "");
    // Written directly and not through the setter, which would request another reopen.
    sound_sample_rate = rate;

    for (int c = 0; c < sound_channels; c++) {
        sound_engines[c] = sid_sound_open(c);
        if (sound_engines[c] == nullptr) {
            sound_error("Cannot open SID engine");
            return 1;
        }
    }
    if (sound_init_engines() < 0)
        return 1;
    // The engines were just initialised with the current timing and speed, so an older request is
    // settled.
    sound_reinit_requested = 0;

    if (psid_mode && device->free_space == nullptr)
        registry_set("WarpMode", registry_int(1));

    if (device->free_space != nullptr) {
        // The device is filled up to one free fragment, in whole fragments. With 2560 frames free,
        // 2560 - 512 = 2048 are written; they are silent because the last samples were just
        // zeroed.
        int room = device->free_space() - sound_fragment_size;
        if (room > 0) {
            room -= room % sound_fragment_size;
            if (sound_write_held(room, 0) < 0)
                return 1;
        }
    }
    return 0;
}

/* Runs the engines up to maincpu_clock; 1 when no samples can be made. */
int sound_run(void)
{
    if (!sound_enabled || (sound_suspend_time > 0 && sound_suspend_start != 0))
        return 1;
    // Opening is lazy: the first register access or flush with sound enabled brings up the device
    // and the engines.
    if (sound_dev == nullptr) {
        if (sound_open() != 0)
            return 1;
        sound_opened = 1;
    }

    int made = 0;
    if (sound_cycle_based) {
        for (int c = 0; c < sound_channels; c++) {
            // The engine lowers delta by the cycles it used, so each channel needs a fresh copy.
            // Channel c writes to every sound_channels-th sample starting at c.
            int delta = static_cast<int>(maincpu_clock - sound_run_clock);
            made = sid_engine_calculate_samples(sound_engines[c], sound_buffer + sound_buffered * sound_channels + c,
                                                SOUND_BUFFER_FRAMES - sound_buffered, sound_channels, &delta);
            // Cycles left over mean that the buffer filled before the engine reached the current
            // clock.
            if (delta > 0) {
                sound_error("Sound buffer overflow (cycle based)");
                return 1;
            }
        }
    } else {
        const int n = static_cast<int>((maincpu_clock - sound_fclk) / sound_cycles_per_sample);
        // Less than one sample has passed, which is no failure: a register access still goes on to
        // the engine.
        if (n <= 0)
            return 0;
        if (sound_buffered + n > SOUND_BUFFER_FRAMES) {
            sound_error("Sound buffer overflow.");
            return 1;
        }
        for (int c = 0; c < sound_channels; c++) {
            int delta = 0;
            sid_engine_calculate_samples(sound_engines[c], sound_buffer + sound_buffered * sound_channels + c, n,
                                         sound_channels, &delta);
        }
        // Advances by whole samples only. After 100 cycles at 44.68 per sample, 2 samples are
        // made, the clock moves by about 89.4, and the remaining 10.6 cycles count towards the
        // next run.
        sound_fclk += n * sound_cycles_per_sample;
        made = n;
    }
    sound_buffered += made;
    sound_run_clock = maincpu_clock;
    return 0;
}

/* Starts a suspension of "SoundSuspendTime" seconds. */
void sound_start_suspension(const char *reason)
{
    // The open device is shut by the reopen request at the next flush; sound_open then refuses
    // until sound_flush finds the time over and clears the start.
    sound_suspend_start = sound_now();
    log_warn(sound_log, "suspend, disabling sound for %d secs (%s)", sound_suspend_time, reason);
    sound_reopen_requested = 1;
}

/* Drops the first frames of the buffer. */
void sound_remove_frames(int frames)
{
    if (frames <= 0)
        return;
    if (frames > sound_buffered)
        frames = sound_buffered;
    // Source and destination overlap when more frames remain than are dropped, hence memmove.
    std::memmove(sound_buffer, sound_buffer + frames * sound_channels,
                 static_cast<size_t>(sound_buffered - frames) * sound_channels * sizeof(int16_t));
    sound_buffered -= frames;
}

/* Closes the device and the engines as sound_close does. */
void sound_shut(void)
{
    if (sound_dev != nullptr) {
        log_info(sound_log, "Closing device `%s'", sound_dev->name);
        if (sound_dev->close != nullptr)
            sound_dev->close();
        sound_dev = nullptr;
    }
    // Engines are closed with the device; a later sound_open creates them again from the register
    // shadows, so the chip registers survive.
    sound_close_engines();
    sound_drained = 0;
    sound_last_fill = 0;
    sound_opened = 0;
    sound_reopen_requested = 0;
    speed_restart_measure();
}

} // namespace

/* ------------------------------------------------------------------------ */

int sound_add_resources(void) { return registry_add_table(sound_resources); }

int sound_add_options(void) { return cmdline_add_table(sound_options); }

// Devices are kept by pointer, so they must outlive the sound core. The first one added is the
// default when no name is set. A full table gives -1.
int sound_add_device(sound_device *device)
{
    for (auto &slot : sound_devices) {
        if (slot == nullptr) {
            slot = device;
            return 0;
        }
    }
    return -1;
}

// Unlike the search used for opening, an empty name finds nothing here and not the default device.
sound_device *sound_get_device(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    return sound_find_device(name);
}

void sound_setup(long cycles_per_second, int cycles_per_frame)
{
    if (sound_log == LOG_NONE)
        sound_log = log_channel_open("Sound");
    sound_cycles_per_second = cycles_per_second;
    sound_cycles_per_frame = cycles_per_frame;
    sound_frames_per_second = static_cast<double>(cycles_per_second) / cycles_per_frame;
    sound_reopen_requested = 0;
    sound_reinit_requested = 0;
    // Without this callback the sound clocks would stay high when the CPU clock is lowered, and
    // the cycle differences would be wrong.
    overflow_guard_add_callback(&maincpu_overflow_guard, sound_clk_overflow_callback, nullptr);
    sound_init_sb_device();
    sound_init_dummy_device();
    sound_init_fs_device();
    sound_init_speed_device();
    sound_init_dump_device();
    sound_init_wav_device();
}

void sound_set_timing(long cycles_per_second, int cycles_per_frame)
{
    sound_cycles_per_second = cycles_per_second;
    sound_cycles_per_frame = cycles_per_frame;
    sound_frames_per_second = static_cast<double>(cycles_per_second) / cycles_per_frame;
    // Takes effect at the next flush. The fragment size, which also depends on the frame rate, is
    // worked out again only when the device is opened.
    sound_reinit_requested = 1;
}

void sound_set_speed_percent(int percent)
{
    // An unchanged speed must not cause a reinit, which would restart the sample clocks.
    if (percent != sound_speed_percent)
        sound_reinit_requested = 1;
    sound_speed_percent = percent;
}

void sound_set_warp_mode(int warp)
{
    sound_warp = warp;
    if (warp)
        sound_suspend();
    else
        sound_resume();
}

void sound_suspend(void)
{
    if (sound_dev == nullptr || sound_suspended)
        return;
    if (sound_dev->write != nullptr && sound_dev->wants_fade) {
        // One fragment fading to silence goes out before the pause; if that write fails, the
        // device is already closed.
        if (sound_write_held(sound_fragment_size, -1) < 0)
            return;
    }
    // A device that refuses the pause stays marked as running; one without the operation is only
    // marked.
    if (sound_dev->suspend != nullptr && sound_dev->suspend() != 0)
        return;
    sound_suspended = 1;
}

void sound_resume(void)
{
    if (sound_dev == nullptr || !sound_suspended)
        return;
    // A nonzero result means that the device is still paused; the next flush outside discarding
    // warp mode tries again.
    sound_suspended = sound_dev->resume != nullptr ? sound_dev->resume() : 0;
    if (!sound_suspended && sound_dev->write != nullptr && sound_dev->wants_fade)
        sound_write_held(sound_fragment_size, 1);
}

void sound_close(void) { sound_shut(); }

void sound_reset(void)
{
    // The samples not yet sent are dropped and the clocks moved to now, so no time before the
    // reset is rendered afterwards.
    sound_run_clock = maincpu_clock;
    sound_dump_clock = maincpu_clock;
    sound_fclk = maincpu_clock;
    sound_buffered = 0;
    for (int c = 0; c < sound_channels; c++) {
        if (sound_engines[c] != nullptr)
            sid_engine_reset(sound_engines[c], maincpu_clock);
    }
}

// Runs the engines first, so the register is read as it stands at the current cycle. Returns the
// byte, or -1 when no engine can answer for that chip.
int sound_read(uint16_t addr, int chipno)
{
    if (sound_run() != 0)
        return -1;
    if (chipno < 0 || chipno >= sound_channels || sound_engines[chipno] == nullptr)
        return -1;
    return sid_engine_read(sound_engines[chipno], addr);
}

void sound_store(uint16_t addr, uint8_t val, int chipno)
{
    // The time up to this store must be rendered with the old register value; storing first would
    // change sound that has already passed.
    if (sound_run() != 0)
        return;
    if (chipno < 0 || chipno >= sound_channels || sound_engines[chipno] == nullptr)
        return;
    sid_engine_store(sound_engines[chipno], addr, val);
    if (sound_dev != nullptr && sound_dev->dump != nullptr) {
        // A dumping device gets the cycles since the previous dumped store, so the clock moves
        // only after a successful dump.
        const int clks = static_cast<int>(maincpu_clock - sound_dump_clock);
        if (sound_dev->dump(addr, val, clks) != 0) {
            sound_error("store to sounddevice failed.");
            return;
        }
        sound_dump_clock = maincpu_clock;
    }
}

int sound_samples_due(void)
{
    // Zero until the engines have been initialised for the first time; this avoids the division.
    if (sound_cycles_per_sample == 0.0)
        return 0;
    return static_cast<int>((maincpu_clock - sound_fclk) / sound_cycles_per_sample);
}

void sound_request_engine_reinit(void) { sound_reinit_requested = 1; }

void sound_request_reopen(void) { sound_reopen_requested = 1; }

// Settles pending requests, makes the samples due, then hands them to the device and adjusts the
// rate to its fill. The result is 0, or at most once a second 1 when the device has room to spare
// and -1 when it has none.
int sound_flush(int relative_speed)
{
    if (!sound_enabled) {
        if (sound_opened)
            sound_shut();
        return 0;
    }
    // Must come before sound_run, which then opens the output again in this same call.
    if (sound_reopen_requested) {
        if (sound_opened)
            sound_shut();
        sound_reopen_requested = 0;
    }
    if (sound_suspend_start != 0) {
        const long now = sound_now();
        // The second test ends the suspension when the clock was set back; otherwise the wait
        // could last far longer than asked.
        if (now - sound_suspend_start >= sound_suspend_time || now < sound_suspend_start)
            sound_suspend_start = 0;
    }

    if (sound_run() != 0)
        return 0;
    // Done after sound_run, so that time already passed is rendered with the old rate before the
    // clocks restart.
    if (sound_reinit_requested) {
        if (sound_init_engines() < 0)
            return 0;
        sound_reinit_requested = 0;
    }

    // A real-time device cannot keep up with warp, so its samples are discarded. Devices without
    // free_space still get everything.
    if (sound_warp && sound_dev->free_space != nullptr) {
        sound_buffered = 0;
        return 0;
    }

    sound_resume();
    // The fade-in inside sound_resume may have failed and closed the device.
    if (sound_dev == nullptr)
        return 0;
    if (sound_dev->flush != nullptr) {
        char *state = sid_engine_state_text(sound_engines[0]);
        const int failed = sound_dev->flush(state);
        free(state);
        if (failed != 0) {
            sound_error("cannot flush.");
            return 0;
        }
    }

    // Only as many engine frames as give whole output fragments are taken. With 5000 buffered,
    // factor 4 and fragments of 512, that is 4096; the other 904 wait for a later flush.
    int nr = sound_buffered - sound_buffered % (sound_oversample_factor * sound_fragment_size);
    if (nr <= 0)
        return 0;

    if (sound_oversample_factor > 1) {
        const int factor = sound_oversample_factor;
        const int out = nr / factor;
        // Each output sample is the average of factor engine samples. Working in place is possible
        // because the write position never passes samples still to be read.
        for (int i = 0; i < out; i++) {
            for (int c = 0; c < sound_channels; c++) {
                int sum = 0;
                for (int k = 0; k < factor; k++)
                    sum += sound_buffer[(i * factor + k) * sound_channels + c];
                sound_buffer[i * sound_channels + c] = static_cast<int16_t>(sum >> sound_oversample_shift);
            }
        }
        // The raw remainder moves up behind the averaged frames. In the example 4096 shrink to
        // 1024, so 1024 + 904 = 1928 frames stay buffered.
        std::memmove(sound_buffer + out * sound_channels, sound_buffer + nr * sound_channels,
                     static_cast<size_t>(sound_buffered - nr) * sound_channels * sizeof(int16_t));
        sound_buffered -= nr - out;
        nr = out;
    }

    int space = 0;
    const bool real_time = sound_dev->free_space != nullptr;
    if (real_time) {
        space = sound_dev->free_space();
        if (space < 0 || space > sound_buffer_size) {
            log_warn(sound_log, "fragment problems %d %d", space, sound_buffer_size);
            sound_error("fragment problems.");
            return 0;
        }
        const int used = sound_buffer_size - space;
        // At most one fragment is left to play, so the device has run dry or is about to. It is
        // topped up with the held last sample to gain time.
        if (used <= sound_fragment_size) {
            if (sound_suspend_time > 0) {
                const long now = sound_now();
                // A second drain within the same clock second starts a suspension, if those are
                // enabled.
                if (now == sound_drain_second) {
                    sound_start_suspension("buffer overruns");
                    return 0;
                }
                sound_drain_second = now;
            }
            const int held = sound_buffer_size - sound_fragment_size;
            if (held > 0) {
                if (sound_write_held(held, 0) < 0)
                    return 0;
            }
            sound_drained = held;
            log_warn(sound_log, "Buffer drained");
            speed_restart_measure_from_sound();
            return 0;
        }

        if (!sound_cycle_based && sound_speed_adjustment == 1) {
            // After a refill the old fill says nothing about drift, so the change is taken as
            // zero.
            if (sound_drained)
                sound_last_fill = used;
            // A growing fill raises the factor and so makes fewer samples. If 1024 queued frames
            // become 1280 in a buffer of 2560, the factor grows by 0.9 x 256 / 2560, or 9 percent.
            sound_speed_factor += sound_speed_factor * 0.9 * (used - sound_last_fill) / sound_buffer_size;
        } else if (relative_speed > 0) {
            // At half speed the factor is 0.5: half the cycles per sample, so the slower emulation
            // still delivers enough sound.
            sound_speed_factor = relative_speed / 100.0;
        }
        sound_last_fill = used;
        sound_drained = 0;
        // Steers towards a buffer about five sixths full: the multiplier is 0.9 near empty, 1 at
        // 0.833 and 1.02 when full. Exact mode leaves the pitch alone.
        if (!sound_cycle_based && sound_speed_adjustment != 2)
            sound_speed_factor *= 0.9 + 0.12 * (nr + used) / sound_buffer_size;

        sound_cycles_per_sample = sound_cycles_per_sample_base * sound_speed_factor;
        // One video frame would need a whole device buffer of samples, so the output could not be
        // kept filled.
        if (sound_cycles_per_frame / sound_cycles_per_sample >= sound_buffer_size) {
            if (sound_suspend_time > 0)
                sound_start_suspension("running too slow");
            else
                sound_error("running too slow.");
            return 0;
        }
        // Cuts the batch to the free room while the device has more than the batch still to play;
        // otherwise it is written whole. The result can be 0, hence the test after the write.
        if (nr > space && nr < used)
            nr = space;
    }

    if (sound_dev->write != nullptr && sound_dev->write(sound_buffer, nr * sound_channels) != 0) {
        sound_error("write to sounddevice failed.");
        return 0;
    }
    if (nr > 0) {
        // Must be saved before the frames are removed from the buffer.
        for (int c = 0; c < sound_channels; c++)
            sound_last_sample[c] = sound_buffer[(nr - 1) * sound_channels + c];
        sound_remove_frames(nr);
    }

    if (real_time && (sound_cycle_based || sound_speed_adjustment == 2)) {
        const long now = sound_now();
        if (now != sound_answer_second) {
            sound_answer_second = now;
            const int d = space - sound_buffered;
            // With fragments of 512, a difference of 600 answers 1, 1 to 512 answers 0, and 0 or
            // less answers -1.
            if (d > sound_fragment_size)
                return 1;
            if (d <= 0)
                return -1;
        }
    }
    return 0;
}

// Lowers the clocks by the same amount as the CPU clock, so that their distances to it stay the
// same; both engine slots are told as well.
void sound_clk_overflow_callback(uint32_t amount, void *)
{
    sound_run_clock -= amount;
    sound_dump_clock -= amount;
    sound_fclk -= amount;
    for (auto engine : sound_engines) {
        if (engine != nullptr)
            sid_engine_rebase_clock(engine, amount);
    }
}

// Replaces the seconds clock behind suspensions and the once-a-second answer; null restores the
// system time.
void sound_set_clock_source(long (*now)(void)) { sound_now = now != nullptr ? now : sound_default_now; }
