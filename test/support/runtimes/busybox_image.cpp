#include "busybox_image.h"

#include "test_files.h"

#include <unistd.h>

namespace tvx_test::runtimes
{
namespace
{
busybox_image make_image(runtime_sandbox &sandbox)
{
	busybox_image image;
	const std::string dir = sandbox.dir() + "/image";
	// The binary's own applet list names the links; "busybox" itself is the binary.
	const std::string script =
	    "set -e; d=" + dir +
	    "; mkdir -p $d/rootfs/bin $d/archive; cp /bin/busybox $d/rootfs/bin/; "
	    "for a in $(/bin/busybox --list); do [ $a = busybox ] || ln -s busybox "
	    "$d/rootfs/bin/$a; done; mkdir -p $d/rootfs/tmp $d/rootfs/etc; "
	    "tar -C $d/rootfs -cf $d/archive/layer.tar .; "
	    "layer=$(sha256sum $d/archive/layer.tar | cut -d' ' -f1); "
	    "printf '{\"architecture\":\"amd64\",\"os\":\"linux\",\"config\":{\"Cmd\":"
	    "[\"/bin/sleep\",\"2147483647\"]},\"rootfs\":{\"type\":\"layers\",\"diff_ids\":"
	    "[\"sha256:%s\"]}}' $layer >$d/archive/config.json; "
	    "printf '[{\"Config\":\"config.json\",\"RepoTags\":[\"" +
	    c_busybox_repository + ":" + c_busybox_tag +
	    "\"],\"Layers\":[\"layer.tar\"]}]' >$d/archive/manifest.json; "
	    "tar -C $d/archive -cf $d/busybox.tar manifest.json config.json layer.tar";
	if(access("/bin/busybox", X_OK) != 0)
	{
		image.error = runtime_sandbox::missing_program("busybox", "busybox-static");
		return image;
	}
	const command_result made = sandbox.shell(script);
	if(made.status != 0)
	{
		image.error = "the busybox image could not be made: " + made.err;
		return image;
	}
	image.archive = dir + "/busybox.tar";
	image.id = sandbox.run({"sha256sum", dir + "/archive/config.json"}).out.substr(0, 64);
	return image;
}
} // namespace

const busybox_image &shared_busybox_image()
{
	static const busybox_image image = make_image(runtime_sandbox::get());
	return image;
}

} // namespace tvx_test::runtimes
