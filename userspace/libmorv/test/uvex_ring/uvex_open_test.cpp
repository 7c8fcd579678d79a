/*
 * Runs a live capture from open to close over the shared ring, with forked children as second
 * consumer and as producer. The open claims the ring for this process, one child finds it taken,
 * another writes three records, and the parent reads them, stops and closes. The producer has to
 * run after the open, because the claim sets head back to 0.
 */
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "morv_sim_rings.h"
#include "own_shm_names.h"
#include "rings/morv_next.h"
#include "test_child.h"
#include "uvex/uvex_shm.h"

namespace
{

struct uvex_live_open : ::testing::Test
{
	own_shm_names m_names;

	static morv_t *open(char *error, int32_t *rc)
	{
		morv_open_args args{};
		args.mode = MORV_MODE_LIVE;
		args.uvex = true;
		return morv_open(error, rc, args);
	}
};

// Writes three records the way a producer does, from another process.
void produce_three()
{
	int rfd = shm_open(uvex_ring_name(), O_RDWR, 0);
	int dfd = shm_open(uvex_descs_name(), O_RDWR, 0);
	char *ring = morv_sim::map_twice(rfd, 0, MORV_UVEX_RING_SIZE);
	auto *info = static_cast<morv_ring_info *>(
	    mmap(nullptr, 128, PROT_READ | PROT_WRITE, MAP_SHARED, dfd, 0));
	// Offsets start at 0, where the claim left head, and stay local until all three records are in
	// place.
	uint32_t head = 0;
	for(uint64_t ts = 1; ts <= 3; ts++)
	{
		std::vector<uint8_t> rec = morv_sim::event(ts * 1000, 4242);
		memcpy(ring + head, rec.data(), rec.size());
		head += static_cast<uint32_t>(rec.size());
	}
	// One release store publishes the three records together, so a reader that sees the new head
	// also sees their bytes.
	__atomic_store_n(&info->head, head, __ATOMIC_RELEASE);
}

TEST_F(uvex_live_open, a_live_open_reads_the_producers_events_and_close_releases_the_ring)
{
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = MORV_FAILURE;
	morv_t *h = open(error, &rc);
	ASSERT_NE(h, nullptr) << error;
	EXPECT_EQ(morv_get_ndevs(h), 1u);
	morv_uvex_status *st = h->m_devices[0].m_ring_status;
	EXPECT_EQ(st->m_owner_pid, static_cast<uint32_t>(getpid()));

	// A second consumer of the same host is refused while this one runs.
	char rival_error[MORV_ERROR_BUF_LEN] = {};
	int status =
	    tvx_test::test_child::fork_work(
	        [&]
	        {
		        prctl(PR_SET_PDEATHSIG, SIGKILL);
		        int32_t rrc;
		        morv_t *other = open(rival_error, &rrc);
		        // The exit code carries the verdict, 0 only for a refusal with the expected text,
		        // since a failed check in the child would not reach the parent's results.
		        return other == nullptr &&
		                       strcmp(rival_error,
		                              "another uvex capture is already active") == 0
		                   ? 0
		                   : 1;
	        })
	        .wait();
	EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);

	tvx_test::test_child::fork_work(
	    []
	    {
		    prctl(PR_SET_PDEATHSIG, SIGKILL);
		    produce_three();
		    return 0;
	    })
	    .wait();
	std::vector<uint64_t> stamps;
	for(int calls = 0; calls < 10 && stamps.size() < 3; calls++)
	{
		zek_evt_hdr *ev;
		uint16_t cpu;
		if(morv_next(h, &ev, &cpu) == MORV_SUCCESS)
		{
			stamps.push_back(morv_event_get_ts(ev));
			EXPECT_EQ(cpu, 0);
		}
	}
	EXPECT_EQ(stamps, (std::vector<uint64_t>{1000, 2000, 3000}));
	EXPECT_EQ(morv_event_get_num(h), 3u);
	EXPECT_EQ(morv_stop_capture(h), MORV_SUCCESS);
	EXPECT_EQ(st->m_stopped, 1u);
	morv_close(h);

	// The names stay for the producers; the ring is free again.
	int dfd = shm_open(uvex_descs_name(), O_RDONLY, 0);
	ASSERT_GE(dfd, 0);
	auto *area = static_cast<char *>(mmap(nullptr, 128, PROT_READ, MAP_SHARED, dfd, 0));
	uint32_t owner;
	// The status record starts at byte 48 and its owner pid lies 12 bytes in, at byte 60. A new
	// mapping is read because st belonged to the closed handle.
	memcpy(&owner, area + 48 + 12, 4);
	EXPECT_EQ(owner, 0u);
	munmap(area, 128);
	close(dfd);
}

} // namespace
