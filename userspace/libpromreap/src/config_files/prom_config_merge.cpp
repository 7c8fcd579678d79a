// The merge of each kind's stored files into its consumer's file, and the
// periodic update that asks the companion to reload.
#include "config_files/prom_config_file_manager.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "tavrix.pb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

namespace
{
log_sink s_log(__FILE__, "promreap");

const std::string c_global = "global";
const std::string c_scrape_configs = "scrape_configs";
const std::string c_job_name = "job_name";

bool has_scalar_job_name(const YAML::Node &job)
{
	// The map test has to come first, since looking up a key in a scalar node throws.
	return job.IsMap() && job[c_job_name] && job[c_job_name].IsScalar();
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Moves a scalar field of the job into its "authorization" map.
bool move_into_authorization(YAML::Node &job, const std::string &from, const std::string &to)
{
	// A field that is absent or not a scalar is left alone, and that counts as success.
	if(!job[from] || !job[from].IsScalar())
	{
		return true;
	}
	YAML::Node authorization = job["authorization"];
	// An "authorization:" key without a value is null and is accepted, as the assignment below
	// turns it into a map. A scalar or a list cannot take the field, so the job is refused.
	if(authorization && !authorization.IsMap() && !authorization.IsNull())
	{
		return false;
	}
	// "bearer_token: abc" becomes "authorization: {credentials: abc}". The value is copied out
	// before the old field is removed, and it replaces an entry already under that name.
	job["authorization"][to] = job[from].as<std::string>();
	job.remove(from);
	return true;
}

// True when the agent is not in the host's PID namespace: NSpid in
// /proc/self/status names one id per namespace level.
bool in_nested_pid_namespace()
{
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	const int fd = platform->open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
	if(fd < 0)
	{
		// Failing to open the file counts as not nested, so signal_reload then leaves a parent
		// with pid 1 alone.
		return false;
	}
	std::string status;
	char buffer[4096];
	ssize_t n;
	// One read may return only part of the file, so reading goes on to its end. The limit of 64
	// KiB is tested before each read and bounds the buffer.
	while(status.size() < (1 << 16) && (n = platform->read(fd, buffer, sizeof(buffer))) > 0)
	{
		status.append(buffer, static_cast<size_t>(n));
	}
	platform->close(fd);
	std::istringstream lines(status);
	std::string line;
	while(std::getline(lines, line))
	{
		if(line.compare(0, 6, "NSpid:") != 0)
		{
			continue;
		}
		// Counts the ids after the label: "NSpid: 4242 17" has two and gives true, "NSpid: 4242"
		// has one and gives false. Without such a line the result is false as well.
		std::istringstream ids(line.substr(6));
		int count = 0;
		std::string id;
		while(ids >> id)
		{
			count++;
		}
		return count > 1;
	}
	return false;
}
} // namespace

// Decides whether a job may enter the merged file and, with the upgrade switch on, rewrites its
// bearer fields in place. The caller therefore has to pass a copy. A false result drops this one
// job, not the file it came from.
bool prom_config_file_manager::validate_job(YAML::Node &job) const
{
	// Tested before the upgrade moves the fields, whether or not the switch is on. After this, at
	// most one of the two moves below has anything to do.
	if(job["bearer_token"] && job["bearer_token_file"])
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "bearer_token_file and bearer_token are mutually exclusive fields");
		return false;
	}
	if(c_prom_handle_upgrade.get_value())
	{
		if(!move_into_authorization(job, "bearer_token", "credentials") ||
		   !move_into_authorization(job, "bearer_token_file", "credentials_file"))
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "authorization of a job with bearer fields is not a map");
			return false;
		}
	}
	const YAML::Node tls = job["tls_config"];
	// Without a tls_config map there are no files to look for, and the job is accepted.
	if(!tls || !tls.IsMap())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Job doesn't have tls_config");
		return true;
	}
	// Either field may be absent, but one that is present must name an existing file. The path is
	// used as written and is not placed under the install root.
	for(const char *field : {"cert_file", "key_file"})
	{
		const YAML::Node path = tls[field];
		if(!path)
		{
			continue;
		}
		if(!path.IsScalar() || !file_exists(path.as<std::string>()))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "File reqested by job does not exist. %s",
			          path.IsScalar() ? path.as<std::string>().c_str() : field);
			return false;
		}
	}
	return true;
}

