#include "capture/morv_capture.h"
#include "capture/morv_open_common.h"
#include "containers/cri_settings.h"
#include "containers/engines/docker_linux.h"
#include "containers/trovi_container_info.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "test_files.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
pid_t fake_getpid()
{
	return 4242;
}

std::vector<std::string> &logged_texts()
{
	static std::vector<std::string> s_texts;
	return s_texts;
}

void keep_text(std::string &&text, trovi_logger::severity)
{
	logged_texts().push_back(text);
}
} // namespace

TEST(trovi, defaults)
{
	trovi inspector;
	EXPECT_EQ(inspector.m_capture, nullptr);
	EXPECT_EQ(inspector.m_event_processor, nullptr);
	EXPECT_EQ(inspector.m_mode, 0u);
	EXPECT_FALSE(inspector.is_capture());
	EXPECT_FALSE(inspector.is_live());
	EXPECT_EQ(inspector.m_file_size, -1);
	EXPECT_EQ(inspector.m_input_fd, 0);
	EXPECT_EQ(inspector.m_time_output_format, 'h');
	EXPECT_EQ(inspector.m_event.m_inspector, &inspector);
	EXPECT_EQ(inspector.m_thread_to_remove, -1);
	ASSERT_NE(inspector.m_fd_removals, nullptr);
	EXPECT_TRUE(inspector.m_fd_removals->empty());
	EXPECT_EQ(inspector.m_metadata_download_params.m_data_max_b, 104857600u);
	EXPECT_EQ(inspector.m_metadata_download_params.m_data_chunk_wait_us, 1000u);
	EXPECT_EQ(inspector.m_metadata_download_params.m_data_watch_freq_sec, 1u);
	EXPECT_EQ(inspector.m_filter, nullptr);
	EXPECT_TRUE(inspector.m_syscalls_of_interest.empty());
	EXPECT_EQ(inspector.m_snaplen, 80u);
	EXPECT_EQ(inspector.m_fullcapture_port_range.m_start, 0);
	EXPECT_EQ(inspector.m_fullcapture_port_range.m_end, 0);
	EXPECT_EQ(inspector.m_statsd_port, -1);
	EXPECT_EQ(inspector.m_max_fdtable_size, 4096u);
	EXPECT_TRUE(inspector.m_automatic_threadtable_purging);
	EXPECT_EQ(inspector.m_thread_timeout_ns, 1800000000000u);
	EXPECT_EQ(inspector.m_thread_purge_interval_ns, 1200000000000u);
	EXPECT_EQ(inspector.m_container_purge_interval_ns, 30000000000u);
	EXPECT_EQ(inspector.m_usergroup_purge_interval_ns, 60000000000u);
	EXPECT_EQ(inspector.m_buffer_format, trovi_evt::PF_NORMAL);
	EXPECT_FALSE(inspector.m_fatfile_dump_mode);
	EXPECT_FALSE(inspector.m_inited);
	EXPECT_EQ(inspector.m_self_pid, getpid());
	EXPECT_EQ(inspector.m_replay_record, nullptr);
	EXPECT_EQ(inspector.m_input_plugin, nullptr);
	EXPECT_TRUE(inspector.m_partial_tracers.empty());
	EXPECT_TRUE(inspector.m_decoders_to_reset.empty());
	EXPECT_TRUE(inspector.m_suppressed_comms.empty());
}

TEST(trovi, own_pid_comes_from_the_platform)
{
	libtrovi::trovi_platform fake = {};
	fake.getpid = fake_getpid;
	libtrovi::set_platform(&fake);
	trovi inspector;
	libtrovi::set_platform(nullptr);
	EXPECT_EQ(inspector.m_self_pid, 4242);
}

TEST(trovi, instances_are_counted)
{
	const int32_t before = trovi::instance_count.load();
	{
		trovi first;
		EXPECT_EQ(trovi::instance_count.load(), before + 1);
		{
			trovi second;
			EXPECT_EQ(trovi::instance_count.load(), before + 2);
		}
		EXPECT_EQ(trovi::instance_count.load(), before + 1);
	}
	EXPECT_EQ(trovi::instance_count.load(), before);
}

TEST(trovi, capture_statistics)
{
	trovi inspector;
	morv_stats stats;
	EXPECT_THROW(inspector.get_capture_stats(&stats), trovi_exception);

	char error[MORV_ERROR_BUF_LEN];
	inspector.m_capture = morv_alloc_handle(MORV_MODE_NODRIVER, error);
	ASSERT_NE(inspector.m_capture, nullptr) << error;
	inspector.m_capture->m_num_suppressed_evts = 12;
	inspector.get_capture_stats(&stats);
	EXPECT_EQ(stats.n_suppressed, 12u);
	morv_close(inspector.m_capture);
	inspector.m_capture = nullptr;
}

