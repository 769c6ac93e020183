// Counts the disk syncs SQLite asks for, independent of how fast this machine's disk answers: a
// thin VFS over the default one whose files count each xSync, registered as the new default.
// Linked into a benchmark, syncCountInstall() and syncCount() are called directly; preloaded into
// another program (LD_PRELOAD, built with TOLVANE_SYNC_PRELOAD), it installs itself at load and at
// exit appends the count as one line to the file named by TOLVANE_SYNC_COUNT_FILE.
#include "sync_count.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

static sqlite3_vfs* real;
static sqlite3_vfs counting;
static long syncs;

// The default VFS's files share a few method tables; each gets a copy whose xSync counts.
enum { maxTables = 8 };
static struct {
    const sqlite3_io_methods* original;
    sqlite3_io_methods counted;
} tables[maxTables];
static int tableCount;

static const sqlite3_io_methods* originalOf(const sqlite3_io_methods* counted) {
    for (int i = 0; i < tableCount; ++i) {
        if (&tables[i].counted == counted) {
            return tables[i].original;
        }
    }
    return counted;
}

static int countedSync(sqlite3_file* file, int flags) {
    ++syncs;
    return originalOf(file->pMethods)->xSync(file, flags);
}

static const sqlite3_io_methods* countedTable(const sqlite3_io_methods* original) {
    for (int i = 0; i < tableCount; ++i) {
        if (tables[i].original == original) {
            return &tables[i].counted;
        }
    }
    if (tableCount == maxTables) {
        return original;  // not counted; never seen with the unix VFS
    }
    tables[tableCount].original = original;
    tables[tableCount].counted = *original;
    tables[tableCount].counted.xSync = countedSync;
    return &tables[tableCount++].counted;
}

// The file is the default VFS's own (same size), so every other method works on it unchanged.
static int countedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                       int* outFlags) {
    (void)vfs;
    int rc = real->xOpen(real, name, file, flags, outFlags);
    if (file->pMethods != NULL) {
        file->pMethods = countedTable(file->pMethods);
    }
    return rc;
}

int syncCountInstall(void) {
    if (real != NULL) {
        return SQLITE_OK;
    }
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) {
        return rc;
    }
    real = sqlite3_vfs_find(NULL);
    if (real == NULL) {
        return SQLITE_ERROR;
    }
    counting = *real;
    counting.zName = "sync-count";
    counting.pNext = NULL;
    counting.xOpen = countedOpen;
    return sqlite3_vfs_register(&counting, 1);
}

long syncCount(void) {
    return syncs;
}

#ifdef TOLVANE_SYNC_PRELOAD
__attribute__((constructor)) static void installAtLoad(void) {
    syncCountInstall();
}

__attribute__((destructor)) static void reportAtExit(void) {
    const char* path = getenv("TOLVANE_SYNC_COUNT_FILE");
    if (path == NULL || *path == '\0') {
        return;
    }
    FILE* out = fopen(path, "a");
    if (out != NULL) {
        fprintf(out, "%ld\n", syncs);
        fclose(out);
    }
}
#endif
