/*
 * One plug-in library, built in many variants by compile definitions, for
 * the loader and field tests. Without definitions it has both capabilities.
 * Sourcing behaviour follows the open parameters, extraction behaviour the
 * field name, so one good variant also serves the hostile-output cases.
 */
#include "plugin/tq_plugin_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef TP_REQ_API
#define TP_REQ_API "1.0.0"
#endif
#ifndef TP_NAME
#define TP_NAME "testplug"
#endif
#ifndef TP_ID
#define TP_ID 999
#endif
#ifndef TP_SOURCE
#define TP_SOURCE "tsrc"
#endif
#ifndef TP_OMIT
/* No block below has the number 0, so the default leaves every function in. The values 1 to 6 each
   drop one common function. */
#define TP_OMIT 0
#endif
#ifndef TP_FIELDS_VARIANT
/* Variant 0 is the valid document with all fields; 1 to 10 each replace it with a single special
   case. */
#define TP_FIELDS_VARIANT 0
#endif
#ifndef TP_OPEN_PARAMS_VARIANT
#define TP_OPEN_PARAMS_VARIANT 0
#endif

/* Keeps a function visible to a lookup by name even when the library is built with hidden
   visibility as the default. */
#define EXPORT __attribute__((visibility("default")))

/* State of one initialised plug-in, allocated by plugin_init and freed by plugin_destroy. Besides
   errors, last_error carries the received configuration back to the tests. */
struct tp_state
{
	char last_error[1024];
};

/* State of one open source, from plugin_open to plugin_close. Events and payload are part of it,
   so the pointers handed out in a batch stay valid after plugin_next_batch returns. */
struct tp_instance
{
	int mode; /* 0 three events, 1 null data, 2 endless 100-byte events */
	/* Number of batches asked for so far; the endless mode returns before it is counted. */
	int batches;
	struct tq_plugin_event events[64];
	uint8_t payload[100];
};

#if TP_OMIT != 1
EXPORT const char *plugin_get_required_api_version(void)
{
	return TP_REQ_API;
}
#endif
#if TP_OMIT != 2
EXPORT const char *plugin_get_last_error(void *s)
{
	return ((struct tp_state *)s)->last_error;
}
#endif
#if TP_OMIT != 3
EXPORT const char *plugin_get_name(void)
{
	return TP_NAME;
}
#endif
#if TP_OMIT != 4
EXPORT const char *plugin_get_description(void)
{
	return "a plug-in for tests";
}
#endif
#if TP_OMIT != 5
EXPORT const char *plugin_get_contact(void)
{
	return "tests";
}
#endif
#if TP_OMIT != 6
EXPORT const char *plugin_get_version(void)
{
	return "0.2.3";
}
#endif

EXPORT void *plugin_init(const char *config, int32_t *rc)
{
	struct tp_state *s = calloc(1, sizeof(*s));
	/* Written whether or not initialisation succeeds: a failed load reports this text, and after a
	   good one the tests read it to see the configuration. Longer text is cut to 1023 characters. */
	snprintf(s->last_error, sizeof(s->last_error), "init config: %s", config);
#ifdef TP_INIT_FAIL
	*rc = TQ_PLUGIN_FAILURE;
#else
	*rc = TQ_PLUGIN_SUCCESS;
#endif
	/* Returned even on failure, because plugin_get_last_error needs the state to give the reason. */
	return s;
}

EXPORT void plugin_destroy(void *s)
{
	free(s);
}

#ifdef TP_SCHEMA_TYPE
/* The type is whatever number the build defines, so a variant can also report one the loader does
   not know, such as 7. */
EXPORT const char *plugin_get_init_schema(tq_plugin_schema_type *type)
{
	*type = TP_SCHEMA_TYPE;
	return "{\"type\": \"object\"}";
}
#endif

#ifndef TP_NO_SOURCING
EXPORT uint32_t plugin_get_id(void)
{
	return TP_ID;
}
EXPORT const char *plugin_get_event_source(void)
{
	return TP_SOURCE;
}

