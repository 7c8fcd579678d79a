// Every string of the security schemas is checked as UTF-8 under its full
// name: writing keeps the bytes and logs the name, reading fails.
#include "case_names.h"
#include "profiling.pb.h"
#include "secure.pb.h"
#include "security_wire.h"
#include "tap.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// The names under which the runtime reports a bad string, file by file.
const std::vector<std::string> s_checked_names = {
    "tap.AuditLog.hostName",
    "tap.AuditLog.hostMac",
    "tap.NewProcess.name",
    "tap.NewProcess.commandLine",
    "tap.NewProcess.userName",
    "tap.NewProcess.containerId",
    "tap.NewProcess.EventLabelsEntry.key",
    "tap.NewProcess.EventLabelsEntry.value",
    "tap.EnvironmentVariables.variables",
    "tap.FileAccess.containerId",
    "tap.FileAccess.path",

    "secure.Audit.hostname",
    "secure.Connection.container_id",
    "secure.Connection.comm",
    "secure.Connection.cmdline",
    "secure.Connection.AuditLabelsEntry.key",
    "secure.Connection.AuditLabelsEntry.value",
    "secure.ExecutedCommand.cmdline",
    "secure.ExecutedCommand.comm",
    "secure.ExecutedCommand.cwd",
    "secure.ExecutedCommand.container_id",
    "secure.ExecutedCommand.username",
    "secure.ExecutedCommand.pcomm",
    "secure.ExecutedCommand.AuditLabelsEntry.key",
    "secure.ExecutedCommand.AuditLabelsEntry.value",
    "secure.K8sAudit.blob",
    "secure.K8sAudit.container_id",
    "secure.K8sAudit.hostname",
    "secure.K8sAudit.AuditLabelsEntry.key",
    "secure.K8sAudit.AuditLabelsEntry.value",
    "secure.FileAccess.directory",
    "secure.FileAccess.file_name",
    "secure.FileAccess.permissions",
    "secure.FileAccess.container_id",
    "secure.FileAccess.comm",
    "secure.FileAccess.cmdline",
    "secure.FileAccess.AuditLabelsEntry.key",
    "secure.FileAccess.AuditLabelsEntry.value",
    "secure.K8SCommunicationSummary.customer_id",
    "secure.K8SCommunicationSummary.hostname",
    "secure.K8SClusterCommunication.cluster_id",
    "secure.K8SClusterMeta.cluster_name",
    "secure.K8SCommunication.client_owner_uid",
    "secure.K8SCommunication.client_comm",
    "secure.K8SCommunication.server_owner_uid",
    "secure.K8SCommunication.server_comm",
    "secure.K8SCommunication.via_service_uid",
    "secure.K8SObjectMeta.uid",
    "secure.K8SObjectMeta.name",
    "secure.K8SObjectMeta.namespace",
    "secure.K8SObjectMeta.kind",
    "secure.K8SService.type",
    "secure.K8SServicePort.protocol",
    "secure.K8SNetworkPolicy.spec",
    "secure.K8SNetworkPolicy.version",
    "secure.K8SCronJob.job_uids",
    "secure.K8SCronJob.TemplateLabelsEntry.key",
    "secure.K8SCronJob.TemplateLabelsEntry.value",
    "secure.K8SPodOwner.TemplateLabelsEntry.key",
    "secure.K8SPodOwner.TemplateLabelsEntry.value",
    "secure.K8SLabelSelector.MatchLabelsEntry.key",
    "secure.K8SLabelSelector.MatchLabelsEntry.value",
    "secure.K8SLabelSelectorRequirement.key",
    "secure.K8SLabelSelectorRequirement.match_operator",
    "secure.K8SLabelSelectorRequirement.values",

    "secure.profiling.fingerprint.machine_id",
    "secure.profiling.fingerprint.customer_id",
    "secure.profiling.program_fingerprint.comm",
    "secure.profiling.program_fingerprint.exe",
    "secure.profiling.program_fingerprint.args",
    "secure.profiling.program_fingerprint.container_id",
    "secure.profiling.category.name",
    "secure.profiling.sub_category.name",
    "secure.profiling.sub_category.d",
    "secure.profiling.container_fingerprint.id",
    "secure.profiling.container_fingerprint.name",
    "secure.profiling.container_fingerprint.image_name",
    "secure.profiling.container_fingerprint.image_id",
    "secure.profiling.container_fingerprint.LabelsEntry.key",
    "secure.profiling.container_fingerprint.LabelsEntry.value",
};

