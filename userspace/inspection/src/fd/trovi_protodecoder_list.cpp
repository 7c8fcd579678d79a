#include "fd/trovi_protodecoder_list.h"

#include "fd/trovi_protodecoder.h"

trovi_protodecoder_list::trovi_protodecoder_list() = default;
trovi_protodecoder_list::~trovi_protodecoder_list() = default;

void trovi_protodecoder_list::add_protodecoder(std::unique_ptr<trovi_protodecoder> decoder)
{
	m_decoders.push_back(std::move(decoder));
}
