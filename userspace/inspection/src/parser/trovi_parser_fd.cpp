// Handlers of file and descriptor events: records added on opens, pipes and
// the special descriptors, copied on dup and duplicating fcntl, marked and
// erased on close.
#include "events/zek_flag_names.h"
#include "fd/trovi_protodecoder.h"
#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_paths.h"

#include <cstring>
#include <string_view>

using namespace trovi_parser_params;

namespace
{
constexpr uint32_t PATH_BUFFER_LEN = 1024;
constexpr int64_t AT_FDCWD = -100;
constexpr const char *UNKNOWN_DIR = "<UNKNOWN>";
constexpr std::string_view NULL_NAME = "(NULL)";
constexpr std::string_view DEV_NULL = "/dev/null";

// A name an enter event carries in place of the exit's.
bool is_usable(const param_path &name)
{
	return name.m_len != 0 && !name.is(NULL_NAME);
}

// Parameter index of a record that may be short of its last ones.
bool has_param(trovi_evt *evt, uint32_t index)
{
	return evt->find_param(index) != nullptr;
}

// An enter event's parameters: it is read once, in place.
using enter_params = params_in_place<3>;

// Whether the enter event has parameter last and a usable name at index
// (read into name); params holds what it read.
bool read_enter_name(const enter_params &params, uint32_t last, uint32_t index, param_path *name)
{
	if(!params.has(last))
	{
		return false;
	}
	name->read(&params.at(index));
	return is_usable(*name);
}

// A new record of type under fd, built where it is stored; null when the
// table has no room.
trovi_fdinfo_t *add_new_record(trovi_threadinfo *tinfo, int64_t fd, int32_t type)
{
	trovi_fdinfo_t *fdinfo = tinfo->add_fd(fd);
	if(fdinfo != nullptr)
	{
		fdinfo->m_type = type;
	}
	return fdinfo;
}
} // namespace

void trovi_parser::parse_dirfd(trovi_evt *evt, const char *name, int64_t dirfd, std::string *dir)
{
	if(name[0] == '/')
	{
		*dir = ".";
		return;
	}
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(dirfd == AT_FDCWD && tinfo != nullptr)
	{
		*dir = tinfo->get_cwd();
		return;
	}
	trovi_fdinfo_t *fdinfo = dirfd >= 0 && tinfo != nullptr ? tinfo->get_fd(dirfd) : nullptr;
	if(fdinfo == nullptr)
	{
		evt->m_fdinfo = nullptr;
		*dir = UNKNOWN_DIR;
		return;
	}
	evt->m_fdinfo = fdinfo;
	*dir = fdinfo->tostring();
	if(dir->empty() || dir->back() != '/')
	{
		*dir += '/';
	}
}

