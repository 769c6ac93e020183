// The disk syncs SQLite asks for in this process (sync_count.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Makes the counting VFS the default; connections opened afterwards are counted. SQLite's code.
int syncCountInstall(void);
// Syncs asked for since the install.
long syncCount(void);

#ifdef __cplusplus
}
#endif
