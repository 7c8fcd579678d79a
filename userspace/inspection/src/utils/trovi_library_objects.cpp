// Every library-wide object lives in this one file so that their order of
// construction (and reverse order of destruction) is the order written here.
#include "utils/trovi_library_objects.h"

#include "events/zek_event_info.h"
#include "fd/trovi_protodecoder_list.h"
#include "filter/trovi_filter_check_list.h"
#include "logger/trovi_logger.h"

// Must stay ahead of g_initializer, whose constructor calls set_severity on it; being built first,
// it is also destroyed last of the objects defined here.
trovi_logger g_logger;

// Null pointers are constant initialization, so both fields are null before any constructor runs
// and stay so until g_initializer fills them.
trovi_evttables g_infotables = {nullptr, nullptr};

trovi_initializer::trovi_initializer()
{
	g_infotables.m_event_info = morv_get_event_info_table();
	g_infotables.m_syscall_info_table = morv_get_syscall_info_table();
	g_logger.set_severity(trovi_logger::SEV_TRACE);
}

// The constructor runs at this point, so the two registries below are built with the tables
// already filled and the logger's severity set; moving this line under them would take that away
// from their constructors.
trovi_initializer g_initializer;
trovi_filter_check_list g_filterlist;
trovi_protodecoder_list g_decoderlist;

const std::vector<std::string> g_capability_names = {
    "CAP_CHOWN",
    "CAP_DAC_OVERRIDE",
    "CAP_DAC_READ_SEARCH",
    "CAP_FOWNER",
    "CAP_FSETID",
    "CAP_KILL",
    "CAP_SETGID",
    "CAP_SETUID",
    "CAP_SETPCAP",
    "CAP_LINUX_IMMUTABLE",
    "CAP_NET_BIND_SERVICE",
    "CAP_NET_BROADCAST",
    "CAP_NET_ADMIN",
    "CAP_NET_RAW",
    "CAP_IPC_LOCK",
    "CAP_IPC_OWNER",
    "CAP_SYS_MODULE",
    "CAP_SYS_RAWIO",
    "CAP_SYS_CHROOT",
    "CAP_SYS_PTRACE",
    "CAP_SYS_PACCT",
    "CAP_SYS_ADMIN",
    "CAP_SYS_BOOT",
    "CAP_SYS_NICE",
    "CAP_SYS_RESOURCE",
    "CAP_SYS_TIME",
    "CAP_SYS_TTY_CONFIG",
    "CAP_MKNOD",
    "CAP_LEASE",
    "CAP_AUDIT_WRITE",
    "CAP_AUDIT_CONTROL",
    "CAP_SETFCAP",
    "CAP_MAC_OVERRIDE",
    "CAP_MAC_ADMIN",
    "CAP_SYSLOG",
    "CAP_WAKE_ALARM",
    "CAP_BLOCK_SUSPEND",
    "CAP_AUDIT_READ",
    "CAP_PERFMON",
    "CAP_BPF",
    "CAP_CHECKPOINT_RESTORE",
};
