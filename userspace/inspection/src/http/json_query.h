#pragma once

// libjq has no C++ guards of its own.
extern "C"
{
#include <jv.h>
}

#include <memory>
#include <string>

namespace Json
{
class Value;
}
struct jq_state;

/**
 * Runs one jq program over one JSON text and renders the program's first
 * output as JSON text or as a JsonCpp value. Compiling costs far more than
 * running (libjq compiles its whole builtin library with each program), so
 * the queries of a thread share one compiled state per program text, kept
 * for the thread's life; the texts are the code's own filters. Problems are
 * kept as an error text rather than thrown, so a caller can try a chain of
 * programs on each document; libjq's own messages (compile errors) are
 * collected too instead of reaching stderr. Only a released query throws
 * (std::runtime_error).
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
	/**
	 * The held output as JsonCpp reads result(0), built without the text, and
	 * released; false, keeping the output for result(), when nothing is held
	 * or the output nests deeper than libjq prints (its text would not parse).
	 */
	bool result_value(Json::Value &value);
	/**
	 * As result_value, built into value over what it holds (the value of an
	 * earlier call, whose members and elements are reused); on false value is
	 * null.
	 */
	bool result_into(Json::Value &value);
	/**
	 * A JSON number's text as the query path hands it on: read by libjq (a
	 * double), then built as result_into builds it; null when libjq refuses it.
	 */
	static Json::Value number_value(const char *text, size_t length);
	const std::string &get_error() const { return m_error; }
	/** The messages libjq reported while compiling the current program. */
	const std::string &get_jq_messages() const { return m_jq_messages; }
	void clear();
	/** Releases the query; later calls throw. */
	void cleanup();

private:
	void cleanup(jv &value, const std::string &message);
	/** The thread's compiled state of filter, compiled now when it has none; null on failure.
	 */
	std::shared_ptr<jq_state> compiled(const std::string &filter);
	static void collect_message(void *self, jv message);

	// The compiled program in use (shared with the thread's other queries).
	std::shared_ptr<jq_state> m_jq;
	bool m_released = false;
	// The text of the program in m_jq.
	std::string m_compiled_filter;
	std::string m_filtered_json;
	jv m_input;
	jv m_result;
	bool m_processed = false;
	std::string m_error;
	std::string m_jq_messages;
};
