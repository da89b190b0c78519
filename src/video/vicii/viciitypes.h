/* The VIC-II's state record and the functions its source files share.
 *
 * The chip lives in one record, `vicii`, spread over several files:
 * vicii.cpp (timing, alarms, bad lines, raster interrupt, set-up),
 * vicii_mem.cpp (registers and memory hooks), vicii_fetch.cpp (bus
 * fetches and stolen cycles), vicii_resources.cpp and vicii_snapshot.cpp,
 * vicii_sprites.cpp (sprites and collisions) and vicii_draw.cpp (drawing
 * modes).  Only these files include this header; the rest of the system
 * uses vicii.h.
 *
 * Conventions shared by all of them:
 * - Clocks are maincpu_clock values (unsigned 32-bit); VICII_NO_CLOCK marks
 *   an alarm that is not armed.
 * - The raster's change lists store ints, so every field that a register
 *   store may change in the middle of a line is an int, the two memory
 *   pointers included: `chargen_ptr` and `bitmap_ptr` are pointer handles
 *   (a base number and an offset), turned into host addresses with
 *   vicii_ptr().
 * - Sprite data words (`current_data`, `next_data` of the raster's sprite
 *   state): the three bytes of one sprite line as (b0 << 16) | (b1 << 8) |
 *   b2, so bit 23 is the leftmost pixel. */
#ifndef MERO_VIDEO_VICII_VICIITYPES_H
#define MERO_VIDEO_VICII_VICIITYPES_H

#include <cstdint>

#include "core/alarm.h"
#include "core/log.h"
#include "video/raster.h"

constexpr uint32_t VICII_NO_CLOCK = 0xFFFFFFFFu;

constexpr int VICII_NUM_SPRITES = 8;
constexpr int VICII_NUM_VMODES = 9; /* modes 0-7 and the idle mode */
constexpr int VICII_IDLE_MODE = 8;
constexpr int VICII_SCREEN_WIDTH = 384;
constexpr int VICII_BORDER_WIDTH = 32;
constexpr int VICII_FIRST_DMA_LINE = 48;
constexpr int VICII_LAST_DMA_LINE = 247;
/* The main CPU's interrupt source of the chip. */
constexpr int VICII_IRQ_SOURCE = 7;

/* Bases of the pointer handles. */
enum {
    VICII_PTR_RAM = 0,     /* ram_base_phi1 */
    VICII_PTR_CHARGEN = 1, /* the character ROM */
    VICII_PTR_ROMH = 2,    /* the cartridge's ROMH image */
    VICII_PTR_BASES = 3
};
constexpr int VICII_PTR_SHIFT = 24;

inline int vicii_make_ptr(int base, int offset) { return (base << VICII_PTR_SHIFT) | offset; }

struct vicii_state {
    struct raster raster; /* first member */

    int initialized;

    int regs[64];
    int irq_status;
    int raster_irq_line;

    uint8_t color_ram[0x400];
    uint8_t vbuf[40];
    uint8_t cbuf[40];

    int allow_bad_lines;
    int bad_line;
    int bad_line_checked; /* 0 not yet, 1 checked, 2 bad-line fetch done */
    int rc_reset_done;
    int idle_state;
    int force_display_state;
    int vcbase, vc;
    int vc_inc;
    int idle_fetch; /* 0 none, 1 from $3FFF, 2 from $39FF */
    int idle_byte;
    int last_matrix_color;

    int light_pen_triggered;
    int light_pen_x, light_pen_y;

    int ss_collisions; /* accumulators read through $D01E and $D01F */
    int sb_collisions;

    int fetch_state; /* 0 bad-line check, 1 sprite check, 2 DMA record */
    int dma_record;
    int dma_table_mask;
    uint32_t dma_base_clk;
    uint32_t fetch_clk, draw_clk, irq_clk;
    uint32_t line_start_clk;

    uint32_t pending_store_clk; /* VICII_NO_CLOCK when none */
    int pending_store_addr;
    int pending_store_value;

    /* Timing of the video standard. */
    int screen_height;
    int cycles_per_line;
    int cycles_per_frame;
    int first_displayed_line, last_displayed_line;
    int sprite_fetch_cycle;
    int pixels_per_line;
    int border_width;
    int first_dma_line, last_dma_line;
    int draw_cycle;
    int raster_line_offset;

