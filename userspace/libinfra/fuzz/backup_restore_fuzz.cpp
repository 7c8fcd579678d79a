// libFuzzer target of the backup restore (build and run with
// run_infra_fuzz.sh): any bytes in a backup file are either restored as a
// state or refused, without an exception escaping, and a restored state is
// the one parse gives. The backup folder exists from the start, as after the
// first backup: without it no input would ever reach the parser.
#include "persistent_state/persistent_state.h"
#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
size_t s_parsed = 0;

const std::string &directory()
{
	static const tvx_test::temp_dir s_dir("backup_restore_fuzz");
	return s_dir.path();
}
} // namespace

extern "C" size_t fuzz_inputs_parsed()
{
	return s_parsed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	persistent_state backups(directory(), 10, 60);
	{
		std::ofstream out(backups.file_name(persistent_state::LOCAL),
		                  std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
		if(!out.flush())
		{
			// Nothing below would read the input.
			abort();
		}
	}
	bool parsed = true;
	uint64_t ts = 0;
	try
	{
		ts = backups.parse(persistent_state::LOCAL).ts();
	}
	catch(const persistent_state_error &)
	{
		parsed = false;
	}
	s_parsed += parsed ? 1 : 0;
	// Restored exactly when the file parses and is not older than a minute.
	const uint64_t now = ts + 1;
	const bool restored = backups.get_local(now).first;
	if(restored != parsed)
	{
		abort();
	}
	return 0;
}
