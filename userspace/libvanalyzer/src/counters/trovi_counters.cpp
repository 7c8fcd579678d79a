#include "counters/trovi_counters.h"

namespace
{

uint64_t all_directions_time(const trovi_counter_time_bytes &counter)
{
	return counter.m_time_ns_in + counter.m_time_ns_out + counter.m_time_ns_other;
}

} // namespace

void trovi_counters::clear()
{
	// Member by member: every thread's set is cleared at every flush. Only
	// the two I/O counters may carry estimators (set_percentiles): the rest
	// skip the test for one.
	m_unknown.clear_values();
	m_other.clear_values();
	m_file.clear_values();
	m_net.clear_values();
	m_ipc.clear_values();
	m_memory.clear_values();
	m_process.clear_values();
	m_sleep.clear_values();
	m_system.clear_values();
	m_signal.clear_values();
	m_user.clear_values();
	m_time.clear_values();
	m_io_file.clear();
	m_io_net.clear();
	m_io_other.clear_values();
	m_wait_file.clear_values();
	m_wait_net.clear_values();
	m_wait_ipc.clear_values();
	m_wait.clear_values();
	m_processing.clear_values();
}

void trovi_counters::add(const trovi_counters *other)
{
	// As in clear, estimators are merged for the two I/O counters only.
	m_unknown.add_values(&other->m_unknown);
	m_other.add_values(&other->m_other);
	m_file.add_values(&other->m_file);
	m_net.add_values(&other->m_net);
	m_ipc.add_values(&other->m_ipc);
	m_memory.add_values(&other->m_memory);
	m_process.add_values(&other->m_process);
	m_sleep.add_values(&other->m_sleep);
	m_system.add_values(&other->m_system);
	m_signal.add_values(&other->m_signal);
	m_user.add_values(&other->m_user);
	m_time.add_values(&other->m_time);
	m_io_file.add(&other->m_io_file);
	m_io_net.add(&other->m_io_net);
	m_io_other.add_values(&other->m_io_other);
	m_wait_file.add_values(&other->m_wait_file);
	m_wait_net.add_values(&other->m_wait_net);
	m_wait_ipc.add_values(&other->m_wait_ipc);
	m_wait.add_values(&other->m_wait);
	m_processing.add_values(&other->m_processing);
}

void trovi_counters::get_total(trovi_counter_time *out) const
{
	for(const trovi_counter_time *c :
	    {&m_unknown, &m_other, &m_file, &m_net, &m_ipc, &m_memory, &m_process, &m_sleep,
	     &m_system, &m_signal, &m_user, &m_time})
	{
		out->add(c);
	}
	out->add(&m_io_file);
	out->add(&m_io_net);
	out->add(&m_io_other);
	out->add(&m_wait_file);
	out->add(&m_wait_net);
	out->add(&m_wait_ipc);
	out->add(&m_wait);
	out->add(&m_processing);
}

uint32_t trovi_counters::get_total_count() const
{
	uint32_t count = 0;
	for(const trovi_counter_time *c :
	    {&m_unknown, &m_other, &m_file, &m_net, &m_ipc, &m_memory, &m_process, &m_sleep,
	     &m_system, &m_signal, &m_user, &m_time, &m_wait, &m_processing})
	{
		count += c->m_count;
	}
	for(const trovi_counter_time_bidirectional *c :
	    {static_cast<const trovi_counter_time_bidirectional *>(&m_io_file),
	     static_cast<const trovi_counter_time_bidirectional *>(&m_io_net),
	     static_cast<const trovi_counter_time_bidirectional *>(&m_io_other), &m_wait_file,
	     &m_wait_net, &m_wait_ipc})
	{
		count += c->get_tot_count();
	}
	return count;
}

void trovi_counters::calculate_totals()
{
	m_tot_other.clear();
	for(const trovi_counter_time *c :
	    {&m_other, &m_memory, &m_process, &m_system, &m_signal, &m_user, &m_time})
	{
		m_tot_other.add(c);
	}

	m_tot_wait.clear();
	m_tot_wait.add(&m_wait);
	m_tot_wait.add(&m_sleep);

	m_tot_io_file.clear();
	m_tot_io_file.m_count_other += m_file.m_count;
	m_tot_io_file.m_time_ns_other += m_file.m_time_ns;
	m_tot_io_file.add(&m_io_file);
	m_tot_io_file.add(&m_wait_file, true);

	// Time spent in network reads is mostly waiting for the peer, so it is
	// left out of the network total; the reads' count, bytes and duration
	// samples stay in it.
	m_tot_io_net.clear();
	m_tot_io_net.m_count_other += m_net.m_count;
	m_tot_io_net.m_time_ns_other += m_net.m_time_ns;
	trovi_counter_time_bytes net_without_reads;
	if(!m_percentiles.empty())
	{
		net_without_reads.set_percentiles(m_percentiles, nullptr);
	}
	net_without_reads.add(&m_io_net);
	net_without_reads.m_time_ns_in = 0;
	m_tot_io_net.add(&net_without_reads);
	m_tot_io_net.add(&m_wait_net, true);

	m_tot_ipc.clear();
	m_tot_ipc.add(&m_ipc);
	m_tot_ipc.add(&m_wait_ipc);

	m_tot_relevant.clear();
	m_tot_relevant.add(&m_tot_other);
	m_tot_relevant.add(&m_tot_io_file);
	m_tot_relevant.add(&m_tot_io_net);
	m_tot_relevant.add(&m_processing);
}

void trovi_counters::set_percentiles(const std::set<double> &percentiles,
                                     const trovi_counters *share)
{
	m_io_file.set_percentiles(percentiles, share ? &share->m_io_file : nullptr);
	m_io_net.set_percentiles(percentiles, share ? &share->m_io_net : nullptr);
	m_tot_io_file.set_percentiles(percentiles, share ? &share->m_tot_io_file : nullptr);
	m_tot_io_net.set_percentiles(percentiles, share ? &share->m_tot_io_net : nullptr);
	if(&percentiles != &m_percentiles)
	{
		m_percentiles = percentiles;
	}
}

void trovi_counters::set_serialize_pctl_data(bool serialize)
{
	m_io_file.set_serialize_pctl_data(serialize);
	m_io_net.set_serialize_pctl_data(serialize);
	m_tot_io_file.set_serialize_pctl_data(serialize);
	m_tot_io_net.set_serialize_pctl_data(serialize);
}

uint64_t trovi_counters::get_total_file_time() const
{
	return all_directions_time(m_tot_io_file);
}

uint64_t trovi_counters::get_total_net_time() const
{
	return all_directions_time(m_tot_io_net);
}

double trovi_counters::share_of_relevant(uint64_t time_ns) const
{
	if(m_tot_relevant.m_time_ns == 0)
	{
		return 0;
	}
	return static_cast<double>(time_ns) / static_cast<double>(m_tot_relevant.m_time_ns);
}

double trovi_counters::get_processing_percentage() const
{
	return share_of_relevant(m_processing.m_time_ns);
}

double trovi_counters::get_file_percentage() const
{
	return share_of_relevant(get_total_file_time());
}

double trovi_counters::get_net_percentage() const
{
	return share_of_relevant(get_total_net_time());
}

double trovi_counters::get_other_percentage() const
{
	return share_of_relevant(m_tot_other.m_time_ns);
}
