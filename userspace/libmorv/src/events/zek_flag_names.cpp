#include "events/zek_flag_names.h"

// clang-format off
const zek_name_value zek_open_flags[] = {
	{"O_LARGEFILE", 1 << 11}, {"O_DIRECTORY", 1 << 10}, {"O_DIRECT", 1 << 9}, {"O_TRUNC", 1 << 8},
	{"O_SYNC", 1 << 7}, {"O_NONBLOCK", 1 << 6}, {"O_EXCL", 1 << 5}, {"O_DSYNC", 1 << 4},
	{"O_APPEND", 1 << 3}, {"O_CREAT", 1 << 2}, {"O_RDWR", 0x3}, {"O_WRONLY", 1 << 1},
	{"O_RDONLY", 1 << 0}, {"O_CLOEXEC", 1 << 12}, {"O_NONE", 0}, {"O_TMPFILE", 1 << 13},
	{nullptr, 0}};

const zek_name_value zek_clone_flags[] = {
	{"CLONE_FILES", 1 << 0}, {"CLONE_FS", 1 << 1}, {"CLONE_IO", 1 << 2}, {"CLONE_NEWIPC", 1 << 3},
	{"CLONE_NEWNET", 1 << 4}, {"CLONE_NEWNS", 1 << 5}, {"CLONE_NEWPID", 1 << 6}, {"CLONE_NEWUTS", 1 << 7},
	{"CLONE_PARENT", 1 << 8}, {"CLONE_PARENT_SETTID", 1 << 9}, {"CLONE_PTRACE", 1 << 10},
	{"CLONE_SIGHAND", 1 << 11}, {"CLONE_SYSVSEM", 1 << 12}, {"CLONE_THREAD", 1 << 13},
	{"CLONE_UNTRACED", 1 << 14}, {"CLONE_VM", 1 << 15}, {"CLONE_INVERTED", 1 << 16},
	{"NAME_CHANGED", 1 << 17}, {"CLOSED", 1 << 18}, {"CLONE_VFORK", 1 << 19}, {"CLONE_NEWUSER", 1 << 20},
	{"CLONE_CHILD_CLEARTID", 1 << 21}, {"CLONE_CHILD_SETTID", 1 << 22}, {"CLONE_SETTLS", 1 << 23},
	{"CLONE_NEWCGROUP", 1 << 24}, {"CLONE_CHILD_IN_PIDNS", 1u << 29},
	{nullptr, 0}};

const zek_name_value zek_socket_families[] = {
	{"AF_UNSPEC", 0}, {"AF_UNIX", 1}, {"AF_INET", 2}, {"AF_AX25", 3}, {"AF_IPX", 4},
	{"AF_APPLETALK", 5}, {"AF_NETROM", 6}, {"AF_BRIDGE", 7}, {"AF_ATMPVC", 8}, {"AF_X25", 9},
	{"AF_INET6", 10}, {"AF_ROSE", 11}, {"AF_DECnet", 12}, {"AF_NETBEUI", 13}, {"AF_SECURITY", 14},
	{"AF_KEY", 15}, {"AF_NETLINK", 16}, {"AF_PACKET", 17}, {"AF_ASH", 18}, {"AF_ECONET", 19},
	{"AF_ATMSVC", 20}, {"AF_RDS", 21}, {"AF_SNA", 22}, {"AF_IRDA", 23}, {"AF_PPPOX", 24},
	{"AF_WANPIPE", 25}, {"AF_LLC", 26}, {"AF_CAN", 29}, {"AF_TIPC", 30}, {"AF_BLUETOOTH", 31},
	{"AF_IUCV", 32}, {"AF_RXRPC", 33}, {"AF_ISDN", 34}, {"AF_PHONET", 35}, {"AF_IEEE802154", 36},
	{"AF_CAIF", 37}, {"AF_ALG", 38}, {"AF_NFC", 39}, {"AF_VSOCK", 40}, {"AF_KCM", 41},
	{nullptr, 0}};

const zek_name_value zek_shutdown_how[] = {
	{"SHUT_RD", 0}, {"SHUT_WR", 1}, {"SHUT_RDWR", 2}, {nullptr, 0}};

const zek_name_value zek_sockopt_levels[] = {
	{"SOL_SOCKET", 1}, {"SOL_TCP", 2}, {"UNKNOWN", 0}, {nullptr, 0}};

