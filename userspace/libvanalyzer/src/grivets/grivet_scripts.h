// The analyzer's grivets: the scripts found on the search directories or
// named by the settings, their start, time-out and end hooks, and the
// metrics they push at the end of a sample, written into the statsd part
// of the sample. Held by the analyzer core, which has each event run through
// the scripts while m_run_grivets is set, and hears of its setting through
// on_run (the intake reads it in a summary of its conditions). Capture
// thread only; the scripts are owned here and deleted with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrixproto
{
class metrics;
}

class statsd_metric;
class trovi;
class trovi_evt;
class trovi_grivet;
class trovi_grivet_details;

class grivet_scripts
{
public:
	/**
	 * The inspector may be null; sample is the analyzer's sample of the
	 * interval; on_run, when given, is called once m_run_grivets is set.
	 */
	grivet_scripts(trovi *inspector, tavrixproto::metrics *const &sample,
	               std::function<void()> on_run = {});
	~grivet_scripts();
	grivet_scripts(const grivet_scripts &) = delete;
	grivet_scripts &operator=(const grivet_scripts &) = delete;

	/** The search directories: root_dir's, the install directory, then VELMOR_GRIVET_DIR's. */
	static void add_grivet_dirs(const std::string &root_dir);
	/** Starts the named grivet; one that fails to load is logged and left out. */
	void add_grivet(const trovi_grivet_details &details);
	/** Takes ownership. */
	void add_grivet(trovi_grivet *grivet);
	void initialize_grivets();
	void grivets_on_capture_start();
	void grivets_on_capture_end();
	/** Runs the event through every script; one that throws is logged and removed. */
	void run_grivets(trovi_evt *evt);
	void grivets_do_timeout(trovi_evt *evt);
	/** A metric a grivet pushes; only the end-of-sample hooks' reach the sample. */
	void add_grivet_metric(const statsd_metric &metric);
	void emit_grivet_metrics();

	std::vector<trovi_grivet *> m_grivets;
	/** Whether any grivet was added: each event then runs through them. */
	bool m_run_grivets = false;

private:
	trovi *m_inspector;
	tavrixproto::metrics *const &m_metrics;
	std::vector<statsd_metric> m_grivet_metrics;
	std::function<void()> m_on_run;
};
