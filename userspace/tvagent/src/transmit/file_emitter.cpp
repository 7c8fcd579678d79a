/*
 * Writes outgoing data to files in a configured directory, as raw serialized bytes, as protobuf
 * text or as JSON. set_output_dir comes first; each emit call then goes through
 * create_output_directory, builds a name from a timestamp in seconds, and ends in write_file. An
 * empty m_output_dir means that nothing is written, and a failed directory creation puts the
 * emitter into that same state. JSON samples also move a symlink to the newest file.
 */
#include "transmit/file_emitter.h"

#include "files/safe_file.h"
#include "logging/log_sink.h"
#include "records/flush_data_message.h"
#include "tavrix.pb.h"
#include "transmit/message_printing.h"
#include "utils/trovi_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace
{
log_sink s_log(__FILE__, "");

const uint64_t NS_PER_S = 1000000000ULL;

// Copied into a string at once, because strerror may reuse its buffer on a later call.
std::string error_text(int error)
{
	return std::strerror(error);
}
} // namespace

namespace tvagent
{
const char *const file_emitter::LATEST_JSON_LINK = "latest.vorps.json";

void file_emitter::set_output_dir(const std::string &dir)
{
	// Lets the next emit create the new directory, even after an earlier one failed.
	m_dir_attempted = false;
	m_output_dir = dir;
	// File names are appended directly, so "metrics" must become "metrics/". An empty path stays
	// empty: a slash would turn disabled output into writing to the root directory.
	if(!m_output_dir.empty() && m_output_dir.back() != '/')
	{
		m_output_dir += '/';
	}
}

// Whole seconds only: with "metrics/" and 5,999,999,999 ns the name is "metrics/5.vorps", and
// every timestamp within that second gives the same one.
std::string file_emitter::generate_vorp_filename(const std::string &dir, uint64_t ts_ns)
{
	return dir + std::to_string(ts_ns / NS_PER_S) + ".vorps";
}

std::string file_emitter::generate_vorp_filename(const std::string &dir, uint64_t ts_ns,
                                                 uint64_t number)
{
	// The number separates kinds of messages within one second, for instance "5-3.vorps" for
	// number 3.
	return dir + std::to_string(ts_ns / NS_PER_S) + "-" + std::to_string(number) + ".vorps";
}

void file_emitter::log_flush_data_message(const std::shared_ptr<flush_data_message> &data) const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "to_file ts=%lu, ne=%lu, de=%lu, c=%.2lf, sr=%u, st=%lu",
	          static_cast<unsigned long>(data->m_ts / NS_PER_S),
	          static_cast<unsigned long>(data->m_nevts),
	          static_cast<unsigned long>(data->m_num_drop_events), data->m_my_cpuload,
	          data->m_sampling_ratio, static_cast<unsigned long>(data->m_n_tids_suppressed));
}

void file_emitter::log_serialized_buffer(const std::shared_ptr<serialized_buffer> &buffer) const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "to_file ts=%lu msgtype=%u",
	          static_cast<unsigned long>(buffer->ts_ns / NS_PER_S),
	          static_cast<unsigned>(buffer->message_type));
}

// Tries to create the directory once per set_output_dir; later calls answer from m_output_dir
// alone and do not recreate a directory that has since gone.
bool file_emitter::create_output_directory()
{
	if(m_dir_attempted)
	{
		return !m_output_dir.empty();
	}
	// Set before the outcome is known, so neither an empty path nor a failure is tried and logged
	// again for each message.
	m_dir_attempted = true;
	if(m_output_dir.empty())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Empty output directory, skipping");
		return false;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Creating file output directory %s",
	          m_output_dir.c_str());
	const int error = safe_file::make_directories(m_output_dir);
	if(error == 0)
	{
		return true;
	}
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
	          "Could not create file output directory %s (%s). Later attempts to write files "
	          "will fail",
	          m_output_dir.c_str(), error_text(error).c_str());
	// Clearing the path records the failure: the check at the top then returns false until a new
	// directory is set.
	m_output_dir.clear();
	return false;
}

