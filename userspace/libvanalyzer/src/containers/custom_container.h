#pragma once

#include <Poco/RegularExpression.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class trovi_container_manager;
class trovi_threadinfo;
class trovi_container_info;
template <typename T> class type_config;

namespace YAML
{
class Node;
}

/**
 * User-defined containers: regular-expression rules over cgroup paths and
 * environment variables, and templates that turn what the rules captured
 * into a container's id, name, image and labels.
 */
namespace custom_container
{
/** What one rule matched: the searched text and (offset, length) spans, 0 the whole match. */
struct match
{
	std::string m_str;
	std::vector<std::pair<uint64_t, uint64_t>> m_matches;
};

using match_map = std::unordered_map<std::string, match>;

/** One piece of a template: literal text (group -1) or a capture group of a named match. */
class subst_token
{
public:
	subst_token(std::string text, int capture_group)
	    : m_text(std::move(text)), m_capture_group(capture_group)
	{
	}

	/** Appends the substitution; throws Poco::RuntimeException when it cannot be made. */
	void render(std::string &out, const match_map &found,
	            const std::vector<std::string> &environ) const;

	const std::string &text() const { return m_text; }
	int capture_group() const { return m_capture_group; }

private:
	std::string m_text;
	int m_capture_group;
};

/** A template: literal text and <name> or <name:group> tags. */
class subst_template
{
public:
	subst_template() = default;
	explicit subst_template(const std::string &text) { parse(text); }

	/** Appends the tokens of text; throws Poco::RuntimeException on a syntax error. */
	void parse(const std::string &text);
	/** Renders every token in order; the first failing token's error reaches the caller. */
	void render(std::string &out, const match_map &found,
	            const std::vector<std::string> &environ) const;

	bool empty() const { return m_tokens.empty(); }
	const std::vector<subst_token> &tokens() const { return m_tokens; }

private:
	std::vector<subst_token> m_tokens;
};

/** Substitution character for characters of ids, names, images and labels outside the whitelist. */
extern type_config<std::string> c_substitute_container_label_value_char;

/**
 * The user-defined container resolver: rules, templates and limits as
 * configured, and the attribution of threads to the containers they
 * describe. Constructed disabled; set_enabled validates the configuration.
 * Runs on the capture thread only.
 */
class resolver
{
public:
	/** The characters kept in rendered ids, names, images and label values. */
	static const std::string s_label_value_whitelist;

	resolver();
	~resolver();
	resolver(const resolver &) = delete;
	resolver &operator=(const resolver &) = delete;

	/** Takes the configured substitution character when it is one whitelisted character. */
	void init_label_value_substitution_char();
	char label_value_substitution_char() const { return m_label_value_subst_char; }
	/** Replaces every character outside the whitelist, so label text never carries quotes,
	 * blanks or control bytes. */
	void sanitize_label(std::string &text) const;

	/**
	 * Attributes the thread to a custom container; true when it now belongs
	 * to one in the container table. Never throws for configuration errors.
	 */
	bool resolve(trovi_container_manager *manager, trovi_threadinfo *thread,
	             bool query_os_for_missing_info);
	/** Prints the recorded table as YAML on standard error. */
	void dump_container_table();
	void set_recording(bool value) { m_recording = value; }
	const match &hostname_match() const { return m_hostname_match; }

	/** Throws Poco::RuntimeException when enabling an incomplete configuration. */
	void set_enabled(bool enabled);
	bool get_enabled() const { return m_enabled; }
	/** The label names joined by ",", empty when not enabled. */
	std::string get_labels() const;

	void set_cgroup_match(std::unique_ptr<Poco::RegularExpression> pattern)
	{
		m_cgroup_match = std::move(pattern);
	}
	void set_environ_match(const std::string &name,
	                       std::unique_ptr<Poco::RegularExpression> pattern)
	{
		m_environ_match[name] = std::move(pattern);
	}
	void set_id_pattern(subst_template value) { m_id_pattern = std::move(value); }
	void set_name_pattern(subst_template value) { m_name_pattern = std::move(value); }
	void set_image_pattern(subst_template value) { m_image_pattern = std::move(value); }
	void set_label_pattern(const std::string &label, subst_template value)
	{
		m_label_patterns[label] = std::move(value);
	}
	void set_max(int value) { m_max = value; }
	void set_max_id_length(int value) { m_max_id_length = value; }
	void set_incremental_metadata(bool value) { m_incremental_metadata = value; }

	const Poco::RegularExpression *cgroup_match() const { return m_cgroup_match.get(); }
	const std::unordered_map<std::string, std::unique_ptr<Poco::RegularExpression>> &
	environ_match() const
	{
		return m_environ_match;
	}
	const subst_template &id_pattern() const { return m_id_pattern; }
	const subst_template &name_pattern() const { return m_name_pattern; }
	const subst_template &image_pattern() const { return m_image_pattern; }
	const std::unordered_map<std::string, subst_template> &label_patterns() const
	{
		return m_label_patterns;
	}
	int max() const { return m_max; }
	int max_id_length() const { return m_max_id_length; }
	bool incremental_metadata() const { return m_incremental_metadata; }

private:
	bool match_cgroup(trovi_threadinfo *thread, match_map &found) const;
	bool match_environ(trovi_threadinfo *thread, match_map &found) const;
	trovi_threadinfo *match_ancestry(trovi_threadinfo *thread, match_map &found) const;
	bool complete_metadata(trovi_container_info &info, const match_map &found,
	                       const std::vector<std::string> &environ);

	bool m_limit_warning_given = false;
	bool m_recording = false;
	char m_label_value_subst_char = '_';
	match m_hostname_match;
	std::unique_ptr<YAML::Node> m_dump;
	std::unique_ptr<Poco::RegularExpression> m_cgroup_match;
	std::unordered_map<std::string, std::unique_ptr<Poco::RegularExpression>> m_environ_match;
	subst_template m_id_pattern;
	subst_template m_name_pattern;
	subst_template m_image_pattern;
	std::unordered_map<std::string, subst_template> m_label_patterns;
	int m_max = 0;
	int m_max_id_length = 0;
	bool m_incremental_metadata = false;
	bool m_enabled = false;
};
} // namespace custom_container
