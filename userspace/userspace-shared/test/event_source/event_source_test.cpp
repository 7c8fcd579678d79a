/*
 * Tests how event_source registers listeners and hands each event to them. The recording listeners
 * note every call in one vector shared by the test, which gives the order across listeners, and
 * keep their own list of events. Together the tests pin down a registry without duplicates or
 * nulls, ordered by address, that owns its listeners jointly with the caller. They also show that
 * an exception from a listener leaves process_event() without leaving the registry locked.
 */
#include "event_source/event_listener.h"
#include "event_source/event_source.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
// The source never looks inside an event: tests hand it opaque addresses.
trovi_evt *event_at(int &storage)
{
	// The result may be compared but not dereferenced, since an int lies behind it.
	return reinterpret_cast<trovi_evt *>(&storage);
}

class recording_listener : public event_listener
{
public:
	explicit recording_listener(std::vector<const recording_listener *> &calls) : m_calls(calls)
	{
	}
	void process_event(trovi_evt *event) override
	{
		// Recorded before the throw, so a failing listener still counts the event it failed on.
		m_calls.push_back(this);
		m_events.push_back(event);
		if(m_fail)
		{
			throw std::runtime_error("listener failed");
		}
	}
	std::vector<trovi_evt *> m_events;
	bool m_fail = false;

private:
	// Owned by the test, which declares the vector before any source or listener so that it
	// outlives them.
	std::vector<const recording_listener *> &m_calls;
};

// The tests push events through process_event() themselves, so start() has nothing to do.
class test_source : public event_source
{
public:
	void start() override {}
};
} // namespace

TEST(event_source, no_listener_no_call)
{
	test_source source;
	int e = 0;
	source.process_event(event_at(e));
	EXPECT_TRUE(source.get_event_listeners().empty());
}

TEST(event_source, same_listener_twice_sees_each_event_once)
{
	std::vector<const recording_listener *> calls;
	test_source source;
	auto listener = std::make_shared<recording_listener>(calls);
	// Registering the same pointer again must leave one entry; otherwise each event would arrive
	// twice.
	source.register_event_listener(listener);
	source.register_event_listener(listener);
	int first = 0;
	int second = 0;
	source.process_event(event_at(first));
	source.process_event(event_at(second));
	EXPECT_EQ(source.get_event_listeners().size(), 1u);
	EXPECT_EQ(listener->m_events,
	          (std::vector<trovi_evt *>{event_at(first), event_at(second)}));
}

TEST(event_source, listeners_are_called_in_address_order_whatever_the_registration_order)
{
	// An allocator may return ascending addresses, and then registration order and address order
	// would agree by chance. Running both directions tells the two apart.
	for(bool reversed : {false, true})
	{
		std::vector<const recording_listener *> calls;
		std::vector<std::shared_ptr<recording_listener>> listeners;
		for(int i = 0; i < 4; ++i)
		{
			listeners.push_back(std::make_shared<recording_listener>(calls));
		}
		test_source source;
		if(reversed)
		{
			std::reverse(listeners.begin(), listeners.end());
		}
		for(const auto &listener : listeners)
		{
			source.register_event_listener(listener);
		}
		int e = 0;
		source.process_event(event_at(e));
		std::vector<const recording_listener *> by_address;
		for(const auto &listener : listeners)
		{
			by_address.push_back(listener.get());
		}
		// The expected order is computed from the real addresses, as the test cannot choose them.
		std::sort(by_address.begin(), by_address.end());
		EXPECT_EQ(calls, by_address) << reversed;
	}
}

TEST(event_source, listener_exception_ends_the_fan_out_and_releases_the_registry)
{
	std::vector<const recording_listener *> calls;
	auto a = std::make_shared<recording_listener>(calls);
	auto b = std::make_shared<recording_listener>(calls);
	// Calls go in address order, so the listener at the lower address has to be the failing one.
	// With the other choice, second would have received the event before the exception.
	recording_listener &first = a.get() < b.get() ? *a : *b;
	recording_listener &second = a.get() < b.get() ? *b : *a;
	first.m_fail = true;
	test_source source;
	source.register_event_listener(a);
	source.register_event_listener(b);
	int e = 0;
	EXPECT_THROW(source.process_event(event_at(e)), std::runtime_error);
	EXPECT_EQ(first.m_events.size(), 1u);
	EXPECT_TRUE(second.m_events.empty()) << "later listeners do not see that event";

	// The registry's lock was released on the way out.
	first.m_fail = false;
	// Registering needs the lock again. The next event then reaches second, which missed the one
	// before.
	source.register_event_listener(std::make_shared<recording_listener>(calls));
	source.process_event(event_at(e));
	EXPECT_EQ(second.m_events.size(), 1u);
	EXPECT_EQ(source.get_event_listeners().size(), 3u);
}

TEST(event_source, copy_of_the_registry_does_not_follow_later_registrations)
{
	std::vector<const recording_listener *> calls;
	test_source source;
	source.register_event_listener(std::make_shared<recording_listener>(calls));
	// A snapshot: it stays at one listener while the registry grows to two.
	const event_source::listener_set copy = source.get_event_listeners();
	source.register_event_listener(std::make_shared<recording_listener>(calls));
	EXPECT_EQ(copy.size(), 1u);
	EXPECT_EQ(source.get_event_listeners().size(), 2u);
}

TEST(event_source, registry_shares_ownership_until_the_source_ends)
{
	std::vector<const recording_listener *> calls;
	std::weak_ptr<recording_listener> watched;
	{
		test_source source;
		auto listener = std::make_shared<recording_listener>(calls);
		watched = listener;
		source.register_event_listener(listener);
		// From here the registry holds the only owning reference, so the listener lives until the
		// source is destroyed at the end of the block.
		listener.reset();
		EXPECT_FALSE(watched.expired());
	}
	EXPECT_TRUE(watched.expired());
}

TEST(event_source, null_listener_is_refused)
{
	tvx_test::log_capture log;
	test_source source;
	source.register_event_listener(nullptr);
	EXPECT_TRUE(source.get_event_listeners().empty());
	EXPECT_TRUE(log.contains("Refusing to register a null event listener"));
	int e = 0;
	// Fanning out after the refusal shows that no null entry was stored to be called.
	source.process_event(event_at(e));
}
