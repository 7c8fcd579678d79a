#include "security/audit_tap.h"

#include "config/configuration_manager.h"
#include "connections/trovi_connection_manager.h"
#include "files/safe_file.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "security/userdb.h"
#include "settings/env_hash_config.h"
#include "utils/trovi_host.h"
#include "utils/trovi_strings.h"
#include "utils/trovi_utils.h"

#include <arpa/inet.h>
#include <google/protobuf/util/json_util.h>
#include <tap.pb.h>
#include <unistd.h>

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_ns_per_ms = 1000000ULL;
const char *const c_secure_tag_key = "velmor_secure.enabled";

uint64_t now_ns()
{
	return trovi_utils::get_current_time_ns();
}

bool debug_logging()
{
	return g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
}

std::string agent_tags()
{
	const auto *tags = configuration_manager::instance()->get_config<std::string>("tags");
	return tags == nullptr ? std::string() : tags->get_value();
}

std::string digest_bytes(const env_hash &hash)
{
	return std::string(reinterpret_cast<const char *>(hash.m_hash.data()), hash.m_hash.size());
}

/** An environment entry fit for a log line: its name only. */
std::string redacted(const std::string &entry)
{
	return entry.substr(0, entry.find('=')) + "=<redacted>";
}

tap::ConnectionStatus status_of(const trovi_connection::state_transition &change)
{
	if((change.state & trovi_connection::AF_PENDING) != 0)
	{
		return tap::PENDING;
	}
	if((change.state & trovi_connection::AF_CLOSED) != 0)
	{
		return tap::CLOSED;
	}
	return change.error_code != 0 ? tap::FAILED : tap::ESTABLISHED;
}
} // namespace

type_config_ptr<uint32_t> audit_tap::c_max_command_arg_length =
    type_config_builder<uint32_t>(100,
                                  "The maximum length to send for arguments to the command line",
                                  "audit_tap", "max_command_arg_length", "")
        .min(10)
        .max(65536)
        .build();
type_config_ptr<std::string> audit_tap::c_metricsfile =
    type_config_builder<std::string>("",
                                     "Full path of the directory into which the agent will write "
                                     "JSON representations of each audit tap protobufs",
                                     "audit_tap", "metricsfile", "")
        .hidden()
        .post_init(
            [](type_config<std::string> &unit)
            {
	            if(!unit.get_value().empty())
	            {
		            safe_file::make_directories(unit.get_value());
	            }
            })
        .build();
type_config<bool> audit_tap::c_enable_labels(false, "Include labels for audit tap messages",
                                             "audit_tap", "enable_labels", "");
type_config<int>
    audit_tap::c_max_agent_tags(30,
                                "Max amount of agent tags to consider (for performance reasons)",
                                "audit_tap", "max_agent_tags", "");
type_config<std::vector<std::string>> audit_tap::c_included_labels({},
                                                                   "Labels to include in audit tap",
                                                                   "audit_tap", "included_labels",
                                                                   "");
type_config<std::vector<std::string>> audit_tap::c_excluded_labels({},
                                                                   "Labels to exclude in audit tap",
                                                                   "audit_tap", "excluded_labels",
                                                                   "");
type_config<int>
    audit_tap::c_max_files_tracked(1000,
                                   "max amount of file names to keep in memory for files audit",
                                   "audit_tap", "max_files_tracked", "");
type_config<int> audit_tap::c_max_parents_hierarchy(0, "Hierarchy of parent processes to climb",
                                                    "audit_tap", "max_parents_hierarchy", "");

audit_tap::audit_tap(env_hash_config *config, const std::string &machine_id,
                     bool emit_local_connections)
    : m_machine_id(machine_id), m_hostname(trovi_gethostname()),
      m_emit_local_connections(emit_local_connections), m_event_batch(new tap::AuditLog()),
      m_config(config), m_connection_aggregator(now_ns),
      m_labels({"process.name", "host.hostName", "agent.tag", "container.name",
                "kubernetes.cluster.name", "kubernetes.namespace.name",
                "kubernetes.deployment.name", "kubernetes.pod.name", "kubernetes.node.name"})
{
	clear();
	configure_labels_set();
}

audit_tap::~audit_tap() = default;

uint32_t audit_tap::max_command_argument_length()
{
	return c_max_command_arg_length->get_value();
}

