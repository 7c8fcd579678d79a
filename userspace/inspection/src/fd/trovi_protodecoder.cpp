#include "fd/trovi_protodecoder.h"

#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"

void trovi_protodecoder::register_event_callback(trovi_pd_callback_type etype)
{
	m_inspector->m_parser->register_event_callback(etype, this);
}

void trovi_protodecoder::register_read_callback(trovi_fdinfo_t *fdinfo)
{
	fdinfo->register_event_callback(CT_READ, this);
}

void trovi_protodecoder::register_write_callback(trovi_fdinfo_t *fdinfo)
{
	fdinfo->register_event_callback(CT_WRITE, this);
}

void trovi_protodecoder::unregister_read_callback(trovi_fdinfo_t *fdinfo)
{
	fdinfo->unregister_event_callback(CT_READ, this);
}

void trovi_protodecoder::unregister_write_callback(trovi_fdinfo_t *fdinfo)
{
	fdinfo->unregister_event_callback(CT_WRITE, this);
}