const zek_name_value zek_sockopt_names[] = {
	{"SO_DEBUG", 1}, {"SO_REUSEADDR", 2}, {"SO_TYPE", 3}, {"SO_ERROR", 4}, {"SO_DONTROUTE", 5},
	{"SO_BROADCAST", 6}, {"SO_SNDBUF", 7}, {"SO_RCVBUF", 8}, {"SO_SNDBUFFORCE", 32},
	{"SO_RCVBUFFORCE", 33}, {"SO_KEEPALIVE", 9}, {"SO_OOBINLINE", 10}, {"SO_NO_CHECK", 11},
	{"SO_PRIORITY", 12}, {"SO_LINGER", 13}, {"SO_BSDCOMPAT", 14}, {"SO_REUSEPORT", 15},
	{"SO_PASSCRED", 16}, {"SO_PEERCRED", 17}, {"SO_RCVLOWAT", 18}, {"SO_SNDLOWAT", 19},
	{"SO_RCVTIMEO", 20}, {"SO_SNDTIMEO", 21}, {"SO_SECURITY_AUTHENTICATION", 22},
	{"SO_SECURITY_ENCRYPTION_TRANSPORT", 23}, {"SO_SECURITY_ENCRYPTION_NETWORK", 24},
	{"SO_BINDTODEVICE", 25}, {"SO_ATTACH_FILTER", 26}, {"SO_DETACH_FILTER", 27},
	{"SO_PEERNAME", 28}, {"SO_TIMESTAMP", 29}, {"SO_ACCEPTCONN", 30}, {"SO_PEERSEC", 31},
	{"SO_PASSSEC", 34}, {"SO_TIMESTAMPNS", 35}, {"SO_MARK", 36}, {"SO_TIMESTAMPING", 37},
	{"SO_PROTOCOL", 38}, {"SO_DOMAIN", 39}, {"SO_RXQ_OVFL", 40}, {"SO_WIFI_STATUS", 41},
	{"SO_PEEK_OFF", 42}, {"SO_NOFCS", 43}, {"SO_LOCK_FILTER", 44}, {"SO_SELECT_ERR_QUEUE", 45},
	{"SO_BUSY_POLL", 46}, {"SO_MAX_PACING_RATE", 47}, {"SO_BPF_EXTENSIONS", 48},
	{"SO_INCOMING_CPU", 49}, {"SO_ATTACH_BPF", 50}, {"SO_PEERGROUPS", 59}, {"SO_MEMINFO", 55},
	{"SO_COOKIE", 57}, {"SO_UNKNOWN", 0},
	{nullptr, 0}};

const zek_name_value zek_futex_operations[] = {
	{"FUTEX_WAIT", 0}, {"FUTEX_WAKE", 1}, {"FUTEX_FD", 2}, {"FUTEX_REQUEUE", 3},
	{"FUTEX_CMP_REQUEUE", 4}, {"FUTEX_WAKE_OP", 5}, {"FUTEX_LOCK_PI", 6}, {"FUTEX_UNLOCK_PI", 7},
	{"FUTEX_TRYLOCK_PI", 8}, {"FUTEX_WAIT_BITSET", 9}, {"FUTEX_WAKE_BITSET", 10},
	{"FUTEX_WAIT_REQUEUE_PI", 11}, {"FUTEX_CMP_REQUEUE_PI", 12}, {"FUTEX_PRIVATE_FLAG", 128},
	{"FUTEX_CLOCK_REALTIME", 256},
	{nullptr, 0}};

const zek_name_value zek_lseek_whence[] = {
	{"SEEK_END", 2}, {"SEEK_CUR", 1}, {"SEEK_SET", 0}, {nullptr, 0}};

const zek_name_value zek_rlimit_resources[] = {
	{"RLIMIT_CPU", 0}, {"RLIMIT_FSIZE", 1}, {"RLIMIT_DATA", 2}, {"RLIMIT_STACK", 3},
	{"RLIMIT_CORE", 4}, {"RLIMIT_RSS", 5}, {"RLIMIT_NPROC", 6}, {"RLIMIT_NOFILE", 7},
	{"RLIMIT_MEMLOCK", 8}, {"RLIMIT_AS", 9}, {"RLIMIT_LOCKS", 10}, {"RLIMIT_SIGPENDING", 11},
	{"RLIMIT_MSGQUEUE", 12}, {"RLIMIT_NICE", 13}, {"RLIMIT_RTPRIO", 14}, {"RLIMIT_RTTIME", 15},
	{"RLIMIT_UNKNOWN", 255},
	{nullptr, 0}};

