// Decodes what processes write to the system log socket: it attaches itself
// to every descriptor whose name contains "/dev/log" and reads each write
// there as a message with a "<priority>" field, from which facility and
// severity follow. A decoded message is valid for the event that carried it;
// the inspector resets the decoder before the next one.
#pragma once

#include "fd/trovi_protodecoder.h"

#include <cstdint>
#include <string>

class trovi_decoder_syslog : public trovi_protodecoder
{
public:
	trovi_decoder_syslog();

	trovi_protodecoder *allocate_new() override;
	void init() override;
	void on_fd_from_proc(trovi_fdinfo_t *fdinfo) override;
	void on_event(trovi_evt *evt, trovi_pd_callback_type etype) override;
	void on_write(trovi_evt *evt, char *data, uint32_t len) override;
	void on_reset(trovi_evt *evt) override;
	bool get_info_line(char **res) override;

	bool is_data_valid() const { return m_priority != -1; }
	// "<NA>" past the named severities and facilities.
	const char *get_severity_str() const;
	const char *get_facility_str() const;
	// A message whose priority digits are given apart from it; the message
	// text starts digit_count + 2 bytes into data.
	void decode_message(char *data, uint32_t len, const char *digits, uint32_t digit_count);

	int32_t m_priority;
	uint32_t m_facility;
	uint32_t m_severity;
	std::string m_msg;

private:
	void watch_if_log(trovi_fdinfo_t *fdinfo);

	std::string m_infostr;
};
