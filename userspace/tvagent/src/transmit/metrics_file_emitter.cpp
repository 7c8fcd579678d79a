#include "transmit/metrics_file_emitter.h"

namespace tvagent
{
void metrics_file_emitter::set_metrics_directory(const std::string &dir)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_file_emitter.set_output_dir(dir);
}

std::string metrics_file_emitter::get_metrics_directory() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_file_emitter.get_output_dir();
}

bool metrics_file_emitter::should_dump() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return !m_file_emitter.get_output_dir().empty();
}

bool metrics_file_emitter::prepare_directory()
{
	// The directory is made (or given up) once, under the lock, so that the
	// emissions which follow on other threads only read the emitter's state.
	std::lock_guard<std::mutex> lock(m_mutex);
	return !m_file_emitter.get_output_dir().empty() && m_file_emitter.create_output_directory();
}

bool metrics_file_emitter::emit_metrics_to_file(const std::shared_ptr<flush_data_message> &data)
{
	return prepare_directory() && m_file_emitter.emit_text(data);
}

bool metrics_file_emitter::emit_metrics_to_json_file(
    const std::shared_ptr<flush_data_message> &data)
{
	return prepare_directory() && m_file_emitter.emit_json(data);
}

bool metrics_file_emitter::emit_message_to_file(const google::protobuf::Message &msg)
{
	return prepare_directory() && m_file_emitter.emit_message(msg);
}
} // namespace tvagent