void trovi_parser::parse_open_openat_creat_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	const uint16_t etype = evt->get_type();
	trovi_evt *enter = etype == 337 ? nullptr : enter_event_of(evt);
	const int64_t fd = result(evt);
	param_path exit_name;
	param_path enter_name;
	const param_path *name = &exit_name;
	uint32_t flags = 0;
	uint32_t dev = 0;
	bool join = true;
	// Without a directory descriptor a name is taken against the working
	// directory, even an absolute one (whose length counts).
	bool at_dirfd = false;
	int64_t dirfd = AT_FDCWD;

	switch(etype)
	{
	case 3:
	{
		exit_name.read(evt, 1);
		flags = value<uint32_t>(evt, 2);
		dev = has_param(evt, 4) ? value<uint32_t>(evt, 4) : 0;
		const enter_params entered(enter, 1);
		if(read_enter_name(entered, 1, 0, &enter_name))
		{
			name = &enter_name;
			flags = value_of<uint32_t>(entered.at(1), 1);
		}
		break;
	}
	case 59:
		exit_name.read(evt, 1);
		dev = has_param(evt, 3) ? value<uint32_t>(evt, 3) : 0;
		if(read_enter_name(enter_params(enter, 0), 0, 0, &enter_name))
		{
			name = &enter_name;
		}
		break;
	case 103:
		// The oldest openat exit carries only the descriptor.
		if(enter == nullptr)
		{
			return;
		}
		exit_name.read(enter, 1);
		flags = value<uint32_t>(enter, 2);
		dirfd = value<int64_t>(enter, 0);
		at_dirfd = true;
		break;
	case 307:
	case 327:
	{
		// Read in place in one walk each, and in the order a decoded list
		// was read (a missing parameter names itself); the exit's name is
		// read only when the enter's does not replace it.
		const params_in_place<6> exited(evt, etype == 307 ? 5 : 3);
		const trovi_evt_param &exit_text = exited.at(2);
		flags = value_of<uint32_t>(exited.at(3), 3);
		dev = etype == 307 && exited.has(5) ? value_of<uint32_t>(exited.at(5), 5) : 0;
		dirfd = value_of<int64_t>(exited.at(1), 1);
		const enter_params entered(enter, 2);
		if(read_enter_name(entered, 2, 1, &enter_name))
		{
			name = &enter_name;
			flags = value_of<uint32_t>(entered.at(2), 2);
			dirfd = value_of<int64_t>(entered.at(0), 0);
		}
		else
		{
			exit_name.read(&exit_text);
		}
		at_dirfd = true;
		break;
	}
	default:
		exit_name.read(evt, 3);
		flags = value<uint32_t>(evt, 2);
		join = false;
		break;
	}

	char path[PATH_BUFFER_LEN];
	if(join)
	{
		// The working directory is read where it is; only a directory
		// descriptor's name is copied (to end it with a separator).
		const char *dir = ".";
		uint32_t dir_len = 1;
		std::string fd_dir;
		if(!at_dirfd || (name->m_text[0] != '/' && dirfd == AT_FDCWD))
		{
			const std::string &cwd = tinfo->get_cwd();
			dir = cwd.c_str();
			dir_len = static_cast<uint32_t>(cwd.size());
		}
		else if(name->m_text[0] != '/')
		{
			parse_dirfd(evt, name->m_text, dirfd, &fd_dir);
			dir = fd_dir.c_str();
			dir_len = static_cast<uint32_t>(fd_dir.size());
		}
		trovi_utils::concatenate_paths(path, PATH_BUFFER_LEN, dir, dir_len, name->m_text,
		                               name->m_len);
	}
	else
	{
		const size_t n = std::min(static_cast<size_t>(name->m_len),
		                          static_cast<size_t>(PATH_BUFFER_LEN - 1));
		memcpy(path, name->m_text, n);
		path[n] = '\0';
	}

	// The listener hears the path as the record's name, unless there is no
	// record or a decoder may rename it first.
	const bool tell_listener = m_fd_listener != nullptr && (flags & ZEK_O_DIRECTORY) == 0;
	std::string fullpath;
	trovi_fdinfo_t *opened = nullptr;
	if(fd >= 0)
	{
		opened = add_new_record(tinfo, fd,
		                        (flags & ZEK_O_DIRECTORY) != 0 ? MORV_FD_DIRECTORY
		                                                       : MORV_FD_FILE_V2);
		if(opened != nullptr)
		{
			opened->m_openflags = flags;
			opened->m_dev = dev;
			const std::string_view opened_name(path);
			opened->add_filename(opened_name.data(), opened_name.size());
			// A record that overtook a pending close carries that mark.
			opened->m_flags |= opened_name == DEV_NULL
			                       ? trovi_fdinfo_t::FLAGS_IS_TRACER_FILE
			                       : trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD;
		}
		evt->m_fdinfo = opened;
		if(tell_listener && (opened == nullptr || !m_protodecoders.empty()))
		{
			fullpath = path;
		}
		for(trovi_protodecoder *decoder : m_protodecoders)
		{
			decoder->on_event(evt, CT_OPEN);
		}
	}
	else if(tell_listener)
	{
		fullpath = path;
	}
	if(tell_listener)
	{
		m_fd_listener->on_file_open(
		    evt,
		    opened != nullptr && m_protodecoders.empty() ? opened->tostring() : fullpath,
		    flags);
	}
}

