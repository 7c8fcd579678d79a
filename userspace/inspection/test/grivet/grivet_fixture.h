// Scripts written into a temporary directory that is searched first, events
// made in memory with chosen time stamps, and the standard-error lines the
// script libraries write.
#pragma once

#include "event/trovi_evt.h"
#include "event_builder.h"
#include "grivet/grivet_dirs.h"
#include "grivet/trovi_grivet.h"
#include "inspector/trovi.h"
#include "test_files.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace grivet_test
{
constexpr uint16_t c_read_exit = 7;
constexpr uint64_t c_s = 1000000000ull;

// An event the inspector could hand over, owning its record.
inline std::unique_ptr<trovi_evt> make_event(trovi *inspector, const std::vector<uint8_t> &record,
                                             uint64_t num = 1, int16_t cpu = 0)
{
	auto evt = std::make_unique<trovi_evt>(inspector);
	std::unique_ptr<uint8_t[]> owned(new uint8_t[record.size()]);
	memcpy(owned.get(), record.data(), record.size());
	evt->bind_owned(std::move(owned), cpu, num);
	return evt;
}

// A read exit event at ts: result res, data the buffer.
inline std::unique_ptr<trovi_evt> read_event(trovi *inspector, uint64_t ts,
                                             const std::string &data = "abc", int64_t res = 3)
{
	return make_event(inspector, build_event(c_read_exit, ts, 1, 0, static_cast<uint64_t>(res),
	                                         event_bytes(data))
	                                 .m_record);
}

// A scratch directory put first in the search list for the life of the object.
class script_dir
{
public:
	script_dir() : m_dir("grivet_test"), m_saved(*g_grivet_dirs)
	{
		grivet_add_dir(m_dir.path(), true);
	}
	~script_dir() { *g_grivet_dirs = m_saved; }

	// Writes name (".lua" added unless given) with text; returns its path.
	std::string write(const std::string &name, const std::string &text) const
	{
		const std::string path = m_dir.path() + "/" + name;
		tvx_test::write_file(path, text);
		return path;
	}
	const std::string &path() const { return m_dir.path(); }

private:
	tvx_test::temp_dir m_dir;
	std::vector<grivetdir_info> m_saved;
};

// Standard error written during the life of the object.
class stderr_capture
{
public:
	stderr_capture() { testing::internal::CaptureStderr(); }
	~stderr_capture()
	{
		if(!m_taken)
		{
			testing::internal::GetCapturedStderr();
		}
	}
	std::string text()
	{
		m_taken = true;
		return testing::internal::GetCapturedStderr();
	}

private:
	bool m_taken = false;
};

// What fn throws (trovi_thrown_by), run on a thread of its own: a script
// that escaped its budget would never return, and ends the test program
// once limit has passed.
inline std::string thrown_in_time(const std::function<void()> &fn, std::chrono::seconds limit)
{
	auto thrown = std::make_shared<std::promise<std::string>>();
	std::future<std::string> done = thrown->get_future();
	std::thread([thrown, fn] { thrown->set_value(trovi_thrown_by(fn)); }).detach();
	if(done.wait_for(limit) != std::future_status::ready)
	{
		ADD_FAILURE() << "still inside the script";
		std::_Exit(1);
	}
	return done.get();
}

// The declarations every loadable script needs, before its own text.
inline std::string script(const std::string &body)
{
	return "args = {}\n" + body;
}
} // namespace grivet_test
