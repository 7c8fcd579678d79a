#pragma once

#include "transmit/file_emitter.h"

#include <google/protobuf/message.h>

#include <memory>
#include <mutex>
#include <string>

struct flush_data_message;

namespace tvagent
{
/**
 * A file_emitter that writes only while a directory is set, with the
 * directory guarded by a mutex. Set the directory before emissions start and
 * leave it while they run: the writing itself is not serialised, each
 * emission writes its own file.
 */
class metrics_file_emitter
{
public:
	metrics_file_emitter() = default;

	void set_metrics_directory(const std::string &dir);
	std::string get_metrics_directory() const;

	/** True while a directory is set. */
	bool should_dump() const;
	bool get_emit_metrics_to_file() const { return should_dump(); }

	/** The sample as text; false without a directory or when writing fails. */
	bool emit_metrics_to_file(const std::shared_ptr<flush_data_message> &data);
	/** The sample as JSON, with the latest link; false as above. */
	bool emit_metrics_to_json_file(const std::shared_ptr<flush_data_message> &data);
	/** Any message as text; false as above. */
	bool emit_message_to_file(const google::protobuf::Message &msg);

private:
	/** Whether a directory is set and exists, making it at the first call. */
	bool prepare_directory();

	file_emitter m_file_emitter;
	mutable std::mutex m_mutex;
};
} // namespace tvagent
