#include "capture/morv_driver_hooks.h"

namespace
{

// Function-local statics: registration may run from any static initialiser.
const morv_bpf_ops *&bpf_slot()
{
	static const morv_bpf_ops *s_ops = nullptr;
	return s_ops;
}

const morv_uvex_ops *&uvex_slot()
{
	static const morv_uvex_ops *s_ops = nullptr;
	return s_ops;
}

} // namespace

void morv_register_bpf_ops(const morv_bpf_ops *ops)
{
	bpf_slot() = ops;
}

void morv_register_uvex_ops(const morv_uvex_ops *ops)
{
	uvex_slot() = ops;
}

const morv_bpf_ops *morv_bpf_driver()
{
	return bpf_slot();
}

const morv_uvex_ops *morv_uvex_driver()
{
	return uvex_slot();
}
