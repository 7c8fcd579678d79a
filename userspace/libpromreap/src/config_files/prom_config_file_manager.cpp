// Storing, loading and writing the configuration files; their merge and the
// companion's reload are in prom_config_merge.cpp.
#include "config_files/prom_config_file_manager.h"

#include "files/regular_file.h"
#include "files/safe_file.h"
#include "logging/log_sink.h"
#include "tavrix.pb.h"

#include <Poco/DigestEngine.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "promreap");

// Path under the install root; the name below is the key under which the file is stored.
const std::string c_default_file = "etc/prometheus-v2.default.yaml";
const std::string c_default_name = "prometheus-v2.default.yaml";
// Tried in this order; refresh_custom_configs stops at the first one that exists.
const char *const c_custom_files[] = {"etc/prometheus.yaml",
                                      "etc/kubernetes/config/prometheus.yaml"};
// Lower numbers are merged first and win, so the custom file (40) beats the default (50), and both
// beat files lying directly in a source directory (99). A file in subdirectory 10 beats all three.
constexpr int c_dir_priority = 99;
constexpr int c_default_priority = 50;
constexpr int c_custom_priority = 40;

// Matches the ending case-sensitively: "a.yml" passes, "a.YML" and "a.yaml.bak" do not. The length
// test also refuses a bare ".yml".
bool is_config_name(const std::string &name)
{
	auto ends = [&name](const std::string &suffix)
	{
		return name.size() >= suffix.size() &&
		       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
	};
	return name.size() >= 5 && (ends(".yaml") || ends(".yml"));
}

// At least two digits, as the priority directories are named.
std::string priority_dir(uint64_t priority)
{
	char text[32];
	// 5 becomes "05" and 123 stays "123". leading_priority turns "05" back into 5, so a file saved
	// under such a directory keeps its priority when load_dir reads it again.
	snprintf(text, sizeof(text), "%02llu", static_cast<unsigned long long>(priority));
	return text;
}

// The number formed by the name's leading digits; false beyond int.
bool leading_priority(const std::string &name, int &priority)
{
	// "20-custom" gives 20 and "007" gives 7. A name without leading digits would give 0, so
	// load_dir checks the first character before it calls this.
	long long value = 0;
	for(const char c : name)
	{
		if(!isdigit(static_cast<unsigned char>(c)))
		{
			break;
		}
		value = value * 10 + (c - '0');
		// Checked after each digit, so value is at most INT_MAX before the next multiplication and
		// cannot overflow long long. "2147483648" is refused, and priority is then left as the
		// caller set it.
		if(value > INT_MAX)
		{
			return false;
		}
	}
	priority = static_cast<int>(value);
	return true;
}

// A name the backend may give a file: one path component, nothing that
// leaves the priority directory.
bool is_plain_name(const std::string &name)
{
	// A NUL is refused because the path later passes through C strings, which would end there and
	// name another file than the one stored.
	return !name.empty() && name != "." && name != ".." &&
	       name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Text is written byte for byte, so a pushed file keeps its comments and layout on disk.
std::string to_text(const std::string &data)
{
	return data;
}

// The overload for merged documents. A merge that found nothing leaves a null node, which becomes
// an empty file here; the emitter would print it as "~".
std::string to_text(const YAML::Node &document)
{
	if(!document.IsDefined() || document.IsNull())
	{
		return std::string();
	}
	YAML::Emitter out;
	out << document;
	return std::string(out.c_str()) + "\n";
}
} // namespace

// One half of the switch: enabled() also needs set_enabled(true), as the member flag starts out
// false.
type_config<bool>
    c_prom_config_enabled(false,
                          "Enable merge and use of backend-managed prometheus configuration files",
                          "prom_config_files", "enabled", "");
type_config<bool> c_prom_config_merge_default(
    false, "Merge prometheus default configuration file after custom configuration",
    "prom_config_files", "merge_default", "");
// When on, validate_job moves the bearer fields of a job into its authorization map.
type_config<bool> c_prom_handle_upgrade(false, "Enable handling of Prometheus version changes",
                                        "prom_config_files", "handle_upgrade", "");