void audit_tap::configure_labels_set()
{
	for(const std::string &label : c_included_labels.get_value())
	{
		m_labels.insert(label);
	}
	for(const std::string &label : c_excluded_labels.get_value())
	{
		m_labels.erase(label);
	}
}

void audit_tap::emit_process(thread_analyzer_info *tinfo, userdb *users,
                             infrastructure_state_iface *infra)
{
	if(tinfo == nullptr || !m_reported_pids.insert(static_cast<uint64_t>(tinfo->m_pid)).second)
	{
		return;
	}
	tap::NewProcess *top = m_event_batch->add_newprocessevents();
	populate_process(top, users, tinfo);
	tap::NewProcess *current = top;
	trovi_threadinfo *thread = tinfo;
	for(int level = 0; level < c_max_parents_hierarchy.get_value(); ++level)
	{
		trovi_threadinfo *main = thread->get_main_thread();
		trovi_threadinfo *parent = main == nullptr ? nullptr : main->get_parent_thread();
		if(parent == nullptr)
		{
			break;
		}
		current = current->mutable_parent();
		populate_process(current, users, parent);
		thread = parent;
	}
	if(c_enable_labels.get_value())
	{
		emit_labels(top, infra);
	}
	if(m_config->m_send_audit_tap)
	{
		emit_environment(top, tinfo);
	}
}

void audit_tap::populate_process(tap::NewProcess *out, userdb *users, trovi_threadinfo *tinfo)
{
	if(tinfo == nullptr)
	{
		return;
	}
	const trovi_threadinfo *main = tinfo->get_main_thread();
	out->set_containerid(tinfo->m_container_id);
	out->set_parentpid(static_cast<uint64_t>(main != nullptr ? main->m_ptid : tinfo->m_ptid));
	out->set_pid(static_cast<uint64_t>(tinfo->m_pid));
	out->set_name(tinfo->m_exe);
	out->set_timestamp(tinfo->m_clone_ts / c_ns_per_ms);
	const uint32_t max_length = max_command_argument_length();
	for(const std::string &arg : tinfo->m_args)
	{
		out->add_commandline(arg.size() > max_length ? arg.substr(0, max_length) : arg);
	}
	out->set_userid(tinfo->m_user.uid());
	if(users != nullptr)
	{
		out->set_username(users->lookup(tinfo->m_user.uid()));
	}
}

void audit_tap::emit_labels(tap::NewProcess *out, infrastructure_state_iface *infra)
{
	auto &labels = *out->mutable_event_labels();
	if(m_labels.count("host.hostName") != 0)
	{
		const std::string host = trovi_gethostname();
		if(!host.empty())
		{
			labels["host.hostName"] = host;
		}
	}
	if(m_labels.count("agent.tag") != 0)
	{
		const int max_tags = c_max_agent_tags.get_value();
		int added = 0;
		for(const std::string &piece : trovi_split(agent_tags(), ','))
		{
			if(added >= max_tags)
			{
				break;
			}
			const std::vector<std::string> parts = trovi_split(piece, ':');
			if(parts.size() == 2 && parts[0] != c_secure_tag_key)
			{
				labels["agent.tag." + parts[0]] = parts[1];
				++added;
			}
		}
	}
	if(infra != nullptr)
	{
		std::unordered_map<std::string, std::string> found;
		infra->find_tag_list(std::make_pair(std::string("container"), out->containerid()),
		                     m_labels, found);
		for(const auto &tag : found)
		{
			labels[tag.first] = tag.second;
		}
		if(m_labels.count("kubernetes.cluster.name") != 0 &&
		   found.count("kubernetes.pod.name") != 0)
		{
			const std::string cluster = infra->get_k8s_cluster_name();
			if(!cluster.empty())
			{
				labels["kubernetes.cluster.name"] = cluster;
			}
		}
	}
}

bool audit_tap::emit_environment(tap::NewProcess *out, thread_analyzer_info *tinfo)
{
	return send_environment(out, tinfo);
}

