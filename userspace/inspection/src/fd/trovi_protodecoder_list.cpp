#include "fd/trovi_protodecoder_list.h"

#include "fd/trovi_protodecoder.h"
#include "protodecoders/trovi_decoder_syslog.h"
#include "trovi_exception.h"

trovi_protodecoder_list::trovi_protodecoder_list()
{
	add_protodecoder(std::unique_ptr<trovi_protodecoder>(new trovi_decoder_syslog()));
}

trovi_protodecoder_list::~trovi_protodecoder_list() = default;

void trovi_protodecoder_list::add_protodecoder(std::unique_ptr<trovi_protodecoder> decoder)
{
	m_decoders.push_back(std::move(decoder));
}

trovi_protodecoder *trovi_protodecoder_list::new_protodecoder_from_name(const std::string &name,
                                                                        trovi *inspector)
{
	for(const std::unique_ptr<trovi_protodecoder> &prototype : m_decoders)
	{
		prototype->set_inspector(inspector);
		if(prototype->m_name == name)
		{
			trovi_protodecoder *decoder = prototype->allocate_new();
			decoder->set_inspector(inspector);
			return decoder;
		}
	}
	throw trovi_exception("unknown protocol decoder " + name);
}
