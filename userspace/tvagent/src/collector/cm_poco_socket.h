#pragma once
// Plain TCP (or Unix-domain stream) socket to the collector on the socket
// library; the connect itself goes through the system-call table. Results: count, 0 (no socket,
// peer closed, or an I/O error on send), -11 (send timed out with more data than the send buffer
// holds), -104 (reset while receiving), -110 (time-out), -errno (other receive error).

#include "collector/cm_socket.h"

#include <Poco/Net/StreamSocket.h>

#include <memory>

class cm_poco_socket : public cm_socket
{
public:
	cm_poco_socket() = default;
	~cm_poco_socket() override = default;

	[[nodiscard]] bool connect(const std::string &host, uint16_t port) override;
	// Path of a Unix-domain stream socket.
	[[nodiscard]] bool connect(const std::string &address) override;
	// Adopts an already connected descriptor; cannot fail.
	bool connect(int fd);
	void close() override;
	int64_t send(const uint8_t *buf, uint32_t len) override;
	int64_t receive(uint8_t *buf, uint32_t len) override;
	// As receive, but returns what has arrived instead of waiting for len.
	int64_t receive_some(uint8_t *buf, uint32_t len);
	bool has_pending() const override;
	int translate_error(int ret) const override { return ret; }
	int get_fd() const override;

private:
	// Connects a descriptor to address and wraps it as this socket's.
	bool adopt_connected(const std::string &target, const Poco::Net::SocketAddress &address,
	                     bool tcp);
	void set_connected_options(bool tcp);
	int64_t receive_with_flags(uint8_t *buf, uint32_t len, int flags);

	std::shared_ptr<Poco::Net::StreamSocket> m_socket;
};
