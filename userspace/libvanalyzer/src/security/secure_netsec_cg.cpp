/*
 * Answers questions about one container group and turns it into report messages. Lookups run over
 * the view's own copy of the group and go to the infrastructure state for what other groups know:
 * pods, nodes by address and owners. The conversions hand both to netsec_convert, which fills the
 * messages. The state is held by reference, so it must outlive every view.
 */
#include "security/secure_netsec_cg.h"

#include "infrastructure_state/infrastructure_state.h"
#include "logging/log_sink.h"
#include "security/secure_netsec_convert.h"

#include <limits>

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_ns_per_ms = 1000000ULL;

bool is_node_kind(const std::string &kind)
{
	return kind == "k8s_node" || kind == "node";
}

/** Digits only, as many as there are: the number, or an error text. */
bool read_ms(const std::string &text, uint64_t *value, std::string *error)
{
	// Leading blanks are skipped and text after the digits is ignored: " 1500 ms" gives 1500000000
	// ns, while "-5" is not a number. *value is written only on success.
	size_t pos = 0;
	while(pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
	{
		++pos;
	}
	if(pos == text.size() || text[pos] < '0' || text[pos] > '9')
	{
		*error = "not a number";
		return false;
	}
	uint64_t number = 0;
	for(; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
	{
		const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
		// Tested before multiplying, since unsigned arithmetic would wrap silently. With number at
		// 1844674407370955161 a next digit of 5 still fits (the 64-bit maximum), a 6 is refused.
		if(number > (std::numeric_limits<uint64_t>::max() - digit) / 10)
		{
			*error = "out of range";
			return false;
		}
		number = number * 10 + digit;
	}
	// A time beyond 64 bits of nanoseconds is unreadable, not wrapped.
	if(number > std::numeric_limits<uint64_t>::max() / c_ns_per_ms)
	{
		*error = "out of range";
		return false;
	}
	*value = number * c_ns_per_ms;
	return true;
}
} // namespace

secure_netsec_cg::secure_netsec_cg(const tavrixproto::container_group &cg,
                                   const infrastructure_state &infra)
    : m_cg(cg), m_infra(infra), m_kind(m_cg.uid().kind())
{
}

// m_kind is a reference into m_cg, so it is bound to this copy's own group; a defaulted copy would
// keep pointing into other and dangle once that is destroyed. m_cg must stay declared before
// m_kind for this to work.
secure_netsec_cg::secure_netsec_cg(const secure_netsec_cg &other)
    : m_cg(other.m_cg), m_infra(other.m_infra), m_kind(m_cg.uid().kind())
{
}

void secure_netsec_cg::to_metadata(secure::K8SObjectMeta *meta) const
{
	netsec_convert::to_metadata(m_cg, &m_infra, meta);
}

uint64_t secure_netsec_cg::tag_ts(const std::string &tag) const
{
	const std::string *value = nullptr;
	const auto internal = m_cg.internal_tags().find(tag);
	if(internal != m_cg.internal_tags().end())
	{
		value = &internal->second;
	}
	// Looked up second so that a plain tag wins over an internal one of the same name.
	const auto plain = m_cg.tags().find(tag);
	if(plain != m_cg.tags().end())
	{
		value = &plain->second;
	}
	if(value == nullptr)
	{
		return 0;
	}
	uint64_t ns = 0;
	std::string error;
	// An unreadable value is logged while an absent tag is silent; callers get 0 for both and
	// can't tell them apart.
	if(!read_ms(*value, &ns, &error))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "unable to parse ts for %s, error: %s", tag.c_str(), error.c_str());
		return 0;
	}
	return ns;
}

bool secure_netsec_cg::is_node(const std::string &ip) const
{
	if(is_node_kind(m_kind))
	{
		return true;
	}
	// Several groups may be reported for one address. The flag only accumulates, so one node among
	// them is enough and a later pod doesn't reset it.
	bool node = false;
	m_infra.find_clbk_cgs_by_ip(ip, [&node](const tavrixproto::container_group &cg,
	                                        const std::string &,
	                                        infrastructure_state::infra_clock::time_point)
	                            { node = node || is_node_kind(cg.uid().kind()); });
	return node;
}

bool secure_netsec_cg::has_container(const std::string &container_id) const
{
	for(const auto &child : m_cg.children())
	{
		if(child.kind() == "container" && child.id() == container_id)
		{
			return true;
		}
	}
	return false;
}

void secure_netsec_cg::container_to_pods(const pod_callback &fn) const
{
	if(m_kind != "container")
	{
		return;
	}
	m_infra.find_clbk_container_pod(m_cg, fn);
}

uint64_t secure_netsec_cg::pod_creation_tp() const
{
	return tag_ts(infrastructure_state::POD_META_CREATION_TS_TAG);
}

// Presence of the tag decides, not its value: a deletion stamp that tag_ts could not read still
// counts as terminating.
bool secure_netsec_cg::is_terminating() const
{
	const std::string &tag = infrastructure_state::POD_META_DELETION_TS_TAG;
	return m_cg.internal_tags().count(tag) != 0 || m_cg.tags().count(tag) != 0;
}

void secure_netsec_cg::to_endpoint(secure::K8SEndpoint *ep) const
{
	netsec_convert::to_endpoint(m_cg, &m_infra, ep);
}

void secure_netsec_cg::to_service(secure::K8SService *svc) const
{
	netsec_convert::to_service(m_cg, &m_infra, svc);
}

void secure_netsec_cg::to_cronjob(secure::K8SCronJob *cj) const
{
	netsec_convert::to_cronjob(m_cg, &m_infra, cj);
}

void secure_netsec_cg::to_namespace(secure::K8SNamespace *ns) const
{
	netsec_convert::to_namespace(m_cg, &m_infra, ns);
}

std::string secure_netsec_cg::name() const
{
	static const std::string c_prefix = "kubernetes.";
	static const std::string c_suffix = ".name";
	for(const auto &tag : m_cg.tags())
	{
		const std::string &key = tag.first;
		// The length test keeps the two dots from being the same character: "kubernetes.name" has
		// 15 characters, fewer than 11 + 5, and is refused, while "kubernetes.job.name" passes.
		if(key.size() >= c_prefix.size() + c_suffix.size() &&
		   key.compare(0, c_prefix.size(), c_prefix) == 0 &&
		   key.compare(key.size() - c_suffix.size(), c_suffix.size(), c_suffix) == 0)
		{
			return tag.second;
		}
	}
	return "";
}

// Null has three causes: no owner group, an owner kind without a known name tag, or an owner
// lacking that tag. The caller owns the result.
std::unique_ptr<secure::K8SPodOwner> secure_netsec_cg::get_k8s_owner() const
{
	const infrastructure_store::read_guard owner = m_infra.get_pod_owner(m_cg);
	if(!owner)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "no owner found for pod: %s",
		          m_cg.uid().id().c_str());
		return nullptr;
	}
	const std::string *name_tag = netsec_convert::owner_name_tag(owner->uid().kind());
	if(name_tag == nullptr)
	{
		return nullptr;
	}
	auto result = std::make_unique<secure::K8SPodOwner>();
	if(!netsec_convert::to_pod_owner(*owner, &m_infra, *name_tag, result.get()))
	{
		return nullptr;
	}
	return result;
}
