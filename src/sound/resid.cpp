/* The reSID adapter.  The library is reached through its sidplay2 builder:
 * the builder hands out chips ("lock"), and a chip clocks itself up to the
 * time that its environment's event context reports whenever it is read,
 * written or asked for its output.  Each instance therefore carries its own
 * small environment whose clock is the instance's count of cycles consumed;
 * a sample is taken by moving that clock on by one sample period and asking
 * the chip for its output.
 *
 * The builder's interface sets the chip model per chip and the filter and
 * the sampling rate for all chips.  It offers no switch of the external
 * filter and no choice of the sampling method or pass band: those settings
 * are accepted and reported, and the samples are taken at the chip's output
 * once per sample period. */
#include "sound/resid.h"

#include <cstdlib>
#include <new>

#include <sidplay/builders/resid.h>
#include <sidplay/c64env.h>
#include <sidplay/event.h>
#include <sidplay/sidbuilder.h>

#include "core/log.h"
#include "core/misc.h"
#include "core/registry.h"

namespace {

/* The clock the chip reads: the instance's cycles consumed. */
class resid_clock : public EventContext {
public:
    event_clock_t now = 0;

    void cancel(Event *) override {}
    void schedule(Event *, event_clock_t, event_phase_t) override {}
    event_clock_t getTime(event_phase_t) const override { return now; }
    event_clock_t getTime(event_clock_t clock, event_phase_t) const override
    {
        return ((now - clock) << 1) >> 1;
    }
    event_phase_t phase() const override { return EVENT_CLOCK_PHI2; }
};

/* The rest of the machine as the chip sees it: nothing that it calls here
 * has an effect. */
class resid_env : public c64env {
public:
    explicit resid_env(resid_clock *clock) : c64env(clock) {}
    void interruptIRQ(bool) override {}
    void interruptNMI(void) override {}
    void interruptRST(void) override {}
    void signalAEC(bool) override {}
    uint8_t readMemRamByte(uint_least16_t) override { return 0; }
    void sid2crc(uint8_t) override {}
    void lightpen() override {}
};

/* Sample periods are counted in 1/65536 cycles. */
constexpr int RESID_FRACTION_BITS = 16;

struct resid_state {
    resid_clock clock;
    resid_env env{ &clock };
    sidemu *chip = nullptr;
    sid2_model_t model = SID2_MOS6581;
    uint8_t regs[32] = {};
    /* Cycles per sample, and the instance's clock at the next sample, both
     * in 1/65536 cycles. */
    uint64_t period = 0;
    uint64_t next_sample = 0;
};

resid_state *resid_of(sid_engine_instance *instance) { return reinterpret_cast<resid_state *>(instance); }

/* Two chips at most run at once (one per channel). */
constexpr unsigned RESID_CHIPS = 2;
ReSIDBuilder *resid_builder;

bool resid_builder_ready(void)
{
    if (!resid_builder) {
        resid_builder = new (std::nothrow) ReSIDBuilder("MERO reSID");
        if (!resid_builder)
            return false;
        if (resid_builder->create(RESID_CHIPS) < RESID_CHIPS || !*resid_builder) {
            log_err(LOG_PLAIN, "reSID: %s", resid_builder->error() ? resid_builder->error() : "no chip");
            delete resid_builder;
            resid_builder = nullptr;
            return false;
        }
    }
    return true;
}

void resid_write(resid_state *s, uint16_t reg, uint8_t byte)
{
    s->regs[reg & 0x1f] = byte;
    if (s->chip)
        s->chip->write(static_cast<uint_least8_t>(reg & 0x1f), byte);
}

/* A chip handed out may have counted its accesses on another instance's
 * clock: it starts afresh, as a new chip, at cycle 0 of this one. */
bool resid_take_chip(resid_state *s, sid2_model_t model)
{
    s->chip = resid_builder->lock(&s->env, model);
    if (!s->chip)
        return false;
    s->clock.now = 0;
    s->chip->reset(0);
    s->next_sample = s->period;
    return true;
}

} // namespace

static sid_engine_instance *resid_open(uint8_t *registers)
{
    if (!resid_builder_ready())
        return nullptr;
    resid_state *s = new (std::nothrow) resid_state;
    if (!s)
        return nullptr;
    if (!resid_take_chip(s, s->model)) {
        delete s;
        return nullptr;
    }
    for (uint16_t reg = 0; reg < 25; reg++)
        resid_write(s, reg, registers[reg]);
    return reinterpret_cast<sid_engine_instance *>(s);
}

