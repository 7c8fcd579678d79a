#pragma once
// A collector for tests: serves the two-phase handshake on 127.0.0.1 over
// plain TCP or TLS, with scripted replies and faults, and records what the
// agent sent. Written from the frame and handshake formats, sharing no code
// with the agent's side.

#include "collector_frames.h"

#include "handshake.pb.h"
#include "tavrix.pb.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx_test
{

// One reply: the bytes to send (usually a frame), how to send them, or a close.
struct scripted_reply
{
	std::string bytes;
	size_t chunk_size = 0; // 0: all at once; else pieces of this size
	bool close_instead = false;
};

// One frame as the collector received it.
struct received_frame
{
	uint8_t version = 0;
	uint8_t type = 0;
	uint64_t generation = 0;
	uint64_t sequence = 0;
	std::string header;
	std::string payload; // as sent (compressed)
};

inline std::string compressed(const google::protobuf::MessageLite &msg, stream_format format)
{
	return deflate_bytes(msg.SerializeAsString(), format);
}

inline tavrixproto::protocol_init_response default_init_response()
{
	tavrixproto::protocol_init_response resp;
	resp.set_timestamp_ns(1);
	resp.set_machine_id("test-collector");
	resp.set_protocol_version(5);
	return resp;
}

inline tavrixproto::handshake_v1_response default_handshake_response()
{
	tavrixproto::handshake_v1_response resp;
	resp.set_timestamp_ns(2);
	resp.set_machine_id("test-collector");
	resp.set_last_acked_gen_num(0);
	resp.set_last_acked_seq_num(0);
	resp.set_compression(tavrixproto::COMPRESSION_GZIP);
	resp.set_agg_interval(10);
	resp.set_raw_prometheus(tavrixproto::PROMREAP_V2_SUPPORT);
	resp.set_custom_metric_limit(tavrixproto::CUSTOM_METRIC_20k);
	resp.set_prom_fastproto(tavrixproto::FASTPROTO_SUPPORT);
	resp.set_supported_k8s_state_be_push(tavrixproto::K8S_STATE_BE_PUSH_V1_SUPPORT);
	return resp;
}

inline scripted_reply reply_of(uint8_t version, uint8_t type,
                               const google::protobuf::MessageLite &msg,
                               stream_format format = stream_format::gzip)
{
	return scripted_reply{make_frame(version, type, compressed(msg, format))};
}

// The replies of a healthy collector: phase 1 in version 4, phase 2 in version 5.
inline std::vector<scripted_reply> healthy_script(stream_format format = stream_format::gzip)
{
	return {reply_of(4, tavrixproto::PROTOCOL_INIT_RESP, default_init_response(), format),
	        reply_of(5, tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP, default_handshake_response(),
	                 format)};
}

class test_collector
{
public:
	// Plain TCP, or TLS with the given PEM certificate chain and key.
	explicit test_collector(std::vector<scripted_reply> script = healthy_script(),
	                        const std::string &cert_file = "", const std::string &key_file = "")
	    : m_script(std::move(script))
	{
		// A client that hangs up must not end the test program.
		std::signal(SIGPIPE, SIG_IGN);
		if(!cert_file.empty())
		{
			m_ctx = SSL_CTX_new(TLS_server_method());
			if(SSL_CTX_use_certificate_chain_file(m_ctx, cert_file.c_str()) != 1 ||
			   SSL_CTX_use_PrivateKey_file(m_ctx, key_file.c_str(), SSL_FILETYPE_PEM) !=
			       1)
			{
				SSL_CTX_free(m_ctx);
				throw std::runtime_error("test collector: cannot load " +
				                         cert_file);
			}
		}
		m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
		const int one = 1;
		setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if(bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   ::listen(m_fd, 16) != 0)
		{
			throw std::runtime_error("test collector: cannot listen");
		}
		socklen_t len = sizeof(addr);
		getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
		m_port = ntohs(addr.sin_port);
		m_thread = std::thread([this] { serve(); });
	}

	~test_collector()
	{
		m_stop = true;
		m_thread.join();
		::close(m_fd);
		if(m_ctx != nullptr)
		{
			SSL_CTX_free(m_ctx);
		}
	}

	test_collector(const test_collector &) = delete;
	test_collector &operator=(const test_collector &) = delete;

	uint16_t port() const { return m_port; }

	std::vector<received_frame> frames() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_frames;
	}

	size_t connections() const { return m_connections; }

	// The decoded handshake messages the agent sent, if it did.
	bool received_init(tavrixproto::protocol_init &msg) const
	{
		return decode_sent(tavrixproto::PROTOCOL_INIT, msg);
	}
	bool received_handshake(tavrixproto::handshake_v1 &msg) const
	{
		return decode_sent(tavrixproto::PROTOCOL_HANDSHAKE_V1, msg);
	}

private:
	struct connection
	{
		int fd;
		SSL *ssl;

		// Reads exactly len bytes, false when the peer went away first.
		bool read(uint8_t *buf, size_t len)
		{
			size_t got = 0;
			while(got < len)
			{
				const int ret =
				    ssl != nullptr
				        ? SSL_read(ssl, buf + got, static_cast<int>(len - got))
				        : static_cast<int>(::recv(fd, buf + got, len - got, 0));
				if(ret <= 0)
				{
					return false;
				}
				got += static_cast<size_t>(ret);
			}
			return true;
		}

		void write(const std::string &bytes, size_t chunk)
		{
			const size_t step = chunk == 0 ? bytes.size() : chunk;
			for(size_t off = 0; off < bytes.size(); off += step)
			{
				const size_t n = std::min(step, bytes.size() - off);
				if(ssl != nullptr)
				{
					SSL_write(ssl, bytes.data() + off, static_cast<int>(n));
				}
				else
				{
					::send(fd, bytes.data() + off, n, MSG_NOSIGNAL);
				}
				if(chunk != 0)
				{
					// Separate segments (and TLS records) for each piece.
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				}
			}
		}
	};

	template <typename T> bool decode_sent(uint8_t type, T &msg) const
	{
		for(const auto &f : frames())
		{
			if(f.type == type)
			{
				return msg.ParseFromString(inflate_bytes(f.payload));
			}
		}
		return false;
	}

	void serve()
	{
		while(!m_stop)
		{
			pollfd pfd{m_fd, POLLIN, 0};
			if(::poll(&pfd, 1, 20) <= 0)
			{
				continue;
			}
			const int client = accept(m_fd, nullptr, nullptr);
			if(client < 0)
			{
				continue;
			}
			++m_connections;
			timeval tv{5, 0};
			setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
			// Replies go out at once, not behind the session tickets' acknowledgement.
			const int one = 1;
			setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			connection conn{client, nullptr};
			if(m_ctx != nullptr)
			{
				conn.ssl = SSL_new(m_ctx);
				SSL_set_fd(conn.ssl, client);
				if(SSL_accept(conn.ssl) != 1)
				{
					ERR_clear_error();
					SSL_free(conn.ssl);
					::close(client);
					continue;
				}
			}
			handle(conn);
			if(conn.ssl != nullptr)
			{
				SSL_shutdown(conn.ssl);
				SSL_free(conn.ssl);
			}
			::close(client);
		}
	}

	void handle(connection &conn)
	{
		for(const auto &reply : m_script)
		{
			received_frame frame;
			uint8_t hdr[22];
			if(!conn.read(hdr, 6))
			{
				return;
			}
			frame.version = hdr[4];
			frame.type = hdr[5];
			const uint32_t hdr_len = frame_header_len(frame.version);
			if(hdr_len > 6 && !conn.read(hdr + 6, hdr_len - 6))
			{
				return;
			}
			if(hdr_len > 6)
			{
				frame.generation = get_be64(hdr + 6);
				frame.sequence = get_be64(hdr + 14);
			}
			frame.header.assign(reinterpret_cast<char *>(hdr), hdr_len);
			const uint32_t total = get_be32(hdr);
			if(total < hdr_len || total > (1u << 24))
			{
				return;
			}
			frame.payload.resize(total - hdr_len);
			if(!frame.payload.empty() &&
			   !conn.read(reinterpret_cast<uint8_t *>(&frame.payload[0]),
			              frame.payload.size()))
			{
				return;
			}
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_frames.push_back(frame);
			}
			if(reply.close_instead)
			{
				return;
			}
			conn.write(reply.bytes, reply.chunk_size);
		}
		// Wait for the agent to hang up, so it reads every reply first.
		uint8_t byte;
		conn.read(&byte, 1);
	}

	std::vector<scripted_reply> m_script;
	SSL_CTX *m_ctx = nullptr;
	int m_fd = -1;
	uint16_t m_port = 0;
	std::atomic<bool> m_stop{false};
	std::atomic<size_t> m_connections{0};
	mutable std::mutex m_mutex;
	std::vector<received_frame> m_frames;
	std::thread m_thread;
};

} // namespace tvx_test
