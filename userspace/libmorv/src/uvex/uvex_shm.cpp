#include "uvex/uvex_shm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "capture/morv_platform.h"

namespace
{

constexpr mode_t OWNER_ONLY = 0600;

// Opens or creates name read-write (an empty object is a fresh one) and
// makes sure it is this user's and no one else's.
int open_object(const char *name, struct stat *st, char *error, const char *who)
{
	const morv_platform *platform = morv_get_platform();
	int fd = platform->shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, OWNER_ONLY);
	if(fd < 0)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "%s shm_open error: %s\n", who,
		         strerror(errno));
		return -1;
	}
	if(fstat(fd, st) != 0)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "%s fstat error: %s\n", who, strerror(errno));
		platform->close(fd);
		return -1;
	}
	if(st->st_uid != geteuid())
	{
		snprintf(error, MORV_ERROR_BUF_LEN,
		         "%s: %s belongs to uid %u, not to this process\n", who, name,
		         static_cast<unsigned>(st->st_uid));
		platform->close(fd);
		return -1;
	}
	// Also tightens an object an older consumer left open to everyone.
	if((st->st_mode & 0777) != OWNER_ONLY && fchmod(fd, OWNER_ONLY) != 0)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "%s fchmod error: %s\n", who, strerror(errno));
		platform->close(fd);
		return -1;
	}
	return fd;
}

} // namespace

int32_t uvex_alloc_ring(int32_t *fd_out, char **ring, uint32_t *size, char *error)
{
	const char *who = "uvex_alloc_ring";
	const morv_platform *platform = morv_get_platform();
	struct stat st;
	int fd = open_object(platform->uvex_ring_name(), &st, error, who);
	if(fd < 0)
	{
		return MORV_FAILURE;
	}
	if(st.st_size == 0 && platform->ftruncate(fd, MORV_UVEX_RING_SIZE) != 0)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "%s ftruncate error: %s\n", who,
		         strerror(errno));
		platform->close(fd);
		return MORV_FAILURE;
	}
	// The reader wraps at 8 MiB: a ring of another size would be read
	// outside its mapping.
	if(st.st_size != 0 && st.st_size != MORV_UVEX_RING_SIZE)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "%s: ring has %lld bytes, expected %u\n", who,
		         static_cast<long long>(st.st_size), MORV_UVEX_RING_SIZE);
		platform->close(fd);
		return MORV_FAILURE;
	}
	// Reserve both copies at once, then map the object over the reservation
	// (no window in which another mapping could take the second half).
	size_t len = MORV_UVEX_RING_SIZE;
	void *base =
	    platform->mmap(nullptr, 2 * len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if(base == MAP_FAILED)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "can't map double buffer\n");
		platform->close(fd);
		return MORV_FAILURE;
	}
	void *first =
	    platform->mmap(base, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
	if(first != base)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "uvex_alloc_ring mmap 2 error: %s\n",
		         strerror(errno));
		platform->munmap(base, 2 * len);
		platform->close(fd);
		return MORV_FAILURE;
	}
	char *wanted = static_cast<char *>(base) + len;
	void *second =
	    platform->mmap(wanted, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
	if(second != wanted)
	{
		snprintf(error, MORV_ERROR_BUF_LEN,
		         "can't map second copy of buffer, needed %p, obtained %p, base=%p\n",
		         static_cast<void *>(wanted), second, base);
		platform->munmap(base, 2 * len);
		platform->close(fd);
		return MORV_FAILURE;
	}
	*fd_out = fd;
	*ring = static_cast<char *>(base);
	*size = MORV_UVEX_RING_SIZE;
	return MORV_SUCCESS;
}

int32_t uvex_alloc_ring_descriptors(int32_t *fd_out, morv_ring_info **ring_info,
                                    morv_uvex_status **status, char *error)
{
	const char *who = "uvex_alloc_ring_descriptors";
	const morv_platform *platform = morv_get_platform();
	struct stat st;
	int fd = open_object(platform->uvex_descs_name(), &st, error, who);
	if(fd < 0)
	{
		return MORV_FAILURE;
	}
	// Growing to 128 is harmless when a rival creator did it first.
	if(st.st_size < MORV_UVEX_AREA_SIZE && platform->ftruncate(fd, MORV_UVEX_AREA_SIZE) != 0)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "%s ftruncate error: %s\n", who,
		         strerror(errno));
		platform->close(fd);
		return MORV_FAILURE;
	}
	void *area =
	    platform->mmap(nullptr, MORV_UVEX_AREA_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if(area == MAP_FAILED)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "can't map descriptors\n");
		platform->close(fd);
		return MORV_FAILURE;
	}
	auto *info = static_cast<morv_ring_info *>(area);
	auto *st_rec = reinterpret_cast<morv_uvex_status *>(static_cast<char *>(area) +
	                                                    MORV_UVEX_STATUS_OFFSET);
	uint32_t expected = 0;
	if(__atomic_compare_exchange_n(&st_rec->m_initialized, &expected, 1, false,
	                               __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
	{
		st_rec->m_lock = 0;
		__atomic_store_n(&st_rec->m_owner_pid, 0, __ATOMIC_RELEASE);
		st_rec->m_stopped = 0;
		st_rec->m_time[0] = 0;
		st_rec->m_time[1] = 0;
	}
	*fd_out = fd;
	*ring_info = info;
	*status = st_rec;
	return MORV_SUCCESS;
}

void uvex_free_ring(char *ring, uint32_t size)
{
	morv_get_platform()->munmap(ring, 2 * static_cast<size_t>(size));
}

void uvex_free_ring_descriptors(void *area)
{
	morv_get_platform()->munmap(area, MORV_UVEX_AREA_SIZE);
}
