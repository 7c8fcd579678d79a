// Return codes of the capture library as the /proc readers use them.
// Macros on purpose: identical definitions elsewhere in the library merge
// with these instead of clashing.
#pragma once

#ifndef MORV_SUCCESS
#define MORV_SUCCESS 0
#define MORV_FAILURE 1
#define MORV_TIMEOUT -1
#define MORV_NOTFOUND 4
#define MORV_NOT_SUPPORTED 9
#endif
