/*
 * Checks how global and local orchestrator state is stored to and restored from backup files, with
 * times passed in as plain numbers so that no test has to wait. Each test builds its own
 * persistent_state over a directory below a temporary one, and a second object over the same
 * directory plays the part of a restarted process. Log text is captured, since some failures show
 * only there.
 */
#include "log_capture.h"
#include "persistent_state/persistent_state.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Times are in nanoseconds while the constructor takes its period and age in seconds, so S
// converts between them.
const uint64_t S = 1000000000ULL;
const uint64_t T0 = 1700000000ULL * S;

tavrixproto::k8s_state state_of(const std::string &cluster_id)
{
	tavrixproto::k8s_state state;
	state.set_cluster_id(cluster_id);
	return state;
}

class persistent_state_test : public ::testing::Test
{
protected:
	// The fixture does not create this directory: the first store has to, and a test that writes a
	// file before any store makes it itself.
	std::string dir() const { return m_dir.path() + "/backups"; }
	// A store period of 10 seconds and a maximum age of 60; the times in the tests are built on
	// these two numbers.
	persistent_state make() const { return persistent_state(dir(), 10, 60); }

	tvx_test::log_capture m_log;
	tvx_test::temp_dir m_dir{"persistent_state_test"};
};
} // namespace

TEST_F(persistent_state_test, the_first_store_writes_and_the_next_waits_for_the_period)
{
	persistent_state backups = make();
	struct stat st;
	EXPECT_NE(0, stat(dir().c_str(), &st)) << "built, it writes nothing";

	backups.store_global(T0, state_of("first"));
	ASSERT_EQ(0, stat(dir().c_str(), &st));
	EXPECT_EQ(0700u, st.st_mode & 0777);
	ASSERT_EQ(0, stat(backups.file_name(persistent_state::GLOBAL).c_str(), &st));
	EXPECT_EQ(0600u, st.st_mode & 0777);
	EXPECT_TRUE(
	    m_log.contains("orchestrator global state stored on " + dir() + "/global.vorps"));

	// Exactly 10 seconds after the first write is still too early, so "second" is dropped; one
	// nanosecond later "third" is written.
	backups.store_global(T0 + 10 * S, state_of("second"));
	EXPECT_EQ("first", backups.parse(persistent_state::GLOBAL).state().cluster_id());
	backups.store_global(T0 + 10 * S + 1, state_of("third"));
	const auto written = backups.parse(persistent_state::GLOBAL);
	EXPECT_EQ(T0 + 10 * S + 1, written.ts());
	EXPECT_EQ("third", written.state().cluster_id());

	// Each source has its own timer and file.
	backups.store_local(T0, state_of("local"));
	// T0 is earlier than the last global write, yet this store goes through, because nothing local
	// was stored before it.
	EXPECT_EQ("local", backups.parse(persistent_state::LOCAL).state().cluster_id());
}

TEST_F(persistent_state_test, a_backup_is_restored_up_to_exactly_the_maximum_age)
{
	// For a backup stamped T0, an age of 60 s is accepted, 60 s and 1 ns is not, and a clock 1 ns
	// before T0 counts as too old.
	struct
	{
		uint64_t now;
		bool restored;
	} cases[] = {
	    {T0 + 60 * S, true}, {T0 + 60 * S + 1, false}, {T0 - 1, false}, // written in the future
	};
	for(const auto &c : cases)
	{
		{
			persistent_state writer = make();
			// A new writer in each round has no earlier store, so the period never holds this one
			// back.
			writer.store_local(T0, state_of("abc"));
		}
		// The reader is new as well, because an object keeps the outcome of its first restore.
		persistent_state reader = make();
		const auto got = reader.get_local(c.now);
		EXPECT_EQ(c.restored, got.first) << c.now - T0;
		EXPECT_EQ(c.restored ? "abc" : "", got.second.cluster_id());
		EXPECT_EQ(!c.restored, reader.too_old(c.now, persistent_state::LOCAL));
	}
}

TEST_F(persistent_state_test, a_failed_restore_is_not_retried_after_a_later_store)
{
	persistent_state backups = make();
	EXPECT_FALSE(backups.get_global(T0).first);
	EXPECT_TRUE(
	    m_log.contains("Backup file " + dir() + "/global.vorps is too old or does not exist"));
	// This puts a fresh, valid backup on disk, so the false results below can only come from the
	// remembered failure.
	backups.store_global(T0, state_of("abc"));
	m_log.clear();
	EXPECT_FALSE(backups.get_global(T0).first);
	EXPECT_FALSE(backups.get(persistent_state::GLOBAL).first);
	EXPECT_FALSE(m_log.contains("Backup file")) << "nothing was read again";
}

TEST_F(persistent_state_test, a_restored_state_stays_whatever_happens_to_the_file)
{
	{
		persistent_state writer = make();
		writer.store_global(T0, state_of("restored"));
	}
	persistent_state backups = make();
	ASSERT_TRUE(backups.get_global(T0 + S).first);
	// The store and the junk change only the disk; get_global keeps answering with the state it
	// restored first.
	backups.store_global(T0 + 20 * S, state_of("newer"));
	tvx_test::write_file(backups.file_name(persistent_state::GLOBAL), "junk");
	const auto got = backups.get_global(T0 + 21 * S);
	EXPECT_TRUE(got.first);
	EXPECT_EQ("restored", got.second.cluster_id());
}

