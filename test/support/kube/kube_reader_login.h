// The read-only reader's login to a test cluster, as an inspection client
// takes it: by bearer token over the cluster's CA, or by client certificate.
#pragma once

#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "kube_cluster.h"

#include <memory>

namespace tvx_test::kube
{
struct reader_login
{
	std::shared_ptr<trovi_ssl> ssl;
	std::shared_ptr<trovi_bearer_token> token; // null for the certificate
};

inline reader_login login_of_reader(const kube_cluster &cluster, bool by_token)
{
	if(by_token)
	{
		return {std::make_shared<trovi_ssl>("", "", "", cluster.ca_cert(), true, "PEM"),
		        std::make_shared<trovi_bearer_token>(cluster.reader_token_file())};
	}
	return {std::make_shared<trovi_ssl>(cluster.reader_cert(), cluster.reader_key(), "",
	                                    cluster.ca_cert(), true, "PEM"),
	        nullptr};
}
} // namespace tvx_test::kube
