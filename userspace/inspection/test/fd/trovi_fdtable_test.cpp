/*
 * Exercises the descriptor table without forks: how add stores, refuses or parks a record, how
 * find caches the last record and starts its name comparison afresh, and how a lookup turns a
 * file's mount id into a device. The helpers build records, read mount ids and mount lists from
 * /proc, and put one record through an add and a find. Size limit, mode and capture handle belong
 * to the trovi the table is built on, so the tests set them before the calls they affect. The
 * order of calls matters in the checks, because a find changes both the cache and the name a
 * record is compared with.
 */
#include "capture/morv_capture.h"
#include "capture/morv_open_common.h"
#include "fd/trovi_fdtable.h"
#include "fd/trovi_protodecoder.h"
#include "fds/morv_device_table.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace
{
trovi_fdinfo_t named(const std::string &name, uint32_t flags = 0)
{
	// The flags are assigned last, so the record carries exactly the ones passed in, whatever was
	// set on it before.
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_FILE;
	fd.add_filename(name);
	fd.m_flags = flags;
	return fd;
}

// The mount id the kernel reports for one of this process's descriptors.
uint32_t mount_id_of(int fd)
{
	std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
	std::string line;
	while(std::getline(in, line))
	{
		// The prefix is seven characters long, and std::stoul skips the white space after it:
		// "mnt_id:" followed by a tab and 29 gives 29. Without such a line, or without the file,
		// the result is 0, which the caller must rule out.
		if(line.rfind("mnt_id:", 0) == 0)
		{
			return static_cast<uint32_t>(std::stoul(line.substr(7)));
		}
	}
	return 0;
}

// Whether a mountinfo text lists the mount (its first field).
bool lists_mount(std::istream &mountinfo, uint32_t mount_id)
{
	std::string line;
	while(std::getline(mountinfo, line))
	{
		// strtoul stops at the first character that is no digit, so "21 1 8:1 / /" gives 21. A
		// line with no leading number gives 0 and would match a mount id of 0, so the caller
		// checks for 0 first.
		if(std::strtoul(line.c_str(), nullptr, 10) == mount_id)
		{
			return true;
		}
	}
	return false;
}

// The device the table finds for a file descriptor's record of that mount,
// with an inspector whose no-driver handle is the only one open.
struct looked_up
{
	uint32_t dev;
	// What the record holds after the lookup: 0 once the id has been used, otherwise the id passed
	// in.
	uint32_t mount_id;
};
looked_up look_up_device(int64_t tid, int fd, uint32_t mount_id)
{
	char error[MORV_ERROR_BUF_LEN];
	trovi inspector;
	inspector.m_mode = MORV_MODE_NODRIVER;
	inspector.m_capture = morv_alloc_handle(MORV_MODE_NODRIVER, error);
	EXPECT_NE(inspector.m_capture, nullptr) << error;
	// Zeros are also a valid answer for an unlisted mount; a failed setup is told apart by the
	// expectations here, which fail the test by themselves.
	looked_up result{0, 0};
	if(inspector.m_capture == nullptr)
	{
		return result;
	}
	trovi_fdtable table(&inspector);
	table.m_tid = tid;
	trovi_fdinfo_t fd_record = named("/f");
	// Replaces the type that named() gives, so the lookup sees the newer file type.
	fd_record.m_type = MORV_FD_FILE_V2;
	fd_record.m_mount_id = mount_id;
	table.add(fd, fd_record);
	const trovi_fdinfo_t *found = table.find(fd);
	EXPECT_NE(found, nullptr);
	if(found != nullptr)
	{
		// Copied out by value, since the record is destroyed with the table on return.
		result = {found->m_dev, found->m_mount_id};
	}
	morv_close(inspector.m_capture);
	// Cleared after the close so that the inspector, destroyed on return, no longer points at a
	// closed handle.
	inspector.m_capture = nullptr;
	return result;
}
} // namespace

TEST(trovi_fdtable, add_stops_at_the_size_limit)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	// Relies on the inspector's default limit: numbers 0 to 4095 make 4096 records, and number
	// 4096 would be the 4097th.
	for(int64_t fd = 0; fd < 4096; ++fd)
	{
		ASSERT_NE(table.add(fd, named("f")), nullptr) << fd;
	}
	EXPECT_EQ(table.add(4096, named("one too many")), nullptr);
	EXPECT_EQ(table.size(), 4096u);
	EXPECT_EQ(table.find(4096), nullptr);
	// A number already present is still overwritten.
	trovi_fdinfo_t *again = table.add(7, named("again"));
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(table.find(7)->tostring(), "again");
	EXPECT_EQ(table.size(), 4096u);

	// Set before the second table is built, so the check holds whether a table reads the limit
	// when constructed or at each add.
	inspector.m_max_fdtable_size = 1;
	trovi_fdtable small(&inspector);
	EXPECT_NE(small.add(3, named("a")), nullptr);
	EXPECT_EQ(small.add(4, named("b")), nullptr);
}