EXPORT void *plugin_open(void *s, const char *params, int32_t *rc)
{
	/* Leaves rc untouched on purpose, so the caller is left with the value it put there itself. */
	if(strcmp(params, "norc") == 0)
	{
		return NULL;
	}
	if(strcmp(params, "fail") == 0)
	{
		/* Replaces the configuration text kept since plugin_init. The literal 1024 is the size of
		   last_error. */
		snprintf(((struct tp_state *)s)->last_error, 1024, "cannot open %s", params);
		*rc = TQ_PLUGIN_FAILURE;
		return NULL;
	}
	struct tp_instance *in = calloc(1, sizeof(*in));
	/* Any other parameter text, the empty one included, selects mode 0 with its three events. */
	in->mode = strcmp(params, "nulldata") == 0 ? 1 : strcmp(params, "endless") == 0 ? 2 : 0;
	/* Fills all 100 bytes without a terminating NUL, so a reader has to go by data_length. */
	memset(in->payload, 'a', sizeof(in->payload));
	*rc = TQ_PLUGIN_SUCCESS;
	return in;
}

EXPORT void plugin_close(void *s, void *instance)
{
	free(instance);
}

#ifndef TP_FOUR_SOURCING
EXPORT int32_t plugin_next_batch(void *s, void *instance, uint32_t *nevts,
                                 struct tq_plugin_event **evts)
{
	/* Static, because the events keep pointers to these texts after the function has returned. */
	static const char *const texts[] = {"x", "y", "x"};
	struct tp_instance *in = instance;
	*evts = in->events;
	/* Tested before the batch counter, so this mode never reaches the end of the stream. Each
	   batch fills the whole events array, with timestamps running from 1000 to 1063 every time. */
	if(in->mode == 2)
	{
		for(int i = 0; i < 64; ++i)
		{
			in->events[i].data = in->payload;
			in->events[i].data_length = sizeof(in->payload);
			in->events[i].timestamp = 1000 + i;
		}
		*nevts = 64;
		return TQ_PLUGIN_SUCCESS;
	}
	/* The first call sees 0 and goes on to deliver events; the second sees 1 and reports the end
	   with no events. */
	if(in->batches++ > 0)
	{
		*nevts = 0;
		return TQ_PLUGIN_EOF;
	}
	if(in->mode == 1)
	{
		/* A length of 5 with no data behind it, for testing a caller that would otherwise read
		   through the null pointer. */
		in->events[0].data = NULL;
		in->events[0].data_length = 5;
		in->events[0].timestamp = 1;
		*nevts = 1;
		return TQ_PLUGIN_SUCCESS;
	}
	/* Three one-byte events, x, y and x, at timestamps 100, 101 and 102. The payload x occurs
	   twice. */
	for(int i = 0; i < 3; ++i)
	{
		in->events[i].data = (const uint8_t *)texts[i];
		in->events[i].data_length = 1;
		in->events[i].timestamp = 100 + i;
	}
	*nevts = 3;
	return TQ_PLUGIN_SUCCESS;
}
#endif

EXPORT const char *plugin_get_progress(void *s, void *instance, uint32_t *progress)
{
	*progress = 5000;
	return "half way";
}

EXPORT const char *plugin_list_open_params(void *s, int32_t *rc)
{
	*rc = TQ_PLUGIN_SUCCESS;
#if TP_OPEN_PARAMS_VARIANT == 1
	return "[\"endless\"]";
#elif TP_OPEN_PARAMS_VARIANT == 2
	return "[{\"value\": \"endless\", \"desc\": [1]}]";
#elif TP_OPEN_PARAMS_VARIANT == 3
	return "[{\"desc\": \"no value\"}]";
#else
	return "[{\"value\": \"endless\", \"desc\": \"events without end\"}, {\"value\": \"x\"}]";
#endif
}

