#include "../parser/parser_fixture.h"
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "event_types.h"
#include "filter/trovi_filter_check_container.h"
#include "filter/trovi_filter_check_list.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int64_t HOST_PID = 60, CONTAINED_PID = 61, MISSING_PID = 62;

using mount = trovi_container_info::container_mount_info;
using probe = trovi_container_info::container_health_probe;

mount make_mount(const std::string &source, const std::string &dest, const std::string &mode,
                 bool rdwr, const std::string &propagation)
{
	mount m;
	m.m_source = source;
	m.m_dest = dest;
	m.m_mode = mode;
	m.m_rdwr = rdwr;
	m.m_propagation = propagation;
	return m;
}

class container_fields : public parser_fixture
{
protected:
	container_fields()
	{
		add_process(HOST_PID);
		add_process(CONTAINED_PID)->m_container_id = "c0ffee";
		add_process(MISSING_PID)->m_container_id = "gone";
	}

	std::shared_ptr<trovi_container_info> add(trovi_container_type type)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = "c0ffee";
		info->m_type = type;
		info->m_name = "web";
		info->m_image = "registry/web:1.2";
		info->m_imagerepo = "registry/web";
		info->m_imagetag = "1.2";
		info->m_privileged = true;
		m_inspector->m_container_manager.add_container(info);
		return info;
	}

	trovi_evt &event_of(int64_t tid)
	{
		m_records.push_back(
		    build_event(CHDIR_EXIT, 5000, tid, 0, int64_t(0), "/").m_record);
		m_loose.emplace_back(new trovi_evt(m_inspector.get()));
		m_loose.back()->bind(reinterpret_cast<zek_evt_hdr *>(m_records.back().data()), 0,
		                     ++m_evtnum);
		return *m_loose.back();
	}

	std::string text_of(const std::string &name, int64_t tid)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, m_inspector.get(), true));
		if(check == nullptr)
		{
			return "<no check>";
		}
		check->parse_field_name(name.c_str(), true, true);
		const char *text = check->tostring(&event_of(tid));
		return text == nullptr ? "<no value>" : text;
	}

	trovi_filter_check_list m_list;
	std::vector<std::unique_ptr<trovi_evt>> m_loose;
};
} // namespace

TEST_F(container_fields, host_missing_and_found_containers)
{
	std::shared_ptr<trovi_container_info> info = add(CT_DOCKER);
	info->m_mounts.push_back(make_mount("/data/db", "/var/lib/db", "rw", true, "rprivate"));
	const struct
	{
		const char *field;
		const char *host;
		const char *missing;
		const char *found;
	} rows[] = {
	    {"container.id", "host", "gone", "c0ffee"},
	    {"container.name", "host", "<no value>", "web"},
	    {"container.type", "host", "<no value>", "docker"},
	    {"container.image", "<no value>", "<no value>", "registry/web:1.2"},
	    {"container.image.repository", "<no value>", "<no value>", "registry/web"},
	    {"container.image.tag", "<no value>", "<no value>", "1.2"},
	    // Empty members have no value.
	    {"container.image.id", "<no value>", "<no value>", "<no value>"},
	    {"container.image.digest", "<no value>", "<no value>", "<no value>"},
	    {"container.privileged", "<no value>", "<no value>", "true"},
	    {"container.mounts", "<no value>", "<no value>",
	     "/data/db:/var/lib/db:rw:true:rprivate"},
	    {"container.mount[0]", "<no value>", "<no value>",
	     "/data/db:/var/lib/db:rw:true:rprivate"},
	    {"container.healthcheck", "<no value>", "<no value>", "NONE"},
	    {"container.liveness_probe", "<no value>", "<no value>", "NONE"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, HOST_PID), r.host) << r.field;
		EXPECT_EQ(text_of(r.field, MISSING_PID), r.missing) << r.field;
		EXPECT_EQ(text_of(r.field, CONTAINED_PID), r.found) << r.field;
	}
}

TEST_F(container_fields, types_and_privileged_flag)
{
	const struct
	{
		trovi_container_type type;
		const char *text;
		const char *privileged;
	} rows[] = {
	    {CT_DOCKER, "docker", "true"},
	    {CT_LXC, "lxc", "<no value>"},
	    {CT_LIBVIRT_LXC, "libvirt-lxc", "<no value>"},
	    {CT_MESOS, "mesos", "<no value>"},
	    {CT_RKT, "rkt", "<no value>"},
	    {CT_CRI, "cri", "true"},
	    {CT_CONTAINERD, "containerd", "true"},
	    {CT_CRIO, "cri-o", "true"},
	    {CT_BPM, "bpm", "<no value>"},
	    {CT_PODMAN, "podman", "true"},
	};
	for(const auto &r : rows)
	{
		add(r.type);
		EXPECT_EQ(text_of("container.type", CONTAINED_PID), r.text);
		EXPECT_EQ(text_of("container.privileged", CONTAINED_PID), r.privileged) << r.text;
	}
}