// The byte 0xFF cannot occur in UTF-8, so the string is bad whatever follows it.
const std::string s_bad = std::string("ok\xFF", 3);

// Gathers the full names of all string fields of a message and, by recursion, of the types nested
// in it. Map entries are such nested types, which is how names like
// tap.NewProcess.EventLabelsEntry.key get in. Fields of type bytes have a type of their own and
// are passed over.
void collect_strings(const Descriptor *d, std::set<std::string> &out)
{
	for(int i = 0; i < d->field_count(); ++i)
	{
		if(d->field(i)->type() == FieldDescriptor::TYPE_STRING)
		{
			out.insert(d->field(i)->full_name());
		}
	}
	for(int i = 0; i < d->nested_type_count(); ++i)
	{
		collect_strings(d->nested_type(i), out);
	}
}

TEST(security_utf8, every_string_field_is_in_the_checked_list)
{
	std::set<std::string> fields;
	for(const char *name : {"tap.proto", "secure.proto", "profiling.proto"})
	{
		// The generated pool knows a file by the name it was compiled under, and gives null for
		// one that is not linked in.
		const auto *file = DescriptorPool::generated_pool()->FindFileByName(name);
		ASSERT_NE(file, nullptr);
		for(int i = 0; i < file->message_type_count(); ++i)
		{
			collect_strings(file->message_type(i), fields);
		}
	}
	const std::set<std::string> listed(s_checked_names.begin(), s_checked_names.end());
	// Turning the list into a set hides repeated names, so the sizes are compared first.
	EXPECT_EQ(listed.size(), s_checked_names.size()) << "duplicate in the list";
	// Equality works both ways: it fails when a schema gains a string field that is not listed,
	// and when a listed field is renamed or removed.
	EXPECT_EQ(fields, listed);
}

// Builds a message of the field's type holding the bad string in that field
// alone (through a map entry for entry fields).
std::unique_ptr<Message> message_with_bad_string(const std::string &full_name)
{
	const FieldDescriptor *field = DescriptorPool::generated_pool()->FindFieldByName(full_name);
	// The null result reaches the parameterized test, which reports the name as no field.
	if(field == nullptr)
	{
		return nullptr;
	}
	const Descriptor *holder = field->containing_type();
	const FieldDescriptor *map_field = nullptr;
	// An entry type does not stand alone on the wire, so the message to build is the one around
	// it. For tap.NewProcess.EventLabelsEntry.key that is tap.NewProcess, and the loop finds the
	// map field whose type is this entry.
	if(holder->options().map_entry())
	{
		const Descriptor *outer = holder->containing_type();
		for(int i = 0; i < outer->field_count(); ++i)
		{
			if(outer->field(i)->message_type() == holder)
			{
				map_field = outer->field(i);
			}
		}
		holder = outer;
	}
	// The prototype belongs to the factory; New() makes a separate object that the caller owns,
	// hence the unique_ptr.
	std::unique_ptr<Message> msg(
	    MessageFactory::generated_factory()->GetPrototype(holder)->New());
	if(map_field != nullptr)
	{
		// Through reflection a map field can be filled like a repeated message. The entry needs
		// its own reflection object, since the string field belongs to the entry type and not to
		// the outer message. The other half of the entry stays empty, so just one name can be
		// reported.
		Message *entry = msg->GetReflection()->AddMessage(msg.get(), map_field);
		entry->GetReflection()->SetString(entry, field, s_bad);
	}
	else if(field->is_repeated())
	{
		// Reflection has separate calls for repeated and singular fields, and using the wrong one
		// is a fatal error.
		msg->GetReflection()->AddString(msg.get(), field, s_bad);
	}
	else
	{
		msg->GetReflection()->SetString(msg.get(), field, s_bad);
	}
	return msg;
}

// Holds no state of its own; it gives the test below its parameter, one full field name per run.
class security_utf8_field_test : public ::testing::TestWithParam<std::string>
{
};