const zek_name_value zek_fcntl_commands[] = {
	{"F_UNKNOWN", 0}, {"F_DUPFD", 1}, {"F_GETFD", 2}, {"F_SETFD", 3}, {"F_GETFL", 4},
	{"F_SETFL", 5}, {"F_GETLK", 6}, {"F_SETLK", 8}, {"F_SETLKW", 9}, {"F_SETOWN", 10},
	{"F_GETOWN", 12}, {"F_SETSIG", 13}, {"F_GETSIG", 15}, {"F_GETLK64", 17}, {"F_SETLK64", 18},
	{"F_SETLKW64", 19}, {"F_SETOWN_EX", 20}, {"F_GETOWN_EX", 21}, {"F_SETLEASE", 22},
	{"F_GETLEASE", 23}, {"F_CANCELLK", 24}, {"F_NOTIFY", 25}, {"F_DUPFD_CLOEXEC", 26},
	{"F_SETPIPE_SZ", 27}, {"F_GETPIPE_SZ", 28}, {"F_OFD_GETLK", 29}, {"F_OFD_SETLK", 30},
	{"F_OFD_SETLKW", 31},
	{nullptr, 0}};

const zek_name_value zek_mmap_prot[] = {
	{"PROT_READ", 1 << 0}, {"PROT_WRITE", 1 << 1}, {"PROT_EXEC", 1 << 2}, {"PROT_SEM", 1 << 3},
	{"PROT_GROWSDOWN", 1 << 4}, {"PROT_GROWSUP", 1 << 5}, {"PROT_SAO", 1 << 6}, {"PROT_NONE", 0},
	{nullptr, 0}};

const zek_name_value zek_mmap_flags[] = {
	{"MAP_SHARED", 1 << 0}, {"MAP_PRIVATE", 1 << 1}, {"MAP_FIXED", 1 << 2}, {"MAP_ANONYMOUS", 1 << 3},
	{"MAP_32BIT", 1 << 4}, {"MAP_RENAME", 1 << 5}, {"MAP_NORESERVE", 1 << 6}, {"MAP_POPULATE", 1 << 7},
	{"MAP_NONBLOCK", 1 << 8}, {"MAP_GROWSDOWN", 1 << 9}, {"MAP_DENYWRITE", 1 << 10},
	{"MAP_EXECUTABLE", 1 << 11}, {"MAP_INHERIT", 1 << 12}, {"MAP_FILE", 1 << 13},
	{"MAP_LOCKED", 1 << 14},
	{nullptr, 0}};

const zek_name_value zek_splice_flags[] = {
	{"SPLICE_F_MOVE", 1 << 0}, {"SPLICE_F_NONBLOCK", 1 << 1}, {"SPLICE_F_MORE", 1 << 2},
	{"SPLICE_F_GIFT", 1 << 3}, {nullptr, 0}};

