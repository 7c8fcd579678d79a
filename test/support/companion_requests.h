// Complete companion-schema requests for tests: every required field present.
#pragma once

#include "vxc_internal.pb.h"

#include <google/protobuf/descriptor.h>

namespace tvx_test
{

// A Kubernetes resources request with every singular field set (zero, false
// or empty, the kubelet at its usual values) and the repeated ones empty.
inline vxc_internal::K8sResourcesStreamRequest complete_resources_request()
{
	using google::protobuf::FieldDescriptor;
	vxc_internal::K8sResourcesStreamRequest r;
	const google::protobuf::Descriptor *d = r.GetDescriptor();
	const google::protobuf::Reflection *refl = r.GetReflection();
	for(int i = 0; i < d->field_count(); i++)
	{
		const FieldDescriptor *f = d->field(i);
		if(f->is_repeated())
		{
			continue;
		}
		switch(f->cpp_type())
		{
		case FieldDescriptor::CPPTYPE_STRING:
			refl->SetString(&r, f, "");
			break;
		case FieldDescriptor::CPPTYPE_BOOL:
			refl->SetBool(&r, f, false);
			break;
		case FieldDescriptor::CPPTYPE_UINT32:
			refl->SetUInt32(&r, f, 0);
			break;
		case FieldDescriptor::CPPTYPE_INT32:
			refl->SetInt32(&r, f, 0);
			break;
		case FieldDescriptor::CPPTYPE_DOUBLE:
			refl->SetDouble(&r, f, 0);
			break;
		default:
			refl->MutableMessage(&r, f);
			break;
		}
	}
	vxc_internal::kubelet_conf *k = r.mutable_kubelet();
	k->set_enabled(false);
	k->set_frequency(10);
	k->set_host("127.0.0.1");
	k->set_port(10250);
	return r;
}

} // namespace tvx_test