// Relative directories such as this one are placed under the install root by resolve(); absolute
// ones such as /host/var/run are used as they are.
type_config<std::string> c_scraper_src_dir("etc/promreap.yaml.d",
                                           "Source directory for promreap config files (pre-merge)",
                                           "prom_config_files", "promreap_src_dir", "");
type_config<std::string> c_scraper_out_dir("etc",
                                           "Output directory for merged promreap config file",
                                           "prom_config_files", "promreap_out_dir", "");
type_config<std::string> c_scraper_out_file("promreap.yaml",
                                            "Final merged promreap config filename",
                                            "prom_config_files", "promreap_out_file", "");
type_config<std::string>
    c_cluster_conf_src_dir("etc/prom_cluster_conf.yaml.d",
                           "Source directory for cluster collector config files (pre-merge)",
                           "prom_config_files", "cluster_conf_src_dir", "");
type_config<std::string>
    c_cluster_conf_out_dir("/host/var/run",
                           "Output directory for merged cluster collector config file",
                           "prom_config_files", "cluster_conf_out_dir", "");
type_config<std::string> c_cluster_conf_out_file("promcc_conf.yaml",
                                                 "Merged cluster collector config filename",
                                                 "prom_config_files", "cluster_conf_out_file", "");
type_config<std::string>
    c_cluster_rules_src_dir("etc/prom_cluster_rules.yaml.d",
                            "Source directory for cluster collector rule files (pre-merge)",
                            "prom_config_files", "cluster_rules_src_dir", "");
type_config<std::string>
    c_cluster_rules_out_dir("/host/var/run",
                            "Output directory for merged cluster collector rule file(s)",
                            "prom_config_files", "cluster_rules_out_dir", "");
type_config<std::string> c_cluster_rules_out_file("promcc_rules.yaml",
                                                  "Merged cluster collector rule filename",
                                                  "prom_config_files", "cluster_rules_out_file",
                                                  "");
type_config<int> prom_config_file_manager::c_promreap_reload_interval(
    20, "Interval in seconds for checking promreap config changes and doing a reload",
    "prom_config_files", "reload_interval", "");

// Built on the first call with the default root. The language makes that first construction
// thread-safe, and every later call returns the same object.
prom_config_file_manager *prom_config_file_manager::instance()
{
	static prom_config_file_manager s_instance;
	return &s_instance;
}

// All three kinds start without changes, so nothing is merged or written until store_config
// accepts a file.
prom_config_file_manager::prom_config_file_manager(std::string root_dir)
    : m_root_dir(std::move(root_dir)), m_changed{{tavrixproto::PROM_LOCAL_CONFIG, false},
                                                 {tavrixproto::PROM_CLUSTER_CONFIG, false},
                                                 {tavrixproto::PROM_CLUSTER_RULES, false}}
{
}

bool prom_config_file_manager::enabled() const
{
	return c_prom_config_enabled.get_value() && m_enabled;
}

// With the default root, "etc" becomes "/opt/tavrix/etc", while "/host/var/run" is returned
// unchanged.
std::string prom_config_file_manager::resolve(const std::string &path) const
{
	if(!path.empty() && path[0] == '/')
	{
		return path;
	}
	return m_root_dir + "/" + path;
}

// Jobs that no merge has recorded get the default of 50. The mutex is mutable so that this const
// lookup can take it.
int prom_config_file_manager::get_job_priority(const std::string &job_name) const
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	const auto found = m_job_priorities.find(job_name);
	return found == m_job_priorities.end() ? c_default_job_priority : found->second;
}

void prom_config_file_manager::set_job_priority(const std::string &job_name, int priority)
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	m_job_priorities[job_name] = priority;
}

// A kind that was never stored or listed counts as unchanged, and the lookup does not add it to
// the map.
bool prom_config_file_manager::have_changes(int kind)
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	const auto found = m_changed.find(kind);
	return found != m_changed.end() && found->second;
}

bool prom_config_file_manager::have_changes()
{
	// The calls below lock the same mutex again, which works because it is recursive. Holding it
	// here makes the three answers belong to one moment.
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	return have_changes(tavrixproto::PROM_LOCAL_CONFIG) ||
	       have_changes(tavrixproto::PROM_CLUSTER_CONFIG) ||
	       have_changes(tavrixproto::PROM_CLUSTER_RULES);
}