// Adds the jobs of one file to the merged list. Files arrive in priority order, so the first valid
// job of a name wins: with "node" in a file of priority 10 and another of 50, the one from 10 is
// kept.
void prom_config_file_manager::merge_scrape_configs(YAML::Node &root, const YAML::Node &jobs,
                                                    int priority,
                                                    std::set<std::string> &merged_jobs)
{
	if(!jobs.IsSequence())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "scrape_configs is not a sequence, skipping\n");
		return;
	}
	for(const YAML::Node &job : jobs)
	{
		if(!job.IsMap())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Not a map!");
			continue;
		}
		if(!has_scalar_job_name(job))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Scrape config doesn't have scalar job_name");
			continue;
		}
		const std::string name = job[c_job_name].as<std::string>();
		// The set lives across all files of a merge, so this catches repeats within one file as
		// well as between files.
		if(merged_jobs.count(name) != 0)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Scrape job %s already exists", name.c_str());
			continue;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Validating Scrape job %s",
		          name.c_str());
		// The stored document stays as it came: the upgrade works on a copy.
		YAML::Node copy = YAML::Clone(job);
		// A refused job does not enter merged_jobs, so a job of the same name from a later file
		// can still take its place.
		if(!validate_job(copy))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Validation of Job %s, failed. Skipping", name.c_str());
			continue;
		}
		// The list is created with the first accepted job, so a merge without valid jobs writes no
		// scrape_configs key.
		if(!root[c_scrape_configs])
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Adding new scrape config sequence");
			root[c_scrape_configs] = YAML::Node(YAML::NodeType::Sequence);
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Adding scrape job %s",
		          name.c_str());
		root[c_scrape_configs].push_back(copy);
		merged_jobs.insert(name);
		// Read back through get_job_priority. Merges add or overwrite entries but remove none, so
		// a job that has left the files keeps its last priority.
		m_job_priorities[name] = priority;
	}
}

// Folds one stored document into root without overriding what earlier files put there. Settings
// under global are merged one by one and scrape jobs by name; any other top-level key is taken
// whole from the first file that has it.
void prom_config_file_manager::merge_file(YAML::Node &root, const YAML::Node &document,
                                          int priority, std::set<std::string> &merged_jobs)
{
	for(const auto &entry : document)
	{
		if(!entry.first.IsScalar())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "first is not scalar");
			continue;
		}
		const std::string key = entry.first.as<std::string>();
		const YAML::Node &value = entry.second;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "found %s, type %d", key.c_str(),
		          static_cast<int>(value.Type()));
		if(key == c_global)
		{
			if(!value.IsMap())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "global is not a map, skipping\n");
				continue;
			}
			if(!root[c_global])
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Don't have global yet, copying");
				// Assigning a YAML node shares it instead of copying it. Without the clone,
				// settings added from later files would end up in the stored document of this one.
				root[c_global] = YAML::Clone(value);
				continue;
			}
			// A handle to the same node, so additions through it land in root.
			YAML::Node global = root[c_global];
			for(const auto &setting : value)
			{
				if(!setting.first.IsScalar())
				{
					continue;
				}
				const std::string name = setting.first.Scalar();
				// With {scrape_interval: 15s} from priority 10 and {scrape_interval: 60s,
				// evaluation_interval: 30s} from 50, the result has 15s and 30s.
				if(global[name])
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Already have %s.%s", c_global.c_str(),
					          name.c_str());
					continue;
				}
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Didn't find %s.%s, adding", c_global.c_str(),
				          name.c_str());
				global[name] = YAML::Clone(setting.second);
			}
			continue;
		}
		if(key == c_scrape_configs)
		{
			merge_scrape_configs(root, value, priority, merged_jobs);
			continue;
		}
		if(root[key])
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s already exists",
			          key.c_str());
			continue;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Didn't find %s, adding",
		          key.c_str());
		root[key] = YAML::Clone(value);
	}
}

