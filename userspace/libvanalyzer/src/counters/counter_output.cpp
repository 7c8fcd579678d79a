// The counters' output into the sample: each counter writes (or, for an
// aggregate the sample shows as one, coalesces) itself into its message. The
// one source of the counters that parses the schema.
#include "counters/counter_output.h"
#include "counters/trovi_connection_counters.h"
#include "counters/trovi_counter_bytes.h"
#include "counters/trovi_counter_time.h"
#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_transaction_counters.h"

#include <algorithm>

// Scales each value by the sampling ratio to estimate the unsampled total: a count of 10 at ratio
// 4 is written as 40. The setters replace what the message held.
void trovi_counter_bytes::to_protobuf(tavrixproto::counter_bytes *message,
                                      uint32_t sampling_ratio) const
{
	message->set_count_in(m_count_in * sampling_ratio);
	message->set_count_out(m_count_out * sampling_ratio);
	message->set_bytes_in(m_bytes_in * sampling_ratio);
	message->set_bytes_out(m_bytes_out * sampling_ratio);
}

void trovi_connection_counters::to_protobuf(tavrixproto::connection_categories *message,
                                            uint32_t sampling_ratio) const
{
	// The mutable accessors create a missing submessage, so server and client are both present in
	// the output even when their counters are zero.
	m_server.to_protobuf(message->mutable_server(), sampling_ratio);
	m_client.to_protobuf(message->mutable_client(), sampling_ratio);
}

void trovi_time_values::to_protobuf(tavrixproto::counter_time *message,
                                    uint64_t tot_relevant_time_ns, uint32_t sampling_ratio) const
{
	message->set_time_ns(m_time_ns * sampling_ratio);
	// Passes the unscaled time, because time_percentage takes the ratio as its own argument.
	message->set_time_percentage(
	    time_percentage(m_time_ns, tot_relevant_time_ns, sampling_ratio));
	message->set_count(m_count * sampling_ratio);
}

void trovi_counter_time::to_protobuf(tavrixproto::counter_time *message,
                                     uint64_t tot_relevant_time_ns, uint32_t sampling_ratio)
{
	// The qualified name selects the inherited version, which writes time, share and count; an
	// unqualified call would recurse into this method.
	trovi_time_values::to_protobuf(message, tot_relevant_time_ns, sampling_ratio);
	// The lambda puts off mutable_percentile_data until the estimator's writer calls it. Passing
	// its result directly would create the data submessage in every case.
	write_estimator(m_percentile, m_serialize_pctl_data, message->mutable_percentile(),
	                [message] { return message->mutable_percentile_data(); });
}

// Adds this counter to a message that may already hold others, so calling it twice counts it
// twice. The percentage is a mean weighted by relevant time, and denominator carries the weight
// gathered so far: it must start at 0 with a fresh message and be passed on unchanged between the
// counters merged into it.
void trovi_time_values::coalesce_protobuf(tavrixproto::counter_time *message,
                                          uint64_t tot_relevant_time_ns, uint64_t &denominator,
                                          uint32_t sampling_ratio) const
{
	message->set_time_ns(message->time_ns() + m_time_ns * sampling_ratio);
	message->set_count(message->count() + m_count * sampling_ratio);
	// Without relevant time the counter has no weight, so percentage and denominator stay. This
	// also avoids dividing zero by zero on the first merge.
	if(tot_relevant_time_ns != 0)
	{
		const uint64_t share = tot_relevant_time_ns * sampling_ratio;
		// In hundredths of a percent. At ratio 1, 50 ns of 200 gives 500000 / 200 = 2500. Merging
		// 90 ns of 100 then gives (900000 + 2500 * 200) / 300, about 4667, which is 140 of 300.
		// Doubles are used because the products could overflow 64 bits.
		const double average =
		    (static_cast<double>(m_time_ns) * 10000 +
		     static_cast<double>(message->time_percentage()) *
		         static_cast<double>(denominator)) /
		    (static_cast<double>(denominator) + static_cast<double>(share));
		message->set_time_percentage(static_cast<uint32_t>(saturating_u64(average)));
		// Grows after the average is taken, since the formula needs the weight of the earlier
		// counters alone.
		denominator += share;
	}
}