    log_channel log;

    /* Resource values. */
    int new_luminances;
    int check_ss_coll;
    int check_sb_coll;
    int video_cache;

    /* Memory: banks, RAM bases and the derived pointers. */
    int vbank_phi1, vbank_phi2;
    uint8_t *ram_base_phi1, *ram_base_phi2;
    int addr_and_mask;
    int addr_or_value;
    int chargen_window_mask, chargen_window_value;
    int chargen_ptr; /* pointer handles, see vicii_ptr() */
    int bitmap_ptr;
    const uint8_t *ptr_bases[VICII_PTR_BASES];

    int ext_bg_color[3];
    int hires_bitmap;
    int bg_override;
    int extended_regs;
    int last_d019_read;

    struct alarm raster_fetch_alarm;
    struct alarm raster_draw_alarm;
    struct alarm raster_irq_alarm;
};

extern vicii_state vicii;

/* Host address of a pointer handle. */
inline const uint8_t *vicii_ptr(int handle)
{
    return vicii.ptr_bases[static_cast<unsigned int>(handle) >> VICII_PTR_SHIFT] +
           (handle & ((1 << VICII_PTR_SHIFT) - 1));
}

/* Position of the beam now: cycle in the line, raster x of that cycle and
 * the character column. */
int vicii_current_cycle(void);
int vicii_current_line(void);
inline int vicii_raster_x(int cycle) { return cycle * 8 - 104; }
inline int vicii_char_column(int cycle) { return cycle - 15; }

/* Placement of a register effect at the current beam position: at once,
 * on the current line's list at the position, or on the next line. */
void vicii_pixel_change(int *target, int value);        /* background list at x */
void vicii_border_change(int *target, int value);       /* border list at x */
void vicii_char_change(int *target, int value);         /* foreground list at the column */
void vicii_char_change_at(int column, int *target, int value);
void vicii_pixel_change_at(int x, int *target, int value);
void vicii_next_line_change(int *target, int value);    /* at once while skipping */

/* vicii.cpp */
void vicii_set_timing(void);
void vicii_set_geometry(void);
int vicii_init_raster(void);
void vicii_powerup(void);
void vicii_on_raster_fetch(int32_t offset, void *data);
void vicii_on_raster_draw(int32_t offset, void *data);
void vicii_on_raster_irq(int32_t offset, void *data);
void vicii_store_irq_line(int line);
void vicii_arm_raster_irq(int line);
void vicii_clock_overflow(uint32_t amount, void *data);
/* Raises (or withdraws) the chip's IRQ request at clk. */
void vicii_set_irq(int value, uint32_t clk);
/* Steals n cycles at clock c: books them and advances maincpu_clock. */
void vicii_steal_cycles(uint32_t clk, int n);
void vicii_arm_fetch(uint32_t clk);
void vicii_arm_draw(uint32_t clk);
void vicii_arm_irq(uint32_t clk);

/* vicii_mem.cpp */
void vicii_update_memory_ptrs(int cycle);
void vicii_update_video_mode(int cycle);
void vicii_fetch_matrix(int first, int count);
void vicii_mem_powerup(void);
/* Forgets the last computed pointers and mode, so the next update sets
 * them all (snapshot loading, power-up). */
void vicii_mem_forget_last(void);

/* vicii_fetch.cpp */
/* The DMA records of a sprite mask: {offset, cycles, first, last}, ended
 * by {-1, -1, 0, 0}. */
struct vicii_dma_record {
    int offset;
    int cycles;
    int first;
    int last;
};
const vicii_dma_record *vicii_dma_table(int mask);
/* Bad-line fetch at the check of cycle 11, and the sprite-fetch helpers,
 * are internal to the fetch code. */

/* vicii_sprites.cpp (sprites and collisions) */
void vicii_sprites_init(void);
void vicii_install_sprite_drawer(void);
void vicii_sprite_set_x(int n, int x9, int raster_x);
void vicii_draw_sprites(uint8_t *line_ptr, uint8_t *foreground_mask);

/* vicii_draw.cpp (drawing modes) */
void vicii_draw_init(void);
void vicii_draw_modes_register(void);
void vicii_build_draw_tables(void);

/* vicii_resources.cpp */
int vicii_update_palette(void);

#endif