bool audit_tap::send_environment(tap::NewProcess *out, thread_analyzer_info *tinfo)
{
	main_thread_analyzer_info *main = tinfo->main_thread_ainfo();
	const auto &blacklist = m_config->get_environment_blacklist();
	if(m_config->m_track_environment)
	{
		main->hash_environment(tinfo, blacklist, false);
	}
	const env_hash &digest = main->m_env_hash;
	if(out != nullptr)
	{
		out->set_envvariableshash(digest_bytes(digest));
	}
	const uint64_t now = now_ns();
	const auto entry = m_env_hashes.emplace(digest, now + m_config->m_env_hash_ttl);
	const bool inserted = entry.second;
	if(!inserted && entry.first->second >= now)
	{
		return true;
	}
	if(++m_num_envs_sent > m_config->m_envs_per_flush)
	{
		g_logger.format(trovi_logger::SEV_INFO,
		                "Environment flush limit reached, throttling");
		if(inserted)
		{
			m_env_hashes.erase(entry.first);
		}
		--m_num_envs_sent;
		m_unsent_envs.insert(static_cast<uint64_t>(tinfo->m_pid));
		return false;
	}
	tap::EnvironmentVariables *environment = m_event_batch->add_environmentvariables();
	environment->set_hash(digest_bytes(digest));
	uint64_t total = 0;
	bool truncated = false;
	for(const std::string &variable : tinfo->get_env())
	{
		if(!env_hash::is_kept(variable, blacklist))
		{
			continue;
		}
		total += variable.size() + 1;
		if(total > m_config->m_max_env_size)
		{
			truncated = true;
			break;
		}
		environment->add_variables(variable);
	}
	if(truncated)
	{
		g_logger.format(
		    trovi_logger::SEV_INFO,
		    "Environment of process %lu (%s) too large, truncating to %lu bytes "
		    "(limit is %lu)",
		    static_cast<unsigned long>(tinfo->m_pid), tinfo->get_comm().c_str(),
		    static_cast<unsigned long>(total),
		    static_cast<unsigned long>(m_config->m_max_env_size));
		if(debug_logging())
		{
			// Names only: values may carry credentials.
			for(const std::string &variable : tinfo->m_env)
			{
				if(env_hash::is_kept(variable, blacklist))
				{
					g_logger.format(trovi_logger::SEV_DEBUG,
					                "Environment of process %lu (%s): %s",
					                static_cast<unsigned long>(tinfo->m_pid),
					                tinfo->get_comm().c_str(),
					                redacted(variable).c_str());
				}
			}
		}
	}
	if(!inserted)
	{
		entry.first->second = now + m_config->m_env_hash_ttl;
	}
	return true;
}

void audit_tap::emit_pending_envs(trovi *inspector)
{
	const size_t pending = m_unsent_envs.size();
	if(pending == 0)
	{
		return;
	}
	// Throttled environments land in m_unsent_envs again, so walk a copy.
	std::unordered_set<uint64_t> pids;
	pids.swap(m_unsent_envs);
	for(uint64_t pid : pids)
	{
		if(m_num_envs_sent >= m_config->m_envs_per_flush)
		{
			m_unsent_envs.insert(pid);
			continue;
		}
		auto thread =
		    inspector == nullptr
		        ? nullptr
		        : inspector->get_thread_ref(static_cast<int64_t>(pid), false, true, false);
		auto *tinfo = dynamic_cast<thread_analyzer_info *>(thread.get());
		if(tinfo != nullptr)
		{
			send_environment(nullptr, tinfo);
		}
	}
	g_logger.format(trovi_logger::SEV_INFO, "audit_tap: %d environments still unsent (from %d)",
	                static_cast<int>(m_unsent_envs.size()), static_cast<int>(pending));
	if(debug_logging())
	{
		for(uint64_t pid : m_unsent_envs)
		{
			g_logger.format(trovi_logger::SEV_DEBUG, "Unsent environment for pid %lu",
			                static_cast<unsigned long>(pid));
		}
	}
}