TEST(trovi_fdtable, reuse_during_a_close_keeps_the_closing_record)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	// The first record is marked as closing, so the second add under 5 must park it instead of
	// dropping it. The new record loses its own FLAGS_CLOSE_IN_PROGRESS, gains
	// FLAGS_CLOSE_CANCELED and keeps FLAGS_ROLE_CLIENT.
	table.add(5, named("old", trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS));
	trovi_fdinfo_t *stored = table.add(5, named("new", trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS |
	                                                       trovi_fdinfo_t::FLAGS_ROLE_CLIENT));
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(stored, table.find(5));
	EXPECT_EQ(stored->tostring(), "new");
	EXPECT_EQ(stored->m_flags,
	          trovi_fdinfo_t::FLAGS_CLOSE_CANCELED | trovi_fdinfo_t::FLAGS_ROLE_CLIENT);

	// The largest int64_t, the number the overtaken record is parked under. It counts as a record,
	// so the size is 2 after two adds under 5.
	trovi_fdinfo_t *kept = table.find(9223372036854775807);
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->tostring(), "old");
	EXPECT_EQ(kept->m_flags, trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS);
	EXPECT_EQ(table.size(), 2u);

	// Without a close in progress the record is simply replaced.
	table.add(6, named("first"));
	table.add(6, named("second"));
	EXPECT_EQ(table.find(6)->tostring(), "second");
	EXPECT_EQ(table.find(6)->m_flags, 0u);
	// Replacing 6 leaves the parked record alone, as 6 had no close in progress.
	EXPECT_EQ(table.find(trovi_fdtable::CLOSE_OVERTAKEN_FD)->tostring(), "old");
}

// What a record reads as, every field a table's add sets or keeps.
std::string state_of(const trovi_fdinfo_t *fd)
{
	// A missing record gets a text of its own, so two tables can also be compared on a number that
	// neither holds. For the user state and the callbacks the text tells whether they are present,
	// not what they contain.
	if(fd == nullptr)
	{
		return "none";
	}
	return std::to_string(fd->m_type) + " " + std::to_string(fd->m_openflags) + " " +
	       std::to_string(fd->m_flags) + " " + std::to_string(fd->m_ino) + " " +
	       std::to_string(fd->m_dev) + " " + std::to_string(fd->m_mount_id) + " " +
	       std::to_string(fd->m_sockinfo.m_ipv4info.sip) + " " + fd->tostring() + " " +
	       std::to_string(fd->name_changed()) + " " + fd->prev_name() + " " +
	       std::to_string(fd->m_usrstate != nullptr) + " " +
	       std::to_string(fd->m_callbacks != nullptr);
}

// Both tables get the same history, then number 4 is added in two ways: as a finished record, and
// as a bare add whose result is filled afterwards.
TEST(trovi_fdtable, a_record_filled_where_it_is_stored_reads_as_one_copied_in)
{
	// What the number held before: nothing, a record, one being closed.
	struct before_case
	{
		const char *name;
		bool present;
		uint32_t flags;
	};
	const before_case cases[] = {
	    {"free number", false, 0},
	    {"record", true, trovi_fdinfo_t::FLAGS_ROLE_CLIENT},
	    {"record being closed", true, trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS},
	};
	trovi_protodecoder *no_decoder = nullptr;
	for(const before_case &c : cases)
	{
		trovi inspector;
		trovi_fdtable copied(&inspector);
		trovi_fdtable in_place(&inspector);
		for(trovi_fdtable *table : {&copied, &in_place})
		{
			table->add(1, named("/other"));
			if(c.present)
			{
				trovi_fdinfo_t old = named("/old", c.flags);
				// The inode, address, user state and callbacks are not set on the new record, so a
				// value left behind by the old one shows up as a difference in state_of.
				old.m_ino = 9;
				old.m_sockinfo.m_ipv4info.sip = 0x0100007f;
				old.m_usrstate.reset(new trovi_partial_transaction());
				old.register_event_callback(CT_READ, no_decoder);
				table->add(4, old);
				// Makes 4 the cached number, so the add that follows replaces a record the cache
				// points at.
				table->find(4);
			}
		}
		trovi_fdinfo_t built;
		built.m_type = MORV_FD_FILE_V2;
		built.m_openflags = 2;
		built.add_filename("/new");
		built.m_flags = trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD;
		const trovi_fdinfo_t *from_copy = copied.add(4, built);

		trovi_fdinfo_t *filled = in_place.add(4);
		ASSERT_NE(filled, nullptr) << c.name;
		filled->m_type = MORV_FD_FILE_V2;
		filled->m_openflags = 2;
		filled->add_filename("/new");
		// Added to the flags rather than assigned: over a closing record, add has to have set
		// FLAGS_CLOSE_CANCELED already, and an assignment would wipe it.
		filled->m_flags |= trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD;

		// Compared through the pointers add returned, before a find of 4 could restart the name
		// comparison that state_of includes.
		EXPECT_EQ(state_of(filled), state_of(from_copy)) << c.name;
		EXPECT_EQ(state_of(in_place.find(trovi_fdtable::CLOSE_OVERTAKEN_FD)),
		          state_of(copied.find(trovi_fdtable::CLOSE_OVERTAKEN_FD)))
		    << c.name;
		EXPECT_EQ(in_place.size(), copied.size()) << c.name;
		// The neighbour under 1 must come through the replacement of 4 unchanged.
		EXPECT_EQ(state_of(in_place.find(1)), state_of(copied.find(1))) << c.name;
	}
}

