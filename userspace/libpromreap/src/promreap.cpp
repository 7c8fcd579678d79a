/*
 * Turns lists of local processes into a scrape configuration with job ids, sends it to the
 * companion over the unary connection and takes results from the stream. next drives the work: one
 * pass connects if needed, polls both connections, resets them after a stream error and sends a
 * configuration that is still pending. In threaded mode sendconfig just queues the list and
 * next_th picks it up; otherwise everything runs on the caller's thread. m_mutex guards the job
 * tables, which link ids to jobs, pids, urls, priorities and results and have to change together.
 */
#include "promreap.h"

#include "agent-prom.pb.h"
#include "config_files/prom_config_file_manager.h"
#include "perf/clocks.h"
#include "prom_helper.h"
#include "promreap_log.h"
#include "uri/uri.h"

#include <google/protobuf/text_format.h>

#include <atomic>

const log_sink g_promreap_log(__FILE__, "");

namespace
{
const log_sink &s_log = g_promreap_log;

// Every client draws its job ids from here, so ids are never reused.
std::atomic<int64_t> s_last_job_id{0};

int64_t next_job_id()
{
	// The increment is one atomic step, so two threads cannot draw the same id. The first id is 1.
	return ++s_last_job_id;
}

// The config as the debug line shows it: passwords masked.
std::string config_text(const agent_promreap::Config &config)
{
	// Masking works on a copy, because the original still has to reach the companion with its real
	// passwords.
	agent_promreap::Config shown(config);
	for(agent_promreap::ScrapeConfig &scrape : *shown.mutable_scrape_configs())
	{
		// The mutable calls create an empty target or credentials where there were none; this
		// touches the copy alone.
		agent_promreap::AuthCreds *creds = scrape.mutable_target()->mutable_auth_creds();
		if(creds->has_auth_user_passwd() && !creds->auth_user_passwd().password().empty())
		{
			creds->mutable_auth_user_passwd()->set_password(uri::MASK_TEXT);
		}
	}
	google::protobuf::TextFormat::Printer printer;
	printer.SetSingleLineMode(true);
	std::string text;
	printer.PrintToString(shown, &text);
	return text;
}

// host:port, an IPv6 host in brackets.
std::string address_of(const std::string &host, int port)
{
	// "::1" with port 9090 becomes "[::1]:9090", while "[::1]" keeps its own brackets. An empty
	// host has no colon, so front is not called on it.
	const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
	return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
} // namespace

// Either connection may be null; later uses check for that. A negative connect interval is raised
// to 0 before the unsigned cast, which would otherwise make it enormous. Members are initialised
// in declaration order, so m_conf has to be declared ahead of m_stats, which is built from it.
promreap::promreap(std::shared_ptr<metric_limits> limits, const promreap_conf &conf, bool threaded,
                   flush_interval_t flush_interval, std::unique_ptr<prom_unarygrpc_iface> unary,
                   std::unique_ptr<prom_streamgrpc_iface> stream)
    : m_stream_conn(std::move(stream)), m_unary_conn(std::move(unary)),
      m_connect_interval(
          static_cast<uint64_t>(std::max(0, prom_helper::c_promreap_connect_interval.get_value())) *
          prom_helper::get_one_second_in_ns()),
      m_metric_limits(std::move(limits)), m_threaded(threaded), m_conf(conf),
      m_config_queue(c_config_queue_size), m_flush_interval(std::move(flush_interval)),
      m_stats(m_conf, this)
{
}

promreap::~promreap() = default;

// Publishes the time for the other methods. Without a thread the pass runs right here; in threaded
// mode this call does no more than store the time for next_th to load.
void promreap::next(uint64_t ts)
{
	m_next_ts.store(ts);
	std::atomic_thread_fence(std::memory_order_seq_cst);
	if(!m_threaded)
	{
		next_th();
	}
}

// One pass of the work, on the thread that polls the connections. The pending configuration is
// tried last, so a send that failed during this pass's polling can be repeated in the same pass.
void promreap::next_th()
{
	m_last_ts = m_next_ts.load();
	if(!m_stream_conn || !m_stream_conn->started())
	{
		try_start();
	}
	if(m_threaded)
	{
		std::vector<prom_process> processes;
		if(m_config_queue.get(&processes, c_config_queue_wait_ms))
		{
			sendconfig_th(processes);
		}
		// Has to follow sendconfig_th, which stamps the jobs still wanted and sets the
		// m_last_config_ts that pruning compares them with.
		prune_jobs(m_next_ts.load());
	}
	if(m_unary_conn)
	{
		m_unary_conn->process_queue();
	}
	if(m_stream_conn)
	{
		m_stream_conn->process_queue();
		// The callback merely sets the flag; the reset waits until process_queue has returned, so
		// the stream is not torn down from inside its own callback.
		if(m_stream_error)
		{
			reset();
		}
	}
	if(m_config_pending && m_stream_conn && m_stream_conn->started())
	{
		applyconfig();
	}
}

void promreap::try_start()
{
	if(m_stream_conn && m_stream_conn->started())
	{
		return;
	}
	const uint64_t now = wall_time::nanoseconds();
	if(m_boot_ts == 0)
	{
		// Taken at the first attempt and kept across resets, so later connections and
		// configurations carry the same boot time.
		m_boot_ts = now;
	}
	const int delay = prom_helper::c_promreap_connect_delay.get_value();
	// The signed cast matters for a negative delay, which then never blocks; an unsigned
	// comparison would turn it into a huge one. Seconds are whole: with a delay of 10, 9.9 seconds
	// count as 9 and still wait.
	if(static_cast<int64_t>(prom_helper::elapsed_s(m_boot_ts, now)) < delay)
	{
		return;
	}
	// The interval must be exceeded, not just reached: with 10 seconds, an attempt exactly 10
	// seconds after the last one waits.
	if(now - m_last_connect <= m_connect_interval)
	{
		return;
	}
	start();
	// Recorded whatever start achieved, so failed attempts are spaced by the interval too.
	m_last_connect = now;
}

void promreap::start()
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "promreap starting");
	if(!m_stream_conn)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "No stream connection object provided to Promreap \n");
		return;
	}
	m_stream_conn->start_stream_connection(
	    m_boot_ts,
	    [this](streaming_grpc::Status status, agent_promreap::ScrapeResult &result)
	    {
		    switch(status)
		    {
		    case streaming_grpc::OK:
			    handle_result(result);
			    // Returns instead of breaking, because everything that leaves the switch is marked
			    // as a stream error below.
			    return;
		    case streaming_grpc::ERROR:
			    s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			              "promreap start grpc failed");
			    break;
		    case streaming_grpc::SHUTDOWN:
			    s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			              "promreap grpc shut down");
			    break;
		    default:
			    s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			              "promreap received unknown status %d",
			              static_cast<int>(status));
			    break;
		    }
		    m_stream_error = true;
	    });
}