std::string prom_config_file_manager::get_digest(const std::string &content)
{
	// The engine is a member shared by all callers, so two digests computed at once would mix
	// their input without the lock.
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	// Empty content has an empty digest, so storing the same empty file twice still counts as
	// unchanged.
	if(content.empty())
	{
		return std::string();
	}
	m_digest_engine.reset();
	m_digest_engine.update(content.data(), static_cast<unsigned>(content.size()));
	return Poco::DigestEngine::digestToHex(m_digest_engine.digest());
}

// Keeps one file in memory, keyed by kind, priority and name, and flags the kind for the next
// merge. Files from the backend, the source directories, the default and the custom file all pass
// through here, so the digest test and the YAML check apply to each of them.
int prom_config_file_manager::store_config(source_t source, int kind, int priority,
                                           const std::string &name, const std::string &content)
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	std::map<file_key, prom_config_info_t> &files = m_configs[kind];
	// The pair sorts by priority and then by name, and this is the order in which the merge walks
	// the files: (10, b.yaml) comes before (40, a.yaml).
	const file_key key(priority, name);
	const std::string digest = get_digest(content);
	const auto found = files.find(key);
	// Same key and same digest: the change flag stays as it was, so rereading an unchanged file
	// causes no merge. The recorded source is not updated either.
	if(found != files.end() && found->second.digest == digest)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Already have %02d/%s with same digest (%s), ignoring", priority,
		          name.c_str(), digest.c_str());
		return 0;
	}
	if(found != files.end())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Already have %02d/%s with different digest, overwriting", priority,
		          name.c_str());
	}
	else
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Storing new file %02d/%s", priority,
		          name.c_str());
	}
	YAML::Node document;
	try
	{
		// Parsed before the map is touched. If the new content is broken, the version stored
		// earlier stays in place and goes on being merged.
		document = YAML::Load(content);
	}
	catch(const YAML::Exception &e)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Yaml error in %02d-%s: %s",
		          priority, name.c_str(), e.what());
		return -1;
	}
	prom_config_info_t &info = files[key];
	info.source = source;
	info.content = content;
	info.digest = digest;
	info.yaml = document;
	// Stays set until merge_and_save_configs has written the output of this kind.
	m_changed[kind] = true;
	return 1;
}

// Reads the config files of one directory at the given priority and descends into subdirectories
// whose names start with a digit, which set their own priority. In "20/30/x.yaml" the innermost
// number, 30, counts.
int prom_config_file_manager::load_dir(int kind, const std::string &dir, int priority)
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "load_dir(%s, %d)", dir.c_str(), priority);
	std::error_code error;
	std::vector<std::string> names;
	// The error-code forms keep a missing or unreadable directory from throwing. An error halfway
	// through also ends the loop, and the partial list is then dropped with -1.
	for(std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
	    it.increment(error))
	{
		names.push_back(it->path().filename().string());
	}
	if(error)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Failed to load directory %s: %s",
		          dir.c_str(), error.message().c_str());
		return -1;
	}
	// Directory order is not defined, and the order matters when two subdirectories share a
	// number: x.yaml in "20-a" and in "20-b" both have the key (20, x.yaml), so the later one in
	// sorted order is kept.
	std::sort(names.begin(), names.end());
	int count = 0;
	for(const std::string &name : names)
	{
		const std::string path = dir + "/" + name;
		struct stat st;
		// Never through a link: one to a parent would recurse for ever.
		if(lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
		{
			continue;
		}
		if(S_ISDIR(st.st_mode))
		{
			// A subdirectory without a leading digit has no priority and is skipped with all it
			// holds.
			if(!isdigit(static_cast<unsigned char>(name[0])))
			{
				continue;
			}
			int sub_priority = c_dir_priority;
			if(!leading_priority(name, sub_priority))
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Failed to determine config priority: %s: %s",
				          name.c_str(), "out of range");
				sub_priority = c_dir_priority;
			}
			// The result is dropped: the returned count covers this directory's own files, and a
			// subdirectory that cannot be listed does not fail its parent.
			load_dir(kind, path, sub_priority);
			continue;
		}
		if(!S_ISREG(st.st_mode) || !is_config_name(name))
		{
			continue;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "load file %s", path.c_str());
		std::string content;
		if(!read_file(path, content))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Failed to read prom config file %s", path.c_str());
			// One unreadable file is passed over so that the rest of the directory still loads.
			continue;
		}
		store_config(LOCAL_FILE, kind, priority, name, content);
		// Counts files read, including those that store_config found unchanged or refused as YAML.
		count++;
	}
	return count;
}