TEST(trovi_fdtable, a_record_of_the_table_added_reads_as_a_copy_of_it_added)
{
	// Which record is added under 3: its own (closing or not), or the one
	// an overtaken close parked, over 3 while it is being closed.
	struct alias_case
	{
		const char *name;
		uint32_t flags;
		int64_t source;
	};
	const alias_case cases[] = {
	    {"its own", 0, 3},
	    {"its own, closing", trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS, 3},
	    {"the parked one", trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS,
	     trovi_fdtable::CLOSE_OVERTAKEN_FD},
	};
	for(const alias_case &c : cases)
	{
		trovi inspector;
		trovi_fdtable itself(&inspector);
		trovi_fdtable copied(&inspector);
		for(trovi_fdtable *table : {&itself, &copied})
		{
			// The second add parks this record, so both tables start with /three under 3 and
			// /parked under CLOSE_OVERTAKEN_FD.
			table->add(3, named("/parked", trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS));
			table->add(3, named("/three", trovi_fdinfo_t::FLAGS_ROLE_SERVER | c.flags));
		}
		trovi_fdinfo_t *source = itself.find(c.source);
		ASSERT_NE(source, nullptr) << c.name;
		// The argument refers to a record inside the table being changed. The add may overwrite or
		// move that record, yet must store what it held before the call; the separate copy below
		// gives the expected result.
		itself.add(3, *source);
		const trovi_fdinfo_t copy = *copied.find(c.source);
		copied.add(3, copy);
		EXPECT_EQ(state_of(itself.find(3)), state_of(copied.find(3))) << c.name;
		EXPECT_EQ(state_of(itself.find(trovi_fdtable::CLOSE_OVERTAKEN_FD)),
		          state_of(copied.find(trovi_fdtable::CLOSE_OVERTAKEN_FD)))
		    << c.name;
	}
}

TEST(trovi_fdtable, cache_follows_lookups_and_removals)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	// An emptied cache holds -1 as its number, so a lookup of -1 must not be taken for a cache
	// hit.
	EXPECT_EQ(table.find(-1), nullptr);
	EXPECT_EQ(table.find(3), nullptr);
	table.add(3, named("three"));
	table.add(4, named("four"));

	trovi_fdinfo_t *three = table.find(3);
	ASSERT_NE(three, nullptr);
	EXPECT_EQ(table.m_last_accessed_fd, 3);
	EXPECT_EQ(table.m_last_accessed_fdinfo, three);

	// Inserting another number empties the cache; overwriting does not.
	table.add(3, named("three again"));
	EXPECT_EQ(table.m_last_accessed_fd, 3);
	table.add(8, named("eight"));
	EXPECT_EQ(table.m_last_accessed_fd, -1);

	EXPECT_NE(table.find(3), nullptr);
	table.erase(3);
	EXPECT_EQ(table.m_last_accessed_fd, -1);
	EXPECT_EQ(table.find(3), nullptr);
	EXPECT_EQ(table.size(), 2u);

	// Erasing the cached number empties the cache even without an entry.
	EXPECT_EQ(table.find(4)->tostring(), "four");
	// Removed from the map directly, so the erase below finds no record under 4. Were the cached
	// pointer kept, the next find could return a destroyed record.
	table.writable_records().erase(4);
	table.erase(4);
	EXPECT_EQ(table.m_last_accessed_fdinfo, nullptr);
	EXPECT_EQ(table.find(4), nullptr);
}

