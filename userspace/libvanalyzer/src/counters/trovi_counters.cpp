/*
 * Keeps a breakdown of counts and times by kind of operation and derives totals and shares from
 * it. I/O durations go through sample_io into estimators held beside the plain values.
 * calculate_totals folds both into the m_tot_ counters, which the time and percentage getters
 * read, so it has to run after the breakdown changes and before they are called. get_total and
 * get_total_count read the breakdown directly and need no such call.
 */
#include "counters/trovi_counters.h"

#include <utility>

namespace
{

uint64_t all_directions_time(const trovi_bidirectional_values &counter)
{
	return counter.m_time_ns_in + counter.m_time_ns_out + counter.m_time_ns_other;
}

} // namespace

// The m_tot_ counters are not touched: they keep their last values until calculate_totals runs
// again.
void trovi_counters::clear()
{
	clear_block(static_cast<trovi_counter_block &>(*this));
	if(m_io_sampled)
	{
		m_io_file_estimators.reset_estimators();
		m_io_net_estimators.reset_estimators();
	}
}

void trovi_counters::add(const trovi_counters *other)
{
	for(auto [to, from] : {std::pair{&m_unknown, &other->m_unknown},
	                       {&m_other, &other->m_other},
	                       {&m_file, &other->m_file},
	                       {&m_net, &other->m_net},
	                       {&m_ipc, &other->m_ipc},
	                       {&m_memory, &other->m_memory},
	                       {&m_process, &other->m_process},
	                       {&m_sleep, &other->m_sleep},
	                       {&m_system, &other->m_system},
	                       {&m_signal, &other->m_signal},
	                       {&m_user, &other->m_user},
	                       {&m_time, &other->m_time},
	                       {&m_wait, &other->m_wait},
	                       {&m_processing, &other->m_processing}})
	{
		to->add_values(from);
	}
	m_wait_file.add_values(&other->m_wait_file);
	m_wait_net.add_values(&other->m_wait_net);
	m_wait_ipc.add_values(&other->m_wait_ipc);
	m_io_other.add_values(&other->m_io_other);
	m_io_file.add_values(&other->m_io_file);
	m_io_net.add_values(&other->m_io_net);
	// An estimator shared by both counters is skipped in the merge, as it already holds the
	// samples of both.
	if(m_io_sampled && other->m_io_sampled)
	{
		m_io_file_estimators.merge_estimators(other->m_io_file_estimators);
		m_io_net_estimators.merge_estimators(other->m_io_net_estimators);
	}
}

// Adds to what out already holds, so a plain total needs a cleared counter; its estimator gets no
// samples.
void trovi_counters::get_total(trovi_counter_time *out) const
{
	for(const trovi_time_values *c :
	    {&m_unknown, &m_other, &m_file, &m_net, &m_ipc, &m_memory, &m_process, &m_sleep,
	     &m_system, &m_signal, &m_user, &m_time, &m_wait, &m_processing})
	{
		out->add_values(c);
	}
	// The casts give the braced list a single pointer type, the base that holds counts and times
	// without bytes.
	for(const trovi_bidirectional_values *c :
	    {static_cast<const trovi_bidirectional_values *>(&m_io_file),
	     static_cast<const trovi_bidirectional_values *>(&m_io_net),
	     static_cast<const trovi_bidirectional_values *>(&m_io_other), &m_wait_file,
	     &m_wait_net, &m_wait_ipc})
	{
		out->add_directions(c);
	}
}

// Waits count as operations here, unlike in the file and network totals.
uint32_t trovi_counters::get_total_count() const
{
	uint32_t count = 0;
	for(const trovi_time_values *c :
	    {&m_unknown, &m_other, &m_file, &m_net, &m_ipc, &m_memory, &m_process, &m_sleep,
	     &m_system, &m_signal, &m_user, &m_time, &m_wait, &m_processing})
	{
		count += c->m_count;
	}
	for(const trovi_bidirectional_values *c :
	    {static_cast<const trovi_bidirectional_values *>(&m_io_file),
	     static_cast<const trovi_bidirectional_values *>(&m_io_net),
	     static_cast<const trovi_bidirectional_values *>(&m_io_other), &m_wait_file,
	     &m_wait_net, &m_wait_ipc})
	{
		count += c->get_tot_count();
	}
	return count;
}

