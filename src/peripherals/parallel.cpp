/* The IEEE-488 bus: the wired lines and data bytes of all parties, and the
 * state machine that plays the device side of the handshake for the virtual
 * devices.  See parallel.h. */
#include "peripherals/parallel.h"

#include "c64/maincpu.h"
#include "core/log.h"
#include "drive/drive.h"
#include "peripherals/serial.h"

uint8_t parallel_atn, parallel_eoi, parallel_dav, parallel_ndac, parallel_nrfd;
uint8_t parallel_emu_bus = 0xff, parallel_cpu_bus = 0xff, parallel_drv0_bus = 0xff, parallel_drv1_bus = 0xff;
uint8_t parallel_bus = 0xff;
int parallel_state_index;

namespace {

/* Transitions the state machine did not expect, and odd device bytes, are
 * logged only with this switch on. */
constexpr bool parallel_debug = false;

/* Holder bits and release masks of the virtual devices. */
constexpr uint8_t EMU = 1;
constexpr uint8_t EMU_OFF = 0xfe;

int parallel_last_status;
int parallel_emulation = 1;

enum { ATN_LOW, ATN_HIGH, DAV_LOW, DAV_HIGH, NDAC_LOW, NDAC_HIGH, NRFD_LOW, NRFD_HIGH, EVENT_COUNT };

const char *const event_names[EVENT_COUNT] = {"ATN low",  "ATN high",  "DAV low",  "DAV high",
                                              "NDAC low", "NDAC high", "NRFD low", "NRFD high"};

enum { WAIT_ATN, IN1, IN2, OLD_PET, OUT1, OUT1A, OUT2, STATE_COUNT };

typedef void (*handler)(int event);

struct parallel_state {
    const char *name;
    handler on[EVENT_COUNT];
};

extern const parallel_state states[STATE_COUNT];

void run_handler(int event)
{
    if (parallel_emulation)
        states[parallel_state_index].on[event](event);
}

void ignore(int) {}

void unexpected(int event)
{
    if (parallel_debug)
        log_info(LOG_PLAIN, "IEEE488: unexpected line transition in state %s: %s.",
                 states[parallel_state_index].name, event_names[event]);
}

void release_all(void)
{
    clr_dav(EMU_OFF);
    clr_eoi(EMU_OFF);
    clr_nrfd(EMU_OFF);
    clr_ndac(EMU_OFF);
    emu_set_bus(0xff);
}

void finish_exchange(void)
{
    release_all();
    parallel_last_status = 0;
    parallel_state_index = WAIT_ATN;
}

/* Every state: the controller starts a command; the devices hold NDAC. */
void atn_low(int)
{
    set_ndac(EMU);
    clr_dav(EMU_OFF);
    clr_eoi(EMU_OFF);
    emu_set_bus(0xff);
    clr_nrfd(EMU_OFF);
    parallel_state_index = IN1;
}

/* A byte from the controller. */
void in1_dav_low(int)
{
    set_nrfd(EMU);
    const uint8_t byte = static_cast<uint8_t>(~parallel_bus);
    clr_ndac(EMU_OFF);
    parallel_last_status = parallel_atn ? ParallelAttention(byte) : ParallelSendByte(byte);
    parallel_state_index = IN2;
}

void in2_dav_high(int)
{
    set_ndac(EMU);
    clr_nrfd(EMU_OFF);
    parallel_state_index = IN1;
}

void in2_atn_high(int) { finish_exchange(); }

void out1_nrfd_high(int);
void opet_ndac_low(int);

/* The end of a command: LISTEN keeps receiving, TALK turns the bus round. */
void in1_atn_high(int)
{
    if (parallel_last_status & 0xff) {
        finish_exchange();
        return;
    }
    switch ((parallel_last_status >> 8) & 0xf0) {
    case 0x20: parallel_state_index = IN1; break;
    case 0x40:
        release_all();
        parallel_last_status = 0;
        /* The state moves on before a step runs at once, so that the DAV
         * the devices pull there is not taken for the controller's. */
        parallel_state_index = OLD_PET;
        if (parallel_ndac)
            opet_ndac_low(NDAC_LOW);
        break;
    default:
        if (parallel_debug)
            log_info(LOG_PLAIN, "IEEE488: Ouch, something weird happened: %s got %s", states[parallel_state_index].name,
                     event_names[ATN_HIGH]);
        finish_exchange();
        break;
    }
}

void in1_quiet(int event)
{
    if (!parallel_atn)
        unexpected(event);
}

void opet_ndac_low(int)
{
    parallel_state_index = OUT1;
    if (!parallel_nrfd)
        out1_nrfd_high(NRFD_HIGH);
}

void opet_nrfd_low(int)
{
    if (parallel_debug)
        log_info(LOG_PLAIN, "OPet_nrfdlo()");
    parallel_state_index = OUT1;
    out1_nrfd_high(NRFD_HIGH);
}

/* The listener is ready: the next talk byte goes on the bus (it stays in
 * the device until it is accepted). */
void out1_nrfd_high(int)
{
    uint8_t byte = 0;
    parallel_last_status = ParallelReceiveByte(&byte, 1);
    emu_set_bus(static_cast<uint8_t>(~byte));
    if (parallel_last_status & 0x40)
        set_eoi(EMU);
    else
        clr_eoi(EMU_OFF);
    set_dav(EMU);
    parallel_state_index = OUT1A;
}

void out1a_nrfd_low(int) { parallel_state_index = OUT2; }

void out1a_ndac_high(int) { finish_exchange(); }

/* The byte was accepted. */
void out2_ndac_high(int)
{
    clr_dav(EMU_OFF);
    clr_eoi(EMU_OFF);
    emu_set_bus(0xff);
    uint8_t byte = 0;
    parallel_last_status = ParallelReceiveByte(&byte, 0);
    if (parallel_last_status & 0xff)
        finish_exchange();
    else
        parallel_state_index = OUT1;
}

/* Rows by state; columns ATN low, ATN high, DAV low, DAV high, NDAC low,
 * NDAC high, NRFD low, NRFD high. */
const parallel_state states[STATE_COUNT] = {
    {"WaitATN", {atn_low, ignore, ignore, ignore, ignore, ignore, ignore, ignore}},
    {"In1", {atn_low, in1_atn_high, in1_dav_low, unexpected, in1_quiet, ignore, ignore, in1_quiet}},
    {"In2", {atn_low, in2_atn_high, unexpected, in2_dav_high, ignore, in1_quiet, unexpected, ignore}},
    {"OldPet", {atn_low, unexpected, unexpected, unexpected, opet_ndac_low, unexpected, opet_nrfd_low, unexpected}},
    {"Out1", {atn_low, unexpected, ignore, unexpected, ignore, unexpected, unexpected, out1_nrfd_high}},
    {"Out1a", {atn_low, unexpected, unexpected, unexpected, unexpected, out1a_ndac_high, out1a_nrfd_low, unexpected}},
    {"Out2", {atn_low, unexpected, unexpected, ignore, unexpected, out2_ndac_high, unexpected, unexpected}},
};

void update_bus(void)
{
    parallel_bus = static_cast<uint8_t>(parallel_emu_bus & parallel_cpu_bus & parallel_drv0_bus & parallel_drv1_bus);
}

void tell_drives(int level)
{
    if (drive[0].enable)
        drive0_ieee_atn_in(level);
    if (drive[1].enable)
        drive1_ieee_atn_in(level);
}

/* Both true when the line changed level (and the handler ran). */
bool pull(uint8_t &line, uint8_t mask, int event)
{
    const bool was_free = line == 0;
    line = static_cast<uint8_t>(line | mask);
    if (!was_free || !line)
        return false;
    run_handler(event);
    return true;
}

bool release(uint8_t &line, uint8_t mask, int event)
{
    const bool was_held = line != 0;
    line = static_cast<uint8_t>(line & mask);
    if (!was_held || line)
        return false;
    run_handler(event);
    return true;
}

} // namespace

