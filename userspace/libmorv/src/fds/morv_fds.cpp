/*
 * Walks a process's fd directory and builds one record for each descriptor that it can classify.
 * The stat mode picks a provisional type and a handler, which reads the link, completes the record
 * and passes it to the process's table or to the callback. Sockets are looked up by inode in
 * tables read once per network namespace and shared through the caller's list. A record given to a
 * handler belongs to it from then on: each path stores or frees it. Handlers return success for
 * descriptors they drop, and a failure ends the walk.
 */
#include "fds/morv_fds.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "fds/morv_fd_flags.h"
#include "fds/morv_socket_tables.h"
#include "proc/morv_proc_reader.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"

namespace
{
constexpr size_t k_path_len = 4096;
constexpr size_t k_link_len = 1024;

// dst must have room for MORV_FD_NAME_LEN bytes; a longer source is cut to 1023 characters and a
// terminator.
void copy_name(char *dst, const char *src)
{
	snprintf(dst, MORV_FD_NAME_LEN, "%s", src);
}

// The first character is checked because strtoull would also take blanks and signs; this also
// drops "." and "..". Trailing text, as in "12a", and values above INT64_MAX are refused.
bool parse_fd_number(const char *name, int64_t *fd)
{
	if(name[0] < '0' || name[0] > '9')
	{
		return false;
	}
	char *end = nullptr;
	errno = 0;
	unsigned long long value = strtoull(name, &end, 10);
	if(errno != 0 || *end != '\0' || value > INT64_MAX)
	{
		return false;
	}
	*fd = static_cast<int64_t>(value);
	return true;
}

struct anon_inode_kind
{
	const char *link;
	morv_fd_type type;
};

// Matched as whole strings, so the spelling counts: the inotify link has no brackets.
constexpr anon_inode_kind k_anon_inodes[] = {
    {"anon_inode:[eventfd]", MORV_FD_EVENT},       {"anon_inode:[signalfd]", MORV_FD_SIGNALFD},
    {"anon_inode:[eventpoll]", MORV_FD_EVENTPOLL}, {"anon_inode:inotify", MORV_FD_INOTIFY},
    {"anon_inode:[timerfd]", MORV_FD_TIMERFD},
};

// Returns the namespace's list, reading its socket tables on first use. After a failed read the
// entry stays listed with no sockets, so a later call finds it and reports success without reading
// again.
morv_ns_socket_list *find_or_read_namespace(morv_scan_state *handle, const char *procdir,
                                            int64_t net_ns, morv_ns_socket_list **sockets_by_ns,
                                            char *error, int *res)
{
	morv_ns_socket_list *ns = nullptr;
	HASH_FIND(hh, *sockets_by_ns, &net_ns, sizeof(net_ns), ns);
	*res = MORV_SUCCESS;
	if(ns != nullptr)
	{
		return ns;
	}
	// Zeroed memory matters here: uthash takes a null head as an empty table.
	ns = static_cast<morv_ns_socket_list *>(calloc(1, sizeof(morv_ns_socket_list)));
	if(ns == nullptr)
	{
		morv_errorf(error, "socket list allocation error");
		*res = MORV_FAILURE;
		return nullptr;
	}
	// The key must be in place before HASH_ADD, which hashes the bytes of this field.
	ns->net_ns = net_ns;
	g_morv_hash_oom = false;
	HASH_ADD(hh, *sockets_by_ns, net_ns, sizeof(ns->net_ns), ns);
	if(g_morv_hash_oom)
	{
		free(ns);
		morv_errorf(error, "socket list allocation error");
		*res = MORV_FAILURE;
		return nullptr;
	}
	if(morv_fd_read_sockets(handle, procdir, ns, error) != MORV_SUCCESS)
	{
		morv_errorf(error, "Cannot read sockets (%s)", error);
		*res = MORV_FAILURE;
	}
	return ns;
}
} // namespace

// The record starts zeroed, with an empty name and inode 0. On failure *fdi is null and there is
// nothing to free.
int morv_fd_allocate_fdinfo(morv_scan_state *handle, morv_fdinfo **fdi, int64_t fd,
                            morv_fd_type type)
{
	*fdi = static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
	if(*fdi == nullptr)
	{
		morv_lasterrf(handle, "fd table allocation error (2)");
		return MORV_FAILURE;
	}
	(*fdi)->fd = fd;
	(*fdi)->type = type;
	return MORV_SUCCESS;
}

