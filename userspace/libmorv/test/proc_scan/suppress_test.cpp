#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "morv_scan_fixture.h"
#include "proc/morv_suppress.h"

namespace
{
template <typename T> void put(std::vector<uint8_t> &out, T value)
{
	uint8_t bytes[sizeof(T)];
	memcpy(bytes, &value, sizeof(T));
	out.insert(out.end(), bytes, bytes + sizeof(T));
}

// An event record: 26-byte header, 16-bit lengths, then the parameters.
std::vector<uint8_t> event(uint16_t type, uint64_t tid, const std::vector<std::string> &params)
{
	std::vector<uint8_t> out;
	uint32_t len = 26 + 2 * static_cast<uint32_t>(params.size());
	for(const std::string &p : params)
	{
		len += static_cast<uint32_t>(p.size());
	}
	put<uint64_t>(out, 123456789);
	put<uint64_t>(out, tid);
	put<uint32_t>(out, len);
	put<uint16_t>(out, type);
	put<uint32_t>(out, static_cast<uint32_t>(params.size()));
	for(const std::string &p : params)
	{
		put<uint16_t>(out, static_cast<uint16_t>(p.size()));
	}
	for(const std::string &p : params)
	{
		out.insert(out.end(), p.begin(), p.end());
	}
	return out;
}

const zek_evt_hdr *header(const std::vector<uint8_t> &evt)
{
	return reinterpret_cast<const zek_evt_hdr *>(evt.data());
}

std::string u64(uint64_t v)
{
	return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}

// A clone-style exit: ptid at parameter 5, comm at parameter 13.
std::vector<uint8_t> clone_exit(uint16_t type, uint64_t tid, uint64_t ptid, const std::string &comm,
                                size_t nparams = 14)
{
	std::vector<std::string> params(nparams, u64(0));
	params[5] = u64(ptid);
	if(nparams > 13)
	{
		params[13] = comm + '\0';
	}
	return event(type, tid, params);
}

class suppression : public morv_scan_fixture
{
protected:
	void SetUp() override
	{
		morv_scan_fixture::SetUp();
		m_state.m_suppressed_comms = m_names;
		m_state.m_suppressed_comms_count = 1;
	}
	bool check(const std::vector<uint8_t> &evt)
	{
		bool suppressed = false;
		EXPECT_EQ(MORV_SUCCESS, morv_check_suppressed(&m_state, header(evt), &suppressed))
		    << m_lasterr;
		return suppressed;
	}

	const char *m_names[1] = {"sshd"};
};

TEST_F(suppression, a_suppressed_command_and_its_descendants_are_followed_to_their_exit)
{
	EXPECT_TRUE(check(clone_exit(223, 500, 1, "sshd")));
	EXPECT_TRUE(morv_is_tid_suppressed(&m_state, 500));
	EXPECT_TRUE(check(event(3, 500, {u64(0)})));
	EXPECT_FALSE(check(event(3, 501, {u64(0)})));

	// A child of a suppressed thread is suppressed whatever its name.
	for(uint16_t type : {225, 227, 293, 331, 335})
	{
		EXPECT_TRUE(check(clone_exit(type, 600 + type, 500, "bash"))) << type;
	}
	EXPECT_EQ(6u, morv_suppressed_count(&m_state));

	// An exec that renames a thread whose parent is not suppressed frees it.
	EXPECT_FALSE(check(clone_exit(293, 500, 1, "login")));
	EXPECT_FALSE(morv_is_tid_suppressed(&m_state, 500));

	// procexit of a suppressed thread is its last suppressed event.
	EXPECT_TRUE(check(event(186, 825, {u64(0)})));
	EXPECT_FALSE(morv_is_tid_suppressed(&m_state, 825));
	EXPECT_EQ(4u, morv_suppressed_count(&m_state));
}

TEST_F(suppression, a_process_creating_exit_without_comm_fails)
{
	bool suppressed = true;
	std::vector<uint8_t> short_event = clone_exit(223, 500, 1, "sshd", 13);
	EXPECT_EQ(MORV_FAILURE, morv_check_suppressed(&m_state, header(short_event), &suppressed));
	EXPECT_STREQ("Could not find process comm in event argument list", m_lasterr);

	// Lengths that run past the event's end are refused the same way.
	std::vector<uint8_t> cut = clone_exit(223, 500, 1, "sshd");
	uint32_t len = static_cast<uint32_t>(cut.size()) - 3;
	memcpy(cut.data() + 16, &len, sizeof(len));
	m_lasterr[0] = '\0';
	EXPECT_EQ(MORV_FAILURE, morv_check_suppressed(&m_state, header(cut), &suppressed));
	EXPECT_STREQ("Could not find process comm in event argument list", m_lasterr);
	EXPECT_EQ(0u, morv_suppressed_count(&m_state));
}

TEST_F(suppression, update_keeps_or_drops_a_known_thread)
{
	bool suppressed = false;
	ASSERT_EQ(MORV_SUCCESS, morv_update_suppressed(&m_state, "sshd", 10, 0, &suppressed));
	EXPECT_TRUE(suppressed);
	ASSERT_EQ(MORV_SUCCESS, morv_update_suppressed(&m_state, "sshd", 10, 0, &suppressed));
	EXPECT_EQ(1u, morv_suppressed_count(&m_state));
	ASSERT_EQ(MORV_SUCCESS, morv_update_suppressed(&m_state, "bash", 11, 10, &suppressed));
	EXPECT_TRUE(suppressed);
	ASSERT_EQ(MORV_SUCCESS, morv_update_suppressed(&m_state, "vim", 10, 0, &suppressed));
	EXPECT_FALSE(suppressed);
	EXPECT_FALSE(morv_is_tid_suppressed(&m_state, 10));
	EXPECT_TRUE(morv_is_tid_suppressed(&m_state, 11));
}
} // namespace
