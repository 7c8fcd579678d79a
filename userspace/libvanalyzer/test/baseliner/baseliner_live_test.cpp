// A live capture on the simulated capture devices: the scan opens its own
// inspector live and reads this machine's /proc, so this test program's
// executable shows among its program's binaries.
#include "analyzer/trovi_analyzer.h"
#include "fake_capture_driver.h"
#include "inspector/trovi.h"
#include "profiling.pb.h"
#include "security/baseliner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
std::string own_executable()
{
	char buf[4096];
	const ssize_t len = readlink("/proc/self/exe", buf, sizeof(buf));
	return len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string();
}

bool reports_binary(const secure::profiling::fingerprint &fp, const std::string &path)
{
	for(const auto &prog : fp.progs())
	{
		for(const auto &cat : prog.cats())
		{
			for(const auto &container : cat.startup_subcats())
			{
				for(const auto &sub : container.subcats())
				{
					if(cat.name() == "binaries" &&
					   std::find(sub.d().begin(), sub.d().end(), path) !=
					       sub.d().end())
					{
						return true;
					}
				}
			}
		}
	}
	return false;
}

TEST(baseliner_live, the_scan_reads_this_machines_processes_and_maps)
{
	fake_capture_driver driver;
	trovi inspector;
	inspector.open(0u);
	ASSERT_TRUE(inspector.is_live());
	{
		trovi_analyzer analyzer(&inspector);
		trovi_baseliner &baseliner = *analyzer.get_baseliner();
		baseliner.init();
		baseliner.start_baseline_calculation();
		EXPECT_GT(baseliner.program_count(), 0u);
		const std::string exe = own_executable();
		ASSERT_FALSE(exe.empty());
		// A live capture merges the scan once it is done; the report of an
		// interval before that has the tables as they are.
		bool found = false;
		for(int i = 0; i < 3000 && !found; ++i)
		{
			baseliner.emit_as_protobuf(0);
			const secure::profiling::fingerprint *fp = baseliner.get_fingerprint(0);
			found = fp != nullptr && reports_binary(*fp, exe);
			if(!found)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		}
		EXPECT_TRUE(found) << exe;
		// A live flush starts the next cycle with a new load and scan.
		baseliner.flush(1);
		EXPECT_GT(baseliner.program_count(), 0u);
	}
	inspector.close();
}
} // namespace
