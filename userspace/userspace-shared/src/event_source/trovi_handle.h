#pragma once
// How the event source opens its inspector: one handle per capture mode.
// A handle does not own the inspector, but destroying it closes the
// inspector's capture.

#include <cstdint>
#include <string>

class trovi;

/** Live capture through the kernel driver. */
class trovi_handle
{
public:
	/** The capture modes; the same numbers name requests for a mode. */
	enum state : uint32_t
	{
		STATE_NONE = 0,         // no request pending; never a handle's mode
		STATE_FULL = 1,         // the driver's full event set, or a capture file
		STATE_NODRIVER = 2,     // no kernel capture, process state from /proc only
		STATE_SIMPLEDRIVER = 3, // the driver's reduced event set
	};

	explicit trovi_handle(trovi *inspector) : m_trovi(inspector) {}
	virtual ~trovi_handle();
	trovi_handle(const trovi_handle &) = delete;
	trovi_handle &operator=(const trovi_handle &) = delete;

	/** Opens the capture; the inspector's exceptions leave it. */
	virtual void start();
	virtual state current_state() const { return STATE_FULL; }
	void set_trovi(trovi *inspector) { m_trovi = inspector; }

protected:
	trovi *m_trovi;
};

/** A capture file, read once; reports the full mode. */
class trovi_file_handle : public trovi_handle
{
public:
	trovi_file_handle(trovi *inspector, const std::string &filename)
	    : trovi_handle(inspector), m_filename(filename)
	{
	}
	void start() override;

private:
	std::string m_filename;
};

/** No capture driver: the inspector refreshes its process list from /proc. */
class trovi_nodriver_handle : public trovi_handle
{
public:
	using trovi_handle::trovi_handle;
	void start() override;
	state current_state() const override { return STATE_NODRIVER; }
};

/** The kernel driver in its reduced event set. */
class trovi_simpledriver_handle : public trovi_handle
{
public:
	using trovi_handle::trovi_handle;
	void start() override;
	state current_state() const override { return STATE_SIMPLEDRIVER; }
};