// Only for a record that is in no table, since it is not unlinked first.
void morv_fd_free_fdinfo(morv_fdinfo **fdi)
{
	free(*fdi);
	*fdi = nullptr;
}

void morv_fd_free_table(morv_scan_state *handle, morv_fdinfo **table)
{
	// The index goes first, whole; the records are then freed along their
	// links, which it leaves as they were.
	morv_fdinfo *fdi = *table;
	HASH_CLEAR(hh, *table);
	while(fdi != nullptr)
	{
		// Read before the record is freed, as the link lies inside it.
		auto *next = static_cast<morv_fdinfo *>(fdi->hh.next);
		morv_record_free(handle, fdi);
		fdi = next;
	}
}

void morv_fd_free_proc_fd_table(morv_scan_state *handle, morv_threadinfo *tinfo)
{
	morv_fd_free_table(handle, &tinfo->fdlist);
}

void morv_fd_free_ns_sockets_list(morv_scan_state *handle, morv_ns_socket_list **sockets_by_ns)
{
	morv_ns_socket_list *ns;
	morv_ns_socket_list *tmp;
	// HASH_ITER keeps the next element in tmp, which allows the current one to be deleted and
	// freed in the loop.
	HASH_ITER(hh, *sockets_by_ns, ns, tmp)
	{
		HASH_DEL(*sockets_by_ns, ns);
		// The socket table's head lies in ns, so its records go before ns does.
		morv_fd_free_table(handle, &ns->sockets);
		free(ns);
	}
	*sockets_by_ns = nullptr;
}

// Does nothing when the table has no such fd; otherwise the record is freed and pointers to it
// become invalid.
void morv_fd_remove(morv_scan_state *handle, morv_threadinfo *tinfo, int64_t fd)
{
	morv_fdinfo *fdi = nullptr;
	HASH_FIND(hh, tinfo->fdlist, &fd, sizeof(fd), fdi);
	if(fdi != nullptr)
	{
		HASH_DEL(tinfo->fdlist, fdi);
		morv_record_free(handle, fdi);
	}
}