// Picks up the operator's own configuration at start and again on each update_files call. The
// first candidate that exists is used and ends the search, even when it has not changed.
void prom_config_file_manager::refresh_custom_configs()
{
	if(!enabled())
	{
		return;
	}
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	for(const char *candidate : c_custom_files)
	{
		const std::string path = resolve(candidate);
		struct stat st;
		// stat follows links, unlike the lstat in load_dir, so for a linked file the modification
		// time is that of its target.
		if(stat(path.c_str(), &st) != 0)
		{
			continue;
		}
		// The stored time starts at 0, so the first file found is read at once; after that it
		// takes a strictly newer time.
		if(st.st_mtime > m_custom_config_mtime)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Found %s prometheus config %s",
			          m_custom_config_mtime == 0 ? "initial" : "updated", candidate);
			std::string content;
			if(read_file(path, content))
			{
				// The key holds the relative path with its slashes. save_config refuses names with
				// a slash, so a pushed file of priority 40 cannot replace this entry.
				store_config(LOCAL_FILE, tavrixproto::PROM_LOCAL_CONFIG,
				             c_custom_priority, candidate, content);
			}
			else
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Failed to read custom prometheus configuration: %s",
				          path.c_str());
			}
			m_custom_config_mtime = st.st_mtime;
		}
		return;
	}
}

// Fills the store from disk. The order of the steps does not decide which file wins, since the
// merge follows the priorities in the keys. Nothing is written here; the kinds are only flagged as
// changed.
void prom_config_file_manager::load_local_configs()
{
	if(!enabled())
	{
		return;
	}
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "load_local_configs()");
	if(c_prom_config_merge_default.get_value())
	{
		const std::string path = resolve(c_default_file);
		std::string content;
		if(read_file(path, content))
		{
			store_config(LOCAL_FILE, tavrixproto::PROM_LOCAL_CONFIG, c_default_priority,
			             c_default_name, content);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Failed to read default prometheus configuration to merge: %s",
			          path.c_str());
		}
	}
	// Files directly in a source directory get 99 and so give way to those in subdirectories with
	// a lower number.
	load_dir(tavrixproto::PROM_LOCAL_CONFIG, resolve(c_scraper_src_dir.get_value()),
	         c_dir_priority);
	refresh_custom_configs();
	load_dir(tavrixproto::PROM_CLUSTER_CONFIG, resolve(c_cluster_conf_src_dir.get_value()),
	         c_dir_priority);
	load_dir(tavrixproto::PROM_CLUSTER_RULES, resolve(c_cluster_rules_src_dir.get_value()),
	         c_dir_priority);
}

