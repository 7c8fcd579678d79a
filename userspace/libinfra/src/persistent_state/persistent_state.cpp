#include "persistent_state/persistent_state.h"

#include "files/regular_file.h"
#include "files/safe_file.h"
#include "logging/log_sink.h"

#include <Poco/Path.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>
#include <sys/stat.h>

#include <cstring>

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t NS_PER_S = 1000000000ULL;

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

// The file's bytes are those of a vxc_internal::persistent_state holding ts
// and state, written without copying the state into such a message first.
std::string encode(uint64_t ts, const tavrixproto::k8s_state &state)
{
	using wire = google::protobuf::internal::WireFormatLite;
	// The nested message is written with its cached size: compute it first.
	state.ByteSizeLong();
	std::string bytes;
	{
		google::protobuf::io::StringOutputStream stream(&bytes);
		google::protobuf::io::CodedOutputStream out(&stream);
		wire::WriteUInt64(vxc_internal::persistent_state::kTsFieldNumber, ts, &out);
		wire::WriteMessage(vxc_internal::persistent_state::kStateFieldNumber, state, &out);
	}
	return bytes;
}
// Removes the objects of the state's lists that miss a required field, so
// that one bad object costs only itself; how many went.
int drop_incomplete(tavrixproto::k8s_state &state)
{
	const google::protobuf::Descriptor *type = state.GetDescriptor();
	const google::protobuf::Reflection *fields = state.GetReflection();
	int dropped = 0;
	for(int f = 0; f < type->field_count(); f++)
	{
		const google::protobuf::FieldDescriptor *field = type->field(f);
		if(!field->is_repeated() ||
		   field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
		{
			continue;
		}
		const int size = fields->FieldSize(state, field);
		int kept = 0;
		for(int i = 0; i < size; i++)
		{
			if(!fields->GetRepeatedMessage(state, field, i).IsInitialized())
			{
				continue;
			}
			if(kept != i)
			{
				fields->SwapElements(&state, field, kept, i);
			}
			kept++;
		}
		for(int i = kept; i < size; i++)
		{
			fields->RemoveLast(&state, field);
		}
		dropped += size - kept;
	}
	return dropped;
}
} // namespace

type_config<std::string> persistent_state_builder::c_k8s_persistent_state_path(
    "/infrastate", "infustructure state backup file path", "k8s_infrastate_backup_path", "", "");
type_config<uint16_t> persistent_state_builder::c_k8s_persistent_state_frequency(
    10, "seconds between to successive infra state backups", "k8s_infrastate_backup_frequency", "",
    "");
type_config<uint64_t> persistent_state_builder::c_k8s_persistent_state_max_age(
    60, "Do not restore the infrastate backup if it is older than these seconds",
    "k8s_infrastate_max_age", "", "");

const size_t persistent_state::MAX_FILE_SIZE;

const std::vector<std::string> persistent_state::FILE_NAME = {"global.vorps", "local.vorps"};

persistent_state::persistent_state(const std::string &directory, uint16_t frequency_s,
                                   uint32_t max_age_s)
    : m_directory(directory), m_frequency_s(frequency_s),
      m_max_age_ns(static_cast<uint64_t>(max_age_s) * NS_PER_S)
{
	m_local_timer.m_interval_ns = frequency_s * NS_PER_S;
	m_global_timer.m_interval_ns = frequency_s * NS_PER_S;
}

void persistent_state::make_directory() const
{
	struct stat st;
	if(stat(m_directory.c_str(), &st) == 0)
	{
		return;
	}
	const std::string absolute = Poco::Path(m_directory).makeAbsolute().toString();
	const int error = safe_file::make_directories(absolute);
	if(error != 0)
	{
		s_log.log(
		    Poco::Message::PRIO_ERROR, __LINE__, "%s",
		    ("cannot create directory " + absolute + ": " + std::strerror(error)).c_str());
	}
}

std::string persistent_state::file_name(source_t source) const
{
	return m_directory + "/" + FILE_NAME[source];
}

