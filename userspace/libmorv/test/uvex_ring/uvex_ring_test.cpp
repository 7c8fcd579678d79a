/*
 * Follows the shared ring through its stages: mapping creates or checks the two objects, claiming
 * takes the owner word and resets the ring, reading follows head, and ending frees the owner word.
 * uvex_consumer ties these together for one handle; tests that need a state between mapping and
 * claiming call map and uvex_begin_capture apart and write the shared words by hand in between.
 * The fixtures hold own_shm_names, so the names are in place before a consumer or a forked child
 * opens anything. Rivals and producers are forked, since ownership goes by process id.
 */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "morv_sim_rings.h"
#include "own_shm_names.h"
#include "rings/morv_next.h"
#include "test_child.h"
#include "uvex/uvex_capture.h"
#include "uvex/uvex_shm.h"

using morv_sim::live_handle;

namespace
{

void unlink_objects()
{
	own_shm_names::unlink_both();
}

// An object that cannot be opened gives an all-zero result, so the mode and size checks fail
// instead of reading leftovers.
struct stat stat_of(const char *name)
{
	struct stat st
	{
	};
	int fd = shm_open(name, O_RDONLY, 0);
	if(fd >= 0)
	{
		fstat(fd, &st);
		close(fd);
	}
	return st;
}

// A consumer handle over the shared objects, as the user-space open builds it.
struct uvex_consumer
{
	live_handle m_h{1};
	char m_error[MORV_ERROR_BUF_LEN] = {};

	int32_t map()
	{
		m_h->m_uvex = true;
		morv_device *dev = m_h.dev(0);
		int32_t rc =
		    uvex_alloc_ring(&dev->fd, &dev->m_buffer, &dev->m_buffer_size, m_error);
		if(rc != MORV_SUCCESS)
		{
			return rc;
		}
		return uvex_alloc_ring_descriptors(&dev->m_descriptors_fd, &dev->m_ring_info,
		                                   &dev->m_ring_status, m_error);
	}
	int32_t open()
	{
		int32_t rc = map();
		return rc != MORV_SUCCESS ? rc : uvex_begin_capture(m_h.get(), m_error);
	}
	// The end goes first because the owner word it clears lies in the mapping that the close gives
	// up. Both also run after a refused map or a lost claim.
	~uvex_consumer()
	{
		uvex_end_capture(m_h.get());
		morv_close_uvex(m_h.get());
	}
	morv_uvex_status *status() { return m_h.dev(0)->m_ring_status; }
	morv_ring_info *info() { return m_h.dev(0)->m_ring_info; }
};

struct uvex_ring : ::testing::Test
{
	own_shm_names m_names;
};

// Uses no fixture, because the fixture would already have replaced the names. Leaving the inner
// block restores them.
TEST(uvex_names, are_the_fixed_ones_unless_a_test_sets_its_own)
{
	EXPECT_STREQ(uvex_ring_name(), "/uvex_buf");
	EXPECT_STREQ(uvex_descs_name(), "/uvex_descs");
	{
		own_shm_names names;
		EXPECT_STRNE(uvex_ring_name(), "/uvex_buf");
	}
	EXPECT_STREQ(uvex_ring_name(), "/uvex_buf");
}

TEST_F(uvex_ring, a_first_consumer_creates_both_objects_for_its_user_only)
{
	// A umask of 0777 would strip a creation mode of 0600 to 0, and a umask of 0 lets a wider one
	// through, so 0600 under both needs a mode set apart from the creation.
	for(mode_t mask : {mode_t(0), mode_t(0777)})
	{
		unlink_objects();
		mode_t old = umask(mask);
		{
			uvex_consumer c;
			ASSERT_EQ(c.open(), MORV_SUCCESS) << c.m_error;
		}
		umask(old);
		struct stat ring = stat_of(uvex_ring_name());
		struct stat descs = stat_of(uvex_descs_name());
		EXPECT_EQ(ring.st_mode & 0777, 0600u) << "umask " << mask;
		EXPECT_EQ(descs.st_mode & 0777, 0600u) << "umask " << mask;
		EXPECT_EQ(ring.st_size, 8388608);
		EXPECT_EQ(descs.st_size, 128);
	}
}

TEST_F(uvex_ring, an_object_left_open_to_everyone_is_tightened)
{
	int fd = shm_open(uvex_descs_name(), O_RDWR | O_CREAT, 0666);
	ASSERT_GE(fd, 0);
	// The umask trims the mode given at creation, 0666 to 0644 under 022, so the wide mode is set
	// once more here.
	fchmod(fd, 0666);
	close(fd);
	uvex_consumer c;
	ASSERT_EQ(c.open(), MORV_SUCCESS) << c.m_error;
	EXPECT_EQ(stat_of(uvex_descs_name()).st_mode & 0777, 0600u);
}

TEST_F(uvex_ring, a_ring_of_another_size_is_refused)
{
	int fd = shm_open(uvex_ring_name(), O_RDWR | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 4096), 0);
	close(fd);
	uvex_consumer c;
	EXPECT_EQ(c.map(), MORV_FAILURE);
	EXPECT_STREQ(c.m_error, "uvex_alloc_ring: ring has 4096 bytes, expected 8388608\n");
}