void audit_tap::emit_connections(trovi_connection_manager *connections, userdb *users,
                                 infrastructure_state_iface *infra)
{
	if(connections != nullptr)
	{
		for(auto &entry : connections->m_connections)
		{
			const morv_ipv4_tuple &tuple = entry.first;
			trovi_connection &connection = entry.second;
			if(tuple.sip == 0 && tuple.dip == 0 && tuple.sport == 0 && tuple.dport == 0)
			{
				continue;
			}
			if(!m_emit_local_connections && connection.m_client_pid != 0 &&
			   connection.m_server_pid != 0)
			{
				continue;
			}
			const std::vector<trovi_connection::state_transition> history =
			    connection.get_state_history();
			for(const auto &change : history)
			{
				tap::Connection *event = m_event_batch->add_connectionevents();
				event->set_clientipv4(ntohl(tuple.sip));
				event->set_clientport(tuple.sport);
				event->set_clientpid(
				    static_cast<uint32_t>(connection.m_client_pid));
				event->set_serveripv4(ntohl(tuple.dip));
				event->set_serverport(tuple.dport);
				event->set_serverpid(
				    static_cast<uint32_t>(connection.m_server_pid));
				event->set_errorcode(static_cast<uint32_t>(change.error_code));
				event->set_timestamp(change.timestamp / c_ns_per_ms);
				event->set_status(status_of(change));
			}
			if(!history.empty())
			{
				emit_process(dynamic_cast<thread_analyzer_info *>(
				                 connection.m_client_thread.get()),
				             users, infra);
				emit_process(dynamic_cast<thread_analyzer_info *>(
				                 connection.m_server_thread.get()),
				             users, infra);
			}
			m_connection_aggregator.update_connection_info(tuple, connection);
		}
	}
	m_connection_aggregator.emit_on_schedule(*m_event_batch->mutable_connectionaudit());
}

void audit_tap::register_file_access(bool write, thread_analyzer_info *tinfo, uint64_t ts,
                                     const std::string &path, unsigned int)
{
	if(tinfo == nullptr)
	{
		return;
	}
	const int limit = c_max_files_tracked.get_value();
	if(limit > 0 && static_cast<uint32_t>(limit) < m_num_files)
	{
		++m_files_skipped;
		return;
	}
	tap::FileAccess *access = m_event_batch->mutable_filesaudit()->add_fileaccess();
	access->set_containerid(tinfo->m_container_id);
	access->set_pid(static_cast<uint64_t>(tinfo->m_pid));
	access->set_timestamp(ts);
	access->set_write(write);
	access->set_path(path);
	++m_num_files;
}

void audit_tap::on_exit(uint64_t pid)
{
	if(m_reported_pids.erase(pid) == 0)
	{
		return;
	}
	tap::ProcessExit *exit = m_event_batch->add_processexitevents();
	exit->set_pid(pid);
	exit->set_timestamp(now_ns() / c_ns_per_ms);
}

const tap::AuditLog *audit_tap::get_events()
{
	if(m_event_batch->newprocessevents_size() == 0 &&
	   m_event_batch->processexitevents_size() == 0 &&
	   m_event_batch->connectionevents_size() == 0 &&
	   m_event_batch->environmentvariables_size() == 0)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "No audit tap messages generated");
		return nullptr;
	}
	m_event_batch->set_timestamp(now_ns() / c_ns_per_ms);
	m_event_batch->mutable_filesaudit()->set_skipped(m_files_skipped);
	if(!c_metricsfile->get_value().empty())
	{
		write_json();
	}
	return m_event_batch.get();
}

void audit_tap::write_json() const
{
	const std::string &dir = c_metricsfile->get_value();
	const std::string name = "tap_" + std::to_string(m_event_batch->timestamp()) + ".json";
	const std::string path = dir + "/" + name;
	std::string json;
	google::protobuf::util::MessageToJsonString(*m_event_batch, &json);
	// Owner-only, whole or not at all, and never through a link planted at
	// the name: the copy holds command lines and environments.
	int error = 0;
	if(safe_file::make_directories(dir) != 0 ||
	   safe_file::write(path, json, error) != safe_file::write_status::ok)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Unable to create protobuf file: %s", path.c_str());
		return;
	}
	const std::string latest = dir + "/tap_latest.json";
	unlink(latest.c_str());
	if(symlink(name.c_str(), latest.c_str()) != 0)
	{
		// The copy is written; only the pointer to the latest one is missing.
	}
}

void audit_tap::clear()
{
	m_event_batch->Clear();
	m_event_batch->set_hostmac(m_machine_id);
	m_event_batch->set_hostname(m_hostname);
	m_num_envs_sent = 0;
	m_num_files = 0;
	m_files_skipped = 0;
	// Expired digests count as absent already; dropping them keeps the map
	// from growing for the tap's whole life.
	const uint64_t now = now_ns();
	for(auto it = m_env_hashes.begin(); it != m_env_hashes.end();)
	{
		it = it->second < now ? m_env_hashes.erase(it) : std::next(it);
	}
}
