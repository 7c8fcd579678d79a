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

using namespace trovi_parser_params;

namespace
{
constexpr uint32_t PATH_BUFFER_LEN = 1024;
constexpr int64_t AT_FDCWD = -100;
constexpr const char *UNKNOWN_DIR = "<UNKNOWN>";
constexpr const char *NULL_NAME = "(NULL)";
constexpr const char *DEV_NULL = "/dev/null";

// A name an enter event carries in place of the exit's.
bool is_usable_name(const std::string &name)
{
	return !name.empty() && name != NULL_NAME;
}

trovi_fdinfo_t new_record(int32_t type)
{
	trovi_fdinfo_t fdinfo;
	fdinfo.m_type = type;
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
	const uint32_t nparams = evt->get_num_params();
	const int64_t fd = value<int64_t>(evt, 0);
	std::string name;
	uint32_t flags = 0;
	uint32_t dev = 0;
	std::string dir;
	bool join = true;

	switch(etype)
	{
	case 3:
		name = text(evt, 1);
		flags = value<uint32_t>(evt, 2);
		dev = nparams > 4 ? value<uint32_t>(evt, 4) : 0;
		if(enter != nullptr && enter->get_num_params() > 1 &&
		   is_usable_name(text(enter, 0)))
		{
			name = text(enter, 0);
			flags = value<uint32_t>(enter, 1);
		}
		dir = tinfo->get_cwd();
		break;
	case 59:
		name = text(evt, 1);
		dev = nparams > 3 ? value<uint32_t>(evt, 3) : 0;
		if(enter != nullptr && enter->get_num_params() > 0 &&
		   is_usable_name(text(enter, 0)))
		{
			name = text(enter, 0);
		}
		dir = tinfo->get_cwd();
		break;
	case 103:
		// The oldest openat exit carries only the descriptor.
		if(enter == nullptr)
		{
			return;
		}
		name = text(enter, 1);
		flags = value<uint32_t>(enter, 2);
		parse_dirfd(evt, name.c_str(), value<int64_t>(enter, 0), &dir);
		break;
	case 307:
	case 327:
	{
		name = text(evt, 2);
		flags = value<uint32_t>(evt, 3);
		dev = etype == 307 && nparams > 5 ? value<uint32_t>(evt, 5) : 0;
		int64_t dirfd = value<int64_t>(evt, 1);
		if(enter != nullptr && enter->get_num_params() > 2 &&
		   is_usable_name(text(enter, 1)))
		{
			name = text(enter, 1);
			flags = value<uint32_t>(enter, 2);
			dirfd = value<int64_t>(enter, 0);
		}
		parse_dirfd(evt, name.c_str(), dirfd, &dir);
		break;
	}
	default:
		name = text(evt, 3);
		flags = value<uint32_t>(evt, 2);
		join = false;
		break;
	}

	char path[PATH_BUFFER_LEN];
	if(join)
	{
		trovi_utils::concatenate_paths(path, PATH_BUFFER_LEN, dir.c_str(),
		                               static_cast<uint32_t>(dir.size()), name.c_str(),
		                               static_cast<uint32_t>(name.size()));
	}
	else
	{
		const size_t n = std::min(name.size(), static_cast<size_t>(PATH_BUFFER_LEN - 1));
		memcpy(path, name.data(), n);
		path[n] = '\0';
	}
	const std::string fullpath(path);

	if(fd >= 0)
	{
		trovi_fdinfo_t fdinfo = new_record(
		    (flags & ZEK_O_DIRECTORY) != 0 ? MORV_FD_DIRECTORY : MORV_FD_FILE_V2);
		fdinfo.m_openflags = flags;
		fdinfo.m_dev = dev;
		fdinfo.m_mount_id = 0;
		fdinfo.add_filename(fullpath);
		fdinfo.m_flags = fullpath == DEV_NULL ? trovi_fdinfo_t::FLAGS_IS_TRACER_FILE
		                                      : trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD;
		evt->m_fdinfo = tinfo->add_fd(fd, fdinfo);
		for(trovi_protodecoder *decoder : m_protodecoders)
		{
			decoder->on_event(evt, CT_OPEN);
		}
	}
	if(m_fd_listener != nullptr && (flags & ZEK_O_DIRECTORY) == 0)
	{
		m_fd_listener->on_file_open(evt, fullpath, flags);
	}
}

void trovi_parser::parse_close_enter(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || tinfo->m_lastevent_fd < 0)
	{
		return;
	}
	evt->m_fdinfo = tinfo->get_fd(tinfo->m_lastevent_fd);
	if(evt->m_fdinfo != nullptr)
	{
		evt->m_fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS;
	}
}

void trovi_parser::parse_close_exit(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const int64_t res = value<int64_t>(evt, 0);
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
	const int64_t newfd = value<int64_t>(evt, 0);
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
	trovi_fdinfo_t copy = *evt->m_fdinfo;
	if(evt->get_type() == 365)
	{
		const uint32_t flags = value<uint32_t>(evt, 3);
		if(flags != 0)
		{
			copy.m_openflags |= flags;
		}
		else
		{
			copy.m_openflags &= ~ZEK_O_CLOEXEC;
		}
	}
	trovi_fdinfo_t *replaced = tinfo->get_fd(newfd);
	if(replaced != nullptr && m_fd_listener != nullptr)
	{
		erase_fd_params params = {false, newfd, tinfo, replaced, evt->get_ts()};
		m_fd_listener->on_erase_fd(&params);
	}
	evt->m_fdinfo = tinfo->add_fd(newfd, copy);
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
	const int64_t res = value<int64_t>(evt, 0);
	if(tinfo == nullptr || res < 0 || evt->m_fdinfo == nullptr ||
	   enter_event_of(evt) == nullptr)
	{
		return;
	}
	trovi_fdinfo_t copy = *evt->m_fdinfo;
	evt->m_fdinfo = tinfo->add_fd(res, copy);
}

void trovi_parser::parse_pipe_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr || value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	const int64_t fd1 = value<int64_t>(evt, 1);
	const int64_t fd2 = value<int64_t>(evt, 2);
	trovi_fdinfo_t fdinfo = new_record(MORV_FD_PIPE);
	fdinfo.m_ino = value<uint64_t>(evt, 3);
	tinfo->add_fd(fd1, fdinfo);
	evt->m_fdinfo = tinfo->add_fd(fd2, fdinfo);
}

void trovi_parser::parse_single_fd_exit(trovi_evt *evt, int32_t type)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const int64_t res = value<int64_t>(evt, 0);
	if(tinfo == nullptr || res < 0)
	{
		return;
	}
	evt->m_fdinfo = tinfo->add_fd(res, new_record(type));
}