TEST_F(uvex_ring, an_object_of_another_user_is_refused)
{
	if(geteuid() != 0)
	{
		GTEST_SKIP() << "needs root to give the object away";
	}
	int fd = shm_open(uvex_ring_name(), O_RDWR | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	// Root may open the object whatever its mode, so the refusal has to come from the owner check.
	ASSERT_EQ(fchown(fd, 65534, 65534), 0);
	close(fd);
	uvex_consumer c;
	EXPECT_EQ(c.map(), MORV_FAILURE);
	EXPECT_EQ(std::string(c.m_error), std::string("uvex_alloc_ring: ") + uvex_ring_name() +
	                                      " belongs to uid 65534, not to this process\n");
}

TEST_F(uvex_ring, a_failing_shm_open_or_ftruncate_reaches_the_error_text)
{
	struct failure_case
	{
		void (*edit)(morv_platform &p);
		const char *expected;
	};
	const failure_case cases[] = {
	    {[](morv_platform &p)
	     {
		     p.shm_open = [](const char *, int, mode_t)
		     {
			     errno = EACCES;
			     return -1;
		     };
	     },
	     "uvex_alloc_ring shm_open error: Permission denied\n"},
	    {[](morv_platform &p)
	     {
		     p.ftruncate = [](int, off_t)
		     {
			     errno = ENOSPC;
			     return -1;
		     };
	     },
	     "uvex_alloc_ring ftruncate error: No space left on device\n"},
	};
	for(const failure_case &f : cases)
	{
		// With no leftover ring, each case goes through creation and sizing, where the replaced
		// call sits.
		unlink_objects();
		morv_platform_scope platform;
		platform.change(f.edit);
		uvex_consumer c;
		EXPECT_EQ(c.map(), MORV_FAILURE);
		EXPECT_STREQ(c.m_error, f.expected);
	}
}

TEST_F(uvex_ring, the_ring_is_mapped_twice_back_to_back)
{
	uvex_consumer c;
	ASSERT_EQ(c.map(), MORV_SUCCESS) << c.m_error;
	// Through volatile: the compiler cannot know the two addresses are one page, and
	// would otherwise read the mirror before the write.
	volatile char *ring = c.m_h.dev(0)->m_buffer;
	const std::string written = "abcdef";
	for(size_t i = 0; i < written.size(); ++i)
	{
		// Offsets 8388605 to 8388607 take "abc" at the ring's end; 8388608 to 8388610 lie in the
		// second mapping, so "def" lands on bytes 0 to 2.
		ring[8388608 - 3 + i] = written[i];
	}
	std::string start, mirror;
	for(size_t i = 0; i < 3; ++i)
	{
		start += ring[i];
		mirror += ring[8388608 + i];
	}
	EXPECT_EQ(start, "def");
	EXPECT_EQ(mirror, "def");
}

TEST_F(uvex_ring, the_claim_resets_ring_and_status)
{
	uvex_consumer c;
	ASSERT_EQ(c.map(), MORV_SUCCESS) << c.m_error;
	morv_uvex_status *st = c.status();
	EXPECT_EQ(st->m_initialized, 1u);
	// Each value differs from what the claim sets, so a field it skipped would show below.
	c.info()->head = 500;
	c.info()->tail = 300;
	c.info()->n_evts = 9;
	st->m_snaplen = 1;
	st->m_statsd_port = 1;
	st->m_sampling_ratio = 7;
	st->m_stopped = 1;
	ASSERT_EQ(uvex_begin_capture(c.m_h.get(), c.m_error), MORV_SUCCESS) << c.m_error;
	EXPECT_TRUE(c.m_h->m_uvex_claimed);
	EXPECT_EQ(st->m_owner_pid, static_cast<uint32_t>(getpid()));
	EXPECT_EQ(c.info()->head, 0u);
	EXPECT_EQ(c.info()->tail, 0u);
	EXPECT_EQ(c.info()->n_evts, 0u);
	EXPECT_EQ(st->m_snaplen, 80u);
	EXPECT_EQ(st->m_statsd_port, 8125);
	EXPECT_EQ(st->m_sampling_ratio, 1u);
	EXPECT_EQ(st->m_stopped, 0u);
	uvex_end_capture(c.m_h.get());
	EXPECT_EQ(st->m_owner_pid, 0u);
	EXPECT_FALSE(c.m_h->m_uvex_claimed);
}

// Every byte of the area after a claim over one filled with 0xff: the
// fields the claim resets, at their offsets, and the producers' words left.
TEST_F(uvex_ring, the_claim_writes_each_field_at_its_offset)
{
	uvex_consumer c;
	ASSERT_EQ(c.map(), MORV_SUCCESS) << c.m_error;
	auto *area = reinterpret_cast<uint8_t *>(c.info());
	memset(area, 0xff, MORV_UVEX_AREA_SIZE);
	// The claim needs an owner of 0. Byte 56 set to 1 then makes the little-endian flag word 1, as
	// a mapping leaves it.
	memset(area + 56, 0, 8); // initialised flag and owner pid
	area[56] = 1;
	ASSERT_EQ(uvex_begin_capture(c.m_h.get(), c.m_error), MORV_SUCCESS) << c.m_error;
	// The puts below leave bytes 24 to 55 and 68 to 71 at 0xff, so a claim that wrote into either
	// range would fail the comparison.
	std::vector<uint8_t> want(MORV_UVEX_AREA_SIZE, 0xff);
	auto put = [&](size_t at, uint64_t v, size_t width) { memcpy(&want[at], &v, width); };
	put(0, 0, 4);  // head
	put(4, 0, 4);  // tail
	put(8, 0, 8);  // events
	put(16, 0, 8); // buffer drops
	put(56, 1, 4); // initialised
	put(60, static_cast<uint32_t>(getpid()), 4);
	put(64, 0, 4); // stopped
	put(72, 0, 8); // time value
	put(80, 0, 8);
	put(88, 80, 4); // snapshot length
	put(92, 1, 4);  // sampling ratio
	put(96, 0, 4);  // dynamic snapshot length and its padding
	put(100, 0, 4); // sampling interval
	put(104, 0, 4); // currently dropping
	put(108, 0, 4); // dropping mode
	put(112, 0, 4); // drop notices
	put(116, 0, 4);
	put(120, 0, 2); // full-capture port range
	put(122, 0, 2);
	put(124, 8125, 2);
	put(126, 0, 2);
	EXPECT_EQ(std::vector<uint8_t>(area, area + MORV_UVEX_AREA_SIZE), want);
	uvex_end_capture(c.m_h.get());
	EXPECT_EQ(c.status()->m_owner_pid, 0u);
}

TEST_F(uvex_ring, the_first_mapping_initialises_the_area_once)
{
	{
		uvex_consumer first;
		ASSERT_EQ(first.map(), MORV_SUCCESS) << first.m_error;
		EXPECT_EQ(first.status()->m_initialized, 1u);
		// No claim is made in this test, so the values 5 and 1 could only be changed by the second
		// mapping. They outlive the first consumer because the objects stay until their names are
		// unlinked.
		first.status()->m_lock = 5;
		first.status()->m_stopped = 1;
	}
	uvex_consumer later;
	ASSERT_EQ(later.map(), MORV_SUCCESS) << later.m_error;
	// Already initialised: the producers' lock word is not taken from them.
	EXPECT_EQ(later.status()->m_lock, 5u);
	EXPECT_EQ(later.status()->m_stopped, 1u);
}

struct untrusted_case
{
	const char *name;
	uint32_t head;       // 0: just after the record
	uint32_t stored_len; // length field of the only record
};

void PrintTo(const untrusted_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "head", c.head, "stored_len", c.stored_len);
}

