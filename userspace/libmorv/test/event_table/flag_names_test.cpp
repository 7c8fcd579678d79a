// The flag-name tables that carry the kernel's own values, checked name by
// name against the system headers: a name printed for a flag must be the
// kernel's name of that bit.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "events/zek_flag_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dqblk_xfs.h>
#include <linux/futex.h>
#include <linux/io_uring.h>
#include <linux/quota.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace
{
// One expectation: this table prints this name for this number. The numbers come from the
// constants of the system headers, so the compiler fills them in and a mistyped constant does not
// build. The order of the rows does not matter, because the test searches by name, but a name may
// be listed only once per table: a repeated row raises the number of checked names above the
// number of entries and fails the totals at the end of the test.
struct kernel_name
{
	// Not owned; it points to the first entry of a table that ends with a null name. The address
	// is also the key under which the test counts checked names. The table has to be part of the
	// expectation because one name can have different values in different tables: AT_EMPTY_PATH is
	// the kernel's 0x1000 in zek_linkat_flags, but 0x1 in zek_execveat_flags, which uses an
	// encoding of its own and is therefore not listed here.
	const zek_name_value *table;
	// The text that the table prints, which is not always the spelling of the header's constant.
	// Besides the mount flags without a prefix, "PTRACE_PEEKUSR" is paired with PTRACE_PEEKUSER,
	// and "IORING_FEAT_ENTER_EXT_ARG" with IORING_FEAT_EXT_ARG. For this reason the string is
	// written out by hand and cannot be generated from the constant.
	const char *name;
	// Unsigned 32 bits, like the table's own values are compared. Brace initialization rejects a
	// constant that does not fit, and a negative int does not. MS_NOUSER is bit 31 and comes out
	// of the header as a negative int, so its row needs the explicit cast; the other constants fit
	// without one.
	uint32_t value;
};

// Every name of these tables, with the header's value (mount and umount
// flags are printed without their MS_ / MNT_ prefix).
const kernel_name c_kernel_names[] = {
    {zek_socket_families, "AF_UNSPEC", AF_UNSPEC},
    {zek_socket_families, "AF_UNIX", AF_UNIX},
    {zek_socket_families, "AF_INET", AF_INET},
    {zek_socket_families, "AF_AX25", AF_AX25},
    {zek_socket_families, "AF_IPX", AF_IPX},
    {zek_socket_families, "AF_APPLETALK", AF_APPLETALK},
    {zek_socket_families, "AF_NETROM", AF_NETROM},
    {zek_socket_families, "AF_BRIDGE", AF_BRIDGE},
    {zek_socket_families, "AF_ATMPVC", AF_ATMPVC},
    {zek_socket_families, "AF_X25", AF_X25},
    {zek_socket_families, "AF_INET6", AF_INET6},
    {zek_socket_families, "AF_ROSE", AF_ROSE},
    {zek_socket_families, "AF_DECnet", AF_DECnet},
    {zek_socket_families, "AF_NETBEUI", AF_NETBEUI},
    {zek_socket_families, "AF_SECURITY", AF_SECURITY},
    {zek_socket_families, "AF_KEY", AF_KEY},
    {zek_socket_families, "AF_NETLINK", AF_NETLINK},
    {zek_socket_families, "AF_PACKET", AF_PACKET},
    {zek_socket_families, "AF_ASH", AF_ASH},
    {zek_socket_families, "AF_ECONET", AF_ECONET},
    {zek_socket_families, "AF_ATMSVC", AF_ATMSVC},
    {zek_socket_families, "AF_RDS", AF_RDS},
    {zek_socket_families, "AF_SNA", AF_SNA},
    {zek_socket_families, "AF_IRDA", AF_IRDA},
    {zek_socket_families, "AF_PPPOX", AF_PPPOX},
    {zek_socket_families, "AF_WANPIPE", AF_WANPIPE},
    {zek_socket_families, "AF_LLC", AF_LLC},
    {zek_socket_families, "AF_CAN", AF_CAN},
    {zek_socket_families, "AF_TIPC", AF_TIPC},
    {zek_socket_families, "AF_BLUETOOTH", AF_BLUETOOTH},
    {zek_socket_families, "AF_IUCV", AF_IUCV},
    {zek_socket_families, "AF_RXRPC", AF_RXRPC},
    {zek_socket_families, "AF_ISDN", AF_ISDN},
    {zek_socket_families, "AF_PHONET", AF_PHONET},
    {zek_socket_families, "AF_IEEE802154", AF_IEEE802154},
    {zek_socket_families, "AF_CAIF", AF_CAIF},
    {zek_socket_families, "AF_ALG", AF_ALG},
    {zek_socket_families, "AF_NFC", AF_NFC},
    {zek_socket_families, "AF_VSOCK", AF_VSOCK},
    {zek_socket_families, "AF_KCM", AF_KCM},
    {zek_shutdown_how, "SHUT_RD", SHUT_RD},
    {zek_shutdown_how, "SHUT_WR", SHUT_WR},
    {zek_shutdown_how, "SHUT_RDWR", SHUT_RDWR},
    {zek_sockopt_names, "SO_DEBUG", SO_DEBUG},
    {zek_sockopt_names, "SO_REUSEADDR", SO_REUSEADDR},
    {zek_sockopt_names, "SO_TYPE", SO_TYPE},
    {zek_sockopt_names, "SO_ERROR", SO_ERROR},
    {zek_sockopt_names, "SO_DONTROUTE", SO_DONTROUTE},
    {zek_sockopt_names, "SO_BROADCAST", SO_BROADCAST},
    {zek_sockopt_names, "SO_SNDBUF", SO_SNDBUF},
    {zek_sockopt_names, "SO_RCVBUF", SO_RCVBUF},
    {zek_sockopt_names, "SO_SNDBUFFORCE", SO_SNDBUFFORCE},
    {zek_sockopt_names, "SO_RCVBUFFORCE", SO_RCVBUFFORCE},
    {zek_sockopt_names, "SO_KEEPALIVE", SO_KEEPALIVE},
    {zek_sockopt_names, "SO_OOBINLINE", SO_OOBINLINE},
    {zek_sockopt_names, "SO_NO_CHECK", SO_NO_CHECK},
    {zek_sockopt_names, "SO_PRIORITY", SO_PRIORITY},
    {zek_sockopt_names, "SO_LINGER", SO_LINGER},
    {zek_sockopt_names, "SO_BSDCOMPAT", SO_BSDCOMPAT},
    {zek_sockopt_names, "SO_REUSEPORT", SO_REUSEPORT},
    {zek_sockopt_names, "SO_PASSCRED", SO_PASSCRED},
    {zek_sockopt_names, "SO_PEERCRED", SO_PEERCRED},
    {zek_sockopt_names, "SO_RCVLOWAT", SO_RCVLOWAT},
    {zek_sockopt_names, "SO_SNDLOWAT", SO_SNDLOWAT},
    {zek_sockopt_names, "SO_RCVTIMEO", SO_RCVTIMEO},
    {zek_sockopt_names, "SO_SNDTIMEO", SO_SNDTIMEO},
    {zek_sockopt_names, "SO_SECURITY_AUTHENTICATION", SO_SECURITY_AUTHENTICATION},
    {zek_sockopt_names, "SO_SECURITY_ENCRYPTION_TRANSPORT", SO_SECURITY_ENCRYPTION_TRANSPORT},
    {zek_sockopt_names, "SO_SECURITY_ENCRYPTION_NETWORK", SO_SECURITY_ENCRYPTION_NETWORK},
    {zek_sockopt_names, "SO_BINDTODEVICE", SO_BINDTODEVICE},
    {zek_sockopt_names, "SO_ATTACH_FILTER", SO_ATTACH_FILTER},
    {zek_sockopt_names, "SO_DETACH_FILTER", SO_DETACH_FILTER},
    {zek_sockopt_names, "SO_PEERNAME", SO_PEERNAME},
    {zek_sockopt_names, "SO_TIMESTAMP", SO_TIMESTAMP},
    {zek_sockopt_names, "SO_ACCEPTCONN", SO_ACCEPTCONN},
    {zek_sockopt_names, "SO_PEERSEC", SO_PEERSEC},
    {zek_sockopt_names, "SO_PASSSEC", SO_PASSSEC},
    {zek_sockopt_names, "SO_TIMESTAMPNS", SO_TIMESTAMPNS},
    {zek_sockopt_names, "SO_MARK", SO_MARK},
    {zek_sockopt_names, "SO_TIMESTAMPING", SO_TIMESTAMPING},
    {zek_sockopt_names, "SO_PROTOCOL", SO_PROTOCOL},
    {zek_sockopt_names, "SO_DOMAIN", SO_DOMAIN},
    {zek_sockopt_names, "SO_RXQ_OVFL", SO_RXQ_OVFL},
    {zek_sockopt_names, "SO_WIFI_STATUS", SO_WIFI_STATUS},
    {zek_sockopt_names, "SO_PEEK_OFF", SO_PEEK_OFF},
    {zek_sockopt_names, "SO_NOFCS", SO_NOFCS},
    {zek_sockopt_names, "SO_LOCK_FILTER", SO_LOCK_FILTER},
    {zek_sockopt_names, "SO_SELECT_ERR_QUEUE", SO_SELECT_ERR_QUEUE},
    {zek_sockopt_names, "SO_BUSY_POLL", SO_BUSY_POLL},
    {zek_sockopt_names, "SO_MAX_PACING_RATE", SO_MAX_PACING_RATE},
    {zek_sockopt_names, "SO_BPF_EXTENSIONS", SO_BPF_EXTENSIONS},
    {zek_sockopt_names, "SO_INCOMING_CPU", SO_INCOMING_CPU},
    {zek_sockopt_names, "SO_ATTACH_BPF", SO_ATTACH_BPF},
    {zek_sockopt_names, "SO_PEERGROUPS", SO_PEERGROUPS},
    {zek_sockopt_names, "SO_MEMINFO", SO_MEMINFO},
    {zek_sockopt_names, "SO_COOKIE", SO_COOKIE},
    {zek_futex_operations, "FUTEX_WAIT", FUTEX_WAIT},
    {zek_futex_operations, "FUTEX_WAKE", FUTEX_WAKE},
    {zek_futex_operations, "FUTEX_FD", FUTEX_FD},
    {zek_futex_operations, "FUTEX_REQUEUE", FUTEX_REQUEUE},
    {zek_futex_operations, "FUTEX_CMP_REQUEUE", FUTEX_CMP_REQUEUE},
    {zek_futex_operations, "FUTEX_WAKE_OP", FUTEX_WAKE_OP},
    {zek_futex_operations, "FUTEX_LOCK_PI", FUTEX_LOCK_PI},
    {zek_futex_operations, "FUTEX_UNLOCK_PI", FUTEX_UNLOCK_PI},
    {zek_futex_operations, "FUTEX_TRYLOCK_PI", FUTEX_TRYLOCK_PI},
    {zek_futex_operations, "FUTEX_WAIT_BITSET", FUTEX_WAIT_BITSET},
    {zek_futex_operations, "FUTEX_WAKE_BITSET", FUTEX_WAKE_BITSET},
    {zek_futex_operations, "FUTEX_WAIT_REQUEUE_PI", FUTEX_WAIT_REQUEUE_PI},
    {zek_futex_operations, "FUTEX_CMP_REQUEUE_PI", FUTEX_CMP_REQUEUE_PI},
    {zek_futex_operations, "FUTEX_PRIVATE_FLAG", FUTEX_PRIVATE_FLAG},
    {zek_futex_operations, "FUTEX_CLOCK_REALTIME", FUTEX_CLOCK_REALTIME},
    {zek_lseek_whence, "SEEK_END", SEEK_END},
    {zek_lseek_whence, "SEEK_CUR", SEEK_CUR},
    {zek_lseek_whence, "SEEK_SET", SEEK_SET},
    {zek_rlimit_resources, "RLIMIT_CPU", RLIMIT_CPU},
    {zek_rlimit_resources, "RLIMIT_FSIZE", RLIMIT_FSIZE},
    {zek_rlimit_resources, "RLIMIT_DATA", RLIMIT_DATA},
    {zek_rlimit_resources, "RLIMIT_STACK", RLIMIT_STACK},
    {zek_rlimit_resources, "RLIMIT_CORE", RLIMIT_CORE},
    {zek_rlimit_resources, "RLIMIT_RSS", RLIMIT_RSS},
    {zek_rlimit_resources, "RLIMIT_NPROC", RLIMIT_NPROC},
    {zek_rlimit_resources, "RLIMIT_NOFILE", RLIMIT_NOFILE},
    {zek_rlimit_resources, "RLIMIT_MEMLOCK", RLIMIT_MEMLOCK},
    {zek_rlimit_resources, "RLIMIT_AS", RLIMIT_AS},
    {zek_rlimit_resources, "RLIMIT_LOCKS", RLIMIT_LOCKS},
    {zek_rlimit_resources, "RLIMIT_SIGPENDING", RLIMIT_SIGPENDING},
    {zek_rlimit_resources, "RLIMIT_MSGQUEUE", RLIMIT_MSGQUEUE},
    {zek_rlimit_resources, "RLIMIT_NICE", RLIMIT_NICE},
    {zek_rlimit_resources, "RLIMIT_RTPRIO", RLIMIT_RTPRIO},
    {zek_rlimit_resources, "RLIMIT_RTTIME", RLIMIT_RTTIME},
    {zek_splice_flags, "SPLICE_F_MOVE", SPLICE_F_MOVE},
    {zek_splice_flags, "SPLICE_F_NONBLOCK", SPLICE_F_NONBLOCK},
    {zek_splice_flags, "SPLICE_F_MORE", SPLICE_F_MORE},
    {zek_splice_flags, "SPLICE_F_GIFT", SPLICE_F_GIFT},
    {zek_ptrace_requests, "PTRACE_TRACEME", PTRACE_TRACEME},
    {zek_ptrace_requests, "PTRACE_PEEKTEXT", PTRACE_PEEKTEXT},
    {zek_ptrace_requests, "PTRACE_PEEKDATA", PTRACE_PEEKDATA},
    {zek_ptrace_requests, "PTRACE_PEEKUSR", PTRACE_PEEKUSER},
    {zek_ptrace_requests, "PTRACE_POKETEXT", PTRACE_POKETEXT},
    {zek_ptrace_requests, "PTRACE_POKEDATA", PTRACE_POKEDATA},
    {zek_ptrace_requests, "PTRACE_POKEUSR", PTRACE_POKEUSER},
    {zek_ptrace_requests, "PTRACE_CONT", PTRACE_CONT},
    {zek_ptrace_requests, "PTRACE_KILL", PTRACE_KILL},
    {zek_ptrace_requests, "PTRACE_SINGLESTEP", PTRACE_SINGLESTEP},
    {zek_ptrace_requests, "PTRACE_GETREGS", PTRACE_GETREGS},
    {zek_ptrace_requests, "PTRACE_SETREGS", PTRACE_SETREGS},
    {zek_ptrace_requests, "PTRACE_GETFPREGS", PTRACE_GETFPREGS},
    {zek_ptrace_requests, "PTRACE_SETFPREGS", PTRACE_SETFPREGS},
    {zek_ptrace_requests, "PTRACE_ATTACH", PTRACE_ATTACH},
    {zek_ptrace_requests, "PTRACE_DETACH", PTRACE_DETACH},
    {zek_ptrace_requests, "PTRACE_GETFPXREGS", PTRACE_GETFPXREGS},
    {zek_ptrace_requests, "PTRACE_SETFPXREGS", PTRACE_SETFPXREGS},
    {zek_ptrace_requests, "PTRACE_SYSCALL", PTRACE_SYSCALL},
    {zek_ptrace_requests, "PTRACE_SETOPTIONS", PTRACE_SETOPTIONS},
    {zek_ptrace_requests, "PTRACE_GETEVENTMSG", PTRACE_GETEVENTMSG},
    {zek_ptrace_requests, "PTRACE_GETSIGINFO", PTRACE_GETSIGINFO},
    {zek_ptrace_requests, "PTRACE_SETSIGINFO", PTRACE_SETSIGINFO},
    {zek_ptrace_requests, "PTRACE_GETREGSET", PTRACE_GETREGSET},
    {zek_ptrace_requests, "PTRACE_SETREGSET", PTRACE_SETREGSET},
    {zek_ptrace_requests, "PTRACE_SEIZE", PTRACE_SEIZE},
    {zek_ptrace_requests, "PTRACE_INTERRUPT", PTRACE_INTERRUPT},
    {zek_ptrace_requests, "PTRACE_LISTEN", PTRACE_LISTEN},
    {zek_ptrace_requests, "PTRACE_PEEKSIGINFO", PTRACE_PEEKSIGINFO},
    {zek_ptrace_requests, "PTRACE_GETSIGMASK", PTRACE_GETSIGMASK},
    {zek_ptrace_requests, "PTRACE_SETSIGMASK", PTRACE_SETSIGMASK},
    {zek_ptrace_requests, "PTRACE_SECCOMP_GET_FILTER", PTRACE_SECCOMP_GET_FILTER},
    {zek_ptrace_requests, "PTRACE_GET_THREAD_AREA", PTRACE_GET_THREAD_AREA},
    {zek_ptrace_requests, "PTRACE_SET_THREAD_AREA", PTRACE_SET_THREAD_AREA},
    {zek_ptrace_requests, "PTRACE_ARCH_PRCTL", PTRACE_ARCH_PRCTL},
    {zek_ptrace_requests, "PTRACE_SYSEMU", PTRACE_SYSEMU},
    {zek_ptrace_requests, "PTRACE_SYSEMU_SINGLESTEP", PTRACE_SYSEMU_SINGLESTEP},
    {zek_ptrace_requests, "PTRACE_SINGLEBLOCK", PTRACE_SINGLEBLOCK},
    {zek_ptrace_requests, "PTRACE_GET_SYSCALL_INFO", PTRACE_GET_SYSCALL_INFO},
    {zek_quotactl_cmds, "Q_QUOTAON", Q_QUOTAON},
    {zek_quotactl_cmds, "Q_QUOTAOFF", Q_QUOTAOFF},
    {zek_quotactl_cmds, "Q_GETFMT", Q_GETFMT},
    {zek_quotactl_cmds, "Q_GETINFO", Q_GETINFO},
    {zek_quotactl_cmds, "Q_SETINFO", Q_SETINFO},
    {zek_quotactl_cmds, "Q_GETQUOTA", Q_GETQUOTA},
    {zek_quotactl_cmds, "Q_SETQUOTA", Q_SETQUOTA},
    {zek_quotactl_cmds, "Q_SYNC", Q_SYNC},
    {zek_quotactl_cmds, "Q_XQUOTAON", Q_XQUOTAON},
    {zek_quotactl_cmds, "Q_XQUOTAOFF", Q_XQUOTAOFF},
    {zek_quotactl_cmds, "Q_XGETQUOTA", Q_XGETQUOTA},
    {zek_quotactl_cmds, "Q_XSETQLIM", Q_XSETQLIM},
    {zek_quotactl_cmds, "Q_XGETQSTAT", Q_XGETQSTAT},
    {zek_quotactl_cmds, "Q_XQUOTARM", Q_XQUOTARM},
    {zek_quotactl_cmds, "Q_XQUOTASYNC", Q_XQUOTASYNC},
    {zek_quotactl_types, "USRQUOTA", USRQUOTA},
    {zek_quotactl_types, "GRPQUOTA", GRPQUOTA},
    {zek_quotactl_fmts, "QFMT_VFS_OLD", QFMT_VFS_OLD},
    {zek_quotactl_fmts, "QFMT_VFS_V0", QFMT_VFS_V0},
    {zek_quotactl_fmts, "QFMT_VFS_V1", QFMT_VFS_V1},
    {zek_flock_operations, "LOCK_SH", LOCK_SH},
    {zek_flock_operations, "LOCK_EX", LOCK_EX},
    {zek_flock_operations, "LOCK_NB", LOCK_NB},
    {zek_flock_operations, "LOCK_UN", LOCK_UN},
    {zek_semop_flags, "IPC_NOWAIT", IPC_NOWAIT},
    {zek_semop_flags, "SEM_UNDO", SEM_UNDO},
    {zek_semctl_commands, "IPC_STAT", IPC_STAT},
    {zek_semctl_commands, "IPC_SET", IPC_SET},
    {zek_semctl_commands, "IPC_RMID", IPC_RMID},
    {zek_semctl_commands, "IPC_INFO", IPC_INFO},
    {zek_semctl_commands, "SEM_INFO", SEM_INFO},
    {zek_semctl_commands, "SEM_STAT", SEM_STAT},
    {zek_semctl_commands, "GETALL", GETALL},
    {zek_semctl_commands, "GETNCNT", GETNCNT},
    {zek_semctl_commands, "GETPID", GETPID},
    {zek_semctl_commands, "GETVAL", GETVAL},
    {zek_semctl_commands, "GETZCNT", GETZCNT},
    {zek_semctl_commands, "SETALL", SETALL},
    {zek_semctl_commands, "SETVAL", SETVAL},
    {zek_mount_flags, "RDONLY", MS_RDONLY},
    {zek_mount_flags, "NOSUID", MS_NOSUID},
    {zek_mount_flags, "NODEV", MS_NODEV},
    {zek_mount_flags, "NOEXEC", MS_NOEXEC},
    {zek_mount_flags, "SYNCHRONOUS", MS_SYNCHRONOUS},
    {zek_mount_flags, "REMOUNT", MS_REMOUNT},
    {zek_mount_flags, "MANDLOCK", MS_MANDLOCK},
    {zek_mount_flags, "DIRSYNC", MS_DIRSYNC},
    {zek_mount_flags, "NOATIME", MS_NOATIME},
    {zek_mount_flags, "NODIRATIME", MS_NODIRATIME},
    {zek_mount_flags, "BIND", MS_BIND},
    {zek_mount_flags, "MOVE", MS_MOVE},
    {zek_mount_flags, "REC", MS_REC},
    {zek_mount_flags, "SILENT", MS_SILENT},
    {zek_mount_flags, "POSIXACL", MS_POSIXACL},
    {zek_mount_flags, "UNBINDABLE", MS_UNBINDABLE},
    {zek_mount_flags, "PRIVATE", MS_PRIVATE},
    {zek_mount_flags, "SLAVE", MS_SLAVE},
    {zek_mount_flags, "SHARED", MS_SHARED},
    {zek_mount_flags, "RELATIME", MS_RELATIME},
    {zek_mount_flags, "KERNMOUNT", MS_KERNMOUNT},
    {zek_mount_flags, "I_VERSION", MS_I_VERSION},
    {zek_mount_flags, "STRICTATIME", MS_STRICTATIME},
    {zek_mount_flags, "LAZYTIME", MS_LAZYTIME},
    {zek_mount_flags, "NOSEC", MS_NOSEC},
    {zek_mount_flags, "BORN", MS_BORN},
    {zek_mount_flags, "ACTIVE", MS_ACTIVE},
    {zek_mount_flags, "NOUSER", static_cast<uint32_t>(MS_NOUSER)},
    {zek_umount_flags, "FORCE", MNT_FORCE},
    {zek_umount_flags, "DETACH", MNT_DETACH},
    {zek_umount_flags, "EXPIRE", MNT_EXPIRE},
    {zek_umount_flags, "NOFOLLOW", UMOUNT_NOFOLLOW},
    {zek_semget_flags, "IPC_EXCL", IPC_EXCL},
    {zek_semget_flags, "IPC_CREAT", IPC_CREAT},
    {zek_access_modes, "F_OK", F_OK},
    {zek_access_modes, "R_OK", R_OK},
    {zek_access_modes, "W_OK", W_OK},
    {zek_access_modes, "X_OK", X_OK},
    {zek_unlinkat_flags, "AT_REMOVEDIR", AT_REMOVEDIR},
    {zek_linkat_flags, "AT_EMPTY_PATH", AT_EMPTY_PATH},
    {zek_linkat_flags, "AT_SYMLINK_FOLLOW", AT_SYMLINK_FOLLOW},
    {zek_file_modes, "S_IXOTH", S_IXOTH},
    {zek_file_modes, "S_IWOTH", S_IWOTH},
    {zek_file_modes, "S_IROTH", S_IROTH},
    {zek_file_modes, "S_IXGRP", S_IXGRP},
    {zek_file_modes, "S_IWGRP", S_IWGRP},
    {zek_file_modes, "S_IRGRP", S_IRGRP},
    {zek_file_modes, "S_IXUSR", S_IXUSR},
    {zek_file_modes, "S_IWUSR", S_IWUSR},
    {zek_file_modes, "S_IRUSR", S_IRUSR},
    {zek_file_modes, "S_ISVTX", S_ISVTX},
    {zek_file_modes, "S_ISGID", S_ISGID},
    {zek_file_modes, "S_ISUID", S_ISUID},
    {zek_renameat2_flags, "RENAME_NOREPLACE", RENAME_NOREPLACE},
    {zek_renameat2_flags, "RENAME_EXCHANGE", RENAME_EXCHANGE},
    {zek_renameat2_flags, "RENAME_WHITEOUT", RENAME_WHITEOUT},
    {zek_io_uring_setup_features, "IORING_FEAT_SINGLE_MMAP", IORING_FEAT_SINGLE_MMAP},
    {zek_io_uring_setup_features, "IORING_FEAT_NODROP", IORING_FEAT_NODROP},
    {zek_io_uring_setup_features, "IORING_FEAT_SUBMIT_STABLE", IORING_FEAT_SUBMIT_STABLE},
    {zek_io_uring_setup_features, "IORING_FEAT_RW_CUR_POS", IORING_FEAT_RW_CUR_POS},
    {zek_io_uring_setup_features, "IORING_FEAT_CUR_PERSONALITY", IORING_FEAT_CUR_PERSONALITY},
    {zek_io_uring_setup_features, "IORING_FEAT_FAST_POLL", IORING_FEAT_FAST_POLL},
    {zek_io_uring_setup_features, "IORING_FEAT_POLL_32BITS", IORING_FEAT_POLL_32BITS},
    {zek_io_uring_setup_features, "IORING_FEAT_SQPOLL_NONFIXED", IORING_FEAT_SQPOLL_NONFIXED},
    {zek_io_uring_setup_features, "IORING_FEAT_ENTER_EXT_ARG", IORING_FEAT_EXT_ARG},
    {zek_io_uring_setup_features, "IORING_FEAT_NATIVE_WORKERS", IORING_FEAT_NATIVE_WORKERS},
    {zek_io_uring_setup_features, "IORING_FEAT_RSRC_TAGS", IORING_FEAT_RSRC_TAGS},
    {zek_io_uring_enter_flags, "IORING_ENTER_GETEVENTS", IORING_ENTER_GETEVENTS},
    {zek_io_uring_enter_flags, "IORING_ENTER_SQ_WAKEUP", IORING_ENTER_SQ_WAKEUP},
    {zek_io_uring_enter_flags, "IORING_ENTER_SQ_WAIT", IORING_ENTER_SQ_WAIT},
    {zek_io_uring_enter_flags, "IORING_ENTER_EXT_ARG", IORING_ENTER_EXT_ARG},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_BUFFERS", IORING_REGISTER_BUFFERS},
    {zek_io_uring_register_opcodes, "IORING_UNREGISTER_BUFFERS", IORING_UNREGISTER_BUFFERS},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_FILES", IORING_REGISTER_FILES},
    {zek_io_uring_register_opcodes, "IORING_UNREGISTER_FILES", IORING_UNREGISTER_FILES},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_EVENTFD", IORING_REGISTER_EVENTFD},
    {zek_io_uring_register_opcodes, "IORING_UNREGISTER_EVENTFD", IORING_UNREGISTER_EVENTFD},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_FILES_UPDATE", IORING_REGISTER_FILES_UPDATE},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_EVENTFD_ASYNC", IORING_REGISTER_EVENTFD_ASYNC},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_PROBE", IORING_REGISTER_PROBE},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_PERSONALITY", IORING_REGISTER_PERSONALITY},
    {zek_io_uring_register_opcodes, "IORING_UNREGISTER_PERSONALITY", IORING_UNREGISTER_PERSONALITY},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_RESTRICTIONS", IORING_REGISTER_RESTRICTIONS},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_ENABLE_RINGS", IORING_REGISTER_ENABLE_RINGS},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_FILES2", IORING_REGISTER_FILES2},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_FILES_UPDATE2", IORING_REGISTER_FILES_UPDATE2},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_BUFFERS2", IORING_REGISTER_BUFFERS2},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_BUFFERS_UPDATE",
     IORING_REGISTER_BUFFERS_UPDATE},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_IOWQ_AFF", IORING_REGISTER_IOWQ_AFF},
    {zek_io_uring_register_opcodes, "IORING_UNREGISTER_IOWQ_AFF", IORING_UNREGISTER_IOWQ_AFF},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_IOWQ_MAX_WORKERS",
     IORING_REGISTER_IOWQ_MAX_WORKERS},
    {zek_io_uring_register_opcodes, "IORING_REGISTER_RING_FDS", IORING_REGISTER_RING_FDS},
    {zek_io_uring_register_opcodes, "IORING_UNREGISTER_RING_FDS", IORING_UNREGISTER_RING_FDS},
    {zek_mlockall_flags, "MCL_CURRENT", MCL_CURRENT},
    {zek_mlockall_flags, "MCL_FUTURE", MCL_FUTURE},
    {zek_mlockall_flags, "MCL_ONFAULT", MCL_ONFAULT},
};

