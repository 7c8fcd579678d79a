// An inspector with a no-driver capture handle, so that thread lookups can
// read the real /proc. The process table the open read is emptied at once
// (dumps then hold only what a test puts in the thread table); the handle
// is closed before the inspector goes.
#pragma once

#include "capture/morv_capture.h"
#include "inspector/trovi.h"
#include "proc/morv_proc_table.h"

#include <gtest/gtest.h>

#include <memory>

class trovi_nodriver_inspector
{
public:
	trovi_nodriver_inspector() : m_inspector(new trovi())
	{
		morv_open_args args{};
		args.mode = MORV_MODE_NODRIVER;
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 0;
		m_inspector->m_capture = morv_open(error, &rc, args);
		EXPECT_NE(m_inspector->m_capture, nullptr) << error;
		if(m_inspector->m_capture != nullptr)
		{
			morv_proc_free_table(&m_inspector->m_capture->m_scan);
		}
	}
	~trovi_nodriver_inspector()
	{
		if(m_inspector->m_capture != nullptr)
		{
			morv_close(m_inspector->m_capture);
			m_inspector->m_capture = nullptr;
		}
	}
	trovi_nodriver_inspector(const trovi_nodriver_inspector &) = delete;
	trovi_nodriver_inspector &operator=(const trovi_nodriver_inspector &) = delete;

	trovi &operator*() const { return *m_inspector; }
	trovi *operator->() const { return m_inspector.get(); }
	trovi *get() const { return m_inspector.get(); }

private:
	std::unique_ptr<trovi> m_inspector;
};
