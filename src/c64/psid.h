/* SID-player mode: a PSID tune and the player driver of our own are placed
 * in C64 RAM, the Kernal's reset is led to the driver through a cartridge
 * signature at $8000, and the driver starts the tune and calls its play
 * routine from the CIA 1 timer or the raster interrupt. */
#ifndef MERO_C64_PSID_H
#define MERO_C64_PSID_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* Header flags */
constexpr unsigned PSID_FLAG_MUS = 0x01;
constexpr unsigned PSID_FLAG_PLAYSID = 0x02;

/* The loaded tune. */
struct psid_tune {
    uint16_t version, data_offset, load_address, init_address, play_address, tune_count, default_tune;
    uint32_t speed; /* bit n set: tune n + 1 plays from the CIA timer */
    char name[32], author[32], copyright[32];
    uint16_t flags;
    uint8_t start_page, page_count; /* the driver's pages */
    uint16_t reserved;
    uint32_t data_size;
    uint8_t data[0x10000];
    uint32_t frame_counter; /* frames since the tune started */
};

/* The player driver, an o65 object based at $1000 (generated at build time). */
extern const unsigned char psid_driver_o65[];
extern const size_t psid_driver_o65_size;

/* Offsets in the driver of the bytes the player fills in. */
enum {
    PSID_DRV_SAVED = 3, /* 9 bytes: $8000-$8008 before the signature */
    PSID_DRV_TUNE = 12,
    PSID_DRV_TUNE_COUNT = 13,
    PSID_DRV_LOAD = 14,
    PSID_DRV_INIT = 16,
    PSID_DRV_PLAY = 18,
    PSID_DRV_SPEED = 20,
    PSID_DRV_PAL = 24,
    PSID_DRV_PLAY_CONFIG = 25,
    PSID_DRV_VECTORS = 26,
};

int psid_add_resources(void);
int psid_add_options(void);

/* Reads a PSID file through the compressed-file layer: 0, or -1 with no
 * tune loaded (the reason is logged, except for a file that cannot be
 * opened or is no PSID file). */
int psid_open_tune(const char *file_name);
/* The same from an open stream, which stays open. */
int psid_read_tune(FILE *stream);
/* The loaded tune, or null. */
const psid_tune *psid_loaded_tune(void);

/* Relocates the driver to the tune's free pages and puts driver and tune
 * into RAM; takes the video standard and SID model from the tune's flags
 * unless "PSIDKeepEnv" is set.  Once, at machine set-up. */
void psid_install_driver(void);
/* Starts the selected tune: at every machine reset. */
void psid_init_tune(void);
/* -1 forgets the loaded tune; any other number selects the tune that the
 * next reset starts (0 the default). */
void psid_set_tune(int tune);
/* Adds one frame to the play time: the frames played, 0 without a tune. */
uint32_t psid_count_frame(void);
/* The number of tunes and the default tune, both 0 without a tune. */
int psid_tune_info(int *default_tune);

#endif
