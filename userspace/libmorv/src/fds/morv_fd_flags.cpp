/*
 * Reads the fdinfo text of one descriptor line by line and stores its open flags, translated to
 * MORV_O_* bits, and its mount id in the record. The access mode is translated as a two-bit
 * number, and the remaining flags go bit by bit through a table.
 */
#include "fds/morv_fd_flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Kernel bit values (asm-generic), spelt out so the host's headers cannot
// change what a scanned file reports.
constexpr uint64_t k_linux_accmode = 03;
constexpr uint64_t k_linux_wronly = 01;
constexpr uint64_t k_linux_rdwr = 02;
constexpr uint64_t k_linux_creat = 0100;
constexpr uint64_t k_linux_excl = 0200;
constexpr uint64_t k_linux_trunc = 01000;
constexpr uint64_t k_linux_append = 02000;
constexpr uint64_t k_linux_nonblock = 04000;
constexpr uint64_t k_linux_dsync = 010000;
constexpr uint64_t k_linux_direct = 040000;
constexpr uint64_t k_linux_directory = 0200000;
constexpr uint64_t k_linux_cloexec = 02000000;
// O_SYNC is __O_SYNC | O_DSYNC and O_TMPFILE is __O_TMPFILE | O_DIRECTORY:
// only the bit of their own tells them apart from O_DSYNC and O_DIRECTORY.
constexpr uint64_t k_linux_o_sync_own = 04000000;
constexpr uint64_t k_linux_o_tmpfile_own = 020000000;

struct flag_map
{
	uint64_t linux_bits;
	uint32_t morv_flag;
};

// Each row is tested on its own, so a combined flag yields several bits: O_SYNC (04010000) gives
// MORV_O_SYNC | MORV_O_DSYNC, 0x90.
constexpr flag_map k_flag_table[] = {
    {k_linux_creat, MORV_O_CREAT},     {k_linux_o_tmpfile_own, MORV_O_TMPFILE},
    {k_linux_append, MORV_O_APPEND},   {k_linux_dsync, MORV_O_DSYNC},
    {k_linux_excl, MORV_O_EXCL},       {k_linux_nonblock, MORV_O_NONBLOCK},
    {k_linux_o_sync_own, MORV_O_SYNC}, {k_linux_trunc, MORV_O_TRUNC},
    {k_linux_direct, MORV_O_DIRECT},   {k_linux_directory, MORV_O_DIRECTORY},
    {k_linux_cloexec, MORV_O_CLOEXEC},
};

constexpr const char k_flags_prefix[] = "flags:\t";
constexpr const char k_mnt_prefix[] = "mnt_id:\t";
} // namespace

// Octal 02102001 becomes MORV_O_WRONLY | MORV_O_APPEND | MORV_O_CLOEXEC, 0x100a; the bit 0100000
// has no row in the table and is dropped.
uint32_t morv_translate_open_flags(uint64_t linux_flags)
{
	uint32_t res;
	switch(linux_flags & k_linux_accmode)
	{
	case k_linux_wronly:
		res = MORV_O_WRONLY;
		break;
	case k_linux_rdwr:
		res = MORV_O_RDWR;
		break;
	// Covers 0 and also 3, the one access value without a case. MORV_O_RDONLY is 1, not 0, so a
	// translated result is never 0.
	default:
		res = MORV_O_RDONLY;
		break;
	}
	for(const flag_map &entry : k_flag_table)
	{
		if(linux_flags & entry.linux_bits)
		{
			res |= entry.morv_flag;
		}
	}
	return res;
}

// The record must already be of type MORV_FD_FILE_V2, because the fields written here share a
// union with the other types' data.
void morv_fd_flags_file(morv_scan_state *handle, morv_fdinfo *fdi, const char *procdir)
{
	char path[4096];
	snprintf(path, sizeof(path), "%sfdinfo/%ld", procdir, static_cast<long>(fdi->fd));
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		return;
	}
	// Both fields are reset only once the file is open, so a line absent from it leaves 0.
	fdi->info.regularinfo.open_flags = 0;
	fdi->info.regularinfo.mount_id = 0;
	char line[1024];
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		// The size less one leaves out the terminator, so only the prefix is compared and the
		// number starts right after the tab.
		if(strncmp(line, k_flags_prefix, sizeof(k_flags_prefix) - 1) == 0)
		{
			// strtoull reports overflow through errno but does not clear it on success, so an old
			// ERANGE would otherwise discard a good value.
			errno = 0;
			unsigned long long value =
			    strtoull(line + sizeof(k_flags_prefix) - 1, nullptr, 8);
			// The kernel prints this field in octal. An overflowing value is stored as 0, which no
			// translated value equals.
			fdi->info.regularinfo.open_flags =
			    errno == ERANGE ? 0 : morv_translate_open_flags(value);
		}
		else if(strncmp(line, k_mnt_prefix, sizeof(k_mnt_prefix) - 1) == 0)
		{
			errno = 0;
			unsigned long long value =
			    strtoull(line + sizeof(k_mnt_prefix) - 1, nullptr, 10);
			if(errno == ERANGE || value > UINT32_MAX)
			{
				fdi->info.regularinfo.open_flags = 0;
			}
			else
			{
				fdi->info.regularinfo.mount_id = static_cast<uint32_t>(value);
			}
		}
	}
	fclose(f);
}