TEST_F(persistent_state_test, a_junk_or_missing_file_is_reported_and_not_restored)
{
	persistent_state backups = make();
	// With no directory yet, a missing file is an exception from parse, not an empty state.
	EXPECT_THROW(backups.parse(persistent_state::LOCAL), persistent_state_error);
	ASSERT_EQ(0, mkdir(dir().c_str(), 0700));
	tvx_test::write_file(backups.file_name(persistent_state::LOCAL), "\xff\xff junk");
	try
	{
		backups.parse(persistent_state::LOCAL);
		ADD_FAILURE() << "junk was parsed";
	}
	catch(const persistent_state_error &e)
	{
		EXPECT_STREQ("unable to parse dump file", e.what());
	}
	// The content that makes parse throw gives a plain false here, with the reason in the log.
	EXPECT_FALSE(backups.get_local(T0).first);
	EXPECT_TRUE(m_log.contains("unable to parse dump file"));
}

TEST_F(persistent_state_test, a_store_that_cannot_open_its_file_waits_for_the_next_period)
{
	// A regular file stands where a parent directory is needed, so creating the directory and
	// opening the file both fail, whatever the user's rights. The store logs this and does not
	// throw.
	tvx_test::write_file(m_dir.path() + "/plain", "in the way");
	persistent_state backups(m_dir.path() + "/plain/sub", 10, 60);
	backups.store_local(T0, state_of("x"));
	EXPECT_TRUE(m_log.contains("cannot create directory")) << m_log.joined();
	EXPECT_TRUE(
	    m_log.contains("unable to open file " + m_dir.path() + "/plain/sub/local.vorps"));
}

TEST_F(persistent_state_test, a_link_planted_at_a_backup_name_is_replaced_never_followed)
{
	persistent_state backups = make();
	backups.store_global(T0, state_of("first"));
	const std::string victim = m_dir.path() + "/victim";
	tvx_test::write_file(victim, "must stay");
	const std::string name = backups.file_name(persistent_state::GLOBAL);
	ASSERT_EQ(0, unlink(name.c_str()));
	ASSERT_EQ(0, symlink(victim.c_str(), name.c_str()));

	// 11 seconds is past the period, so this store does write.
	backups.store_global(T0 + 11 * S, state_of("second"));
	struct stat st;
	// lstat describes the name itself; stat would follow a remaining link and report a regular
	// file either way.
	ASSERT_EQ(0, lstat(name.c_str(), &st));
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ("second", backups.parse(persistent_state::GLOBAL).state().cluster_id());
	EXPECT_EQ("must stay", tvx_test::read_file(victim));
}

TEST_F(persistent_state_test, a_backup_above_the_size_limit_is_refused_before_it_is_read)
{
	persistent_state backups = make();
	backups.store_local(T0, state_of("small"));
	const std::string name = backups.file_name(persistent_state::LOCAL);
	// Sparse: the size is there without the disk; read whole it would parse as junk.
	ASSERT_EQ(0, truncate(name.c_str(), persistent_state::MAX_FILE_SIZE + 1));
	try
	{
		backups.parse(persistent_state::LOCAL);
		ADD_FAILURE() << "an oversized backup was parsed";
	}
	catch(const persistent_state_error &e)
	{
		// Getting the open error and not the parse error shows that the size was checked first.
		EXPECT_EQ("unable to open dump file " + name, e.what());
	}
	// An oversized file does not block later stores: the next one replaces it with a readable
	// backup.
	backups.store_local(T0 + 11 * S, state_of("small"));
	EXPECT_EQ("small", backups.parse(persistent_state::LOCAL).state().cluster_id());
}

TEST_F(persistent_state_test, an_object_missing_a_required_field_costs_only_itself)
{
	persistent_state backups = make();
	tavrixproto::k8s_state state = state_of("c");
	// It has a uid but no name, which makes this deployment the incomplete one.
	state.add_deployments()->mutable_common()->set_uid("nameless");
	auto *good = state.add_deployments()->mutable_common();
	good->set_uid("good");
	good->set_name("web");
	auto *pod = state.add_pods()->mutable_common();
	pod->set_uid("p");
	pod->set_name("web-1");

	// Written: only what parses back. Read (a file written without that care):
	// the bad object goes, the others stay.
	backups.store_local(T0, state);
	EXPECT_TRUE(m_log.contains("left 1 incomplete objects out of dump file"));
	vxc_internal::persistent_state old;
	old.set_ts(T0);
	*old.mutable_state() = state;
	// The partial form serializes despite the missing name, which a store would have filtered out.
	tvx_test::write_file(backups.file_name(persistent_state::GLOBAL),
	                     old.SerializePartialAsString());
	// LOCAL was filtered when written, GLOBAL is filtered only when read; both must end with the
	// same content.
	for(const auto source : {persistent_state::LOCAL, persistent_state::GLOBAL})
	{
		const auto read = backups.parse(source);
		ASSERT_EQ(1, read.state().deployments_size()) << source;
		EXPECT_EQ("good", read.state().deployments(0).common().uid());
		EXPECT_EQ(1, read.state().pods_size());
		EXPECT_EQ("c", read.state().cluster_id());
	}
	EXPECT_TRUE(m_log.contains("dropped 1 incomplete objects from dump file"));
	EXPECT_TRUE(backups.get_global(T0 + S).first);
}
