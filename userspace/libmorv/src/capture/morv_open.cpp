// morv_open and its shorthands, and the open paths that need no driver:
// capture files, the no-driver handle and plug-in sources.
#include <cstdlib>
#include <cstring>

#include "capture/morv_capture.h"
#include "capture/morv_open_common.h"
#include "capture/morv_open_paths.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_scan_error.h"
#include "rings/morv_plugin_event.h"
#include "savefile/morv_reader.h"
#include "users/morv_userlist.h"

namespace
{

morv_reader *open_reader(const morv_open_args &args, char *error)
{
	// fd 0 means "use fname": standard input is never read through this path.
	if(args.fd != 0)
	{
		morv_reader *reader = morv_reader_open_fd(args.fd);
		if(reader == nullptr)
		{
			morv_errorf(error, "can't open fd %d", args.fd);
		}
		return reader;
	}
	const char *name = args.fname != nullptr ? args.fname : "";
	morv_reader *reader = morv_reader_open_file(name);
	if(reader == nullptr)
	{
		morv_errorf(error, "can't open file %s", name);
	}
	return reader;
}

} // namespace

morv_t *morv_open_offline_int(char *error, int32_t *rc, const morv_open_args &args)
{
	*rc = MORV_FAILURE;
	morv_reader *reader = open_reader(args, error);
	if(reader == nullptr)
	{
		return nullptr;
	}
	morv_t *handle = morv_alloc_handle(MORV_MODE_CAPTURE, error);
	if(handle == nullptr)
	{
		morv_reader_close(reader);
		return nullptr;
	}
	handle->m_scan.m_proc_callback = args.proc_callback;
	handle->m_scan.m_proc_callback_context = args.proc_callback_context;
	handle->m_scan.m_pack_file_table = args.pack_proc_table;
	handle->m_scan.m_file_max_threads = args.file_max_threads;
	handle->m_scan.m_file_max_fds = args.file_max_fds;
	handle->m_scan.m_file_max_users = args.file_max_users;
	int32_t attached = morv_savefile_attach_reader(&handle->m_file, reader, args.start_offset);
	if(attached != MORV_SUCCESS)
	{
		// The reader's own code (a newer file version, say) reaches the caller.
		morv_errorf(error, "Could not initialize reader: %s", handle->m_lasterr);
		morv_close(handle);
		*rc = attached;
		return nullptr;
	}
	if(!args.import_users)
	{
		morv_free_userlist(handle->m_scan.m_userlist);
		handle->m_scan.m_userlist = nullptr;
	}
	morv_init_kernel_proc(handle);
	morv_copy_suppressed_comms(handle, args.suppressed_comms);
	*rc = MORV_SUCCESS;
	return handle;
}

morv_t *morv_open_nodriver_int(char *error, int32_t *rc, const morv_open_args &args)
{
	*rc = MORV_FAILURE;
	morv_t *handle = morv_alloc_handle(MORV_MODE_NODRIVER, error);
	if(handle == nullptr)
	{
		return nullptr;
	}
	morv_copy_scan_args(handle, args);
	morv_fill_machine_info(handle);
	handle->m_scan.m_fd_lookup_limit = MORV_NODRIVER_FD_LOOKUP_LIMIT;
	if(morv_create_host_lists(handle, args.import_users, error) != MORV_SUCCESS)
	{
		morv_close(handle);
		return nullptr;
	}
	morv_init_kernel_proc(handle);
	int32_t scanned = morv_proc_scan_proc_table(&handle->m_scan);
	if(scanned != MORV_SUCCESS)
	{
		morv_errorf(error,
		            "morv_open_live() error creating the process list: %s. Make sure you "
		            "have root credentials.",
		            handle->m_lasterr);
		morv_close(handle);
		*rc = scanned;
		return nullptr;
	}
	*rc = MORV_SUCCESS;
	return handle;
}

morv_t *morv_open_plugin_int(char *error, int32_t *rc, const morv_open_args &args)
{
	*rc = MORV_FAILURE;
	morv_source_plugin *plugin = args.input_plugin;
	if(plugin == nullptr || plugin->plugin_open == nullptr ||
	   plugin->plugin_next_batch == nullptr || plugin->plugin_get_last_error == nullptr)
	{
		morv_errorf(error,
		            "plugin mode needs a plugin with open, next_batch and get_last_error");
		return nullptr;
	}
	morv_t *handle = morv_alloc_handle(MORV_MODE_PLUGIN, error);
	if(handle == nullptr)
	{
		return nullptr;
	}
	morv_fill_machine_info(handle);
	handle->m_scan.m_fd_lookup_limit = MORV_NODRIVER_FD_LOOKUP_LIMIT;
	morv_init_kernel_proc(handle);
	handle->m_input_plugin = plugin;
	// A plug-in that never sets its result fails the open.
	int32_t plugin_rc = 1;
	plugin->instance = plugin->plugin_open(plugin->state, args.input_plugin_params, &plugin_rc);
	handle->m_plugin_batch_nevts = 0;
	handle->m_plugin_batch_evts = nullptr;
	handle->m_plugin_batch_idx = 0;
	handle->m_plugin_last_batch_res = 0;
	int32_t code = morv_plugin_result_to_rc(plugin_rc);
	if(code != MORV_SUCCESS)
	{
		const char *text = plugin->plugin_get_last_error(plugin->state);
		// The plug-in's text need not end within the buffer, nor at all.
		morv_errorf(error, "%.*s", MORV_ERROR_BUF_LEN - 1, text != nullptr ? text : "");
		morv_close(handle);
		*rc = code;
		return nullptr;
	}
	*rc = MORV_SUCCESS;
	return handle;
}

morv_t *morv_open(char *error, int32_t *rc, morv_open_args args)
{
	switch(args.mode)
	{
	case MORV_MODE_CAPTURE:
		return morv_open_offline_int(error, rc, args);
	case MORV_MODE_LIVE:
		return args.uvex ? morv_open_uvex_int(error, rc, args)
		                 : morv_open_live_int(error, rc, args);
	case MORV_MODE_NODRIVER:
		return morv_open_nodriver_int(error, rc, args);
	case MORV_MODE_PLUGIN:
		return morv_open_plugin_int(error, rc, args);
	default:
		morv_errorf(error, "incorrect mode %d", static_cast<int>(args.mode));
		*rc = MORV_FAILURE;
		return nullptr;
	}
}

morv_t *morv_open_live(char *error, int32_t *rc)
{
	morv_open_args args{};
	args.mode = MORV_MODE_LIVE;
	args.import_users = true;
	return morv_open_live_int(error, rc, args);
}

morv_t *morv_open_offline(const char *fname, char *error, int32_t *rc)
{
	morv_open_args args{};
	args.mode = MORV_MODE_CAPTURE;
	args.fname = fname;
	args.import_users = true;
	return morv_open_offline_int(error, rc, args);
}

morv_t *morv_open_offline_fd(int fd, char *error, int32_t *rc)
{
	morv_open_args args{};
	args.mode = MORV_MODE_CAPTURE;
	args.fd = fd;
	args.import_users = true;
	return morv_open_offline_int(error, rc, args);
}