const zek_name_value zek_ptrace_requests[] = {
	{"PTRACE_TRACEME", 0}, {"PTRACE_PEEKTEXT", 1}, {"PTRACE_PEEKDATA", 2}, {"PTRACE_PEEKUSR", 3},
	{"PTRACE_POKETEXT", 4}, {"PTRACE_POKEDATA", 5}, {"PTRACE_POKEUSR", 6}, {"PTRACE_CONT", 7},
	{"PTRACE_KILL", 8}, {"PTRACE_SINGLESTEP", 9}, {"PTRACE_GETREGS", 12}, {"PTRACE_SETREGS", 13},
	{"PTRACE_GETFPREGS", 14}, {"PTRACE_SETFPREGS", 15}, {"PTRACE_ATTACH", 16},
	{"PTRACE_DETACH", 17}, {"PTRACE_GETFPXREGS", 18}, {"PTRACE_SETFPXREGS", 19},
	{"PTRACE_SYSCALL", 24}, {"PTRACE_SETOPTIONS", 0x4200}, {"PTRACE_GETEVENTMSG", 0x4201},
	{"PTRACE_GETSIGINFO", 0x4202}, {"PTRACE_SETSIGINFO", 0x4203}, {"PTRACE_GETREGSET", 0x4204},
	{"PTRACE_SETREGSET", 0x4205}, {"PTRACE_SEIZE", 0x4206}, {"PTRACE_INTERRUPT", 0x4207},
	{"PTRACE_LISTEN", 0x4208}, {"PTRACE_PEEKSIGINFO", 0x4209}, {"PTRACE_GETSIGMASK", 0x420a},
	{"PTRACE_SETSIGMASK", 0x420b}, {"PTRACE_SECCOMP_GET_FILTER", 0x420c},
	{"PTRACE_GET_THREAD_AREA", 25}, {"PTRACE_SET_THREAD_AREA", 26}, {"PTRACE_ARCH_PRCTL", 30},
	{"PTRACE_SYSEMU", 31}, {"PTRACE_SYSEMU_SINGLESTEP", 32}, {"PTRACE_SINGLEBLOCK", 33},
	{"PTRACE_GET_SYSCALL_INFO", 0x420e},
	{nullptr, 0}};

const zek_name_value zek_quotactl_cmds[] = {
	{"Q_QUOTAON", 0x800002}, {"Q_QUOTAOFF", 0x800003}, {"Q_GETFMT", 0x800004},
	{"Q_GETINFO", 0x800005}, {"Q_SETINFO", 0x800006}, {"Q_GETQUOTA", 0x800007},
	{"Q_SETQUOTA", 0x800008}, {"Q_SYNC", 0x800001}, {"Q_XQUOTAON", 0x5801}, {"Q_XQUOTAOFF", 0x5802},
	{"Q_XGETQUOTA", 0x5803}, {"Q_XSETQLIM", 0x5804}, {"Q_XGETQSTAT", 0x5805}, {"Q_XQUOTARM", 0x5806},
	{"Q_XQUOTASYNC", 0x5807},
	{nullptr, 0}};

const zek_name_value zek_quotactl_types[] = {
	{"USRQUOTA", 0}, {"GRPQUOTA", 1}, {nullptr, 0}};

const zek_name_value zek_quotactl_fmts[] = {
	{"QFMT_NOT_USED", 0}, {"QFMT_VFS_OLD", 1}, {"QFMT_VFS_V0", 2}, {"QFMT_VFS_V1", 4},
	{nullptr, 0}};

const zek_name_value zek_quotactl_dqi_flags[] = {
	{"DQF_NONE", 0}, {"V1_DQF_RSQUASH", 1}, {nullptr, 0}};

const zek_name_value zek_flock_operations[] = {
	{"LOCK_SH", 1}, {"LOCK_EX", 2}, {"LOCK_NB", 4}, {"LOCK_UN", 8}, {"LOCK_NONE", 0},
	{nullptr, 0}};

const zek_name_value zek_semop_flags[] = {
	{"IPC_NOWAIT", 0x800}, {"SEM_UNDO", 0x1000}, {nullptr, 0}};

const zek_name_value zek_semctl_commands[] = {
	{"IPC_STAT", 2}, {"IPC_SET", 1}, {"IPC_RMID", 0}, {"IPC_INFO", 3}, {"SEM_INFO", 19},
	{"SEM_STAT", 18}, {"GETALL", 13}, {"GETNCNT", 14}, {"GETPID", 11}, {"GETVAL", 12},
	{"GETZCNT", 15}, {"SETALL", 17}, {"SETVAL", 16},
	{nullptr, 0}};

const zek_name_value zek_mount_flags[] = {
	{"RDONLY", 1 << 0}, {"NOSUID", 1 << 1}, {"NODEV", 1 << 2}, {"NOEXEC", 1 << 3},
	{"SYNCHRONOUS", 1 << 4}, {"REMOUNT", 1 << 5}, {"MANDLOCK", 1 << 6}, {"DIRSYNC", 1 << 7},
	{"NOATIME", 1 << 10}, {"NODIRATIME", 1 << 11}, {"BIND", 1 << 12}, {"MOVE", 1 << 13},
	{"REC", 1 << 14}, {"SILENT", 1 << 15}, {"POSIXACL", 1 << 16}, {"UNBINDABLE", 1 << 17},
	{"PRIVATE", 1 << 18}, {"SLAVE", 1 << 19}, {"SHARED", 1 << 20}, {"RELATIME", 1 << 21},
	{"KERNMOUNT", 1 << 22}, {"I_VERSION", 1 << 23}, {"STRICTATIME", 1 << 24},
	{"LAZYTIME", 1 << 25}, {"NOSEC", 1 << 28}, {"BORN", 1 << 29}, {"ACTIVE", 1 << 30},
	{"NOUSER", 1u << 31},
	{nullptr, 0}};

