#include "protocols/protocol_http.h"

type_config<unsigned int>
    c_http_url_table_size(1024, "Maximum number of URLs tracked for each protocol state", "http",
                          "url_table_size", "");
