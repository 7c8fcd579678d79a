// Opening capture files: a file written from a no-driver handle's state is
// read back through every open form, with and without its user list.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "capture/morv_handle_state.h"
#include "fake_capture_driver.h"
#include "morv_platform_scope.h"
#include "savefile/morv_savefile_format.h"
#include "test_files.h"
#include "users/morv_userlist.h"

namespace
{

// Writes a small capture file before each test: SetUp opens a handle without a driver, saves its
// state and one event through a dumper, and closes both. Some tests then open that file by name,
// by descriptor or through morv_open_args, or first overwrite it with something the reader must
// refuse. Others leave the file alone and check a missing path or a no-driver handle itself: its
// tables, its own process, its error texts. The simulated driver is a member, so it is in place
// from before SetUp until after the test body.
class capture_file_open : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The state of a no-driver handle (host name from the simulated
		// platform) and one drop event.
		morv_open_args args{};
		args.mode = MORV_MODE_NODRIVER;
		// Puts the user list into the file, so a test that gets no list back knows the open
		// dropped it.
		args.import_users = true;
		char error[MORV_ERROR_BUF_LEN];
		int32_t rc;
		morv_t *source = morv_open(error, &rc, args);
		ASSERT_NE(source, nullptr) << error;
		morv_dumper *dumper = morv_dump_open(source, m_path.c_str(), 0, true);
		ASSERT_NE(dumper, nullptr) << morv_getlasterr(source);
		uint8_t event[64];
		size_t size = 0;
		ASSERT_EQ(morv_event_encode_params(event, sizeof(event), &size, error, 148, 1, 2u),
		          MORV_SUCCESS);
		morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(event), 1000);
		morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(event), 1);
		ASSERT_EQ(morv_dump(source, dumper, reinterpret_cast<zek_evt_hdr *>(event), 0, 0),
		          0)
		    << morv_getlasterr(source);
		// The dumper was opened on source, so it goes first; the tests open the file only after
		// both are closed.
		morv_dump_close(dumper);
		morv_close(source);
	}

	fake_capture_driver m_driver;
	tvx_test::temp_dir m_dir{"capture1_open"};
	// Members are built in the order of declaration and this one calls m_dir.path(), so it has to
	// stay below m_dir.
	const std::string m_path = m_dir.path() + "/capture.scap";
};

} // namespace