TEST_P(security_utf8_field_test, written_unchanged_with_error_and_rejected_when_read)
{
	const std::string &name = GetParam();
	std::unique_ptr<Message> msg = message_with_bad_string(name);
	ASSERT_NE(msg, nullptr) << name << " is no field";

	std::string wire;
	{
		// The block ends this capture before the reading part begins, so an error logged while
		// writing cannot satisfy the check on parsing.
		security_wire::log_capture log;
		ASSERT_TRUE(msg->SerializeToString(&wire));
		// Writing succeeds despite the error, so the log is the one sign of the bad string. The
		// quotes around the name matter: without them secure.K8SObjectMeta.name would also match a
		// message about secure.K8SObjectMeta.namespace.
		EXPECT_TRUE(log.contains("'" + name + "'", "serializing")) << name;
	}
	EXPECT_NE(wire.find(s_bad), std::string::npos) << "bytes were altered";

	std::unique_ptr<Message> back(msg->New());
	security_wire::log_capture log;
	// Reading is stricter than writing: the same bytes that were written with an error are refused
	// here.
	EXPECT_FALSE(back->ParseFromString(wire));
	EXPECT_TRUE(log.contains("'" + name + "'", "parsing")) << name;
}

INSTANTIATE_TEST_SUITE_P(security_utf8_names, security_utf8_field_test,
                         ::testing::ValuesIn(s_checked_names), tvx_test::value_name());

TEST(security_utf8, bytes_fields_are_never_checked)
{
	std::string digest;
	for(int i = 0; i < 32; ++i)
	{
		// The values run from 0 to 248 in steps of 8. From i = 16 on they are 128 or more, and in
		// this order they do not form valid UTF-8, so a check on these fields would fail.
		digest += static_cast<char>(i * 8); // zero bytes and bytes above 0x7F
	}
	tap::NewProcess process;
	// The size is passed along because the very first byte is zero; a plain C string would end
	// there and be empty.
	process.set_envvariableshash(digest.data(), digest.size());
	tap::EnvironmentVariables env;
	env.set_hash(digest);

	// The capture starts before the messages are written, so the empty log at the end covers both
	// writing and reading.
	security_wire::log_capture log;
	tap::NewProcess process_back;
	ASSERT_TRUE(process_back.ParseFromString(security_wire::serialized(process)));
	EXPECT_EQ(process_back.envvariableshash(), digest);
	tap::EnvironmentVariables env_back;
	ASSERT_TRUE(env_back.ParseFromString(security_wire::serialized(env)));
	EXPECT_EQ(env_back.hash(), digest);
	EXPECT_TRUE(log.lines().empty());
}

TEST(security_utf8, bad_string_deep_inside_fails_the_whole_report)
{
	secure::Audit audit;
	audit.set_hostname("host");
	audit.add_k8s_audits()->set_blob(s_bad);

	tap::AuditLog batch;
	// The three reports hide the bad string in different places: in a list element, in a parent
	// two levels above a list element, and in a map value inside nested lists.
	batch.add_newprocessevents()->mutable_parent()->mutable_parent()->set_name(s_bad);

	secure::K8SCommunicationSummary summary;
	(*summary.add_clusters()->add_pod_owners()->mutable_template_labels())["app"] = s_bad;

	const Message *reports[] = {&audit, &batch, &summary};
	for(const Message *report : reports)
	{
		std::string wire;
		{
			security_wire::log_capture quiet;
			// Writing logs the error yet still yields the bytes, which gives the reader something
			// to refuse. This capture ends with the block, so the log checked below comes from
			// reading.
			wire = security_wire::serialized(*report);
		}
		security_wire::log_capture log;
		std::unique_ptr<Message> back(report->New());
		// One bad string at any of these depths fails the outermost read, so a receiver cannot
		// count on getting the rest of the report.
		EXPECT_FALSE(back->ParseFromString(wire)) << report->GetTypeName();
		EXPECT_FALSE(log.lines().empty());
	}
}

// Of an entry whose key and value are both bad, the key is reported.
TEST(security_utf8, map_entry_key_is_checked_before_its_value)
{
	secure::Connection conn;
	(*conn.mutable_audit_labels())[s_bad] = s_bad;
	std::string wire;
	{
		security_wire::log_capture quiet;
		wire = security_wire::serialized(conn);
	}
	security_wire::log_capture log;
	secure::Connection back;
	EXPECT_FALSE(back.ParseFromString(wire));
	ASSERT_FALSE(log.lines().empty());
	// The first logged line decides. It has to come from reading, which is why the capture used
	// while writing has already ended.
	EXPECT_NE(log.lines().front().find("'secure.Connection.AuditLabelsEntry.key'"),
	          std::string::npos)
	    << log.lines().front();
}

} // namespace
