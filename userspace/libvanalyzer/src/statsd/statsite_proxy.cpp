#include "statsd/statsite_proxy.h"

statsite_proxy::statsite_proxy(const std::pair<FILE *, FILE *> &pipes)
    : m_input(pipes.first), m_output(pipes.second)
{
}

void statsite_proxy::send_metric(const char *, size_t) {}

void statsite_proxy::send_container_metric(const std::string &, const char *, size_t) {}
