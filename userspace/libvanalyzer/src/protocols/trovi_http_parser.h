// The HTTP parser of a partial transaction: tells requests from responses,
// takes method, URL, host, path and user agent from a request and the status
// code and content type from a response, for the protocol statistics.
#pragma once

#include "fd/trovi_protocol_parser.h"
#include "protocols/parser_string_storage.h"

#include <cstddef>
#include <cstdint>

class trovi_http_parser : public trovi_protocol_parser
{
public:
	trovi_http_parser();

	// Every HTTP connection gets a parser and drops it at its end: the blocks
	// of the thread's last deleted parsers serve its next ones.
	static void *operator new(size_t size);
	static void operator delete(void *block, size_t size);

	msg_type should_parse(trovi_fdinfo_t *fdinfo, trovi_partial_transaction::direction dir,
	                      bool switched, const char *buf, uint32_t len) override;
	/** Starts a new request; its strings stay valid until the next call. */
	bool parse_request(const char *buf, uint32_t len) override;
	/** Starts a new response; its strings stay valid until the next call. */
	bool parse_response(const char *buf, uint32_t len) override;
	proto get_type() override { return PROTO_HTTP; }

	/** Method code letter followed by host and path; set whenever the request is valid. */
	const char *m_url = nullptr;
	const char *m_path = nullptr;
	const char *m_agent = nullptr;
	uint32_t m_method = 'n';
	const char *m_content_type = nullptr;
	int32_t m_status_code = 0;

private:
	// Stores the pieces in the request (or response) storage.
	const char *store_request(std::initializer_list<parser_string_storage::piece> pieces);
	const char *store_response(std::initializer_list<parser_string_storage::piece> pieces);
	// The URL, given as scheme://host/path, without its scheme.
	void store_absolute_url(const char *url, uint32_t url_len);

	char m_req_initial[256];
	char m_resp_initial[32];
	parser_string_storage m_req_storage;
	parser_string_storage m_resp_storage;
};
