/*
 * Checks that counters kept per file or per device reach the protobuf lists under the right name
 * and within the limit. One half fills a map through operator[], calls emit and compares the
 * written list with the map or with bounds. The other half goes through entry, which keeps recent
 * records at hand, and checks that it leads to the map's own records after collisions, clear,
 * copy, move and assignment.
 */
#include "records/analyzer_file_stat_map.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

namespace
{
// Sets m_bytes_in to the same number as m_bytes, so a test can check both written fields from one
// argument.
analyzer_file_stat stat_of(uint32_t bytes, uint64_t time_ns, uint32_t errors, uint32_t opens)
{
	analyzer_file_stat s;
	s.m_bytes = bytes;
	s.m_bytes_in = bytes;
	s.m_time_ns = time_ns;
	s.m_errors = errors;
	s.m_open_count = opens;
	return s;
}

// A set drops duplicates, so comparing its size with the list's size shows whether a name was
// written twice.
std::set<std::string> names(const google::protobuf::RepeatedPtrField<tavrixproto::file_stat> &list)
{
	std::set<std::string> out;
	for(const auto &entry : list)
	{
		out.insert(entry.name());
	}
	return out;
}
} // namespace

TEST(file_stat_map, within_the_limit_every_file_is_written_in_map_order)
{
	analyzer_top_file_stat_map files;
	for(int i = 0; i < 8; ++i)
	{
		files["/f" + std::to_string(i)] = stat_of(i, i, 0, 1);
	}
	tavrixproto::metrics sample;
	files.emit(&sample, 10);
	ASSERT_EQ(8, sample.top_files_size());
	// The map is not changed after emit, so a second walk gives the same order. The size assertion
	// above keeps the iterator from running past the end.
	auto it = files.begin();
	for(const auto &entry : sample.top_files())
	{
		EXPECT_EQ(it->first, entry.name());
		EXPECT_EQ(it->second.m_bytes, entry.bytes());
		EXPECT_EQ(it->second.m_bytes_in, entry.bytes_in());
		EXPECT_EQ(it->second.m_open_count, entry.open_count());
		++it;
	}
}

TEST(file_stat_map, limits_choose_by_any_counter)
{
	// Bounds instead of exact sizes, because the files chosen by different counters may overlap.
	// With limit 10 the four counters can pick between 10 files, if they all agree, and 4 * 10 =
	// 40. Limit 0 writes nothing and -1 writes all files.
	struct
	{
		int files;
		int32_t limit;
		size_t least;
		size_t most;
	} cases[] = {
	    {11, 10, 10, 10}, // one file last by everything stays out
	    {30, 10, 10, 40},
	    {5, 0, 0, 0},
	    {5, -1, 5, 5},
	};
	for(const auto &c : cases)
	{
		analyzer_top_file_stat_map files;
		// 7 and 11 share no factor with 30, so in the 30-file case time and errors run through 1
		// to 30 without ties: /f1 gets time 8 and errors 12.
		for(int i = 0; i < c.files; ++i)
		{
			// Each counter ranks the files in another order.
			files["/f" + std::to_string(i)] =
			    stat_of(1 + i, 1 + (i * 7) % c.files, 1 + (i * 11) % c.files,
			            1 + (c.files - i));
		}
		// By the formula /f0 would have 12 opens, the highest of the 11 files, and be chosen for
		// that. With zeros it is below the other ten in every counter.
		if(c.files == 11)
		{
			files["/f0"] = stat_of(0, 0, 0, 0);
		}
		tavrixproto::metrics sample;
		files.emit(&sample, c.limit);
		const auto written = names(sample.top_files());
		EXPECT_LE(c.least, written.size()) << c.files << " files, limit " << c.limit;
		EXPECT_GE(c.most, written.size()) << c.files << " files, limit " << c.limit;
		EXPECT_EQ(written.size(), static_cast<size_t>(sample.top_files_size()))
		    << "no twice";
		if(c.files == 11)
		{
			EXPECT_EQ(0u, written.count("/f0"));
		}
	}
}

