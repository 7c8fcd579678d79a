#pragma once

#include "config/type_config.h"

/** "http.url_table_size": URLs one protocol state admits per side; 0 turns URL tables off. */
extern type_config<unsigned int> c_http_url_table_size;
