/*
 * Checks how counter samples become rates per second, first on a bare counter state and then on
 * the metrics of a whole group. The remembered sample lives apart from the group passed in, so
 * successive copies of a group can be rated against each other until the group is removed in full.
 * Times are in nanoseconds, written as multiples of c_s.
 */
#include "state_fixture.h"

using namespace tvx_test;

namespace
{
class rates_test : public state_fixture
{
protected:
	const std::string c_warning = "Time difference too small for rate calculation";
};

// Each call builds a new group with the same key, so a rate that spans two calls can only come
// from what the state remembers.
tavrixproto::container_group with_metric(const std::string &name, tavrixproto::app_metric_type type,
                                         double value)
{
	group g("k8s_deployment", "d");
	auto *metric = g.cg.add_metrics();
	metric->set_name(name);
	metric->set_type(type);
	metric->set_value(value);
	return g.cg;
}
} // namespace

TEST_F(rates_test, a_counter_gives_zero_then_its_rate_per_second)
{
	infrastructure_state::rate_metric_state_t counter;
	EXPECT_EQ(0, infrastructure_state::calculate_rate(counter, 10, 10 * c_s));
	// The rate is the change in value over the seconds passed: (20 - 10) / (12 - 10) = 5. The next
	// one is (14 - 20) / 2 = -3, so a falling counter gives a negative rate and is not taken as a
	// restart.
	EXPECT_EQ(5, infrastructure_state::calculate_rate(counter, 20, 12 * c_s));
	EXPECT_EQ(-3, infrastructure_state::calculate_rate(counter, 14, 14 * c_s)) << "dropping";
}

TEST_F(rates_test, a_short_interval_keeps_the_previous_rate_and_warns_at_most_once)
{
	infrastructure_state::rate_metric_state_t counter;
	infrastructure_state::calculate_rate(counter, 10, 10 * c_s);
	infrastructure_state::calculate_rate(counter, 20, 12 * c_s);
	m_log.clear();

	EXPECT_EQ(5, infrastructure_state::calculate_rate(counter, 100, 12 * c_s));
	EXPECT_EQ(0u, m_log.count(c_warning)) << "an equal time stamp is no fault";

	// This is 0.3 s after the last accepted sample, too short to compute from. The old rate 5 is
	// returned and neither the time nor the value moves, so the next usable interval is still
	// measured from 20 at 12 s.
	const uint64_t later = 12 * c_s + 300000000ULL;
	EXPECT_EQ(5, infrastructure_state::calculate_rate(counter, 100, later));
	EXPECT_EQ(5, infrastructure_state::calculate_rate(counter, 100, later + 1));
	EXPECT_LE(m_log.count(c_warning), 1u);
	EXPECT_EQ(12 * c_s, counter.m_last_ts) << "the state stays as it was";
	EXPECT_EQ(20, counter.m_last_value);
}

TEST_F(rates_test, only_rate_metrics_of_the_copy_are_replaced)
{
	auto state = make();
	auto first = with_metric("m", tavrixproto::APP_METRIC_TYPE_RATE, 10);
	auto gauge = first.add_metrics();
	gauge->set_name("g");
	gauge->set_type(tavrixproto::APP_METRIC_TYPE_GAUGE);
	gauge->set_value(7);
	state->calculate_rate_metrics(&first, 10 * c_s);
	EXPECT_EQ(0, first.metrics(0).value());
	EXPECT_EQ(7, first.metrics(1).value());

	auto second = with_metric("m", tavrixproto::APP_METRIC_TYPE_RATE, 30);
	state->calculate_rate_metrics(&second, 12 * c_s);
	// The first call overwrote its metric with 0, yet the raw 10 was remembered: (30 - 10) / 2 =
	// 10, where starting from the written 0 would give 15.
	EXPECT_EQ(10, second.metrics(0).value());
}

TEST_F(rates_test, a_group_removed_in_full_starts_again_at_zero)
{
	auto state = make();
	const group deployment("k8s_deployment", "d");
	apply(*state, tavrixproto::ADDED, deployment);
	auto sample = with_metric("m", tavrixproto::APP_METRIC_TYPE_RATE, 10);
	state->calculate_rate_metrics(&sample, 10 * c_s);

	// The second argument tells a replacement from a full removal. With true the old sample
	// survives and gives (30 - 10) / 2 = 10; with false it is dropped, and the result is 0 instead
	// of (50 - 30) / 2 = 10.
	state->remove(deployment.key(), true);
	sample = with_metric("m", tavrixproto::APP_METRIC_TYPE_RATE, 30);
	state->calculate_rate_metrics(&sample, 12 * c_s);
	EXPECT_EQ(10, sample.metrics(0).value()) << "a replaced group keeps its rate";

	state->remove(deployment.key(), false);
	sample = with_metric("m", tavrixproto::APP_METRIC_TYPE_RATE, 50);
	state->calculate_rate_metrics(&sample, 14 * c_s);
	EXPECT_EQ(0, sample.metrics(0).value());
}
