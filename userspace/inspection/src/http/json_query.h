#pragma once

// libjq has no C++ guards of its own.
extern "C"
{
#include <jv.h>
}

#include <string>

struct jq_state;

/**
 * Runs one jq program over one JSON text and renders the program's first
 * output as JSON text. The compiled program is kept while the next call
 * brings the same text (compiling costs far more than running: libjq
 * compiles its whole builtin library each time). Problems are kept as an
 * error text rather than thrown,
 * so a caller can try a chain of programs on each document; libjq's own
 * messages (compile errors) are collected too instead of reaching stderr.
 * Only a released interpreter state throws (std::runtime_error).
 */
class json_query
{
public:
	json_query(const std::string &json = "", const std::string &filter = "", bool dbg = false);
	~json_query();
	json_query(const json_query &) = delete;
	json_query &operator=(const json_query &) = delete;

	/** True when an output is held; false with get_error() set otherwise. */
	bool process(const std::string &json, const std::string &filter, bool dbg = false);
	/** The held output rendered with libjq's print flags (0: compact); cached. */
	const std::string &result(int flags = 0);
	const std::string &get_error() const { return m_error; }
	/** The messages libjq reported while compiling the current program. */
	const std::string &get_jq_messages() const { return m_jq_messages; }
	void clear();
	/** Releases the interpreter state; later calls throw. */
	void cleanup();

private:
	void cleanup(jv &value, const std::string &message);
	static void collect_message(void *self, jv message);

	jq_state *m_jq = nullptr;
	std::string m_json;
	std::string m_filter;
	// The program held compiled in m_jq, valid only with m_compiled.
	std::string m_compiled_filter;
	bool m_compiled = false;
	std::string m_filtered_json;
	jv m_input;
	jv m_result;
	bool m_processed = false;
	std::string m_error;
	std::string m_jq_messages;
};
