// An image of busybox-static's binary and its applet links, made here since
// nothing can be pulled: a docker-archive (the layout `docker save` writes)
// that Docker, podman and containerd all load, so they share one image id.
// Its command sleeps, so a container of it runs until it is stopped.
#pragma once

#include "runtime_sandbox.h"

#include <string>

namespace tvx_test::runtimes
{

struct busybox_image
{
	std::string archive; // the docker-archive, tagged c_busybox_tag
	std::string id;      // the image's id, the hex digest of its configuration
	std::string error;   // why it could not be made; empty when it was
};

// The repository and tag the archive carries.
inline const std::string c_busybox_repository = "ctbusy";
inline const std::string c_busybox_tag = "1.0";

// Made once per program, under the sandbox's directory.
const busybox_image &shared_busybox_image();

} // namespace tvx_test::runtimes