class uvex_untrusted : public ::testing::TestWithParam<untrusted_case>
{
	own_shm_names m_names;
};

// What a producer leaves in the shared ring is checked before it is followed.
TEST_P(uvex_untrusted, producer_bytes_are_corruption_not_events)
{
	const untrusted_case &p = GetParam();
	uvex_consumer c;
	ASSERT_EQ(c.open(), MORV_SUCCESS) << c.m_error;
	// The record is 100 bytes long and its length field alone is changed, so a stored length of
	// 101 claims one byte past head.
	std::vector<uint8_t> rec = morv_sim::with_len(morv_sim::event(1, 1, 100), p.stored_len);
	memcpy(c.m_h.dev(0)->m_buffer, rec.data(), rec.size());
	c.info()->head = p.head != 0 ? p.head : static_cast<uint32_t>(rec.size());
	int32_t rc = MORV_TIMEOUT;
	for(int i = 0; i < 4 && rc == MORV_TIMEOUT; i++)
	{
		zek_evt_hdr *ev;
		uint16_t cpu;
		rc = morv_next(c.m_h.get(), &ev, &cpu);
	}
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(c.m_h->m_lasterr, "morv_next buffer corruption");
}

// In a ring of 8388608 bytes the last valid head is 8388607, so the third case is the nearest
// value outside. A length of 0 would leave a reader standing on the same record.
INSTANTIATE_TEST_SUITE_P(records, uvex_untrusted,
                         ::testing::Values(untrusted_case{"zero_length", 0, 0},
                                           untrusted_case{"longer_than_written", 0, 101},
                                           untrusted_case{"head_outside_ring", 8388608, 100},
                                           untrusted_case{"head_far_outside", 0xffffffff, 100}),
                         tvx_test::case_name());

