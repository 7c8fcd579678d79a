// In-process gRPC services served on <root>/<socket> in a short temporary
// directory (the socket's own folder is made when it names one); stops with
// Shutdown and removes the tree with its socket.
#pragma once

#include "test_files.h"

#include <grpcpp/grpcpp.h>
#include <sys/stat.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class unix_grpc_server
{
public:
	unix_grpc_server(std::initializer_list<grpc::Service *> services, const std::string &socket)
	    : m_root(tvx_test::make_temp_dir("ugs")), m_path(m_root + "/" + socket)
	{
		for(grpc::Service *s : services)
		{
			m_services.push_back(s);
		}
		const size_t slash = socket.rfind('/');
		if(slash != std::string::npos)
		{
			::mkdir((m_root + "/" + socket.substr(0, slash)).c_str(), 0700);
		}
		start();
	}
	~unix_grpc_server()
	{
		stop();
		tvx_test::remove_tree(m_root);
	}
	/** Serves again on the same path, as a restarted runtime does. */
	void start()
	{
		grpc::ServerBuilder builder;
		builder.AddListeningPort("unix:" + m_path, grpc::InsecureServerCredentials());
		for(grpc::Service *s : m_services)
		{
			builder.RegisterService(s);
		}
		m_server = builder.BuildAndStart();
	}
	void stop()
	{
		if(m_server)
		{
			m_server->Shutdown(std::chrono::system_clock::now());
			m_server.reset();
		}
	}
	bool started() const { return m_server != nullptr; }
	const std::string &root() const { return m_root; }
	const std::string &path() const { return m_path; }

private:
	std::string m_root;
	std::string m_path;
	std::vector<grpc::Service *> m_services;
	std::unique_ptr<grpc::Server> m_server;
};
