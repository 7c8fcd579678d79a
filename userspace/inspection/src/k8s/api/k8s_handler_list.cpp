// The handler base's list intake: a list's whole document is cut into its
// items and each item is shaped by the kind's list filter and applied on its
// own, a slice of the polling step's time at a time, so that neither a tree
// of the whole document nor the whole step's time is spent on it. The
// records and the capture text are those the whole document would give.
#include "http/json_list_cursor.h"
#include "http/json_query.h"
#include "http/socket_data_handler.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_json.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "utils/trovi_json.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>

struct k8s_handler::pending_list
{
	std::unique_ptr<json_list_cursor> cursor;
	json_query query;
	std::string type;
	std::string kind;
	// No page follows: what the list's pages did not name goes after this one.
	bool last_page = true;
	// The capture text written so far and what closes it: the whole document's
	// shaped form as the writer prints it, its items added one by one.
	bool capture = false;
	bool first_item = true;
	std::string capture_text;
	std::string capture_tail;
	// One run's document and its shaped form, and one item's printed form,
	// their buffers and nodes reused.
	std::string document;
	Json::Value shaped;
	std::string item_text;

	// Appends an item's printed form to the capture text, which grows towards
	// the size the items read so far project rather than doubling: a doubling
	// of a large text holds up to three times it while it moves.
	void add_capture(const Json::Value &item)
	{
		item_text.clear();
		append_compact_json(item, item_text);
		const size_t need =
		    capture_text.size() + item_text.size() + 1 + capture_tail.size();
		if(need > capture_text.capacity())
		{
			const auto read =
			    static_cast<double>(std::max<size_t>(cursor->consumed(), 1));
			const auto projected =
			    static_cast<size_t>(static_cast<double>(need) *
			                        static_cast<double>(cursor->size()) / read * 1.05);
			capture_text.reserve(std::max(
			    need, std::min(projected, 4 * capture_text.capacity() + 4096)));
		}
		if(!first_item)
		{
			capture_text += ',';
		}
		capture_text += item_text;
		first_item = false;
	}
};

namespace
{
// Items shaped together: one run's tree is small, and a document per item
// would pay the filter's fixed cost for each.
constexpr size_t s_run_bytes = 16384;

void log(const std::string &text, trovi_logger::severity sev)
{
	g_logger.log(text, sev);
}

uint64_t now_ms()
{
	return libtrovi::get_platform()->monotonic_ns() / 1000000;
}

// Where the printed forms of a document with no item and with one null item part.
size_t items_position(const std::string &none, const std::string &one)
{
	size_t at = 0;
	while(at < none.size() && at < one.size() && none[at] == one[at])
	{
		at++;
	}
	return at;
}
} // namespace

bool k8s_handler::take_list(std::string &document)
{
	if(!cuts_lists() || m_state == nullptr || m_filter != &m_state_filter)
	{
		return false;
	}
	const bool capture = m_capture && m_state->m_is_captured;
	// The first capture form is reduced per document; it is left to the whole.
	if(capture && m_state->m_capture_version != 2)
	{
		return false;
	}
	std::unique_ptr<json_list_cursor> cursor = json_list_cursor::cut(document, "items");
	if(!cursor)
	{
		return false;
	}
	auto list = std::make_shared<pending_list>();
	const std::shared_ptr<Json::Value> shaped = socket_handler_core::try_parse(
	    list->query, cursor->head(), m_state_filter, m_id, m_url_text);
	const Json::Value &type =
	    shaped ? k8s_json::member(*shaped, "type") : Json::Value::nullSingleton();
	const Json::Value &kind =
	    shaped ? k8s_json::member(*shaped, "kind") : Json::Value::nullSingleton();
	if(!k8s_json::is_text(type) || !k8s_json::is_text(kind) ||
	   !k8s_json::member(*shaped, "items").isArray())
	{
		document = cursor->release();
		return false;
	}
	list->type = k8s_json::as_text(type);
	list->kind = k8s_json::as_text(kind);
	const Json::Value &version = k8s_json::member(*shaped, "resourceVersion");
	if(m_watch && version.isString() && !version.asString().empty())
	{
		m_resource_version = version.asString();
	}
	if(m_watch)
	{
		m_continue = k8s_json::as_text(k8s_json::member(*shaped, "continue"));
		list->last_page = m_continue.empty();
	}
	if(capture)
	{
		const std::string none = Json::FastWriter().write(*shaped);
		(*shaped)["items"].append(Json::Value());
		const size_t at = items_position(none, Json::FastWriter().write(*shaped));
		list->capture = true;
		list->capture_text = none.substr(0, at);
		list->capture_tail = none.substr(at);
	}
	log("K8s " + name() + ": list of " + std::to_string(cursor->size()) + " bytes from " +
	        m_url_text + m_path + " taken item by item",
	    trovi_logger::SEV_DEBUG);
	list->cursor = std::move(cursor);
	m_list = std::move(list);
	m_response_received = true;
	m_breaks = 0;
	return true;
}

bool k8s_handler::continue_list()
{
	pending_list &list = *m_list;
	const bool whole = m_connect && list.type == "ADDED";
	const uint64_t start = now_ms();
	// Items go in runs, each shaped as one document; a run that fails goes
	// again an item at a time, so that only the item at fault is dropped.
	size_t single_until = 0;
	while(true)
	{
		const bool single = list.cursor->consumed() < single_until;
		if(!list.cursor->next(list.document, single ? 0 : s_run_bytes))
		{
			break;
		}
		socket_handler_core::try_parse(list.query, list.document, m_state_filter, m_id,
		                               m_url_text, list.shaped);
		const Json::Value &items = k8s_json::member(list.shaped, "items");
		if(!items.isArray() && !single)
		{
			single_until = list.cursor->consumed();
			list.cursor->rewind();
			continue;
		}
		if(!items.isArray())
		{
			log("K8s " + name() + ": dropping an item of the list from " + m_url_text +
			        m_path + ": it is not a valid " + list.kind,
			    trovi_logger::SEV_ERROR);
		}
		for(const Json::Value &item : items)
		{
			if(list.capture)
			{
				list.add_capture(item);
			}
			handle_item(list.type, list.kind, item, whole, m_listed);
		}
		if(now_ms() - start >= static_cast<uint64_t>(get_limits().list_slice_ms))
		{
			// The rest waits for the next step; a cut item is never taken twice.
			return false;
		}
	}
	// The document goes first: what remains may grow without holding it too.
	list.cursor.reset();
	if(whole && list.last_page)
	{
		forget_unlisted(m_listed, list.kind);
	}
	if(list.last_page)
	{
		m_listed.clear();
	}
	if(list.capture)
	{
		list.capture_text += list.capture_tail;
		m_state->enqueue_capture_text(std::move(list.capture_text));
	}
	m_list.reset();
	m_items_taken = true;
	return true;
}