static int resid_init(sid_engine_instance *instance, int sample_rate, int cycles_per_second)
{
    resid_state *s = resid_of(instance);
    registry_value filters, model, sampling, passband;
    if (registry_get("SidFilters", &filters) < 0 || registry_get("SidModel", &model) < 0 ||
        registry_get("SidResidSampling", &sampling) < 0 || registry_get("SidResidPassband", &passband) < 0)
        return 0;

    const double pass_frequency = (sample_rate * registry_as_int(passband)) / 200.0;
    const sid2_model_t wanted = registry_as_int(model) ? SID2_MOS8580 : SID2_MOS6581;
    const bool filter_on = registry_as_int(filters) != 0;

    char method[64];
    switch (registry_as_int(sampling)) {
    case 1:
        snprintf(method, sizeof method, "interpolating");
        break;
    case 2:
        snprintf(method, sizeof method, "resampling, pass to %dHz", static_cast<int>(pass_frequency));
        break;
    default:
        snprintf(method, sizeof method, "fast");
        break;
    }

    /* One sample needs at least one cycle. */
    if (sample_rate <= 0 || cycles_per_second <= 0 || sample_rate > cycles_per_second) {
        log_warn(LOG_PLAIN, "reSID: Out of spec, increase sampling rate or decrease maximum speed");
        return 0;
    }

    if (wanted != s->model) {
        /* The model is chosen when the chip is handed out: hand it back and
         * take one of the other model, with the registers as they were. */
        if (s->chip)
            resid_builder->unlock(s->chip);
        if (!resid_take_chip(s, wanted))
            return 0;
        s->model = wanted;
        for (uint16_t reg = 0; reg < 25; reg++)
            s->chip->write(static_cast<uint_least8_t>(reg), s->regs[reg]);
        s->next_sample = 0;
    }
    resid_builder->filter(filter_on);
    resid_builder->sampling(static_cast<uint_least32_t>(sample_rate));

    s->period = (static_cast<uint64_t>(cycles_per_second) << RESID_FRACTION_BITS) / static_cast<uint64_t>(sample_rate);
    if (s->next_sample == 0)
        s->next_sample = (s->clock.now << RESID_FRACTION_BITS) + s->period;

    log_info(LOG_PLAIN, "reSID: %s, filter %s, sampling rate %dHz - %s", wanted == SID2_MOS8580 ? "MOS8580" : "MOS6581",
             filter_on ? "on" : "off", sample_rate, method);
    return 1;
}

static void resid_close(sid_engine_instance *instance)
{
    resid_state *s = resid_of(instance);
    if (s->chip && resid_builder)
        resid_builder->unlock(s->chip);
    delete s;
}

static uint8_t resid_read(sid_engine_instance *instance, uint16_t reg)
{
    resid_state *s = resid_of(instance);
    return s->chip ? s->chip->read(static_cast<uint_least8_t>(reg & 0x1f)) : 0;
}

static void resid_store(sid_engine_instance *instance, uint16_t reg, uint8_t byte)
{
    resid_write(resid_of(instance), reg, byte);
}

static void resid_reset(sid_engine_instance *instance, uint32_t)
{
    resid_state *s = resid_of(instance);
    /* The chip starts counting its accesses from 0 again. */
    s->clock.now = 0;
    if (s->chip)
        s->chip->reset(0);
    for (uint8_t &r : s->regs)
        r = 0;
    s->next_sample = s->period;
}

static int resid_calculate_samples(sid_engine_instance *instance, int16_t *buffer, int count, int interleave,
                                   int *cycles)
{
    resid_state *s = resid_of(instance);
    const uint64_t end = s->clock.now + static_cast<uint64_t>(*cycles > 0 ? *cycles : 0);
    int made = 0;
    while (made < count && s->period && s->chip) {
        const uint64_t sample_cycle = s->next_sample >> RESID_FRACTION_BITS;
        if (sample_cycle > end)
            break;
        /* The chip runs up to the sample's cycle before its output is
         * taken. */
        s->clock.now = sample_cycle;
        int_least32_t out = s->chip->output(16);
        if (out > 32767)
            out = 32767;
        else if (out < -32768)
            out = -32768;
        buffer[made * interleave] = static_cast<int16_t>(out);
        made++;
        s->next_sample += s->period;
    }
    if (made < count) {
        s->clock.now = end;
        *cycles = 0;
    } else {
        /* The buffer is full: the cycles behind the last sample stay. */
        *cycles = static_cast<int>(end - s->clock.now);
    }
    return made;
}

static void resid_rebase_clock(sid_engine_instance *, uint32_t) {}

static char *resid_state_text(sid_engine_instance *) { return stralloc(""); }

const sid_engine resid_engine = {
    resid_open, resid_init, resid_close, resid_read, resid_store,
    resid_reset, resid_calculate_samples, resid_rebase_clock, resid_state_text,
};
