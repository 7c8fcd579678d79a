// Writes the events an inspector reads into a capture file, a descriptor or
// a caller's memory buffer. Opening writes the state a reader needs first:
// the capture library's blocks, then optionally the inspector's threads,
// its containers and its users and groups.
#pragma once

#include <cstdint>
#include <string>

class trovi;
class trovi_evt;
struct morv_dumper;

class trovi_dumper
{
public:
	explicit trovi_dumper(trovi *inspector);
	// A dumper into buf (not owned), size bytes long.
	trovi_dumper(trovi *inspector, uint8_t *buf, uint64_t size);
	~trovi_dumper();
	trovi_dumper(const trovi_dumper &) = delete;
	trovi_dumper &operator=(const trovi_dumper &) = delete;

	// Closes a dump still open first. A memory dumper uses neither the name
	// nor compress. Throws trovi_exception when the inspector has no capture
	// open or the dump cannot be written.
	void open(const std::string &filename, bool compress, bool threads_from_inspector = false);
	void fdopen(int fd, bool compress, bool threads_from_inspector = false);
	void close();
	bool is_open() const { return m_dumper != nullptr; }
	bool written_events() const { return m_event_count != 0; }
	// Throws trovi_exception without an open dump or when the write fails.
	void dump(trovi_evt *evt);
	// Bytes written so far and where the next write goes; 0 when closed.
	uint64_t written_bytes();
	uint64_t next_write_position();
	int32_t flush();

private:
	void write_state(bool threads_from_inspector);

	trovi *m_inspector;
	morv_dumper *m_dumper = nullptr;
	uint8_t *m_buffer = nullptr;
	uint64_t m_buffer_size = 0;
	uint64_t m_event_count = 0;
};