void trovi_parser::parse_close_exit(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const int64_t res = result(evt);
	if(res < 0)
	{
		if(fdinfo != nullptr)
		{
			fdinfo->m_flags &= ~trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS;
		}
		return;
	}
	if(fdinfo == nullptr || tinfo == nullptr)
	{
		return;
	}
	// Only the record the close enter marked goes. A number reused while the
	// close was in progress holds a new record without the mark: the closed
	// one was parked aside and erased by the first exit on the number (this
	// one or an earlier one), and the new record stays.
	if((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS) == 0)
	{
		return;
	}
	tell_erase(true, tinfo->m_lastevent_fd, tinfo, fdinfo, evt->get_ts());
}

void trovi_parser::parse_dup_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const int64_t newfd = result(evt);
	if(tinfo == nullptr || newfd < 0)
	{
		return;
	}
	if(newfd == 0)
	{
		tinfo->m_flags |= STDIN_REPLACED;
	}
	else if(newfd == 1)
	{
		tinfo->m_flags |= STDOUT_REPLACED;
	}
	if(evt->m_fdinfo == nullptr)
	{
		return;
	}
	const bool dup3 = evt->get_type() == 365;
	const uint32_t dup3_flags = dup3 ? value<uint32_t>(evt, 3) : 0;
	// The copy is of the record as the event found it; the lookup of newfd
	// and the listener may touch it first. Without either it is copied
	// straight from where it is.
	const bool copy_first = m_fd_listener != nullptr || newfd == tinfo->m_lastevent_fd;
	trovi_fdinfo_t copy;
	if(copy_first)
	{
		copy = *evt->m_fdinfo;
	}
	trovi_fdinfo_t *replaced = tinfo->get_fd(newfd);
	if(replaced != nullptr && m_fd_listener != nullptr)
	{
		erase_fd_params params = {false, newfd, tinfo, replaced, evt->get_ts()};
		m_fd_listener->on_erase_fd(&params);
	}
	trovi_fdinfo_t *added = tinfo->add_fd(newfd, copy_first ? copy : *evt->m_fdinfo);
	if(dup3 && added != nullptr)
	{
		if(dup3_flags != 0)
		{
			added->m_openflags |= dup3_flags;
		}
		else
		{
			added->m_openflags &= ~ZEK_O_CLOEXEC;
		}
	}
	evt->m_fdinfo = added;
}

void trovi_parser::parse_fcntl_enter(trovi_evt *evt)
{
	const uint8_t cmd = value<uint8_t>(evt, 1);
	if(cmd == ZEK_FCNTL_F_DUPFD || cmd == ZEK_FCNTL_F_DUPFD_CLOEXEC)
	{
		store_event(evt);
	}
}

void trovi_parser::parse_fcntl_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const int64_t res = result(evt);
	if(tinfo == nullptr || res < 0 || evt->m_fdinfo == nullptr ||
	   enter_event_of(evt) == nullptr)
	{
		return;
	}
	evt->m_fdinfo = tinfo->add_fd(res, *evt->m_fdinfo);
}

void trovi_parser::parse_pipe_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || result(evt) < 0)
	{
		return;
	}
	const int64_t fd1 = value<int64_t>(evt, 1);
	const int64_t fd2 = value<int64_t>(evt, 2);
	const uint64_t ino = value<uint64_t>(evt, 3);
	for(const int64_t fd : {fd1, fd2})
	{
		evt->m_fdinfo = add_new_record(tinfo, fd, MORV_FD_PIPE);
		if(evt->m_fdinfo != nullptr)
		{
			evt->m_fdinfo->m_ino = ino;
		}
	}
}

void trovi_parser::parse_single_fd_exit(trovi_evt *evt, int32_t type)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const int64_t res = result(evt);
	if(tinfo == nullptr || res < 0)
	{
		return;
	}
	evt->m_fdinfo = add_new_record(tinfo, res, type);
}
