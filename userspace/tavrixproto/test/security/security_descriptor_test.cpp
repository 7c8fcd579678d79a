// The registered descriptors of the three security schema files, compared with
// a compact golden table: one line per message (declaration order, nested
// entries after their message) and per enum.
#include "profiling.pb.h"
#include "secure.pb.h"
#include "tap.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Names a field's type as the golden table spells it. Messages and enums appear with their
// package, as in tap.InOut32Counter, so a field moved to a type of the same name in another
// package shows up as a difference.
std::string field_type(const FieldDescriptor *f)
{
	// Must come before the switch: a map field is stored as a repeated message of a generated
	// entry type, and would otherwise be printed under that entry's name. Field 0 of the entry is
	// the key and field 1 the value, so event_labels becomes map<string,string>.
	if(f->is_map())
	{
		return "map<" + field_type(f->message_type()->field(0)) + "," +
		       field_type(f->message_type()->field(1)) + ">";
	}
	switch(f->type())
	{
	case FieldDescriptor::TYPE_MESSAGE:
		return f->message_type()->full_name();
	case FieldDescriptor::TYPE_ENUM:
		return f->enum_type()->full_name();
	default:
		// The schema keyword keeps apart types that share a C++ type. A change from fixed32 to
		// uint32 would leave the accessors alike but alter the bytes, and it shows here.
		return f->type_name();
	}
}

// Appends one line for the message and then, depth first, the lines of its nested types. The order
// of lines in out is part of what is compared.
void render_message(const Descriptor *d, std::vector<std::string> &out)
{
	std::string line = d->full_name();
	if(d->options().map_entry())
	{
		line += " (map entry)";
	}
	for(int i = 0; i < d->field_count(); ++i)
	{
		const FieldDescriptor *f = d->field(i);
		line += " | " + f->name() + "=" + std::to_string(f->number()) + " ";
		// The descriptor reports map fields as repeated too, so they are left out here to keep the
		// word for real lists.
		if(f->is_repeated() && !f->is_map())
		{
			line += "repeated ";
		}
		line += field_type(f);
		// In proto3, repeated numeric fields are packed unless the schema says otherwise, so
		// K8SSubset.addresses reads "repeated fixed32 packed". Losing the word would mean a
		// different wire form.
		if(f->is_packed())
		{
			line += " packed";
		}
		// No golden line contains this text, so an explicit default or a oneof makes the
		// comparison fail. A proto3 optional field is caught as well, because protobuf places it
		// in a synthetic oneof.
		if(f->has_default_value() || f->containing_oneof() != nullptr)
		{
			line += " (unexpected default or oneof)";
		}
	}
	// The line is added before the recursion so that a parent precedes its map entries.
	out.push_back(line);
	for(int i = 0; i < d->nested_type_count(); ++i)
	{
		render_message(d->nested_type(i), out);
	}
	// Only the name is listed, without values. No golden line starts this way, so a nested enum
	// that gets added is noticed through the extra line.
	for(int i = 0; i < d->enum_type_count(); ++i)
	{
		out.push_back("nested enum " + d->enum_type(i)->full_name());
	}
}

// Lists names and numbers in declaration order, so reordering the values changes the line even
// when the numbers stay the same.
void render_enum(const EnumDescriptor *e, std::vector<std::string> &out)
{
	std::string line = "enum " + e->full_name();
	for(int i = 0; i < e->value_count(); ++i)
	{
		line += " | " + e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
	}
	out.push_back(line);
}

// All messages come first, then the top-level enums, wherever the enums stand in the schema.
// Golden lists must put their enum lines at the end.
std::vector<std::string> render_file(const FileDescriptor *file)
{
	std::vector<std::string> out;
	for(int i = 0; i < file->message_type_count(); ++i)
	{
		render_message(file->message_type(i), out);
	}
	for(int i = 0; i < file->enum_type_count(); ++i)
	{
		render_enum(file->enum_type(i), out);
	}
	return out;
}

// Counts the message itself plus everything nested in it at any depth. Map entries count as types:
// tap.NewProcess gives 2, itself and EventLabelsEntry.
int message_types_with_nested(const Descriptor *d)
{
	int n = 1;
	for(int i = 0; i < d->nested_type_count(); ++i)
	{
		n += message_types_with_nested(d->nested_type(i));
	}
	return n;
}

// Expected properties of one schema file, used as the parameter of the test below.
struct file_case
{
	const char *file;
	const char *package;
	// Whether the file writes optimize_for itself, as opposed to relying on the default.
	bool states_speed;
	int top_level_messages;
	// Top-level messages plus nested ones, including the generated map entries.
	int message_types;
	// Expected output of render_file, one string per line in the same order.
	std::vector<std::string> golden;
};