// Writes both directions in full, replacing old values. Unlike the other time counters it takes no
// relevant time and writes no percentage.
void trovi_counter_time_bidirectional::to_protobuf(tavrixproto::counter_time_bidirectional *message,
                                                   uint32_t sampling_ratio)
{
	message->set_time_ns_in(m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(m_time_ns_out * sampling_ratio);
	message->set_count_in(m_count_in * sampling_ratio);
	message->set_count_out(m_count_out * sampling_ratio);
	// In and out have separate estimators and separate data submessages, but one flag governs the
	// raw data of both.
	write_estimator(m_percentile_in, m_serialize_pctl_data, message->mutable_percentile_in(),
	                [message] { return message->mutable_percentile_in_data(); });
	write_estimator(m_percentile_out, m_serialize_pctl_data, message->mutable_percentile_out(),
	                [message] { return message->mutable_percentile_out_data(); });
}

// Sums times and counts into the message. Percentiles are not touched, as they cannot be merged by
// adding.
void trovi_counter_time_bidirectional::coalesce_protobuf_add(
    tavrixproto::counter_time_bidirectional *message, uint32_t sampling_ratio) const
{
	message->set_time_ns_in(message->time_ns_in() + m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(message->time_ns_out() + m_time_ns_out * sampling_ratio);
	message->set_count_in(message->count_in() + m_count_in * sampling_ratio);
	message->set_count_out(message->count_out() + m_count_out * sampling_ratio);
}

// Keeps the larger value field by field, so time and count may end up coming from different
// counters. A message at 700 ns stays there when a counter brings 500. The result does not depend
// on the merge order.
void trovi_counter_time_bidirectional::coalesce_protobuf_max(
    tavrixproto::counter_time_bidirectional *message, uint32_t sampling_ratio) const
{
	// The explicit type lets std::max compare the message's value with the product even if their
	// integer types differ.
	message->set_time_ns_in(
	    std::max<uint64_t>(message->time_ns_in(), m_time_ns_in * sampling_ratio));
	message->set_time_ns_out(
	    std::max<uint64_t>(message->time_ns_out(), m_time_ns_out * sampling_ratio));
	message->set_count_in(std::max<uint32_t>(message->count_in(), m_count_in * sampling_ratio));
	message->set_count_out(
	    std::max<uint32_t>(message->count_out(), m_count_out * sampling_ratio));
}

// Writes time, share, count and bytes for in, out and other. Percentiles exist for in and out
// alone.
void trovi_counter_time_bytes::to_protobuf(tavrixproto::counter_time_bytes *message,
                                           uint64_t tot_relevant_time_ns, uint32_t sampling_ratio)
{
	message->set_time_ns_in(m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(m_time_ns_out * sampling_ratio);
	message->set_time_ns_other(m_time_ns_other * sampling_ratio);
	// The three shares use the same relevant time, which keeps them comparable with one another.
	message->set_time_percentage_in(
	    time_percentage(m_time_ns_in, tot_relevant_time_ns, sampling_ratio));
	message->set_time_percentage_out(
	    time_percentage(m_time_ns_out, tot_relevant_time_ns, sampling_ratio));
	message->set_time_percentage_other(
	    time_percentage(m_time_ns_other, tot_relevant_time_ns, sampling_ratio));
	message->set_count_in(m_count_in * sampling_ratio);
	message->set_count_out(m_count_out * sampling_ratio);
	message->set_count_other(m_count_other * sampling_ratio);
	message->set_bytes_in(m_bytes_in * sampling_ratio);
	message->set_bytes_out(m_bytes_out * sampling_ratio);
	message->set_bytes_other(m_bytes_other * sampling_ratio);
	write_estimator(m_percentile_in, m_serialize_pctl_data, message->mutable_percentile_in(),
	                [message] { return message->mutable_percentile_in_data(); });
	write_estimator(m_percentile_out, m_serialize_pctl_data, message->mutable_percentile_out(),
	                [message] { return message->mutable_percentile_out_data(); });
}

// Sums this counter into the message, leaving the percentiles alone. Shares are added as they are,
// 1000 and 500 giving 1500, and not weighted as in trovi_time_values, so no denominator is passed.
void trovi_counter_time_bytes::coalesce_protobuf(tavrixproto::counter_time_bytes *message,
                                                 uint64_t tot_relevant_time_ns,
                                                 uint32_t sampling_ratio) const
{
	message->set_time_ns_in(message->time_ns_in() + m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(message->time_ns_out() + m_time_ns_out * sampling_ratio);
	message->set_time_ns_other(message->time_ns_other() + m_time_ns_other * sampling_ratio);
	// With no relevant time there is no share to add, and the percentages in the message stay;
	// times, counts and bytes are still summed.
	if(tot_relevant_time_ns != 0)
	{
		message->set_time_percentage_in(
		    message->time_percentage_in() +
		    time_percentage(m_time_ns_in, tot_relevant_time_ns, sampling_ratio));
		message->set_time_percentage_out(
		    message->time_percentage_out() +
		    time_percentage(m_time_ns_out, tot_relevant_time_ns, sampling_ratio));
		message->set_time_percentage_other(
		    message->time_percentage_other() +
		    time_percentage(m_time_ns_other, tot_relevant_time_ns, sampling_ratio));
	}
	message->set_count_in(message->count_in() + m_count_in * sampling_ratio);
	message->set_count_out(message->count_out() + m_count_out * sampling_ratio);
	message->set_count_other(message->count_other() + m_count_other * sampling_ratio);
	message->set_bytes_in(message->bytes_in() + m_bytes_in * sampling_ratio);
	message->set_bytes_out(message->bytes_out() + m_bytes_out * sampling_ratio);
	message->set_bytes_other(message->bytes_other() + m_bytes_other * sampling_ratio);
}

void trovi_error_counters::to_protobuf(tavrixproto::counter_syscall_errors *message,
                                       uint32_t sampling_ratio) const
{
	message->set_count(m_count * sampling_ratio);
	// The total is written in any case, but a zero part leaves its field unset, so a reader that
	// tests for presence sees just the kinds of error that occurred.
	if(m_count_file != 0)
	{
		message->set_count_file(m_count_file * sampling_ratio);
	}
	if(m_count_file_open != 0)
	{
		message->set_count_file_open(m_count_file_open * sampling_ratio);
	}
	if(m_count_net != 0)
	{
		message->set_count_net(m_count_net * sampling_ratio);
	}
}

void trovi_error_counters::coalesce_protobuf(tavrixproto::counter_syscall_errors *message,
                                             uint32_t sampling_ratio) const
{
	message->set_count(message->count() + m_count * sampling_ratio);
	// A zero part is skipped here too: it would not change an earlier sum, and setting it would
	// mark an absent field as present.
	if(m_count_file != 0)
	{
		message->set_count_file(message->count_file() + m_count_file * sampling_ratio);
	}
	if(m_count_file_open != 0)
	{
		message->set_count_file_open(message->count_file_open() +
		                             m_count_file_open * sampling_ratio);
	}
	if(m_count_net != 0)
	{
		message->set_count_net(message->count_net() + m_count_net * sampling_ratio);
	}
}

void trovi_transaction_counters::to_protobuf(
    tavrixproto::counter_time_bidirectional *counter_message,
    tavrixproto::counter_time_bidirectional *max_message, uint32_t sampling_ratio)
{
	m_counter.to_protobuf(counter_message, sampling_ratio);
	// A maximum is a value that was really observed and does not grow with the sampling ratio. At
	// ratio 4 a count of 10 becomes 40, while a longest time of 7 ms stays 7 ms.
	m_max_counter.to_protobuf(max_message, 1);
}

void trovi_transaction_counters::coalesce_protobuf(
    tavrixproto::counter_time_bidirectional *counter_message,
    tavrixproto::counter_time_bidirectional *max_message, uint32_t sampling_ratio) const
{
	m_counter.coalesce_protobuf_add(counter_message, sampling_ratio);
	// Maxima merge by comparison and unscaled, whereas the line above adds scaled sums; adding
	// here would produce a maximum no transaction had.
	m_max_counter.coalesce_protobuf_max(max_message, 1);
}

// Shared body for the two message types, which only need the same accessor names. It is
// instantiated by the wrappers below, so a further message type needs its own wrapper in this
// source.
template <typename Message> void trovi_counters::write(Message *message, uint32_t sampling_ratio)
{
	// Has to come first, because the totals read below depend on it.
	calculate_totals();
	// One relevant time serves as the base of all four categories, so their percentages are on the
	// same scale.
	const uint64_t relevant = m_tot_relevant.m_time_ns;
	m_tot_other.to_protobuf(message->mutable_other(), relevant, sampling_ratio);
	m_tot_io_file.to_protobuf(message->mutable_io_file(), relevant, sampling_ratio);
	m_tot_io_net.to_protobuf(message->mutable_io_net(), relevant, sampling_ratio);
	m_processing.to_protobuf(message->mutable_processing(), relevant, sampling_ratio);
}

// Merging counterpart of write: it adds to the categories in the message where write replaces
// them.
template <typename Message>
void trovi_counters::coalesce(Message *message, uint32_t sampling_ratio,
                              uint64_t &other_denominator, uint64_t &processing_denominator)
{
	calculate_totals();
	const uint64_t relevant = m_tot_relevant.m_time_ns;
	// Other and processing need a denominator each, because each call adds the relevant time to
	// the one it gets. With one shared at ratio 1, 50 ns of processing in 200 would come out as
	// 500000 / 400 = 1250 and not 2500.
	m_tot_other.coalesce_protobuf(message->mutable_other(), relevant, other_denominator,
	                              sampling_ratio);
	// File and network I/O add their shares directly, so they take no denominator.
	m_tot_io_file.coalesce_protobuf(message->mutable_io_file(), relevant, sampling_ratio);
	m_tot_io_net.coalesce_protobuf(message->mutable_io_net(), relevant, sampling_ratio);
	m_processing.coalesce_protobuf(message->mutable_processing(), relevant,
	                               processing_denominator, sampling_ratio);
}

void trovi_counters::to_protobuf(tavrixproto::time_categories *message, uint32_t sampling_ratio)
{
	write(message, sampling_ratio);
}

// The caller owns both denominators and has to keep them for as long as it merges into the same
// message, starting from 0 with a new one.
void trovi_counters::coalesce_protobuf(tavrixproto::time_categories *message,
                                       uint32_t sampling_ratio, uint64_t &other_denominator,
                                       uint64_t &processing_denominator)
{
	coalesce(message, sampling_ratio, other_denominator, processing_denominator);
}

// Takes the same path as to_protobuf, so both outputs show the same values for the same counters
// and ratio.
void trovi_counters::to_reqprotobuf(tavrixproto::transaction_breakdown_categories *message,
                                    uint32_t sampling_ratio)
{
	write(message, sampling_ratio);
}

// Needs its own pair of denominators: reusing those of a time_categories message would weight the
// averages with time that never went into this one.
void trovi_counters::coalesce_reqprotobuf(tavrixproto::transaction_breakdown_categories *message,
                                          uint32_t sampling_ratio, uint64_t &other_denominator,
                                          uint64_t &processing_denominator)
{
	coalesce(message, sampling_ratio, other_denominator, processing_denominator);
}