// Drops both connections but keeps the jobs, their results and m_config. try_start reopens the
// stream in a later pass.
void promreap::reset()
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "resetting connection");
	m_stream_error = false;
	if(m_stream_conn)
	{
		m_stream_conn->reset();
	}
	if(m_unary_conn)
	{
		m_unary_conn->reset();
	}
	// sendconfig ignores an unchanged list, so without this flag a reconnected companion would get
	// no configuration until the processes change.
	m_config_pending = true;
}

// Sends m_config, or leaves m_config_pending set so that next_th tries again once the stream runs.
void promreap::applyconfig()
{
	if(m_conf.m_prom_service_discovery)
	{
		// Under service discovery no configuration is sent; clearing the flag keeps next_th from
		// coming back here on each pass.
		m_config_pending = false;
		return;
	}
	if(!m_stream_conn || !m_stream_conn->started())
	{
		m_config_pending = true;
		return;
	}
	if(!m_unary_conn)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "No unary connection object provided to Promreap \n");
		return;
	}
	// A refused call, for example while another is running, leaves the flag true for a retry. The
	// callback runs later, inside process_queue, so this assignment does not overwrite a failure
	// it reports.
	m_config_pending = !m_unary_conn->send_config(
	    m_boot_ts, m_config,
	    [this](bool sent)
	    {
		    if(sent)
		    {
			    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			              "config sent successfully");
			    return;
		    }
		    s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		              "failed to send config, retrying");
		    // The retry sends whatever m_config holds by then, which may be newer than the
		    // configuration that failed.
		    m_config_pending = true;
	    });
}