const std::vector<file_case> s_files = {
    {"tap.proto",
     "tap",
     true,
     10,
     11,
     {
         "tap.AuditLog | hostName=1 string | hostMac=2 string | timestamp=3 uint64"
         " | newProcessEvents=4 repeated tap.NewProcess | processExitEvents=5 repeated "
         "tap.ProcessExit"
         " | connectionEvents=6 repeated tap.Connection"
         " | environmentVariables=7 repeated tap.EnvironmentVariables"
         " | connectionAudit=8 tap.ConnectionAudit | filesAudit=9 tap.FilesAudit",
         "tap.NewProcess | pid=1 uint32 | name=2 string | commandLine=3 repeated string"
         " | envVariablesHash=4 bytes | userId=5 uint32 | userName=6 string | containerId=7 string"
         " | timestamp=8 uint64 | parentPid=9 uint32 | event_labels=10 map<string,string>"
         " | parent=11 tap.NewProcess",
         "tap.NewProcess.EventLabelsEntry (map entry) | key=1 string | value=2 string",
         "tap.ProcessExit | pid=1 uint32 | timestamp=2 uint64",
         "tap.Connection | clientIpv4=1 fixed32 | clientPort=2 uint32 | clientPid=3 uint32"
         " | serverIpv4=4 fixed32 | serverPort=5 uint32 | serverPid=6 uint32"
         " | status=7 tap.ConnectionStatus | errorCode=8 uint32 | timestamp=9 uint64"
         " | requestCounts=10 tap.InOut32Counter | byteCounts=11 tap.InOut64Counter"
         " | errorCount=12 uint32",
         "tap.InOut32Counter | total=1 uint32 | in=2 uint32 | out=3 uint32",
         "tap.InOut64Counter | total=1 uint64 | in=2 uint64 | out=3 uint64",
         "tap.EnvironmentVariables | hash=1 bytes | variables=2 repeated string",
         "tap.ConnectionAudit | connectionCountTotal=1 uint32 | connectionCountIn=2 uint32"
         " | connectionCountOut=3 uint32 | connections=4 repeated tap.Connection",
         "tap.FilesAudit | skipped=1 uint32 | fileAccess=2 repeated tap.FileAccess",
         "tap.FileAccess | containerId=1 string | pid=2 uint32 | timestamp=3 uint64 | write=4 bool"
         " | path=5 string",
         "enum tap.ConnectionStatus | CLOSED=0 | PENDING=1 | ESTABLISHED=2 | FAILED=3",
     }},
    {"secure.proto",
     "secure",
     true,
     22,
     29,
     {
         "secure.Audit | timestamp=1 uint64 | hostname=2 string"
         " | connections=3 repeated secure.Connection"
         " | executed_commands=4 repeated secure.ExecutedCommand"
         " | k8s_audits=5 repeated secure.K8sAudit | file_accesses=6 repeated secure.FileAccess",
         "secure.K8SCommunicationSummary | timestamp_ns=1 uint64 | customer_id=2 string"
         " | hostname=3 string | window_start_ns=4 uint64 | window_end_ns=5 uint64"
         " | clusters=6 repeated secure.K8SClusterCommunication",
         "secure.K8SCidr | ip=1 uint32 | netmask=2 uint32",
         "secure.K8SClusterMeta | cluster_name=1 string | cluster_cidr=2 secure.K8SCidr"
         " | service_cidr=3 secure.K8SCidr",
         "secure.K8SClusterCommunication | cluster_id=1 string"
         " | ingresses=2 repeated secure.K8SCommunication"
         " | egresses=3 repeated secure.K8SCommunication | services=4 repeated secure.K8SService"
         " | endpoints=5 repeated secure.K8SEndpoint | pod_owners=6 repeated secure.K8SPodOwner"
         " | namespaces=7 repeated secure.K8SNamespace | cluster_metadata=8 secure.K8SClusterMeta"
         " | cronjobs=9 repeated secure.K8SCronJob | knps=10 repeated secure.K8SNetworkPolicy",
         "secure.K8SNetworkPolicy | metadata=1 secure.K8SObjectMeta | spec=2 string"
         " | version=3 string",
         "secure.K8SCronJob | metadata=1 secure.K8SObjectMeta"
         " | template_labels=2 map<string,string> | job_uids=3 repeated string",
         "secure.K8SCronJob.TemplateLabelsEntry (map entry) | key=1 string | value=2 string",
         "secure.K8SObjectMeta | uid=1 string | name=2 string | namespace=3 string | kind=4 string",
         "secure.K8SNamespace | metadata=1 secure.K8SObjectMeta"
         " | label_selector=2 secure.K8SLabelSelector",
         "secure.K8SService | metadata=1 secure.K8SObjectMeta | type=2 string"
         " | cluster_ip_details=3 secure.K8SClusterIpServiceDetails"
         " | label_selector=4 secure.K8SLabelSelector | owner=5 secure.K8SPodOwner"
         " | ports=6 repeated secure.K8SServicePort",
         "secure.K8SServicePort | port=1 uint32 | protocol=2 string | target_port=3 uint32",
         "secure.K8SClusterIpServiceDetails | cluster_ip=1 fixed32",
         "secure.K8SEndpoint | metadata=1 secure.K8SObjectMeta"
         " | subsets=2 repeated secure.K8SSubset",
         "secure.K8SSubset | addresses=1 repeated fixed32 packed | ports=2 repeated uint32 packed",
         "secure.K8SPodOwner | metadata=1 secure.K8SObjectMeta"
         " | label_selector=2 secure.K8SLabelSelector | template_labels=3 map<string,string>",
         "secure.K8SPodOwner.TemplateLabelsEntry (map entry) | key=1 string | value=2 string",
         "secure.K8SLabelSelector | match_labels=1 map<string,string>"
         " | match_expressions=2 repeated secure.K8SLabelSelectorRequirement",
         "secure.K8SLabelSelector.MatchLabelsEntry (map entry) | key=1 string | value=2 string",
         "secure.K8SLabelSelectorRequirement | key=1 string | match_operator=2 string"
         " | values=3 repeated string",
         "secure.K8SCommunication | client_ipv4=1 fixed32 | client_owner_uid=2 string"
         " | client_comm=3 string | server_ipv4=4 fixed32 | server_owner_uid=5 string"
         " | server_comm=6 string | server_port=7 uint32 | l4_protocol=8 uint32"
         " | via_service_uid=9 string | is_self_local=10 bool",
         "secure.Connection | client_ipv4=1 fixed32 | client_port=2 uint32 | client_pid=3 uint32"
         " | server_ipv4=4 fixed32 | server_port=5 uint32 | server_pid=6 uint32"
         " | l4_protocol=7 uint32 | status=8 secure.ConnectionStatus | error_code=9 uint32"
         " | timestamp=10 uint64 | container_id=11 string | comm=12 string | cmdline=13 string"
         " | audit_labels=14 map<string,string> | tty=15 uint32",
         "secure.Connection.AuditLabelsEntry (map entry) | key=1 string | value=2 string",
         "secure.ExecutedCommand | timestamp=1 uint64 | count=2 uint32 | cmdline=3 string"
         " | comm=4 string | pid=5 uint64 | ppid=6 uint64 | uid=7 uint64 | cwd=8 string"
         " | login_shell_id=9 uint64 | login_shell_distance=10 uint32 | tty=11 uint32"
         " | category=12 secure.CommandCategory | container_id=13 string | username=14 string"
         " | audit_labels=15 map<string,string> | pcomm=16 string",
         "secure.ExecutedCommand.AuditLabelsEntry (map entry) | key=1 string | value=2 string",
         "secure.K8sAudit | blob=1 string | container_id=2 string | hostname=3 string"
         " | audit_labels=4 map<string,string>",
         "secure.K8sAudit.AuditLabelsEntry (map entry) | key=1 string | value=2 string",
         "secure.FileAccess | directory=1 string | file_name=2 string | permissions=3 string"
         " | pid=4 uint64 | timestamp=5 uint64 | container_id=6 string | comm=7 string"
         " | cmdline=8 string | audit_labels=9 map<string,string> | tty=10 uint32",
         "secure.FileAccess.AuditLabelsEntry (map entry) | key=1 string | value=2 string",
         "enum secure.ConnectionStatus | CONNECTION_STATUS_CLOSED=0 | CONNECTION_STATUS_PENDING=1"
         " | CONNECTION_STATUS_ESTABLISHED=2 | CONNECTION_STATUS_FAILED=3",
         "enum secure.CommandCategory | COMMAND_CATEGORY_NONE=0 | COMMAND_CATEGORY_CONTAINER=1"
         " | COMMAND_CATEGORY_HEALTHCHECK=2 | COMMAND_CATEGORY_LIVENESS_PROBE=3"
         " | COMMAND_CATEGORY_READINESS_PROBE=4",
     }},
    {"profiling.proto",
     "secure.profiling",
     false,
     6,
     7,
     {
         "secure.profiling.fingerprint | timestamp_ns=1 uint64 | machine_id=2 string"
         " | customer_id=3 string | progs=4 repeated secure.profiling.program_fingerprint"
         " | container=5 repeated secure.profiling.container_fingerprint",
         "secure.profiling.program_fingerprint | comm=1 string | exe=2 string"
         " | args=3 repeated string | user_id=4 uint64 | container_id=5 string"
         " | cats=6 repeated secure.profiling.category",
         "secure.profiling.category | name=1 string"
         " | startup_subcats=2 repeated secure.profiling.sub_category_container"
         " | regular_subcats=3 repeated secure.profiling.sub_category_container",
         "secure.profiling.sub_category_container"
         " | subcats=1 repeated secure.profiling.sub_category",
         "secure.profiling.sub_category | name=1 string | d=2 repeated string | full=3 bool",
         "secure.profiling.container_fingerprint | id=1 string | name=2 string"
         " | image_name=3 string | image_id=4 string | labels=5 map<string,string>",
         "secure.profiling.container_fingerprint.LabelsEntry (map entry) | key=1 string"
         " | value=2 string",
     }},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// file_case. Without it, parameters would be printed as raw bytes.
void PrintTo(const file_case &c, std::ostream *os)
{
	*os << c.file;
}

class security_descriptor_test : public ::testing::TestWithParam<file_case>
{
};

TEST_P(security_descriptor_test, registered_file_matches_golden_table)
{
	const file_case &c = GetParam();
	// The lookup uses the name under which the generated code registered itself, with no directory
	// in front. It finds only schemas that are linked into the test program.
	const FileDescriptor *file = DescriptorPool::generated_pool()->FindFileByName(c.file);
	// Everything after this dereferences file, so a missing schema has to end the test here.
	ASSERT_NE(file, nullptr) << c.file << " is not registered";
	EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
	EXPECT_EQ(file->package(), c.package);
	EXPECT_EQ(file->dependency_count(), 0);
	EXPECT_EQ(file->service_count(), 0);
	EXPECT_EQ(file->extension_count(), 0);
	// Presence and value are checked apart. SPEED is also the default, so profiling.proto passes
	// the next check without stating the option, and only this line tells the two situations
	// apart.
	EXPECT_EQ(file->options().has_optimize_for(), c.states_speed);
	EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::SPEED);
	EXPECT_EQ(file->message_type_count(), c.top_level_messages);
	int types = 0;
	for(int i = 0; i < file->message_type_count(); ++i)
	{
		types += message_types_with_nested(file->message_type(i));
	}
	// Together with the top-level count, this shows whether a difference comes from a nested type
	// or from a message of its own.
	EXPECT_EQ(types, c.message_types);

	const std::vector<std::string> actual = render_file(file);
	// The loop indexes both vectors with the same i, so unequal sizes must stop the test before it
	// reads past the shorter one.
	ASSERT_EQ(actual.size(), c.golden.size());
	for(size_t i = 0; i < actual.size(); ++i)
	{
		// A mismatch does not end the loop, so one run reports every line that differs.
		EXPECT_EQ(actual[i], c.golden[i]);
	}
}