TEST(file_stat_map, devices_without_a_name_are_left_out)
{
	analyzer_top_device_stat_map devices;
	// Device 9 has more bytes than device 8 and the limit has room for both, so the missing name
	// is the sole reason for leaving it out.
	devices[8] = stat_of(5, 1, 0, 0);
	devices[9] = stat_of(7, 1, 0, 0);
	const std::unordered_map<uint64_t, std::string> device_names = {{8, "/dev/sda1"}};
	tavrixproto::container container;
	devices.emit(&container, device_names, 10);
	ASSERT_EQ(1, container.top_devices_size());
	EXPECT_EQ("/dev/sda1", container.top_devices(0).name());
	EXPECT_EQ(5u, container.top_devices(0).bytes());
}

TEST(file_stat_map, entry_names_one_record_per_file)
{
	analyzer_top_file_stat_map files;
	// Same length and same last bytes: the names meet in the recent entries.
	for(int i = 0; i < 3; ++i)
	{
		// The two names take turns, so each call finds the other file's record in the shared
		// recent entry and must not add to it.
		files.entry("/x/data.log").m_bytes += 1;
		files.entry("/y/data.log").m_bytes += 10;
	}
	EXPECT_EQ(3u, files["/x/data.log"].m_bytes);
	EXPECT_EQ(30u, files["/y/data.log"].m_bytes);
	// Equal addresses show that entry hands out the map's own element and not a cached copy.
	EXPECT_EQ(&files["/x/data.log"], &files.entry("/x/data.log"));

	// The recent entries must be forgotten along with the records, or entry would return a record
	// that no longer exists.
	files.clear();
	EXPECT_EQ(0u, files.entry("/x/data.log").m_bytes) << "a new interval starts at zero";
	EXPECT_EQ(1u, files.size());
}

TEST(file_stat_map, entry_names_one_record_per_device)
{
	analyzer_top_device_stat_map devices;
	// More devices than recent entries: some meet in one.
	for(int round = 0; round < 3; ++round)
	{
		// 64 devices, 0x800 to 0x83f. Rounds two and three return to devices whose recent entry
		// may have gone to another, and must still add to the first record: 0x800 ends at 3 * 2048
		// = 6144.
		for(uint32_t device = 0x800; device < 0x840; ++device)
		{
			devices.entry(device).m_bytes += device;
		}
	}
	ASSERT_EQ(64u, devices.size());
	for(uint32_t device = 0x800; device < 0x840; ++device)
	{
		EXPECT_EQ(3 * device, devices[device].m_bytes) << device;
		EXPECT_EQ(&devices[device], &devices.entry(device));
	}

	devices.clear();
	EXPECT_EQ(0u, devices.entry(0x803).m_bytes) << "a new interval starts at zero";
	EXPECT_EQ(1u, devices.size());
	// Copied while 0x803 is a recent entry of the source. Had the copy kept that pointer, the
	// write of 2 would land in devices.
	analyzer_top_device_stat_map copy = devices;
	copy.entry(0x803).m_bytes = 2;
	EXPECT_EQ(0u, devices.entry(0x803).m_bytes);
}

TEST(file_stat_map, entry_of_a_copy_or_a_move_is_its_own)
{
	analyzer_top_file_stat_map files;
	files.entry("/a").m_bytes = 1;
	analyzer_top_file_stat_map copy = files;
	copy.entry("/a").m_bytes = 2;
	EXPECT_EQ(1u, files.entry("/a").m_bytes);

	// The move happens while "/a" is a recent entry of files. After the assignment files must find
	// the 2 it got from copy, not the 3 in the record that went to moved.
	analyzer_top_file_stat_map moved = std::move(files);
	moved.entry("/a").m_bytes = 3;
	files = copy;
	EXPECT_EQ(2u, files.entry("/a").m_bytes);
	EXPECT_EQ(3u, moved.entry("/a").m_bytes);
}
