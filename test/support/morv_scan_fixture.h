// A test fixture holding a scan state with its own last-error text, set up
// before each test and freed after it.
#pragma once

#include <gtest/gtest.h>

#include "proc/morv_scan_state.h"

class morv_scan_fixture : public ::testing::Test
{
protected:
	void SetUp() override { morv_scan_state_init(&m_state, m_lasterr); }
	void TearDown() override { morv_scan_state_free(&m_state); }

	char m_lasterr[MORV_LASTERR_LEN];
	morv_scan_state m_state;
};
