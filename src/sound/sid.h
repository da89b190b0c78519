/* The SID chip as the memory map sees it: the I/O handlers of the SID page
 * ($D400-$D7FF) and of the second SID's 32-byte window, a shadow of the
 * registers of up to two chips, the table of the SID engine in force (the
 * own engine or the reSID adapter), the potentiometer registers fed by the
 * 1351 mouse, the SID resources and options and the snapshot module "SID".
 *
 * Register accesses go to the sound core, which first runs the engines up to
 * the access. */
#ifndef MERO_SOUND_SID_H
#define MERO_SOUND_SID_H

#include <cstdint>

struct snapshot;

/* One running engine; each engine defines what lies behind the pointer. */
struct sid_engine_instance;

/* The operations of one SID engine, in table order. */
struct sid_engine {
    /* A new instance from the chip's 32-byte register block, or null. */
    sid_engine_instance *(*open)(uint8_t *registers);
    /* 1 on success, 0 on failure. */
    int (*init)(sid_engine_instance *instance, int sample_rate, int cycles_per_second);
    void (*close)(sid_engine_instance *instance);
    uint8_t (*read)(sid_engine_instance *instance, uint16_t reg);
    void (*store)(sid_engine_instance *instance, uint16_t reg, uint8_t byte);
    void (*reset)(sid_engine_instance *instance, uint32_t clock);
    /* Writes samples at buffer[0], buffer[interleave], ...; up to count of
     * them, for at most *cycles cycles (an engine that counts samples
     * ignores the cycles).  Cycles not used are left in *cycles.  Returns
     * the number of samples made. */
    int (*calculate_samples)(sid_engine_instance *instance, int16_t *buffer, int count, int interleave,
                             int *cycles);
    /* Every clock was lowered by amount. */
    void (*rebase_clock)(sid_engine_instance *instance, uint32_t amount);
    /* A new heap string (free it with free()). */
    char *(*state_text)(sid_engine_instance *instance);
};

/* The $D400 page handlers: inside the second-SID window chip 1, else chip 0. */
int sid_read(uint16_t address);
void sid_store(uint16_t address, uint8_t value);
/* Chip 1 unconditionally (the expansion I/O area's handlers). */
int sid2_read(uint16_t address);
void sid2_store(uint16_t address, uint8_t value);
/* The store for an explicit chip. */
void sid_store_chip(uint16_t address, uint8_t value, int chip);
int sid_read_register(uint16_t address, int chip);
/* The register shadow of chip 0 or 1: the last byte stored in each of its
 * 32 registers, whether or not an engine runs. */
const uint8_t *sid_shadow_registers(int chip);

/* The second-SID window: on while "SidStereo" is nonzero, it covers the 32
 * addresses from "SidStereoAddressStart" on (start <= address < start + 32). */
extern int sid_stereo;
extern int sid_stereo_address_start;
int sid2_window_contains(uint16_t address);

/* Called by the sound core for each channel: chooses the engine by
 * "SidUseResid" (copied into the current table) and opens it on the chip's
 * register shadow; null on failure. */
sid_engine_instance *sid_sound_open(int chip);
/* 2 when "SidStereo" is on, else 1. */
int sid_channel_count(void);
/* The sound core's reset, then both register shadows cleared. */
void sid_reset(void);

/* Slots 2-9 of the current table. */
int sid_engine_init(sid_engine_instance *instance, int sample_rate, int cycles_per_second);
void sid_engine_close(sid_engine_instance *instance);
uint8_t sid_engine_read(sid_engine_instance *instance, uint16_t reg);
void sid_engine_store(sid_engine_instance *instance, uint16_t reg, uint8_t byte);
void sid_engine_reset(sid_engine_instance *instance, uint32_t clock);
int sid_engine_calculate_samples(sid_engine_instance *instance, int16_t *buffer, int count, int interleave,
                                 int *cycles);
void sid_engine_rebase_clock(sid_engine_instance *instance, uint32_t amount);
char *sid_engine_state_text(sid_engine_instance *instance);
/* The "SidUseResid" value read at the last open: nonzero when the engine
 * consumes cycle counts (the reSID adapter). */
int sid_engine_is_cycle_based(void);

int sid_add_resources(void);
int sid_add_options(void);

/* The module "SID" (version 1.0): the 32 register bytes of chip 0.  0 on
 * success, -1 on failure (also when the module is refused). */
int sid_snapshot_save(snapshot *s);
/* The module as read, not yet taken over. */
struct sid_snapshot_state {
    uint8_t registers[32];
};
/* Reads the whole module and changes nothing else. */
int sid_snapshot_get(snapshot *s, sid_snapshot_state *state);
/* Closes the sound output (it opens again on the restored registers) and
 * takes the registers over. */
void sid_snapshot_apply(const sid_snapshot_state *state);
/* Both: a module that cannot be read whole leaves the chip and the sound
 * output as they were. */
int sid_snapshot_load(snapshot *s);

#endif
