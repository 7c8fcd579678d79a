// Marker base of objects that own a system-management query handle; such
// handles exist only on hosts of another platform, so it has no operations.
#pragma once

class wmi_handle_source
{
public:
	virtual ~wmi_handle_source() = default;
};