// Rebuilds the output of one kind from all its stored files, not just the changed ones, so a
// replaced file leaves none of its old settings behind.
bool prom_config_file_manager::merge_and_save_configs(int kind)
{
	if(!enabled())
	{
		return false;
	}
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	YAML::Node root;
	// The names of the jobs in root, so a repeated job is found without a scan.
	std::set<std::string> merged_jobs;
	// The map iterates in ascending priority and then by name. The merge keeps what it meets
	// first, so this order is what makes lower numbers win.
	for(const auto &file : m_configs[kind])
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "merging %02d/%s", file.first.first,
		          file.first.second.c_str());
		// An empty file parses to null, not to a map, and adds nothing.
		if(!file.second.yaml.IsMap())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "not a map!");
			continue;
		}
		merge_file(root, file.second.yaml, file.first.first, merged_jobs);
	}
	const std::string *dir = nullptr;
	const std::string *name = nullptr;
	switch(kind)
	{
	case tavrixproto::PROM_LOCAL_CONFIG:
		dir = &c_scraper_out_dir.get_value();
		name = &c_scraper_out_file.get_value();
		break;
	case tavrixproto::PROM_CLUSTER_CONFIG:
		dir = &c_cluster_conf_out_dir.get_value();
		name = &c_cluster_conf_out_file.get_value();
		break;
	case tavrixproto::PROM_CLUSTER_RULES:
		dir = &c_cluster_rules_out_dir.get_value();
		name = &c_cluster_rules_out_file.get_value();
		break;
	default:
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Unhandled scraper type: %d",
		          kind);
		return false;
	}
	std::string error;
	if(!write_file(resolve(*dir), *name, root, error))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Failed to write merged file %s: %s", name->c_str(), error.c_str());
		return false;
	}
	// Cleared only once the file is written. After a failure the flag stays set, and the next
	// update tries again.
	m_changed[kind] = false;
	return true;
}

bool prom_config_file_manager::merge_and_save_configs()
{
	if(!enabled())
	{
		return false;
	}
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	bool ok = true;
	for(const int kind : {tavrixproto::PROM_LOCAL_CONFIG, tavrixproto::PROM_CLUSTER_CONFIG,
	                      tavrixproto::PROM_CLUSTER_RULES})
	{
		// After one failure the later kinds are not attempted and keep their flags for the next
		// call. With no changes at all the result is true.
		if(ok && have_changes(kind))
		{
			ok = merge_and_save_configs(kind);
		}
	}
	return ok;
}

void prom_config_file_manager::update_files()
{
	if(!enabled())
	{
		return;
	}
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	// Runs before the change test because it may store a new version of the custom file and so
	// create the change.
	refresh_custom_configs();
	if(!have_changes())
	{
		return;
	}
	// Has to be read before the merge, which clears the flag when it succeeds.
	const bool local = have_changes(tavrixproto::PROM_LOCAL_CONFIG);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Got new prometheus configs, merging");
	merge_and_save_configs();
	// Changes to the two cluster kinds are written but cause no signal.
	if(local)
	{
		signal_reload();
	}
}

// Asks for the reload by sending SIGHUP to the agent's parent process, not to the companion
// itself. A parent of 4321 is signalled, 0 never is, and 1 only when in_nested_pid_namespace()
// returns true.
void prom_config_file_manager::signal_reload() const
{
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	const pid_t parent = platform->getppid();
	// 0: the parent is outside our PID namespace, and kill(0) would signal our
	// own group (below 0, a group or every process). 1: re-parented to init,
	// which is the companion's supervisor only inside our own namespace, never
	// the host's.
	if(parent < 1 || (parent == 1 && !in_nested_pid_namespace()))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Not signalling promreap to reload config: parent %d is not the agent's "
		          "supervisor",
		          parent);
		return;
	}
	// The result is only logged; a failed signal is not retried here.
	const int result = platform->kill(parent, SIGHUP);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Signalling promreap (through parent %d) to reload config: kill returned %d",
	          parent, result);
}