void promreap::sendconfig(const std::vector<prom_process> &processes)
{
	// The comparison covers every field and the order of the list. Skipping a repeat does not age
	// the jobs, since neither their config_ts nor m_last_config_ts moves.
	if(processes == m_last_procs)
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "not sending duplicate config");
		return;
	}
	if(m_threaded)
	{
		// A list the full queue refused is not the last one sent: the next
		// offer of the same list must try again.
		if(!m_config_queue.put(processes))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "config queue full");
			return;
		}
		m_last_procs = processes;
		return;
	}
	m_last_procs = processes;
	sendconfig_th(processes);
	// next_th prunes in threaded mode alone, so the unthreaded path does it here, after the new
	// stamps are in place.
	prune_jobs(m_next_ts.load());
}

void promreap::sendconfig_th(const std::vector<prom_process> &processes)
{
	if(m_conf.m_prom_service_discovery)
	{
		return;
	}
	// A new object is built each time instead of changing the old one, which a running call may
	// still share.
	m_config = std::make_shared<agent_promreap::Config>();
	m_config->set_scrape_interval_sec(m_conf.m_interval);
	m_config->set_ingest_raw(m_conf.m_ingest_raw);
	m_config->set_ingest_legacy(m_conf.m_ingest_calculated);
	m_config->set_legacy_histograms(m_conf.m_histograms);
	{
		// Held over the whole loop because assign_job_id works on the job tables without locking;
		// released before any sending.
		std::lock_guard<std::mutex> lock(m_mutex);
		const uint64_t ts = m_next_ts.load();
		for(const prom_process &process : processes)
		{
			const auto url = process.m_options.find("url");
			// A url option wins over the ports and gives one job. Otherwise each port gets its
			// own: ports 8080 and 9090 make two jobs under the same pid.
			if(url != process.m_options.end())
			{
				addscrapeconfig(process.m_pid, url->second, process.m_container_id,
				                process.m_options, process.m_path, 0,
				                process.m_tags, process.m_infra_tags, ts);
			}
			else if(!process.m_ports.empty())
			{
				for(uint16_t port : process.m_ports)
				{
					addscrapeconfig(process.m_pid, "", process.m_container_id,
					                process.m_options, process.m_path, port,
					                process.m_tags, process.m_infra_tags, ts);
				}
			}
			else
			{
				s_log.log(
				    Poco::Message::PRIO_WARNING, __LINE__,
				    "scrape rule for pid %d doesn't include port number or url",
				    process.m_pid);
			}
		}
		// The list's jobs carry this same stamp, so older ones stand out: if A and B were sent at
		// 100 and just A at 200, B still has 100 and prune_jobs marks it stale.
		m_last_config_ts = ts;
	}
	// Checked first because config_text copies the whole configuration.
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "sending config %s",
		          config_text(*m_config).c_str());
	}
	applyconfig();
}

