// The emitter's cache, its two write orders, the ten-second rule and
// expiry.
#include "discovery/prom_emitter.h"
#include "discovery/prom_stats.h"
#include "discovery_fixture.h"
#include "tavrix.pb.h"

#include <cmath>

using namespace discovery_test;

namespace
{
// Results enter through m_queue and leave through m_emitter. A test calls emit with its own
// remaining count, or to_protobuf with a time in nanoseconds, where the configured limit applies.
class emitter_fixture : public ::testing::Test
{
protected:
	explicit emitter_fixture(int limit = 1000, bool emit_all = false)
	    : m_settings(limit, emit_all)
	{
	}

	// ASSERT_TRUE needs a function returning void. A refused put is recorded as a failure here,
	// but the calling test still runs on.
	void put(std::shared_ptr<prom_protobuf> r) { ASSERT_TRUE(m_queue->put(std::move(r))); }

	// The urls of the entries written, in order, and their sample counts.
	static std::vector<std::pair<std::string, int>> written(const tavrixproto::metrics &m)
	{
		std::vector<std::pair<std::string, int>> out;
		for(const auto &entry : m.prometheus())
		{
			int samples = 0;
			for(const auto &s : entry.samples())
			{
				// The meta samples have other names, so a withheld target shows up as a pair with
				// count 0. The first half of the pair is the entry's timestamp as text, which is
				// why tests that use this build their records with tagged().
				samples += s.metric_name() == "m" ? 1 : 0;
			}
			out.emplace_back(std::to_string(entry.timestamp()), samples);
		}
		return out;
	}

	// Construction follows declaration order: the settings come first, and the queue must exist
	// before the emitter that receives it.
	discovery_settings m_settings;
	std::shared_ptr<prom_emitter::result_queue> m_queue =
	    std::make_shared<prom_emitter::result_queue>(100);
	prom_emitter m_emitter{conf(300), nullptr, m_queue, nullptr};
};

// Records tagged by their timestamp, so the written order is visible.
std::shared_ptr<prom_protobuf> tagged(const std::string &url, int n, int priority, int64_t tag)
{
	auto r = record(url, "job", n, priority);
	r->timestamp = tag;
	return r;
}

class emit_all_fixture : public emitter_fixture
{
protected:
	// A limit of 100 keeps the sums in these tests small, and emit_all selects the order by
	// ascending sample count instead of the one by priority.
	emit_all_fixture() : emitter_fixture(100, true) {}
};
} // namespace

TEST_F(emitter_fixture, two_results_in_one_drain_merge)
{
	auto first = record("http://a", "job", 2);
	auto second = record("http://a", "job", 0);
	// Index 1 is already cached with value 1 and gets 10, while index 5 is new, so the merged
	// entry holds indexes 0, 1 and 5.
	second->samples[1] = std::make_shared<agent_promreap::Sample>(sample("m", 10, 1));
	second->samples[5] = std::make_shared<agent_promreap::Sample>(sample("m", 50, 5));
	second->num_samples = 2;
	// cmap changes the value of a cached sample without carrying the sample: index 0 goes from 0
	// to 7. Index 99 is not cached, so its value has nothing to apply to and must not create a
	// fourth sample.
	second->cmap[0] = 7;
	second->cmap[99] = 1;
	put(first);
	put(second);
	tavrixproto::metrics out;
	uint32_t remaining = 100;
	const auto stats = m_emitter.emit(&out, remaining);
	ASSERT_EQ(1, out.prometheus_size());
	const auto &samples = out.prometheus(0).samples();
	ASSERT_EQ(3, samples.size());
	EXPECT_EQ(7, samples[0].value());
	EXPECT_EQ(10, samples[1].value());
	EXPECT_EQ(50, samples[2].value());
	EXPECT_EQ(3u, stats.sent);
	// Index 1 was replaced, not added: 2 + (2 - 1).
	EXPECT_EQ(3u, stats.total);
}

