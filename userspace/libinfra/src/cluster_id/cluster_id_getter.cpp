#include "cluster_id/cluster_id_getter.h"

#include "files/regular_file.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "utils/trovi_strings.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/OAuth20Credentials.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/URI.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
const log_sink s_log(__FILE__, "");

const char SERVICE_ACCOUNT_CA[] = "/var/run/secrets/kubernetes.io/serviceaccount/ca.crt";
const char CIPHERS[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
const int VERIFICATION_DEPTH = 9;
const long SOCKET_TIMEOUT_S = 10;
// How often an attempt's deadline is looked at while a receive waits.
const int WATCH_PERIOD_MS = 10;
// A reply, or an error about it, is logged cut to this many bytes.
const size_t SHOWN_BYTES = 256;
const uint64_t NS_PER_MS = 1000000ULL;
const uint64_t NS_PER_S = 1000000000ULL;

std::string shown(const std::string &text)
{
	return trovi_utils::escape_control(text, SHOWN_BYTES);
}

// OpenSSL through POCO for the life of one request.
struct ssl_scope
{
	ssl_scope() { Poco::Net::initializeSSL(); }
	~ssl_scope() { Poco::Net::uninitializeSSL(); }
};

// The body up to the size limit and the attempt's deadline; false past either.
// Each step takes what one receive gave, so the deadline is looked at as
// bytes trickle in, not after a buffer's worth of them.
bool read_body(std::istream &in, uint64_t deadline, std::string &body)
{
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	std::streambuf *source = in.rdbuf();
	char buffer[4096];
	while(source->sgetc() != std::char_traits<char>::eof())
	{
		const std::streamsize ready = std::min<std::streamsize>(
		    std::max<std::streamsize>(source->in_avail(), 1), sizeof(buffer));
		body.append(buffer, static_cast<size_t>(source->sgetn(buffer, ready)));
		if(body.size() > cluster_id_getter::MAX_REPLY_BYTES ||
		   platform->monotonic_ns() > deadline)
		{
			return false;
		}
	}
	return true;
}
} // namespace

// Every receive of the session has its own time-out, which a peer sending a
// byte now and then never reaches: this one is for the attempt as a whole.
// At the deadline the connection is shut (the descriptor only, never the TLS
// state, which the attempt's thread owns), so whatever receive is waiting
// fails at once.
class cluster_id_getter::attempt_session : public Poco::Net::HTTPSClientSession
{
public:
	using Poco::Net::HTTPSClientSession::HTTPSClientSession;
	~attempt_session() override { stop(); }

	/** Starts the watch of one attempt; the clock is the platform's. */
	void start(uint64_t deadline)
	{
		stop();
		m_stopping = false;
		m_expired = false;
		m_deadline = deadline;
		m_watch = std::thread([this] { watch(); });
	}
	/** Ends the watch; true when the deadline passed during the attempt. */
	bool stop()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_stopping = true;
			m_fd = -1;
		}
		m_wake.notify_all();
		if(m_watch.joinable())
		{
			m_watch.join();
		}
		return m_expired;
	}

protected:
	void connect(const Poco::Net::SocketAddress &address) override
	{
		Poco::Net::HTTPSClientSession::connect(address);
		std::lock_guard<std::mutex> lock(m_mutex);
		m_fd = socket().impl()->sockfd();
		if(m_expired)
		{
			tvagent::get_agent_platform()->shutdown(m_fd, SHUT_RDWR);
		}
	}

private:
	void watch()
	{
		const tvagent::agent_platform *platform = tvagent::get_agent_platform();
		std::unique_lock<std::mutex> lock(m_mutex);
		while(!m_stopping)
		{
			if(platform->monotonic_ns() >= m_deadline)
			{
				m_expired = true;
				if(m_fd >= 0)
				{
					platform->shutdown(m_fd, SHUT_RDWR);
				}
				return;
			}
			m_wake.wait_for(lock, std::chrono::milliseconds(WATCH_PERIOD_MS));
		}
	}

	std::mutex m_mutex;
	std::condition_variable m_wake;
	std::thread m_watch;
	bool m_stopping = false;
	std::atomic<bool> m_expired{false};
	uint64_t m_deadline = 0;
	int m_fd = -1;
};

const std::string cluster_id_getter::DEFAULT_NAMESPACE_PATH = "/api/v1/namespaces/default";
const size_t cluster_id_getter::MAX_REPLY_BYTES = 1024 * 1024;
const size_t cluster_id_getter::MAX_UID_BYTES = 36;
const uint64_t cluster_id_getter::ATTEMPT_DEADLINE_NS = 30ULL * 1000000000ULL;

type_config<uint16_t> cluster_id_getter::c_max_retry(
    5, "Max number of retry before giving up trying to get the cluster id", "k8s_state_be_push",
    "max_retry", "");
type_config<uint16_t>
    cluster_id_getter::c_max_delay(5, "Max delay in seconds between attempts to get the cluster id",
                                   "k8s_state_be_push", "max_delay", "");

cluster_id_getter::cluster_id_getter(const std::string &url, const std::string &token_path,
                                     const std::string &ca_path)
    : m_url(url), m_token_path(token_path), m_ca_path(ca_path)
{
}

