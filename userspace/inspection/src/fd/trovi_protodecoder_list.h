// The process-wide registry of protocol decoders (g_decoderlist): one
// prototype per protocol, owned by the list, in registration order; it
// starts with the syslog decoder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class trovi;
class trovi_protodecoder;

class trovi_protodecoder_list
{
public:
	trovi_protodecoder_list();
	~trovi_protodecoder_list();
	trovi_protodecoder_list(const trovi_protodecoder_list &) = delete;
	trovi_protodecoder_list &operator=(const trovi_protodecoder_list &) = delete;

	void add_protodecoder(std::unique_ptr<trovi_protodecoder> decoder);
	size_t size() const { return m_decoders.size(); }
	// A new working decoder bound to inspector from the first prototype of
	// that name, owned by the caller; an unknown name throws trovi_exception.
	trovi_protodecoder *new_protodecoder_from_name(const std::string &name, trovi *inspector);

private:
	std::vector<std::unique_ptr<trovi_protodecoder>> m_decoders;
};
