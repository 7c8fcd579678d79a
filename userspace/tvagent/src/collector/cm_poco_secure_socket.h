#pragma once
// TLS socket to the collector on the socket library. Each socket builds its
// own client context, so one socket's verification setting never reaches
// another. Results: count, 0 (no socket or peer closed), -1 (TLS cannot go
// on), -22 (send timed out with more data than the send buffer holds),
// -110 (time-out).

#include "collector/cm_socket.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/SecureStreamSocket.h>

#include <memory>
#include <string>
#include <vector>

// Logs each certificate that failed verification and leaves the failure in force.
class LoggingCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
	LoggingCertificateHandler();
	~LoggingCertificateHandler() override = default;
	void onInvalidCertificate(const void *sender,
	                          Poco::Net::VerificationErrorArgs &args) override;
};

class cm_poco_secure_socket : public cm_socket
{
public:
	// ca_cert_paths: candidate CA locations; ca_cert_file: further trusted
	// PEM certificates. Errors building the context reach the caller.
	cm_poco_secure_socket(const std::vector<std::string> &ca_cert_paths,
	                      const std::string &ca_cert_file, bool verify);
	~cm_poco_secure_socket() override = default;

	using cm_socket::connect;
	[[nodiscard]] bool connect(const std::string &host, uint16_t port) override;
	void close() override;
	int64_t send(const uint8_t *buf, uint32_t len) override;
	int64_t receive(uint8_t *buf, uint32_t len) override;
	bool has_pending() const override;
	int translate_error(int ret) const override { return ret; }
	int get_fd() const override;

	Poco::Net::Context::Ptr get_context() const { return m_context; }

private:
	// The handshake on a connected descriptor (the socket library takes it
	// over) until deadline (monotonic ns), and the host check; the socket
	// library's errors pass through.
	bool handshake_and_verify(const std::string &host, int fd, uint64_t deadline);

	Poco::Net::Context::Ptr m_context;
	std::unique_ptr<LoggingCertificateHandler> m_cert_handler;
	std::shared_ptr<Poco::Net::SecureStreamSocket> m_socket;
};
