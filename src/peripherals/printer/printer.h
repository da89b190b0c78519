/* Printers.
 *
 * Three printers: 0 on serial unit 4, 1 on serial unit 5 and 2 on the user
 * port.  Each is a chain of a driver, which interprets the bytes the C64
 * sends ("ascii", "mps803"), and an output, which puts what the driver
 * produces on the host ("text": a file or printer device; "graphics": BMP
 * page images).  Drivers and outputs register themselves in two lists; each
 * printer holds copies of the records its resources select, and every call
 * goes through those copies with the printer's number. */
#ifndef MERO_PERIPHERALS_PRINTER_PRINTER_H
#define MERO_PERIPHERALS_PRINTER_PRINTER_H

#include <cstddef>
#include <cstdint>

struct palette;

constexpr unsigned int PRINTER_IEC_4 = 0;
constexpr unsigned int PRINTER_IEC_5 = 1;
constexpr unsigned int PRINTER_USERPORT = 2;
constexpr unsigned int PRINTER_COUNT = 3;
/* A fourth slot that no interface reaches: printer_feed_driver's. */
constexpr unsigned int PRINTER_FEED = 3;
constexpr unsigned int PRINTER_SLOTS = 4;

/* The secondary address a driver is called with when the interface closes
 * the printer on its own, and the one of the user port. */
constexpr int PRINTER_SECONDARY_NONE = -1;
constexpr int PRINTER_SECONDARY_USERPORT = 4;

/* What a driver asks of its output's page. */
struct printer_page {
    unsigned int max_columns;
    unsigned int max_rows;
    palette *colors; /* null: the output's own */
};

struct printer_driver {
    const char *name;
    int (*open)(unsigned int prnr, int secondary); /* 0 or negative */
    void (*close)(unsigned int prnr, int secondary);
    int (*putc)(unsigned int prnr, int secondary, uint8_t byte); /* 0 or negative */
    int (*getc)(unsigned int prnr, int secondary, uint8_t *byte);
    int (*flush)(unsigned int prnr, int secondary);
};

struct printer_output {
    const char *name;
    int (*open)(unsigned int prnr, const printer_page *page); /* 0 or negative */
    void (*close)(unsigned int prnr);
    int (*putc)(unsigned int prnr, uint8_t byte); /* 0 or negative */
    int (*getc)(unsigned int prnr, uint8_t *byte);
    int (*flush)(unsigned int prnr);
};

/* The subsystem as the machine sees it. */
int printer_add_resources(void);
int printer_add_options(void);
void printer_setup(void);
void printer_reset(void);
/* At exit: every open printer is closed, so that its output is finished. */
void printer_shutdown(void);

/* Registers the switched-on serial printers 4 and 5 with the serial layer;
 * 0, or -1 when one cannot be attached. */
int printer_serial_attach_enabled(void);
/* The serial layer has taken its traps away for a true drive: a serial
 * printer that is on is told in the log that it gets nothing now. */
void printer_serial_traps_taken_away(void);

/* The user-port printer as CIA 2 drives it: the data latch (port B pins)
 * and the strobe (PA2; a byte is printed on a falling edge). */
void printer_userport_latch_data(uint8_t byte);
void printer_userport_strobe(int level);

/* The registries; a copy of the record is kept. */
void driver_select_add(const printer_driver *driver);
void printer_output_add(const printer_output *output);

/* Calls through the printer's selected driver and output.  A slot without
 * a selection answers -1. */
int driver_select_open(unsigned int prnr, int secondary);
void driver_select_close(unsigned int prnr, int secondary);
int driver_select_putc(unsigned int prnr, int secondary, uint8_t byte);
int driver_select_getc(unsigned int prnr, int secondary, uint8_t *byte);
int driver_select_flush(unsigned int prnr, int secondary);

int output_select_open(unsigned int prnr, const printer_page *page);
void output_select_close(unsigned int prnr);
int output_select_putc(unsigned int prnr, uint8_t byte);
int output_select_getc(unsigned int prnr, uint8_t *byte);
int output_select_flush(unsigned int prnr);

/* Feeds arbitrary bytes to a driver ("ascii" or "mps803") as the C64 would
 * send them after an OPEN with the secondary address, then closes it.  It
 * runs on a slot of its own whose output only counts what it receives, so
 * nothing touches the printers or the host, and the MPS-803 state starts
 * clean each time.  Needs no other set-up.  Returns the number of bytes the
 * driver handed to its output, or -1 for an unknown driver name. */
long printer_feed_driver(const char *driver_name, int secondary, const uint8_t *bytes, size_t count);

#endif