// Each total is cleared first, so repeated calls do not add up. m_tot_relevant comes last because
// it sums other totals; m_unknown, m_io_other, m_tot_wait and m_tot_ipc stay out of it.
void trovi_counters::calculate_totals()
{
	m_tot_other.clear();
	for(const trovi_time_values *c :
	    {&m_other, &m_memory, &m_process, &m_system, &m_signal, &m_user, &m_time})
	{
		m_tot_other.add_values(c);
	}

	m_tot_wait.clear();
	m_tot_wait.add_values(&m_wait);
	m_tot_wait.add_values(&m_sleep);

	m_tot_io_file.clear();
	m_tot_io_file.m_count_other += m_file.m_count;
	m_tot_io_file.m_time_ns_other += m_file.m_time_ns;
	m_tot_io_file.add_values(&m_io_file);
	m_tot_io_file.merge_estimators(m_io_file_estimators);
	// Waiting adds time but no operations: 2 reads of 100 ns in all plus 50 ns waited for reads
	// give 2 reads and 150 ns.
	m_tot_io_file.add(&m_wait_file, true);

	// Time spent in network reads is mostly waiting for the peer, so it is
	// left out of the network total; the reads' count, bytes and duration
	// samples stay in it.
	m_tot_io_net.clear();
	m_tot_io_net.m_count_other += m_net.m_count;
	m_tot_io_net.m_time_ns_other += m_net.m_time_ns;
	trovi_counter_time_bytes net_without_reads;
	// The temporary needs estimators of its own to carry the samples on to m_tot_io_net; merging
	// into empty slots would drop them.
	if(!m_percentiles.empty())
	{
		net_without_reads.set_percentiles(m_percentiles, nullptr);
	}
	net_without_reads.add_values(&m_io_net);
	net_without_reads.merge_estimators(m_io_net_estimators);
	// Zeroed in the temporary, so m_io_net itself keeps its read time: of 80 ns of reads and 20 ns
	// of writes, 20 ns go on to the total.
	net_without_reads.m_time_ns_in = 0;
	m_tot_io_net.add(&net_without_reads);
	m_tot_io_net.add(&m_wait_net, true);

	m_tot_ipc.clear();
	m_tot_ipc.add_values(&m_ipc);
	// Unlike the file and network waits, these bring their counts along.
	m_tot_ipc.add_directions(&m_wait_ipc);

	m_tot_relevant.clear();
	m_tot_relevant.add(&m_tot_other);
	m_tot_relevant.add(&m_tot_io_file);
	m_tot_relevant.add(&m_tot_io_net);
	m_tot_relevant.add_values(&m_processing);
}

void trovi_counters::set_percentiles(const std::set<double> &percentiles,
                                     const trovi_counters *share)
{
	m_io_file_estimators.set_percentiles(percentiles,
	                                     share ? &share->m_io_file_estimators : nullptr);
	m_io_net_estimators.set_percentiles(percentiles,
	                                    share ? &share->m_io_net_estimators : nullptr);
	// Has to follow both slot changes, because clear and add skip the I/O estimators when this
	// flag is false.
	m_io_sampled = m_io_file_estimators.m_percentile_in ||
	               m_io_file_estimators.m_percentile_out ||
	               m_io_net_estimators.m_percentile_in || m_io_net_estimators.m_percentile_out;
	m_tot_io_file.set_percentiles(percentiles, share ? &share->m_tot_io_file : nullptr);
	m_tot_io_net.set_percentiles(percentiles, share ? &share->m_tot_io_net : nullptr);
	if(&percentiles != &m_percentiles)
	{
		m_percentiles = percentiles;
	}
}

// set_percentiles leaves these flags alone, so the two calls can come in either order.
void trovi_counters::set_serialize_pctl_data(bool serialize)
{
	m_io_file_estimators.set_serialize_pctl_data(serialize);
	m_io_net_estimators.set_serialize_pctl_data(serialize);
	m_tot_io_file.set_serialize_pctl_data(serialize);
	m_tot_io_net.set_serialize_pctl_data(serialize);
}

// Finds the estimators by the counter's address, so only this object's m_io_file and m_io_net are
// sampled and other pointers are ignored. Counts and times do not change here.
void trovi_counters::sample_io(const trovi_time_bytes_values *counter, bool in, uint64_t t)
{
	const trovi_counter_percentile_in_out *estimators =
	    counter == &m_io_file  ? &m_io_file_estimators
	    : counter == &m_io_net ? &m_io_net_estimators
	                           : nullptr;
	if(estimators == nullptr)
	{
		return;
	}
	const std::shared_ptr<percentile> &estimator =
	    in ? estimators->m_percentile_in : estimators->m_percentile_out;
	if(estimator)
	{
		estimator->add(t);
	}
}

uint64_t trovi_counters::get_total_file_time() const
{
	return all_directions_time(m_tot_io_file);
}

uint64_t trovi_counters::get_total_net_time() const
{
	return all_directions_time(m_tot_io_net);
}

// Gives a fraction, not a percentage: 250 ns of 1000 relevant ns are 0.25. Without relevant time
// the result is 0 rather than a division by zero.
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

// Right after calculate_totals, the processing, file, network and other shares add up to 1,
// rounding aside, if there is relevant time.
double trovi_counters::get_other_percentage() const
{
	return share_of_relevant(m_tot_other.m_time_ns);
}