// Adds one target to m_config and ties it to a job id. The caller must hold m_mutex and have set
// m_config. Infrastructure tags travel with the target, while the rule's own tags stay in the job.
void promreap::addscrapeconfig(int pid, const std::string &url, const std::string &container_id,
                               const std::map<std::string, std::string> &options,
                               const std::string &path, uint16_t port,
                               const std::map<std::string, std::string> &tags,
                               const std::unordered_map<std::string, std::string> &infra_tags,
                               uint64_t ts)
{
	std::string job_url;
	std::string scheme;
	std::string address;
	std::string metrics_path;
	std::string url_user;
	std::string url_password;
	int target_port = port;
	if(!url.empty())
	{
		job_url = url;
		try
		{
			const uri parsed(url);
			scheme = parsed.get_scheme();
			target_port = parsed.get_port();
			address = address_of(parsed.get_host(), target_port);
			metrics_path = uri::decode(parsed.get_path(), false);
			if(!parsed.get_query().empty())
			{
				metrics_path += "?" + uri::decode(parsed.get_query(), false);
			}
			url_user = uri::decode(parsed.get_user(), false);
			url_password = uri::decode(parsed.get_password(), false);
		}
		catch(const std::exception &e)
		{
			s_log.log(
			    Poco::Message::PRIO_ERROR, __LINE__,
			    "Could not parse the url %s (%s). Returning without adding scrape "
			    "config.",
			    uri::hide_credentials(url).c_str(), e.what());
			// Nothing has been added to m_config yet, so a bad url leaves no half-filled entry and
			// the remaining processes are still handled.
			return;
		}
	}
	else
	{
		const auto https = options.find("use_https");
		// Just these two spellings select https; "TRUE" or "1" gives http.
		scheme =
		    https != options.end() && (https->second == "true" || https->second == "True")
		        ? "https"
		        : "http";
		const auto host_option = options.find("host");
		const std::string host =
		    host_option != options.end() ? host_option->second : "localhost";
		address = address_of(host, port);
		job_url = scheme + "://" + address + path;
		metrics_path = path;
	}
	agent_promreap::ScrapeConfig *scrape = m_config->add_scrape_configs();
	agent_promreap::Target *target = scrape->mutable_target();
	target->set_scheme(scheme);
	target->set_address(address);
	target->set_metrics_path(metrics_path);
	agent_promreap::Label *port_label = target->add_tags();
	port_label->set_name("port");
	port_label->set_value(std::to_string(target_port));
	for(const auto &tag : infra_tags)
	{
		agent_promreap::Label *label = target->add_tags();
		label->set_name(tag.first);
		label->set_value(tag.second);
	}
	settargetauth(target, options);
	// The address carries no user information: credentials written into the
	// url reach the companion as the target's, unless the options name some.
	if(!url_user.empty() && !target->has_auth_creds())
	{
		agent_promreap::AuthUserPasswd *user =
		    target->mutable_auth_creds()->mutable_auth_user_passwd();
		user->set_username(url_user);
		user->set_password(url_password);
	}
	scrape->set_job_id(assign_job_id(pid, job_url, container_id, tags, ts));
}

// Applies one kind of credentials, in the order certificate, token file, user name; a password
// without a user name is ignored. When none matches, auth_creds stays unset, and addscrapeconfig
// relies on that to fall back to the url's credentials.
void promreap::settargetauth(agent_promreap::Target *target,
                             const std::map<std::string, std::string> &options)
{
	const auto option = [&options](const char *name) { return options.find(name); };
	if(option("auth_cert_path") != options.end())
	{
		agent_promreap::AuthCert *cert = target->mutable_auth_creds()->mutable_auth_cert();
		cert->set_auth_cert_path(option("auth_cert_path")->second);
		if(option("auth_key_path") != options.end())
		{
			cert->set_auth_key_path(option("auth_key_path")->second);
		}
	}
	else if(option("auth_token_path") != options.end())
	{
		target->mutable_auth_creds()->set_auth_token_path(
		    option("auth_token_path")->second);
	}
	else if(option("username") != options.end())
	{
		agent_promreap::AuthUserPasswd *user =
		    target->mutable_auth_creds()->mutable_auth_user_passwd();
		user->set_username(option("username")->second);
		if(option("password") != options.end())
		{
			user->set_password(option("password")->second);
		}
	}
}