// A child process holds the ring until it is told to go.
struct rival
{
	tvx_test::test_child m_child;
	int m_go[2] = {-1, -1};
	// Two pipes order the processes: over ready the child reports 'y' once it holds the ring, and
	// over m_go it waits for the word to end. The constructor returns only after the answer or an
	// end of file, so a child still running means a claimed ring.
	rival()
	{
		int ready[2];
		if(pipe(ready) != 0)
		{
			return;
		}
		if(pipe(m_go) == 0)
		{
			m_child = tvx_test::test_child::fork_work(
			    [&]
			    {
				    prctl(PR_SET_PDEATHSIG, SIGKILL);
				    uvex_consumer c;
				    char ok = c.open() == MORV_SUCCESS ? 'y' : 'n';
				    (void)!write(ready[1], &ok, 1);
				    char dummy;
				    (void)!read(m_go[0], &dummy, 1);
				    return 0; // without releasing: a crash, as far as the ring
				              // knows
			    });
		}
		// Only the child's copy of the write end is left: a child that ended
		// without a word reads as end of file.
		close(ready[1]);
		char ok = 'n';
		(void)!read(ready[0], &ok, 1);
		close(ready[0]);
		// A child that got no claim is stopped, so running() tells the test whether the ring is
		// held.
		if(ok != 'y')
		{
			m_child.stop();
		}
	}
	void die()
	{
		(void)!write(m_go[1], "x", 1);
		// The child is reaped here, so the next claim meets a process that is gone.
		m_child.wait();
	}
	~rival()
	{
		m_child.stop();
		close(m_go[0]);
		close(m_go[1]);
	}
};