TEST_F(capture_file_open, open_forms_read_the_state)
{
	char error[MORV_ERROR_BUF_LEN] = "";
	// Not a code the open is expected to give, so the check below also shows that the open wrote
	// rc.
	int32_t rc = -100;
	morv_t *handle = morv_open_offline(m_path.c_str(), error, &rc);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_EQ(rc, MORV_SUCCESS);
	const morv_machine_info *machine = morv_get_machine_info(handle);
	ASSERT_NE(machine, nullptr);
	EXPECT_STREQ(machine->hostname, "fakehost");
	EXPECT_NE(morv_get_user_list(handle), nullptr) << "users kept by default";
	// The open has already read the saved state, so the offset is past the start although no event
	// was asked for.
	EXPECT_GT(morv_get_readfile_offset(handle), 0);
	EXPECT_EQ(handle->m_kernel_proc.tid, static_cast<uint64_t>(-1));
	EXPECT_STREQ(handle->m_kernel_proc.comm, "kernel");
	EXPECT_EQ(morv_start_capture(handle), MORV_FAILURE);
	EXPECT_STREQ(morv_getlasterr(handle), "cannot start offline live captures");
	morv_close(handle);

	int fd = open(m_path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	handle = morv_open_offline_fd(fd, error, &rc);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_NE(morv_get_machine_info(handle), nullptr);
	morv_close(handle); // owns and closes the descriptor
	// F_GETFD fails on a closed descriptor, which shows that morv_close() closed it; the number
	// must not be reused in between, so nothing is opened before this check.
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(capture_file_open, users_dropped_when_not_asked_for)
{
	morv_open_args args{};
	args.mode = MORV_MODE_CAPTURE;
	args.fd = 0; // 0 means "use the name": standard input is never read here
	args.fname = m_path.c_str();
	args.import_users = false;
	// The list ends at the null pointer, so one name is counted. A capture-mode open copies it
	// into the handle, where the no-driver open leaves the count at 0.
	const char *names[] = {"sshd", nullptr};
	args.suppressed_comms = names;
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = -100;
	morv_t *handle = morv_open(error, &rc, args);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_EQ(morv_get_user_list(handle), nullptr);
	EXPECT_EQ(handle->m_num_suppressed_comms, 1u);
	morv_close(handle);
}

TEST_F(capture_file_open, a_file_that_is_no_capture_is_refused)
{
	// Mode w truncates the file SetUp wrote, so none of the valid capture is left behind the text.
	FILE *f = fopen(m_path.c_str(), "w");
	ASSERT_NE(f, nullptr);
	fputs("not a capture file at all", f);
	fclose(f);
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = -100;
	EXPECT_EQ(morv_open_offline(m_path.c_str(), error, &rc), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_EQ(std::string(error).rfind("Could not initialize reader: ", 0), 0u) << error;
}

// A file holding only a section header of the given major version.
void write_section_header(const std::string &path, uint16_t major)
{
	// The block length stands both before and after the body, so a reader can walk blocks from
	// either end. The writes come to 4 + 4 + 4 + 2 + 2 + 8 + 4 = 28 bytes.
	const uint32_t total = morv_block_total_len(MORV_SHB_BODY_LEN);
	const uint64_t section_len = MORV_SHB_SECTION_LEN_UNKNOWN;
	FILE *f = fopen(path.c_str(), "wb");
	// ASSERT_NE returns from this helper alone, which is why the helper returns void; the calling
	// test would go on.
	ASSERT_NE(f, nullptr);
	fwrite(&MORV_SHB_BLOCK_TYPE, 4, 1, f);
	fwrite(&total, 4, 1, f);
	fwrite(&MORV_SHB_MAGIC, 4, 1, f);
	fwrite(&major, 2, 1, f);
	fwrite(&MORV_SHB_MINOR, 2, 1, f);
	fwrite(&section_len, 8, 1, f);
	fwrite(&total, 4, 1, f);
	fclose(f);
}

// The reader's own code reaches the caller through every capture-file open
// form, not a generic failure.
TEST_F(capture_file_open, reader_code_reaches_the_caller)
{
	struct version_case
	{
		uint16_t major;
		int32_t rc;
	};
	// The next major version and the largest one the 16-bit field holds, so the refusal is checked
	// at both ends of the newer versions.
	const version_case cases[] = {{MORV_SHB_MAJOR + 1, MORV_VERSION_MISMATCH},
	                              {UINT16_MAX, MORV_VERSION_MISMATCH}};
	enum class form
	{
		by_name,
		by_fd,
		by_args
	};
	for(const version_case &c : cases)
	{
		write_section_header(m_path, c.major);
		for(form f : {form::by_name, form::by_fd, form::by_args})
		{
			SCOPED_TRACE(testing::Message()
			             << "major " << c.major << " form " << static_cast<int>(f));
			char error[MORV_ERROR_BUF_LEN] = "";
			int32_t rc = -100;
			morv_t *handle = nullptr;
			int fd = -1;
			switch(f)
			{
			case form::by_name:
				handle = morv_open_offline(m_path.c_str(), error, &rc);
				break;
			case form::by_fd:
				fd = open(m_path.c_str(), O_RDONLY);
				ASSERT_GE(fd, 0);
				handle = morv_open_offline_fd(fd, error, &rc);
				break;
			case form::by_args:
			{
				// The braces zero fd as well, which makes the open use fname.
				morv_open_args args{};
				args.mode = MORV_MODE_CAPTURE;
				args.fname = m_path.c_str();
				handle = morv_open(error, &rc, args);
				break;
			}
			}
			EXPECT_EQ(handle, nullptr);
			EXPECT_EQ(rc, c.rc);
			EXPECT_STREQ(error,
			             "Could not initialize reader: cannot correctly parse the "
			             "capture. Upgrade your version.");
		}
	}
}

TEST_F(capture_file_open, missing_file_is_reported)
{
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	EXPECT_EQ(morv_open_offline("/nonexistent/dir/capture.vcap", error, &rc), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(error, "can't open file /nonexistent/dir/capture.vcap");
}

TEST_F(capture_file_open, handle_reads_its_own_process_again)
{
	morv_open_args args{};
	args.mode = MORV_MODE_NODRIVER;
	char error[MORV_ERROR_BUF_LEN];
	int32_t rc;
	morv_t *handle = morv_open(error, &rc, args);
	ASSERT_NE(handle, nullptr) << error;
	ASSERT_EQ(morv_refresh_proc_table(handle), MORV_SUCCESS) << morv_getlasterr(handle);
	EXPECT_NE(morv_get_proc_table(handle), nullptr);
	// The caller has to free the result, and freeing takes the handle, so it is done before
	// morv_close().
	morv_threadinfo *self = morv_proc_get(handle, getpid(), false);
	ASSERT_NE(self, nullptr) << morv_getlasterr(handle);
	EXPECT_EQ(self->pid, static_cast<uint64_t>(getpid()));
	morv_proc_free(handle, self);
	morv_close(handle);
}

// What the no-driver open leaves in the handle, with and without users.
TEST_F(capture_file_open, no_driver_open_state)
{
	const char *names[MORV_MAX_SUPPRESSED_COMM_NAMES] = {"sshd"};
	for(bool users : {true, false})
	{
		SCOPED_TRACE(users);
		morv_open_args args{};
		args.mode = MORV_MODE_NODRIVER;
		args.import_users = users;
		args.suppressed_comms = names;
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = -100;
		morv_t *handle = morv_open(error, &rc, args);
		ASSERT_NE(handle, nullptr) << error;
		EXPECT_EQ(rc, MORV_SUCCESS);
		EXPECT_EQ(handle->m_mode, MORV_MODE_NODRIVER);
		EXPECT_EQ(morv_get_ndevs(handle), 0u);
		EXPECT_EQ(handle->m_scan.m_fd_lookup_limit, 20u);
		EXPECT_TRUE(handle->m_file.m_refresh_proc_table_when_saving);
		EXPECT_EQ(handle->m_num_suppressed_comms, 0u) << "not copied in this mode";
		EXPECT_EQ(morv_get_user_list(handle) != nullptr, users);
		EXPECT_NE(morv_get_ifaddr_list(handle), nullptr);
		EXPECT_NE(morv_get_proc_table(handle), nullptr);
		const morv_machine_info *machine = morv_get_machine_info(handle);
		ASSERT_NE(machine, nullptr);
		EXPECT_STREQ(machine->hostname, "fakehost");
		const uint64_t max_pid = machine->max_pid;
		EXPECT_EQ(max_pid, 0u) << "not filled by the open paths";
		const morv_threadinfo &kernel = handle->m_kernel_proc;
		EXPECT_EQ(kernel.tid, static_cast<uint64_t>(-1));
		EXPECT_EQ(kernel.pid, static_cast<uint64_t>(-1));
		EXPECT_STREQ(kernel.comm, "kernel");
		EXPECT_STREQ(kernel.exe, "kernel");
		EXPECT_EQ(kernel.args_len, 0u);
		EXPECT_EQ(kernel.flags, 0u);
		EXPECT_EQ(morv_get_readfile_offset(handle), -1);
		// The text is read right after the failing call, since the next failure replaces it.
		EXPECT_STREQ(morv_getlasterr(handle),
		             "morv_get_readfile_offset only works on captures");
		EXPECT_EQ(morv_restart_capture(handle), MORV_FAILURE);
		EXPECT_STREQ(morv_getlasterr(handle),
		             "capture restart supported only in capture mode");
		morv_close(handle);
	}
}

// A /proc that cannot be scanned fails the no-driver open with the scan's
// own code.
TEST_F(capture_file_open, no_driver_open_passes_on_the_scan_code)
{
	// The root must change before the open, because the open itself scans the process table. The
	// expected code is MORV_NOTFOUND and not the general MORV_FAILURE, so a caller can tell the
	// scan's result from other errors.
	morv_platform_scope scope;
	scope.set_host_root("/nonexistent/host-root");
	morv_open_args args{};
	args.mode = MORV_MODE_NODRIVER;
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = -100;
	EXPECT_EQ(morv_open(error, &rc, args), nullptr);
	EXPECT_EQ(rc, MORV_NOTFOUND);
	EXPECT_EQ(std::string(error).rfind("morv_open_live() error creating the process list: ", 0),
	          0u)
	    << error;
}
