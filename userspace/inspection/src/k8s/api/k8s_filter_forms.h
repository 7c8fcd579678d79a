// The native forms of the resource handlers' jq programs (json_native_filter):
// each program's shaping done on the document read once, filed under the
// program's text, so that lists and watch events reach the handlers without
// libjq. The texts stay the definition; a form leaves to libjq what it cannot
// shape as the text would (a list's items given as an object, whose order
// the read value no longer holds).
#pragma once

namespace k8s_filter_forms
{
/** Files every handler program's form; once per process, later calls do nothing. */
void file_all();
} // namespace k8s_filter_forms