TEST_F(uvex_ring, a_live_rival_is_refused_and_a_dead_one_taken_over)
{
	rival other;
	ASSERT_TRUE(other.m_child.running());
	uvex_consumer c;
	ASSERT_EQ(c.map(), MORV_SUCCESS) << c.m_error;
	// Mapping works while a rival owns the ring; the claim is what gets refused. The head of 1234
	// is a mark that a reset would wipe.
	c.info()->head = 1234;
	EXPECT_EQ(uvex_begin_capture(c.m_h.get(), c.m_error), MORV_FAILURE);
	EXPECT_STREQ(c.m_error, "another uvex capture is already active");
	EXPECT_FALSE(c.m_h->m_uvex_claimed);
	// The loser leaves the owner's ring alone.
	EXPECT_EQ(c.info()->head, 1234u);
	EXPECT_EQ(c.status()->m_owner_pid, static_cast<uint32_t>(other.m_child.pid()));
	other.die();
	ASSERT_EQ(uvex_begin_capture(c.m_h.get(), c.m_error), MORV_SUCCESS) << c.m_error;
	EXPECT_EQ(c.status()->m_owner_pid, static_cast<uint32_t>(getpid()));
	EXPECT_EQ(c.info()->head, 0u);
}

// A rival that claims the ring between the stale-owner check and the claim.
morv_uvex_status *s_racing_status = nullptr;
constexpr uint32_t STALE_PID = 4000000;
constexpr uint32_t RIVAL_PID = 4000001;

// Replaces pid_alive for one test and reaches the shared area through the global status. Asked
// about 4000000, it stores 4000001 as owner and answers that the process is dead. A claim that
// then simply stored its own pid would overwrite the rival; one that swaps the owner only while it
// is still 4000000 fails, as the test expects.
bool rival_claims_while_asked(uint32_t pid)
{
	if(pid == STALE_PID && s_racing_status != nullptr)
	{
		s_racing_status->m_owner_pid = RIVAL_PID;
	}
	return false;
}

TEST_F(uvex_ring, a_rival_claiming_after_the_stale_check_wins)
{
	uvex_consumer c;
	ASSERT_EQ(c.map(), MORV_SUCCESS) << c.m_error;
	c.status()->m_owner_pid = STALE_PID;
	c.info()->head = 1234;
	s_racing_status = c.status();
	int32_t rc;
	{
		morv_platform_scope platform;
		platform.change([](morv_platform &p) { p.pid_alive = rival_claims_while_asked; });
		rc = uvex_begin_capture(c.m_h.get(), c.m_error);
	}
	s_racing_status = nullptr;
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(c.m_error, "cannot start the capture");
	EXPECT_FALSE(c.m_h->m_uvex_claimed);
	// The winner's claim and ring are left as they are.
	EXPECT_EQ(c.status()->m_owner_pid, RIVAL_PID);
	EXPECT_EQ(c.info()->head, 1234u);
	c.status()->m_owner_pid = 0;
}

TEST_F(uvex_ring, acquire_only_succeeds_on_a_free_ring)
{
	uvex_consumer c;
	ASSERT_EQ(c.map(), MORV_SUCCESS) << c.m_error;
	c.status()->m_owner_pid = 1;
	// The refusal comes from the owner word not being 0. Once it is 0 the same call claims and
	// resets, as the snapshot length going from 3 to 80 shows.
	EXPECT_FALSE(acquire_and_init_ring_status_buffer(c.m_h.get()));
	c.status()->m_owner_pid = 0;
	c.status()->m_snaplen = 3;
	EXPECT_TRUE(acquire_and_init_ring_status_buffer(c.m_h.get()));
	EXPECT_EQ(c.status()->m_snaplen, 80u);
	c.status()->m_owner_pid = 0;
}

TEST_F(uvex_ring, controls_write_the_status_record)
{
	uvex_consumer c;
	ASSERT_EQ(c.open(), MORV_SUCCESS) << c.m_error;
	morv_uvex_status *st = c.status();
	EXPECT_EQ(uvex_stop_capture(c.m_h.get()), MORV_SUCCESS);
	EXPECT_EQ(st->m_stopped, 1u);
	EXPECT_EQ(uvex_start_capture(c.m_h.get()), MORV_SUCCESS);
	EXPECT_EQ(st->m_stopped, 0u);
	EXPECT_EQ(uvex_set_snaplen(c.m_h.get(), 4096), MORV_SUCCESS);
	EXPECT_EQ(st->m_snaplen, 4096u);
	EXPECT_EQ(uvex_start_dropping_mode(c.m_h.get(), 4), MORV_SUCCESS);
	// The interval is one second in nanoseconds divided by the ratio: 1000000000 / 4 = 250000000.
	// A ratio of 1 gives the full second back.
	EXPECT_EQ(st->m_sampling_interval, 250000000u);
	EXPECT_EQ(st->m_sampling_ratio, 4u);
	EXPECT_EQ(st->m_dropping_mode, 1u);
	EXPECT_EQ(uvex_stop_dropping_mode(c.m_h.get()), MORV_SUCCESS);
	EXPECT_EQ(st->m_dropping_mode, 0u);
	EXPECT_EQ(st->m_sampling_interval, 1000000000u);
	EXPECT_EQ(st->m_sampling_ratio, 1u);
	EXPECT_EQ(uvex_start_dropping_mode(c.m_h.get(), 5), MORV_FAILURE);
	EXPECT_STREQ(c.m_h->m_lasterr, "invalid sampling ratio 5\n");
	EXPECT_EQ(st->m_dropping_mode, 1u);
	EXPECT_EQ(st->m_sampling_ratio, 1u);
}

