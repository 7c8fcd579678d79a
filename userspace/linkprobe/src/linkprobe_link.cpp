#include "linkprobe_link.h"

#include "collector/cm_poco_secure_socket.h"
#include "collector/cm_poco_socket.h"
#include "collector/cm_proxy_tunnel.h"
#include "collector/cm_read_deadline.h"
#include "process/path_utils.h"
#include "protocol/protobuf_compression.h"
#include "protocol/protocol.h"

#include "utils/trovi_strings.h"
#include "utils/trovi_utils.h"

#include "handshake.pb.h"
#include "tavrix.pb.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/NetException.h>

#include <google/protobuf/unknown_field_set.h>

#include <arpa/inet.h>
#include <zlib.h>

#include <cstring>
#include <iostream>

namespace linkprobe
{
namespace
{
struct reply_frame
{
	uint8_t message_type = 0;
	const uint8_t *payload = nullptr;
	uint32_t payload_len = 0;
};

// Reads exactly len bytes: a TLS socket hands over one record per read.
// The whole frame shares one deadline, so a trickling peer cannot stretch it.
bool receive_exact(cm_socket &sock, cm_read_deadline &deadline, uint8_t *buf, uint32_t len)
{
	uint32_t got = 0;
	while(got < len)
	{
		const int64_t ret = sock.receive(buf + got, len - got);
		if(ret <= 0)
		{
			return false;
		}
		got += static_cast<uint32_t>(ret);
		const bool in_time = deadline.got_bytes();
		if(got < len && !in_time)
		{
			return false;
		}
	}
	return len > 0;
}

// The reading rule of the frames: version 4 header first, the rest of a
// version 5 header behind it, then the payload. A frame that does not fit
// the buffer, is shorter than its header or does not arrive within the
// socket time-out of its first byte is a failed read.
bool receive_frame(cm_socket &sock, std::vector<uint8_t> &buf, const char *payload_error,
                   reply_frame &frame)
{
	cm_read_deadline deadline(sock.get_fd(), sock.get_send_recv_timeout());
	const uint32_t v4_len = sizeof(tvagent_protocol_header_v4);
	if(!receive_exact(sock, deadline, buf.data(), v4_len))
	{
		return false;
	}
	tvagent_protocol_header_v4 hdr{};
	tvagent_protocol::parse_header(buf.data(), v4_len, &hdr);
	const uint32_t hdr_len = tvagent_protocol::header_len(hdr);
	uint32_t payload_start = v4_len;
	if(hdr_len > v4_len)
	{
		if(!receive_exact(sock, deadline, buf.data() + v4_len, hdr_len - v4_len))
		{
			std::cerr << "Error reading additional header bytes from socket"
			          << std::endl;
			return false;
		}
		payload_start = hdr_len;
	}
	if(hdr.len < payload_start || hdr.len > buf.size() ||
	   !receive_exact(sock, deadline, buf.data() + payload_start, hdr.len - payload_start))
	{
		std::cerr << payload_error << std::endl;
		return false;
	}
	frame.message_type = hdr.messagetype;
	frame.payload = buf.data() + payload_start;
	frame.payload_len = hdr.len - payload_start;
	return true;
}

// A handshake reply is small; more than this once inflated is a bomb.
constexpr size_t MAX_INFLATED_REPLY = 16 * 1024 * 1024;

// Inflates a gzip or zlib stream (told by its header), member after member.
// Only whole members count: one cut before its trailer was never checked
// against its checksum.
bool inflate_reply(const reply_frame &frame, std::string &out)
{
	z_stream z{};
	// 15 window bits, +32: detect gzip or zlib by the header.
	if(inflateInit2(&z, 15 + 32) != Z_OK)
	{
		return false;
	}
	z.next_in = const_cast<Bytef *>(frame.payload);
	z.avail_in = frame.payload_len;
	unsigned char chunk[16384];
	int ret = Z_OK;
	while(true)
	{
		z.next_out = chunk;
		z.avail_out = sizeof(chunk);
		ret = inflate(&z, Z_NO_FLUSH);
		out.append(reinterpret_cast<const char *>(chunk), sizeof(chunk) - z.avail_out);
		if(out.size() > MAX_INFLATED_REPLY)
		{
			ret = Z_DATA_ERROR;
			break;
		}
		if(ret == Z_STREAM_END && z.avail_in > 0)
		{
			ret = inflateReset(&z);
			continue;
		}
		if(ret != Z_OK)
		{
			break;
		}
		if(z.avail_in == 0 && z.avail_out != 0)
		{
			// All input taken and the member has not ended.
			ret = Z_BUF_ERROR;
			break;
		}
	}
	inflateEnd(&z);
	return ret == Z_STREAM_END;
}

// Replies are compressed by the collector.
template <typename T> void decode_reply(const reply_frame &frame, T &msg)
{
	std::string inflated;
	if(!inflate_reply(frame, inflated) || !msg.ParseFromString(inflated))
	{
		tvagent_protocol::buffer_to_protobuf_error(&msg, PROTOCOL_COMPRESSION_GZIP);
	}
}

void handle_error(const reply_frame &frame)
{
	tavrixproto::error_message err;
	decode_reply(frame, err);
	std::string text = "unknown";
	if(err.has_type())
	{
		text = tavrixproto::error_type_Name(err.type());
	}
	else
	{
		// A type this schema does not know is kept aside as an unknown field.
		const auto &unknown = err.GetReflection()->GetUnknownFields(err);
		for(int i = 0; i < unknown.field_count(); ++i)
		{
			const auto &field = unknown.field(i);
			if(field.number() == tavrixproto::error_message::kTypeFieldNumber &&
			   field.type() == google::protobuf::UnknownField::TYPE_VARINT)
			{
				text = std::to_string(static_cast<int64_t>(field.varint()));
			}
		}
	}
	if(err.has_description() && !err.description().empty())
	{
		// The collector's words reach a terminal: no escape sequence or
		// line of its own may pass.
		text += " (" + trovi_utils::escape_control(err.description()) + ")";
	}
	std::cerr << "Received error message: " << text << std::endl;
}

bool send_message(cm_socket &sock, std::shared_ptr<serialized_buffer> &buf, uint8_t version)
{
	tvagent_protocol_header_v5 hdr{};
	tvagent_protocol::build_header(buf, version, hdr, 0, 0);
	// Header and payload in one write: two small writes would wait out the
	// peer's delayed acknowledgement. A failed send shows as a failed read.
	std::string frame(reinterpret_cast<const char *>(&hdr),
	                  tvagent_protocol::header_len(version));
	frame += buf->buffer;
	sock.send(reinterpret_cast<const uint8_t *>(frame.data()),
	          static_cast<uint32_t>(frame.size()));
	return true;
}

// A reply that is neither the expected type nor an error report fails the phase.
bool unexpected_reply(const reply_frame &frame)
{
	if(frame.message_type == tavrixproto::ERROR_MESSAGE)
	{
		handle_error(frame);
	}
	else
	{
		std::cerr << "Unexpected message type received: "
		          << static_cast<unsigned>(frame.message_type) << std::endl;
	}
	return false;
}

bool phase_one(cm_socket &sock, const linkprobe_settings &settings,
               std::shared_ptr<protobuf_compressor> &compressor, std::vector<uint8_t> &buf)
{
	const uint64_t now = trovi_utils::get_current_time_ns();
	tavrixproto::protocol_init init;
	init.set_timestamp_ns(now);
	init.set_machine_id(settings.machine_id);
	init.set_customer_id(settings.customer_key);
	init.add_supported_protocol_versions(tvagent_protocol::PROTOCOL_VERSION_5);
	auto msg =
	    tvagent_protocol::message_to_buffer(now, tavrixproto::PROTOCOL_INIT, init, compressor);
	if(!msg)
	{
		std::cerr << "Fatal error serializing first handshake message" << std::endl;
		return false;
	}
	send_message(sock, msg, tvagent_protocol::PROTOCOL_VERSION_4);
	std::cout << "Waiting for handshake phase 1 response..." << std::endl;
	reply_frame frame;
	if(!receive_frame(sock, buf, "Error reading first handshake message payload", frame))
	{
		return false;
	}
	if(frame.message_type != tavrixproto::PROTOCOL_INIT_RESP)
	{
		return unexpected_reply(frame);
	}
	tavrixproto::protocol_init_response resp;
	decode_reply(frame, resp);
	std::cout << "\tHandshake phase 1 result: negotiated protocol version "
	          << resp.protocol_version() << std::endl;
	return true;
}

bool phase_two(cm_socket &sock, const linkprobe_settings &settings,
               std::shared_ptr<protobuf_compressor> &compressor, std::vector<uint8_t> &buf)
{
	const uint64_t now = trovi_utils::get_current_time_ns();
	tavrixproto::handshake_v1 hs;
	hs.set_timestamp_ns(now);
	hs.set_machine_id(settings.machine_id);
	hs.set_customer_id(settings.customer_key);
	hs.add_supported_compressions(tavrixproto::COMPRESSION_GZIP);
	hs.add_supported_compressions(tavrixproto::COMPRESSION_NONE);
	hs.add_supported_agg_intervals(1);
	hs.add_supported_agg_intervals(10);
	hs.add_supported_raw_prometheus(tavrixproto::PROMREAP_NO_SUPPORT);
	hs.add_supported_raw_prometheus(tavrixproto::PROMREAP_V2_SUPPORT);
	hs.add_supported_custom_metric_limits(tavrixproto::CUSTOM_METRIC_10k);
	hs.add_supported_custom_metric_limits(tavrixproto::CUSTOM_METRIC_20k);
	hs.add_supported_custom_metric_limits(tavrixproto::CUSTOM_METRIC_50k);
	hs.add_supported_custom_metric_limits(tavrixproto::CUSTOM_METRIC_100k);
	hs.add_prom_fastproto(tavrixproto::FASTPROTO_NO_SUPPORT);
	hs.add_prom_fastproto(tavrixproto::FASTPROTO_SUPPORT);
	hs.add_prom_scraper_version(tavrixproto::PROMREAP_V0);
	hs.add_prom_scraper_version(tavrixproto::PROMREAP_V1);
	hs.add_prom_scraper_version(tavrixproto::PROMREAP_V2);
	hs.add_prom_config(tavrixproto::PROM_CONFIG_NO_SUPPORT);
	hs.add_prom_config(tavrixproto::PROM_CONFIG_SUPPORT);
	hs.add_prom_optimized(tavrixproto::PROM_OPTIMIZED_NO_SUPPORT);
	hs.add_prom_optimized(tavrixproto::PROM_OPTIMIZED_SUPPORT);
	auto msg = tvagent_protocol::message_to_buffer(now, tavrixproto::PROTOCOL_HANDSHAKE_V1, hs,
	                                               compressor);
	if(!msg)
	{
		std::cerr << "Fatal error serializing second handshake message" << std::endl;
		return false;
	}
	send_message(sock, msg, tvagent_protocol::PROTOCOL_VERSION_5);
	std::cerr << "Waiting for handshake phase 2 response..." << std::endl;
	reply_frame frame;
	if(!receive_frame(sock, buf, "Error reading second handshake message payload", frame))
	{
		return false;
	}
	if(frame.message_type != tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP)
	{
		return unexpected_reply(frame);
	}
	tavrixproto::handshake_v1_response resp;
	decode_reply(frame, resp);
	std::cout << "\tHandshake phase 2 result:\n"
	          << "\t\tcompression: " << tavrixproto::compression_Name(resp.compression())
	          << "\n"
	          << "\t\taggregation interval: " << resp.agg_interval() << "\n"
	          << "\t\traw prometheus support: "
	          << tavrixproto::raw_prometheus_support_Name(resp.raw_prometheus()) << "\n"
	          << "\t\tfastproto support: "
	          << tavrixproto::fastproto_support_Name(resp.prom_fastproto()) << "\n"
	          << "\t\tk8s state be push support: "
	          << tavrixproto::k8s_state_be_push_support_Name(resp.supported_k8s_state_be_push())
	          << "\n"
	          << "\t\tcustom metric limit: "
	          << tavrixproto::custom_metric_limit_value_Name(resp.custom_metric_limit())
	          << std::endl;
	return true;
}

http_tunnel::proxy_connection make_proxy_connection(const linkprobe_settings &s)
{
	http_tunnel::proxy_connection conn;
	conn.proxy_host = s.proxy_host;
	conn.proxy_port = s.proxy_port;
	conn.server_host = s.collector_host;
	conn.server_port = s.collector_port;
	conn.proxy_user = s.proxy_user;
	conn.proxy_password = s.proxy_password;
	conn.ssl = s.collector_ssl;
	conn.proxy_ssl = s.proxy_ssl;
	conn.ca_cert_paths = {s.ca_cert_dir};
	conn.ssl_ca_certificate = s.collector_ca_cert;
	if(!s.proxy_ca_cert_default ||
	   Poco::File(path_utils::append_to_path(s.root_dir, s.proxy_ca_cert)).exists())
	{
		conn.proxy_ca_certificate = s.proxy_ca_cert;
	}
	conn.root_dir = s.root_dir;
	conn.verify_certificate = s.verify_collector;
	conn.verify_proxy_certificate = s.verify_proxy;
	return conn;
}

// The tunnel's failures to reach the proxy, in the words of the socket library's errors.
void report_tunnel_failure(const cm_socket::connect_failure &failure)
{
	using kind = cm_socket::connect_failure::kind;
	switch(failure.what)
	{
	case kind::none:
		break;
	case kind::timed_out:
		std::cerr << "Timeout while establishing proxy tunnel" << std::endl;
		break;
	case kind::unresolved:
	case kind::io:
		std::cerr << "Error while establishing proxy tunnel: " << failure.message << " ("
		          << failure.name << ")" << std::endl;
		break;
	case kind::other:
		std::cerr << "Error while establishing proxy tunnel: " << failure.text << std::endl;
		break;
	}
}

std::shared_ptr<cm_socket> connect_through_proxy(const linkprobe_settings &settings)
{
	cm_socket::connect_failure failure;
	try
	{
		auto sock =
		    http_tunnel::establish_tunnel(make_proxy_connection(settings), &failure);
		if(sock)
		{
			return sock;
		}
		report_tunnel_failure(failure);
		return nullptr;
	}
	// What the request's send lets through.
	catch(const Poco::TimeoutException &)
	{
		failure.what = cm_socket::connect_failure::kind::timed_out;
	}
	catch(const Poco::IOException &ex)
	{
		failure.what = cm_socket::connect_failure::kind::io;
		failure.message = ex.message();
		failure.name = ex.name();
	}
	catch(const Poco::Exception &ex)
	{
		failure.what = cm_socket::connect_failure::kind::other;
		failure.text = ex.displayText();
	}
	catch(const std::exception &ex)
	{
		failure.what = cm_socket::connect_failure::kind::other;
		failure.text = ex.what();
	}
	report_tunnel_failure(failure);
	return nullptr;
}

std::shared_ptr<cm_socket> connect_direct(const linkprobe_settings &settings)
{
	std::shared_ptr<cm_socket> sock;
	try
	{
		if(settings.collector_ssl)
		{
			sock = std::make_shared<cm_poco_secure_socket>(
			    std::vector<std::string>{settings.ca_cert_dir},
			    settings.collector_ca_cert, settings.verify_collector);
		}
		else
		{
			sock = std::make_shared<cm_poco_socket>();
		}
	}
	catch(const std::exception &)
	{
		// Unusable certificate settings: the generic line says it.
		return nullptr;
	}
	if(sock->connect(settings.collector_host, settings.collector_port))
	{
		return sock;
	}
	const cm_socket::connect_failure &failure = sock->last_connect_failure();
	switch(failure.what)
	{
	case cm_socket::connect_failure::kind::unresolved:
		// Not found, no address, or no answer from the resolver at all.
		std::cerr << "Connection failed: could not resolve host " << settings.collector_host
		          << std::endl;
		break;
	case cm_socket::connect_failure::kind::timed_out:
		std::cerr << "Timeout while connecting to host" << std::endl;
		break;
	case cm_socket::connect_failure::kind::io:
		// The system's error (refused, unreachable, reset), with the address
		// as a failing proxy hop names it; a failed TLS handshake has none
		// and the generic line says it.
		if(failure.code != 0)
		{
			std::cerr << "Error while connecting to collector: "
			          << settings.collector_host << ":" << settings.collector_port
			          << " (" << strerror(failure.code) << ")" << std::endl;
		}
		break;
	default:
		break;
	}
	return nullptr;
}
} // namespace

std::shared_ptr<cm_socket> connect_to_collector(const linkprobe_settings &settings)
{
	if(!settings.proxy_host.empty() && settings.proxy_port != 0)
	{
		return connect_through_proxy(settings);
	}
	return connect_direct(settings);
}

bool run_handshake(cm_socket &sock, const linkprobe_settings &settings)
{
	std::vector<uint8_t> buf(RECEIVE_BUFFER_SIZE);
	auto compressor = protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP);
	try
	{
		return phase_one(sock, settings, compressor, buf) &&
		       phase_two(sock, settings, compressor, buf);
	}
	catch(const tvagent_protocol::protocol_error &)
	{
		// Already logged where a logger exists.
	}
	catch(const Poco::Exception &ex)
	{
		// A TLS or I/O error while sending or receiving ends the exchange, not the program.
		std::cerr << "Error during handshake: " << ex.displayText() << std::endl;
	}
	catch(const std::exception &ex)
	{
		std::cerr << "Error during handshake: " << ex.what() << std::endl;
	}
	return false;
}

int connect_and_handshake(const linkprobe_settings &settings)
{
	auto sock = connect_to_collector(settings);
	if(!sock)
	{
		std::cout << "Connection failed!" << std::endl;
		return EXIT_FAILED;
	}
	std::cout << "Connection established!" << std::endl;
	if(!run_handshake(*sock, settings))
	{
		std::cerr << "Failure in handshake" << std::endl;
		return EXIT_FAILED;
	}
	std::cout << "Handshake succeeded! Your connection is working!" << std::endl;
	sock->close();
	return EXIT_WORKS;
}

} // namespace linkprobe