TEST_F(container_fields, mounts_by_index_and_pattern)
{
	std::shared_ptr<trovi_container_info> info = add(CT_DOCKER);
	info->m_mounts.push_back(make_mount("/a", "/b", "ro", false, "rprivate"));
	info->m_mounts.push_back(make_mount("/data/one", "/etc/hosts", "rw", true, "shared"));
	info->m_mounts.push_back(make_mount("/data/two", "/var/lib/x", "z", true, "slave"));
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"container.mounts", "/a:/b:ro:false:rprivate,/data/one:/etc/hosts:rw:true:shared,"
	                         "/data/two:/var/lib/x:z:true:slave"},
	    {"container.mount[0]", "/a:/b:ro:false:rprivate"},
	    {"container.mount[3]", "<no value>"},
	    // Only a pattern stands for "by path": negative indexes name no mount.
	    {"container.mount[-1]", "<no value>"},
	    {"container.mount[-2]", "<no value>"},
	    {"container.mount[/data*]", "/data/one:/etc/hosts:rw:true:shared"},
	    {"container.mount[/data/two]", "/data/two:/var/lib/x:z:true:slave"},
	    {"container.mount[/data]", "<no value>"},
	    {"container.mount.source[/etc/hosts]", "/data/one"},
	    {"container.mount.source[/data/one]", "<no value>"},
	    {"container.mount.dest[/data/two]", "/var/lib/x"},
	    {"container.mount.dest[2]", "/var/lib/x"},
	    {"container.mount.mode[/a]", "ro"},
	    {"container.mount.rdwr[0]", "false"},
	    {"container.mount.rdwr[1]", "true"},
	    {"container.mount.propagation[/data/t*]", "slave"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, CONTAINED_PID), r.text) << r.field;
	}
	info->m_mounts.resize(1);
	EXPECT_EQ(text_of("container.mount[1]", CONTAINED_PID), "<no value>");
	info->m_mounts.clear();
	EXPECT_EQ(text_of("container.mounts", CONTAINED_PID), "");
}

TEST_F(container_fields, mount_names_need_a_bracketed_argument)
{
	const struct
	{
		const char *name;
		int32_t consumed;
	} rows[] = {
	    {"container.mount[0]", 18},       {"container.mount[/usr/*] and", 23},
	    {"container.mount.dest[/x]", 24}, {"container.mounts", 16},
	    {"container.name", 14},
	};
	for(const auto &r : rows)
	{
		trovi_filter_check_container check;
		EXPECT_EQ(check.parse_field_name(r.name, false, true), r.consumed) << r.name;
	}
	trovi_filter_check_container pattern;
	pattern.parse_field_name("container.mount[/usr/*]", false, true);
	EXPECT_EQ(pattern.get_argstr(), "/usr/*");
	for(const char *name : {"container.mount", "container.mount.size[0]", "container.mount[0",
	                        "container.mount.source", "container.mount.dest]"})
	{
		trovi_filter_check_container check;
		try
		{
			check.parse_field_name(name, false, true);
			ADD_FAILURE() << name << " was taken";
		}
		catch(const trovi_exception &e)
		{
			EXPECT_EQ(std::string(e.what()),
			          std::string("filter syntax error: ") + name);
		}
	}
}

TEST_F(container_fields, probes_give_their_command_lines)
{
	std::shared_ptr<trovi_container_info> info = add(CT_DOCKER);
	info->m_health_probes.emplace_back(probe::PT_LIVENESS_PROBE, "/bin/live",
	                                   std::vector<std::string>{"-a", "b c"});
	info->m_health_probes.emplace_back(probe::PT_HEALTHCHECK, "/bin/check",
	                                   std::vector<std::string>{});
	info->m_health_probes.emplace_back(probe::PT_HEALTHCHECK, "/bin/second",
	                                   std::vector<std::string>{"x"});
	EXPECT_EQ(text_of("container.healthcheck", CONTAINED_PID), "/bin/check");
	EXPECT_EQ(text_of("container.liveness_probe", CONTAINED_PID), "/bin/live -a b c");
	EXPECT_EQ(text_of("container.readiness_probe", CONTAINED_PID), "NONE");
}
