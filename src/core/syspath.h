/* System files: the ROM images, palettes, ROM sets and character sets that
 * the emulator finds by itself along a search path.  The path is the
 * resource "Directory", a ';'-separated list of directories in which "$$"
 * stands for the machine's built-in directories below the program's
 * directory. */
#ifndef MERO_CORE_SYSPATH_H
#define MERO_CORE_SYSPATH_H

#include <cstdint>
#include <cstdio>

#include "core/log.h"
#include "core/registry.h"

/* Takes the built-in directory list of the machine from the platform.  Runs
 * before the resources get their factory values. */
int syspath_init(const char *machine_name);
int syspath_add_resources(void);
int syspath_add_options(void);

/* Setter of "Directory": keeps the text and rebuilds the list actually
 * searched ("$$" expanded, relative elements made absolute against the
 * current directory of this moment).  Accepts every value. */
int syspath_set_directory(registry_value value, intptr_t param);

/* The full name of a file.  A name containing '/' is a path: it is made
 * absolute and normalised ("//", "/./" and "/../" removed) but not tested.
 * Any other name is looked for in each element of the ';'-separated list in
 * turn; the first candidate that passes access(candidate, mode) wins.
 * Returns a heap string the caller frees, or null. */
char *findpath(const char *name, const char *path_list, int mode);

/* Loads a ROM image found along the search path into destination, which
 * holds maximum bytes.  A file shorter than minimum fails; one of maximum + 2
 * bytes loses an assumed two-byte start address; a shorter one fills the end
 * of the area; a longer one is cut.  When no file of the name is found and
 * "Directory" holds "$$", the free ROM of that name built into the program
 * (core/freeroms.h) is loaded instead, if there is one.  Returns the bytes
 * read, or -1. */
int syspath_load(const char *name, void *destination, unsigned int minimum, unsigned int maximum);

/* Opens a system file found along the search path with fopen's mode.  When
 * full_name is given it receives the found name (a heap string the caller
 * frees) on success and null on failure. */
FILE *syspath_open(const char *name, char **full_name, const char *mode);

/* 0 when the file is found and can be opened for reading, else -1; the full
 * name is handed back as by syspath_open. */
int syspath_locate(const char *name, char **full_name);

/* The list actually searched ("$$" expanded, elements absolute), ';'
 * between the elements; empty before "Directory" was first set. */
const char *syspath_search_list(void);

/* After a failed load: when the file is not found at all, an error on the
 * channel names it and the folders searched (for a name with '/', that the
 * file does not exist); nothing when it exists (its load failed otherwise
 * and was reported). */
void syspath_report_missing(log_channel channel, const char *name);

#endif