TEST_F(emitter_fixture, refresh_replaces_the_cached_entry)
{
	put(record("http://a", "job", 3));
	tavrixproto::metrics first;
	uint32_t remaining = 100;
	m_emitter.emit(&first, remaining);
	auto fresh = record("http://a", "job", 1);
	// Without this flag the single sample would merge into the three cached ones and the second
	// message would still hold three.
	fresh->refresh_cache = true;
	put(fresh);
	tavrixproto::metrics second;
	m_emitter.emit(&second, remaining);
	EXPECT_EQ(1, second.prometheus(0).samples_size());
}

TEST_F(emitter_fixture, priority_change_moves_the_key_to_the_end_of_its_new_list)
{
	// The arguments after the URL are sample count, priority and tag, so b, a and c start under
	// priorities 2, 5 and 9.
	put(tagged("http://b", 1, 2, 1));
	put(tagged("http://a", 1, 5, 2));
	put(tagged("http://c", 1, 9, 3));
	tavrixproto::metrics first;
	uint32_t remaining = 100;
	m_emitter.emit(&first, remaining);
	// d joins priority 2 behind b, and a moves from 5 to 1, ahead of both. b and c get no new
	// result but are written again from the cache.
	put(tagged("http://d", 1, 2, 4));
	put(tagged("http://a", 1, 1, 2));
	tavrixproto::metrics second;
	m_emitter.emit(&second, remaining);
	EXPECT_EQ(
	    (std::vector<std::pair<std::string, int>>{{"2", 1}, {"1", 1}, {"4", 1}, {"3", 1}}),
	    written(second));
	put(tagged("http://a", 1, 2, 2));
	tavrixproto::metrics third;
	m_emitter.emit(&third, remaining);
	// The merged entry keeps its timestamp; a now follows b and d under 2, before c.
	EXPECT_EQ(
	    (std::vector<std::pair<std::string, int>>{{"1", 1}, {"4", 1}, {"2", 1}, {"3", 1}}),
	    written(third));
}

TEST_F(emitter_fixture, priority_mode_withholds_what_does_not_fit)
{
	// Replaces the fixture's limit of 1000. After a takes 60, 40 are left: b with 50 is withheld
	// but keeps its entry, and c with 30 still fits, so one large target does not block the
	// smaller ones behind it.
	set_prometheus_limit(100);
	put(tagged("http://a", 60, 1, 1));
	put(tagged("http://b", 50, 2, 2));
	put(tagged("http://c", 30, 3, 3));
	tavrixproto::metrics out;
	m_emitter.to_protobuf(&out, 1);
	EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"1", 60}, {"2", 0}, {"3", 30}}),
	          written(out));
}

TEST_F(emitter_fixture, expired_entry_goes_out_as_nan_once_then_is_erased)
{
	// The entry is cached at t with an expiration of 300 seconds. The call at exactly 300 must not
	// yet send the NaN and erase the entry, or the call at 301 would find nothing to write.
	const uint64_t t = 2000 * c_second;
	tavrixproto::metrics out;
	put(record("http://a", "job", 1));
	m_emitter.to_protobuf(&out, t);
	m_emitter.to_protobuf(&out, t + 300 * c_second);
	tavrixproto::metrics stale;
	m_emitter.to_protobuf(&stale, t + 301 * c_second);
	ASSERT_EQ(1, stale.prometheus_size());
	EXPECT_TRUE(std::isnan(stale.prometheus(0).samples(0).value()));
	tavrixproto::metrics gone;
	m_emitter.to_protobuf(&gone, t + 302 * c_second);
	EXPECT_EQ(0, gone.prometheus_size());
}

