// Layout of one packed process of the pack (morv_proc_pack.h): a fixed head,
// its texts in writer order, then its descriptors, each a fixed head, the
// fields of its type and its name. Texts are cut to the bytes the writer
// reads. The pack, the capture-file reader that packs as it reads and the
// import of a packed table share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fds/morv_fdinfo.h"
#include "proc/morv_threadinfo.h"

// The texts of a packed process, in writer order: comm, exe, exepath, args,
// cwd, env, cgroups, root.
constexpr int MORV_PACKED_TEXTS = 8;

// Bytes of t's head and texts, descriptors left out; the texts' lengths in
// text_len, for the packing that follows, so each is measured once.
size_t morv_packed_head_size(const morv_threadinfo *t, uint16_t text_len[MORV_PACKED_TEXTS]);
// Writes t's head, saying the packed process takes bytes with nfds
// descriptors, and its texts of the lengths measured; returns the end.
uint8_t *morv_pack_head(uint8_t *out, const morv_threadinfo *t,
                        const uint16_t text_len[MORV_PACKED_TEXTS], uint64_t bytes, uint32_t nfds);
// Sets the totals of a head written before its descriptors were known.
void morv_packed_head_set_totals(uint8_t *head, uint64_t bytes, uint32_t nfds);
// Reads a head and its texts into *scratch (descriptor table null); returns
// where its descriptors start.
const uint8_t *morv_unpack_head(const uint8_t *in, morv_threadinfo *scratch, uint64_t *bytes,
                                uint32_t *nfds);

// A descriptor the writer writes: typed and not unset.
bool morv_packed_fd_written(const morv_fdinfo *fdi);
// The bytes of fdi packed, and its name's length for the packing.
size_t morv_packed_fd_size(const morv_fdinfo *fdi, uint16_t *name_len);
uint8_t *morv_pack_fd(uint8_t *out, const morv_fdinfo *fdi, uint16_t name_len);
// Reads one descriptor into *scratch: fd, inode, type and what the file
// format keeps of its type; returns the end.
const uint8_t *morv_unpack_fd(const uint8_t *in, morv_fdinfo *scratch);
