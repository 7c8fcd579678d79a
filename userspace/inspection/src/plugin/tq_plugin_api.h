/*
 * The C interface a plug-in library exports: the records that cross it, the
 * result codes and the signatures of the exported functions. Plug-in
 * authors compile against this header alone (C or C++); every string a
 * plug-in returns is NUL-terminated, owned by it and copied at once.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rings/morv_plugin_event.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* The interface version this system implements. */
#define TQ_PLUGIN_API_VERSION "1.0.0"
#define TQ_PLUGIN_API_VERSION_MAJOR 0x1
#define TQ_PLUGIN_API_VERSION_MINOR 0x0
#define TQ_PLUGIN_API_VERSION_PATCH 0x0

/* Capability bits. */
#define CAP_SOURCING 1
#define CAP_EXTRACTION 2

/* Result codes. */
#define TQ_PLUGIN_SUCCESS 0
#define TQ_PLUGIN_FAILURE 1
#define TQ_PLUGIN_TIMEOUT -1
#define TQ_PLUGIN_EOF 2
#define TQ_PLUGIN_NOT_SUPPORTED 3

/* Field types a plug-in field can have. */
#define TQ_PLUGIN_FIELD_UINT64 8
#define TQ_PLUGIN_FIELD_CHARBUF 9

	/* Kind of the schema plugin_get_init_schema returns. */
	typedef uint32_t tq_plugin_schema_type;
#define TQ_PLUGIN_SCHEMA_NONE 0
#define TQ_PLUGIN_SCHEMA_JSON 1

	/* One field request and its results. The results belong to the plug-in
	 * and stay valid until its next call. */
	typedef struct tq_plugin_extract_field
	{
		/* out: strings (CHARBUF) or u64 values (UINT64), result_count of them */
		void *results;
		uint64_t result_count; /* out: 0 means no value */
		uint32_t field_id;     /* index in the plug-in's field list */
		const char *field_name;
		const char *key_arg; /* argument text of a key field, or null */
		uint64_t index_arg;  /* argument of an index field, or 0 */
		uint8_t has_arg;     /* 1 when written with a bracketed argument */
		uint32_t field_type; /* TQ_PLUGIN_FIELD_* */
		uint8_t is_list;
	} tq_plugin_extract_field;

#ifdef __cplusplus
	static_assert(sizeof(tq_plugin_extract_field) == 64, "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, result_count) == 8,
	              "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, field_id) == 16,
	              "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, field_name) == 24,
	              "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, key_arg) == 32, "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, index_arg) == 40,
	              "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, has_arg) == 48, "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, field_type) == 52,
	              "plug-in interface layout");
	static_assert(offsetof(tq_plugin_extract_field, is_list) == 56, "plug-in interface layout");
#else
_Static_assert(sizeof(tq_plugin_extract_field) == 64, "plug-in interface layout");
_Static_assert(offsetof(tq_plugin_extract_field, field_type) == 52, "plug-in interface layout");
#endif

	/* Signatures of the exported functions, looked up by these exact names. */
	/* common, required */
	typedef const char *(*tq_plugin_get_required_api_version_fn)(void);
	typedef const char *(*tq_plugin_get_last_error_fn)(void *state);
	typedef const char *(*tq_plugin_get_name_fn)(void);
	typedef const char *(*tq_plugin_get_description_fn)(void);
	typedef const char *(*tq_plugin_get_contact_fn)(void);
	typedef const char *(*tq_plugin_get_version_fn)(void);
	/* common, optional */
	typedef void *(*tq_plugin_init_fn)(const char *config, int32_t *rc);
	typedef void (*tq_plugin_destroy_fn)(void *state);
	typedef const char *(*tq_plugin_get_init_schema_fn)(tq_plugin_schema_type *schema_type);
	/* sourcing: the first five make CAP_SOURCING */
	typedef uint32_t (*tq_plugin_get_id_fn)(void);
	typedef const char *(*tq_plugin_get_event_source_fn)(void);
	typedef void *(*tq_plugin_open_fn)(void *state, const char *params, int32_t *rc);
	typedef void (*tq_plugin_close_fn)(void *state, void *instance);
	typedef int32_t (*tq_plugin_next_batch_fn)(void *state, void *instance, uint32_t *nevts,
	                                           struct tq_plugin_event **evts);
	typedef const char *(*tq_plugin_get_progress_fn)(void *state, void *instance,
	                                                 uint32_t *progress_pct);
	typedef const char *(*tq_plugin_list_open_params_fn)(void *state, int32_t *rc);
	typedef const char *(*tq_plugin_event_to_string_fn)(void *state,
	                                                    const struct tq_plugin_event *evt);
	/* extraction: both make CAP_EXTRACTION */
	typedef const char *(*tq_plugin_get_fields_fn)(void);
	typedef int32_t (*tq_plugin_extract_fields_fn)(void *state,
	                                               const struct tq_plugin_event *evt,
	                                               uint32_t num_fields,
	                                               tq_plugin_extract_field *fields);
	typedef const char *(*tq_plugin_get_extract_event_sources_fn)(void);

#ifdef __cplusplus
}
#endif
