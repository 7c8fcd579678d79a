// Opening a plug-in event source: the result codes of the plug-in's open,
// its error text, and the close that hands the instance back.
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"

namespace
{

struct fake_plugin
{
	int32_t result = 0;
	bool set_result = true;
	int closes = 0;
	void *closed_instance = nullptr;
	std::string params;
};

fake_plugin s_plugin;
int s_instance;

void *plugin_open(void *state, const char *params, int32_t *rc)
{
	s_plugin.params = params != nullptr ? params : "";
	if(s_plugin.set_result)
	{
		*rc = s_plugin.result;
	}
	return &s_instance;
}

void plugin_close(void *state, void *instance)
{
	s_plugin.closes++;
	s_plugin.closed_instance = instance;
}

int32_t plugin_next_batch(void *, void *, uint32_t *, tq_plugin_event **)
{
	return 0;
}

const char *plugin_get_last_error(void *)
{
	return "plugin says no";
}

morv_source_plugin make_source()
{
	morv_source_plugin source{};
	source.id = 3;
	source.name = "fake";
	source.plugin_open = plugin_open;
	source.plugin_close = plugin_close;
	source.plugin_next_batch = plugin_next_batch;
	source.plugin_get_last_error = plugin_get_last_error;
	return source;
}

} // namespace

TEST(plugin_open, result_codes_are_mapped)
{
	struct
	{
		int32_t plugin_rc;
		bool set;
		int32_t rc;
	} const cases[] = {
	    {0, true, MORV_SUCCESS},  {-1, true, MORV_TIMEOUT},      {1, true, MORV_FAILURE},
	    {2, true, MORV_EOF},      {3, true, MORV_NOT_SUPPORTED}, {7, true, MORV_FAILURE},
	    {0, false, MORV_FAILURE}, // a plug-in that leaves the code alone fails
	};
	for(const auto &c : cases)
	{
		s_plugin = fake_plugin{};
		s_plugin.result = c.plugin_rc;
		s_plugin.set_result = c.set;
		morv_source_plugin source = make_source();
		morv_open_args args{};
		args.mode = MORV_MODE_PLUGIN;
		args.input_plugin = &source;
		args.input_plugin_params = "level=3";
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 100;
		morv_t *handle = morv_open(error, &rc, args);
		EXPECT_EQ(rc, c.rc) << "plug-in code " << c.plugin_rc;
		EXPECT_EQ(s_plugin.params, "level=3");
		if(c.rc == MORV_SUCCESS)
		{
			ASSERT_NE(handle, nullptr);
			EXPECT_EQ(source.instance, &s_instance);
			EXPECT_EQ(handle->m_scan.m_fd_lookup_limit, 20u);
			EXPECT_EQ(morv_get_proc_table(handle), nullptr)
			    << "no /proc scan for plug-ins";
			EXPECT_EQ(morv_get_ifaddr_list(handle), nullptr);
			morv_close(handle);
		}
		else
		{
			EXPECT_EQ(handle, nullptr);
			EXPECT_STREQ(error, "plugin says no");
		}
		EXPECT_EQ(s_plugin.closes, 1) << "the instance goes back to the plug-in";
		EXPECT_EQ(s_plugin.closed_instance, &s_instance);
		EXPECT_EQ(source.instance, nullptr);
	}
}

TEST(plugin_open, plugin_mode_needs_a_plugin)
{
	morv_open_args args{};
	args.mode = MORV_MODE_PLUGIN;
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	EXPECT_EQ(morv_open(error, &rc, args), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(error, "plugin mode needs a plugin with open, next_batch and get_last_error");
}

namespace
{
// 300 bytes of text that end at an unreadable page, without a NUL.
const char *unterminated_error(void *)
{
	static char *text = nullptr;
	if(text == nullptr)
	{
		const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		auto *base = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
		                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		memset(base, 'u', page);
		mprotect(base + page, page, PROT_NONE);
		text = base + page - 300;
	}
	return text;
}
} // namespace

TEST(plugin_open, an_unterminated_error_text_is_read_up_to_the_buffer)
{
	s_plugin = fake_plugin{};
	s_plugin.result = 1;
	morv_source_plugin source = make_source();
	source.plugin_get_last_error = unterminated_error;
	morv_open_args args{};
	args.mode = MORV_MODE_PLUGIN;
	args.input_plugin = &source;
	args.input_plugin_params = "";
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 100;
	EXPECT_EQ(morv_open(error, &rc, args), nullptr);
	EXPECT_EQ(std::string(error), std::string(MORV_ERROR_BUF_LEN - 1, 'u'));
}
