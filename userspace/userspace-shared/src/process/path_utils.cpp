#include "process/path_utils.h"

#include <Poco/Path.h>

std::string path_utils::append_to_path(const std::string &base, const std::string &path)
{
	if(base.empty())
	{
		return "";
	}
	if(path.empty())
	{
		return base;
	}
	const Poco::Path appended(path);
	if(appended.isAbsolute())
	{
		return appended.toString(Poco::Path::PATH_UNIX);
	}
	Poco::Path joined(base);
	joined.makeDirectory();
	joined.append(appended);
	return joined.toString(Poco::Path::PATH_UNIX);
}