// Takes a file from the backend: checks it, stores it in memory, then writes it below the source
// directory of its kind, where load_local_configs finds it at the next start. The type, name and
// priority are checked before anything is stored, so a file refused for one of them leaves no
// trace.
int prom_config_file_manager::save_config(const tavrixproto::config_file &file, std::string &error)
{
	if(!enabled())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Prom config management is disabled, but was asked to save a config file "
		          "anyway.");
		return -1;
	}
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	const std::string &name = file.name();
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "save_config(%s)", name.c_str());
	const int kind = file.type();
	const std::string *src_dir = nullptr;
	switch(kind)
	{
	case tavrixproto::PROM_LOCAL_CONFIG:
		src_dir = &c_scraper_src_dir.get_value();
		break;
	case tavrixproto::PROM_CLUSTER_CONFIG:
		src_dir = &c_cluster_conf_src_dir.get_value();
		break;
	case tavrixproto::PROM_CLUSTER_RULES:
		src_dir = &c_cluster_rules_src_dir.get_value();
		break;
	default:
		error = "Invalid Prometheus file type " + std::to_string(kind) + " for " +
		        priority_dir(file.priority()) + "-" + name;
		return -1;
	}
	// The name and priority become a path: nothing may leave the source
	// directory, and a priority beyond int would name a directory no start reads.
	if(!is_plain_name(name))
	{
		error = "Invalid Prometheus file name for priority " +
		        priority_dir(file.priority()) + ": not a plain file name";
		return -1;
	}
	if(file.priority() > static_cast<uint32_t>(INT_MAX))
	{
		error = "Invalid Prometheus file priority " + std::to_string(file.priority()) +
		        " for " + name;
		return -1;
	}
	const int priority = static_cast<int>(file.priority());
	// 0 means the same content is already stored, so the disk is left alone; -1 means the content
	// did not parse as YAML. New or replaced content goes on to the write.
	const int result = store_config(BACKEND, kind, priority, name, file.content());
	if(result <= 0)
	{
		return result;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Creating new file %s", name.c_str());
	// With the default settings, a companion file "jobs.yaml" of priority 5 goes to
	// /opt/tavrix/etc/promreap.yaml.d/05/jobs.yaml.
	const std::string dir = resolve(*src_dir) + "/" + priority_dir(file.priority());
	if(!write_file(dir, name, file.content(), error))
	{
		return -1;
	}
	return result;
}

bool prom_config_file_manager::read_file(const std::string &path, std::string &content)
{
	std::string reason;
	if(regular_file::read(path, content, reason) == regular_file::read_status::ok)
	{
		return true;
	}
	// A read can fail without giving a reason; it is then reported as a missing file so that the
	// message is never blank.
	if(reason.empty())
	{
		reason = strerror(ENOENT);
	}
	std::cerr << "Error reading file " << path << ": " << reason << std::endl;
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Error reading file %s: %s", path.c_str(),
	          reason.c_str());
	return false;
}

bool prom_config_file_manager::copy_file(const std::string &from, const std::string &to)
{
	std::string content;
	if(!read_file(from, content))
	{
		return false;
	}
	// write_file takes directory and name apart, because it creates the directory when needed.
	const std::filesystem::path target(to);
	const std::string dir = target.parent_path().string();
	const std::string name = target.filename().string();
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Copying from %s to %s / %s", from.c_str(),
	          dir.c_str(), name.c_str());
	std::string error;
	return write_file(dir, name, content, error);
}

// Creates the directory if it is missing, turns the data into text with the matching to_text
// overload and replaces the file. code carries the error number of whichever step failed, and the
// single failure path at the end reports it.
template <typename T>
bool prom_config_file_manager::write_file(const std::string &dir, const std::string &name,
                                          const T &data, std::string &error)
{
	int code = 0;
	struct stat st;
	// code stays 0 when the directory is already there, which lets the write go ahead.
	if(stat(dir.c_str(), &st) != 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Trying to create directory %s",
		          dir.c_str());
		code = safe_file::make_directories(dir);
	}
	if(code == 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Writing to %s/%s", dir.c_str(),
		          name.c_str());
		// Owner-only, written whole and synced beside the target, then renamed
		// over it: the files carry credentials, and a full disk keeps the old one.
		if(safe_file::write(dir + "/" + name, to_text(data), code) ==
		   safe_file::write_status::ok)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Renaming to %s/%s",
			          dir.c_str(), name.c_str());
			return true;
		}
	}
	const std::string reason = strerror(code);
	std::cerr << "Failed to write file" << dir << " / " << name << ": " << reason << std::endl;
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Failed to write file %s/%s: %s",
	          dir.c_str(), name.c_str(), reason.c_str());
	error = "Failed to write file" + dir + "/" + name + ": " + reason;
	return false;
}

// The template body lives in this source file, so calls from other files link against these two
// instantiations. Using write_file elsewhere with a third data type needs another line here.
template bool prom_config_file_manager::write_file(const std::string &, const std::string &,
                                                   const std::string &, std::string &);
template bool prom_config_file_manager::write_file(const std::string &, const std::string &,
                                                   const YAML::Node &, std::string &);
