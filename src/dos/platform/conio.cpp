/* The text screen in the Allegro window: see conio.h. */
#include "dos/platform/conio.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <chrono>
#include <vector>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "dos/platform/allegro.h"
#include "dos/platform/scancode.h"
#include "dos/platform/textscreen.h"

namespace {

/* Blinking cells and the cursor change phase about every 267 ms, as on a
 * VGA (16 frames of 60 Hz). */
constexpr int BLINK_MS = 267;
constexpr int POLL_MS = 10;

BITMAP *text_bitmap;
/* A key taken from the buffer by conio_kbhit, for the next conio_getxkey. */
int pending_key = -1;
std::vector<uint32_t> pixels;
unsigned int drawn_changes;
int drawn_blink = -1;

/* The scan bytes of the key changes while the text screen has the
 * keyboard: the recorder is the handler that the keyboard driver gives the
 * keyboard back to.  Only the newest bytes are kept. */
constexpr size_t SCAN_BYTES_KEPT = 256;
std::mutex scan_mutex;
std::deque<int> scan_bytes;

void (*wait_handler)(void);

/* One turn of a wait for a key. */
void wait_a_while(void)
{
    if (wait_handler != nullptr)
        wait_handler();
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
}

void record_scan_bytes(void)
{
    int byte;
    while ((byte = scancode_read()) >= 0) {
        std::lock_guard<std::mutex> lock(scan_mutex);
        if (scan_bytes.size() >= SCAN_BYTES_KEPT)
            scan_bytes.pop_front();
        scan_bytes.push_back(byte);
    }
}

void discard_scan_bytes(void)
{
    std::lock_guard<std::mutex> lock(scan_mutex);
    scan_bytes.clear();
}

/* The window shows the text screen at its current size; 0 or -1. */
int take_window(void)
{
    const int width = textscreen_pixel_width();
    const int height = textscreen_pixel_height();
    const bool from_picture = !allegro_layer_text_mode();
    int shown_width = 0, shown_height = 0;
    allegro_layer_get_mode(&shown_width, &shown_height, nullptr);
    if (from_picture || shown_width != width || shown_height != height) {
        if (allegro_layer_set_text_mode(1, width, height) < 0)
            return -1;
        drawn_blink = -1;
    }
    /* Keys typed while the picture was shown are not for the menus. */
    if (from_picture) {
        clear_keybuf();
        pending_key = -1;
    }
    return 0;
}

int blink_phase(void)
{
    /* retrace_count is not kept by every driver; the clock is. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return ((ms / BLINK_MS) & 1) == 0 ? 1 : 0;
}

/* Draws when something changed or the blink phase turned. */
void refresh(void)
{
    const int blink = blink_phase();
    if (blink == drawn_blink && textscreen_change_count() == drawn_changes)
        return;
    conio_draw(blink);
}

} // namespace

/* Keys that the PC reports as extended keys whatever character the
 * library gives them (on X11 the Delete key comes with 127). */
static bool is_extended_key(int key)
{
    switch (key) {
    case KEY_INSERT:
    case KEY_DEL:
    case KEY_HOME:
    case KEY_END:
    case KEY_PGUP:
    case KEY_PGDN:
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_UP:
    case KEY_DOWN:
        return true;
    default:
        return key >= KEY_F1 && key <= KEY_F12;
    }
}

int conio_translate_key(int readkey_value)
{
    const int character = readkey_value & 0xff;
    const int key = (readkey_value >> 8) & 0xff;
    if (character != 0 && !is_extended_key(key))
        return character;
    uint8_t bytes[6];
    const int count = allegro_layer_key_bytes(key, bytes);
    if (count <= 0 || count > 2)
        return -1;
    return 0x100 + (bytes[count - 1] & 0x7f);
}

int conio_bios_flags(int allegro_key_shifts)
{
    int flags = 0;
    if (allegro_key_shifts & KB_SHIFT_FLAG)
        flags |= CONIO_LEFT_SHIFT;
    if (allegro_key_shifts & KB_CTRL_FLAG)
        flags |= CONIO_CTRL;
    if (allegro_key_shifts & KB_ALT_FLAG)
        flags |= CONIO_ALT;
    if (allegro_key_shifts & KB_SCROLOCK_FLAG)
        flags |= CONIO_SCROLL_LOCK;
    if (allegro_key_shifts & KB_NUMLOCK_FLAG)
        flags |= CONIO_NUM_LOCK;
    if (allegro_key_shifts & KB_CAPSLOCK_FLAG)
        flags |= CONIO_CAPS_LOCK;
    return flags;
}

void conio_set_wait_handler(void (*handler)(void)) { wait_handler = handler; }

void conio_install(void)
{
    textscreen_set_key_source(conio_getxkey);
    textscreen_set_key_pending(conio_kbhit);
    textscreen_set_scan_source(conio_read_scan_byte);
    textscreen_set_scan_discard(discard_scan_bytes);
    textscreen_set_key_discard(conio_discard_keys);
    if (scancode_get_handler() == nullptr)
        scancode_set_handler(record_scan_bytes);
}

void conio_discard_keys(void)
{
    if (allegro_layer_active())
        clear_keybuf();
    pending_key = -1;
    discard_scan_bytes();
}

int conio_show(void)
{
    if (take_window() < 0)
        return -1;
    conio_draw(blink_phase());
    return 0;
}

void conio_draw(int blink_on)
{
    BITMAP *target = allegro_layer_screen();
    if (!allegro_layer_text_mode() || target == nullptr)
        return;
    const int width = textscreen_pixel_width();
    const int height = textscreen_pixel_height();
    if (text_bitmap == nullptr || text_bitmap->w != width || text_bitmap->h != height) {
        if (text_bitmap != nullptr)
            destroy_bitmap(text_bitmap);
        text_bitmap = create_bitmap_ex(32, width, height);
        if (text_bitmap == nullptr)
            return;
    }
    pixels.resize(static_cast<size_t>(width) * height);
    textscreen_render(pixels.data(), width, blink_on);
    for (int y = 0; y < height; y++) {
        auto *line = reinterpret_cast<uint32_t *>(text_bitmap->line[y]);
        const uint32_t *from = pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; x++)
            line[x] = static_cast<uint32_t>(
                makecol32(static_cast<int>(from[x] >> 16), static_cast<int>((from[x] >> 8) & 0xff),
                          static_cast<int>(from[x] & 0xff)));
    }
    blit(text_bitmap, target, 0, 0, 0, 0, width, height);
    allegro_layer_show(0, 0, width, height);
    drawn_changes = textscreen_change_count();
    drawn_blink = blink_on;
}

/* The next key of Allegro's buffer that has a key code; -1 when the buffer
 * holds none. */
static int next_buffered_key(void)
{
    while (keypressed()) {
        const int key = conio_translate_key(readkey());
        if (key >= 0)
            return key;
    }
    return -1;
}

int conio_getxkey(void)
{
    if (take_window() < 0)
        return -1;
    for (;;) {
        refresh();
        int key = pending_key;
        pending_key = -1;
        if (key < 0)
            key = next_buffered_key();
        if (key >= 0)
            return key;
        wait_a_while();
    }
}

int conio_kbhit(void)
{
    if (!allegro_layer_active())
        return 0;
    if (pending_key < 0)
        pending_key = next_buffered_key();
    return pending_key >= 0 ? 1 : 0;
}

int conio_key_shifts(void)
{
    if (!allegro_layer_active())
        return 0;
    return conio_bios_flags(key_shifts);
}

int conio_read_scan_byte(void)
{
    if (take_window() < 0)
        return -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(scan_mutex);
            if (!scan_bytes.empty()) {
                const int byte = scan_bytes.front();
                scan_bytes.pop_front();
                return byte;
            }
        }
        refresh();
        wait_a_while();
    }
}
