#pragma once

#include "protocol/protocol.h"

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>

struct flush_data_message;

namespace tvagent
{
/**
 * Writes copies of what the agent sends into one output directory: flushed
 * samples as text or JSON (with the link "latest.vorps.json" to the newest
 * JSON sample), serialised buffers as raw bytes, and any message as text.
 * The directory is made, mode 0700, at the first emission after it is set;
 * files are mode 0600, as they hold customer data. Not thread-safe: see
 * metrics_file_emitter for the guarded form.
 */
class file_emitter
{
public:
	file_emitter() = default;

	/** Stores dir with a final "/" (none added to an empty dir); creation is retried. */
	void set_output_dir(const std::string &dir);
	std::string get_output_dir() const { return m_output_dir; }

	/** dir + seconds of ts_ns + ".vorps". */
	static std::string generate_vorp_filename(const std::string &dir, uint64_t ts_ns);
	/** dir + seconds of ts_ns + "-" + number + ".vorps". */
	static std::string generate_vorp_filename(const std::string &dir, uint64_t ts_ns,
	                                          uint64_t number);

	void log_flush_data_message(const std::shared_ptr<flush_data_message> &data) const;
	void log_serialized_buffer(const std::shared_ptr<serialized_buffer> &buffer) const;

	/**
	 * Whether the directory exists or was made. Tried once per directory
	 * setting: a failure logs once and empties the directory, so that every
	 * later emission returns false without touching the disk.
	 */
	bool create_output_directory();

	/** The buffer's payload bytes, unchanged, into seconds-type.vorps. */
	bool emit_raw(const std::shared_ptr<serialized_buffer> &buffer);
	/** The message's text form, customer key masked, into now-132.vorps. */
	bool emit_message(const google::protobuf::Message &msg);
	/** The sample as text ("metrics {" ... "}") or compact JSON, customer key masked. */
	bool emit_flush_data_message(const std::shared_ptr<flush_data_message> &data, bool json);
	bool emit_text(const std::shared_ptr<flush_data_message> &data)
	{
		return emit_flush_data_message(data, false);
	}
	bool emit_json(const std::shared_ptr<flush_data_message> &data)
	{
		return emit_flush_data_message(data, true);
	}

	/** The number in the file names of emit_message, whatever the message's type. */
	static const uint64_t MESSAGE_FILE_NUMBER = 132;
	static const char *const LATEST_JSON_LINK;

private:
	bool write_file(const std::string &path, const std::string &content);
	bool update_latest_link(const std::string &target);

	std::string m_output_dir;
	bool m_dir_attempted = false;
};
} // namespace tvagent
