#include "capture_generator.h"
#include "least_state.h"
#include "least_state_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{
// A small busy-host file in a directory of the test's own.
class least_state_file : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/least_state_test_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		m_dir = dir;
		m_path = m_dir + "/busy.cap";
		capture_shape shape;
		shape.events = 20000;
		shape.threads = 200;
		ASSERT_EQ(write_capture_file(m_path, shape), "");
	}
	void TearDown() override
	{
		unlink(m_path.c_str());
		rmdir(m_dir.c_str());
	}

	std::string m_dir;
	std::string m_path;
};

TEST_F(least_state_file, agrees_with_the_inspector_on_every_event)
{
	const least_state_agreement agreement = check_least_state(m_path);
	// The generator finishes the call it is writing past the count.
	EXPECT_GE(agreement.events, 20000u);
	EXPECT_GT(agreement.comparisons, 2 * agreement.events);
	EXPECT_EQ(agreement.disagreements, 0u) << agreement.first;
	// The consumer's own read sees the events the inspector returned.
	std::string error;
	EXPECT_EQ(least_state_run(m_path, &error), static_cast<int64_t>(agreement.events)) << error;
}

TEST_F(least_state_file, disagrees_when_a_handling_is_left_out)
{
	const struct
	{
		least_state_fault fault;
		const char *name;
	} cases[] = {
	    {least_state_fault::skip_open, "open"},
	    {least_state_fault::skip_fork_copy, "fork"},
	    {least_state_fault::skip_close, "close"},
	};
	for(const auto &c : cases)
	{
		EXPECT_GT(check_least_state(m_path, c.fault).disagreements, 0u) << c.name;
	}
}

} // namespace
