// What the library knows of one open file descriptor: its kind and name,
// its socket addresses, flags, the device of a file, the user state the
// analyzer keeps on it and the protocol decoders that want its reads and
// writes. Records live by value in their process's trovi_fdtable; a record
// owns its user state and its decoder lists, and a copy copies both.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"
#include "fd/trovi_partial_transaction.h"
#include "fds/morv_fdinfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class trovi;
class trovi_protodecoder;
class trovi_threadinfo;

// Which decoder list of a record a registration goes to.
enum trovi_pd_callback_type
{
	CT_OPEN = 0,
	CT_CONNECT = 1,
	CT_READ = 2,
	CT_WRITE = 3,
	CT_TUPLE_CHANGE = 4,
};

// The two ends of a local socket: kernel addresses of the socket and its peer.
struct trovi_unix_pair
{
	uint64_t source;
	uint64_t destination;
};

// What a socket's name is made of until the name is first read, as
// trovi_fdinfo keeps it: an IPv4 tuple, named as sockinfo_to_str names it,
// or a socket-tuple parameter as recorded, named as socktuple_to_string
// names it; neither with service names, which are looked up when named.
class trovi_unnamed_socket
{
public:
	explicit trovi_unnamed_socket(const morv_ipv4_tuple &tuple) : m_ipv4(tuple) {}
	trovi_unnamed_socket(const char *tuple, uint32_t len) : m_ipv4(), m_tuple(tuple, len) {}

	std::string name() const;
	// name() == text; an IPv4 tuple's name is made on the stack for it.
	bool names(const std::string &text) const;
	// Whether the two name the same text: the text is made from these alone.
	bool operator==(const trovi_unnamed_socket &other) const
	{
		return m_ipv4.sip == other.m_ipv4.sip && m_ipv4.dip == other.m_ipv4.dip &&
		       m_ipv4.sport == other.m_ipv4.sport && m_ipv4.dport == other.m_ipv4.dport &&
		       m_ipv4.l4proto == other.m_ipv4.l4proto && m_tuple == other.m_tuple;
	}

private:
	morv_ipv4_tuple m_ipv4;
	// Empty for an IPv4 tuple: a recorded one never is.
	std::string m_tuple;
};

// The addresses of a socket, read according to the record's type.
union trovi_sockinfo
{
	morv_ipv4_tuple m_ipv4info;
	morv_ipv6_tuple m_ipv6info;
	morv_ipv4_server m_ipv4serverinfo;
	morv_ipv6_server m_ipv6serverinfo;
	trovi_unix_pair m_unixinfo;
};

// The decoders called on a descriptor's writes and reads, in registration order.
struct trovi_fd_callbacks
{
	std::vector<trovi_protodecoder *> m_write_callbacks;
	std::vector<trovi_protodecoder *> m_read_callbacks;
};