// Returns the pid's existing job for this url, or creates one, so a target keeps its id when a
// changed list is sent. The caller must hold m_mutex.
int64_t promreap::assign_job_id(int pid, const std::string &url, const std::string &container_id,
                                const std::map<std::string, std::string> &tags, uint64_t ts)
{
	std::list<int64_t> &ids = m_pids[pid];
	for(int64_t id : ids)
	{
		const auto job = m_jobs.find(id);
		if(job == m_jobs.end())
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "job %ld missing from job-map ", id);
			continue;
		}
		if(job->second.pid == pid && job->second.url == url)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "found existing job %ld for %d.%s", id, pid,
			          uri::hide_credentials(url).c_str());
			// A job that was marked stale but is wanted again is revived under its old id.
			job->second.stale = false;
			job->second.config_ts = ts;
			return id;
		}
	}
	const int64_t id = next_job_id();
	prom_job_config job;
	job.pid = pid;
	job.url = url;
	job.container_id = container_id;
	job.config_ts = ts;
	job.add_tags = tags;
	job.priority = c_configured_job_priority;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "creating job %ld for %d.%s", id, pid,
	          uri::hide_credentials(url).c_str());
	m_jobs.emplace(id, std::move(job));
	ids.push_back(id);
	return id;
}

// Finds or creates the job for a url and job name, and moves an existing job when the priority of
// its name has changed.
int64_t promreap::job_url_to_job_id(const std::string &url, const std::string &job_name)
{
	// Read before the lock is taken, so m_mutex is not held during the call into the file manager.
	const int priority = prom_config_file_manager::instance()->get_job_priority(job_name);
	std::lock_guard<std::mutex> lock(m_mutex);
	const auto key = std::make_pair(url, job_name);
	const auto found = m_joburls.find(key);
	if(found == m_joburls.end())
	{
		const int64_t id = next_job_id();
		prom_job_config job;
		job.url = url;
		job.config_ts = m_next_ts.load();
		job.priority = priority;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "creating job %ld for %s,%s", id,
		          uri::hide_credentials(url).c_str(), job_name.c_str());
		m_jobs.emplace(id, std::move(job));
		m_joburls.emplace(key, id);
		// These jobs have no process and are filed under pid 0, the value by which delete_job
		// knows to clean m_joburls and m_prio_jobs as well.
		m_pids[0].push_back(id);
		m_prio_jobs[priority].push_back(id);
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Setting priority of job name %s to %d", job_name.c_str(), priority);
		return id;
	}
	const int64_t id = found->second;
	prom_job_config &job = m_jobs[id];
	if(job.priority != priority)
	{
		// On a change from 3 to 1 the id leaves list 3, which is erased once empty, and joins list
		// 1. job.priority is updated afterwards because these steps still need the old value.
		m_prio_jobs[job.priority].remove(id);
		if(m_prio_jobs[job.priority].empty())
		{
			m_prio_jobs.erase(job.priority);
		}
		m_prio_jobs[priority].push_back(id);
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Updating priority of job name %s from %d to %d", job_name.c_str(),
		          job.priority, priority);
	}
	job.priority = priority;
	return id;
}

// Marks jobs as stale without removing them; removal is delete_job's task.
void promreap::prune_jobs(uint64_t ts)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// The thread can pass here several times before next brings a new time; each time value is
	// handled once.
	if(ts <= m_last_prune_ts)
	{
		return;
	}
	m_last_prune_ts = ts;
	for(auto &entry : m_jobs)
	{
		prom_job_config &job = entry.second;
		// Under service discovery age decides: with an expiration of 300, a job whose data is 299
		// seconds old stays and one at 300 is stale. Otherwise a job is stale when the latest
		// configuration did not include it.
		const bool stale =
		    m_conf.m_prom_service_discovery
		        ? static_cast<int32_t>(prom_helper::elapsed_s(job.data_ts, ts)) >=
		              m_conf.m_metric_expiration
		        : job.config_ts < m_last_config_ts;
		if(stale)
		{
			job.stale = true;
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Marking scrape job %ld, pid %d as stale", entry.first, job.pid);
		}
	}
}