#ifndef TP_NO_EVENT_TO_STRING
EXPORT const char *plugin_event_to_string(void *s, const struct tq_plugin_event *evt)
{
	/* One buffer serves all calls, so a text lasts only until the next call. The longest possible
	   one, with a ten-digit length, fits easily. */
	static char text[64];
	snprintf(text, sizeof(text), "event %u bytes", evt->data_length);
	return text;
}
#endif
#endif /* TP_NO_SOURCING */

#ifndef TP_NO_EXTRACTION
EXPORT const char *plugin_get_fields(void)
{
#if TP_FIELDS_VARIANT == 0
	/* The loading test compares the first six entries by position, so new fields belong at the
	   end. The names must match those tested in plugin_extract_fields, which chooses its behaviour
	   by name. */
	return "[{\"type\": \"string\", \"name\": \"p.s\", \"desc\": \"the payload\", "
	       "\"display\": \"Payload\", \"properties\": [\"info\", \"other\"]},"
	       "{\"type\": \"uint64\", \"name\": \"p.n\", \"desc\": \"payload length\"},"
	       "{\"type\": \"string\", \"name\": \"p.list\", \"desc\": \"two values\", "
	       "\"isList\": true},"
	       "{\"type\": \"uint64\", \"name\": \"p.idx\", \"desc\": \"the index\", "
	       "\"arg\": {\"isIndex\": true, \"isRequired\": true}},"
	       "{\"type\": \"string\", \"name\": \"p.key\", \"desc\": \"the key\", "
	       "\"arg\": {\"isKey\": true}},"
	       "{\"type\": \"string\", \"name\": \"p.none\", \"desc\": \"no value\", "
	       "\"properties\": [\"hidden\", \"conversation\"]},"
	       "{\"type\": \"string\", \"name\": \"p.nonul\", \"desc\": \"unterminated\"},"
	       "{\"type\": \"string\", \"name\": \"p.huge\", \"desc\": \"count, no results\"},"
	       "{\"type\": \"string\", \"name\": \"p.nullstr\", \"desc\": \"a null string\"},"
	       "{\"type\": \"string\", \"name\": \"p.big\", \"desc\": \"1 MiB\"},"
	       "{\"type\": \"string\", \"name\": \"p.fail\", \"desc\": \"code 7\"}]";
#elif TP_FIELDS_VARIANT == 1
	return "not json";
#elif TP_FIELDS_VARIANT == 2
	return "{\"type\": \"string\"}";
#elif TP_FIELDS_VARIANT == 3
	return "[1]";
#elif TP_FIELDS_VARIANT == 4
	return "[{\"type\": [\"string\"], \"name\": \"p.s\", \"desc\": \"d\"}]";
#elif TP_FIELDS_VARIANT == 5
	return "[{\"type\": \"string\", \"name\": \"p.s\"}]";
#elif TP_FIELDS_VARIANT == 6
	return "[{\"type\": \"int\", \"name\": \"p.s\", \"desc\": \"d\"}]";
#elif TP_FIELDS_VARIANT == 7
	return "[{\"type\": \"string\", \"name\": \"p.s\", \"desc\": \"d\", "
	       "\"arg\": {\"isRequired\": true}}]";
#elif TP_FIELDS_VARIANT == 8
	return "[{\"type\": \"string\", \"name\": "
	       "\"p.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", "
	       "\"desc\": \"d\"}]";
#elif TP_FIELDS_VARIANT == 9
	return "[]";
#elif TP_FIELDS_VARIANT == 10
	return "[{\"type\": \"string\", \"name\": \"p.s\", \"desc\": \"d\", \"arg\": 3}]";
#endif
}