void persistent_state::store(uint64_t ts, source_t source, const tavrixproto::k8s_state &state)
{
	interval_timer &timer = source == GLOBAL ? m_global_timer : m_local_timer;
	if(!timer.due(ts))
	{
		return;
	}
	timer.ran(ts);
	make_directory();
	const std::string path = file_name(source);
	// An object missing a required field (a name tag the companion left out)
	// would make the whole file unreadable: such objects are left out.
	tavrixproto::k8s_state complete;
	const tavrixproto::k8s_state *written = &state;
	if(!state.IsInitialized())
	{
		complete = state;
		const int dropped = drop_incomplete(complete);
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "left %d incomplete objects out of dump file %s", dropped, path.c_str());
		written = &complete;
	}
	int error = 0;
	switch(safe_file::write(path, encode(ts, *written), error))
	{
	case safe_file::write_status::ok:
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "orchestrator %s state stored on %s",
			          source == GLOBAL ? "global" : "local", path.c_str());
		}
		break;
	case safe_file::write_status::not_opened:
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "unable to open file %s",
			          path.c_str());
		}
		break;
	case safe_file::write_status::not_written:
		// The previous backup is still whole; the next due store tries again.
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "unable to write file %s: %s",
		          path.c_str(), std::strerror(error));
		break;
	}
}

vxc_internal::persistent_state persistent_state::parse(source_t source) const
{
	const std::string path = file_name(source);
	std::string content;
	std::string reason;
	if(regular_file::read(path, content, reason, MAX_FILE_SIZE) !=
	   regular_file::read_status::ok)
	{
		throw persistent_state_error("unable to open dump file " + path);
	}
	vxc_internal::persistent_state message;
	if(!message.ParsePartialFromString(content))
	{
		throw persistent_state_error("unable to parse dump file");
	}
	const int dropped = drop_incomplete(*message.mutable_state());
	if(dropped != 0)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "dropped %d incomplete objects from dump file %s", dropped, path.c_str());
	}
	if(!message.IsInitialized())
	{
		throw persistent_state_error("unable to parse dump file");
	}
	return message;
}

bool persistent_state::too_old(uint64_t now, source_t source) const
{
	try
	{
		return now - parse(source).ts() > m_max_age_ns;
	}
	catch(const persistent_state_error &)
	{
		return true;
	}
}

bool persistent_state::restore(uint64_t now, source_t source)
{
	const std::string path = file_name(source);
	vxc_internal::persistent_state message;
	bool readable = true;
	try
	{
		message = parse(source);
	}
	catch(const persistent_state_error &e)
	{
		readable = false;
		// A missing file is the normal first start; a junk one is worth a warning.
		if(std::strcmp(e.what(), "unable to parse dump file") == 0)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "%s", e.what());
		}
	}
	if(!readable || now - message.ts() > m_max_age_ns)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Backup file %s is too old or does not exist. Skip restoring it",
			          path.c_str());
		}
		return false;
	}
	slot(source).mutable_state()->Swap(message.mutable_state());
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "orchestrator state loaded from file %s", path.c_str());
	}
	return true;
}

std::pair<bool, const tavrixproto::k8s_state &> persistent_state::get_restored(uint64_t now,
                                                                               source_t source)
{
	bool &restored = source == GLOBAL ? m_global_restored : m_local_restored;
	bool &failed = source == GLOBAL ? m_global_restore_failed : m_local_restore_failed;
	if(!restored && !failed)
	{
		restored = restore(now, source);
		failed = !restored;
	}
	return {restored, slot(source).state()};
}

std::pair<bool, const tavrixproto::k8s_state &> persistent_state::get_global(uint64_t now)
{
	return get_restored(now, GLOBAL);
}

std::pair<bool, const tavrixproto::k8s_state &> persistent_state::get_local(uint64_t now)
{
	return get_restored(now, LOCAL);
}

std::pair<bool, const tavrixproto::k8s_state &> persistent_state::get(source_t source) const
{
	return {source == GLOBAL ? m_global_restored : m_local_restored, slot(source).state()};
}

vxc_internal::persistent_state &persistent_state::slot(source_t source)
{
	return source == GLOBAL ? m_global : m_local;
}

const vxc_internal::persistent_state &persistent_state::slot(source_t source) const
{
	return source == GLOBAL ? m_global : m_local;
}
