// Parses the span records applications write to /dev/null, in the short
// form (">:12:mysql.query:q=x:") or the bracketed list form, joins records
// split over several writes of one thread, and with span tracking on pairs
// each exit record with the open enter record of its span. One parser
// belongs to each thread; parsed fields point into its buffer and stay valid
// until the next call.
#pragma once

#include "tracers/trovi_partial_tracer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class trovi;
class trovi_threadinfo;

class trovi_tracerparser
{
public:
	enum parse_result : uint32_t
	{
		RES_OK = 0,
		RES_FAILED = 2,
		RES_TRUNCATED = 3,
	};
	// An incomplete record longer than this is dropped.
	static constexpr uint32_t MAX_FRAGMENT_SIZE = 65536;

	explicit trovi_tracerparser(trovi *inspector);
	~trovi_tracerparser();
	trovi_tracerparser(const trovi_tracerparser &) = delete;
	trovi_tracerparser &operator=(const trovi_tracerparser &) = delete;

	// Parses len bytes written at ts (nanoseconds); the result is also left
	// in m_res.
	uint32_t process_event_data(char *data, uint32_t len, uint64_t ts);
	// Throws trovi_exception when the buffer cannot be grown.
	void set_storage_size(uint32_t size);
	// The open enter record of the parent span of the last parsed record, or null.
	trovi_partial_tracer *find_parent_enter_pae();
	// Separator scanners of the list form: 0 with *delta the offset of the
	// first byte after the separator, 2 invalid, 3 the data ended.
	uint32_t skip_spaces_and_commas_and_cr_brackets(char *p, uint32_t *delta);
	uint32_t skip_spaces_and_commas_and_all_brackets(char *p, uint32_t *delta);
	// Prints the time of 60,000,000 parses of a typical record.
	void test();

	char *m_type_str;
	int64_t m_id;
	std::vector<char *> m_tags;
	std::vector<uint32_t> m_taglens;
	uint32_t m_tot_taglens;
	std::vector<char *> m_argnames;
	std::vector<uint32_t> m_argnamelens;
	uint32_t m_tot_argnamelens;
	std::vector<char *> m_argvals;
	std::vector<uint32_t> m_argvallens;
	uint32_t m_tot_argvallens;
	trovi_partial_tracer *m_enter_pae;
	trovi_partial_tracer m_exit_pae;
	trovi_threadinfo *m_tinfo;
	std::string m_fullfragment_storage;
	uint32_t m_res;

private:
	void parse_simple(char *evtstr);
	void parse_json(char *evtstr);
	// Id of the special letters g, t, p and pp at p; false for another one.
	bool special_id(char **p, int64_t *id);
	bool parse_number(char **p, int64_t *id, char *terminator);
	// A quoted string at p (*p is the opening quote): its text, NUL-terminated.
	uint32_t parse_quoted(char **p, char **text, uint32_t *len);
	// Records one argument's name and value, both within the storage.
	void add_arg(char *name, uint32_t namelen, char *val, uint32_t vallen);
	void drop_fragment();
	void track_span(uint64_t ts);
	void fill(trovi_partial_tracer *pae);

	trovi *m_inspector;
	std::unique_ptr<char[]> m_storage;
	uint32_t m_storage_size;
	uint32_t m_fragment_size;
	uint32_t m_storlen;
	char *m_end;
};
