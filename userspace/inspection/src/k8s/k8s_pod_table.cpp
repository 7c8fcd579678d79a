#include "k8s/k8s_pod_table.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// The pods of each (namespace, label) by their place in the table. A place
// is a number that grows with every addition, so that the order of numbers
// is the table's order (additions go last, removals keep the others' order).
class k8s_pod_table::label_index
{
public:
	using places = std::map<uint64_t, const k8s_pod_t *>;

	explicit label_index(const k8s_pod_table &table)
	{
		for(const k8s_pod_t &pod : table)
		{
			add(pod);
		}
	}

	void add(const k8s_pod_t &pod)
	{
		pod_entry &entry = m_pods[&pod];
		entry.place = m_next_place++;
		post(pod, entry);
	}

	void remove(const k8s_pod_t &pod)
	{
		auto found = m_pods.find(&pod);
		if(found != m_pods.end())
		{
			unpost(found->second);
			m_pods.erase(found);
		}
	}

	void relabel(const k8s_pod_t &pod)
	{
		auto found = m_pods.find(&pod);
		if(found == m_pods.end())
		{
			add(pod);
			return;
		}
		unpost(found->second);
		post(pod, found->second);
	}

	/** The pods of that namespace and label, or null when there are none. */
	const places *pods_of(const std::string &ns, const k8s_pair_t &label) const
	{
		auto found = m_postings.find(key(ns, label));
		return found == m_postings.end() ? nullptr : &found->second;
	}

private:
	struct pod_entry
	{
		uint64_t place = 0;
		// The keys the pod is filed under, as its labels were when indexed.
		std::vector<std::string> keys;
	};

	// Each text after its length, so that no two (namespace, label) share a key.
	static std::string key(const std::string &ns, const k8s_pair_t &label)
	{
		std::string text;
		text.reserve(ns.size() + label.first.size() + label.second.size() + 16);
		for(const std::string *part : {&ns, &label.first})
		{
			text.append(std::to_string(part->size())).append(1, ':').append(*part);
		}
		return text.append(label.second);
	}

	void post(const k8s_pod_t &pod, pod_entry &entry)
	{
		entry.keys.clear();
		for(const k8s_pair_t &label : pod.m_labels)
		{
			entry.keys.push_back(key(pod.m_namespace, label));
		}
		std::sort(entry.keys.begin(), entry.keys.end());
		entry.keys.erase(std::unique(entry.keys.begin(), entry.keys.end()),
		                 entry.keys.end());
		for(const std::string &k : entry.keys)
		{
			// Places grow: an added pod goes last, in constant time.
			places &pods = m_postings[k];
			pods.emplace_hint(pods.end(), entry.place, &pod);
		}
	}

	void unpost(const pod_entry &entry)
	{
		for(const std::string &k : entry.keys)
		{
			auto found = m_postings.find(k);
			if(found == m_postings.end())
			{
				continue;
			}
			found->second.erase(entry.place);
			if(found->second.empty())
			{
				m_postings.erase(found);
			}
		}
	}

	uint64_t m_next_place = 0;
	std::unordered_map<const k8s_pod_t *, pod_entry> m_pods;
	std::unordered_map<std::string, places> m_postings;
};

k8s_pod_table::k8s_pod_table() = default;
k8s_pod_table::~k8s_pod_table() = default;
k8s_pod_table::k8s_pod_table(k8s_pod_table &&) noexcept = default;
k8s_pod_table &k8s_pod_table::operator=(k8s_pod_table &&) noexcept = default;

void k8s_pod_table::indexed(const k8s_pod_t &pod)
{
	if(m_index)
	{
		m_index->add(pod);
	}
}

bool k8s_pod_table::erase(const std::string &uid)
{
	const k8s_pod_t *pod = find(uid);
	if(pod != nullptr && m_index)
	{
		m_index->remove(*pod);
	}
	return k8s_table::erase(uid);
}

void k8s_pod_table::clear()
{
	m_index.reset();
	k8s_table::clear();
}

void k8s_pod_table::labels_changed(const k8s_pod_t &pod)
{
	if(m_index)
	{
		m_index->relabel(pod);
	}
}

k8s_pod_refs k8s_pod_table::selected_by(const k8s_component &selector) const
{
	k8s_pod_refs selected;
	if(selector.m_selectors.empty())
	{
		return selected;
	}
	if(!m_index)
	{
		m_index = std::make_unique<label_index>(*this);
	}
	// The pods of the selector's rarest label hold every pod it selects.
	const label_index::places *fewest = nullptr;
	for(const k8s_pair_t &label : selector.m_selectors)
	{
		const label_index::places *pods = m_index->pods_of(selector.m_namespace, label);
		if(pods == nullptr)
		{
			return selected;
		}
		if(fewest == nullptr || pods->size() < fewest->size())
		{
			fewest = pods;
		}
	}
	for(const auto &entry : *fewest)
	{
		// One label's pods are the selection; with more, each pod holds the others or not.
		const k8s_pod_t &pod = *entry.second;
		if(selector.m_selectors.size() == 1 || selector.selectors_in_labels(pod.m_labels))
		{
			selected.push_back(&pod);
		}
	}
	return selected;
}
