#include "savefile/morv_savefile_state.h"

#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_reader.h"

void morv_savefile_state_init(morv_savefile_state *state, morv_scan_state *scan)
{
	memset(state, 0, sizeof(*state));
	state->m_scan = scan;
	state->m_machine_info.num_cpus = UINT32_MAX;
	state->m_refresh_proc_table_when_saving = true;
}

void morv_savefile_state_free(morv_savefile_state *state)
{
	morv_reader_close(state->m_reader);
	state->m_reader = nullptr;
	free(state->m_file_evt_buf);
	state->m_file_evt_buf = nullptr;
	state->m_file_evt_buf_size = 0;
}

int morv_savefile_attach_reader(morv_savefile_state *state, morv_reader *reader,
                                uint64_t start_offset)
{
	morv_reader_close(state->m_reader);
	state->m_reader = reader;
	if(state->m_file_evt_buf == nullptr)
	{
		state->m_file_evt_buf = static_cast<uint8_t *>(malloc(MORV_READER_BUF_SIZE));
		if(state->m_file_evt_buf == nullptr)
		{
			morv_lasterrf(state->m_scan, "error allocating the read buffer");
			return MORV_FAILURE;
		}
		state->m_file_evt_buf_size = MORV_READER_BUF_SIZE;
	}
	if(start_offset != 0 && morv_fseek(state, static_cast<int64_t>(start_offset)) < 0)
	{
		morv_lasterrf(state->m_scan, "error seeking in file");
		return MORV_FAILURE;
	}
	return morv_read_init(state, reader);
}

int morv_savefile_restart(morv_savefile_state *state)
{
	// The unexpected block was left unread when it was met.
	state->m_unexpected_block_readsize = 0;
	return morv_read_init(state, state->m_reader);
}