bool file_emitter::emit_raw(const std::shared_ptr<serialized_buffer> &buffer)
{
	if(!buffer)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "No serialized buffer to write");
		return false;
	}
	if(!create_output_directory())
	{
		return false;
	}
	log_serialized_buffer(buffer);
	// The message type serves as the file number, so different types sent in the same second get
	// separate files.
	const std::string path =
	    generate_vorp_filename(m_output_dir, buffer->ts_ns, buffer->message_type);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "writing serialized buffer to output file %s", path.c_str());
	// The bytes go out as they stand in the buffer, still compressed if a gzip compressor filled
	// it.
	return write_file(path, buffer->buffer);
}

bool file_emitter::emit_message(const google::protobuf::Message &msg)
{
	if(!create_output_directory())
	{
		return false;
	}
	// A bare message carries no timestamp of its own, so the file is named after the current time.
	const std::string path = generate_vorp_filename(
	    m_output_dir, trovi_utils::get_current_time_ns(), MESSAGE_FILE_NUMBER);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "writing message to output file %s",
	          path.c_str());
	return write_file(path, message_printing::text(msg, message_printing::audience::file));
}

bool file_emitter::emit_flush_data_message(const std::shared_ptr<flush_data_message> &data,
                                           bool json)
{
	// The sample is dereferenced below, so both pointers are checked before any directory is
	// created.
	if(!data || !data->m_metrics)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "No metrics sample in flush data message");
		return false;
	}
	if(!create_output_directory())
	{
		return false;
	}
	log_flush_data_message(data);
	std::string path = generate_vorp_filename(m_output_dir, data->m_ts);
	std::string content;
	if(json)
	{
		path += ".json";
		// Printing finishes before the file is opened, so a sample that cannot be printed leaves
		// no file behind.
		if(!message_printing::json(*data->m_metrics, message_printing::audience::file,
		                           content))
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Could not print metrics sample as JSON");
			return false;
		}
	}
	else
	{
		// The wrapper makes the text read as a metrics block holding the sample's fields.
		content =
		    "metrics {\n" +
		    message_printing::text(*data->m_metrics, message_printing::audience::file) +
		    "}\n";
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "writing%s flush data message to output file %s", json ? " json" : " ",
	          path.c_str());
	if(!write_file(path, content))
	{
		return false;
	}
	// The link moves only after the file was written in full, so it is not pointed at a failed
	// write. If the link update fails the result is false, though the new file remains.
	return !json || update_latest_link(path);
}

bool file_emitter::write_file(const std::string &path, const std::string &content)
{
	// Never through a link planted at the name (the agent would fill whatever
	// it points at with customer data), and never a half-written file.
	int error = 0;
	switch(safe_file::write(path, content, error))
	{
	case safe_file::write_status::ok:
		return true;
	case safe_file::write_status::not_opened:
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Could not open output file %s (%s)",
		          path.c_str(), error_text(error).c_str());
		return false;
	case safe_file::write_status::not_written:
		// Leaves the switch for the shared error report below, which handles a file that was
		// opened but not completely written.
		break;
	}
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Could not write to output file %s (%s)",
	          path.c_str(), error_text(error).c_str());
	return false;
}

bool file_emitter::update_latest_link(const std::string &target)
{
	const std::string link = m_output_dir + LATEST_JSON_LINK;
	// lstat, not stat: a dangling link must be replaced too.
	struct stat st;
	// symlink refuses an existing name, so the old link has to go first. A failing lstat is taken
	// to mean there is nothing to remove.
	if(lstat(link.c_str(), &st) == 0 && unlink(link.c_str()) != 0)
	{
		// Saved at once, since the logging calls may change errno.
		const int error = errno;
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Could not remove symlink to %s (%s)", link.c_str(),
		          error_text(error).c_str());
		return false;
	}
	// A link's relative target is read from the link's own directory: the name
	// as built ("metrics/1.vorps.json") would point at metrics/metrics/.
	const std::string link_text =
	    !target.empty() && target[0] == '/' ? target : target.substr(target.rfind('/') + 1);
	// For "metrics/5.vorps.json" the text is "5.vorps.json". A target without a slash is used
	// whole, because rfind returns npos and adding 1 wraps to 0; an absolute target is kept as it
	// is.
	if(symlink(link_text.c_str(), link.c_str()) != 0)
	{
		const int error = errno;
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Could not set symlink from %s to %s (%s)", target.c_str(), link.c_str(),
		          error_text(error).c_str());
		return false;
	}
	return true;
}
} // namespace tvagent