const zek_name_value zek_umount_flags[] = {
	{"FORCE", 1}, {"DETACH", 2}, {"EXPIRE", 4}, {"NOFOLLOW", 8}, {nullptr, 0}};

const zek_name_value zek_semget_flags[] = {
	{"IPC_EXCL", 0x400}, {"IPC_CREAT", 0x200}, {nullptr, 0}};

const zek_name_value zek_access_modes[] = {
	{"F_OK", 0}, {"R_OK", 4}, {"W_OK", 2}, {"X_OK", 1}, {nullptr, 0}};

const zek_name_value zek_page_fault_errors[] = {
	{"PROTECTION_VIOLATION", 1 << 0}, {"PAGE_NOT_PRESENT", 1 << 1}, {"WRITE_ACCESS", 1 << 2},
	{"READ_ACCESS", 1 << 3}, {"USER_FAULT", 1 << 4}, {"SUPERVISOR_FAULT", 1 << 5},
	{"RESERVED_PAGE", 1 << 6}, {"INSTRUCTION_FETCH", 1 << 7},
	{nullptr, 0}};

const zek_name_value zek_execve_flags[] = {
	{"EXE_WRITABLE", 1 << 0}, {nullptr, 0}};

const zek_name_value zek_unlinkat_flags[] = {
	{"AT_REMOVEDIR", 0x200}, {nullptr, 0}};

const zek_name_value zek_linkat_flags[] = {
	{"AT_EMPTY_PATH", 0x1000}, {"AT_SYMLINK_FOLLOW", 0x400}, {nullptr, 0}};

const zek_name_value zek_file_modes[] = {
	{"S_IXOTH", 01}, {"S_IWOTH", 02}, {"S_IROTH", 04}, {"S_IXGRP", 010}, {"S_IWGRP", 020},
	{"S_IRGRP", 040}, {"S_IXUSR", 0100}, {"S_IWUSR", 0200}, {"S_IRUSR", 0400},
	{"S_ISVTX", 01000}, {"S_ISGID", 02000}, {"S_ISUID", 04000},
	{nullptr, 0}};

const zek_name_value zek_renameat2_flags[] = {
	{"RENAME_NOREPLACE", 1 << 0}, {"RENAME_EXCHANGE", 1 << 1}, {"RENAME_WHITEOUT", 1 << 2},
	{nullptr, 0}};

const zek_name_value zek_openat2_resolve[] = {
	{"RESOLVE_BENEATH", 1 << 0}, {"RESOLVE_IN_ROOT", 1 << 1}, {"RESOLVE_NO_MAGICLINKS", 1 << 2},
	{"RESOLVE_NO_SYMLINKS", 1 << 3}, {"RESOLVE_NO_XDEV", 1 << 4}, {"RESOLVE_CACHED", 1 << 5},
	{nullptr, 0}};

const zek_name_value zek_execveat_flags[] = {
	{"AT_EMPTY_PATH", 0x1}, {"AT_SYMLINK_NOFOLLOW", 0x2}, {nullptr, 0}};

const zek_name_value zek_io_uring_setup_flags[] = {
	{"IORING_SETUP_IOPOLL", 1 << 0}, {"IORING_SETUP_SQPOLL", 1 << 1},
	{"IORING_SQ_NEED_WAKEUP", 1 << 2}, {"IORING_SETUP_SQ_AFF", 1 << 3},
	{"IORING_SETUP_CQSIZE", 1 << 4}, {"IORING_SETUP_CLAMP", 1 << 5},
	{"IORING_SETUP_ATTACH_RW", 1 << 6}, {"IORING_FEAT_SINGLE_MMAP", 1 << 7},
	{nullptr, 0}};