INSTANTIATE_TEST_SUITE_P(security_files, security_descriptor_test, ::testing::ValuesIn(s_files),
                         [](const ::testing::TestParamInfo<file_case> &info)
                         {
	                         // Test name suffixes may hold only letters, digits and underscores,
	                         // so the name is cut at the first dot: "tap.proto" gives "tap". The
	                         // results must stay distinct, so two files that differ only after the
	                         // first dot would clash.
	                         std::string name = info.param.file;
	                         return name.substr(0, name.find('.'));
                         });

// Reads the descriptor from a temporary instance. The returned pointer stays valid after that
// instance is gone, because the descriptor belongs to the pool and not to the message.
template <typename entry> const Descriptor *entry_descriptor()
{
	entry e;
	return e.GetDescriptor();
}

// The generated classes carry the names their users write.
TEST(security_class_names, generated_classes_and_enum_helpers_exist)
{
	// Naming the classes is already half of the test: a renamed map field or parent message stops
	// this list from compiling. A nested entry's class name joins parent and entry with an
	// underscore and ends in _DoNotUse.
	const Descriptor *entries[] = {
	    entry_descriptor<tap::NewProcess_EventLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::K8SCronJob_TemplateLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::K8SPodOwner_TemplateLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::K8SLabelSelector_MatchLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::Connection_AuditLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::ExecutedCommand_AuditLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::K8sAudit_AuditLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::FileAccess_AuditLabelsEntry_DoNotUse>(),
	    entry_descriptor<secure::profiling::container_fingerprint_LabelsEntry_DoNotUse>(),
	};
	for(const Descriptor *d : entries)
	{
		// Confirms that each class is the entry type made for a map field and not an ordinary
		// message that happens to have the same name.
		EXPECT_TRUE(d->options().map_entry()) << d->full_name();
	}
	// tap and secure each declare a ConnectionStatus, so the full name is what proves that each
	// helper returns its own enum.
	EXPECT_EQ(tap::ConnectionStatus_descriptor()->full_name(), "tap.ConnectionStatus");
	EXPECT_EQ(secure::ConnectionStatus_descriptor()->full_name(), "secure.ConnectionStatus");
	EXPECT_EQ(secure::CommandCategory_descriptor()->full_name(), "secure.CommandCategory");
	EXPECT_EQ(tap::AuditLog::descriptor()->full_name(), "tap.AuditLog");
	EXPECT_EQ(secure::K8SCommunicationSummary::descriptor()->full_name(),
	          "secure.K8SCommunicationSummary");
	EXPECT_EQ(secure::profiling::fingerprint::descriptor()->full_name(),
	          "secure.profiling.fingerprint");
}

