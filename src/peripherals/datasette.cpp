/* The datasette: see datasette.h.
 *
 * One alarm drives the deck: each time a gap of the tape has passed it sends
 * a pulse (in play) and arms itself after the next gap.  A gap longer than
 * 100000 cycles is passed in pieces, so that a change of the deck's mode is
 * taken up at least that often.  Winding moves through the tape without
 * pulses, faster than real time and the faster the more tape is on the
 * take-up reel.  The pulse data is read through a window of 100000 bytes. */
#include "peripherals/datasette.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/overflow_guard.h"
#include "core/registry.h"
#include "dos/ui.h"
#include "peripherals/tap.h"

namespace {

constexpr long READ_BUFFER_SIZE = 100000;
constexpr long MAX_ALARM_PERIOD = 100000;
constexpr long LONG_RECORD = 4;       /* a zero byte and three bytes of cycles */
constexpr uint32_t START_DELAY = 1000; /* cycles from a start of the tape to its first alarm */
constexpr uint32_t PAL_CYCLES_PER_SECOND = 985248;
constexpr double PLAY_SPEED = 0.0476;
constexpr uint32_t LONGEST_SHORT_GAP = 2046; /* recorded as one byte */

log_channel datasette_log = LOG_NONE;

tap_image *image;
int motor;
uint32_t last_write_clk;
int alarm_armed;
struct alarm datasette_alarm;
bool alarm_ready;
long gap_remainder;
long gap_done;
int last_direction;
int counter_offset;
int half_wave;
long half_wave_value;
uint32_t cycles_per_second = PAL_CYCLES_PER_SECOND;

uint8_t read_buffer[READ_BUFFER_SIZE];
long buffer_pos;  /* the byte at image->current */
long buffer_fill; /* valid bytes in the window */

int reset_with_cpu;
int zero_gap_delay;
int speed_tuning;

int set_int(registry_value value, intptr_t param)
{
    *reinterpret_cast<int *>(param) = registry_as_int(value);
    return 0;
}

const resource datasette_resources[] = {
    {"DatasetteResetWithCPU", RES_INTEGER, registry_int(1), &reset_with_cpu, set_int,
     reinterpret_cast<intptr_t>(&reset_with_cpu)},
    {"DatasetteZeroGapDelay", RES_INTEGER, registry_int(20000), &zero_gap_delay, set_int,
     reinterpret_cast<intptr_t>(&zero_gap_delay)},
    {"DatasetteSpeedTuning", RES_INTEGER, registry_int(1), &speed_tuning, set_int,
     reinterpret_cast<intptr_t>(&speed_tuning)},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

const cmdline_entry datasette_options[] = {
    {"-dsresetwithcpu", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "DatasetteResetWithCPU", registry_int(1), nullptr,
     "Enable automatic Datasette-Reset"},
    {"+dsresetwithcpu", CMDLINE_SET_RESOURCE, 0, nullptr, 0, "DatasetteResetWithCPU", registry_int(0), nullptr,
     "Disable automatic Datasette-Reset"},
    {"-dszerogapdelay", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "DatasetteZeroGapDelay", 0, "<value>",
     "Set delay in cycles for a zero in the tap"},
    {"-dsspeedtuning", CMDLINE_SET_RESOURCE, 1, nullptr, 0, "DatasetteSpeedTuning", 0, "<value>",
     "Set number of cycles added to each gap in the tap"},
    {nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr},
};

void empty_read_buffer(void)
{
    buffer_pos = 0;
    buffer_fill = 0;
}

void cancel_alarm(void)
{
    if (alarm_ready)
        alarm_cancel(&datasette_alarm);
    alarm_armed = 0;
}

void arm_alarm(uint32_t clock)
{
    if (!alarm_ready)
        return;
    alarm_set(&datasette_alarm, clock);
    alarm_armed = 1;
}

/* Seconds of tape that lie before a tape time (units of 8 cycles). */
double tape_seconds(long position) { return 8.0 * static_cast<double>(position) / cycles_per_second; }

int raw_counter(void)
{
    double t = tape_seconds(image->position);
    return static_cast<int>((std::sqrt(1193.0354789250737 * t + 709839.4196788392) - 842.51968503937) * 0.525);
}

void update_counter(void)
{
    if (!image)
        return;
    image->counter = ((raw_counter() - counter_offset) % 1000 + 1000) % 1000;
    ui_show_tape_counter(image->counter);
}

/* Winding speed with t seconds of tape on the take-up reel. */
double wind_speed(double t) { return 7.619047619047619 * std::sqrt(7.596622363792407e-6 * t + 0.0045198840315228824); }

bool seek_data(long offset)
{
    if (fseek(image->fd, image->data_offset + offset, SEEK_SET) != 0) {
        log_err(datasette_log, "Cannot read in tap-file.");
        return false;
    }
    return true;
}

/* The gap of the record at index r of the window and the bytes it takes;
 * 0 when a long record does not lie wholly in the window. */
long record_value(long r, long *step)
{
    uint8_t b = read_buffer[r];
    if (b != 0 || image->version == 0) {
        *step = 1;
        return b != 0 ? speed_tuning + 8L * b : static_cast<long>(speed_tuning) + zero_gap_delay;
    }
    if (r + LONG_RECORD > buffer_fill)
        return 0;
    *step = LONG_RECORD;
    long cycles = read_buffer[r + 1] | (read_buffer[r + 2] << 8) | (read_buffer[r + 3] << 16);
    return cycles != 0 ? cycles : zero_gap_delay;
}

/* The record that ends at window index p (p >= 4, the byte at p - 4 a zero).
 * That zero may start a long record or be a byte of one further back: the
 * records are walked from a place that is surely a record start, the
 * position after three nonzero bytes in a row (none of them can start a long
 * record, and a long record further back ends before them), or the window's
 * start. */
long record_before(long p)
{
    long i = p - 4;
    int run = 0;
    while (i > 0 && run < 3) {
        i--;
        run = read_buffer[i] != 0 ? run + 1 : 0;
    }
    long r = run == 3 ? i + 3 : 0;
    for (;;) {
        long next = r + (read_buffer[r] == 0 ? LONG_RECORD : 1);
        if (next >= p)
            return r;
        r = next;
    }
}

long fetch_forward(void)
{
    if (buffer_fill - buffer_pos <= LONG_RECORD) {
        if (!seek_data(image->current))
            return 0;
        buffer_fill = static_cast<long>(fread(read_buffer, 1, READ_BUFFER_SIZE, image->fd));
        buffer_pos = 0;
        if (buffer_fill <= 0) {
            buffer_fill = 0;
            return 0;
        }
    }
    long step = 0;
    long gap = record_value(buffer_pos, &step);
    if (gap == 0)
        return 0;
    buffer_pos += step;
    image->current += step;
    return gap;
}

long fetch_backward(void)
{
    if (buffer_pos < LONG_RECORD) {
        long back = image->current < READ_BUFFER_SIZE ? image->current : READ_BUFFER_SIZE;
        if (!seek_data(image->current - back))
            return 0;
        buffer_fill = static_cast<long>(fread(read_buffer, 1, READ_BUFFER_SIZE, image->fd));
        buffer_pos = back;
        if (buffer_fill < buffer_pos) {
            empty_read_buffer();
            return 0;
        }
    }
    long p = buffer_pos;
    if (p == 0)
        return 0;
    long r = (image->version == 0 || p < LONG_RECORD || read_buffer[p - 4] != 0) ? p - 1 : record_before(p);
    long step = 0;
    long gap = record_value(r, &step);
    if (gap == 0)
        return 0;
    buffer_pos -= step;
    image->current -= step;
    return gap;
}

long fetch_raw(int direction) { return direction > 0 ? fetch_forward() : fetch_backward(); }

void start_tape(void)
{
    seek_data(image->current);
    if (!alarm_armed)
        arm_alarm(maincpu_clock + START_DELAY);
}

void rewind_and_stop(void)
{
    if (!image) {
        cancel_alarm();
        return;
    }
    if (image->mode == TAP_MODE_PLAY || image->mode == TAP_MODE_FORWARD || image->mode == TAP_MODE_REWIND)
        cancel_alarm();
    datasette_control(DATASETTE_CONTROL_STOP);
    image->current = 0;
    image->position = 0;
    seek_data(0);
    counter_offset = 0;
    gap_remainder = 0;
    gap_done = 0;
    last_direction = 0;
    update_counter();
    half_wave = 0;
}

void read_bit_alarm(int32_t offset, void *)
{
    cancel_alarm();
    if (!image || !motor)
        return;

    int direction;
    double speed;
    switch (image->mode) {
    case TAP_MODE_PLAY:
        direction = 1;
        speed = PLAY_SPEED;
        if (gap_remainder == 0)
            machine_tape_pulse();
        break;
    case TAP_MODE_FORWARD:
        direction = 1;
        speed = wind_speed(tape_seconds(image->position));
        break;
    case TAP_MODE_REWIND:
        direction = -1;
        speed = wind_speed(tape_seconds(image->total - image->position));
        break;
    case TAP_MODE_STOP:
    case TAP_MODE_RECORD:
        return;
    default:
        log_err(datasette_log, "Unknown datasette mode.");
        return;
    }

    /* Turning round inside a gap: what was passed of it is what is left. */
    if (last_direction == -direction) {
        long gap = datasette_fetch_gap(direction);
        gap_remainder = gap_done;
        gap_done = gap - gap_done;
    }

    long gap;
    if (gap_remainder != 0) {
        gap = gap_remainder;
        gap_remainder = 0;
    } else {
        gap = datasette_fetch_gap(direction);
        if (gap == 0) {
            datasette_control(DATASETTE_CONTROL_STOP);
            return;
        }
        gap_done = 0;
    }
    if (gap > MAX_ALARM_PERIOD) {
        gap_remainder = gap - MAX_ALARM_PERIOD;
        gap = MAX_ALARM_PERIOD;
    }
    last_direction = direction;
    gap_done += gap;
    image->position += direction * (gap / 8);

    long wait = gap - offset;
    if (wait < 1)
        arm_alarm(maincpu_clock);
    else
        arm_alarm(maincpu_clock + static_cast<uint32_t>((PLAY_SPEED / speed) * static_cast<double>(wait)));
    update_counter();
}

void clk_overflow(uint32_t amount, void *)
{
    if (last_write_clk != 0)
        last_write_clk -= amount;
}

bool write_bytes(const uint8_t *bytes, size_t n)
{
    size_t written = fwrite(bytes, 1, n, image->fd);
    image->current += static_cast<long>(written);
    return written == n;
}

} // namespace

void datasette_setup(void)
{
    datasette_log = log_channel_open("Datasette");
    alarm_setup(&datasette_alarm, maincpu_alarm_queue, "Datasette", read_bit_alarm, nullptr);
    alarm_ready = true;
    overflow_guard_add_callback(&maincpu_overflow_guard, clk_overflow, nullptr);
    cycles_per_second = machine_clock_rate();
    if (cycles_per_second == 0) {
        log_err(datasette_log, "Cannot get cycles per second for this machine.");
        cycles_per_second = PAL_CYCLES_PER_SECOND;
    }
}

int datasette_add_resources(void) { return registry_add_table(datasette_resources); }
int datasette_add_options(void) { return cmdline_add_table(datasette_options); }

long datasette_fetch_gap(int direction)
{
    if (!image || !image->fd)
        return 0;
    if (image->system != TAP_SYSTEM_C16)
        return fetch_raw(direction);
    /* A C16 recording holds half-waves: version 1 gives each gap once for
     * both halves, version 2 one half of it. */
    switch (image->version) {
    case 1:
        if (half_wave) {
            half_wave = 0;
            return half_wave_value;
        }
        half_wave_value = fetch_raw(direction);
        half_wave = 1;
        return half_wave_value;
    case 2:
        return 2 * fetch_raw(direction);
    default:
        return 0;
    }
}

void datasette_control(int command)
{
    if (!image)
        return;
    switch (command) {
    case DATASETTE_CONTROL_STOP:
        image->mode = TAP_MODE_STOP;
        machine_put_tape_sense(0);
        last_write_clk = 0;
        break;
    case DATASETTE_CONTROL_PLAY:
        image->mode = TAP_MODE_PLAY;
        machine_put_tape_sense(1);
        last_write_clk = 0;
        if (motor)
            start_tape();
        break;
    case DATASETTE_CONTROL_FORWARD:
    case DATASETTE_CONTROL_REWIND:
        image->mode = command == DATASETTE_CONTROL_FORWARD ? TAP_MODE_FORWARD : TAP_MODE_REWIND;
        arm_alarm(maincpu_clock + START_DELAY);
        machine_put_tape_sense(1);
        last_write_clk = 0;
        if (motor)
            start_tape();
        break;
    case DATASETTE_CONTROL_RECORD:
        if (image->read_only)
            break;
        image->mode = TAP_MODE_RECORD;
        machine_put_tape_sense(1);
        last_write_clk = 0;
        /* Recording goes on where the tape stands, whatever was read ahead. */
        seek_data(image->current);
        break;
    case DATASETTE_CONTROL_RESET:
        /* Stops the deck itself. */
        rewind_and_stop();
        return;
    case DATASETTE_CONTROL_RESET_COUNTER:
        counter_offset = (raw_counter() + 1000) % 1000;
        update_counter();
        break;
    default:
        break;
    }
    ui_show_tape_control(image->mode);
    empty_read_buffer();
}

void datasette_use_image(tap_image *new_image)
{
    cancel_alarm();
    empty_read_buffer();
    image = new_image;
    rewind_and_stop();
    if (image) {
        image->total = 0;
        for (long gap = datasette_fetch_gap(1); gap != 0; gap = datasette_fetch_gap(1))
            image->total += gap / 8;
        image->current = 0;
        empty_read_buffer();
        half_wave = 0;
    }
    ui_show_tape_attached(image != nullptr);
}

void datasette_reset(void)
{
    if (reset_with_cpu)
        rewind_and_stop();
}

void datasette_switch_motor(int on)
{
    if (image) {
        if (on && !motor) {
            start_tape();
        } else if (!on && motor) {
            cancel_alarm();
            last_write_clk = 0;
        }
        ui_show_tape_motor(on);
    }
    motor = on;
}

void datasette_write_edge(int level)
{
    if (!image || !motor || level == 0 || image->mode != TAP_MODE_RECORD)
        return;
    if (last_write_clk == 0) {
        last_write_clk = maincpu_clock;
        return;
    }
    uint32_t gap = maincpu_clock - last_write_clk;
    last_write_clk = maincpu_clock;
    if (gap < 8)
        return;

    bool ok;
    if (gap <= LONGEST_SHORT_GAP) {
        uint8_t b = static_cast<uint8_t>(gap / 8);
        ok = write_bytes(&b, 1);
    } else {
        uint8_t bytes[4] = {0, static_cast<uint8_t>(gap & 0xff), static_cast<uint8_t>((gap >> 8) & 0xff),
                            static_cast<uint8_t>((gap >> 16) & 0xff)};
        ok = write_bytes(bytes, image->version >= 1 ? 4 : 1);
    }
    if (image->current > image->size)
        image->size = image->current;
    image->position += gap / 8;
    if (image->total < image->position)
        image->total = image->position;
    image->modified = 1;
    update_counter();
    if (!ok)
        datasette_control(DATASETTE_CONTROL_STOP);
}
