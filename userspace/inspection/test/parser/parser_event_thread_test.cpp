// The event points at its thread's record without a reference of its own: a
// thread that leaves the table during its own event, or after it and before
// the next one, stays readable through the event until the next event, and
// goes then.
#include "event_types.h"
#include "parser_fixture.h"

#include <functional>
#include <memory>
#include <string>

namespace
{
// The clone handler tells the listener of the child while the parent's event
// is being parsed: the hook runs then.
class hooked_listener : public recording_fd_listener
{
public:
	void on_clone(trovi_evt *evt, trovi_threadinfo *newtinfo) override
	{
		recording_fd_listener::on_clone(evt, newtinfo);
		if(m_hook)
		{
			m_hook();
		}
	}
	std::function<void()> m_hook;
};

class parser_event_thread : public parser_fixture
{
protected:
	parser_event_thread() { m_inspector->m_parser->set_fd_listener(&m_hooked); }
	~parser_event_thread() override { m_inspector->m_parser->set_fd_listener(&m_listener); }

	built_event clone_exit(int64_t parent, int64_t child)
	{
		const std::string args("-c\0run\0", 7);
		return build_event(
		    CLONE_X, next_ts(), parent, 0, child, "/bin/child", event_bytes(args), parent,
		    parent, int64_t(1), "/", int64_t(1024), uint64_t(1), uint64_t(2), uint32_t(30),
		    uint32_t(40), uint32_t(50), "child", event_bytes("", 0), uint32_t(0),
		    uint32_t(1000), uint32_t(1000), parent, int64_t(-1));
	}

	hooked_listener m_hooked;
};
} // namespace

TEST_F(parser_event_thread, a_thread_that_leaves_the_table_stays_readable_until_the_next_event)
{
	struct leave_case
	{
		const char *name;
		bool during_its_event;
		bool whole_table;
	};
	const leave_case cases[] = {
	    {"removed during its event", true, false},
	    {"cleared during its event", true, true},
	    {"removed after its event", false, false},
	    {"cleared after its event", false, true},
	};
	int64_t pid = 100;
	for(const leave_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		pid += 10;
		add_process(pid);
		const std::weak_ptr<trovi_threadinfo> watch =
		    m_inspector->get_thread_ref(pid, false, true, false);
		auto leave = [&]
		{
			if(c.whole_table)
			{
				m_inspector->m_thread_manager->clear();
			}
			else
			{
				m_inspector->remove_thread(pid, true);
			}
		};
		m_hooked.m_hook = c.during_its_event ? std::function<void()>(leave) : nullptr;
		trovi_evt &evt = feed(clone_exit(pid, pid + 1));
		m_hooked.m_hook = nullptr;
		if(!c.during_its_event)
		{
			leave();
		}
		EXPECT_EQ(thread(pid), nullptr) << "the thread left the table";
		ASSERT_FALSE(watch.expired());
		ASSERT_EQ(evt.m_tinfo, watch.lock().get());
		EXPECT_EQ(evt.get_thread_info()->m_comm, "proc" + std::to_string(pid));
		EXPECT_EQ(evt.m_tinfo->m_tid, pid);

		// The next event, of another thread, lets it go.
		add_process(pid + 5);
		feed(clone_exit(pid + 5, pid + 6));
		EXPECT_TRUE(watch.expired());
	}
}
