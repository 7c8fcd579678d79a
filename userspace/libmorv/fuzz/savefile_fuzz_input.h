// One fuzz input through the capture-file reader: open it as a capture
// file, then read every event, restarting at each new section, the way a
// consumer replays a file; once with the process table in records, once
// packed as it is read and imported at each section. Shared by the
// libFuzzer target and the generated-corpus test, so both drive the same
// paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "proc/morv_proc_import.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_savefile_state.h"

inline morv_reader *morv_fuzz_reader_on(const uint8_t *data, size_t size)
{
	int fd = memfd_create("fuzz-capture", MFD_CLOEXEC);
	if(fd < 0)
	{
		return nullptr;
	}
	size_t done = 0;
	while(done < size)
	{
		ssize_t n = write(fd, data + done, size - done);
		if(n <= 0)
		{
			close(fd);
			return nullptr;
		}
		done += static_cast<size_t>(n);
	}
	lseek(fd, 0, SEEK_SET);
	morv_reader *reader = morv_reader_open_fd(fd);
	if(reader == nullptr)
	{
		close(fd);
	}
	return reader;
}

inline void morv_fuzz_import_nothing(void *, morv_threadinfo *) {}

// Number of events read; every failure just ends the replay.
inline uint64_t morv_fuzz_replay_as(const uint8_t *data, size_t size, bool packed)
{
	// Enough sections for a cost that grows with their number to show.
	constexpr int k_max_sections = 1024;
	constexpr uint64_t k_max_events = 100000;
	char lasterr[MORV_LASTERR_LEN] = {};
	morv_scan_state scan;
	morv_scan_state_init(&scan, lasterr);
	scan.m_capture = true;
	scan.m_pack_file_table = packed;
	morv_savefile_state state;
	morv_savefile_state_init(&state, &scan);
	uint64_t events = 0;
	int rc = morv_savefile_attach_reader(&state, morv_fuzz_reader_on(data, size), 0);
	for(int section = 0; rc == MORV_SUCCESS && section < k_max_sections; section++)
	{
		if(packed)
		{
			morv_proc_import_table(&scan, morv_fuzz_import_nothing, nullptr);
		}
		zek_evt_hdr *event = nullptr;
		uint16_t cpuid = 0;
		while(events < k_max_events &&
		      (rc = morv_next_offline(&state, &event, &cpuid)) == MORV_SUCCESS)
		{
			// Touch the whole record the reader vouched for.
			const auto *bytes = reinterpret_cast<const volatile uint8_t *>(event);
			uint8_t sum = 0;
			for(uint32_t i = 0; i < morv_event_getlen(event); i++)
			{
				sum ^= bytes[i];
			}
			(void)sum;
			events++;
		}
		if(rc != MORV_UNEXPECTED_BLOCK)
		{
			break;
		}
		morv_proc_free_table(&scan);
		rc = morv_savefile_restart(&state);
	}
	morv_savefile_state_free(&state);
	morv_scan_state_free(&scan);
	return events;
}

// Number of events read with the table in records, after the packed replay.
inline uint64_t morv_fuzz_replay(const uint8_t *data, size_t size)
{
	morv_fuzz_replay_as(data, size, true);
	return morv_fuzz_replay_as(data, size, false);
}
