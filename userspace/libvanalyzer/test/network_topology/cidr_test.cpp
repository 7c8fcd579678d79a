/*
 * Feeds CIDR texts to parse_k8s_cidr and checks the address, the mask and the log lines that come
 * out. Refused texts are rows of a parameterized table, while accepted ones are looped over inside
 * one test. The remaining tests work on secure_netsec_cidr: one fills its fields by hand to check
 * matching, the others let configure() gather the two ranges from the settings and, for a range
 * missing there, from the infrastructure state.
 */
#include "case_names.h"
#include "netsec_fixture.h"
#include "security/secure_netsec_cidr.h"

using namespace tvx_test;

namespace
{
struct bad_cidr
{
	const char *name;
	const char *text;
	const char *message; // null: nothing is logged
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// bad_cidr.
void PrintTo(const bad_cidr &c, std::ostream *os)
{
	tvx_test::print_fields(os, "text", c.text, "message", c.message);
}

// netsec_test is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class cidr_text : public netsec_test, public ::testing::WithParamInterface<bad_cidr>
{
};

const bad_cidr c_bad_texts[] = {
    {"no_mask", "10.0.0.0",
     "CIDR notation <10.0.0.0> doesn't contain a valid ip/netmask: a valid CIDR must "
     "be in the form of 100.64.0.0/24"},
    {"no_address", "/8",
     "CIDR notation </8> doesn't contain a valid ip/netmask: a valid CIDR must be in the "
     "form of 100.64.0.0/24"},
    {"empty", "", nullptr},
    {"mask_beyond_32", "10.0.0.0/33",
     "CIDR notation <10.0.0.0/33> doesn't contain a valid netmask (33)"},
    {"empty_mask", "10.0.0.0/", "error while parsing of CIDR <10.0.0.0/>: "},
    {"address_byte_beyond_255", "10.0.0.300/8",
     "CIDR notation <10.0.0.300/8> doesn't contain a valid ip address (10.0.0.300)"},
};
} // namespace

TEST_P(cidr_text, is_refused_with_its_reason)
{
	uint32_t ip = 0;
	uint32_t mask = 0;
	// Drops what the fixture's setup may have logged, since the row with a null message demands an
	// empty log.
	m_log.clear();
	EXPECT_FALSE(parse_k8s_cidr(GetParam().text, &ip, &mask));
	if(GetParam().message == nullptr)
	{
		EXPECT_TRUE(m_log.lines().empty()) << m_log.joined();
	}
	else
	{
		EXPECT_TRUE(m_log.contains(GetParam().message)) << m_log.joined();
	}
}

INSTANTIATE_TEST_SUITE_P(texts, cidr_text, ::testing::ValuesIn(c_bad_texts), tvx_test::case_name());

TEST_F(netsec_test, a_cidr_gives_its_address_and_mask_in_host_order)
{
	// Text after the mask digits is ignored, as in 24abc. The /0 row covers the mask that a plain
	// 32-bit shift by 32 could not produce, being undefined in C++.
	const struct
	{
		const char *text;
		uint32_t ip;
		uint32_t mask;
	} cases[] = {
	    {"10.0.0.0/8", 0x0A000000u, 0xFF000000u},
	    {"0.0.0.0/0", 0u, 0u},
	    {"192.168.1.1/32", 0xC0A80101u, 0xFFFFFFFFu},
	    {"100.64.0.0/24abc", 0x64400000u, 0xFFFFFF00u},
	};
	for(const auto &c : cases)
	{
		uint32_t ip = 1;
		uint32_t mask = 1;
		EXPECT_TRUE(parse_k8s_cidr(c.text, &ip, &mask)) << c.text;
		EXPECT_EQ(c.ip, ip) << c.text;
		EXPECT_EQ(c.mask, mask) << c.text;
	}
	EXPECT_TRUE(m_log.contains("Kubernetes CIDR configuration 10.0.0.0/8 has been successfully "
	                           "configured"));
}

TEST_F(netsec_test, a_cidr_with_host_bits_is_kept_as_its_network_and_matches_its_range)
{
	uint32_t ip = 0;
	uint32_t mask = 0;
	ASSERT_TRUE(parse_k8s_cidr("10.0.0.5/24", &ip, &mask));
	EXPECT_EQ(host_ip("10.0.0.0"), ip);
	EXPECT_TRUE(m_log.contains("CIDR notation <10.0.0.5/24> has host bits set"));

	secure_netsec_cidr cidr;
	// Filled without configure(), so the configured flag is set by hand too.
	cidr.m_configured = true;
	cidr.m_cluster_ip = ip;
	cidr.m_cluster_netmask = mask;
	cidr.m_service_ip = host_ip("10.96.0.0");
	cidr.m_service_netmask = 0xFFFF0000u;
	EXPECT_TRUE(cidr.is_addr_in_k8s_cidr(net_ip("10.0.0.7")));
	EXPECT_TRUE(cidr.is_addr_in_k8s_cidr(net_ip("10.96.3.4")));
	EXPECT_FALSE(cidr.is_addr_in_k8s_cidr(net_ip("10.0.1.7")));
	EXPECT_TRUE(cidr.is_tuple_in_k8s_cidr(tuple("1.2.3.4", 1, "10.0.0.9", 80)));
	EXPECT_FALSE(cidr.is_tuple_in_k8s_cidr(tuple("1.2.3.4", 1, "5.6.7.8", 80)));
}

TEST_F(netsec_test, ranges_set_in_the_file_are_configured_once)
{
	settings("  cluster_cidr: 10.0.0.0/16\n  service_cidr: 10.96.0.0/12\n");
	secure_netsec_cidr cidr;
	// Both ranges come from the settings, so no state is needed and null is accepted.
	cidr.configure(nullptr);
	EXPECT_TRUE(cidr.configured());
	EXPECT_EQ(1u, m_log.count("Kubernetes Cluster/Service CIDR has been discovered"));
	cidr.configure(nullptr);
	EXPECT_EQ(1u, m_log.count("Kubernetes Cluster/Service CIDR has been discovered"));
}

TEST_F(netsec_test, a_range_missing_from_the_file_is_taken_from_what_the_state_learned)
{
	settings("  cluster_cidr: 10.0.0.0/16\n");
	infrastructure_state &infra = make_infra();
	secure_netsec_cidr cidr;
	// With only one range known the object stays unconfigured, and a later call tries again.
	cidr.configure(&infra);
	EXPECT_FALSE(cidr.configured());

	// The group offers both ranges, but only the missing service range may be taken from it.
	add_group(group("k8s_cluster_cidr", "cidr")
	              .internal_tag("kubernetes.cluster_cidr", "172.16.0.0/16")
	              .internal_tag("kubernetes.service_cidr", "10.96.0.0/12"));
	cidr.configure(&infra);
	EXPECT_TRUE(cidr.configured());
	EXPECT_EQ(host_ip("10.0.0.0"), cidr.m_cluster_ip) << "the file's cluster range stays";
	EXPECT_EQ(host_ip("10.96.0.0"), cidr.m_service_ip);
	EXPECT_FALSE(m_log.contains("Kubernetes CIDR configuration 172.16.0.0/16"));
}