TEST(trovi, container_settings_reach_the_engines)
{
	namespace cri = libtrovi::cri;
	using libtrovi::container_engine::docker_linux;
	const auto saved_paths = cri::s_cri_unix_socket_paths;
	const int64_t saved_timeout = cri::s_cri_timeout;
	const bool saved_extra = cri::s_cri_extra_queries;
	const std::string saved_docker = docker_linux::m_docker_sock;
	const uint32_t saved_labels = trovi_container_info::m_container_label_max_length;
	{
		trovi inspector;
		inspector.set_cri_socket_path("/run/a.sock");
		inspector.add_cri_socket_path("/run/b.sock");
		EXPECT_EQ(cri::s_cri_unix_socket_paths,
		          (std::vector<std::string>{"/run/a.sock", "/run/b.sock"}));
		inspector.set_cri_socket_path("/run/c.sock");
		EXPECT_EQ(cri::s_cri_unix_socket_paths, std::vector<std::string>{"/run/c.sock"});
		// The time-out covers the delay set before it.
		inspector.set_cri_delay(250);
		inspector.set_cri_timeout(1000);
		EXPECT_EQ(cri::s_cri_timeout, 1250);
		inspector.set_cri_delay(500);
		inspector.set_cri_extra_queries(!saved_extra);
		EXPECT_EQ(cri::s_cri_extra_queries, !saved_extra);
		inspector.set_docker_socket_path("/run/other-docker.sock");
		EXPECT_EQ(docker_linux::m_docker_sock, "/run/other-docker.sock");
		inspector.set_container_labels_max_len(17);
		EXPECT_EQ(trovi_container_info::m_container_label_max_length, 17u);
	}
	cri::s_cri_unix_socket_paths = saved_paths;
	cri::s_cri_timeout = saved_timeout;
	cri::s_cri_extra_queries = saved_extra;
	docker_linux::m_docker_sock = saved_docker;
	trovi_container_info::m_container_label_max_length = saved_labels;
}

TEST(trovi, logging_setters_reach_the_library_logger)
{
	const trovi_logger::severity saved = g_logger.get_severity();
	{
		trovi inspector;
		logged_texts().clear();
		inspector.set_log_callback(keep_text);
		EXPECT_TRUE(g_logger.is_callback());
		inspector.set_min_log_severity(trovi_logger::SEV_ERROR);
		EXPECT_EQ(g_logger.get_severity(), trovi_logger::SEV_ERROR);
		g_logger.log("kept", trovi_logger::SEV_ERROR);
		g_logger.log("below the threshold", trovi_logger::SEV_WARNING);
		ASSERT_EQ(logged_texts().size(), 1u);
		EXPECT_NE(logged_texts()[0].find("kept"), std::string::npos);
		inspector.set_log_callback(nullptr);
		EXPECT_FALSE(g_logger.is_callback());
		g_logger.log("after removal", trovi_logger::SEV_ERROR);
		EXPECT_EQ(logged_texts().size(), 1u);
		EXPECT_THROW(inspector.set_min_log_severity(static_cast<trovi_logger::severity>(9)),
		             trovi_exception);
		EXPECT_EQ(g_logger.get_severity(), trovi_logger::SEV_ERROR);
	}
	g_logger.set_severity(saved);
}

// The file and standard-error sinks cannot be taken back from the process
// logger, so they are tried in a child process of their own.
TEST(trovi, logging_to_a_file_and_to_stderr)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    bool ok = false;
		    {
			    tvx_test::temp_dir dir("trovi_log");
			    const std::string path = dir.path() + "/inspector.log";
			    trovi inspector;
			    inspector.set_min_log_severity(trovi_logger::SEV_INFO);
			    inspector.set_log_file(path);
			    g_logger.log("to the file", trovi_logger::SEV_INFO);
			    inspector.set_log_stderr();
			    const uint32_t sinks = g_logger.get_log_output_type();
			    std::ifstream in(path);
			    const std::string text((std::istreambuf_iterator<char>(in)),
			                           std::istreambuf_iterator<char>());
			    bool refused = false;
			    try
			    {
				    inspector.set_log_file(dir.path() + "/no/such/dir/log");
			    }
			    catch(const trovi_exception &)
			    {
				    refused = true;
			    }
			    ok = (sinks & trovi_logger::OT_FILE) != 0 &&
			         (sinks & trovi_logger::OT_STDERR) != 0 &&
			         text.find("to the file") != std::string::npos && refused;
		    }
		    std::fprintf(stderr, ok ? "sinks in place\n" : "sinks missing\n");
		    std::_Exit(ok ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "sinks in place");
}
