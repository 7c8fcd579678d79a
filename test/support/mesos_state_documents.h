#pragma once
// A master's state document of every shape its reader meets: a framework
// large enough to be cut at its tasks, small ones, completed tasks and
// members the state does not read, and many slaves.

#include <string>

namespace tvx_test
{
/** The document with text put in before the first at past the first after. */
inline std::string spliced(std::string document, const std::string &after, const std::string &at,
                           const std::string &text)
{
	return document.insert(document.find(at, document.find(after)), text);
}

inline std::string master_task(const std::string &framework, int n, const std::string &state)
{
	const std::string id = "task-" + std::to_string(n);
	return R"({"id":")" + id + R"(","name":"web-)" + std::to_string(n % 7) +
	       R"(","framework_id":")" + framework + R"(","executor_id":"","slave_id":"agent-)" +
	       std::to_string(n % 40) + R"(","state":")" + state +
	       R"(","resources":{"cpus":0.25,"mem":128.5,"ports":"[31000-31000]"},)"
	       R"("statuses":[{"state":"TASK_RUNNING","timestamp":1764583000.123456}],)"
	       R"("labels":[{"key":"tier","value":"web \"quoted\" \u00e9"}],"discovery":null})";
}

/** tasks tasks in the first framework, nine in ten running. */
inline std::string master_state(int tasks)
{
	std::string large;
	for(int t = 0; t < tasks; t++)
	{
		large += std::string(t == 0 ? "" : ",") +
		         master_task("fw-large", t, t % 10 == 9 ? "TASK_KILLED" : "TASK_RUNNING");
	}
	std::string completed;
	for(int t = 0; t < 50; t++)
	{
		completed += std::string(t == 0 ? "" : ",") +
		             master_task("fw-large", tasks + t, "TASK_FINISHED");
	}
	std::string slaves;
	for(int a = 0; a < 1500; a++)
	{
		slaves += std::string(a == 0 ? "" : ",") + R"({"id":"agent-)" + std::to_string(a) +
		          R"(","hostname":"10.0.)" + std::to_string(a / 250) + "." +
		          std::to_string(a % 250) +
		          R"(","resources":{"cpus":8,"mem":31000},"active":true,"attributes":{}})";
	}
	return R"({"version":"1.11.0","start_time":1764583000.0,"frameworks":[)"
	       R"({"id":"fw-large","name":"shop","active":true,"hostname":"h",)"
	       R"("webui_url":"http://h:8080","tasks":[)" +
	       large + R"(],"completed_tasks":[)" + completed +
	       R"(],"executors":[]},{"id":"fw-small","name":"chronos","active":true,"tasks":[)" +
	       master_task("fw-small", 900000, "TASK_RUNNING") +
	       R"(]},{"id":"fw-gone","name":"spark","active":false,"tasks":[]}],)"
	       R"("completed_frameworks":[],"slaves":[)" +
	       slaves + R"(],"orphan_tasks":[]})";
}
} // namespace tvx_test
