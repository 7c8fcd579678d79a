#include "transmit/metric_serializer.h"

#include "config/type_config.h"

namespace tvagent
{
type_config<std::string> metric_serializer::c_metrics_dir(
    "", "Location where serialized metrics are written to file, if set.", "metricsfile", "location",
    "");

metric_serializer::metric_serializer(const std::string &root_dir,
                                     uncompressed_sample_handler &sample_handler,
                                     flush_queue *input_queue, transmit_queue *output_queue)
    : m_uncompressed_sample_handler(sample_handler), m_input_queue(input_queue),
      m_output_queue(output_queue)
{
}
} // namespace tvagent