// A producer process maps the objects itself and writes complete records,
// publishing head with a release store, through several wraps of the ring.
void produce(uint64_t count)
{
	int rfd = shm_open(uvex_ring_name(), O_RDWR, 0);
	int dfd = shm_open(uvex_descs_name(), O_RDWR, 0);
	char *ring = morv_sim::map_twice(rfd, 0, MORV_UVEX_RING_SIZE);
	auto *info = static_cast<morv_ring_info *>(
	    mmap(nullptr, 128, PROT_READ | PROT_WRITE, MAP_SHARED, dfd, 0));
	for(uint64_t ts = 1; ts <= count;)
	{
		std::vector<uint8_t> rec = morv_sim::event(ts, getpid(), 60 + ts % 80);
		// Head is written by this producer alone, so a relaxed load will do. Tail belongs to the
		// consumer: the acquire load makes sure it has finished with the bytes it gave up before
		// they are written over.
		uint32_t head = __atomic_load_n(&info->head, __ATOMIC_RELAXED);
		uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
		// One byte stays unused, so that head equal to tail can only mean an empty ring, which
		// offers 8388607 bytes. When the record does not fit, ts stays put and the same record is
		// tried again.
		if(MORV_UVEX_RING_SIZE - 1 - morv_ring_span(head, tail) < rec.size())
		{
			usleep(50);
			continue;
		}
		// A record may run over the ring's end; the second mapping puts the rest at the start. The
		// store below then wraps head: 8388600 + 100 gives 92.
		memcpy(ring + head, rec.data(), rec.size());
		__atomic_store_n(&info->head,
		                 static_cast<uint32_t>((head + rec.size()) % MORV_UVEX_RING_SIZE),
		                 __ATOMIC_RELEASE);
		ts++;
	}
}

TEST_F(uvex_ring, events_of_a_forked_producer_arrive_in_order_through_wraps)
{
	uvex_consumer c;
	ASSERT_EQ(c.open(), MORV_SUCCESS) << c.m_error;
	c.m_h->m_mode = MORV_MODE_LIVE;
	const uint64_t total = 300000; // about 30 MB through the 8 MiB ring
	tvx_test::test_child producer = tvx_test::test_child::fork_work(
	    [&]
	    {
		    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a killed test
		    produce(total);
		    return 0;
	    });
	ASSERT_TRUE(producer.running());
	uint64_t expected = 1;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while(expected <= total)
	{
		// Checked in each round, since a stalled ring would otherwise give timeouts without end.
		// The producer is stopped before the test gives up.
		if(std::chrono::steady_clock::now() > deadline)
		{
			producer.stop();
			FAIL() << "stalled at event " << expected;
		}
		zek_evt_hdr *ev;
		uint16_t cpu;
		int32_t rc = morv_next(c.m_h.get(), &ev, &cpu);
		if(rc == MORV_TIMEOUT)
		{
			continue;
		}
		ASSERT_EQ(rc, MORV_SUCCESS) << c.m_h->m_lasterr;
		ASSERT_EQ(morv_event_get_ts(ev), expected);
		// The producer's own formula, 60 to 139 bytes, so a record read from a wrong offset after
		// a wrap would show.
		ASSERT_EQ(morv_event_getlen(ev), 60 + expected % 80);
		ASSERT_EQ(cpu, 0);
		expected++;
	}
	const int status = producer.wait();
	EXPECT_TRUE(status >= 0 && WIFEXITED(status));
}

} // namespace