// Printed names of those tables that stand for no kernel constant.
const char *const c_placeholders[] = {"SO_UNKNOWN", "RLIMIT_UNKNOWN", "LOCK_NONE", "QFMT_NOT_USED"};

// Tells the second half of the test which entries to leave out of its totals. The name alone
// decides, whatever table it stands in and whatever its value is. The placeholders and the
// expected kernel names must not overlap: a name in both lists would be counted as checked but not
// as an entry, and the totals of its table would differ by one.
bool is_placeholder(const char *name)
{
	// A linear search is enough for a list this short. Adding a placeholder only takes another
	// string in the array, since the loop takes its length from the array itself.
	for(const char *placeholder : c_placeholders)
	{
		// Compares the characters and not the addresses, because the two strings come from
		// different arrays. The complete name has to match, so SO_UNKNOWN does not hide another
		// option that merely starts with SO_. strcmp needs non-null strings; the caller meets that
		// by ending its walk at the entry with the null name.
		if(strcmp(placeholder, name) == 0)
		{
			return true;
		}
	}
	// A name that is not in the list is taken for a kernel name. That is the strict choice: a new
	// table entry that appears in neither list raises the expected total and fails the test until
	// somebody decides which of the two it belongs to.
	return false;
}
} // namespace

// Works in two passes. The first goes from the expectations to the tables and checks that a name
// exists and has the header's value. The second goes from the tables back to the expectations and
// finds entries that no expectation mentions. Neither is enough alone: the first would not notice
// an extra entry with a wrong name, and the second looks only at how many names there are and not
// at their values.
TEST(flag_names, kernel_valued_tables_print_the_kernel_names)
{
	// Number of expectations met per table, keyed by the table's address. Only tables with at
	// least one row in c_kernel_names get a key, so tables with their own encoding, such as
	// zek_open_flags, stay out of the second pass. To put a further table under this test, all its
	// kernel names have to be listed, since a single row already brings in the check of the total.
	std::map<const zek_name_value *, size_t> checked;
	for(const kernel_name &k : c_kernel_names)
	{
		// Reset for each expectation, so a match from the previous one cannot hide a missing name.
		// Null after the loop means that the table does not have the name.
		const zek_name_value *found = nullptr;
		// The table's length is not known here; the entry with the null name ends the walk and is
		// never compared.
		for(const zek_name_value *entry = k.table; entry->name != nullptr; entry++)
		{
			// The comparison is exact and sensitive to case, which matters for a name such as
			// AF_DECnet.
			if(strcmp(entry->name, k.name) == 0)
			{
				// The loop goes on after a match, so with a repeated name the last entry is the
				// one whose value is checked. The repetition itself comes out in the second pass,
				// which would count two entries against one expectation.
				found = entry;
			}
		}
		// An ASSERT, because the next line reads through the pointer. It leaves the test at once,
		// so neither the remaining names nor the totals are checked in that run.
		ASSERT_NE(found, nullptr) << k.name;
		// A wrong value is reported but does not stop the loop, so one run lists every name whose
		// number differs from the header. It also does not keep the name from being counted below,
		// which avoids a second, misleading failure in the totals.
		EXPECT_EQ(found->value, k.value) << k.name;
		// The first use of a table creates its counter at zero, so the first name brings it to 1.
		// After the loop, the counter for zek_rlimit_resources is 16, from RLIMIT_CPU to
		// RLIMIT_RTTIME.
		checked[k.table]++;
	}
	// No name of a checked table escapes the check.
	for(const auto &table : checked)
	{
		// Has the same type as the counter in the map, so the two are compared without mixing
		// signed and unsigned numbers.
		size_t entries = 0;
		for(const zek_name_value *entry = table.first; entry->name != nullptr; entry++)
		{
			// Adds 1 for a kernel name and 0 for a placeholder. zek_rlimit_resources has 17
			// entries, one of them RLIMIT_UNKNOWN, so the sum is 16 and equals its 16
			// expectations. In the same way the 54 entries of zek_sockopt_names give 53 without
			// SO_UNKNOWN, and the 5 of zek_flock_operations give 4 without LOCK_NONE.
			entries += is_placeholder(entry->name) ? 0 : 1;
		}
		// A larger entry count means a name in the table without an expectation, or a name that
		// the table repeats; a smaller one means a repeated expectation or a placeholder that is
		// also expected. The tables carry no title, so the first entry's name serves to identify
		// the table in the message. That entry exists, because a table gets into the map only
		// after a name was found in it.
		EXPECT_EQ(entries, table.second) << table.first->name;
	}
}