TEST_F(emitter_fixture, ten_second_rule)
{
	flush_10s().set(true);
	const uint64_t t = 3000 * c_second;
	put(record("http://a", "job", 1));
	tavrixproto::metrics m;
	// The steps share one emitter, so their order matters. A call 9.4 seconds after the last
	// emission is skipped, while 9.5 already counts as the full ten. The last step goes back to t,
	// and a clock that moved backwards must emit rather than wait for the time to catch up.
	struct
	{
		uint64_t ts;
		bool emits;
	} steps[] = {{t, true},
	             {t + 9400 * c_second / 1000, false},
	             {t + 9500 * c_second / 1000, true},
	             {t, true}};
	for(const auto &step : steps)
	{
		SCOPED_TRACE(step.ts);
		// Entries are appended to the message, so what an earlier step wrote has to go before the
		// size is checked.
		m.Clear();
		m_emitter.to_protobuf(&m, step.ts);
		EXPECT_EQ(step.emits ? 1 : 0, m.prometheus_size());
		// emit_counters reports whether the latest to_protobuf call emitted or skipped.
		EXPECT_EQ(step.emits, m_emitter.emit_counters());
	}
}

TEST_F(emitter_fixture, an_interval_of_zero_from_time_zero_never_skips)
{
	// With the flag on, a first call at 1 ns lies far less than ten seconds after time zero. The
	// interval callback returning 0 must still let it through.
	flush_10s().set(true);
	prom_emitter emitter(
	    conf(300), [] { return 0; }, m_queue, nullptr);
	put(record("http://a", "job", 1));
	tavrixproto::metrics m;
	emitter.to_protobuf(&m, 1);
	EXPECT_EQ(1, m.prometheus_size());
	EXPECT_TRUE(emitter.emit_counters());
}

TEST_F(emitter_fixture, fast_protocol_goes_through_the_request_callback)
{
	prom_helper::c_export_fastproto->set(true);
	flush_10s().set(true);
	put(record("http://a", "job", 2));
	tavrixproto::metrics m;
	// With the fast protocol on, to_protobuf writes nothing and leaves the result for
	// metrics_request_callback, which then delivers both samples along with the counters.
	const auto none = m_emitter.to_protobuf(&m, 1);
	EXPECT_EQ(0u, none.sent);
	EXPECT_EQ(0, m.prometheus_size());
	EXPECT_FALSE(m_emitter.emit_counters());
	const auto message = m_emitter.metrics_request_callback();
	EXPECT_EQ(2u, message->hostinfo().resource_counters().prometheus_sent());
	EXPECT_EQ(1, message->prometheus_size());
	prom_helper::c_export_fastproto->set(false);
	// With the protocol off the callback still returns a message, one without entries and with
	// zero counters, so it can be read without a null check.
	const auto off = m_emitter.metrics_request_callback();
	EXPECT_EQ(0u, off->hostinfo().resource_counters().prometheus_total());
	EXPECT_EQ(0, off->prometheus_size());
}

TEST_F(emitter_fixture, statistics_record_each_emitted_target)
{
	auto stats = std::make_shared<prom_stats>(conf());
	// This emitter shares the queue with m_emitter, which must stay idle here or it could take the
	// result first.
	prom_emitter emitter(conf(300), nullptr, m_queue, stats);
	put(record("http://a", "job", 3));
	tavrixproto::metrics m;
	uint32_t remaining = 100;
	emitter.emit(&m, remaining);
	EXPECT_EQ(3, stats->get_target_stats("http://a", "job").sent);
}

TEST_F(emit_all_fixture, stops_at_a_target_that_does_not_fit_and_resumes_there)
{
	put(tagged("http://a", 20, 1, 1));
	put(tagged("http://b", 70, 1, 2));
	put(tagged("http://c", 50, 1, 3));
	tavrixproto::metrics first;
	m_emitter.to_protobuf(&first, 1);
	// Ascending by count: 20, 50 fit (30 left), 70 does not and waits.
	EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"1", 20}, {"3", 50}}), written(first));
	// b was held back with 30 left and now has the whole limit of 100. a and c were already sent
	// and do not repeat without a new result.
	tavrixproto::metrics second;
	m_emitter.to_protobuf(&second, 2);
	EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"2", 70}}), written(second));
}

