// The compiler over the library's family list, apart from the rest of the
// compiler so that tools built from the filter sources alone (the fuzz
// target) need not link every field family.
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "filter/trovi_filter_factory.h"
#include "inspector/trovi_library_objects.h"

trovi_filter_compiler::trovi_filter_compiler(trovi *inspector, const std::string &fltstr,
                                             bool ttable_only)
    : trovi_filter_compiler(std::make_shared<trovi_filter_factory>(inspector, g_filterlist), fltstr,
                            ttable_only)
{
}