// Removes the job from all the tables. A missing pid entry is logged but does not stop the rest of
// the cleanup.
void promreap::delete_job(int64_t job_id)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	const auto job = m_jobs.find(job_id);
	if(job == m_jobs.end())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Tried deleting missing job %ld",
		          job_id);
		return;
	}
	const int32_t pid = job->second.pid;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Deleting scrape job %ld, pid %d", job_id,
	          pid);
	const auto ids = m_pids.find(pid);
	if(ids == m_pids.end())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "pid %d not found in pidmap for job %ld", pid, job_id);
	}
	else
	{
		ids->second.remove(job_id);
		if(ids->second.empty())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "no scrape jobs left for pid %d, removing", pid);
			// The emptied entry has to go, because pid_has_jobs tests merely whether the pid is
			// present.
			m_pids.erase(ids);
		}
	}
	if(pid == 0)
	{
		// The table is keyed by url and name, so the id has to be searched for. The loop ends
		// right after the erase, which invalidates the iterator.
		for(auto url = m_joburls.begin(); url != m_joburls.end(); ++url)
		{
			if(url->second != job_id)
			{
				continue;
			}
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Removing job %ld for %s,%s",
			          job_id, uri::hide_credentials(url->first.first).c_str(),
			          url->first.second.c_str());
			// The job's own priority: a merge may have changed the file's since.
			const auto listed = m_prio_jobs.find(job->second.priority);
			if(listed != m_prio_jobs.end())
			{
				listed->second.remove(job_id);
				if(listed->second.empty())
				{
					m_prio_jobs.erase(listed);
				}
			}
			m_joburls.erase(url);
			break;
		}
	}
	m_jobresults.erase(job_id);
	// Comes last, since the job's priority is read through this iterator above.
	m_jobs.erase(job);
}

// The shared pointer keeps the result alive after the lock is released, even if delete_job drops
// it meanwhile. out may be null and is filled only when a result is returned. A job without a
// result yet gives null with no warning.
std::shared_ptr<agent_promreap::ScrapeResult> promreap::get_job_result_ptr(int64_t job_id,
                                                                           prom_job_config *out)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	const auto job = m_jobs.find(job_id);
	if(job == m_jobs.end())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "missing config for job %ld",
		          job_id);
		return nullptr;
	}
	const auto result = m_jobresults.find(job_id);
	if(result == m_jobresults.end())
	{
		return nullptr;
	}
	if(out != nullptr)
	{
		*out = job->second;
	}
	return result->second;
}

bool promreap::pid_has_jobs(int pid)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_pids.count(pid) != 0;
}

// One stored result among the pid's jobs is enough; what the result contains is not examined.
bool promreap::pid_has_metrics(int pid)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	const auto ids = m_pids.find(pid);
	if(ids == m_pids.end())
	{
		return false;
	}
	for(int64_t id : ids->second)
	{
		if(m_jobresults.count(id) != 0)
		{
			return true;
		}
	}
	return false;
}

bool promreap::started()
{
	return m_stream_conn && m_stream_conn->started();
}

bool promreap::allow_bypass() const
{
	return prom_helper::c_allow_bypass.get_value() && m_allow_bypass;
}

// m_emit_counters matters only while promreap is in use and the ten-second flush is on; in any
// other case counters are emitted.
bool promreap::emit_counters() const
{
	if(prom_helper::c_use_promreap.get_value() && prom_helper::flush_10s_enabled())
	{
		return m_emit_counters;
	}
	return true;
}

// Returns a copy made under the lock, so the caller can walk it freely; changes to it do not reach
// the real jobs.
std::map<int64_t, promreap::prom_job_config> promreap::jobs()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_jobs;
}
