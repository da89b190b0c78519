/* What the VIC-II tests share: the chip set up on the main CPU's alarm
 * queue and interrupt lines without the rest of the machine, and a runner
 * that moves the clock on like an idle CPU (every alarm dispatched at its
 * own clock, cycles stolen by the chip added to the clock). */
#ifndef MERO_TESTS_VIDEO_VICII_TEST_SUPPORT_H
#define MERO_TESTS_VIDEO_VICII_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/main.h"
#include "core/registry.h"
#include "video/color.h"
#include "video/raster.h"
#include "video/vicii/vicii.h"
#include "video/vicii/viciitypes.h"

namespace vicii_test {

inline int video_standard = -1;

inline int set_video_standard(registry_value value, intptr_t)
{
    video_standard = registry_as_int(value);
    return 0;
}

/* The resources the chip reads; "VideoStandard" is a plain stand-in for
 * the drive module's. */
inline void setup_resources(const char *log_file = nullptr)
{
    static const resource standard[] = {
        {"VideoStandard", RES_INTEGER, registry_int(-1), &video_standard, set_video_standard, 0},
        {nullptr, 0, 0, nullptr, nullptr, 0},
    };
    ASSERT_EQ(registry_init("C64"), 0);
    ASSERT_EQ(log_add_resources(), 0);
    ASSERT_EQ(registry_add_table(standard), 0);
    ASSERT_EQ(color_add_resources(2), 0);
    ASSERT_EQ(vicii_add_resources(), 0);
    registry_apply_defaults();
    if (log_file != nullptr) {
        ASSERT_EQ(registry_set("LogFileName", registry_str(log_file)), 0);
        ASSERT_EQ(log_open_file(), 0);
    }
}

/* The chip on a fresh CPU clock of 0, in the given standard, without
 * video output unless asked for, logging into log_file when one is
 * given. */
inline raster *setup_chip(int standard = -1, bool video = false, const char *log_file = nullptr)
{
    console_mode = video ? 0 : 1;
    setup_resources(log_file);
    registry_set("VideoStandard", registry_int(standard));
    maincpu_setup();
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    maincpu_clock = 0;
    maincpu_opcode_info = 0xea; /* NOP: an idle CPU has no write cycles */
    maincpu_rmw_pending = 0;
    return vicii_setup();
}

/* Runs the alarms due up to (and at) the clock; the clock ends there, or
 * later when cycles were stolen. */
inline void run_to(uint32_t clock)
{
    for (;;) {
        const uint32_t next = maincpu_alarm_queue->next_clock;
        if (next > clock)
            break;
        if (maincpu_clock < next)
            maincpu_clock = next;
        alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
    }
    if (maincpu_clock < clock)
        maincpu_clock = clock;
}

/* Frame numbers of clock_of count from this frame. */
inline int first_frame = 0;

inline uint32_t clock_of(int line, int cycle, int frame = 0)
{
    return static_cast<uint32_t>(((first_frame + frame) * vicii.screen_height + line) * vicii.cycles_per_line +
                                 cycle);
}

/* Runs through the frame after power-up, which starts in display state and
 * leaves the matrix counters at a row the later frames do not show; frame 0
 * of clock_of is then the second frame. */
inline void settle(void)
{
    run_to(clock_of(0, 0, 1));
    first_frame += 1;
}

/* A CPU store made by a 4-cycle instruction that ends at the given clock
 * (its write is the clock's last cycle): the alarms are dispatched at the
 * start of the instruction, the rest is the chip's catch-up. */
inline void store_at(uint32_t clock, uint16_t address, uint8_t value)
{
    run_to(clock - 4);
    if (maincpu_clock < clock)
        maincpu_clock = clock;
    vicii_store(address, value);
}

inline int read_at(uint32_t clock, uint16_t address)
{
    run_to(clock - 4);
    if (maincpu_clock < clock)
        maincpu_clock = clock;
    return vicii_read(address);
}

inline bool irq_requested(void)
{
    return (maincpu_interrupt_state.requests[VICII_IRQ_SOURCE] & INTERRUPT_REQUEST_IRQ) != 0;
}

} // namespace vicii_test

#endif
