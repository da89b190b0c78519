/* Snapshot files that hold only the modules one test writes or reads. */
#ifndef MERO_TESTS_SNAPSHOT_FILE_H
#define MERO_TESTS_SNAPSHOT_FILE_H

#include <string>

struct snapshot;

namespace testutil {

/* A "C64" snapshot file (version 1.0) holding what write puts in: write's
 * result, -1 when the file cannot be created or closed. */
int write_snapshot_file(const std::string &name, int (*write)(snapshot *));
/* Opens the file and hands it to read: read's result, -2 when the file
 * cannot be opened as a snapshot. */
int read_snapshot_file(const std::string &name, int (*read)(snapshot *));

} // namespace testutil

#endif
