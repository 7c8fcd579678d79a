// The pod table, with an index of its pods by namespace and label, so that
// the pods a selector (a service's, a controller's) selects are found at the
// cost of what they are rather than of the cluster. The index is built at
// the first selection and kept from then on by the table's own additions,
// removals and clearing; whoever changes a pod's labels in place calls
// labels_changed after. Single-threaded, as the table.
#pragma once

#include "k8s/k8s_pod.h"
#include "k8s/k8s_table.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class k8s_pod_table;
using k8s_pods = k8s_pod_table;
/** Valid until the pod table next changes. */
using k8s_pod_refs = std::vector<const k8s_pod_t *>;

class k8s_pod_table : public k8s_table<k8s_pod_t>
{
public:
	k8s_pod_table();
	~k8s_pod_table();
	k8s_pod_table(k8s_pod_table &&) noexcept;
	k8s_pod_table &operator=(k8s_pod_table &&) noexcept;

	/** As the table's, indexing the new pod's labels. */
	template <typename... A> k8s_pod_t &emplace_back(A &&...args)
	{
		k8s_pod_t &added = k8s_table::emplace_back(std::forward<A>(args)...);
		indexed(added);
		return added;
	}
	/** As the table's, dropping the pod from the index. */
	bool erase(const std::string &uid);
	void clear();
	/** The pod's labels changed in place: they are indexed anew. */
	void labels_changed(const k8s_pod_t &pod);
	/**
	 * The pods of selector's namespace whose labels hold every one of its
	 * selectors, in table order; none for a record without selectors.
	 */
	k8s_pod_refs selected_by(const k8s_component &selector) const;

private:
	class label_index;
	void indexed(const k8s_pod_t &pod);

	// Null until the first selection.
	mutable std::unique_ptr<label_index> m_index;
};
