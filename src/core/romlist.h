/* ROM-set files: a saved choice of ROM images and cartridge as lines of a
 * resource name, '=' and a value (the format of a configuration section
 * body, without a header).  A bare file name is looked for along the
 * system-file search path.
 *
 * The module also keeps a list of named ROM sets that can be read from and
 * written to an archive file holding several sets:
 *
 *     name
 *     {
 *     	Resource=value
 *     }
 */
#ifndef MERO_CORE_ROMLIST_H
#define MERO_CORE_ROMLIST_H

/* Applies a ROM-set file: 0 when every line was applied or skipped, 1 when
 * some line was invalid (the others are applied), -1 when there is no name
 * or the file cannot be opened. */
int romlist_load(const char *file_name);

/* Writes the current values of the listed resources (the list ends with a
 * null pointer) to the file, whose name is used as given; 0, or -1. */
int romlist_save(const char *file_name, const char *const *resource_names);

/* Reads every set of an archive file into the list (a set replaces one of
 * the same name); with apply_first the first set read is applied when the
 * whole file was read.  0, or -1 when the file cannot be opened or does not
 * parse (sets read before the error stay in the list). */
int romlist_load_archive(const char *file_name, int apply_first);
/* Applies the named set through the registry; 0, or -1 when there is none. */
int romlist_select(const char *set_name);
/* Makes (or replaces) the named set from the current values of the listed
 * resources; unknown resources are left out.  0, or -1. */
int romlist_store(const char *set_name, const char *const *resource_names);
/* Writes every set, or only the named one, in the archive format; 0, or -1. */
int romlist_save_archive(const char *file_name);
int romlist_save_item(const char *file_name, const char *set_name);
/* Removes the named set; 0, or -1 when there is none. */
int romlist_delete(const char *set_name);
void romlist_clear(void);
int romlist_count(void);
/* The name of the set at index (from 0), or null; valid until the list
 * changes. */
const char *romlist_name(int index);

#endif