TEST_F(emit_all_fixture, a_target_beyond_the_whole_limit_is_withheld_and_leaves)
{
	// 150 can never fit into a limit of 100. Waiting for room would block the queue for good, so
	// the target goes out once with meta samples alone and then leaves. b comes first because the
	// order is by count.
	put(tagged("http://a", 150, 1, 1));
	put(tagged("http://b", 10, 1, 2));
	tavrixproto::metrics first;
	const auto stats = m_emitter.to_protobuf(&first, 1);
	EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"2", 10}, {"1", 0}}), written(first));
	EXPECT_EQ(10u, stats.sent);
	tavrixproto::metrics second;
	m_emitter.to_protobuf(&second, 2);
	EXPECT_EQ(0, second.prometheus_size());
}

TEST_F(emit_all_fixture, a_departed_target_goes_out_as_nan_once_and_leaves_every_table)
{
	const uint64_t t = 2000 * c_second;
	put(record("http://a", "job", 1, 4));
	tavrixproto::metrics first;
	m_emitter.to_protobuf(&first, t);
	ASSERT_EQ(1, first.prometheus_size());
	tavrixproto::metrics marked;
	// Nothing new arrived, so the message is empty at 300 seconds. The stale record follows one
	// call later, at 301, and after that the target is gone.
	m_emitter.to_protobuf(&marked, t + 300 * c_second);
	EXPECT_EQ(0, marked.prometheus_size());
	tavrixproto::metrics last;
	m_emitter.to_protobuf(&last, t + 301 * c_second);
	ASSERT_EQ(1, last.prometheus_size());
	EXPECT_TRUE(std::isnan(last.prometheus(0).samples(0).value()));
	tavrixproto::metrics gone;
	m_emitter.to_protobuf(&gone, t + 302 * c_second);
	EXPECT_EQ(0, gone.prometheus_size());
}

TEST_F(emit_all_fixture, an_erased_key_leaves_its_priority_list)
{
	const uint64_t t = 2000 * c_second;
	tavrixproto::metrics m;
	put(record("http://a", "job", 1, 4));
	m_emitter.to_protobuf(&m, t);
	m_emitter.to_protobuf(&m, t + 300 * c_second);
	m_emitter.to_protobuf(&m, t + 301 * c_second);
	// The target comes back; written in priority order it appears once.
	put(record("http://a", "job", 1, 4));
	// Switching to priority order makes the next call walk the priority lists. Had the erased key
	// stayed in the list for 4, the returning target would be written twice.
	prom_helper::c_promreap_emit_all.set(false);
	tavrixproto::metrics again;
	m_emitter.to_protobuf(&again, t + 302 * c_second);
	EXPECT_EQ(1, again.prometheus_size());
}

TEST(prom_emit_queue_order, duplicates_keep_their_place)
{
	prom_emit_queue queue;
	// A key is the pair of URL and job, so a and a2 are different targets although they share a
	// URL. The second push of a changes neither the size nor its place at the front.
	const prom_emit_queue::key_t a("a", "j"), b("b", "j"), c("c", "j"), a2("a", "k");
	for(const auto &key : {a, b, a, c, a2})
	{
		queue.push(key);
	}
	EXPECT_EQ(4u, queue.size());
	std::vector<prom_emit_queue::key_t> order;
	while(!queue.empty())
	{
		order.push_back(queue.front());
		queue.pop();
	}
	EXPECT_EQ((std::vector<prom_emit_queue::key_t>{a, b, c, a2}), order);
	// Popping an empty queue is allowed and does nothing. Pushing a again afterwards works because
	// a popped key no longer counts as a duplicate.
	queue.pop();
	EXPECT_TRUE(queue.empty());
	queue.push(a);
	EXPECT_EQ(1u, queue.size());
}
