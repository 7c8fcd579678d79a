// The fields of a system-call event itself: latencies and time deltas,
// direction, type and category, parameters (all, one by name or index, raw
// or rendered), the result and its error classes, I/O buffer lengths, the
// absolute path of the calls that take a directory descriptor, open modes
// and the fields of infrastructure events. The second "evt" family.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class trovi_filter_check_reference;

// The width of the terminal the quantized latency is scaled to; -1 unknown.
extern int32_t g_screen_w;

class trovi_filter_check_event : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_LATENCY = 0,
		TYPE_LATENCY_S = 1,
		TYPE_LATENCY_NS = 2,
		TYPE_LATENCY_QUANTIZED = 3,
		TYPE_LATENCY_HUMAN = 4,
		TYPE_DELTA = 5,
		TYPE_DELTA_S = 6,
		TYPE_DELTA_NS = 7,
		TYPE_RUNTIME_TIME_OUTPUT_FORMAT = 8,
		TYPE_DIR = 9,
		TYPE_TYPE = 10,
		TYPE_TYPE_IS = 11,
		TYPE_SYSCALL_TYPE = 12,
		TYPE_CATEGORY = 13,
		TYPE_CPU = 14,
		TYPE_ARGS = 15,
		TYPE_ARGSTR = 16,
		TYPE_ARGRAW = 17,
		TYPE_INFO = 18,
		TYPE_BUFFER = 19,
		TYPE_BUFLEN = 20,
		TYPE_RESSTR = 21,
		TYPE_RESRAW = 22,
		TYPE_FAILED = 23,
		TYPE_ISIO = 24,
		TYPE_ISIO_READ = 25,
		TYPE_ISIO_WRITE = 26,
		TYPE_IODIR = 27,
		TYPE_ISWAIT = 28,
		TYPE_WAIT_LATENCY = 29,
		TYPE_ISSYSLOG = 30,
		TYPE_COUNT = 31,
		TYPE_COUNT_ERROR = 32,
		TYPE_COUNT_ERROR_FILE = 33,
		TYPE_COUNT_ERROR_NET = 34,
		TYPE_COUNT_ERROR_MEMORY = 35,
		TYPE_COUNT_ERROR_OTHER = 36,
		TYPE_COUNT_EXIT = 37,
		TYPE_COUNT_PROCINFO = 38,
		TYPE_COUNT_THREADINFO = 39,
		TYPE_AROUND = 40,
		TYPE_ABSPATH = 41,
		TYPE_BUFLEN_IN = 42,
		TYPE_BUFLEN_OUT = 43,
		TYPE_BUFLEN_FILE = 44,
		TYPE_BUFLEN_FILE_IN = 45,
		TYPE_BUFLEN_FILE_OUT = 46,
		TYPE_BUFLEN_NET = 47,
		TYPE_BUFLEN_NET_IN = 48,
		TYPE_BUFLEN_NET_OUT = 49,
		TYPE_ISOPEN_READ = 50,
		TYPE_ISOPEN_WRITE = 51,
		TYPE_INFRA_DOCKER_NAME = 52,
		TYPE_INFRA_DOCKER_CONTAINER_ID = 53,
		TYPE_INFRA_DOCKER_CONTAINER_NAME = 54,
		TYPE_INFRA_DOCKER_CONTAINER_IMAGE = 55,
		TYPE_ISOPEN_EXEC = 56,
	};

	trovi_filter_check_event();
	~trovi_filter_check_event() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	void add_filter_value(const char *str, uint32_t len, uint32_t i) override;
	trovi_filter_check *allocate_new() override;
	size_t parse_filter_value(const char *str, uint32_t len, uint8_t *storage,
	                          uint32_t storage_len) override;
	const filtercheck_field_info *get_field_info() const override;
	Json::Value extract_as_js(trovi_evt *evt, uint32_t *len) override;
	using trovi_filter_check::compare;
	bool compare(trovi_evt *evt) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

private:
	int32_t extract_arg(const std::string &fldname, const std::string &val,
	                    const zek_param_info **parinfo);
	int32_t extract_type(const std::string &fldname, const std::string &val);
	void validate_filter_value(const char *str, uint32_t len);
	uint8_t *extract_error_count(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_abspath(trovi_evt *evt, uint32_t *len);

	uint8_t *extract_latency(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_delta(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_output_time(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_type_name(trovi_evt *evt, uint32_t *len);
	// evt.type compared by its operand: the verdict of each entry of the
	// event table, kept after its first event (the name of an entry never
	// changes; generic events take theirs from the record).
	bool compare_type_name(trovi_evt *evt);
	uint8_t *extract_args(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_one_arg(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_rawarg(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_info(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_buffer(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_result(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_buflen(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_error_class(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_open_flag(trovi_evt *evt, uint32_t *len);
	uint8_t *extract_infra(trovi_evt *evt, uint32_t *len);

	uint8_t *text_result(uint32_t *len);
	// A parameter's text, its resolved form when it has one.
	uint8_t *param_text_result(const char *text, const char *resolved, uint32_t *len);
	uint8_t *u32_result(uint32_t value, uint32_t *len);
	uint8_t *u64_result(uint64_t value, uint32_t *len);

	uint64_t m_u64val = 0;
	uint64_t m_tsdelta = 0;
	uint32_t m_u32val = 0;
	std::string m_strstorage;
	std::string m_argname;
	int32_t m_argid = -1;
	uint32_t m_evtid = 0;
	uint32_t m_evtid1 = 0;
	const zek_param_info *m_arginfo = nullptr;
	filtercheck_field_info m_customfield;
	bool m_is_compare = false;
	// By entry of the event table: 0 not known yet, 1 refused, 2 passes.
	std::vector<uint8_t> m_type_verdicts;
	std::unique_ptr<trovi_filter_check_reference> m_converter;
};
