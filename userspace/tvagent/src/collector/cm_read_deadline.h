#pragma once
// A total bound on reading one message in several reads (a reply frame, a
// proxy's answer): a peer that trickles a byte at a time must not hold the
// reader longer than the budget counted from the message's first byte. Each
// read after the first gets only the time left, through the descriptor's
// receive and send time-outs; the budget is restored at the end.

#include <chrono>
#include <cstdint>

class cm_read_deadline
{
public:
	// budget: the descriptor's own time-out, which the first read waits for.
	cm_read_deadline(int fd, std::chrono::milliseconds budget);
	~cm_read_deadline();
	cm_read_deadline(const cm_read_deadline &) = delete;
	cm_read_deadline &operator=(const cm_read_deadline &) = delete;

	// Call after every read that got bytes: false once the budget is spent,
	// else the next read waits at most for what is left of it.
	[[nodiscard]] bool got_bytes();

private:
	int m_fd;
	std::chrono::milliseconds m_budget;
	uint64_t m_deadline_ns = 0;
	bool m_started = false;
};
