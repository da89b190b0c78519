/* Keyboard-buffer feeder ("-keybuf").
 *
 * Types text into the C64 by filling the Kernal's keyboard buffer directly:
 * characters are queued, and whenever the Kernal has emptied its buffer the
 * next batch is copied into it and the Kernal's count of pending keys is set.
 * The bytes go in unchanged, so a text must already be in PETSCII. */
#ifndef MERO_C64_KEYBUF_H
#define MERO_C64_KEYBUF_H

constexpr int KEYBUF_QUEUE_SIZE = 16384;

/* Registers "-keybuf <string>". */
int keybuf_add_options(void);

/* Decodes the text of "-keybuf" (a backslash and two hexadecimal digits
 * stand for the byte they denote) and keeps it for keybuf_setup; a second
 * call replaces the first text.  Returns 0. */
int keybuf_option_handler(const char *text);

/* Tells the feeder where the Kernal keeps its buffer and its count byte, how
 * many characters the buffer takes, and the main-CPU clock before which no
 * batch is copied; a start clock of 0 disables the feeder.  Feeds the text
 * given with "-keybuf", if any. */
void keybuf_setup(int buffer_address, int count_address, int size, unsigned long start_clock);

/* Queues the text; 0, or -1 when the feeder is disabled or the queue would
 * overflow (nothing is queued then). */
int keybuf_feed(const char *text);

/* Copies the next batch when the Kernal has consumed its buffer and the
 * start clock has passed; once per frame and after each feed. */
void keybuf_flush(void);

/* 1 when the Kernal's count of pending keys is 0, else 0. */
int keybuf_is_empty(void);

#endif