const zek_name_value zek_io_uring_setup_features[] = {
	{"IORING_FEAT_SINGLE_MMAP", 1 << 0}, {"IORING_FEAT_NODROP", 1 << 1},
	{"IORING_FEAT_SUBMIT_STABLE", 1 << 2}, {"IORING_FEAT_RW_CUR_POS", 1 << 3},
	{"IORING_FEAT_CUR_PERSONALITY", 1 << 4}, {"IORING_FEAT_FAST_POLL", 1 << 5},
	{"IORING_FEAT_POLL_32BITS", 1 << 6}, {"IORING_FEAT_SQPOLL_NONFIXED", 1 << 7},
	{"IORING_FEAT_ENTER_EXT_ARG", 1 << 8}, {"IORING_FEAT_NATIVE_WORKERS", 1 << 9},
	{"IORING_FEAT_RSRC_TAGS", 1 << 10},
	{nullptr, 0}};

const zek_name_value zek_io_uring_enter_flags[] = {
	{"IORING_ENTER_GETEVENTS", 1 << 0}, {"IORING_ENTER_SQ_WAKEUP", 1 << 1},
	{"IORING_ENTER_SQ_WAIT", 1 << 2}, {"IORING_ENTER_EXT_ARG", 1 << 3},
	{nullptr, 0}};

const zek_name_value zek_io_uring_register_opcodes[] = {
	{"IORING_REGISTER_BUFFERS", 0}, {"IORING_UNREGISTER_BUFFERS", 1},
	{"IORING_REGISTER_FILES", 2}, {"IORING_UNREGISTER_FILES", 3},
	{"IORING_REGISTER_EVENTFD", 4}, {"IORING_UNREGISTER_EVENTFD", 5},
	{"IORING_REGISTER_FILES_UPDATE", 6}, {"IORING_REGISTER_EVENTFD_ASYNC", 7},
	{"IORING_REGISTER_PROBE", 8}, {"IORING_REGISTER_PERSONALITY", 9},
	{"IORING_UNREGISTER_PERSONALITY", 10}, {"IORING_REGISTER_RESTRICTIONS", 11},
	{"IORING_REGISTER_ENABLE_RINGS", 12}, {"IORING_REGISTER_FILES2", 13},
	{"IORING_REGISTER_FILES_UPDATE2", 14}, {"IORING_REGISTER_BUFFERS2", 15},
	{"IORING_REGISTER_BUFFERS_UPDATE", 16}, {"IORING_REGISTER_IOWQ_AFF", 17},
	{"IORING_UNREGISTER_IOWQ_AFF", 18}, {"IORING_REGISTER_IOWQ_MAX_WORKERS", 19},
	{"IORING_REGISTER_RING_FDS", 20}, {"IORING_UNREGISTER_RING_FDS", 21},
	{nullptr, 0}};

const zek_name_value zek_mlockall_flags[] = {
	{"MCL_CURRENT", 1}, {"MCL_FUTURE", 2}, {"MCL_ONFAULT", 4}, {nullptr, 0}};

const zek_param_info zek_sockopt_dynamic[ZEK_SOCKOPT_DYNAMIC_COUNT] = {
	{"UNKNOWN", ZEK_PT_BYTEBUF, ZEK_PF_HEX, nullptr, 0},
	{"ERRNO", ZEK_PT_ERRNO, ZEK_PF_DEC, nullptr, 0},
	{"UINT32", ZEK_PT_UINT32, ZEK_PF_DEC, nullptr, 0},
	{"UINT64", ZEK_PT_UINT64, ZEK_PF_DEC, nullptr, 0},
	{"TIMEVAL", ZEK_PT_RELTIME, ZEK_PF_DEC, nullptr, 0}};

const zek_param_info zek_ptrace_dynamic[ZEK_PTRACE_DYNAMIC_COUNT] = {
	{"VALUE", ZEK_PT_UINT64, ZEK_PF_HEX, nullptr, 0},
	{"SIGTYPE", ZEK_PT_SIGTYPE, ZEK_PF_DEC, nullptr, 0}};

const zek_param_info zek_bpf_dynamic[ZEK_BPF_DYNAMIC_COUNT] = {
	{"fd", ZEK_PT_FD, ZEK_PF_DEC, nullptr, 0},
	{"res", ZEK_PT_ERRNO, ZEK_PF_DEC, nullptr, 0}};
// clang-format on
