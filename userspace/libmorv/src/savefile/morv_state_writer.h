// The state blocks of a capture file (machine information, interface and
// user lists, the version-9 process list and one version-2 descriptor list
// per process), written from the handle's tables through a dumper. The
// pieces of the process list are public: a consumer that keeps its own
// thread table writes its own process and descriptor lists with them.
// Every function returns MORV_SUCCESS, or MORV_FAILURE with the text in the
// handle's last error.
#pragma once

#include <cstdint>
#include <sys/uio.h>

#include "proc/morv_threadinfo.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_state.h"

// Refreshes the process table when the handle asks for it, then writes
// every state block in file order (only the refresh in plug-in mode).
int morv_write_state_blocks(morv_savefile_state *handle, morv_dumper *dumper);

// Entry length of tinfo in a version-9 process list.
uint32_t morv_proclist_entry_len(const morv_threadinfo *tinfo);

int morv_write_proclist_header(morv_savefile_state *handle, morv_dumper *dumper, uint32_t totlen);
int morv_write_proclist_entry(morv_savefile_state *handle, morv_dumper *dumper,
                              const morv_threadinfo *tinfo, uint32_t entry_len);
// The entry with its texts taken from the arguments: NUL-terminated comm,
// exe, exepath, cwd and root (at most 1,024 bytes each), and args, envs and
// cgroups as pieces written back to back under one 16-bit length.
int morv_write_proclist_entry_bufs(morv_savefile_state *handle, morv_dumper *dumper,
                                   const morv_threadinfo *tinfo, uint32_t entry_len,
                                   const char *comm, const char *exe, const char *exepath,
                                   const struct iovec *args, int argscnt, const struct iovec *envs,
                                   int envscnt, const char *cwd, const struct iovec *cgroups,
                                   int cgroupscnt, const char *root);
int morv_write_proclist_trailer(morv_savefile_state *handle, morv_dumper *dumper, uint32_t totlen);

// One version-2 descriptor-list block for tinfo's descriptors.
int morv_write_proc_fds(morv_savefile_state *handle, const morv_threadinfo *tinfo,
                        morv_dumper *dumper);