template <typename user_state> class trovi_fdinfo
{
public:
	enum flags : uint32_t
	{
		FLAGS_NONE = 0,
		FLAGS_FROM_PROC = 1,
		FLAGS_ROLE_CLIENT = 4,
		FLAGS_ROLE_SERVER = 8,
		FLAGS_CLOSE_IN_PROGRESS = 16,
		FLAGS_CLOSE_CANCELED = 32,
		FLAGS_IS_TRACER_FILE = 0x80,
		FLAGS_IS_TRACER_FD = 0x100,
		FLAGS_IS_NOT_TRACER_FD = 0x200,
		FLAGS_SOCKET_CONNECTED = 0x2000,
		FLAGS_IS_CLONED = 0x4000,
		FLAGS_CONNECTION_PENDING = 0x8000,
		FLAGS_CONNECTION_FAILED = 0x10000,
	};

	trovi_fdinfo();
	trovi_fdinfo(const trovi_fdinfo &other);
	trovi_fdinfo &operator=(const trovi_fdinfo &other);
	~trovi_fdinfo();

	// Back to an unknown kind without flags, user state or decoders; the
	// names and addresses stay.
	void reset();

	const std::string &tostring() const { return name(); }
	// tostring() == other.tostring(), without making two names still to be
	// made from the same addresses, nor other's at all.
	bool same_name(const trovi_fdinfo &other) const
	{
		if(m_pending_name && other.m_pending_name &&
		   *m_pending_name == *other.m_pending_name)
		{
			return true;
		}
		// This record's name is made and kept, as tostring() would; other's,
		// mostly a fork's copy about to be erased, is only compared.
		if(other.m_pending_name)
		{
			return other.m_pending_name->names(name());
		}
		return name() == other.m_name;
	}
	// The name without its non-printable characters.
	std::string tostring_clean() const;
	// The one writer of the name. The first change after a lookup keeps the
	// name as it was, so the end of an event can tell whether it renamed the
	// descriptor without a copy of the name on every lookup.
	void add_filename(std::string name);
	// add_filename of the len bytes at name, made right where the record
	// keeps it: no string is handed over.
	void add_filename(const char *name, size_t len);
	// add_filename of the socket's addresses as text (when that text is not
	// empty). An unnamed IPv4 socket's text is made from the addresses as
	// they are now only when its name is first read: most connections are
	// never shown by name.
	void add_filename_from_tuple(bool resolve);
	// add_filename of a socket-tuple parameter's text without service names
	// (socktuple_to_string), made when the name is first read.
	void add_filename_from_socktuple(const char *tuple, uint32_t len);
	// Whether the name differs from the one at the last lookup: a name
	// changed and changed back reads unchanged.
	bool name_changed() const
	{
		// A socket's text is never empty, so it differs from an empty name unread.
		return m_name_changed &&
		       ((m_pending_name && prev_text().empty()) || name() != prev_text());
	}
	// The name at the last lookup.
	const std::string &prev_name() const { return m_name_changed ? prev_text() : name(); }
	// Called by the table's lookup: the current name becomes the one to
	// compare with.
	void forget_name_change() { m_name_changed = false; }

	char get_typechar() const;
	const char *get_typestring() const;
	// The layer-4 protocol code; 1 (not applicable) for a socket whose
	// protocol is not settled yet, i.e. neither raw nor with a known role.
	uint8_t get_l4proto() const;

	bool is_role_server() const { return (m_flags & FLAGS_ROLE_SERVER) != 0; }
	bool is_role_client() const { return (m_flags & FLAGS_ROLE_CLIENT) != 0; }
	bool is_role_none() const
	{
		return (m_flags & (FLAGS_ROLE_CLIENT | FLAGS_ROLE_SERVER)) == 0;
	}

	// Decides whether the thread is the client or the server of the IPv4
	// socket fdinfo from the ports its process is bound to and uses as a
	// client, the direction of the first data as a last resort. Always true.
	bool set_net_role_by_guessing(trovi *inspector, trovi_threadinfo *tinfo,
	                              trovi_fdinfo *fdinfo, bool incoming);

	// Duplicates are kept: a decoder registered twice is called twice.
	void register_event_callback(trovi_pd_callback_type type, trovi_protodecoder *decoder);
	// Removes the first registration of decoder for type, if any.
	void unregister_event_callback(trovi_pd_callback_type type, trovi_protodecoder *decoder);

	// What the table's lookup reads (kind, flags, device, the name's mark)
	// comes first, in the record's first cache line.
	int32_t m_type;
	uint32_t m_openflags;
	uint32_t m_flags;
	uint32_t m_dev;
	uint32_t m_mount_id;

private:
	// The mark sits in the padding after the words above.
	bool m_name_changed;

public:
	trovi_sockinfo m_sockinfo;
	std::unique_ptr<user_state> m_usrstate;
	uint64_t m_ino;
	std::unique_ptr<trovi_fd_callbacks> m_callbacks;

private:
	// While m_pending_name is set, the name is the text of those addresses
	// and m_name is not read. Never changed once made, so copies of the
	// record (a fork's, mostly) share it instead of allocating their own.
	mutable std::shared_ptr<const trovi_unnamed_socket> m_pending_name;
	mutable std::string m_name;
	// The name before a marked change; null while it is empty (a new
	// record's first name, the usual change), so that a record carries one
	// pointer instead of a second string.
	std::unique_ptr<std::string> m_prev_name;

	const std::string &prev_text() const
	{
		static const std::string s_empty;
		return m_prev_name ? *m_prev_name : s_empty;
	}

	const std::string &name() const
	{
		if(m_pending_name)
		{
			render_pending_name();
		}
		return m_name;
	}
	void render_pending_name() const;
	// Whether the name stays as it is; otherwise the first change after a
	// lookup is marked (the name as it was kept) and the caller writes it.
	bool keeps_name(std::string_view name);
	// Whether a name that is not empty will mark a change, whatever it reads.
	bool changes_with_any_name() const
	{
		return m_name_changed || (!m_pending_name && m_name.empty());
	}
	// The name becomes the text of pending, made when first read.
	void name_later(std::shared_ptr<const trovi_unnamed_socket> pending);

	void copy_from(const trovi_fdinfo &other);
};

extern template class trovi_fdinfo<trovi_partial_transaction>;