int morv_add_fd_to_proc_table(morv_scan_state *handle, morv_threadinfo *tinfo, morv_fdinfo *fdi,
                              char *error)
{
	// HASH_ADD does not look for duplicates, so without this an fd seen twice would have two
	// records.
	morv_fd_remove(handle, tinfo, fdi->fd);
	if(handle->m_proc_callback != nullptr)
	{
		// The callback gets the record only for the length of the call, and the table is left
		// without an entry for this fd.
		handle->m_proc_callback(handle->m_proc_callback_context, handle->m_handle,
		                        static_cast<int64_t>(tinfo->tid), tinfo, fdi);
		free(fdi);
		return MORV_SUCCESS;
	}
	g_morv_hash_oom = false;
	HASH_ADD(hh, tinfo->fdlist, fd, sizeof(fdi->fd), fdi);
	if(g_morv_hash_oom)
	{
		morv_errorf(error, "process table allocation error (2)");
		// A failed add consumes the record too, so callers must not free it after either result.
		free(fdi);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_fd_handle_regular_file(morv_scan_state *handle, const char *path, morv_threadinfo *tinfo,
                                morv_fdinfo *fdi, const char *procdir, char *error)
{
	char link[k_link_len];
	if(!morv_proc_read_link(path, link, sizeof(link)))
	{
		// Closed between listing and reading.
		free(fdi);
		return MORV_SUCCESS;
	}
	// A link that matches no known kind keeps MORV_FD_UNSUPPORTED. The name is emptied in both
	// cases, so the type alone tells what the descriptor is.
	if(fdi->type == MORV_FD_UNSUPPORTED)
	{
		for(const anon_inode_kind &kind : k_anon_inodes)
		{
			if(strcmp(link, kind.link) == 0)
			{
				fdi->type = kind.type;
				break;
			}
		}
		fdi->info.fname[0] = '\0';
	}
	else if(fdi->type == MORV_FD_FILE_V2)
	{
		// Flags and mount id lie in front of the name in the same struct, so filling them leaves
		// the name's bytes alone.
		morv_fd_flags_file(handle, fdi, procdir);
		copy_name(fdi->info.regularinfo.fname, link);
	}
	else
	{
		// Reached for directories, whose name starts at the beginning of the union rather than
		// after the file fields.
		copy_name(fdi->info.fname, link);
	}
	return morv_add_fd_to_proc_table(handle, tinfo, fdi, error);
}

int morv_fd_handle_pipe(morv_scan_state *handle, const char *path, morv_threadinfo *tinfo,
                        morv_fdinfo *fdi, char *error)
{
	char link[k_link_len];
	if(!morv_proc_read_link(path, link, sizeof(link)))
	{
		morv_errorf(error, "Could not read link %s (%s)", path,
		            morv_strerror(handle, errno));
		free(fdi);
		return MORV_FAILURE;
	}
	long ino = 0;
	// "pipe:[4711]" gives inode 4711, the number shared by both ends of the pipe.
	if(sscanf(link, "pipe:[%li]", &ino) == 1)
	{
		fdi->ino = static_cast<uint64_t>(ino);
	}
	else
	{
		// A named FIFO: its link is a path.
		struct stat st;
		if(stat(path, &st) != 0)
		{
			free(fdi);
			return MORV_SUCCESS;
		}
		fdi->ino = st.st_ino;
	}
	copy_name(fdi->info.fname, link);
	return morv_add_fd_to_proc_table(handle, tinfo, fdi, error);
}

// Replaces the provisional MORV_FD_UNKNOWN with the type found in the namespace's table. With a
// null sockets_by_ns no table is searched, and a descriptor with a socket link is dropped.
int morv_fd_handle_socket(morv_scan_state *handle, const char *path, morv_threadinfo *tinfo,
                          morv_fdinfo *fdi, const char *procdir, int64_t net_ns,
                          morv_ns_socket_list **sockets_by_ns, char *error)
{
	// Without a namespace list the caller asked for no socket tables.
	morv_ns_socket_list *ns = nullptr;
	if(sockets_by_ns != nullptr)
	{
		int res;
		ns = find_or_read_namespace(handle, procdir, net_ns, sockets_by_ns, error, &res);
		if(res != MORV_SUCCESS)
		{
			free(fdi);
			return res;
		}
	}
	char link[k_link_len];
	if(!morv_proc_read_link(path, link, sizeof(link)))
	{
		free(fdi);
		return MORV_SUCCESS;
	}
	copy_name(fdi->info.fname, link);
	long ino = 0;
	if(sscanf(link, "socket:[%li]", &ino) != 1)
	{
		// The link is not of the socket form, so there is no inode to look up; the record is kept
		// with the link as its name.
		fdi->type = MORV_FD_UNSUPPORTED;
		return morv_add_fd_to_proc_table(handle, tinfo, fdi, error);
	}
	morv_fdinfo *sock = nullptr;
	// Same width as the ino field the table is keyed by, because the lookup compares raw bytes.
	uint64_t key = static_cast<uint64_t>(ino);
	if(ns != nullptr && ns->sockets != nullptr)
	{
		HASH_FIND(hh, ns->sockets, &key, sizeof(key), sock);
	}
	if(sock == nullptr)
	{
		// Not in any table read: the consumer learns it from its events.
		free(fdi);
		return MORV_SUCCESS;
	}
	fdi->type = sock->type;
	// Copies the whole union over the link text stored above. This is possible because the socket
	// tables hold full-size records; one cut off after its name could not be copied this way. The
	// original stays in its table for other descriptors of the same socket.
	fdi->info = sock->info;
	fdi->ino = key;
	return morv_add_fd_to_proc_table(handle, tinfo, fdi, error);
}

int morv_fd_scan_fd_dir(morv_scan_state *handle, const char *procdir, morv_threadinfo *tinfo,
                        morv_ns_socket_list **sockets_by_ns, uint64_t *num_fds_ret, char *error)
{
	uint64_t handled = 0;
	if(num_fds_ret != nullptr)
	{
		*num_fds_ret = 0;
	}
	char dir_path[k_path_len];
	snprintf(dir_path, sizeof(dir_path), "%sfd", procdir);
	DIR *dir = opendir(dir_path);
	if(dir == nullptr)
	{
		morv_errorf(error, "error opening the directory %s", dir_path);
		return MORV_NOTFOUND;
	}

	// 0 remains when the link cannot be read or parsed, and makes the socket reader use the host's
	// /proc/net instead of the process's own net directory.
	int64_t net_ns = 0;
	char link[k_link_len];
	char ns_path[k_path_len];
	snprintf(ns_path, sizeof(ns_path), "%sns/net", procdir);
	if(morv_proc_read_link(ns_path, link, sizeof(link)))
	{
		long value = 0;
		if(sscanf(link, "net:[%li]", &value) == 1)
		{
			net_ns = value;
		}
	}

	int res = MORV_SUCCESS;
	struct dirent *entry;
	while((entry = readdir(dir)) != nullptr)
	{
		// A limit of 0 means no limit. With a limit of 2 the loop stops before a third descriptor,
		// and the scan still counts as successful.
		if(handle->m_fd_lookup_limit != 0 && handled >= handle->m_fd_lookup_limit)
		{
			break;
		}
		char path[k_path_len + 512];
		snprintf(path, sizeof(path), "%s/%s", dir_path, entry->d_name);
		int64_t fd;
		struct stat st;
		// stat follows the link, so the mode is that of the open object. A failure usually means
		// the descriptor was closed after it was listed.
		if(!parse_fd_number(entry->d_name, &fd) || stat(path, &st) != 0)
		{
			continue;
		}
		mode_t kind = st.st_mode & S_IFMT;
		if(handle->m_nodriver && kind != S_IFSOCK)
		{
			continue;
		}

		morv_fd_type type;
		const char *what;
		switch(kind)
		{
		case S_IFIFO:
			type = MORV_FD_PIPE;
			what = "fifo";
			break;
		case S_IFREG:
		case S_IFBLK:
		case S_IFCHR:
		case S_IFLNK:
			type = MORV_FD_FILE_V2;
			what = "file";
			break;
		case S_IFDIR:
			type = MORV_FD_DIRECTORY;
			what = "dir";
			break;
		case S_IFSOCK:
			// Provisional: the address family is known only after the table lookup, and the switch
			// below uses this value to select the socket handler.
			type = MORV_FD_UNKNOWN;
			what = "sock";
			break;
		// Anonymous inodes such as eventfd carry no file type bits and come here; their link text
		// names the kind later.
		default:
			type = MORV_FD_UNSUPPORTED;
			what = "unsupported";
			break;
		}
		morv_fdinfo *fdi;
		if(morv_fd_allocate_fdinfo(handle, &fdi, fd, type) != MORV_SUCCESS)
		{
			morv_errorf(error, "can't allocate morv fd handle for %s fd %" PRIu64, what,
			            static_cast<uint64_t>(fd));
			res = MORV_FAILURE;
			break;
		}
		// Pipes and sockets get their inode in their handlers, from the link text or, for a named
		// FIFO, from a second stat.
		if(type != MORV_FD_PIPE && type != MORV_FD_UNKNOWN)
		{
			fdi->ino = st.st_ino;
		}

		switch(type)
		{
		case MORV_FD_PIPE:
			res = morv_fd_handle_pipe(handle, path, tinfo, fdi, error);
			break;
		case MORV_FD_UNKNOWN:
			res = morv_fd_handle_socket(handle, path, tinfo, fdi, procdir, net_ns,
			                            sockets_by_ns, error);
			break;
		default:
			res = morv_fd_handle_regular_file(handle, path, tinfo, fdi, procdir, error);
			break;
		}
		// The handler has already disposed of fdi. Records added earlier stay in the table, and
		// leaving by break still closes the directory.
		if(res != MORV_SUCCESS)
		{
			break;
		}
		// Counts descriptors whose handler succeeded, including those it dropped, but not entries
		// skipped above.
		handled++;
	}
	closedir(dir);
	if(num_fds_ret != nullptr)
	{
		*num_fds_ret = handled;
	}
	return res;
}