/* A string whose bytes run up to an unreadable page, without a NUL. */
static const char *unterminated(void)
{
	static char *text = NULL;
	/* The mapping is made once and kept for the life of the process, so repeated extractions reuse
	   it. */
	if(text == NULL)
	{
		const size_t page = (size_t)sysconf(_SC_PAGESIZE);
		/* Rounds up to whole pages, since mprotect needs an aligned address, and adds a full page
		   when 80 KiB is already a multiple. With 4096-byte pages that is 81920 + 4096 = 86016;
		   with 65536-byte pages it is 81920 + 65536 - 16384 = 131072. */
		const size_t readable = 80 * 1024 + page - (80 * 1024) % page;
		char *base = mmap(NULL, readable + page, PROT_READ | PROT_WRITE,
		                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		memset(base, 'n', readable);
		/* A reader that looks for the NUL without a limit runs into this page and crashes, which
		   makes the overrun visible. */
		mprotect(base + readable, page, PROT_NONE);
		text = base;
	}
	return text;
}

/* Handles the requested fields in order. Results point into static buffers, so they outlive the
   call but are overwritten by the next one. Fields of the same kind share a buffer even within one
   call. */
EXPORT int32_t plugin_extract_fields(void *s, const struct tq_plugin_event *evt,
                                     uint32_t num_fields, tq_plugin_extract_field *fields)
{
	static char payload[4096];
	static const char *strings[2];
	static uint64_t numbers[1];
	static char big[1024 * 1024 + 1];
	for(uint32_t i = 0; i < num_fields; ++i)
	{
		tq_plugin_extract_field *f = &fields[i];
		const char *name = f->field_name;
		/* One value is the usual case; branches that return none, two or an absurd number override
		   it. */
		f->result_count = 1;
		if(strcmp(name, "p.s") == 0)
		{
			/* Copies at most 4095 bytes, so there is always room for the NUL. A payload of 5000
			   bytes is cut, one of 5 is copied whole. */
			size_t n = evt->data_length < sizeof(payload) - 1 ? evt->data_length
			                                                  : sizeof(payload) - 1;
			memcpy(payload, evt->data, n);
			payload[n] = '\0';
			strings[0] = payload;
			f->results = strings;
		}
		else if(strcmp(name, "p.n") == 0)
		{
			numbers[0] = evt->data_length;
			f->results = numbers;
		}
		else if(strcmp(name, "p.list") == 0)
		{
			strings[0] = "first";
			strings[1] = "second";
			f->results = strings;
			f->result_count = 2;
		}
		else if(strcmp(name, "p.idx") == 0)
		{
			numbers[0] = f->index_arg;
			f->results = numbers;
		}
		else if(strcmp(name, "p.key") == 0)
		{
			/* The key is optional for this field, so its absence is turned into a text that a test
			   can recognise. */
			strings[0] = f->key_arg != NULL ? f->key_arg : "(none)";
			f->results = strings;
		}
		else if(strcmp(name, "p.none") == 0)
		{
			f->result_count = 0;
		}
		else if(strcmp(name, "p.nonul") == 0)
		{
			strings[0] = unterminated();
			f->results = strings;
		}
		else if(strcmp(name, "p.huge") == 0)
		{
			/* A huge count without any results. Multiplied by the size of a pointer it overflows
			   64 bits, so a caller has to check it before allocating or reading. */
			f->results = NULL;
			f->result_count = UINT64_MAX / 2;
		}
		else if(strcmp(name, "p.nullstr") == 0)
		{
			strings[0] = "fine";
			/* Follows a good string, so a check of the first value alone does not notice it. */
			strings[1] = NULL;
			f->results = strings;
			f->result_count = 2;
		}
		else if(strcmp(name, "p.big") == 0)
		{
			/* Leaves the last byte alone. It is zero because the array is static, and it ends the
			   string after exactly 1 MiB. */
			memset(big, 'b', sizeof(big) - 1);
			strings[0] = big;
			f->results = strings;
		}
		else if(strcmp(name, "p.fail") == 0)
		{
			/* Ends the call at once, so any fields requested after this one are left unfilled. */
			return 7;
		}
	}
	return TQ_PLUGIN_SUCCESS;
}

#ifdef TP_EXTRACT_SOURCES
EXPORT const char *plugin_get_extract_event_sources(void)
{
	/* With the default source this becomes ["tsrc", "tsrc", "nowhere"]; the repeated name lets a
	   test see that duplicates are merged. */
	return "[\"" TP_SOURCE "\", \"" TP_SOURCE "\", \"nowhere\"]";
}
#endif
#endif /* TP_NO_EXTRACTION */