// One call of a generated IsValid function, held as a pointer so that a single loop can cover
// several enums.
struct enum_validity
{
	const char *name;
	bool (*is_valid)(int);
	int value;
	bool valid;
};

TEST(security_enums, is_valid_accepts_exactly_the_declared_values)
{
	// The values sit on both sides of each range: -1 and 4 lie just outside the statuses 0 to 3,
	// and -1 and 5 just outside the categories 0 to 4. Declaring a new value at the end of an enum
	// turns its upper "false" row into a failure.
	const enum_validity cases[] = {
	    {"tap", tap::ConnectionStatus_IsValid, -1, false},
	    {"tap", tap::ConnectionStatus_IsValid, 0, true},
	    {"tap", tap::ConnectionStatus_IsValid, 3, true},
	    {"tap", tap::ConnectionStatus_IsValid, 4, false},
	    {"tap", tap::ConnectionStatus_IsValid, 7, false},
	    {"secure status", secure::ConnectionStatus_IsValid, -1, false},
	    {"secure status", secure::ConnectionStatus_IsValid, 0, true},
	    {"secure status", secure::ConnectionStatus_IsValid, 3, true},
	    {"secure status", secure::ConnectionStatus_IsValid, 4, false},
	    {"secure category", secure::CommandCategory_IsValid, -1, false},
	    {"secure category", secure::CommandCategory_IsValid, 0, true},
	    {"secure category", secure::CommandCategory_IsValid, 4, true},
	    {"secure category", secure::CommandCategory_IsValid, 5, false},
	};
	for(const auto &c : cases)
	{
		// The rows share one assertion, so the message adds the enum and the value to identify the
		// one that failed.
		EXPECT_EQ(c.is_valid(c.value), c.valid) << c.name << " " << c.value;
	}
}

