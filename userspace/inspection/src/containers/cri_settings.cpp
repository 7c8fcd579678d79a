#include "containers/cri_settings.h"

std::vector<std::string> libtrovi::cri::s_cri_unix_socket_paths;
std::string libtrovi::cri::s_cri_unix_socket_path;
int64_t libtrovi::cri::s_cri_timeout = 1000;
int64_t libtrovi::cri::s_cri_size_timeout = 10000;
bool libtrovi::cri::s_cri_extra_queries = true;
trovi_container_type libtrovi::cri::s_cri_runtime_type = CT_CRI;