TEST(trovi_fdtable, clear_also_forgets_the_cached_record)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	for(int64_t fd = 0; fd < 100; ++fd)
	{
		table.add(fd, named("f"));
	}
	ASSERT_NE(table.find(10), nullptr);
	table.clear();
	EXPECT_EQ(table.size(), 0u);
	EXPECT_EQ(table.find(10), nullptr);
	// Clearing an unordered_map need not shrink its bucket array, so this checks that the room
	// taken for 100 records is given back, down to that of a new map.
	EXPECT_LE(table.records().bucket_count(),
	          (std::unordered_map<int64_t, trovi_fdinfo_t>().bucket_count()));
}

TEST(trovi_fdtable, find_remembers_the_name_seen)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	table.add(1, named("before"));
	table.add(2, named("other"));
	// First through the map, then through the cache.
	for(const char *name : {"renamed", "renamed twice"})
	{
		// In the first round prev_name becomes "before" and the name then "renamed"; in the
		// second, prev_name becomes "renamed" and the name "renamed twice". Adding 2 emptied the
		// cache, which sends the first round through the map.
		trovi_fdinfo_t *fd = table.find(1);
		ASSERT_NE(fd, nullptr);
		EXPECT_EQ(fd->prev_name(), fd->tostring());
		fd->add_filename(name);
		EXPECT_NE(fd->prev_name(), fd->tostring());
	}
	EXPECT_EQ(table.find(1)->prev_name(), "renamed twice");
}

TEST(trovi_fdtable, device_of_a_file_comes_from_its_mount)
{
	const tvx_test::temp_dir dir("trovi_fdtable_test");
	const std::string path = dir.path() + "/file";
	const int file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(file, 0);
	struct stat st;
	ASSERT_EQ(fstat(file, &st), 0);
	const uint32_t mount_id = mount_id_of(file);
	ASSERT_NE(mount_id, 0u);
	std::ifstream own_mounts("/proc/self/mountinfo");
	if(!lists_mount(own_mounts, mount_id))
	{
		// In a chroot whose root is no mount point, for one, the kernel reports
		// a mount the process's own table does not list.
		close(file);
		// GTEST_SKIP returns from the test, so the file has to be closed before it.
		GTEST_SKIP() << "the mount of " << path << " (id " << mount_id
		             << ") is not listed in /proc/self/mountinfo";
	}
	// Split and packed again with morv_makedev, because the record's device is compared in that
	// encoding and not in the one st_dev uses.
	const uint32_t expected = morv_makedev(major(st.st_dev), minor(st.st_dev));

	struct case_t
	{
		const char *what;
		morv_mode_t mode;
		bool handle;
		int32_t type;
		uint32_t dev_before;
		uint32_t mount;
		uint32_t dev_after;
		uint32_t mount_after;
	};
	// The first two rows resolve the device and spend the mount id, leaving 0. In the others a
	// condition for the lookup is missing, and both fields stay as they were: a known device of 77
	// is still 77 and keeps its mount id.
	const case_t cases[] = {
	    {"file", MORV_MODE_NODRIVER, true, MORV_FD_FILE_V2, 0, mount_id, expected, 0},
	    {"old file type", MORV_MODE_LIVE, true, MORV_FD_FILE, 0, mount_id, expected, 0},
	    {"capture file", MORV_MODE_CAPTURE, true, MORV_FD_FILE_V2, 0, mount_id, 0, mount_id},
	    {"no capture open", 0, false, MORV_FD_FILE_V2, 0, mount_id, 0, mount_id},
	    {"not a file", MORV_MODE_NODRIVER, true, MORV_FD_PIPE, 0, mount_id, 0, mount_id},
	    {"device known", MORV_MODE_NODRIVER, true, MORV_FD_FILE_V2, 77, mount_id, 77, mount_id},
	    {"no mount id", MORV_MODE_NODRIVER, true, MORV_FD_FILE_V2, 0, 0, 0, 0},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.what);
		char error[MORV_ERROR_BUF_LEN];
		trovi inspector;
		// The mode varies separately from the handle, which is a no-driver one wherever a row has
		// one.
		inspector.m_mode = c.mode;
		inspector.m_capture =
		    c.handle ? morv_alloc_handle(MORV_MODE_NODRIVER, error) : nullptr;
		ASSERT_TRUE(!c.handle || inspector.m_capture != nullptr) << error;
		trovi_fdtable table(&inspector);
		// The mount is looked up in the mountinfo of the table's thread, so this must be the
		// process that opened the file.
		table.m_tid = getpid();
		trovi_fdinfo_t fd = named(path);
		fd.m_type = c.type;
		fd.m_dev = c.dev_before;
		fd.m_mount_id = c.mount;
		table.add(file, fd);
		trovi_fdinfo_t *found = table.find(file);
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(found->m_dev, c.dev_after);
		EXPECT_EQ(found->m_mount_id, c.mount_after);
		if(inspector.m_capture != nullptr)
		{
			morv_close(inspector.m_capture);
			inspector.m_capture = nullptr;
		}
	}
	close(file);
}

