#pragma once
// The stream socket to the collector. Send and receive return a byte count,
// 0 for a closed peer (or no connection), or a negative error code; the codes
// are listed with each implementation. A socket is used by one thread at a
// time. The static part serves incoming connections (cm_listener.cpp).

#include <openssl/ssl.h>

#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

template <typename T> class type_config;

// Settings of the collector link's sockets.
extern type_config<uint32_t> c_connect_timeout_ms;
extern type_config<uint32_t> c_socket_timeout_ms;
extern type_config<uint32_t> c_listen_timeout_ms;
extern std::shared_ptr<type_config<uint32_t>> c_transmitbuffer_size;

class cm_socket
{
public:
	// One entry of a poll list; ctx belongs to the caller and is copied as is.
	struct poll_sock
	{
		cm_socket *sock;
		void *ctx;
	};

	// What to listen on; port 0 lets the system choose, an empty cert_file
	// makes a self-signed certificate and an empty key_file means the key is
	// in cert_file.
	struct port_spec
	{
		uint16_t port = 0;
		bool ssl = false;
		std::string cert_file;
		std::string key_file;
	};

	// Why an accept loop ended; passed to the error callback with a value.
	enum class error_type
	{
		ERR_POLL_FAILED = 1,      // value: errno of the failed wait
		ERR_UNEXPECTED_EVENT = 2, // value: the returned event mask
	};

	// The callback owns the socket it receives (delete it when done).
	using new_connection_cb = std::function<void(cm_socket *, void *)>;
	using error_cb = std::function<void(error_type, int, void *)>;

	// Why a connect failed, for callers that report it in their own words.
	struct connect_failure
	{
		enum class kind
		{
			none,
			unresolved, // the host name did not resolve
			timed_out,
			io,    // refused, reset, TLS or another error of the connection
			other, // anything else (certificate settings, ...)
		};
		kind what = kind::none;
		std::string message; // the error's own text, often the host or address
		std::string name;    // the class of the error, e.g. "Host not found"
		std::string text;    // the whole description
		int code = 0;        // the system error number, when there is one
	};

	// Returned by get_fd when there is no descriptor.
	static constexpr int NO_FD = -32;

	cm_socket();
	virtual ~cm_socket() = default;
	cm_socket(const cm_socket &) = delete;
	cm_socket &operator=(const cm_socket &) = delete;

	// Every connect returns false after a log line and raises nothing;
	// last_connect_failure says why.
	[[nodiscard]] virtual bool connect(const std::string &host, uint16_t port) = 0;
	[[nodiscard]] virtual bool connect(const std::string &address);
	virtual void close() = 0;
	virtual int64_t send(const uint8_t *buf, uint32_t len) = 0;
	virtual int64_t receive(uint8_t *buf, uint32_t len) = 0;
	virtual bool has_pending() const = 0;
	virtual int translate_error(int ret) const = 0;
	virtual int get_fd() const = 0;

	const connect_failure &last_connect_failure() const { return m_failure; }

	std::chrono::milliseconds get_connect_timeout() const { return m_connect_timeout; }
	std::chrono::milliseconds get_send_recv_timeout() const { return m_send_recv_timeout; }
	void set_connect_timeout(std::chrono::milliseconds timeout) { m_connect_timeout = timeout; }
	void set_send_recv_timeout(std::chrono::milliseconds timeout)
	{
		m_send_recv_timeout = timeout;
	}

	static std::chrono::milliseconds get_default_connect_timeout();

	/** Bounds the blocking reads and writes of one descriptor; zero lifts the bound. */
	static void set_io_timeout(int fd, std::chrono::milliseconds timeout);

	// Waits for readability of any socket; false for an empty list or a
	// failed wait (out untouched), else true with the ready entries in out.
	static bool poll(const std::vector<poll_sock> &socks, std::vector<poll_sock> &out,
	                 std::chrono::milliseconds timeout);

	// Starts an accept loop on its own thread; returns the bound port, or 0
	// when the listener could not be set up.
	static uint16_t listen(port_spec spec, new_connection_cb new_conn, error_cb on_error,
	                       void *data);
	// Ends every accept loop; with wait, returns once none runs any more.
	static void stop_listening(bool wait);
	static void listen_thread_loop(int fd, SSL_CTX *ctx, new_connection_cb new_conn,
	                               error_cb on_error, void *data);

	// Resolves as the socket library would (an address literal without
	// asking), through the system-call table; false with failure filled.
	static bool resolve(const std::string &host, uint16_t port, Poco::Net::SocketAddress &out,
	                    connect_failure &failure);
	// Connects a fresh stream descriptor to address within timeout, through
	// the system-call table; the descriptor is blocking again afterwards.
	// False with failure filled (the caller still owns fd).
	static bool connect_fd(int fd, const Poco::Net::SocketAddress &address,
	                       std::chrono::milliseconds timeout, connect_failure &failure);
	// A new stream descriptor connected to address, or -1 with failure filled.
	static int open_connected(const Poco::Net::SocketAddress &address,
	                          std::chrono::milliseconds timeout, connect_failure &failure);

	// A name or address that can stand as a host in a request line: not
	// empty, no blank, control character or "/". Anything else could carry
	// further lines or a path into what a proxy receives.
	static bool is_valid_host(const std::string &host);

protected:
	// "host:port", as connect failures name their target.
	static std::string target_of(const std::string &host, uint16_t port);
	// resolve and open_connected for a connect of this socket: false or -1
	// after fail_connect.
	bool resolve_target(const std::string &host, uint16_t port, Poco::Net::SocketAddress &out);
	int open_target(const std::string &target, const Poco::Net::SocketAddress &address);
	// Records why a connect to target failed and logs it; returns false.
	bool fail_connect(const std::string &target, connect_failure failure);
	// The same for an error the socket library raised.
	bool fail_connect(const std::string &target, const std::exception &error);

	// A send that timed out with more than the send buffer holds cannot
	// succeed by waiting; logs that case and tells it apart.
	static bool exceeds_transmit_buffer(uint32_t len, const std::string &error_text);

	std::chrono::milliseconds m_connect_timeout;
	std::chrono::milliseconds m_send_recv_timeout;
	connect_failure m_failure;

	static std::atomic<bool> m_listen;
	static std::atomic<uint32_t> m_num_listen_threads;
};