// The activity audit converts the metrics schema's command categories number
// for number; both enums must keep the same values under matching names.
TEST(security_enums, command_category_matches_the_metrics_schema)
{
	// The metrics enum is looked up by name at run time, so this file needs no header for it. Its
	// schema must still be linked into the test program, otherwise the result is null.
	const EnumDescriptor *metrics =
	    DescriptorPool::generated_pool()->FindEnumTypeByName("tavrixproto.command_category");
	ASSERT_NE(metrics, nullptr);
	const EnumDescriptor *audit = secure::CommandCategory_descriptor();
	// Equal counts make the check work in both directions. The loop walks only the metrics values,
	// so without this a category that exists only in the audit enum would go unnoticed.
	ASSERT_EQ(metrics->value_count(), audit->value_count());
	for(int i = 0; i < metrics->value_count(); ++i)
	{
		// Drops the first four characters without checking that they are "CAT_". A metrics name
		// CAT_X becomes X and is then looked up as COMMAND_CATEGORY_X.
		const std::string suffix =
		    metrics->value(i)->name().substr(std::string("CAT_").size());
		// The search goes by name, not by index, so the two enums may declare their values in a
		// different order as long as the numbers agree.
		const auto *twin = audit->FindValueByName("COMMAND_CATEGORY_" + suffix);
		// A missing twin ends the test, since the next line reads its number. The message names
		// the metrics value that has no counterpart.
		ASSERT_NE(twin, nullptr) << metrics->value(i)->name();
		EXPECT_EQ(twin->number(), metrics->value(i)->number()) << suffix;
	}
}

} // namespace
