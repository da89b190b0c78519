/* The compressed-file layer: opens disk and tape images, tunes and snapshots
 * that may be packed (gzip, bzip2) or held in an archive (zip, lha, zipcode
 * sets, Lynx, TZX), unpacking them into temporary files with external tools. */
#ifndef MERO_CORE_ZFILE_H
#define MERO_CORE_ZFILE_H

#include <cstdio>
#include <string>

FILE *zfile_fopen(const char *name, const char *mode);
int zfile_fclose(FILE *stream);
int zfile_set_close_action(const char *name, int action, const char *request);

/* Looks for an image member in an archiver's listing, whose name column
 * stands under header_word; the member name, or empty. */
std::string zfile_find_member(FILE *listing, const char *header_word);

#endif
