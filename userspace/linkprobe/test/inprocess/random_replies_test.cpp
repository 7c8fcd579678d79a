// Replies of random shape fed to the handshake through a scripted socket: the
// reader must refuse or accept them without reading outside its buffer (the
// sanitizers watch) and without letting an exception out.

#include "linkprobe_link.h"

#include "collector_frames.h"
#include "test_collector.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace
{
// Hands out the scripted bytes in pieces of random size; swallows what is sent.
class scripted_socket : public cm_socket
{
public:
	scripted_socket(std::string bytes, uint32_t seed) : m_bytes(std::move(bytes)), m_rng(seed)
	{
	}

	bool connect(const std::string &, uint16_t) override { return true; }
	void close() override {}
	int64_t send(const uint8_t *, uint32_t len) override { return len; }
	int64_t receive(uint8_t *buf, uint32_t len) override
	{
		if(m_pos >= m_bytes.size())
		{
			return 0;
		}
		const size_t piece =
		    std::min<size_t>({len, m_bytes.size() - m_pos, 1 + m_rng() % 64});
		std::memcpy(buf, m_bytes.data() + m_pos, piece);
		m_pos += piece;
		return static_cast<int64_t>(piece);
	}
	bool has_pending() const override { return m_pos < m_bytes.size(); }
	int translate_error(int ret) const override { return ret; }
	int get_fd() const override { return NO_FD; }

private:
	std::string m_bytes;
	size_t m_pos = 0;
	std::mt19937 m_rng;
};

std::string random_bytes(std::mt19937 &rng, size_t n)
{
	std::string out(n, '\0');
	for(auto &c : out)
	{
		c = static_cast<char>(rng());
	}
	return out;
}

// A frame that is plausible in some parts and random in others.
std::string random_frame(std::mt19937 &rng)
{
	const uint8_t versions[] = {4, 5, 3, 0, 255};
	const uint8_t types[] = {25, 27, 12, 1, 0, 200};
	const uint8_t version = versions[rng() % 5];
	const uint8_t type = types[rng() % 6];
	std::string payload;
	switch(rng() % 4)
	{
	case 0:
		payload = random_bytes(rng, rng() % 300);
		break;
	case 1:
		payload = tvx_test::deflate_bytes(random_bytes(rng, rng() % 300),
		                                  tvx_test::stream_format::gzip);
		break;
	case 2:
		// A valid reply cut at a random point.
		payload = type == 27 ? tvx_test::compressed(tvx_test::default_handshake_response(),
		                                            tvx_test::stream_format::zlib)
		                     : tvx_test::compressed(tvx_test::default_init_response(),
		                                            tvx_test::stream_format::zlib);
		payload.resize(rng() % (payload.size() + 1));
		break;
	default:
		payload = tvx_test::compressed(tvx_test::default_init_response(),
		                               tvx_test::stream_format::gzip);
		break;
	}
	int64_t declared = -1;
	if(rng() % 3 == 0)
	{
		declared = static_cast<int64_t>(rng() % 70000);
	}
	if(rng() % 20 == 0)
	{
		declared = 0xFFFFFFFFll;
	}
	return tvx_test::make_frame(version, type, payload, rng(), rng(), declared);
}
} // namespace

TEST(random_replies, never_break_the_reader)
{
	std::mt19937 rng(20261215);
	linkprobe_settings settings;
	int succeeded = 0;
	for(int round = 0; round < 1500; ++round)
	{
		std::string bytes = random_frame(rng);
		if(rng() % 2 == 0)
		{
			bytes += random_frame(rng);
		}
		scripted_socket sock(bytes, rng());
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		const bool ok = linkprobe::run_handshake(sock, settings);
		testing::internal::GetCapturedStdout();
		testing::internal::GetCapturedStderr();
		succeeded += ok ? 1 : 0;
	}
	// Random frames almost never make a whole valid exchange.
	EXPECT_LT(succeeded, 1500);
}

TEST(random_replies, healthy_replies_in_random_pieces_succeed)
{
	std::string bytes;
	for(const auto &reply : tvx_test::healthy_script())
	{
		bytes += reply.bytes;
	}
	for(uint32_t seed = 0; seed < 50; ++seed)
	{
		scripted_socket sock(bytes, seed);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		const bool ok = linkprobe::run_handshake(sock, linkprobe_settings());
		const std::string out = testing::internal::GetCapturedStdout();
		testing::internal::GetCapturedStderr();
		EXPECT_TRUE(ok) << seed;
		EXPECT_NE(out.find("\t\tcustom metric limit: CUSTOM_METRIC_20k\n"),
		          std::string::npos)
		    << seed;
	}
}