TEST(trovi_fdtable, device_of_a_mount_comes_from_the_threads_mountinfo)
{
	// Declared before the platform scope, so the tree outlives the scope that was given its path.
	morv_temp_tree root;
	morv_platform_scope platform;
	platform.set_host_root(root.root());
	// Selects the directory under the temporary root, so no such thread has to exist. The last
	// check uses 4322, which has no directory there.
	const int64_t tid = 4321;
	// The first field is the mount id and the third the device as major:minor, so 21 gives 8:1.
	// Minor 65539 is 65536 + 3: cut to 8 or 16 bits it would read as 3.
	root.write("proc/4321/mountinfo", "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
	                                  "22 21 0:5 / /dev rw - devtmpfs udev rw\n"
	                                  "23 21 259:65539 / /data rw - ext4 /dev/nvme0n1p3 rw\n");
	const struct
	{
		const char *what;
		uint32_t mount_id;
		uint32_t dev;
	} cases[] = {
	    {"first line", 21, morv_makedev(8, 1)},
	    {"virtual file system", 22, morv_makedev(0, 5)},
	    {"minor above 255", 23, morv_makedev(259, 65539)},
	    // The documented answer for a mount the table does not list.
	    {"unlisted mount", 24, 0},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		// Uses a new inspector and table per case, so no answer can come from an earlier one.
		const looked_up found = look_up_device(tid, 5, c.mount_id);
		EXPECT_EQ(found.dev, c.dev);
		// Asked once: the mount id is spent whatever the answer.
		EXPECT_EQ(found.mount_id, 0u);
	}
	// A thread without a mountinfo file gets 0 as well.
	EXPECT_EQ(look_up_device(tid + 1, 5, 21).dev, 0u);
}

struct rename_case
{
	std::vector<std::string> writes; // names written after the lookup
	// Whether the last name differs from the one at the lookup, not whether a write took place:
	// "/b" then "/a" ends where it began and counts as unchanged.
	bool changed;
};

TEST(trovi_fdtable, a_lookup_starts_what_the_event_compares_with)
{
	const rename_case cases[] = {
	    {{}, false},          {{"/a"}, false},       {{"/b"}, true},
	    {{"/b", "/c"}, true}, {{"/b", "/a"}, false}, {{"/b", "/a", "/b"}, true},
	};
	for(const rename_case &c : cases)
	{
		trovi inspector;
		trovi_fdtable table(&inspector);
		table.add(1, named("/a"));
		trovi_fdinfo_t *fd = table.find(1);
		ASSERT_NE(fd, nullptr);
		for(const std::string &name : c.writes)
		{
			fd->add_filename(name);
		}
		const std::string last = c.writes.empty() ? "/a" : c.writes.back();
		EXPECT_EQ(fd->name_changed(), c.changed) << c.writes.size();
		// However many names are written, the previous one stays what the lookup saw.
		EXPECT_EQ(fd->prev_name(), "/a") << c.writes.size();
		EXPECT_EQ(fd->tostring(), last);
		// A copy made in the same event (a dup) reads the same.
		trovi_fdinfo_t *copy = table.add(2, *fd);
		EXPECT_EQ(copy->name_changed(), c.changed) << c.writes.size();
		EXPECT_EQ(copy->prev_name(), "/a");
		// The next lookup, through the cache or the map, starts afresh.
		for(int64_t number : {int64_t(1), int64_t(1), int64_t(2)})
		{
			// Adding 2 emptied the cache, so the first lookup of 1 goes through the map, the
			// second through the cache, and 2 through the map again.
			trovi_fdinfo_t *again = table.find(number);
			EXPECT_FALSE(again->name_changed());
			EXPECT_EQ(again->prev_name(), last);
		}
	}
}