void set_dav(uint8_t mask) { pull(parallel_dav, mask, DAV_LOW); }
void set_ndac(uint8_t mask) { pull(parallel_ndac, mask, NDAC_LOW); }
void set_nrfd(uint8_t mask) { pull(parallel_nrfd, mask, NRFD_LOW); }
void clr_dav(uint8_t mask) { release(parallel_dav, mask, DAV_HIGH); }
void clr_ndac(uint8_t mask) { release(parallel_ndac, mask, NDAC_HIGH); }
void clr_nrfd(uint8_t mask) { release(parallel_nrfd, mask, NRFD_HIGH); }
void set_eoi(uint8_t mask) { parallel_eoi = static_cast<uint8_t>(parallel_eoi | mask); }
void clr_eoi(uint8_t mask) { parallel_eoi = static_cast<uint8_t>(parallel_eoi & mask); }

void set_atn(uint8_t mask)
{
    if (pull(parallel_atn, mask, ATN_LOW))
        tell_drives(1);
}

void clr_atn(uint8_t mask)
{
    if (release(parallel_atn, mask, ATN_HIGH))
        tell_drives(0);
}

void parallel_drives_catch_up(uint32_t clock)
{
    for (int i = 0; i < 2; i++) {
        if (drive[i].enable)
            drivecpu_execute(&drive_units[i], clock);
    }
}

void parallel_cpu_put_atn(int level)
{
    parallel_drives_catch_up(maincpu_clock);
    if (level)
        set_atn(2);
    else
        clr_atn(0xfd);
}

void parallel_restore_atn_low(uint8_t mask) { parallel_atn = static_cast<uint8_t>(parallel_atn | mask); }
void parallel_restore_atn_high(uint8_t mask) { parallel_atn = static_cast<uint8_t>(parallel_atn & mask); }

void emu_set_bus(uint8_t byte)
{
    parallel_emu_bus = byte;
    update_bus();
}

void cpu_set_bus(uint8_t byte)
{
    parallel_cpu_bus = byte;
    update_bus();
}

void drv0_set_bus(uint8_t byte)
{
    parallel_drv0_bus = byte;
    update_bus();
}

void drv1_set_bus(uint8_t byte)
{
    parallel_drv1_bus = byte;
    update_bus();
}

void parallel_set_emulation(int on) { parallel_emulation = on ? 1 : 0; }