std::string cluster_id_getter::get_cluster_id()
{
	ssl_scope ssl;
	std::string id;
	std::unique_ptr<attempt_session> client;
	std::unique_ptr<Poco::Net::HTTPRequest> request;
	try
	{
		Poco::URI uri(m_url);
		uri.setPath(DEFAULT_NAMESPACE_PATH);
		Poco::Net::Context::Ptr context = new Poco::Net::Context(
		    Poco::Net::Context::CLIENT_USE, "", "",
		    m_ca_path.empty() ? SERVICE_ACCOUNT_CA : m_ca_path,
		    Poco::Net::Context::VERIFY_STRICT, VERIFICATION_DEPTH, false, CIPHERS);
		// The scheme does not matter: the token only ever travels over TLS.
		client = std::make_unique<attempt_session>(uri.getHost(), uri.getPort(), context);
		client->setTimeout(Poco::Timespan(SOCKET_TIMEOUT_S, 0));
		request = std::make_unique<Poco::Net::HTTPRequest>(
		    Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery(),
		    Poco::Net::HTTPMessage::HTTP_1_1);
	}
	catch(const std::exception &e)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "[K8S_BE_PUSH] Got exception while trying to get the kubernetes cluster id: %s",
		    shown(e.what()).c_str());
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] Unable to retrieve kubernetes cluster id after %d attemps",
		          static_cast<int>(c_max_retry.get_value()));
		return id;
	}
	std::string token = read_file(m_token_path);
	if(!token.empty() && !token_from_file(token))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] The token file %s holds more than one line",
		          m_token_path.c_str());
	}
	if(token.empty())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] Unable to get the cluster id");
	}
	else
	{
		Poco::Net::OAuth20Credentials(token).authenticate(*request);
		id = do_request_with_retry(*client, *request);
	}
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "[K8S_BE_PUSH] kubernetes cluster id is: %s", shown(id).c_str());
	}
	return id;
}

std::string cluster_id_getter::do_request_with_retry(attempt_session &client,
                                                     Poco::Net::HTTPRequest &request)
{
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	// The retries' jitter is seeded from the wall clock in seconds.
	std::srand(static_cast<unsigned>(platform->realtime_ns() / NS_PER_S));
	const uint16_t retries = c_max_retry.get_value();
	const uint64_t delay_ms = static_cast<uint64_t>(c_max_delay.get_value()) * 1000;
	std::string id;
	try
	{
		for(uint16_t attempt = 0; attempt < retries; ++attempt)
		{
			if(delay_ms != 0)
			{
				platform->sleep_ns((static_cast<uint64_t>(std::rand()) % delay_ms) *
				                   NS_PER_MS);
			}
			const uint64_t deadline = platform->monotonic_ns() + ATTEMPT_DEADLINE_NS;
			client.start(deadline);
			std::string body;
			bool whole = false;
			try
			{
				client.sendRequest(request);
				Poco::Net::HTTPResponse response;
				std::istream &in = client.receiveResponse(response);
				if(response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
				{
					client.stop();
					continue;
				}
				whole = read_body(in, deadline, body);
			}
			catch(const std::exception &)
			{
				// Cut at the deadline: told as a reply that took too long.
				if(!client.stop())
				{
					throw;
				}
			}
			if(client.stop() || !whole)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "[K8S_BE_PUSH] The cluster id reply exceeds %zu bytes or "
				          "took too long",
				          MAX_REPLY_BYTES);
				break;
			}
			id = get_cluster_id_from_json(body);
			break;
		}
	}
	catch(const std::exception &e)
	{
		const auto *poco = dynamic_cast<const Poco::Exception *>(&e);
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "[K8S_BE_PUSH] Got exception while trying to get the kubernetes cluster id: %s",
		    shown(poco != nullptr ? poco->displayText() : e.what()).c_str());
	}
	if(id.empty())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] Unable to retrieve kubernetes cluster id after %d attemps",
		          static_cast<int>(retries));
	}
	return id;
}

std::string cluster_id_getter::read_file(const std::string &path)
{
	// Only a regular file: a FIFO at the name must not hold the constructor.
	std::string content;
	std::string reason;
	if(regular_file::read(path, content, reason) != regular_file::read_status::ok)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] Error opening the token file %s", path.c_str());
		return "";
	}
	return content;
}

bool cluster_id_getter::token_from_file(std::string &token)
{
	while(!token.empty() && (token.back() == '\n' || token.back() == '\r'))
	{
		token.pop_back();
	}
	if(token.find_first_of("\r\n") != std::string::npos)
	{
		token.clear();
		return false;
	}
	return true;
}

std::string cluster_id_getter::get_cluster_id_from_json(const std::string &json)
{
	std::string uid;
	try
	{
		uid = nlohmann::json::parse(json).at("metadata").at("uid").get<std::string>();
	}
	catch(const std::exception &e)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] Error parsing json %s. Error: %s", shown(json).c_str(),
		          shown(e.what()).c_str());
		return "";
	}
	if(uid.size() > MAX_UID_BYTES)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "[K8S_BE_PUSH] The uid in the reply is %zu bytes, longer than a uid: %s",
		          uid.size(), shown(uid).c_str());
		return "";
	}
	return uid;
}
