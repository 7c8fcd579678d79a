// The three list wrappers: every field a list of messages, written in number
// order (not declaration order), unknown numbers kept and written last, and
// initialisation reaching through the nested wrappers.
#include "proto_wire_hex.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>

#include <string>

namespace
{

using namespace tavrixproto;

using tvx_test::hex_of;

TEST(list_wrappers, empty_wrappers_write_nothing)
{
	list_wrapper all;
	container_list_wrapper containers;
	program_list_wrapper programs;
	EXPECT_EQ(all.ByteSizeLong(), 0u);
	EXPECT_EQ(containers.ByteSizeLong(), 0u);
	EXPECT_EQ(programs.ByteSizeLong(), 0u);
	EXPECT_EQ(hex_of(all), "");
	EXPECT_TRUE(all.IsInitialized());
}

TEST(list_wrappers, fields_are_written_in_number_order_with_two_byte_tags_from_sixteen)
{
	list_wrapper w;
	// Declaration order; 31 to 33 are declared among the lower numbers.
	w.add_mounts();
	w.add_top_devices();
	w.add_containers_protos();
	w.add_containers_mounts();
	w.add_containers_syscall_errors();
	w.add_containers_top_devices();
	w.add_containers_top_files();
	w.add_programs_tcounters();
	w.add_userdb();
	w.add_programs_top_devices();
	w.add_programs_top_files();
	EXPECT_EQ(hex_of(w),
	          "0A 00 7A 00 82 01 00 92 01 00 A2 01 00 F2 01 00 FA 01 00 82 02 00 8A 02 00 "
	          "92 02 00 9A 02 00");

	container_list_wrapper c;
	c.add_top_files();
	c.add_top_devices();
	c.add_port_mappings();
	EXPECT_EQ(hex_of(c), "0A 00 22 00 2A 00");
}

TEST(list_wrappers, undeclared_number_and_other_wire_type_are_kept_and_written_last)
{
	list_wrapper w;
	// Field 19 (never declared), field 35, and field 1 as a varint.
	ASSERT_TRUE(w.ParsePartialFromString(tvx_test::from_hex("9A 01 00 9A 02 00 08 05")));
	EXPECT_EQ(w.programs_top_files_size(), 1);
	EXPECT_EQ(w.mounts_size(), 0);
	EXPECT_EQ(hex_of(w), "9A 02 00 9A 01 00 08 05");

	list_wrapper merged;
	merged.add_userdb()->set_id(1);
	merged.MergeFrom(w);
	EXPECT_EQ(hex_of(merged), "F2 01 02 08 01 9A 02 00 9A 01 00 08 05");
	merged.Clear();
	EXPECT_EQ(hex_of(merged), "");
}

TEST(list_wrappers, merge_appends_copies_after_the_existing_elements)
{
	list_wrapper target;
	target.add_userdb()->set_id(1);
	list_wrapper source;
	source.add_userdb()->set_id(2);
	source.add_userdb()->set_id(3);
	target.MergeFrom(source);
	ASSERT_EQ(target.userdb_size(), 3);
	EXPECT_EQ(target.userdb(0).id(), 1u);
	EXPECT_EQ(target.userdb(1).id(), 2u);
	EXPECT_EQ(target.userdb(2).id(), 3u);
	source.mutable_userdb(0)->set_id(9);
	EXPECT_EQ(target.userdb(1).id(), 2u);
}

TEST(list_wrappers, initialisation_reaches_through_the_nested_wrappers)
{
	list_wrapper w;
	// Element types without required fields never make a wrapper incomplete.
	w.add_userdb();
	w.add_containers_mounts()->add_port_mappings();
	EXPECT_TRUE(w.IsInitialized());

	mounted_fs *mount = w.mutable_containers_mounts(0)->add_mounts();
	mount->set_mount_dir("/");
	mount->set_type("ext4");
	EXPECT_EQ(w.InitializationErrorString(), "containers_mounts[0].mounts[0].device");
	const std::string bytes = w.SerializePartialAsString();
	list_wrapper checked;
	{
		google::protobuf::LogSilencer quiet;
		EXPECT_FALSE(checked.ParseFromString(bytes));
	}
	list_wrapper partial;
	EXPECT_TRUE(partial.ParsePartialFromString(bytes));
	EXPECT_EQ(partial.SerializePartialAsString(), bytes);

	w.mutable_containers_mounts(0)->clear_mounts();
	EXPECT_TRUE(w.IsInitialized());

	w.add_programs_top_files()->add_top_files();
	EXPECT_EQ(w.InitializationErrorString(), "programs_top_files[0].top_files[0].name");
}

} // namespace
